// SPDX-License-Identifier: GPL-2.0-or-later
#include "simulator/track_settings.h"

namespace kestrel {

TrackModifier track_modifier_read(const MidiTrackSettings& settings) {
    const uint8_t* b = settings.bytes;
    TrackModifier modifier;
    // Assembles the volume with the low byte first, so the record is read as little-endian
    // whatever the host's byte order.
    modifier.volume = (uint16_t)(b[TRACK_SETTINGS_VOLUME_BYTE] | (b[TRACK_SETTINGS_VOLUME_BYTE + 1] << 8));
    modifier.patch = b[TRACK_SETTINGS_PATCH_BYTE];
    modifier.transpose = (int8_t)b[TRACK_SETTINGS_TRANSPOSE_BYTE];
    modifier.audible = (b[MIDI_TRACK_SETTINGS_AUDIBLE_BYTE] & TRACK_AUDIBLE) != 0;
    return modifier;
}

void track_modifier_write(const TrackModifier& modifier, MidiTrackSettings& settings) {
    uint8_t* b = settings.bytes;
    // Writes the low byte first, matching the read. Only bytes 0 to 3 and the audible bit change.
    b[TRACK_SETTINGS_VOLUME_BYTE] = (uint8_t)(modifier.volume & 0xFF);
    b[TRACK_SETTINGS_VOLUME_BYTE + 1] = (uint8_t)(modifier.volume >> 8);
    b[TRACK_SETTINGS_PATCH_BYTE] = modifier.patch;
    b[TRACK_SETTINGS_TRANSPOSE_BYTE] = (uint8_t)modifier.transpose;
    uint8_t& flags = b[MIDI_TRACK_SETTINGS_AUDIBLE_BYTE];
    // Other bits of the flags byte are kept; only TRACK_AUDIBLE is set or cleared.
    flags = modifier.audible ? (uint8_t)(flags | TRACK_AUDIBLE) : (uint8_t)(flags & ~TRACK_AUDIBLE);
}

} // namespace kestrel
