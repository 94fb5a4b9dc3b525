// The window's model with modifier files: loading one applies its settings and keeps it
// current, the question on leaving it (equal, differing, unreadable), Save Modifier As with
// its default name, and a bank import replacing the bank.
// SPDX-License-Identifier: GPL-2.0-or-later
#include <fstream>

#include <gtest/gtest.h>

#include "host/bank_file.h"
#include "host/content_file.h"
#include "scratch_dir.h"
#include "simulator/simulator_model.h"
#include "support/midi_fixtures.h"

using namespace kestrel;

namespace {

// The stream opens for output with truncation, so an existing file is replaced. Nothing reports a
// failed open or write; the load that follows is what would notice.
void write_bytes(const std::string& path, const Bytes& data) {
    std::ofstream(path, std::ios::binary).write((const char*)data.data(), (std::streamsize)data.size());
}

// Each test gets its own scratch folder, a model holding the bank that bank_find("") locates, and
// SONG.mid written from three_track_song().
class ModelModifierTest : public testing::Test {
  protected:
    void SetUp() override {
        std::string error;
        // An assertion in SetUp stops the test before its body runs, so no test runs without a
        // bank.
        ASSERT_TRUE(model_.load_bank(bank_find(""), error)) << error;
        write_bytes(dir_.file("SONG.mid"), three_track_song());
    }
    // Loads SONG.mid, changes every kind of setting and saves SONG.mod as "Save Modifier As...".
    void save_changed_song() {
        // The later checks rely on a plain MIDI file becoming the current path here, with its
        // settings unchanged from the defaults.
        ASSERT_TRUE(model_.load_content(dir_.file("SONG.mid")));
        EXPECT_FALSE(model_.modifier_changed()) << "content that is no modifier file never asks";
        // The polyphony arrives as typed text. LoadingAModifierFile... later expects max_voices()
        // to be 12 after SONG.mod is reloaded.
        model_.polyphony_typed("12");
        model_.set_strict_checked(true);
        // Track indexes are zero-based here, so this switches off the second track.
        model_.track_settings(1).set_audible(false);
        model_.track_settings(2).set_volume(9000);
        model_.track_settings(2).set_patch(4);
        model_.track_settings(0).set_transpose(-7);
        std::string error;
        // The default name for "Save Modifier As..." swaps the content's .mid extension for .mod
        // in the same folder.
        EXPECT_EQ(dir_.file("SONG.mod"), modifier_path_for(model_.current_path()));
        ASSERT_TRUE(model_.save_modifier(dir_.file("SONG.mod"), error)) << error;
        EXPECT_EQ(dir_.file("SONG.mod"), model_.current_path()) << "the new modifier file is current";
        // The title carries the current file's path lower-cased inside brackets, so the whole
        // expected path is lower-cased, folder included, before the search.
        EXPECT_NE(std::string::npos, model_.title().find("[" + lower_case(dir_.file("song.mod")) + "]"));
    }

    // Declared before model_, so model_ is destroyed first and the folder it may still refer to is
    // removed last.
    ScratchDir dir_;
    SimulatorModel model_;
};

} // namespace

TEST_F(ModelModifierTest, LoadingAModifierFileAppliesItsSettingsAndKeepsItCurrent) {
    save_changed_song();
    // Strict assignment is switched off and plain SONG.mid is reloaded, where 64 voices shows its
    // defaults are back. The values checked below can then only come from the modifier file.
    model_.set_strict_checked(false);
    ASSERT_TRUE(model_.load_content(dir_.file("SONG.mid")));
    EXPECT_EQ(64, model_.max_voices());

    ASSERT_TRUE(model_.load_content(dir_.file("SONG.mod")));
    EXPECT_EQ(dir_.file("SONG.mod"), model_.current_path());
    EXPECT_EQ(dir_.file("SONG.mid"), model_.content_path());
    // 536 is also the size the modifier file is checked to have in the next test.
    EXPECT_EQ(536u, model_.file_size());
    ASSERT_TRUE(model_.is_midi());
    EXPECT_EQ(12, model_.max_voices());
    EXPECT_EQ(1, model_.player()->strict_voice_assign);
    EXPECT_FALSE(model_.track_settings(1).audible());
    EXPECT_TRUE(model_.track_settings(0).audible());
    EXPECT_EQ(9000, model_.track_settings(2).volume());
    EXPECT_EQ(4, model_.track_settings(2).patch());
    EXPECT_EQ(-7, model_.track_settings(0).transpose());
    // The tracks are still those of the three-track song that the modifier file names.
    EXPECT_EQ(3u, model_.tracks().size());
    EXPECT_FALSE(model_.modifier_changed()) << "as loaded, nothing to save";
}

TEST_F(ModelModifierTest, LeavingAChangedOrUnreadableModifierFileAsks) {
    save_changed_song();
    ASSERT_TRUE(model_.load_content(dir_.file("SONG.mod")));
    // Transpose 3 differs from the -7 that was saved, so the block built from the model no longer
    // matches the file.
    model_.track_settings(0).set_transpose(3);
    EXPECT_TRUE(model_.modifier_changed());
    std::string error;
    // Saving to the current path writes over SONG.mod, after which the file and the model agree
    // again.
    ASSERT_TRUE(model_.save_modifier(model_.current_path(), error)) << error;
    EXPECT_FALSE(model_.modifier_changed());

    // Letter case of the extension does not matter; a file cut short counts as differing.
    std::filesystem::rename(dir_.file("SONG.mod"), dir_.file("OTHER.MOD"));
    // The renamed file still names SONG.mid in the same folder, so it loads.
    ASSERT_TRUE(model_.load_content(dir_.file("OTHER.MOD")));
    EXPECT_FALSE(model_.modifier_changed());
    // One byte short of the 536 written, the file can no longer equal the model's block.
    std::filesystem::resize_file(dir_.file("OTHER.MOD"), 535);
    EXPECT_TRUE(model_.modifier_changed());
    std::filesystem::remove(dir_.file("OTHER.MOD"));
    // A file that is gone also counts as a change, so leaving it asks before the settings are
    // lost.
    EXPECT_TRUE(model_.modifier_changed());
    // Saving to the current path recreates the removed file at its full 536 bytes.
    ASSERT_TRUE(model_.save_modifier(model_.current_path(), error)) << error;
    EXPECT_EQ(536u, std::filesystem::file_size(dir_.file("OTHER.MOD")));
    EXPECT_FALSE(model_.modifier_changed());
}

TEST_F(ModelModifierTest, BadModifierFilesLoadNothingAndSayWhy) {
    save_changed_song();
    // With its content gone, the modifier file cannot load, and the model is left with nothing
    // loaded.
    std::filesystem::remove(dir_.file("SONG.mid"));
    EXPECT_FALSE(model_.load_content(dir_.file("SONG.mod")));
    EXPECT_FALSE(model_.loaded());
    EXPECT_NE(std::string::npos, model_.load_message().find("SONG.mid")) << model_.load_message();
    EXPECT_FALSE(model_.modifier_changed());

    // This file has the right size but none of a modifier block's fields, so the load refuses it
    // by content rather than by length.
    write_bytes(dir_.file("junk.mod"), Bytes(536, 0x55));
    EXPECT_FALSE(model_.load_content(dir_.file("junk.mod")));
    EXPECT_NE(std::string::npos, model_.load_message().find("not a modifier file")) << model_.load_message();

    write_bytes(dir_.file("SONG.mid"), three_track_song());
    EXPECT_TRUE(model_.load_content(dir_.file("SONG.mid")));
    // A successful load clears the earlier message.
    EXPECT_TRUE(model_.load_message().empty());
    std::string error;
    // The folder does not exist, so the save fails before the current path can change.
    EXPECT_FALSE(model_.save_modifier(dir_.file("no/folder/x.mod"), error));
    EXPECT_EQ(dir_.file("SONG.mid"), model_.current_path()) << "a failed save changes nothing";
}

TEST_F(ModelModifierTest, AReplacedBankUnloadsTheContent) {
    ASSERT_TRUE(model_.load_content(dir_.file("SONG.mid")));
    BankImage image;
    std::string error;
    ASSERT_TRUE(image.load_file(bank_find(""), error)) << error;
    // The bank's display name and its file path are given separately. The checks below read each
    // one back unchanged.
    model_.replace_bank(std::move(image), "gm.dls", dir_.file("$gm.dls$.wbk"));
    EXPECT_FALSE(model_.loaded());
    EXPECT_EQ("gm.dls", model_.bank_name());
    EXPECT_EQ(dir_.file("$gm.dls$.wbk"), model_.bank_path());
    // The song's name leaves the title once the content is unloaded.
    EXPECT_EQ(std::string::npos, model_.title().find("song")) << model_.title();
    EXPECT_NE(std::string::npos, model_.title().find("[gm.dls]")) << model_.title();
    EXPECT_TRUE(model_.current_path().empty()) << "a click on the entry loads it again";
    // The content loads again under the replaced bank.
    EXPECT_TRUE(model_.load_content(dir_.file("SONG.mid")));
}
