// SPDX-License-Identifier: GPL-2.0-or-later
#include "host/engine_output.h"

#include <math.h>
#include <stdio.h>

namespace kestrel {

// With 2000 samples, 31 runs of 64 cover 1984 samples and the tail loop handles the last 16. A run
// counts at most 64 clamped samples, so its uint16_t count cannot overflow.
void OutputMeter::observe(const int16_t* samples, size_t count) {
    // The lowest and highest sample and the clamped count over runs of a fixed length, which
    // the compiler turns into 16-bit vector code at every optimisation level.
    const size_t RUN = 64;
    // Both start at 0, so a block of all zeros, or an empty call, gives a level of 0.
    int lowest = 0, highest = 0;
    size_t i = 0;
    for (; i + RUN <= count; i += RUN) {
        int16_t run_lowest = 0, run_highest = 0;
        uint16_t run_clamped = 0;
        for (size_t j = 0; j < RUN; j++) {
            const int16_t sample = samples[i + j];
            run_lowest = sample < run_lowest ? sample : run_lowest;
            run_highest = sample > run_highest ? sample : run_highest;
            run_clamped = (uint16_t)(run_clamped + engine_sample_clamped(sample));
        }
        lowest = run_lowest < lowest ? run_lowest : lowest;
        highest = run_highest > highest ? run_highest : highest;
        clamped_ += run_clamped;
    }
    for (; i < count; i++) {
        lowest = samples[i] < lowest ? samples[i] : lowest;
        highest = samples[i] > highest ? samples[i] : highest;
        clamped_ += engine_sample_clamped(samples[i]);
    }
    // The negation is done in int, so -32768 gives a level of 32768. level_ describes only this
    // call, while peak_ keeps the largest value over all calls.
    level_ = (unsigned)(-lowest > highest ? -lowest : highest);
    peak_ = level_ > peak_ ? level_ : peak_;
    samples_ += count;
}

double OutputMeter::peak_dbfs() const {
    // A peak of 16384 gives 20·log10(0.5), about -6.0 dBFS. A peak of 0 returns -inf instead of
    // calling log10(0).
    return peak_ ? 20 * log10(peak_ / 32768.0) : -INFINITY;
}

std::string OutputMeter::summary() const {
    char text[160];
    snprintf(text, sizeof text, "peak %.1f dBFS, %llu samples (%.2f%%) clamped at %d/+%d by the engine",
             peak_dbfs(), (unsigned long long)clamped_,
             samples_ ? 100.0 * (double)clamped_ / (double)samples_ : 0.0, ENGINE_SAMPLE_MIN,
             ENGINE_SAMPLE_MAX);
    return text;
}

} // namespace kestrel
