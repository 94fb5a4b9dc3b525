// A phone profile: the limits content must meet to ship to one phone model, read from a small
// TOML file, and the verdict (pass, warn or fail, with reasons) of a checked file against it.
//
// Every key is optional; a missing key keeps the engine's own limit:
//
//     name = "Example phone"            # shown in the report
//     polyphony = 16                    # voices the phone plays, 1..64 (64)
//     max_file_bytes = 65536            # larger files fail (0: no limit)
//     max_duration_ms = 60000           # content that plays longer fails (0: no limit)
//     codecs = ["MIDI", "ADPCM"]        # codecs allowed, as info names them (all)
//     midi_variants = ["standard"]      # "standard", "blocked", "compressed" (all)
//     max_clamped_percent = 0.1         # a larger share of clamped samples fails, any warns (100)
//     require_sp_midi = false           # MIDI content without a MIP message fails (false)
//     max_silence_start_ms = 2000       # longer silence before the first sound warns (0: no limit)
//     max_silence_end_ms = 5000         # longer silence after the last sound warns (0: no limit)
//
// Unknown keys and values of the wrong type or out of range are refused with the key's name,
// so a misspelt limit never passes unnoticed.
// SPDX-License-Identifier: GPL-2.0-or-later
#pragma once

#include <stdint.h>

#include <string>
#include <vector>

#include "host/content_check.h"

namespace kestrel {

struct CheckProfile {
    std::string name = "engine limits";
    unsigned polyphony = 64;
    uint64_t max_file_bytes = 0;
    uint32_t max_duration_ms = 0;
    std::vector<std::string> codecs;        // empty: every codec
    std::vector<std::string> midi_variants; // empty: every variant
    uint32_t max_clamped_ppm = 1000000;     // parts per million of the samples
    bool require_sp_midi = false;
    uint32_t max_silence_start_ms = 0;
    uint32_t max_silence_end_ms = 0;
};

// Reads a profile from TOML text; false with a message (naming the key or the line) when it
// cannot. source names the text in messages.
bool parse_check_profile(const std::string& text, const std::string& source, CheckProfile& profile,
                         std::string& error);
// Reads a profile file (at most 1 MiB).
bool load_check_profile(const std::string& path, CheckProfile& profile, std::string& error);

// Sets check.verdict and check.reasons (failures first, then warnings) from the figures.
void judge_check(const CheckProfile& profile, FileCheck& check);

} // namespace kestrel
