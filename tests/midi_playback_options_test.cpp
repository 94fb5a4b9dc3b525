// The MIDI options of the tools: parsing, how they reach a loaded player (polyphony limit,
// strict assignment, tracks switched off or soloed), and the figures observed while playing.
// SPDX-License-Identifier: GPL-2.0-or-later
#include <gtest/gtest.h>

#include "authoring/dls_writer.h"
#include "host/content_file.h"
#include "host/content_session.h"
#include "host/midi_playback.h"
#include "midi/midi_codec.h"
#include "support/midi_fixtures.h"
#include "support/tool_run.h"

using kestrel::MidiPlaybackOptions;

namespace {

// One looped instrument at bank program 0, as a bank image the codecs take.
std::vector<uint8_t> bank_image() {
    kestrel::DlsWave wave;
    wave.data.assign(64, 40);
    wave.sample.pitch_factor = 16384u * 20000u / 440u;
    wave.sample.looped = true;
    wave.sample.loop_length = 63;
    kestrel::DlsRegion region;
    region.sample = wave.sample;
    kestrel::DlsInstrument instrument;
    instrument.regions.push_back(region);
    kestrel::DlsCollection collection;
    collection.instruments.push_back(instrument);
    collection.waves.push_back(wave);
    return kestrel::dls_write(collection, kestrel::DlsLayout::Player);
}

// Three tracks: an SP-MIDI message giving channel 1 two voices and channel 2 six, then three
// notes on channel 1 and two on channel 2, all held for a quarter note.
Bytes sp_midi_song() {
    const Bytes mip = {0x00, 0xF0, 0x09, 0x7F, 0x7F, 0x0B, 0x01, 0x00,
                       0x02, 0x01, 0x06, 0xF7, 0x00, 0xFF, 0x2F, 0x00};
    const Bytes one = {0x00, 0x90, 60,   100,  0x00, 0x90, 64,   100,  0x00, 0x90, 67,   100,  0x60, 0x80,
                       60,   0,    0x00, 0x80, 64,   0,    0x00, 0x80, 67,   0,    0x00, 0xFF, 0x2F, 0x00};
    const Bytes two = {0x00, 0x91, 48,   100,  0x00, 0x91, 52,   100,  0x60, 0x81,
                       48,   0,    0x00, 0x81, 52,   0,    0x00, 0xFF, 0x2F, 0x00};
    return smf(1, 96, {mtrk(mip), mtrk(one), mtrk(two)});
}

class MidiPlaybackSession : public ::testing::Test {
  protected:
    void SetUp() override {
        image = bank_image();
        codec_set_bank(nullptr, image.data());
        std::string error;
        ASSERT_EQ(session.load(sp_midi_song(), error), kestrel::ContentSession::LoadResult::Loaded) << error;
    }
    void TearDown() override {
        session.unload();
        midi_codec_release_bank();
    }
    kestrel::MidiPlaybackMonitor play() {
        kestrel::MidiPlaybackMonitor monitor;
        kestrel::RenderSummary summary;
        kestrel::render_session(
            session, 40000 * 5,
            [&](const int16_t*, size_t) {
                monitor.observe(session);
                return true;
            },
            summary);
        return monitor;
    }
    bool audible(int track) {
        return kestrel::session_midi_player(session)
                   ->track_settings[track]
                   .bytes[MIDI_TRACK_SETTINGS_AUDIBLE_BYTE] &
               TRACK_AUDIBLE;
    }
    std::vector<uint8_t> image;
    kestrel::ContentSession session;
};

// The options as kestrel-tool takes them: numbers in range, one value per single-value option,
// track numbers within the content's tracks, and MIDI content only.
TEST(MidiPlaybackOptions, KestrelToolTakesThemInRange) {
    const std::string mid = ::testing::TempDir() + "/kestrel_midi_options.mid";
    const std::string adp = KESTREL_SOURCE_DIR "/content/chime.adp";
    const Bytes song = sp_midi_song();
    std::string error;
    ASSERT_TRUE(kestrel::write_file(mid, song.data(), song.size(), error)) << error;
    const struct {
        std::string options;
        int status;
        const char* says;
    } cases[] = {
        {"--polyphony 1", 0, "of 1 voice;"},
        {"--polyphony=64", 0, "of 64 voices"},
        {"--polyphony 12 --strict --mute 2 --mute 3", 0, "strict voice assignment on"},
        {"--solo 3", 0, "peak polyphony"},
        {"--polyphony 0", 2, "--polyphony"},
        {"--polyphony 65", 2, "--polyphony"},
        {"--polyphony 8x", 2, "--polyphony"},
        {"--polyphony", 2, "--polyphony"},
        {"--mute 25", 2, "--mute"},
        {"--solo -1", 2, "--solo"},
        {"--solo 1 --solo 2", 2, "--solo is given more than once"},
        {"--polyphony 8 --polyphony 9", 2, "--polyphony is given more than once"},
        {"--solo 4", 1, "beyond the content's 3 tracks"},
    };
    for (const auto& c : cases) {
        const ToolRun run = run_tool("info '" + mid + "' " + c.options);
        EXPECT_EQ(run.status, c.status) << c.options << "\n" << run.output;
        EXPECT_NE(run.output.find(c.says), std::string::npos) << c.options << "\n" << run.output;
    }
    const ToolRun adpcm = run_tool("info '" + adp + "' --polyphony 8");
    EXPECT_EQ(adpcm.status, 2) << adpcm.output;
    EXPECT_NE(adpcm.output.find("MIDI content only"), std::string::npos) << adpcm.output;
    remove(mid.c_str());
}

TEST_F(MidiPlaybackSession, OptionsReachThePlayer) {
    MidiPlaybackOptions options;
    options.polyphony = 9;
    options.strict = true;
    options.mute = {2};
    std::string error;
    ASSERT_TRUE(kestrel::apply_midi_options(session, options, error)) << error;
    MidiPlayer* player = kestrel::session_midi_player(session);
    EXPECT_EQ(player->max_voices, 9);
    EXPECT_EQ(player->strict_voice_assign, 1);
    EXPECT_TRUE(audible(0));
    EXPECT_FALSE(audible(1));
    EXPECT_TRUE(audible(2));
    EXPECT_EQ(player->mip_table[0].mip, 9); // rewound with the new limit

    options.solo = 3;
    options.mute.clear();
    ASSERT_TRUE(kestrel::apply_midi_options(session, options, error));
    EXPECT_FALSE(audible(0));
    EXPECT_FALSE(audible(1));
    EXPECT_TRUE(audible(2));
    EXPECT_FALSE(audible(3));

    options.solo = 4;
    EXPECT_FALSE(kestrel::apply_midi_options(session, options, error));
    EXPECT_EQ(error, "track 4 is beyond the content's 3 tracks");
}

TEST_F(MidiPlaybackSession, PeakPolyphonyAndSpMidi) {
    // All 64 voices: the message's first entry (2) lies below the limit, but every channel fits;
    // five notes sound together.
    kestrel::MidiPlaybackMonitor full = play();
    EXPECT_EQ(full.peak_polyphony(), 5u);
    EXPECT_TRUE(full.sp_midi_lowered());

    // Four voices: channel 2 needs six and is muted; channel 1's three notes share the limit.
    MidiPlaybackOptions options;
    options.polyphony = 4;
    std::string error;
    ASSERT_TRUE(kestrel::apply_midi_options(session, options, error));
    kestrel::MidiPlaybackMonitor limited = play();
    EXPECT_EQ(limited.peak_polyphony(), 3u);
    EXPECT_TRUE(limited.sp_midi_lowered());
    EXPECT_EQ(limited.lowest_mip(), 2u);
    EXPECT_EQ(limited.summary(session),
              "peak polyphony 3 of 4 voices; SP-MIDI lowered the first MIP entry to 2 voices");

    // Track 2 switched off: its notes take no voice unless assignment is strict.
    options.polyphony = 64;
    options.mute = {2};
    ASSERT_TRUE(kestrel::apply_midi_options(session, options, error));
    EXPECT_EQ(play().peak_polyphony(), 2u);
    options.strict = true;
    ASSERT_TRUE(kestrel::apply_midi_options(session, options, error));
    EXPECT_EQ(play().peak_polyphony(), 5u);
}

TEST(MidiPlaybackNotes, CountsNoteOnsPerTrack) {
    EXPECT_EQ(kestrel::midi_track_note_counts(sp_midi_song()), (std::vector<size_t>{0, 3, 2}));
    EXPECT_TRUE(kestrel::midi_track_note_counts({'M', 'T', 'h', 'd'}).empty());
}

} // namespace
