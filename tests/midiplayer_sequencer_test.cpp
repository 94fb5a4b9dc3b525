// The sequencer: four-frame steps with events dispatched at their start, the position and
// tempo bookkeeping, the end of content, the idle toggle of the event callback, and tone mode.
// SPDX-License-Identifier: GPL-2.0-or-later
#include <gtest/gtest.h>

#include <algorithm>

#include "codec/platform.h"
#include "host/midi_content.h"
#include "midi/midiplayer_internal.h"
#include "support/midi_fixtures.h"
#include "support/test_bank.h"
#include "support/test_hooks.h"
#include "support/test_player.h"

using kestrel::LoadedMidi;

namespace {

const Bytes END_OF_TRACK = {0x00, 0xFF, 0x2F, 0x00};

Bytes join(std::initializer_list<Bytes> parts) {
    Bytes out;
    for (const Bytes& part : parts)
        out.insert(out.end(), part.begin(), part.end());
    return out;
}

// A file of one track at division 96 (tempo 500000: 3 frames per tick, 35 mix samples a frame).
Bytes file_of(const Bytes& events, uint16_t division = 96) {
    return smf(0, division, {mtrk(join({events, END_OF_TRACK}))});
}

TestBank& bank() {
    static TestBank instance({melodic(0, {TestRegion().loop(0, 63).art({{0, ART_RELEASE, 30}})})},
                             {constant_wave(64, 100)});
    return instance;
}

// Index of the first nonzero sample, or -1.
long first_sound(const std::vector<int16_t>& samples) {
    const auto it = std::find_if(samples.begin(), samples.end(), [](int16_t s) { return s != 0; });
    return it == samples.end() ? -1 : it - samples.begin();
}

std::vector<int16_t> render(MidiPlayer* player, uint16_t frames) {
    std::vector<int16_t> out(2u * player->frame_samples * frames);
    midiplayer_render(player, frames, out.data());
    return out;
}

TEST(MidiSequencer, EventsAreDispatchedAtTheStartOfEachStep) {
    // A note at tick 1 (frame 3) sounds from the second step, which starts at frame 4; nine
    // frames make two steps, of 4 and 5 frames.
    const Bytes file = file_of({0x01, 0x90, 60, 100});
    LoadedMidi midi(file);
    ASSERT_TRUE(midi.ok());
    MidiPlayer* player = midi.player();
    player->bank = bank().get();
    ASSERT_EQ(player->frames_per_tick, 3);
    ASSERT_EQ(player->frame_samples, 35);
    const std::vector<int16_t> out = render(player, 9);
    EXPECT_EQ(out.size(), 630u);
    EXPECT_EQ(player->frame_pos, 9u);
    EXPECT_EQ(first_sound(out), 2 * 35 * 4);
}

TEST(MidiSequencer, FewerThanFourFramesRenderNothing) {
    const Bytes file = file_of({0x00, 0x90, 60, 100});
    LoadedMidi midi(file);
    MidiPlayer* player = midi.player();
    std::vector<int16_t> out(300, 7);
    midiplayer_render(player, 3, out.data());
    EXPECT_EQ(player->frame_pos, 0u);
    EXPECT_TRUE(std::all_of(out.begin(), out.end(), [](int16_t s) { return s == 7; }));
}

TEST(MidiSequencer, PositionAndTempoFollowTheTempoMap) {
    // Tempo 250000 at tick 192.
    const Bytes file = file_of({0x81, 0x40, 0xFF, 0x51, 0x03, 0x03, 0xD0, 0x90, 0x83, 0x00, 0x90, 60, 100});
    LoadedMidi midi(file);
    ASSERT_TRUE(midi.ok());
    MidiPlayer* player = midi.player();
    EXPECT_EQ(midiplayer_tempo_bpm(player), 120u);
    render(player, 192 * 3);
    EXPECT_EQ(midiplayer_position_ms(player), 1008u); // 192 ticks x 35 x 3 / 20
    // The tempo event is due at the first step of the next call: it is booked at once, the frame
    // length follows at the end of that call.
    render(player, 4);
    EXPECT_EQ(player->tempo, 250000u);
    EXPECT_EQ(player->tempo_pos_ms, 1008u);
    EXPECT_EQ(player->tempo_tick, 192u);
    EXPECT_EQ(player->frame_samples, 17);
    EXPECT_EQ(player->frames_per_tick, 3);
    EXPECT_EQ(midiplayer_tempo_bpm(player), 240u);
    render(player, 96 * 3 - 4);
    EXPECT_EQ(midiplayer_position_ms(player), 1008u + 96 * 17 * 3 / 20);
}

TEST(MidiSequencer, FinishedAfterTheEndAndTheLastVoice) {
    const Bytes file = file_of({0x00, 0x90, 60, 100, 0x10, 0x80, 60, 0});
    LoadedMidi midi(file);
    MidiPlayer* player = midi.player();
    player->bank = bank().get();
    EXPECT_FALSE(midiplayer_is_finished(player));
    render(player, 16 * 3 + 4); // past the note-off and the End of Track
    EXPECT_EQ(player->tracks[0]->state, TRACK_END);
    EXPECT_FALSE(midiplayer_is_finished(player)); // the release still sounds
    for (int i = 0; i < 100 && !midiplayer_is_finished(player); i++)
        render(player, 4);
    EXPECT_TRUE(midiplayer_is_finished(player));
    midiplayer_rewind(player);
    EXPECT_FALSE(midiplayer_is_finished(player));
}

std::vector<int32_t> toggles;

TEST(MidiSequencer, IdleToggleWithoutAChannelSixteenTrack) {
    const Bytes file = file_of({0x00, 0x90, 60, 100, 0x83, 0x60, 0x80, 60, 0}); // 480 ticks
    LoadedMidi midi(file);
    MidiPlayer* player = midi.player();
    player->event_callback = [](int32_t value) { toggles.push_back(value); };
    toggles.clear();
    render(player, 4); // fires on the first call after a rewind
    EXPECT_EQ(toggles, (std::vector<int32_t>{1}));
    // Then every 2000 / frames_per_tick ms (667 ms): t = 3 x 35 x frame_pos / 20 must reach
    // 21 + 2000, at frame 385.
    render(player, 372);
    EXPECT_EQ(toggles.size(), 1u);
    render(player, 12);
    EXPECT_EQ(toggles, (std::vector<int32_t>{1, 0}));

    // A track on MIDI channel 16 drives the callback with its notes instead.
    const Bytes ch16 = file_of({0x00, 0x9F, 60, 100, 0x10, 0x8F, 60, 0});
    LoadedMidi with_ch16(ch16);
    MidiPlayer* other = with_ch16.player();
    ASSERT_EQ(other->has_ch16_track, 1);
    other->event_callback = player->event_callback;
    toggles.clear();
    render(other, 4);
    render(other, 16 * 3);
    EXPECT_EQ(toggles, (std::vector<int32_t>{1, 0}));
}

// Tone mode.

class ToneMode : public ::testing::Test {
  protected:
    void SetUp() override {
        player = (MidiPlayer*)MEM_ALLOC(sizeof(MidiPlayer));
        midiplayer_init(player, 2, nullptr, bank().get());
        player->block_length = 2000;
        midiplayer_tone_init(player, 0);
    }
    void TearDown() override { midiplayer_free(player); }

    const MidiEvent& entry(int i) const { return player->tone_notes[i]; }
    MidiPlayer* player = nullptr;
};

TEST_F(ToneMode, TimingIsOneTickPerMillisecond) {
    EXPECT_EQ(player->frames_per_tick, 1);
    EXPECT_EQ(player->frame_samples, 20);
    EXPECT_EQ(player->track_count, 1);
    EXPECT_EQ(player->channels[0].volume, 127);
    EXPECT_EQ(player->channels[0].gain, 16383);
    for (int i = 0; i < MIDI_TONE_NOTES; i++)
        ASSERT_EQ(entry(i).channel, 255);
    EXPECT_TRUE(midiplayer_is_finished(player));
}

TEST_F(ToneMode, SameNoteWordMergesAndADifferentOneEndsTheNoteBefore) {
    midiplayer_tone_note_on(player, 60, 0);
    midiplayer_tone_note_on(player, 60, 50); // the same note continues
    midiplayer_tone_note_on(player, 62, 100);
    EXPECT_EQ(entry(0).type, EVT_NOTE_ON);
    EXPECT_EQ(entry(0).data, 0x7F3C);
    EXPECT_EQ(entry(1).type, EVT_NOTE_OFF);
    EXPECT_EQ(entry(1).time, 99u);
    EXPECT_EQ(entry(1).data, 60);
    EXPECT_EQ(entry(2).type, EVT_NOTE_ON);
    EXPECT_EQ(entry(2).time, 100u);
    EXPECT_EQ(entry(2).data, 0x7F3E);
    midiplayer_tone_note_off(player, 180);
    EXPECT_EQ(entry(3).type, EVT_NOTE_OFF);
    EXPECT_EQ(entry(3).time, 180u);
    EXPECT_EQ(entry(3).data, 62);
    EXPECT_EQ(entry(4).type, EVT_NONE);
}

TEST_F(ToneMode, PlaysTheListAndCompactsIt) {
    midiplayer_tone_note_on(player, 60, 0);
    midiplayer_tone_note_on(player, 64, 40);
    midiplayer_tone_note_off(player, 80);
    std::vector<int16_t> out = render(player, 4);
    ASSERT_TRUE(voice_is_sounding(&player->voices[0]));
    EXPECT_EQ(player->voices[0].note, 60);
    EXPECT_EQ(entry(0).channel, 255); // dispatched
    // At 40 ms the note-off for 60 (due at 39) and the note-on for 64 are dispatched; the list
    // moves up behind the note-off.
    render(player, 40);
    EXPECT_EQ(player->voices[0].osc.env.state & ENV_RELEASE_ENTER, (uint32_t)ENV_RELEASE_ENTER);
    EXPECT_EQ(player->voices[1].note, 64);
    EXPECT_EQ(entry(0).type, EVT_NOTE_ON); // the dispatched note-on of 64, now free
    EXPECT_EQ(entry(0).channel, 255);
    EXPECT_EQ(entry(1).type, EVT_NOTE_OFF);
    EXPECT_EQ(entry(1).time, 80u);
    EXPECT_EQ(entry(2).type, EVT_NONE);
    render(player, 44);
    EXPECT_EQ(entry(0).channel, 255);
    EXPECT_EQ(entry(0).type, EVT_NONE);
}

TEST_F(ToneMode, BitFifteenPlaysAtVelocity255) {
    midiplayer_tone_note_on(player, 0x8000 | 60, 0);
    EXPECT_EQ(entry(0).data, 0xFF3C);
    render(player, 4);
    EXPECT_EQ(player->voices[0].osc.env.peak, 16513);
}

TEST_F(ToneMode, ListHoldsSixtyFourEntries) {
    for (uint32_t i = 0; i < 40; i++)
        midiplayer_tone_note_on(player, (uint16_t)(i % 2 ? 60 : 62), i * 10);
    // Each change of note takes two entries (note-off, note-on) after the first note-on.
    EXPECT_EQ(entry(63).type, EVT_NOTE_OFF);
    midiplayer_tone_note_on(player, 70, 1000); // dropped: no entry left
    EXPECT_NE(entry(63).data, 0x7F46);
}

} // namespace
