// Throughput of the output-rate converter: output samples per second for the Speex rate
// (8000 Hz) and the 22050 Hz path, against the direct path's bare copy.
// SPDX-License-Identifier: GPL-2.0-or-later
#include <benchmark/benchmark.h>

#include <string.h>

#include "codec/codec.h"

namespace {

struct ToneSource {
    int16_t value;
};

uint8_t tone_probe(void*, const uint8_t*, uint16_t) {
    return 0;
}
void* tone_create(void*, const uint8_t*, CodecStreamInfo* info) {
    static ToneSource source = {0};
    info->Flags = (info->Flags & ~CODEC_FLAG_RATE_MASK) | ((uint32_t)info->Reserved << CODEC_FLAG_RATE_SHIFT);
    return &source;
}
int32_t tone_reset(void*) {
    return 0;
}
CodecControlResult tone_control(void*, uint16_t, CodecControlArg, CodecControlArg) {
    return 0;
}
void tone_render(void* state, int16_t* buffer, uint16_t count) {
    ToneSource* source = (ToneSource*)state;
    for (uint16_t i = 0; i < count; i++)
        buffer[i] = source->value += 97;
}
void tone_destroy(void*) {}
void tone_set_volume(void*, uint16_t) {}

const CodecCaps TONE_CAPS = {nullptr, tone_probe,  tone_create,     tone_reset,   tone_control, nullptr,
                             nullptr, tone_render, tone_set_volume, tone_destroy, nullptr,      0x02};

// The rate code travels in the stream info's reserved word to the tone codec's Create.
void render_blocks(benchmark::State& state, uint32_t rate_code) {
    CodecStreamInfo info = {};
    info.Reserved = rate_code;
    const uint8_t content = 0;
    CodecInstance* instance = codec_create_with_caps(&TONE_CAPS, 5, &content, &info);
    codec_set_volume(instance, 12000);
    int16_t block[2002];
    for (auto _ : state) {
        codec_render(instance, block, 2000);
        benchmark::DoNotOptimize(block);
    }
    state.SetItemsProcessed(state.iterations() * 2000);
    state.counters["out_samples_per_s"] =
        benchmark::Counter((double)state.iterations() * 2000, benchmark::Counter::kIsRate);
    codec_destroy(instance);
}

void BM_Resample8000(benchmark::State& state) {
    render_blocks(state, CODEC_RATE_8000);
}
void BM_Resample22050(benchmark::State& state) {
    render_blocks(state, CODEC_RATE_22050);
}
void BM_DirectPath(benchmark::State& state) {
    render_blocks(state, CODEC_RATE_OUTPUT);
}

BENCHMARK(BM_Resample8000);
BENCHMARK(BM_Resample22050);
BENCHMARK(BM_DirectPath);

} // namespace
