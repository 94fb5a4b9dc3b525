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

// What the phone's player can play. The converter plans every bank within these limits and
// checks what it built against all of them (player_limit_faults) before it hands a bank out.
struct PlayerLimits {
    uint32_t max_bytes = 512000;       // the whole bank file: the host's bank buffer
    uint32_t max_waves = 50;           // waves the parser indexes
    uint32_t max_wave_samples = 65535; // the player keeps a wave's length in 16 bits; a looped
                                       // wave's guard sample after the loop counts
    uint32_t max_regions = 255;        // regions of one instrument (an 8-bit count)
    uint32_t max_instruments = 65535;  // the header's count
    // Besides: hz x pitch factor of every note a region serves stays below 2^32, every wave is
    // 8-bit, and a looped wave holds its loop and the guard sample.
};

// Everything in a built collection (and its file size) that the player cannot play as meant,
// one line each; empty when the bank is within the limits.
std::vector<std::string> player_limit_faults(const DlsCollection& collection, size_t file_bytes,
                                             const PlayerLimits& limits = PlayerLimits());

struct ConvertOptions {
    std::string source_name; // recorded in the file header
    bool el = false;         // -EL was given: recorded in the header flags
    PlayerLimits limits;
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
int32_t player_time_ms(double seconds); // milliseconds, 0..32767
// The player's decay and release times (ms, 0..32767) for a source's dB-linear fall of fall_db
// over `seconds`: a decay towards `sustain` (a linear fraction of the peak) after an attack of
// attack_ms (after a fast attack the player runs a decay's first ramp slower), a release to
// silence. The player falls in nine straight ramps; its time is fitted by least squares to
// the times at which the source passes each whole decibel from 20 dB to 40 dB below the start,
// where a note fades out of hearing (a decay to a sustain level above -41 dB: each decibel
// from 1 dB down to 1 dB above its sustain level), the player's curve measured by running its
// own envelope code as its mixer does. A decay whose sustain lies within 2 dB of the peak is
// matched where it arrives at the sustain level instead.
int32_t player_decay_ms(double seconds, double fall_db, double sustain, int32_t attack_ms);
int32_t player_release_ms(double seconds, double fall_db);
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
