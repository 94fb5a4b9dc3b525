// The sub-band ADPCM decoder: bit-exact state after hand-computed bytes, the scale limits, and
// delivery of held samples.
// SPDX-License-Identifier: GPL-2.0-or-later
#include <gtest/gtest.h>

#include <random>
#include <vector>

#include "adpcm/adpcm_decoder.h"

namespace {

// Decoder fields after each of two code bytes 0x80 (IL 32, IH 0) from the initial state,
// computed by hand from the tables and the update rules. Byte 1: rL = (32 * 24808) >> 15 = 24,
// dL = (32 * 20456) >> 15 = 19, NBL = 3042 (WL[RL42[8]]), DETL = 4 * (ILB[15] >> 7) = 88;
// dH = rH = (8 * -7408) >> 15 = -2, NBH = 798, DETH = 4 * (ILB[12] >> 10) = 8; the QMF lines
// hold 26 and 22, giving (26 * 3) >> 12 = 0 and (22 * -11) >> 12 = -1. Byte 2 continues from
// there (rL = 66, rH = -2, QMF sums 68 * 3 + 26 * -11 = -82 and 64 * -11 + 22 * 53 = 462).
struct ByteStep {
    int16_t out0, out1;
    int32_t low_scale, low_log_scale, low_estimate, low_a1, low_a2, low_b1, low_b2;
    int32_t high_scale, high_log_scale, high_estimate, high_a1, high_a2, high_b1, high_b2;
};
const ByteStep HAND_STEPS[] = {
    {0, -1, 88, 3042, 0, 192, 128, 128, 128, 8, 798, 0, -192, -128, -128, -128},
    {-1, 0, 244, 6060, 1, 383, 249, 255, 255, 12, 1589, 0, 0, -249, 0, -256},
};

TEST(AdpcmDecoder, FirstBytesMatchHandComputedState) {
    AdpcmDecoder d;
    adpcm_decoder_init(&d);
    EXPECT_EQ(d.LowScale, 32);
    EXPECT_EQ(d.HighScale, 8);
    int step = 0;
    for (const ByteStep& e : HAND_STEPS) {
        SCOPED_TRACE(step++);
        int16_t out[2];
        adpcm_decode_byte(&d, 0x80, out);
        EXPECT_EQ(out[0], e.out0);
        EXPECT_EQ(out[1], e.out1);
        EXPECT_EQ(d.LowScale, e.low_scale);
        EXPECT_EQ(d.LowLogScale, e.low_log_scale);
        EXPECT_EQ(d.LowEstimate, e.low_estimate);
        EXPECT_EQ(d.Low.A1, e.low_a1);
        EXPECT_EQ(d.Low.A2, e.low_a2);
        EXPECT_EQ(d.Low.B1, e.low_b1);
        EXPECT_EQ(d.Low.B2, e.low_b2);
        EXPECT_EQ(d.HighScale, e.high_scale);
        EXPECT_EQ(d.HighLogScale, e.high_log_scale);
        EXPECT_EQ(d.HighEstimate, e.high_estimate);
        EXPECT_EQ(d.High.A1, e.high_a1);
        EXPECT_EQ(d.High.A2, e.high_a2);
        EXPECT_EQ(d.High.B1, e.high_b1);
        EXPECT_EQ(d.High.B2, e.high_b2);
    }
}

// The largest codes drive both log scales to their limits, where the octave lies above the
// table's base and the scale is shifted left: 4 * (ILB[0] << 1) = 16384 in both bands. The
// reconstructed signals then grow without any limiter, which the decoder must survive.
TEST(AdpcmDecoder, LogScalesStopAtTheirLimits) {
    AdpcmDecoder d;
    adpcm_decoder_init(&d);
    int16_t out[2];
    for (int i = 0; i < 64; i++)
        adpcm_decode_byte(&d, 0x80, out);
    EXPECT_EQ(d.LowLogScale, 18432);
    EXPECT_EQ(d.LowScale, 16384);
    EXPECT_EQ(d.HighLogScale, 22528);
    EXPECT_EQ(d.HighScale, 16384);
    // The smallest low-band increment walks the low scale back down to 0 and no further.
    for (int i = 0; i < 1000; i++)
        adpcm_decode_byte(&d, 0x00, out);
    EXPECT_EQ(d.LowLogScale, 0);
    EXPECT_EQ(d.LowScale, 32);
}

std::vector<uint8_t> noise_codes(size_t count, uint32_t seed) {
    std::mt19937 random(seed);
    std::vector<uint8_t> codes(count);
    for (uint8_t& c : codes)
        c = (uint8_t)random();
    return codes;
}

std::vector<int16_t> decode_all(const std::vector<uint8_t>& codes) {
    AdpcmDecoder d;
    adpcm_decoder_init(&d);
    std::vector<int16_t> out(2 * codes.size());
    const uint8_t* p = codes.data();
    adpcm_decode(&d, &p, codes.data() + codes.size(), out.data(), (uint32_t)out.size());
    return out;
}

TEST(AdpcmDecoder, RequestSmallerThanHeldSamplesConsumesNoCode) {
    const std::vector<uint8_t> codes = noise_codes(8, 1);
    const std::vector<int16_t> whole = decode_all(codes);
    AdpcmDecoder d;
    adpcm_decoder_init(&d);
    const uint8_t* p = codes.data();
    const uint8_t* end = codes.data() + codes.size();
    int16_t out[4];
    ASSERT_EQ(adpcm_decode(&d, &p, end, out, 1), 1u);
    EXPECT_EQ(out[0], whole[0]);
    EXPECT_EQ(p, codes.data() + 2);
    EXPECT_EQ(d.SurplusCount, 3);
    adpcm_decode(&d, &p, end, out, 1);
    EXPECT_EQ(out[0], whole[1]);
    EXPECT_EQ(p, codes.data() + 2) << "served from the held samples";
    EXPECT_EQ(d.SurplusCount, 2);
    adpcm_decode(&d, &p, end, out, 3);
    EXPECT_EQ(std::vector<int16_t>(out, out + 3), std::vector<int16_t>(whole.begin() + 2, whole.begin() + 5));
    EXPECT_EQ(p, codes.data() + 4);
    EXPECT_EQ(d.SurplusCount, 3);
}

TEST(AdpcmDecoder, RequestsOfAnyLengthGiveOneStream) {
    const std::vector<uint8_t> codes = noise_codes(4000, 2);
    const std::vector<int16_t> whole = decode_all(codes);
    std::mt19937 random(3);
    AdpcmDecoder d;
    adpcm_decoder_init(&d);
    const uint8_t* p = codes.data();
    const uint8_t* end = codes.data() + codes.size();
    std::vector<int16_t> pieces;
    while (pieces.size() < whole.size()) {
        const uint32_t n = std::min<uint32_t>(1 + random() % 23, (uint32_t)(whole.size() - pieces.size()));
        std::vector<int16_t> out(n);
        ASSERT_EQ(adpcm_decode(&d, &p, end, out.data(), n), n);
        pieces.insert(pieces.end(), out.begin(), out.end());
    }
    EXPECT_EQ(pieces, whole);
}

TEST(AdpcmDecoder, ReadsStopAtTheEndOfTheData) {
    const std::vector<uint8_t> codes = noise_codes(6, 4);
    const std::vector<int16_t> whole = decode_all(codes);
    AdpcmDecoder d;
    adpcm_decoder_init(&d);
    const uint8_t* p = codes.data();
    std::vector<int16_t> out(16, 7);
    EXPECT_EQ(adpcm_decode(&d, &p, codes.data() + codes.size(), out.data(), 16), 12u);
    EXPECT_EQ(std::vector<int16_t>(out.begin(), out.begin() + 12), whole);
    EXPECT_EQ(std::vector<int16_t>(out.begin() + 12, out.end()), std::vector<int16_t>(4, 0));
    EXPECT_EQ(p, codes.data() + codes.size());
}

} // namespace
