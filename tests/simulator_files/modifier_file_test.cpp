// Modifier files: the block's fields, hostile blocks, names, the comparison behind the question
// on leaving a modifier file, saves that never truncate, and loading one into a player.
// SPDX-License-Identifier: GPL-2.0-or-later
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>

#include <gtest/gtest.h>

#include "host/content_file.h"
#include "host/content_session.h"
#include "host/midi_playback.h"
#include "scratch_dir.h"
#include "simulator/modifier_file.h"
#include "simulator/track_rules.h"
#include "support/codec_bank.h"
#include "support/midi_fixtures.h"

using namespace kestrel;

namespace {

// Settings with a different value in every field of every track.
ModifierSettings varied_settings() {
    // Track t gets volume 700t+1, patch t%11 and transpose 11t-128, and is heard unless t is a
    // multiple of 3. Track 0 is therefore silent at transpose -128, and patches stay within 0..10.
    ModifierSettings s;
    s.max_voices = 23;
    s.strict_voice_assign = true;
    for (int t = 0; t < MIDI_MAX_TRACKS; t++) {
        s.tracks[t].volume = (uint16_t)(t * 700 + 1);
        s.tracks[t].patch = (uint8_t)(t % 11);
        s.tracks[t].transpose = (int8_t)(t * 11 - 128);
        s.tracks[t].audible = t % 3 != 0;
    }
    // A folder, a space and a non-ASCII letter show that the name is kept byte for byte.
    s.content_name = "songs/Ringtöne 1.mid";
    return s;
}

// A failed encode is only reported by EXPECT, and the block returned then holds whatever the
// encoder left in it.
ModifierBlock encoded(const ModifierSettings& settings) {
    ModifierBlock block;
    std::string error;
    EXPECT_TRUE(modifier_block_encode(settings, block, error)) << error;
    return block;
}

// Any open or write failure goes unreported here.
void write_bytes(const std::string& path, const void* data, size_t size) {
    std::ofstream(path, std::ios::binary).write((const char*)data, (std::streamsize)size);
}

// On a read failure the test is marked failed and the vector comes back empty.
std::vector<uint8_t> read_bytes(const std::string& path) {
    std::vector<uint8_t> data;
    std::string error;
    EXPECT_TRUE(read_file(path, data, error)) << error;
    return data;
}

} // namespace

TEST(ModifierBlock, RoundTripsEveryField) {
    const ModifierSettings settings = varied_settings();
    const ModifierBlock block = encoded(settings);
    // The header is the tag, version 1, max_voices 23 (0x17), the strict flag and a zero reserved
    // byte. The damaged cases below use the same offsets 4 to 7.
    EXPECT_EQ(0, memcmp(block.data(), "KMOD\x01\x17\x01\x00", 8));
    // Track 1: volume 701 (0x02BD), patch 1, transpose -117, heard.
    EXPECT_EQ(0xBD, block[14]);
    EXPECT_EQ(0x02, block[15]);
    EXPECT_EQ(1, block[16]);
    EXPECT_EQ((uint8_t)-117, block[17]);
    EXPECT_EQ(1, block[18]);
    // Byte 152 is the low byte of the name's length, counted in bytes, not characters.
    EXPECT_EQ(settings.content_name.size(), (size_t)block[152]);
    ModifierSettings decoded;
    std::string error;
    ASSERT_TRUE(modifier_block_decode(block.data(), block.size(), decoded, error)) << error;
    EXPECT_EQ(settings, decoded);
}

TEST(ModifierBlock, RefusesWhatCannotBeRecorded) {
    ModifierSettings settings = varied_settings();
    ModifierBlock block = {};
    std::string error;
    for (const std::string& name :
         {std::string(), std::string(MODIFIER_NAME_MAX + 1, 'a'), std::string("a\0b", 3)}) {
        settings.content_name = name;
        EXPECT_FALSE(modifier_block_encode(settings, block, error)) << name.size();
    }
    settings.content_name = std::string(MODIFIER_NAME_MAX, 'a');
    EXPECT_TRUE(modifier_block_encode(settings, block, error));
    // Zero voices cannot be recorded, even with a valid name.
    settings.max_voices = 0;
    EXPECT_FALSE(modifier_block_encode(settings, block, error));
}

TEST(ModifierBlock, RefusesDamagedBlocks) {
    const ModifierBlock good = encoded(varied_settings());
    struct Case {
        const char* what;
        size_t offset;
        uint8_t value;
    };
    // Polyphony outside 1..64, patch 11 or higher, an unknown flag bit, a nonzero reserved byte,
    // and a name length that is 0, too high or covers a zero byte are each refused.
    const Case cases[] = {
        {"tag", 0, 'k'},           {"version", 4, 2},         {"polyphony 0", 5, 0},
        {"polyphony 65", 5, 65},   {"unknown flag", 6, 0x02}, {"reserved byte", 7, 1},
        {"patch 11", 10, 11},      {"patch 255", 10, 255},    {"track flag", 12, 0x81},
        {"track reserved", 13, 1}, {"name length 0", 152, 0}, {"name length high", 153, 2},
        {"zero in name", 154, 0},
    };
    for (const Case& c : cases) {
        ModifierBlock block = good;
        block[c.offset] = c.value;
        // The length is two bytes, so its high byte must be cleared too for the length to be 0.
        if (c.offset == 152)
            block[153] = 0;
        ModifierSettings settings;
        std::string error;
        EXPECT_FALSE(modifier_block_decode(block.data(), block.size(), settings, error)) << c.what;
        EXPECT_FALSE(error.empty()) << c.what;
    }
    ModifierSettings settings;
    std::string error;
    // A block one byte short, and an empty one, are refused on size alone.
    EXPECT_FALSE(modifier_block_decode(good.data(), good.size() - 1, settings, error));
    EXPECT_FALSE(modifier_block_decode(good.data(), 0, settings, error));
}

TEST(ModifierNames, ExtensionsAndContentPaths) {
    // Only the last extension counts, and its letter case does not matter.
    EXPECT_TRUE(is_modifier_path("/x/SONG.MOD"));
    EXPECT_TRUE(is_modifier_path("song.Mod"));
    EXPECT_FALSE(is_modifier_path("song.mid"));
    EXPECT_FALSE(is_modifier_path("mod"));
    EXPECT_FALSE(is_modifier_path("/x/song.mod.mid"));

    EXPECT_EQ("/x/SONG.mod", modifier_path_for("/x/SONG.mid"));
    // A dot in a folder name is not an extension; a name without one simply gets .mod appended.
    EXPECT_EQ("/x.y/song.mod", modifier_path_for("/x.y/song"));
    EXPECT_EQ("/x/a.b.mod", modifier_path_for("/x/a.b.mid"));

    // The content name is stored relative to the modifier file's folder, climbing with ../ when
    // needed. Reading it back resolves it, and an absolute name is kept as it is.
    EXPECT_EQ("song.mid", modifier_content_name("/a/b/song.mod", "/a/b/song.mid"));
    EXPECT_EQ("midi/song.mid", modifier_content_name("/a/b/x.mod", "/a/b/midi/song.mid"));
    EXPECT_EQ("../c/song.mid", modifier_content_name("/a/b/x.mod", "/a/c/song.mid"));
    EXPECT_EQ("/a/c/song.mid", modifier_content_path("/a/b/x.mod", "../c/song.mid"));
    EXPECT_EQ("/q/song.mid", modifier_content_path("/a/b/x.mod", "/q/song.mid"));
}

TEST(ModifierFile, ComparisonBehindTheQuestion) {
    ScratchDir dir;
    const ModifierBlock block = encoded(varied_settings());
    const std::string path = dir.file("SONG.MOD");
    std::string error;
    ASSERT_TRUE(modifier_file_save(path, block, error)) << error;
    EXPECT_EQ(ModifierComparison::Equal, modifier_file_compare(path, block));

    ModifierSettings changed = varied_settings();
    changed.tracks[5].transpose = 0;
    EXPECT_EQ(ModifierComparison::Differs, modifier_file_compare(path, encoded(changed)));

    // A file cut one byte short counts as Unreadable, which is kept apart from Differs.
    write_bytes(path, block.data(), block.size() - 1);
    EXPECT_EQ(ModifierComparison::Unreadable, modifier_file_compare(path, block));
    EXPECT_EQ(ModifierComparison::Unreadable, modifier_file_compare(dir.file("missing.mod"), block));
}

TEST(ModifierFile, SaveReplacesInOneStep) {
    ScratchDir dir;
    const std::string path = dir.file("song.mod");
    const ModifierBlock old_block = encoded(varied_settings());
    std::string error;
    ASSERT_TRUE(modifier_file_save(path, old_block, error)) << error;
    // The permissions are set after the first save so the last check can show they survive a
    // replacement.
    ASSERT_EQ(0, chmod(path.c_str(), 0640));

    ModifierSettings changed = varied_settings();
    changed.max_voices = 5;
    const ModifierBlock new_block = encoded(changed);

    // A write that fails midway (the file size limit stops it after 100 bytes) must leave the
    // old file whole and no temporary file behind.
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // Ignoring SIGXFSZ makes the oversized write fail with an error the save can report,
        // instead of ending the child.
        signal(SIGXFSZ, SIG_IGN);
        // 100 bytes is below the block's size, so the write stops partway.
        const struct rlimit limit = {100, 100};
        setrlimit(RLIMIT_FSIZE, &limit);
        std::string child_error;
        // _exit skips destructors and handlers in the child, so the copied ScratchDir does not
        // remove the folder the parent still uses.
        _exit(modifier_file_save(path, new_block, child_error) ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(child, waitpid(child, &status, 0));
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 1) << "the save must report the failure";
    EXPECT_EQ(std::vector<uint8_t>(old_block.begin(), old_block.end()), read_bytes(path));
    // Only song.mod remains, so the failed save left no temporary file.
    EXPECT_EQ(std::vector<std::string>{"song.mod"}, dir.names());

    ASSERT_TRUE(modifier_file_save(path, new_block, error)) << error;
    EXPECT_EQ(std::vector<uint8_t>(new_block.begin(), new_block.end()), read_bytes(path));
    struct stat st;
    ASSERT_EQ(0, stat(path.c_str(), &st));
    EXPECT_EQ(0640u, st.st_mode & 0777) << "a replaced file keeps its permissions";
    EXPECT_EQ(std::vector<std::string>{"song.mod"}, dir.names());

    EXPECT_FALSE(modifier_file_save(dir.file("no/such/folder.mod"), new_block, error));
    EXPECT_FALSE(error.empty());
}

TEST(ModifierFile, LoadingAppliesTheSettingsToThePlayer) {
    InstalledCodecBank bank;
    ScratchDir dir;
    std::filesystem::create_directory(dir.path() / "midi");
    const Bytes song = three_track_song();
    write_bytes(dir.file("midi/song.mid"), song.data(), song.size());

    ModifierSettings settings = varied_settings();
    settings.max_voices = 40;
    // The content lies in a subfolder, so the stored name is the relative "midi/song.mid".
    settings.content_name = modifier_content_name(dir.file("Song.MOD"), dir.file("midi/song.mid"));
    EXPECT_EQ("midi/song.mid", settings.content_name);
    std::string error;
    ASSERT_TRUE(modifier_file_save(dir.file("Song.MOD"), encoded(settings), error)) << error;

    ModifierSettings loaded;
    std::string content_path;
    ASSERT_TRUE(modifier_file_load(dir.file("Song.MOD"), loaded, content_path, error)) << error;
    // Loading resolves the stored name against the modifier file's folder, giving the full path
    // again.
    EXPECT_EQ(dir.file("midi/song.mid"), content_path);

    ContentSession session;
    ASSERT_EQ(ContentSession::LoadResult::Loaded, session.load_file(content_path, error)) << error;
    MidiPlayer* player = session_midi_player(session);
    ASSERT_NE(nullptr, player);
    // The limit is lowered first so that applying 40 is a raise, which is what resets slots above
    // the old limit.
    player->max_voices = 8;
    // A voice slot above the old limit holding stale state is returned to idle by the raise.
    player->voices[20].osc.env.state = ENV_SUSTAIN;
    modifier_settings_apply(loaded, player);
    EXPECT_EQ(40, player->max_voices);
    EXPECT_EQ(1, player->strict_voice_assign);
    EXPECT_EQ(ENV_IDLE, player->voices[20].osc.env.state);
    for (int t = 0; t < MIDI_MAX_TRACKS; t++) {
        // Volume, patch and transpose are read through TrackSettingsRef. Audibility is checked on
        // the raw byte and flag.
        const TrackSettingsRef record(player->track_settings[t]);
        EXPECT_EQ(settings.tracks[t].volume, record.volume()) << t;
        EXPECT_EQ(settings.tracks[t].patch, record.patch()) << t;
        EXPECT_EQ(settings.tracks[t].transpose, record.transpose()) << t;
        EXPECT_EQ(settings.tracks[t].audible,
                  (player->track_settings[t].bytes[MIDI_TRACK_SETTINGS_AUDIBLE_BYTE] & TRACK_AUDIBLE) != 0);
    }
    // Filled back from the player, the block is the file's: leaving it asks nothing.
    ModifierSettings current;
    // The player holds no content name, so it is taken from the loaded settings; everything else
    // is filled from the player.
    current.content_name = loaded.content_name;
    modifier_settings_from_player(player, current);
    EXPECT_EQ(ModifierComparison::Equal, modifier_file_compare(dir.file("Song.MOD"), encoded(current)));
}

TEST(ModifierFile, LoadRefusesDamagedFilesAndMissingContent) {
    ScratchDir dir;
    ModifierSettings settings = varied_settings();
    settings.content_name = "gone.mid";
    std::string error;
    ASSERT_TRUE(modifier_file_save(dir.file("a.mod"), encoded(settings), error)) << error;
    ModifierSettings loaded;
    std::string content_path;
    EXPECT_FALSE(modifier_file_load(dir.file("a.mod"), loaded, content_path, error));
    // A modifier file whose content is missing fails to load, and the error names the missing
    // file.
    EXPECT_NE(std::string::npos, error.find("gone.mid")) << error;

    // Four bytes of a MIDI header are too short and wrong for a modifier block.
    write_bytes(dir.file("b.mod"), "MThd", 4);
    EXPECT_FALSE(modifier_file_load(dir.file("b.mod"), loaded, content_path, error));
    EXPECT_NE(std::string::npos, error.find("not a modifier file")) << error;
    // A file that does not exist also fails to load.
    EXPECT_FALSE(modifier_file_load(dir.file("c.mod"), loaded, content_path, error));
}
