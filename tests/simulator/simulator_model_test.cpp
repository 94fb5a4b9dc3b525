// The simulator window's rules apart from its widgets: track settings and the track lines'
// arithmetic, solo, the playlist's removal rule, and the model's loads, bank, settings, figures
// and title.
// SPDX-License-Identifier: GPL-2.0-or-later
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "codec/platform.h"
#include "host/content_file.h"
#include "midi/midi_codec.h"
#include "simulator/simulator_model.h"
#include "simulator/track_rules.h"
#include "support/midi_fixtures.h"
#include "support/test_hooks.h"

namespace {

using kestrel::SimulatorModel;
using kestrel::SoloState;
using kestrel::TrackSettingsRef;
namespace fs = std::filesystem;

const std::string RINGTONE = KESTREL_SOURCE_DIR "/content/RinginReggae_sp_rt.mid";
const std::string CHIME = KESTREL_SOURCE_DIR "/content/chime.adp";
// The bank the startup search falls back to when a folder holds none, and the one each ModelTest
// loads first.
const std::string DEFAULT_BANK = KESTREL_BINARY_DIR "/$default$.wbk";

// A folder of its own for each test, removed afterwards.
class Scratch {
  public:
    Scratch() {
        // The process id and test name keep folders of parallel runs and of different tests apart;
        // remove_all clears anything left over from an earlier run.
        path_ = fs::temp_directory_path() / ("kestrel_model_" + std::to_string(::getpid()) + "_" +
                                             ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(path_);
        fs::create_directories(path_);
    }
    ~Scratch() { fs::remove_all(path_); }
    std::string file(const std::string& name) const { return (path_ / name).string(); }
    std::string write(const std::string& name, const std::vector<uint8_t>& bytes) const {
        std::string error;
        // A failed write marks the test failed without stopping it, and the path is returned
        // either way.
        EXPECT_TRUE(kestrel::write_file(file(name), bytes.data(), bytes.size(), error)) << error;
        return file(name);
    }
    std::string dir() const { return path_.string(); }

  private:
    fs::path path_;
};

std::vector<uint8_t> read(const std::string& path) {
    std::vector<uint8_t> bytes;
    std::string error;
    EXPECT_TRUE(kestrel::read_file(path, bytes, error)) << error;
    return bytes;
}

// A model with the default bank, as a first start in a folder without a bank file has it.
class ModelTest : public ::testing::Test {
  protected:
    void SetUp() override {
        std::string error;
        ASSERT_TRUE(model.load_bank(DEFAULT_BANK, error)) << error;
        // Hook reports are cleared after the bank load, so error_reports later holds only what the
        // test itself caused.
        clear_hook_reports();
    }
    SimulatorModel model;
    Scratch scratch;
};

TEST(TrackRules, VolumeGainAndDisplay) {
    const struct {
        int position;
        uint16_t gain;
    } gains[] = {{0, 1}, {1, 4}, {63, 4160}, {126, 16384}, {127, 16643}};
    for (const auto& c : gains)
        EXPECT_EQ(kestrel::track_volume_gain(c.position), c.gain) << "position " << c.position;

    // The refresh shows a channel's gain on a square-root scale, unity as 127; a gain read from a
    // negative 16-bit value still lands inside the meter's 8 bits.
    const struct {
        uint16_t gain;
        int position;
    } shown[] = {{0, 0}, {1, 1}, {4096, 64}, {8192, 90}, {16383, 127}, {16384, 127}, {65535, 254}};
    for (const auto& c : shown)
        EXPECT_EQ(kestrel::track_volume_position(c.gain), c.position) << "gain " << c.gain;

    const struct {
        long typed;
        int position;
    } typed[] = {{200, 127}, {127, 127}, {64, 64}, {0, 0}, {-5, 0}, {100000, 127}};
    for (const auto& c : typed)
        EXPECT_EQ(kestrel::track_volume_limit(c.typed), c.position) << "typed " << c.typed;
}

TEST(TrackRules, TransposeWrapsInEightBitsAndTheMeterDecays) {
    const struct {
        long value;
        int8_t stored;
    } cases[] = {{0, 0}, {127, 127}, {128, -128}, {-128, -128}, {-129, 127}, {300, 44}, {-1, -1}};
    for (const auto& c : cases)
        EXPECT_EQ(kestrel::track_transpose_wrap(c.value), c.stored) << "value " << c.value;

    int level = 127;
    int refreshes = 0;
    while (level > 0) {
        level = kestrel::track_meter_decay(level);
        refreshes++;
    }
    // From the top of the meter it takes 13 refreshes to reach 0; a level of 5 is cleared in one,
    // and 255 loses 10.
    EXPECT_EQ(refreshes, 13);
    EXPECT_EQ(kestrel::track_meter_decay(5), 0);
    EXPECT_EQ(kestrel::track_meter_decay(255), 245);
}

TEST(TrackRules, SettingsRecordLayout) {
    MidiTrackSettings record = {};
    TrackSettingsRef settings(record);
    settings.set_volume(16643);
    settings.set_patch(3);
    settings.set_transpose(-12);
    settings.set_audible(true);
    EXPECT_EQ(settings.volume(), 16643);
    // The record keeps the patch in byte 2 and the transpose as a signed byte in byte 3.
    EXPECT_EQ(record.bytes[2], 3);
    EXPECT_EQ((int8_t)record.bytes[3], -12);
    EXPECT_EQ(record.bytes[MIDI_TRACK_SETTINGS_AUDIBLE_BYTE], TRACK_AUDIBLE);
    settings.set_audible(false);
    EXPECT_FALSE(settings.audible());
    EXPECT_EQ(settings.volume(), 16643) << "the audible bit leaves the other fields alone";

    // reset zeroes every byte of the 22 except the audible one, which it sets, so a reset track is
    // audible with volume 0.
    settings.reset();
    EXPECT_TRUE(settings.audible());
    for (int i = 0; i < 22; i++)
        EXPECT_EQ(record.bytes[i], i == MIDI_TRACK_SETTINGS_AUDIBLE_BYTE ? TRACK_AUDIBLE : 0) << "byte " << i;
}

TEST(SoloState, SavesTheAudibleBitsWhenASoloBeginsAndRestoresThemWhenItEnds) {
    MidiTrackSettings records[8] = {};
    // Tracks 1 and 4 start inaudible, so a restore can be told apart from simply turning every
    // track on.
    const bool before[8] = {true, false, true, true, false, true, true, true};
    for (int i = 0; i < 8; i++)
        TrackSettingsRef(records[i]).set_audible(before[i]);
    auto audible = [&] {
        std::vector<bool> bits;
        for (MidiTrackSettings& record : records)
            bits.push_back(TrackSettingsRef(record).audible());
        return bits;
    };
    SoloState solo;
    const SoloState::Tracks tracks = {records, 8};

    // A solo on track 2 leaves only that track audible and disables the on switches while it
    // lasts.
    solo.click(tracks, 2);
    EXPECT_EQ(solo.solo_track(), 2);
    EXPECT_FALSE(solo.on_enabled());
    EXPECT_EQ(audible(), (std::vector<bool>{false, false, true, false, false, false, false, false}));

    // Moving the solo keeps the bits saved when the first solo began; track 4 was off then.
    solo.click(tracks, 4);
    EXPECT_TRUE(solo.solo_checked(4));
    EXPECT_FALSE(solo.solo_checked(2));
    // Track 4 becomes audible under the solo even though its saved bit is off.
    EXPECT_EQ(audible(), (std::vector<bool>{false, false, false, false, true, false, false, false}));

    // Clicking the soloed track again ends the solo and writes back the saved bits exactly, with
    // tracks 1 and 4 off again.
    solo.click(tracks, 4);
    EXPECT_EQ(solo.solo_track(), -1);
    EXPECT_TRUE(solo.on_enabled());
    EXPECT_EQ(audible(), std::vector<bool>(before, before + 8));

    // Clicks on tracks without a line change nothing.
    solo.click(tracks, 8);
    // Track −1, like 8 (one past the last of the eight records), is out of range, so neither click
    // starts a solo.
    solo.click(tracks, -1);
    EXPECT_EQ(solo.solo_track(), -1);
    EXPECT_EQ(audible(), std::vector<bool>(before, before + 8));
}

TEST(Playlist, RemovalSelectsThePreviousEntryOrTheFirst) {
    const struct {
        int removed, remaining, next;
    } cases[] = {
        {2, 4, 1},   // the third of five: the second
        {0, 4, 0},   // the first: the new first
        {4, 4, 3},   // the last of five: the new last
        {-1, 5, 0},  // nothing selected: the first
        {0, 0, -1},  // the only one: none
        {-1, 0, -1}, // an empty list stays empty
    };
    for (const auto& c : cases)
        EXPECT_EQ(kestrel::playlist_next_after_removal(c.removed, c.remaining), c.next)
            << "removed " << c.removed << " of " << c.remaining + (c.removed >= 0 ? 1 : 0);
}

TEST(VersionText, HasFourLines) {
    const std::string text = kestrel::SIMULATOR_VERSION_TEXT;
    // Four lines means three newlines; the first line starts with "V " and ends with a full stop.
    ASSERT_EQ(std::count(text.begin(), text.end(), '\n'), 3) << text;
    EXPECT_EQ(text.rfind("V ", 0), 0u);
    const std::string first = text.substr(0, text.find('\n'));
    EXPECT_EQ(first.back(), '.');
    // The stamp is the second line, between the first and second newlines.
    const std::string stamp =
        text.substr(first.size() + 1, text.find('\n', first.size() + 1) - first.size() - 1);
    EXPECT_EQ(stamp.size(), 12u) << stamp; // YYMMDD HH:MM
    EXPECT_EQ(stamp[6], ' ');
    EXPECT_EQ(stamp[9], ':');
}

TEST_F(ModelTest, LoadsMidiContentWithItsTracksAndSpMidiPage) {
    ASSERT_TRUE(model.load_content(RINGTONE));
    EXPECT_TRUE(model.is_midi());
    EXPECT_EQ(model.file_size(), 1605u);
    EXPECT_EQ(model.duration_ms(), 7995u);
    EXPECT_TRUE(model.sp_midi_lowered()) << "the ringtone's MIP message lowers its first entry to 1 voice";
    // Nine track lines: track 0 carries the name and has no channel, and track 1 is the first with
    // events, on channel 0.
    ASSERT_EQ(model.tracks().size(), 9u);
    EXPECT_EQ(model.tracks()[0].name, "Ringin' Reggae");
    EXPECT_EQ(model.tracks()[0].channel, kestrel::TRACK_NO_CHANNEL);
    EXPECT_EQ(model.tracks()[1].name, "Rhythm");
    EXPECT_EQ(model.tracks()[1].channel, 0);
    EXPECT_TRUE(model.tracks()[1].has_events);
    EXPECT_EQ(model.max_voices(), MIDI_VOICES);
    EXPECT_EQ(model.position_ms(), 0u) << "the inspection block is rewound";
    // The title joins the version text, the bank name and the lower-cased content path, each of
    // the last two in brackets.
    EXPECT_EQ(model.title(), std::string("Varnel MCU MIDI Simulator ") + kestrel::SIMULATOR_VERSION_TEXT +
                                 " - [default][" + kestrel::lower_case(RINGTONE) + "]");

    // A MIDI file without an SP-MIDI message shows only the general page.
    const Bytes plain = smf(0, 96, {mtrk({0x00, 0x90, 60, 100, 0x60, 0x80, 60, 0, 0x00, 0xFF, 0x2F, 0x00})});
    // A single-track format-0 file gives one track line and no SP-MIDI lowering.
    ASSERT_TRUE(model.load_content(scratch.write("plain.mid", plain)));
    EXPECT_FALSE(model.sp_midi_lowered());
    EXPECT_EQ(model.tracks().size(), 1u);
}

TEST_F(ModelTest, FailedLoadsLeaveNothingLoadedAndKeepTheTitle) {
    ASSERT_TRUE(model.load_content(RINGTONE));
    const std::string title = model.title();

    // The header claims format 1, two tracks and a division of 96, then an MTrk chunk announcing
    // 0x00000100 = 256 bytes with none following.
    const Bytes truncated_midi = {'M', 'T', 'h', 'd', 0,   0,   0,   6, 0, 1, 0,
                                  2,   0,   96,  'M', 'T', 'r', 'k', 0, 0, 1, 0};
    const struct {
        const char* what;
        std::string path;
        bool opens;
        uint32_t size;
    } cases[] = {
        {"missing file", scratch.file("missing.mid"), false, 1605},
        {"folder", scratch.dir(), false, 1605},
        {"empty file", scratch.write("empty.mid", {}), true, 0},
        {"shorter than a probe", scratch.write("short.mid", {'M', 'T', 'h', 'd', 0, 0}), true, 6},
        {"text", scratch.write("text.mid", Bytes(40, 'x')), true, 40},
        {"tracks cut short", scratch.write("cut.mid", truncated_midi), true, (uint32_t)truncated_midi.size()},
    };
    // After each failure nothing is loaded and the previous title stays, while current_path,
    // file_opened and file_size describe the attempt; a missing file or a folder leaves 1605, the
    // size of the ringtone opened earlier.
    for (const auto& c : cases) {
        EXPECT_FALSE(model.load_content(c.path)) << c.what;
        EXPECT_FALSE(model.loaded()) << c.what;
        EXPECT_EQ(model.current_path(), c.path) << c.what;
        EXPECT_EQ(model.file_opened(), c.opens) << c.what;
        EXPECT_EQ(model.file_size(), c.size) << c.what << ": the size of the last file opened";
        EXPECT_TRUE(model.tracks().empty()) << c.what;
        EXPECT_EQ(model.title(), title) << c.what;
        EXPECT_EQ(model.position_ms(), 0u) << c.what;
    }
    // The MIDI codec recognised the two files that start with "MThd" and reported why it
    // refused them through the error hook; the others reached no codec.
    ASSERT_EQ(error_reports().size(), 2u);
    // Both files that start with "MThd" report insufficient data.
    for (const ErrorReport& report : error_reports())
        EXPECT_EQ(report.code, PLATFORM_ERR_INSUFFICIENT_DATA);
}

TEST_F(ModelTest, PolyphonyFieldLimitsAndRaisingResetsTheNewSlots) {
    EXPECT_EQ(model.polyphony_typed("0"), "") << "nothing happens without MIDI content";
    ASSERT_TRUE(model.load_content(RINGTONE));
    const struct {
        const char* typed;
        const char* shown; // "" when the field keeps its text
        // Typed limits are clamped to 1…64: empty or non-numeric text gives 1, an overflowing
        // number gives 64, and "8x" keeps its leading 8 and its text.
        uint8_t limit;
    } cases[] = {
        {"0", "1", 1},
        {"100", "64", 64},
        {"16", "", 16},
        {"", "1", 1},
        {"abc", "1", 1},
        {"8x", "", 8},
        {"99999999999999999999", "64", 64},
        {"64", "", 64},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(model.polyphony_typed(c.typed), c.shown) << "typed \"" << c.typed << "\"";
        EXPECT_EQ(model.max_voices(), c.limit) << "typed \"" << c.typed << "\"";
    }

    // Slots 8 … 63 sound (as if left over from a higher limit); lowering resets nothing,
    // raising from 8 to 16 returns slots 8 … 63 to idle.
    MidiPlayer* player = model.player();
    model.polyphony_typed("8");
    for (int i = 0; i < MIDI_VOICES; i++)
        player->voices[i].osc.env.state = ENV_SUSTAIN;
    // Lowering the limit to 4 leaves every slot sounding, including those now above the limit.
    model.polyphony_typed("4");
    for (int i = 0; i < MIDI_VOICES; i++)
        EXPECT_EQ(player->voices[i].osc.env.state, ENV_SUSTAIN) << "slot " << i;
    // Raising from 4 to 8 returns every slot from 4 upward to idle, including those above the new
    // limit, while slots 0 to 3 keep sounding.
    model.polyphony_typed("8");
    for (int i = 0; i < MIDI_VOICES; i++)
        EXPECT_EQ(player->voices[i].osc.env.state, i < 4 ? ENV_SUSTAIN : ENV_IDLE) << "slot " << i;

    // Stepping moves from the current limit and clamps: 8 + 1 = 9, anything far below gives 1, and
    // 64 + 1 stays 64.
    EXPECT_EQ(model.polyphony_stepped(1), 9);
    EXPECT_EQ(model.polyphony_stepped(-100), 1);
    model.polyphony_typed("64");
    EXPECT_EQ(model.polyphony_stepped(1), 64);
}

TEST_F(ModelTest, SettingsOfALoadAndReset) {
    // A strict switch checked before a load is given to the new player, and unchecking it
    // afterwards changes the live player too.
    model.set_strict_checked(true);
    ASSERT_TRUE(model.load_content(RINGTONE));
    EXPECT_EQ(model.player()->strict_voice_assign, 1);
    model.set_strict_checked(false);
    EXPECT_EQ(model.player()->strict_voice_assign, 0);

    model.set_track_audible(2, false);
    model.track_settings(3).set_volume(100);
    model.polyphony_typed("5");
    // The reset brings back the limit of 64 and the reset records, so track 2 is audible again and
    // track 3's volume is 0.
    model.reset_settings();
    EXPECT_EQ(model.max_voices(), 64);
    EXPECT_TRUE(model.track_settings(2).audible());
    EXPECT_EQ(model.track_settings(3).volume(), 0);

    // ".adp" and ".seq" files keep the modifier block and get no default settings: MIDI content
    // under such a name is not given the strict switch.
    model.set_strict_checked(true);
    const std::vector<uint8_t> midi = read(RINGTONE);
    // The extension is compared regardless of case: "song.ADP" is treated as .adp and gets no
    // strict switch, while "song.Mid" does.
    ASSERT_TRUE(model.load_content(scratch.write("song.ADP", midi)));
    EXPECT_EQ(model.player()->strict_voice_assign, 0);
    ASSERT_TRUE(model.load_content(scratch.write("song.Mid", midi)));
    EXPECT_EQ(model.player()->strict_voice_assign, 1);
}

TEST_F(ModelTest, ALoadEndsTheSoloOfThePreviousContent) {
    ASSERT_TRUE(model.load_content(RINGTONE));
    model.set_track_audible(1, false);
    model.solo_click(2);
    ASSERT_TRUE(model.solo().active());
    // Reloading the same file ends the solo; track 1, which was made inaudible before it, is
    // audible again afterwards, so the solo that follows saves bits from the new load.
    ASSERT_TRUE(model.load_content(RINGTONE));
    EXPECT_FALSE(model.solo().active());
    model.solo_click(2);
    model.solo_click(2);
    for (int i = 0; i < 9; i++)
        EXPECT_TRUE(model.track_settings(i).audible()) << "track " << i << ": bits saved from this content";
}

TEST_F(ModelTest, ThirtyTracksGetTwentyFourLines) {
    std::vector<Bytes> chunks;
    for (int i = 0; i < 30; i++)
        chunks.push_back(mtrk({0x00, (uint8_t)(0x90 | (i % 16)), 60, 100, 0x60, (uint8_t)(0x80 | (i % 16)),
                               60, 0, 0x00, 0xFF, 0x2F, 0x00}));
    ASSERT_TRUE(model.load_content(scratch.write("thirty.mid", smf(1, 96, chunks))));
    // Only the first 24 tracks get lines.
    EXPECT_EQ(model.tracks().size(), 24u);
}

TEST_F(ModelTest, RefreshFollowsTheChannels) {
    ASSERT_TRUE(model.load_content(RINGTONE));
    MidiPlayer* player = model.player();
    player->channels[0].gain = 8192;
    player->channels[0].program = 5;
    const kestrel::TrackRefresh rhythm = model.track_refresh(1);
    EXPECT_TRUE(rhythm.enabled);
    EXPECT_TRUE(rhythm.has_channel);
    // A gain of 8192 shows at 90, as in the display table, and program 5 is shown as 6.
    EXPECT_EQ(rhythm.volume_position, 90);
    EXPECT_EQ(rhythm.program, 6);

    // An SP-MIDI mute disables the line, and track 0 has no channel at all.
    player->channels[0].flags |= CH_MIP_MUTED;
    EXPECT_FALSE(model.track_refresh(1).enabled) << "muted by SP-MIDI";
    const kestrel::TrackRefresh title = model.track_refresh(0);
    EXPECT_FALSE(title.enabled) << "a track without a channel";
    EXPECT_FALSE(title.has_channel);
}

TEST_F(ModelTest, PolyphonyFigures) {
    ASSERT_TRUE(model.load_content(RINGTONE));
    MidiPlayer* player = model.player();
    for (int i = 0; i < 5; i++)
        player->voices[i].osc.env.state = ENV_SUSTAIN;
    EXPECT_EQ(model.observe_polyphony(), 5);
    player->voices[4].osc.env.state = ENV_IDLE;
    EXPECT_EQ(model.observe_polyphony(), 4);
    // take_peak_polyphony returns the highest count observed since the last take, 5 here, and
    // starts again from 0.
    EXPECT_EQ(model.take_peak_polyphony(), 5);
    EXPECT_EQ(model.take_peak_polyphony(), 0);
    model.polyphony_typed("2");
    // Slots 0 to 3 still sound, but only slots 0 and 1 are under the limit of 2.
    EXPECT_EQ(model.observe_polyphony(), 2) << "only slots below the limit count";

    ASSERT_TRUE(model.load_content(CHIME));
    // ADPCM content gives no polyphony and no track lines.
    EXPECT_EQ(model.observe_polyphony(), 0) << "not MIDI";
    EXPECT_TRUE(model.tracks().empty());
}

TEST(ModelBank, StartsWithTheFirstBankFileOfTheFolderElseTheDefault) {
    Scratch scratch;
    SimulatorModel model;
    std::string error;
    // An empty folder falls back to the default bank beside the programs.
    ASSERT_TRUE(model.load_startup_bank(scratch.dir(), error)) << error;
    EXPECT_EQ(model.bank_name(), "default") << "no bank in the folder: the default beside the programs";

    const std::vector<uint8_t> bank = read(DEFAULT_BANK);
    scratch.write("$zeta$.wbk", bank);
    scratch.write("$alpha$.wbk", bank);
    scratch.write("alpha.wbk", bank);
    SimulatorModel second;
    ASSERT_TRUE(second.load_startup_bank(scratch.dir(), error)) << error;
    // Three bank files are written with zeta first, yet the one chosen is named alpha, so the
    // order in which files are created does not decide.
    EXPECT_EQ(second.bank_name(), "alpha");
}

TEST(ModelBank, RefusesABankCutShortOfItsImage) {
    Scratch scratch;
    const std::vector<uint8_t> bank = read(DEFAULT_BANK);
    // The first 1000 bytes of a valid bank, cut short of its full image.
    scratch.write("$cut$.wbk", std::vector<uint8_t>(bank.begin(), bank.begin() + 1000));
    SimulatorModel model;
    std::string error;
    EXPECT_FALSE(model.load_startup_bank(scratch.dir(), error));
    // The error names the refused file, and startup still ends with the default bank loaded while
    // returning false.
    EXPECT_NE(error.find("$cut$.wbk"), std::string::npos) << error;
    EXPECT_EQ(model.bank_name(), "default") << "the default bank is used instead";

    // A refused bank leaves the previous one.
    EXPECT_FALSE(model.load_bank(scratch.file("$cut$.wbk"), error));
    EXPECT_EQ(model.bank_name(), "default");
}

} // namespace
