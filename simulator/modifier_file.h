// Modifier files: the settings a sound designer changes for one piece of MIDI content, kept in
// a ".mod" file of exactly MODIFIER_BLOCK_BYTES bytes beside the content. Loading a modifier
// file loads the MIDI content it names and applies its settings; saving fills the block from
// the current settings and replaces the file in one step.
//
// Layout of the block (multi-byte fields little-endian; every byte not listed is 0):
//
//   offset  size  field
//   0       4     tag "KMOD"
//   4       1     version, 1
//   5       1     polyphony limit (max_voices), 1..64
//   6       1     flags: bit 0 strict voice assignment
//   7       1     0
//   8       144   24 track records of 6 bytes, track 0 first:
//                   +0 u16 volume (Q14), +2 patch 0..10, +3 s8 transpose,
//                   +4 flags (bit 0 the track is heard), +5 0
//   152     2     length n of the content name, 1..382
//   154     382   content name: n bytes of UTF-8, the MIDI file's path relative to the
//                 modifier file's folder with "/" between folders (absolute when it lies on
//                 no common root), then zeros
// SPDX-License-Identifier: GPL-2.0-or-later
#pragma once

#include <stddef.h>
#include <stdint.h>

#include <array>
#include <string>

#include "midi/midiplayer.h"

namespace kestrel {

constexpr size_t MODIFIER_BLOCK_BYTES = 536;
constexpr size_t MODIFIER_NAME_MAX = 382;
constexpr uint8_t MODIFIER_VERSION = 1;

using ModifierBlock = std::array<uint8_t, MODIFIER_BLOCK_BYTES>;

// What a modifier file records of one track (its settings record, see track_rules.h).
struct TrackModifier {
    uint16_t volume = 0; /* Q14 */
    uint8_t patch = 0;   /* 0 = none, n >= 1: entry n - 1 of the patch list */
    int8_t transpose = 0;
    bool audible = true;
    bool operator==(const TrackModifier&) const = default;
};

struct ModifierSettings {
    uint8_t max_voices = MIDI_VOICES;
    bool strict_voice_assign = false;
    TrackModifier tracks[MIDI_MAX_TRACKS];
    std::string content_name; /* relative to the modifier file's folder, "/" separators */
    bool operator==(const ModifierSettings&) const = default;
};

// Encodes the settings. False (block untouched) when the content name is empty, too long or
// holds a zero byte, or the polyphony limit is outside 1..64.
bool modifier_block_encode(const ModifierSettings& settings, ModifierBlock& block, std::string& error);
// Decodes a block, checking every field. False with a message when it is not a valid block.
bool modifier_block_decode(const uint8_t* bytes, size_t size, ModifierSettings& settings, std::string& error);

// The player's current settings (the content name is left as it is).
void modifier_settings_from_player(MidiPlayer* player, ModifierSettings& settings);
// Writes the settings into the player as the window's controls do: a raised polyphony limit
// first returns the newly admitted voice slots to idle, then strict voice assignment and the
// track records.
void modifier_settings_apply(const ModifierSettings& settings, MidiPlayer* player);

// Whether a path names a modifier file: it ends in ".mod" in any letter case.
bool is_modifier_path(const std::string& path);
// The default modifier file for content: its extension replaced by ".mod" (SONG.mid gives
// SONG.mod), or ".mod" appended when its file name has none.
std::string modifier_path_for(const std::string& content_path);
// The content name to record for content_path in a modifier file at modifier_path.
std::string modifier_content_name(const std::string& modifier_path, const std::string& content_path);
// The content path a name recorded in the modifier file at modifier_path stands for.
std::string modifier_content_path(const std::string& modifier_path, const std::string& name);

// Reads and decodes a modifier file; content_path receives the content it names, which must
// exist. False with a message naming the file otherwise.
bool modifier_file_load(const std::string& path, ModifierSettings& settings, std::string& content_path,
                        std::string& error);
// Replaces the modifier file with the block in one step (write_file_atomic).
bool modifier_file_save(const std::string& path, const ModifierBlock& block, std::string& error);

enum class ModifierComparison {
    Equal,      // the file's first MODIFIER_BLOCK_BYTES bytes are the block's
    Differs,    // they are not
    Unreadable, // the file cannot be opened or holds fewer bytes than a block
};
ModifierComparison modifier_file_compare(const std::string& path, const ModifierBlock& block);

} // namespace kestrel
