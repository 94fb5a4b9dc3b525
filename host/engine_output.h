// The range of the engine's output: the synthesizer and the rate converter clamp every sample
// to half the 16-bit range (the library's output headroom). A sample exactly at a limit counts
// as clamped: the output cannot tell it from one that was cut. Render, the catalogue check and
// the simulator's meter all count clamped samples by this rule.
// SPDX-License-Identifier: GPL-2.0-or-later
#pragma once

namespace kestrel {

constexpr int ENGINE_SAMPLE_MIN = -16384;
constexpr int ENGINE_SAMPLE_MAX = 16383;
constexpr unsigned ENGINE_FULL_SCALE = 16384; /* magnitude of the lower limit */

constexpr bool engine_sample_clamped(int sample) {
    return sample <= ENGINE_SAMPLE_MIN || sample >= ENGINE_SAMPLE_MAX;
}

} // namespace kestrel
