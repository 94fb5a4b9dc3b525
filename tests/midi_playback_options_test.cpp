// The MIDI options of the tools: parsing, how they reach a loaded player (polyphony limit,
// strict assignment, tracks switched off or soloed), and the figures observed while playing.
// SPDX-License-Identifier: GPL-2.0-or-later
#include <gtest/gtest.h>

#include "authoring/dls_writer.h"
#include "host/content_session.h"
#include "host/midi_playback.h"
#include "midi/midi_codec.h"
#include "support/midi_fixtures.h"

using kestrel::MidiPlaybackOptions;

namespace {

int parse(std::vector<std::string> args, MidiPlaybackOptions& options, std::string& error) {
    size_t i = 0;
    const int taken = kestrel::parse_midi_option(args, i, options, error);
    if (taken > 0) {
        EXPECT_EQ(i + 1, args.size()) << args[0];
    }
    return taken;
}

TEST(MidiPlaybackOptions, ParsesNumbersInRange) {
    const struct {
        std::vector<std::string> args;
        int taken;
    } cases[] = {
        {{"--polyphony", "1"}, 1},   {{"--polyphony", "64"}, 1},  {{"--polyphony", "0"}, -1},
        {{"--polyphony", "65"}, -1}, {{"--polyphony", "8x"}, -1}, {{"--polyphony"}, -1},
        {{"--mute", "24"}, 1},       {{"--mute", "25"}, -1},      {{"--solo", "-1"}, -1},
        {{"--strict"}, 1},           {{"--seconds", "3"}, 0},     {{"input.mid"}, 0},
    };
    for (const auto& c : cases) {
        MidiPlaybackOptions options;
        std::string error;
        EXPECT_EQ(parse(c.args, options, error), c.taken) << c.args[0];
        EXPECT_EQ(error.empty(), c.taken >= 0) << c.args[0];
    }
    MidiPlaybackOptions options;
    std::string error;
    parse({"--mute", "2"}, options, error);
    parse({"--mute", "5"}, options, error);
    parse({"--solo", "3"}, options, error);
    parse({"--polyphony", "12"}, options, error);
    EXPECT_EQ(options.mute, (std::vector<unsigned>{2, 5}));
    EXPECT_EQ(options.solo, 3u);
    EXPECT_EQ(options.polyphony, 12u);
}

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
