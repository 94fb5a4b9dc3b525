// The output level meter's figures: the level of the last block played, the peak since Play
// and how many samples sat at the engine's limits (the synthesizer and the rate converter clamp
// every sample to ENGINE_SAMPLE_MIN..ENGINE_SAMPLE_MAX, half the 16-bit range). A sample exactly
// at a limit counts as clamped: the output cannot tell it from one that was cut.
// SPDX-License-Identifier: GPL-2.0-or-later
#pragma once

#include <stddef.h>
#include <stdint.h>

#include "host/engine_output.h"

namespace kestrel {

class OutputMeter {
  public:
    // Starts a new count (Play).
    void restart();
    // Takes the samples of one block as it is played.
    void observe(const int16_t* samples, size_t count);

    // Largest magnitude in the last block, 0..16384.
    unsigned level() const { return level_; }
    // Largest magnitude since restart, 0..16384.
    unsigned peak() const { return peak_; }
    // Samples at either limit since restart.
    uint64_t clamped() const { return clamped_; }

  private:
    unsigned level_ = 0;
    unsigned peak_ = 0;
    uint64_t clamped_ = 0;
};

} // namespace kestrel
