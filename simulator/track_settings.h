// The window's view of a track's settings record (MidiTrackSettings, 22 bytes). The player
// reads only TRACK_AUDIBLE; every other byte belongs to the track lines:
//
//   byte 0-1  volume     u16 little-endian, Q14 gain (16384 = unity)
//   byte 2    patch      0 = none, n >= 1: entry n - 1 of the patch list
//   byte 3    transpose  s8, semitones
//   byte 4    flags      bit 0 TRACK_AUDIBLE
// SPDX-License-Identifier: GPL-2.0-or-later
#pragma once

#include <stdint.h>

#include "midi/midiplayer.h"

namespace kestrel {

#define TRACK_SETTINGS_VOLUME_BYTE    0
#define TRACK_SETTINGS_PATCH_BYTE     2
#define TRACK_SETTINGS_TRANSPOSE_BYTE 3
#define TRACK_PATCH_ENTRIES           10 /* entries of the patch list; patch runs 0..10 */

struct TrackModifier {
    uint16_t volume = 0; /* Q14 */
    uint8_t patch = 0;
    int8_t transpose = 0;
    bool audible = true;
    bool operator==(const TrackModifier&) const = default;
};

// The fields of a record.
TrackModifier track_modifier_read(const MidiTrackSettings& settings);
// Writes the fields into a record; its other bytes are kept.
void track_modifier_write(const TrackModifier& modifier, MidiTrackSettings& settings);

} // namespace kestrel
