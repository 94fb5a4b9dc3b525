// SPDX-License-Identifier: GPL-2.0-or-later
#include "support/test_codec.h"

#include <list>

static TestCodec codec_record;

TestCodec& test_codec() {
    return codec_record;
}
void reset_test_codec() {
    // Assigning a fresh record clears the counters and logs in place, so the address that
    // tc_create hands out as the stream state stays the same across tests.
    codec_record = TestCodec();
}

static TestCodec* as_codec(void* state) {
    return static_cast<TestCodec*>(state);
}

static int32_t tc_set_bank(void* state, const uint8_t* bank) {
    as_codec(state)->bank_calls.push_back(bank);
    return 0;
}
static uint8_t tc_probe(void*, const uint8_t*, uint16_t) {
    return 0;
}
// The content is ignored. With refuse_create set, creation fails. Otherwise the rate code is
// shifted into the rate field and ORed into the caller's flags, so bits already set there stay.
static void* tc_create(void*, const uint8_t*, CodecStreamInfo* info) {
    if (codec_record.refuse_create)
        return nullptr;
    info->Flags |= codec_record.create_rate_code << CODEC_FLAG_RATE_SHIFT;
    return &codec_record;
}
static int32_t tc_reset(void* state) {
    TestCodec* codec = as_codec(state);
    codec->position = 0;
    codec->reset_calls++;
    return 7;
}
static CodecControlResult tc_control(void*, uint16_t, CodecControlArg, CodecControlArg) {
    return 0;
}
static uint8_t tc_is_finished(void* state) {
    const TestCodec* codec = as_codec(state);
    // Answers finished when forced, or when finish_at_end is set and position has reached the
    // source length; with an empty source and finish_at_end set, it is finished from the start.
    return codec->finished || (codec->finish_at_end && codec->position >= codec->source.size()) ? 1 : 0;
}
// Position advances for every sample requested, even past the source, so playback never wraps. For
// example, a source of 3 samples and a count of 5 gives s0 s1 s2 0 0 and leaves position at 5.
static void tc_render(void* state, int16_t* buffer, uint16_t count) {
    TestCodec* codec = as_codec(state);
    codec->render_requests.push_back(count);
    for (uint16_t i = 0; i < count; i++) {
        buffer[i] = codec->position < codec->source.size() ? codec->source[codec->position] : 0;
        codec->position++;
    }
}
static void tc_set_volume(void* state, uint16_t volume) {
    as_codec(state)->volume_calls.push_back(volume);
}
static void tc_destroy(void* state) {
    as_codec(state)->destroy_calls++;
}

// Tables are built per flags word and kept for the whole test run.
static const CodecCaps* caps_for(uint32_t flags, bool with_volume) {
    // A list rather than a vector, because push_back never moves existing elements and so pointers
    // handed out earlier stay valid.
    static std::list<CodecCaps> tables; // stable addresses
    for (const CodecCaps& caps : tables) {
        // A table matches only on both the flags word and whether SetVolume is present, so
        // repeated calls with the same arguments return the same pointer.
        if (caps.Flags == flags && (caps.SetVolume != nullptr) == with_volume)
            return &caps;
    }
    // Entries follow the CodecCaps field order; only the SetVolume slot depends on with_volume.
    tables.push_back({tc_set_bank, tc_probe, tc_create, tc_reset, tc_control, tc_is_finished, nullptr,
                      tc_render, with_volume ? tc_set_volume : nullptr, tc_destroy, nullptr, flags});
    return &tables.back();
}

const CodecCaps* test_codec_caps(uint32_t flags) {
    return caps_for(flags, true);
}
const CodecCaps* test_codec_caps_without_volume(uint32_t flags) {
    return caps_for(flags, false);
}
