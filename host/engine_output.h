// The range of the engine's output: the synthesizer and the rate converter clamp every sample
// to half the 16-bit range (the library's output headroom). A sample exactly at a limit counts
// as clamped: the output cannot tell it from one that was cut. Render, the catalogue check and
// the simulator's meter all count clamped samples by this rule, through OutputMeter.
// SPDX-License-Identifier: GPL-2.0-or-later
#pragma once

#include <stddef.h>
#include <stdint.h>

#include <string>

namespace kestrel {

constexpr int ENGINE_SAMPLE_MIN = -16384;
constexpr int ENGINE_SAMPLE_MAX = 16383;
constexpr unsigned ENGINE_FULL_SCALE = 16384; /* magnitude of the lower limit */

constexpr bool engine_sample_clamped(int sample) {
    return sample <= ENGINE_SAMPLE_MIN || sample >= ENGINE_SAMPLE_MAX;
}

// The level of the engine's output, taken block by block: the level of the last block, the peak
// since the start and the samples at a limit (engine_sample_clamped).
class OutputMeter {
  public:
    // Starts a new count.
    void restart() { *this = OutputMeter(); }
    void observe(const int16_t* samples, size_t count);

    // Largest magnitude in the last block observed, 0 to 32768.
    unsigned level() const { return level_; }
    // Largest magnitude since the start, 0 to 32768.
    unsigned peak() const { return peak_; }
    // The peak in dB relative to full scale (32768); -inf for silence.
    double peak_dbfs() const;
    uint64_t clamped() const { return clamped_; }
    uint64_t samples() const { return samples_; }
    // "peak -19.5 dBFS, 0 samples (0.00%) clamped at -16384/+16383 by the engine"
    std::string summary() const;

  private:
    unsigned level_ = 0;
    unsigned peak_ = 0;
    uint64_t clamped_ = 0;
    uint64_t samples_ = 0;
};

} // namespace kestrel
