// SPDX-License-Identifier: GPL-2.0-or-later
#include "simulator/track_rules.h"

#include <string.h>

#include <cmath>

namespace kestrel {

// Copies the two volume bytes straight into a uint16_t, so the value is read in the host's byte
// order.
uint16_t TrackSettingsRef::volume() const {
    uint16_t gain;
    memcpy(&gain, &record_.bytes[0], sizeof gain);
    return gain;
}

void TrackSettingsRef::set_volume(uint16_t gain_q14) {
    memcpy(&record_.bytes[0], &gain_q14, sizeof gain_q14);
}

void TrackSettingsRef::set_audible(bool audible) {
    uint8_t& flags = record_.bytes[MIDI_TRACK_SETTINGS_AUDIBLE_BYTE];
    // Only the TRACK_AUDIBLE bit changes; any other bits in the flags byte keep their values.
    flags = audible ? (uint8_t)(flags | TRACK_AUDIBLE) : (uint8_t)(flags & ~TRACK_AUDIBLE);
}

void TrackSettingsRef::reset() {
    // Clears every byte, including volume, patch and transpose, and then sets the audible bit.
    memset(record_.bytes, 0, sizeof record_.bytes);
    set_audible(true);
}

uint16_t track_volume_gain(int position) {
    const uint32_t p = (uint32_t)position + 1;
    // The intermediate stays within 32 bits, since the largest is 128 × 128 × 16384. Position 126
    // gives p = 127 and 127² × 16384 / 16129 = 16384. Position 0 gives 16384 / 16129, which floors
    // to 1.
    return (uint16_t)(p * p * 16384 / (TRACK_VOLUME_MAX * TRACK_VOLUME_MAX));
}

int track_volume_position(uint16_t channel_gain) {
    // 0.98443… = 16129 / 16384: unity gain shows as 127.
    const double scaled = channel_gain * 0.9844360367262766;
    // Gain 16384 scales to 16129, whose square root is 127. The largest input, 65535, scales to
    // about 64514.8, whose square root rounds to 254.
    return (int)std::floor(std::sqrt(scaled) + 0.5) % 256;
}

int track_volume_limit(long typed) {
    // For example, -5 gives 0 and 300 gives 127.
    return typed < 0 ? 0 : typed > TRACK_VOLUME_MAX ? TRACK_VOLUME_MAX : (int)typed;
}

int8_t track_transpose_wrap(long value) {
    // Keeps the low 8 bits and reads them as signed. 128 gives -128, 255 gives -1, and -129 gives
    // 127.
    return (int8_t)(uint8_t)((unsigned long)value & 0xFF);
}

int track_meter_decay(int level) {
    // For example, 255 falls to 245, and any level of 10 or below falls to 0.
    return level > TRACK_METER_DECAY ? level - TRACK_METER_DECAY : 0;
}

const char* const TRACK_PATCH_NAMES[10] = {
    "00 - Default",    "01 - Saw Lead", "02 - Flute",   "03 - Synth Bass", "04 - Echo",
    "05 - Melody Pad", "06 - Octave",   "07 - Fat Saw", "08 - Short",      "- No Instrument -",
};

void SoloState::click(Tracks tracks, int a) {
    // An index outside the lines is ignored, and no bits change.
    if (a < 0 || a >= tracks.count)
        return;
    if (a == solo_track_) {
        solo_track_ = -1;
        for (int i = 0; i < tracks.count; i++)
            TrackSettingsRef(tracks.records[i]).set_audible(saved_audible_[i] != 0);
        return;
    }
    // The audible bits are saved only when no solo is active. Moving a solo from one track to
    // another therefore keeps the bits from before the first solo.
    if (solo_track_ == -1) {
        for (int i = 0; i < tracks.count; i++)
            saved_audible_[i] = TrackSettingsRef(tracks.records[i]).audible() ? 1 : 0;
    }
    // Every line except a is made inaudible, whatever its saved bit.
    for (int i = 0; i < tracks.count; i++)
        TrackSettingsRef(tracks.records[i]).set_audible(i == a);
    solo_track_ = a;
}

} // namespace kestrel
