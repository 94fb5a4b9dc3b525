// The sound bank converter: from a DLS or SoundFont 2 collection (soundbank_source.h) to a
// bank file the phone's player can use: at most 50 waves of 8-bit signed PCM, the whole file at
// most 512000 bytes, the programs the player looks for, a drum kit and a piano as the ninth
// instrument (the player's default).
// SPDX-License-Identifier: GPL-2.0-or-later
#pragma once

#include <stdint.h>

#include <string>
#include <vector>

#include "authoring/dls_writer.h"
#include "authoring/soundbank_source.h"

namespace kestrel {

// The bank programs the player's GM_PROGRAM_MAP looks for, ascending.
std::vector<int> player_needed_programs();

struct ConvertOptions {
    std::string source_name;     // recorded in the file header
    bool el = false;             // -EL was given: recorded in the header flags
    uint32_t max_bytes = 512000; // the whole bank file
    uint32_t max_waves = 50;
};

struct ConvertResult {
    std::vector<uint8_t> file;       // header and RIFF image
    std::vector<std::string> report; // what was kept, shortened, resampled and dropped
};

// Converts the collection. Fails (with a message in error) when it holds no melodic
// instrument or cannot be fitted into the limits.
bool soundbank_convert(const SourceBank& source, const ConvertOptions& options, ConvertResult& result,
                       std::string& error);

// Unit conversions into the player's articulation units.
int32_t player_time_ms(double seconds);      // milliseconds, 0..32767
int32_t player_sustain_q14(double fraction); // Q14 fraction of the peak
int32_t player_lfo_tenths(double hz);        // tenths of Hz, 1..4095
int32_t player_tremolo_q14(double swing_cb); // Q14 depth: the amplitude swings down to 1 - depth

// The note frequency in whole Hz, as the player computes it.
uint32_t player_note_hz(int note);
// 16384 × rate / the frequency of the unity note (lowered by tune_cents), rounded.
uint32_t player_pitch_factor(double rate, int unity_note, double tune_cents);
// The highest note whose frequency times the factor stays below 2^32 (-1 when none does).
int player_highest_note(uint32_t pitch_factor);

// A small General MIDI collection of synthesised waves (standard DLS level 1 layout, 16-bit
// waves), the bank of last resort when no SoundFont is installed.
DlsCollection synthesized_collection();

} // namespace kestrel
