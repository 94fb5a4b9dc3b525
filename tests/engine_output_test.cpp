// The level of the engine's output as render, info, the check and the simulator's meter take it:
// the peak, the samples at the engine's limits and the level of the last block.
// SPDX-License-Identifier: GPL-2.0-or-later
#include <gtest/gtest.h>

#include <vector>

#include "host/engine_output.h"

namespace {

TEST(OutputMeter, PeakAndClampedSamples) {
    const struct {
        std::vector<int16_t> samples;
        unsigned peak;
        uint64_t clamped;
    } cases[] = {
        {{0, 0, 0}, 0, 0},
        {{100, -200, 50}, 200, 0},
        {{16384, -16384, 16383, 16382, 0}, 16384, 3}, // the engine's limits are -16384 and +16383
        {{-32768, 5}, 32768, 1},
    };
    for (const auto& c : cases) {
        kestrel::OutputMeter meter;
        meter.observe(c.samples.data(), c.samples.size());
        EXPECT_EQ(meter.peak(), c.peak);
        EXPECT_EQ(meter.clamped(), c.clamped);
        EXPECT_EQ(meter.samples(), c.samples.size());
    }
    // Long blocks: the extremes in the first run, in the last run and in the tail.
    for (size_t length : {63, 64, 65, 130, 200}) {
        for (size_t at : {(size_t)0, length / 2, length - 1}) {
            std::vector<int16_t> samples(length, -1000);
            samples[at] = -32768;
            samples[(at + 1) % length] = 16383;
            kestrel::OutputMeter meter;
            meter.observe(samples.data(), samples.size());
            EXPECT_EQ(meter.peak(), 32768u) << length << " " << at;
            EXPECT_EQ(meter.clamped(), 2u) << length << " " << at;
        }
    }
    kestrel::OutputMeter half;
    const int16_t sample = 16384;
    half.observe(&sample, 1);
    EXPECT_NEAR(half.peak_dbfs(), -6.02, 0.01);
}

TEST(OutputMeter, PeakAndClampedCountSincePlay) {
    kestrel::OutputMeter meter;
    const int16_t first[] = {0, 100, -16384, 16383, 16382, -16383, -200};
    meter.observe(first, 7);
    EXPECT_EQ(16384u, meter.level());
    EXPECT_EQ(2u, meter.clamped());
    const int16_t second[] = {-300, 250};
    meter.observe(second, 2);
    EXPECT_EQ(300u, meter.level());
    EXPECT_EQ(16384u, meter.peak());
    EXPECT_EQ(2u, meter.clamped());
    meter.restart();
    EXPECT_EQ(0u, meter.peak());
    EXPECT_EQ(0u, meter.clamped());
}

} // namespace
