// Reading the converter's inputs: DLS level 1 and 2 collections and SoundFont 2 banks, into
// one neutral model of instruments, regions and waves in natural units.
// SPDX-License-Identifier: GPL-2.0-or-later
#pragma once

#include <stdint.h>

#include <optional>
#include <string>
#include <vector>

namespace kestrel {

// Envelope and tremolo settings in natural units; unset fields take the player's defaults.
// The attack is a straight rise of the amplitude over attack_s. Decay and release fall at a
// steady rate in decibels: fall_db over decay_s or release_s (a decay stops at the sustain
// level, a release at silence), as DLS (96 dB) and SoundFont (100 dB) define them.
struct SourceArticulation {
    std::optional<double> attack_s, decay_s, release_s;
    double fall_db = 96;
    std::optional<double> sustain;    // linear fraction of the peak, 0..1
    std::optional<double> lfo_hz;     // tremolo LFO frequency
    std::optional<double> tremolo_cb; // swing of the LFO on the volume, centibels either way
    bool has_vibrato = false;         // an LFO on the pitch, which the player cannot do
};

struct SourceWave {
    std::string name;
    uint32_t rate = 22050;
    std::vector<float> samples; // mono, -1..1
    // The wave's own sample parameters, used by regions that bring none.
    int unity_note = 60;
    double tune_cents = 0; // pitch correction: positive plays higher
    bool looped = false;
    uint32_t loop_start = 0; // samples
    uint32_t loop_end = 0;   // first sample after the loop
};

struct SourceRegion {
    int key_low = 0, key_high = 127;
    int velocity_low = 0, velocity_high = 127;
    int key_group = 0; // exclusive class, 0 = none
    int wave = -1;     // index into SourceBank::waves
    int unity_note = 60;
    double tune_cents = 0;
    bool looped = false;
    uint32_t loop_start = 0, loop_end = 0;
    SourceArticulation articulation; // the region's own merged over its instrument's
};

struct SourceInstrument {
    std::string name;
    bool drum = false;
    int bank = 0; // MIDI bank: coarse × 128 + fine
    int program = 0;
    std::vector<SourceRegion> regions;
};

struct SourceBank {
    std::string format; // "DLS" or "SoundFont 2"
    std::vector<SourceInstrument> instruments;
    std::vector<SourceWave> waves;
    std::vector<std::string> warnings;
    // What a cut-off or damaged file lost, plainly: the file as a whole, then each instrument
    // that lost regions. Empty for a sound file.
    std::vector<std::string> damage;
};

// Reads a DLS (level 1 or 2) or SoundFont 2 file, recognised by its RIFF form type. On failure
// returns false with a message in error.
bool source_load(const std::string& path, SourceBank& bank, std::string& error);

// The same for a DLS image already in memory.
bool source_load_dls(const std::vector<uint8_t>& file, SourceBank& bank, std::string& error);

// Unit conversions of DLS connection scales (value × 65536 in the DLS units).
double dls_timecents_to_seconds(int32_t scale); // 0x80000000 means 0
double dls_pitchcents_to_hz(int32_t scale);     // absolute pitch, 6900 = 440 Hz
double dls_percent_to_sustain(int32_t scale);   // tenths of a percent on a 100 dB scale → linear

} // namespace kestrel
