// The ADPCM codec: probing, creation and its refusals, duration, trailing silence and the loop
// segments in each mode.
// SPDX-License-Identifier: GPL-2.0-or-later
#include <gtest/gtest.h>

#include <random>
#include <utility>
#include <vector>

#include "adpcm/adpcm_codec.h"
#include "authoring/adpcm_encoder.h"
#include "codec/platform.h"

namespace {

using kestrel::AdpcmContentSpec;
using kestrel::AdpcmLoopSpec;

std::vector<uint8_t> noise_codes(size_t count, uint32_t seed = 7) {
    std::mt19937 random(seed);
    std::vector<uint8_t> codes(count);
    for (uint8_t& c : codes)
        c = (uint8_t)random();
    return codes;
}

// The plain decoded stream of code bytes (the even part).
std::vector<int16_t> decode_all(const std::vector<uint8_t>& codes) {
    AdpcmDecoder d;
    adpcm_decoder_init(&d);
    const size_t even = codes.size() & ~(size_t)1;
    std::vector<int16_t> out(2 * even);
    const uint8_t* p = codes.data();
    adpcm_decode(&d, &p, codes.data() + even, out.data(), (uint32_t)out.size());
    return out;
}

// One stream opened straight through the codec's entries, as the framework would.
struct Stream {
    Stream(const AdpcmContentSpec& spec, const std::vector<uint8_t>& codes)
        : content(kestrel::adpcm_build_content(spec, codes)) {
        info.ContentLength = (uint32_t)content.size();
        info.Flags = ADPCM_CODEC_FLAGS;
        stream = (AdpcmStream*)adpcm_create(nullptr, content.data(), &info);
        if (stream)
            adpcm_reset(stream);
    }
    ~Stream() {
        if (stream)
            adpcm_destroy(stream);
    }
    Stream(const Stream&) = delete;
    Stream& operator=(const Stream&) = delete;

    // Renders blocks of block samples until the stream reports finished (at most max_blocks).
    std::vector<int16_t> play(uint16_t block, size_t max_blocks = 10000) {
        std::vector<int16_t> out;
        // A guard sample after the block catches any write past it.
        std::vector<int16_t> buffer(block + 1);
        for (size_t i = 0; i < max_blocks && !adpcm_is_finished(stream); i++) {
            buffer[block] = 0x5a5a;
            adpcm_render(stream, buffer.data(), block);
            EXPECT_EQ(buffer[block], 0x5a5a) << "block " << i << " overran";
            out.insert(out.end(), buffer.begin(), buffer.begin() + block);
        }
        return out;
    }

    std::vector<uint8_t> content;
    CodecStreamInfo info = {};
    AdpcmStream* stream = nullptr;
};

AdpcmContentSpec spec_of(uint16_t rate, uint8_t mode, std::vector<AdpcmLoopSpec> loops = {},
                         uint16_t silence_ms = 0) {
    AdpcmContentSpec spec;
    spec.sample_rate = rate;
    spec.loop_mode = mode;
    spec.loops = std::move(loops);
    spec.trailing_silence_ms = silence_ms;
    return spec;
}

TEST(AdpcmProbe, RecognisesTheTagWithinTheGivenLength) {
    const std::vector<uint8_t> content = kestrel::adpcm_build_content(spec_of(8000, 0), noise_codes(4));
    EXPECT_TRUE(adpcm_probe(nullptr, content.data(), 14));
    EXPECT_TRUE(adpcm_probe(nullptr, content.data(), 10));
    EXPECT_FALSE(adpcm_probe(nullptr, content.data(), 9)) << "the tag reaches past the visible bytes";
    EXPECT_FALSE(adpcm_probe(nullptr, nullptr, 14));
    const uint8_t other[] = "audio/g723 and more";
    EXPECT_FALSE(adpcm_probe(nullptr, other, 14));
    EXPECT_EQ(codec_probe(content.data(), 14), CODEC_INDEX_ADPCM);
}

TEST(AdpcmCreate, HeaderRateSetsTheFrameworkRate) {
    const struct {
        uint16_t header_rate;
        uint16_t native_rate;
    } cases[] = {{8000, 8000}, {11000, 11025}, {16000, 16000}, {20000, 20000}, {22000, 22050}};
    for (const auto& c : cases) {
        const std::vector<uint8_t> content =
            kestrel::adpcm_build_content(spec_of(c.header_rate, 0), noise_codes(100));
        CodecStreamInfo info = {};
        info.ContentLength = (uint32_t)content.size();
        CodecInstance* instance = codec_create(CODEC_INDEX_ADPCM, content.data(), &info);
        ASSERT_NE(instance, nullptr) << c.header_rate;
        EXPECT_EQ(instance->NativeRate, c.native_rate);
        EXPECT_EQ(info.Flags & ~CODEC_FLAG_RATE_MASK, CODEC_FLAG_BIT1);
        EXPECT_EQ(codec_native_rate(info.Flags), c.native_rate);
        codec_destroy(instance);
    }
}

TEST(AdpcmCreate, RefusesWhatItCannotPlayAndLeavesNothingAllocated) {
    const std::vector<uint8_t> good = kestrel::adpcm_build_content(
        spec_of(16000, ADPCM_LOOP_TOTAL, {{0, 100, 2}, {100, 200, 2}}), noise_codes(100));
    const uint32_t exact = (uint32_t)good.size();
    auto with_rate = [&](uint16_t rate) {
        std::vector<uint8_t> content = good;
        content[14] = (uint8_t)(rate >> 8);
        content[15] = (uint8_t)rate;
        return content;
    };
    const struct {
        const char* what;
        std::vector<uint8_t> content;
        uint32_t content_length;
        bool accepted;
    } cases[] = {
        {"exact length", good, exact, true},
        {"unknown length", good, 0, true},
        {"code bytes cut short", good, exact - 1, false},
        {"segment table cut short", good, 24 + 12 + 5, false},
        {"header cut short", good, 23, false},
        {"rate 44100", with_rate(44100), exact, false},
        {"rate 11025", with_rate(11025), exact, false},
        {"rate 0", with_rate(0), exact, false},
    };
    for (const auto& c : cases) {
        const uint32_t before = mem_current_bytes();
        CodecStreamInfo info = {};
        info.ContentLength = c.content_length;
        void* stream = adpcm_create(nullptr, c.content.data(), &info);
        EXPECT_EQ(stream != nullptr, c.accepted) << c.what;
        if (stream)
            adpcm_destroy(stream);
        EXPECT_EQ(mem_current_bytes(), before) << c.what;
    }
    EXPECT_EQ(adpcm_create(nullptr, nullptr, nullptr), nullptr);
    // Without stream information the rate is not tested.
    const std::vector<uint8_t> odd_rate = with_rate(44100);
    void* stream = adpcm_create(nullptr, odd_rate.data(), nullptr);
    EXPECT_NE(stream, nullptr);
    adpcm_destroy(stream);
}

TEST(AdpcmDuration, CountsTheDataAndTheSegmentPassesPerMode) {
    // 8000 code bytes are 16000 samples; the segment is 4000 samples long.
    const std::vector<AdpcmLoopSpec> loop = {{1000, 5000, 3}};
    const struct {
        uint16_t rate;
        uint8_t mode;
        std::vector<AdpcmLoopSpec> loops;
        int32_t duration_ms;
    } cases[] = {
        {16000, ADPCM_LOOP_EXTRA, {}, 1000},
        {11000, ADPCM_LOOP_EXTRA, {}, 1454},   // 16000 * 1000 / 11000, though played at 11025 Hz
        {16000, ADPCM_LOOP_EXTRA, loop, 1750}, // 16000 + 3 * 4000 samples
        {16000, ADPCM_LOOP_TOTAL, loop, 1500}, // 16000 + 2 * 4000
        {16000, ADPCM_LOOP_CHAIN, loop, 750},  // 3 * 4000
        {16000, 7, loop, 750},                 // any other mode counts like the chain
    };
    for (const auto& c : cases) {
        Stream s(spec_of(c.rate, c.mode, c.loops), noise_codes(8000));
        ASSERT_NE(s.stream, nullptr);
        EXPECT_EQ(adpcm_control(s.stream, CODEC_CTRL_GET_DURATION, 0, 0), c.duration_ms)
            << "rate " << c.rate << " mode " << (int)c.mode;
        EXPECT_EQ(adpcm_control(s.stream, CODEC_CTRL_GET_POSITION, 0, 0), 0);
    }
}

TEST(AdpcmRender, OddDataLengthLeavesTheLastByteUnplayed) {
    const std::vector<uint8_t> codes = noise_codes(101);
    Stream s(spec_of(8000, 0), codes);
    const std::vector<int16_t> played = s.play(64);
    const std::vector<int16_t> expected = decode_all(codes);
    ASSERT_EQ(expected.size(), 200u);
    ASSERT_EQ(played.size(), 256u);
    EXPECT_EQ(std::vector<int16_t>(played.begin(), played.begin() + 200), expected);
    EXPECT_EQ(std::vector<int16_t>(played.begin() + 200, played.end()), std::vector<int16_t>(56, 0));
}

// 200 samples at 8000 Hz and 100 ms of silence (800 samples) in blocks of 160: the second block
// holds the last 40 samples and zeros, five blocks of silence follow, then the end.
TEST(AdpcmRender, TrailingSilenceFollowsTheLastSamples) {
    const std::vector<uint8_t> codes = noise_codes(100);
    Stream s(spec_of(8000, 0, {}, 100), codes);
    EXPECT_EQ(s.stream->SilenceLeft, 800u);
    const std::vector<int16_t> played = s.play(160);
    const std::vector<int16_t> expected = decode_all(codes);
    ASSERT_EQ(played.size(), 7u * 160);
    EXPECT_EQ(std::vector<int16_t>(played.begin(), played.begin() + 200), expected);
    EXPECT_EQ(std::vector<int16_t>(played.begin() + 200, played.end()), std::vector<int16_t>(920, 0));
    EXPECT_TRUE(adpcm_is_finished(s.stream));
    // A reset plays it all again.
    adpcm_reset(s.stream);
    EXPECT_EQ(s.play(160), played);
}

// Loop cases over 1200 code bytes (2400 samples): each expected playback is a list of stretches
// of the plain decoded stream.
struct LoopCase {
    const char* what;
    uint8_t mode;
    uint16_t block;
    std::vector<AdpcmLoopSpec> loops;
    std::vector<std::pair<uint32_t, uint32_t>> stretches;
};

std::vector<AdpcmLoopSpec> many_starts_in_one_block() {
    // The watched segment starts at 4; 39 more starts follow every 4 samples in the same block,
    // so the last one (160) holds the snapshot the jump at 400 restores.
    std::vector<AdpcmLoopSpec> loops = {{4, 400, 2}};
    for (uint32_t i = 1; i < 40; i++)
        loops.push_back({4 + 4 * i, 4 + 4 * i, 1});
    return loops;
}

const LoopCase LOOP_CASES[] = {
    {"count 3, extra", ADPCM_LOOP_EXTRA, 100, {{400, 1200, 3}}, {{0, 1200}, {400, 1200}, {400, 2400}}},
    {"count 3, total", ADPCM_LOOP_TOTAL, 100, {{400, 1200, 3}}, {{0, 1200}, {400, 1200}, {400, 2400}}},
    {"count 3, blocks not dividing the positions",
     ADPCM_LOOP_TOTAL,
     124,
     {{400, 1200, 3}},
     {{0, 1200}, {400, 1200}, {400, 2400}}},
    {"count 1", ADPCM_LOOP_TOTAL, 100, {{400, 1200, 1}}, {{0, 2400}}},
    {"two segments",
     ADPCM_LOOP_TOTAL,
     100,
     {{0, 400, 2}, {800, 1200, 2}},
     {{0, 400}, {0, 1200}, {800, 2400}}},
    {"start and end in one block", ADPCM_LOOP_TOTAL, 400, {{40, 360, 3}}, {{0, 360}, {40, 360}, {40, 2400}}},
    {"jump lands on the first sample of the next block",
     ADPCM_LOOP_TOTAL,
     100,
     {{100, 300, 2}},
     {{0, 300}, {100, 2400}}},
    {"end 4 samples beyond the block", ADPCM_LOOP_TOTAL, 100, {{0, 104, 2}}, {{0, 100}, {0, 2400}}},
    {"more than 30 starts in one block",
     ADPCM_LOOP_TOTAL,
     200,
     many_starts_in_one_block(),
     {{0, 400}, {160, 2400}}},
    // One slot: the next segment's start, taken before the jump, is where the jump lands.
    {"touching segments, one slot",
     ADPCM_LOOP_EXTRA,
     128,
     {{0, 400, 2}, {400, 800, 2}},
     {{0, 800}, {400, 2400}}},
    {"chain",
     ADPCM_LOOP_CHAIN,
     100,
     {{0, 400, 2}, {400, 800, 1}, {800, 1200, 3}},
     {{0, 400}, {0, 1200}, {800, 1200}, {800, 2400}}},
    {"chain, starts taken before the jump",
     ADPCM_LOOP_CHAIN,
     128,
     {{0, 400, 2}, {400, 800, 1}, {800, 1200, 3}},
     {{0, 400}, {0, 1200}, {800, 1200}, {800, 2400}}},
};

TEST(AdpcmLoops, SegmentsPlayAsManyPassesAsTheyCount) {
    const std::vector<uint8_t> codes = noise_codes(1200);
    const std::vector<int16_t> plain = decode_all(codes);
    for (const LoopCase& c : LOOP_CASES) {
        SCOPED_TRACE(c.what);
        std::vector<int16_t> expected;
        for (const auto& [from, to] : c.stretches)
            expected.insert(expected.end(), plain.begin() + from, plain.begin() + to);
        Stream s(spec_of(16000, c.mode, c.loops), codes);
        ASSERT_NE(s.stream, nullptr);
        const std::vector<int16_t> played = s.play(c.block);
        ASSERT_TRUE(adpcm_is_finished(s.stream)) << "playback ends";
        ASSERT_GE(played.size(), expected.size());
        ASSERT_LT(played.size(), expected.size() + c.block);
        EXPECT_EQ(std::vector<int16_t>(played.begin(), played.begin() + expected.size()), expected);
        EXPECT_EQ(std::vector<int16_t>(played.begin() + expected.size(), played.end()),
                  std::vector<int16_t>(played.size() - expected.size(), 0));
    }
}

// A reset mid-loop keeps the snapshots (they are never cleared) but rewinds everything else, so
// a second playback is the same as the first.
TEST(AdpcmLoops, ResetMidLoopPlaysTheSameAgain) {
    const std::vector<uint8_t> codes = noise_codes(1200);
    Stream s(spec_of(16000, ADPCM_LOOP_TOTAL, {{400, 1200, 3}}), codes);
    const std::vector<int16_t> first = s.play(100);
    adpcm_reset(s.stream);
    s.play(100, 20);
    adpcm_reset(s.stream);
    EXPECT_EQ(s.play(100), first);
}

// A segment end beyond the data can never be reached: the pending repeats must not keep the
// stream from finishing.
TEST(AdpcmLoops, UnreachableEndDoesNotHoldTheStreamOpen) {
    const std::vector<uint8_t> codes = noise_codes(1200);
    Stream s(spec_of(16000, ADPCM_LOOP_TOTAL, {{400, 9000, 3}}), codes);
    const std::vector<int16_t> played = s.play(100);
    EXPECT_TRUE(adpcm_is_finished(s.stream));
    EXPECT_EQ(played, decode_all(codes));
}

} // namespace
