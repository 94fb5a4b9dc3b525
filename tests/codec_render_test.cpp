// codec_render: end-of-content silence, the direct path, and the Q14 rate converter.
// SPDX-License-Identifier: GPL-2.0-or-later
#include <gtest/gtest.h>

#include <algorithm>

#include "codec/codec.h"
#include "support/test_codec.h"
#include "support/test_hooks.h"

namespace {

const uint8_t CONTENT[1] = {0};

class CodecRender : public ::testing::Test {
  protected:
    void SetUp() override { reset_test_codec(); }
    void TearDown() override { codec_destroy(instance); }

    CodecInstance* open(uint32_t rate_code, uint32_t flags = CODEC_FLAG_BIT1) {
        test_codec().create_rate_code = rate_code;
        instance = codec_create_with_caps(test_codec_caps(flags), 5, CONTENT, &info);
        return instance;
    }

    CodecStreamInfo info = {};
    CodecInstance* instance = nullptr;
};

// The converter's output computed straight from the whole source: output sample j reads the
// source at Q14 position j * step. Blocks rendered one after another must equal this exactly.
int16_t reference_sample(const std::vector<int16_t>& source, int64_t j, int32_t step, uint16_t volume) {
    const int64_t position = j * step;
    const size_t k = (size_t)(position >> 14);
    const int32_t f = (int32_t)(position & 16383);
    const int32_t a = k < source.size() ? source[k] : 0;
    const int32_t b = k + 1 < source.size() ? source[k + 1] : 0;
    const int32_t v = (((b - a) * f) >> 14) + a;
    return (int16_t)std::clamp((v * (int32_t)volume) >> 14, -16384, 16383);
}

std::vector<int16_t> noise_source(size_t length) {
    std::vector<int16_t> source(length);
    uint32_t seed = 12345;
    for (int16_t& s : source) {
        seed = seed * 1103515245u + 12345u;
        s = (int16_t)(seed >> 16);
    }
    return source;
}

TEST_F(CodecRender, SpeexRateAsksForTheStatedSourceCounts) {
    open(CODEC_RATE_8000);
    int16_t block[2002];
    codec_render(instance, block, 2000);
    ASSERT_EQ(test_codec().render_requests, std::vector<uint16_t>{401});
    EXPECT_EQ(instance->CarryCount, 2);
    EXPECT_EQ(instance->Phase, 14784);
    codec_render(instance, block, 2000);
    EXPECT_EQ(test_codec().render_requests.back(), 400);

    // Over many blocks the codec is asked for 3276/16384 of the output count.
    size_t asked = 401 + 400;
    for (int i = 2; i < 1000; i++) {
        codec_render(instance, block, 2000);
        asked += test_codec().render_requests.back();
    }
    const int64_t last_position = (int64_t)3276 * (1000 * 2000 - 1);
    EXPECT_EQ(asked, (size_t)(last_position >> 14) + 2);
}

TEST_F(CodecRender, OutputIsLimitedToHalfRangeAndScaledByVolume) {
    const struct {
        int16_t source;
        uint16_t volume;
        int16_t expected;
    } cases[] = {
        {20000, 16384, 16383},   {-20000, 16384, -16384},
        {20000, 8192, 10000},    {-20000, 8192, -10000},
        {1000, 32768, 2000},     {16383, 16384, 16383},
        {-16384, 16384, -16384}, {32767, 65535, 16383},
        {-32768, 65535, -16384}, {1234, 0, 0},
    };
    for (const auto& c : cases) {
        SetUp();
        open(CODEC_RATE_20000);
        test_codec().source.assign(2000, c.source);
        codec_set_volume(instance, c.volume);
        int16_t block[102];
        codec_render(instance, block, 100); // the block after a reset has its own last sample
        codec_render(instance, block, 100);
        for (int i = 0; i < 100; i++)
            ASSERT_EQ(block[i], c.expected) << "source " << c.source << " volume " << c.volume << " at " << i;
        EXPECT_FALSE(test_codec().render_requests.empty()) << "the codec is asked even at volume 0";
        codec_destroy(instance);
        instance = nullptr;
    }
}

TEST_F(CodecRender, ConstantSourceIsSeamlessAcrossBlocks) {
    for (uint32_t code : {CODEC_RATE_8000, CODEC_RATE_11025, CODEC_RATE_22050, CODEC_RATE_32000}) {
        SetUp();
        open(code);
        test_codec().source.assign(100000, 1000);
        int16_t block[2002];
        for (int n = 0; n < 20; n++) {
            codec_render(instance, block, 2000);
            for (int i = 0; i < 2000; i++)
                ASSERT_EQ(block[i], 1000) << "rate code " << code << " block " << n << " sample " << i;
        }
        codec_destroy(instance);
        instance = nullptr;
    }
}

// The first block after a reset has no carried samples, so its window is overtaken by the
// output at its last sample, which then reads the output before it as its left source sample
// (as on the phone). Constant 20000 at volume 8192 at 20000 Hz: outputs are 10000, and the last
// one interpolates halfway between that output (10000) and the source (20000): 15000 / 2.
TEST_F(CodecRender, FirstBlockAfterResetReadsItsOwnOutputAtTheEnd) {
    open(CODEC_RATE_20000);
    test_codec().source.assign(2000, 20000);
    codec_set_volume(instance, 8192);
    int16_t block[102];
    codec_render(instance, block, 100);
    EXPECT_EQ(block[98], 10000);
    EXPECT_EQ(block[99], 7500);
    EXPECT_EQ(instance->CarryCount, 1);
    EXPECT_EQ(instance->CarryLast, 20000);
}

// Blocks of any length, including single samples right after a reset and a step of exactly
// one source sample (rate codes 10-15), join into the one stream the reference computes, and
// never touch memory outside count + 2 samples of the buffer. The source stays inside the half
// range at unity volume, where the converter's in-place reads are invisible.
TEST_F(CodecRender, BlocksOfAnyLengthFormOneStreamAndStayInTheirBuffer) {
    std::vector<int16_t> source = noise_source(40000);
    for (int16_t& s : source)
        s = (int16_t)(s / 2);
    const uint16_t lengths[] = {1, 2, 3, 7, 2000, 1, 1, 640, 5, 1999, 2, 333};
    for (uint32_t code : {1u, 2u, 3u, 4u, 5u, 6u, 7u, 8u, 9u, 12u}) {
        SetUp();
        open(code);
        test_codec().source = source;
        const int32_t step = codec_rate_step(instance->NativeRate);
        int64_t j = 0;
        for (uint16_t length : lengths) {
            std::vector<int16_t> buffer(length + 2 + 16, 0x5a5a);
            int16_t* block = buffer.data() + 8;
            codec_render(instance, block, length);
            for (int g = 0; g < 8; g++) {
                ASSERT_EQ(buffer[g], 0x5a5a) << "written before the buffer";
                ASSERT_EQ(buffer[8 + length + 2 + g], 0x5a5a) << "written past count + 2";
            }
            for (uint16_t i = 0; i < length; i++, j++)
                ASSERT_EQ(block[i], reference_sample(source, j, step, 16384))
                    << "rate code " << code << " output sample " << j;
        }
        codec_destroy(instance);
        instance = nullptr;
    }
}

TEST_F(CodecRender, FinishedContentGivesSilenceWithoutAskingTheCodec) {
    open(CODEC_RATE_16000);
    test_codec().source.assign(10000, 500);
    int16_t block[2002];
    codec_render(instance, block, 2000);
    const int32_t phase = instance->Phase;
    const uint8_t carry = instance->CarryCount;
    const size_t requests = test_codec().render_requests.size();

    test_codec().finished = true;
    std::fill(block, block + 2002, 77);
    codec_render(instance, block, 2000);
    EXPECT_EQ(test_codec().render_requests.size(), requests);
    EXPECT_TRUE(std::all_of(block, block + 2000, [](int16_t s) { return s == 0; }));
    EXPECT_EQ(block[2000], 77);
    EXPECT_EQ(instance->Phase, phase);
    EXPECT_EQ(instance->CarryCount, carry);
}

TEST_F(CodecRender, AlwaysRenderCodecsAreRenderedAfterTheirEnd) {
    open(CODEC_RATE_OUTPUT, CODEC_FLAG_BIT1 | CODEC_FLAG_ALWAYS_RENDER);
    test_codec().finished = true;
    test_codec().source = {9, 8, 7};
    int16_t block[3];
    codec_render(instance, block, 3);
    EXPECT_EQ(test_codec().render_requests, std::vector<uint16_t>{3});
    EXPECT_EQ(block[0], 9);
}

TEST_F(CodecRender, DirectPathPassesSamplesUntouched) {
    open(CODEC_RATE_OUTPUT);
    test_codec().source = {30000, -30000, 5};
    codec_set_volume(instance, 100); // the codec's own business on this path
    int16_t block[3];
    codec_render(instance, block, 3);
    EXPECT_EQ(block[0], 30000);
    EXPECT_EQ(block[1], -30000);
    EXPECT_EQ(block[2], 5);
}

} // namespace
