// SPDX-License-Identifier: GPL-2.0-or-later
#include "simulator/output_meter.h"

#include <stdlib.h>

namespace kestrel {

// Assigning a fresh meter zeroes level, peak and clamped count together.
void OutputMeter::restart() {
    *this = OutputMeter();
}

void OutputMeter::observe(const int16_t* samples, size_t count) {
    unsigned level = 0;
    for (size_t i = 0; i < count; i++) {
        const int sample = samples[i];
        // The sample is widened to int before abs, so even -32768 gives 32768 without overflow.
        const unsigned magnitude = (unsigned)abs(sample);
        if (magnitude > level)
            level = magnitude;
        clamped_ += engine_sample_clamped(sample);
    }
    // An empty block sets the level to 0 and leaves the peak as it was.
    level_ = level;
    if (level > peak_)
        peak_ = level;
}

} // namespace kestrel
