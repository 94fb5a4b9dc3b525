// ADPCM decode plus conversion to 40000 Hz, as the simulator renders it: 2000-sample blocks of
// ten seconds of encoded music. Reports the real-time factor (render time per second of
// output; below 1 is faster than real time) and its inverse, the speed in multiples of real
// time.
// SPDX-License-Identifier: GPL-2.0-or-later
#include <benchmark/benchmark.h>

#include <math.h>

#include <vector>

#include "adpcm/adpcm_codec.h"
#include "authoring/adpcm_encoder.h"
#include "host/content_session.h"

namespace {

// Ten seconds of a plucked C major chord at the content's playback rate.
std::vector<uint8_t> music_content(uint16_t header_rate) {
    const double rate = codec_native_rate(adpcm_rate_code(header_rate) << CODEC_FLAG_RATE_SHIFT);
    std::vector<int16_t> pcm((size_t)(10 * rate));
    const double notes[] = {261.63, 329.63, 392.00, 523.25};
    for (size_t i = 0; i < pcm.size(); i++) {
        const double t = (double)i / rate;
        double v = 0;
        for (double f : notes)
            for (int h = 1; h <= 3; h++)
                v += sin(2 * M_PI * f * h * t) / h * exp(-2 * fmod(t, 0.5));
        pcm[i] = (int16_t)lrint(v * 3000);
    }
    kestrel::AdpcmContentSpec spec;
    spec.sample_rate = header_rate;
    return kestrel::adpcm_build_content(spec, kestrel::adpcm_encode(pcm));
}

void BM_AdpcmRender(benchmark::State& state) {
    kestrel::ContentSession session;
    std::string error;
    session.load(music_content((uint16_t)state.range(0)), error);
    uint64_t blocks = 0;
    for (auto _ : state) {
        if (session.render_block())
            session.reset();
        benchmark::DoNotOptimize(session.block());
        blocks++;
    }
    const double audio_seconds = (double)(blocks * kestrel::SESSION_BLOCK_SAMPLES) / CODEC_OUTPUT_RATE;
    state.counters["rtf"] =
        benchmark::Counter(audio_seconds, benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
    state.counters["x_realtime"] = benchmark::Counter(audio_seconds, benchmark::Counter::kIsRate);
}

BENCHMARK(BM_AdpcmRender)->Arg(8000)->Arg(16000)->Arg(22000);

} // namespace
