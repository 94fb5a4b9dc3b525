// SPDX-License-Identifier: GPL-2.0-or-later
#include "simulator/modifier_file.h"

#include <stdio.h>
#include <string.h>

#include <filesystem>

#include "host/content_file.h"
#include "simulator/track_rules.h"

namespace kestrel {

namespace {

// Every block starts with these four bytes, checked before anything else is decoded.
const uint8_t MODIFIER_TAG[4] = {'K', 'M', 'O', 'D'};
const size_t OFFSET_VERSION = 4;
const size_t OFFSET_MAX_VOICES = 5;
const size_t OFFSET_FLAGS = 6;
const size_t OFFSET_TRACKS = 8;
const size_t TRACK_RECORD_BYTES = 6;
// Track records follow the 8-byte header: 8 + 24 × 6 = 152.
const size_t OFFSET_NAME_LENGTH = OFFSET_TRACKS + MIDI_MAX_TRACKS * TRACK_RECORD_BYTES; /* 152 */
const size_t OFFSET_NAME = OFFSET_NAME_LENGTH + 2;                                      /* 154 */
const uint8_t FLAG_STRICT = 0x01;
const uint8_t TRACK_FLAG_AUDIBLE = 0x01;
const uint8_t TRACK_PATCH_ENTRIES_MAX = 10; /* patch n >= 1 is entry n - 1 of the ten */

// The name field ends exactly at the block's end (154 + 382 = 536); any change of a constant that
// breaks the layout stops the build here.
static_assert(OFFSET_NAME + MODIFIER_NAME_MAX == MODIFIER_BLOCK_BYTES);

namespace fs = std::filesystem;

// Resolves links in the part of the path that exists; when that fails, the path is only made
// absolute and normalised by its text.
fs::path absolute_path(const std::string& path) {
    std::error_code ec;
    fs::path result = fs::weakly_canonical(fs::absolute(path, ec), ec);
    return ec ? fs::absolute(path).lexically_normal() : result;
}

} // namespace

// Every check comes before the block is built, and the result is built in a local block, so a
// failure leaves the caller's block as it was.
bool modifier_block_encode(const ModifierSettings& settings, ModifierBlock& block, std::string& error) {
    if (settings.max_voices < 1 || settings.max_voices > MIDI_VOICES) {
        error = "polyphony limit " + std::to_string(settings.max_voices) + " is outside 1..64";
        return false;
    }
    const std::string& name = settings.content_name;
    // A zero byte in the name is refused because decoding refuses it; the name's bytes are copied
    // as they are, so the field's 382-byte limit counts bytes, not characters.
    if (name.empty() || name.size() > MODIFIER_NAME_MAX || name.find('\0') != std::string::npos) {
        error = "the content's path cannot be recorded in a modifier file (it must be 1 to " +
                std::to_string(MODIFIER_NAME_MAX) + " bytes)";
        return false;
    }
    // Zero-filling makes every unlisted byte (byte 7, each record's sixth byte, the padding after
    // the name) the 0 that decoding requires.
    ModifierBlock out = {};
    memcpy(out.data(), MODIFIER_TAG, sizeof MODIFIER_TAG);
    out[OFFSET_VERSION] = MODIFIER_VERSION;
    out[OFFSET_MAX_VOICES] = settings.max_voices;
    out[OFFSET_FLAGS] = settings.strict_voice_assign ? FLAG_STRICT : 0;
    for (size_t t = 0; t < MIDI_MAX_TRACKS; t++) {
        const TrackModifier& track = settings.tracks[t];
        uint8_t* record = out.data() + OFFSET_TRACKS + t * TRACK_RECORD_BYTES;
        // Volume is stored low byte first: 0x4000 (1.0 in Q14) becomes 0x00, 0x40.
        record[0] = (uint8_t)(track.volume & 0xFF);
        record[1] = (uint8_t)(track.volume >> 8);
        record[2] = track.patch;
        // Transpose goes in as its two's-complement byte: -2 is stored as 0xFE and read back as -2
        // by the int8_t cast in decoding.
        record[3] = (uint8_t)track.transpose;
        record[4] = track.audible ? TRACK_FLAG_AUDIBLE : 0;
    }
    // The name length is little-endian too: 382 becomes 0x7E, 0x01.
    out[OFFSET_NAME_LENGTH] = (uint8_t)(name.size() & 0xFF);
    out[OFFSET_NAME_LENGTH + 1] = (uint8_t)(name.size() >> 8);
    memcpy(out.data() + OFFSET_NAME, name.data(), name.size());
    block = out;
    return true;
}

bool modifier_block_decode(const uint8_t* bytes, size_t size, ModifierSettings& settings,
                           std::string& error) {
    // A file of any other size is refused outright, so the fixed offsets below never read past the
    // bytes given.
    if (size != MODIFIER_BLOCK_BYTES || memcmp(bytes, MODIFIER_TAG, sizeof MODIFIER_TAG) != 0) {
        error = "not a modifier file (it must be a " + std::to_string(MODIFIER_BLOCK_BYTES) +
                "-byte block starting with KMOD)";
        return false;
    }
    if (bytes[OFFSET_VERSION] != MODIFIER_VERSION) {
        error = "modifier file version " + std::to_string(bytes[OFFSET_VERSION]) + " is not supported";
        return false;
    }
    ModifierSettings out;
    out.max_voices = bytes[OFFSET_MAX_VOICES];
    const uint8_t flags = bytes[OFFSET_FLAGS];
    // Validity is collected field by field: the limit must be 1..64, no flag bit but strict may be
    // set, and the reserved byte 7 must be 0.
    bool valid = out.max_voices >= 1 && out.max_voices <= MIDI_VOICES && (flags & ~FLAG_STRICT) == 0 &&
                 bytes[OFFSET_FLAGS + 1] == 0;
    out.strict_voice_assign = (flags & FLAG_STRICT) != 0;
    // The loop stops at the first bad record; the partly filled result is thrown away then.
    for (size_t t = 0; t < MIDI_MAX_TRACKS && valid; t++) {
        const uint8_t* record = bytes + OFFSET_TRACKS + t * TRACK_RECORD_BYTES;
        TrackModifier& track = out.tracks[t];
        track.volume = (uint16_t)(record[0] | (record[1] << 8));
        track.patch = record[2];
        track.transpose = (int8_t)record[3];
        track.audible = (record[4] & TRACK_FLAG_AUDIBLE) != 0;
        // Volume takes any 16-bit value, while patch must be 0..10, only bit 0 of the flags may be
        // set and the sixth byte must be 0.
        valid = track.patch <= TRACK_PATCH_ENTRIES_MAX && (record[4] & ~TRACK_FLAG_AUDIBLE) == 0 &&
                record[5] == 0;
    }
    const size_t name_length = bytes[OFFSET_NAME_LENGTH] | (bytes[OFFSET_NAME_LENGTH + 1] << 8);
    // A length of 0 or above 382, or any earlier failure, marks the block damaged.
    if (valid && name_length >= 1 && name_length <= MODIFIER_NAME_MAX) {
        out.content_name.assign((const char*)bytes + OFFSET_NAME, name_length);
        valid = out.content_name.find('\0') == std::string::npos;
    } else {
        valid = false;
    }
    if (!valid) {
        error = "the modifier file is damaged (a setting is out of range)";
        return false;
    }
    // The caller's settings change only when every field passed.
    settings = out;
    return true;
}

// Reads the live values through each track's settings record, so the result matches what the
// controls show; content_name is not written.
void modifier_settings_from_player(MidiPlayer* player, ModifierSettings& settings) {
    settings.max_voices = player->max_voices;
    settings.strict_voice_assign = player->strict_voice_assign != 0;
    for (size_t t = 0; t < MIDI_MAX_TRACKS; t++) {
        const TrackSettingsRef record(player->track_settings[t]);
        settings.tracks[t] = {record.volume(), record.patch(), record.transpose(), record.audible()};
    }
}

void modifier_settings_apply(const ModifierSettings& settings, MidiPlayer* player) {
    // Slots admitted by a raised limit start as a rewind leaves them.
    for (int i = player->max_voices; i < settings.max_voices && i < MIDI_VOICES; i++) {
        voice_free_lfo(&player->voices[i]);
        voice_reset(&player->voices[i], player);
    }
    // The new limit is set only after those slots were reset.
    player->max_voices = settings.max_voices;
    player->strict_voice_assign = settings.strict_voice_assign ? 1 : 0;
    for (size_t t = 0; t < MIDI_MAX_TRACKS; t++) {
        const TrackModifier& track = settings.tracks[t];
        TrackSettingsRef record(player->track_settings[t]);
        record.set_volume(track.volume);
        record.set_patch(track.patch);
        record.set_transpose(track.transpose);
        record.set_audible(track.audible);
    }
}

// Compares the last four characters with ASCII letters folded to lower case: "SONG.MOD" and ".mod"
// match, a path under four characters never does.
bool is_modifier_path(const std::string& path) {
    if (path.size() < 4)
        return false;
    std::string tail = path.substr(path.size() - 4);
    for (char& c : tail)
        c = (char)((c >= 'A' && c <= 'Z') ? c - 'A' + 'a' : c);
    return tail == ".mod";
}

// replace_extension swaps or adds the extension: "SONG.mid" and "SONG" both give "SONG.mod".
std::string modifier_path_for(const std::string& content_path) {
    fs::path path(content_path);
    const std::string stem = path.stem().string();
    // A path ending in a separator has no file name, so ".mod" is appended to the text as it
    // stands: "dir/" gives "dir/.mod".
    if (path.filename().empty() || stem.empty())
        return content_path + ".mod";
    return path.replace_extension(".mod").string();
}

// Both paths are resolved first, so the name does not depend on the working folder: modifier
// /a/b/x.mod and content /a/c/s.mid give "../c/s.mid".
std::string modifier_content_name(const std::string& modifier_path, const std::string& content_path) {
    const fs::path folder = absolute_path(modifier_path).parent_path();
    const fs::path content = absolute_path(content_path);
    // lexically_relative is empty when the paths share no root, as on different drives, and the
    // absolute path is recorded instead.
    const fs::path relative = content.lexically_relative(folder);
    return (relative.empty() ? content : relative).generic_string();
}

// The inverse of modifier_content_name: an absolute name is only normalised, a relative one is
// joined to the modifier file's folder, so "../c/s.mid" beside /a/b/x.mod gives /a/c/s.mid.
std::string modifier_content_path(const std::string& modifier_path, const std::string& name) {
    const fs::path recorded(name);
    if (recorded.is_absolute())
        return recorded.lexically_normal().string();
    return (absolute_path(modifier_path).parent_path() / recorded).lexically_normal().string();
}

bool modifier_file_load(const std::string& path, ModifierSettings& settings, std::string& content_path,
                        std::string& error) {
    std::vector<uint8_t> bytes;
    if (!read_file(path, bytes, error))
        return false;
    ModifierSettings loaded;
    if (!modifier_block_decode(bytes.data(), bytes.size(), loaded, error)) {
        // Decoding messages do not name the file, so its path is put in front here.
        error = path + ": " + error;
        return false;
    }
    const std::string target = modifier_content_path(path, loaded.content_name);
    std::error_code ec;
    // The error code keeps this from throwing; a path that cannot be examined counts as missing.
    if (!fs::is_regular_file(target, ec)) {
        error = path + ": the MIDI file it modifies, " + target + ", is missing";
        return false;
    }
    // Both outputs are written only when the block is valid and its content exists.
    settings = loaded;
    content_path = target;
    return true;
}

bool modifier_file_save(const std::string& path, const ModifierBlock& block, std::string& error) {
    return write_file_atomic(path, block.data(), block.size(), error);
}

// Reads at most one block's worth, so a longer file whose first 536 bytes match still compares
// Equal.
ModifierComparison modifier_file_compare(const std::string& path, const ModifierBlock& block) {
    FILE* file = fopen(path.c_str(), "rb");
    if (!file)
        return ModifierComparison::Unreadable;
    uint8_t bytes[MODIFIER_BLOCK_BYTES];
    const size_t got = fread(bytes, 1, sizeof bytes, file);
    fclose(file);
    if (got != sizeof bytes)
        return ModifierComparison::Unreadable;
    return memcmp(bytes, block.data(), sizeof bytes) == 0 ? ModifierComparison::Equal
                                                          : ModifierComparison::Differs;
}

} // namespace kestrel
