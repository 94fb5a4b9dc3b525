// Channel message processing: note-offs and the sustain pedal, controllers, drum mode on MIDI
// channel 11, the callbacks of MIDI channel 16, pitch bend, tempo booking, MIP SysEx events,
// and the SAPI note requests.
// SPDX-License-Identifier: GPL-2.0-or-later
#include <gtest/gtest.h>

#include <string.h>

#include "midi/midiplayer_internal.h"
#include "support/test_bank.h"
#include "support/test_player.h"

namespace {

// Zero-based channel indices: DRUMS is MIDI channel 10, CH11 is MIDI channel 11 and CH16 is MIDI
// channel 16; KICK is note 36, inside the drum kit's keys 35 to 81.
enum { DRUMS = 9, CH11 = 10, CH16 = 15, KICK = 36 };

TestBank& bank() {
    // Built once and shared by every test here: program 0 with one looped region, a drum kit, and
    // a single constant wave.
    static TestBank instance({melodic(0, {TestRegion().loop(0, 63)}), drum_kit({TestRegion().keys(35, 81)})},
                             {constant_wave(64, 60)});
    return instance;
}

// Starts a note and moves it into its sustain.
MidiVoice* sounding_note(TestPlayer& player, uint8_t channel, uint8_t note) {
    MidiVoice* voice = player.note_on(channel, note);
    voice_update(voice, 4);
    return voice;
}

uint32_t state_of(const MidiVoice* voice) {
    return voice->osc.env.state;
}

TEST(ChannelNotes, NoteOffReleasesOneVoiceAndZeroMatchesAnyNote) {
    TestPlayer player(bank().get());
    MidiVoice* a = sounding_note(player, 0, 60);
    MidiVoice* b = sounding_note(player, 0, 60);
    MidiVoice* c = sounding_note(player, 0, 64);
    // Of the two voices on note 60, only the first started, a, is released.
    player.note_off(0, 60);
    EXPECT_EQ(state_of(a), (uint32_t)ENV_RELEASE_ENTER);
    EXPECT_EQ(state_of(b), (uint32_t)ENV_SUSTAIN);
    player.note_off(1, 64); // another channel
    EXPECT_EQ(state_of(c), (uint32_t)ENV_SUSTAIN);
    player.note_off(0, 0); // note 0: the first voice sounding on the channel
    // Voice a is already releasing and is passed over; b is taken before c, so only b is released.
    EXPECT_EQ(state_of(b), (uint32_t)ENV_RELEASE_ENTER);
    EXPECT_EQ(state_of(c), (uint32_t)ENV_SUSTAIN);
}

TEST(ChannelNotes, SustainPedalHoldsUntilItGoesUp) {
    TestPlayer player(bank().get());
    MidiVoice* held = sounding_note(player, 2, 60);
    MidiVoice* other = sounding_note(player, 3, 60);
    player.control(2, 64, 127);
    player.control(3, 64, 127);
    // With the pedal down, the note-off marks the voice as pedal-held and leaves it in its sustain
    // instead of releasing it.
    player.note_off(2, 60);
    EXPECT_EQ(state_of(held), (uint32_t)(ENV_SUSTAIN | ENV_PEDAL_HELD));
    player.note_off(2, 60); // the same voice is found again and stays held
    EXPECT_EQ(state_of(held), (uint32_t)(ENV_SUSTAIN | ENV_PEDAL_HELD));
    player.note_off(3, 60);
    // Lifting channel 2's pedal releases its held voices and clears CH_SUSTAIN_PEDAL on that
    // channel alone.
    player.control(2, 64, 0);
    EXPECT_EQ(state_of(held), (uint32_t)ENV_RELEASE_ENTER);
    EXPECT_EQ(state_of(other), (uint32_t)(ENV_SUSTAIN | ENV_PEDAL_HELD)); // its pedal is still down
    EXPECT_EQ(player->channels[2].flags & CH_SUSTAIN_PEDAL, 0u);
}

TEST(ChannelNotes, PedalHoldOutlastsTheDecay) {
    // A note held by the pedal during its decay is still released when the pedal goes up.
    TestBank decaying(
        {melodic(0, {TestRegion().loop(0, 63).art({{0, ART_DECAY, 20}, {0, ART_SUSTAIN, 8192}})})},
        {constant_wave(64, 60)});
    TestPlayer player(decaying.get());
    // The pedal goes down before the note starts, and the note-off comes during the decay.
    player.control(0, 64, 127);
    MidiVoice* voice = player.note_on(0, 60);
    voice_update(voice, 1);
    ASSERT_EQ(state_of(voice), (uint32_t)ENV_DECAY);
    player.note_off(0, 60);
    for (int frame = 0; frame < 40; frame++)
        voice_update(voice, 1);
    // The pedal-held mark survives the move from decay into sustain.
    EXPECT_EQ(state_of(voice), (uint32_t)(ENV_SUSTAIN | ENV_PEDAL_HELD));
    player.control(0, 64, 0);
    EXPECT_EQ(state_of(voice), (uint32_t)ENV_RELEASE_ENTER);
}

TEST(ChannelNotes, AllNotesOffReleasesEveryChannel) {
    TestPlayer player(bank().get());
    MidiVoice* a = sounding_note(player, 0, 60);
    MidiVoice* b = sounding_note(player, 5, 61);
    MidiVoice* drum = sounding_note(player, DRUMS, KICK);
    // Controller 123 arrives on channel 7, which has no voices, yet it releases the voices on
    // channel 0, channel 5 and the drums.
    player.control(7, 123, 0);
    for (const MidiVoice* v : {a, b, drum})
        EXPECT_EQ(state_of(v), (uint32_t)ENV_RELEASE_ENTER);
}

TEST(ChannelNotes, ChannelSixteenOnlyCallsBack) {
    static std::vector<int32_t> calls;
    calls.clear();
    TestPlayer player(bank().get());
    // calls is static so the captureless lambda can reach it.
    player->event_callback = [](int32_t value) { calls.push_back(value); };
    EXPECT_EQ(player.note_on(CH16, 60), nullptr);
    player.note_off(CH16, 60);
    // The note-on reported 1 and the note-off 0, and no voice was started.
    EXPECT_EQ(calls, (std::vector<int32_t>{1, 0}));
    EXPECT_TRUE(player.sounding().empty());
    player->event_callback = nullptr;
    // With no callback set, the note is still dropped and null is returned.
    EXPECT_EQ(player.note_on(CH16, 60), nullptr);
}

TEST(ChannelNotes, MipMutedChannelIgnoresNotes) {
    TestPlayer player(bank().get());
    MidiVoice* voice = sounding_note(player, 4, 60);
    player->channels[4].flags |= CH_MIP_MUTED;
    // A muted channel starts nothing and ignores note-offs, so its earlier voice keeps sounding.
    EXPECT_EQ(player.note_on(4, 62), nullptr);
    player.note_off(4, 60);
    EXPECT_EQ(state_of(voice), (uint32_t)ENV_SUSTAIN);
}

TEST(ChannelControllers, DrumModeOnChannelEleven) {
    TestPlayer player(bank().get());
    // Bank select 120 on channel 11 enters the rhythm-bank state; only program 0 then turns it
    // into drums, while program 5 leaves it as it is.
    player.control(CH11, 0, 120);
    EXPECT_EQ(player->ch11_drum_mode, CH11_RHYTHM_BANK);
    player.program(CH11, 5);
    EXPECT_EQ(player->ch11_drum_mode, CH11_RHYTHM_BANK);
    player.program(CH11, 0);
    EXPECT_EQ(player->ch11_drum_mode, CH11_DRUMS);
    // Bank select elsewhere changes nothing.
    player.control(3, 0, 121);
    EXPECT_EQ(player->ch11_drum_mode, CH11_DRUMS);

    MidiVoice* drum = sounding_note(player, CH11, KICK);
    // In drum mode the note is played as a voice of MIDI channel 10, so later messages are matched
    // against that channel, not channel 11.
    EXPECT_EQ(drum->channel, DRUMS);
    // Note-offs and bends on MIDI channel 11 do not reach the drum voice...
    const uint32_t increment = drum->osc.increment;
    player.bend(CH11, 100);
    EXPECT_EQ(drum->osc.increment, increment);
    player.note_off(CH11, KICK);
    EXPECT_EQ(state_of(drum), (uint32_t)ENV_SUSTAIN);
    // ...a note-off for the note on MIDI channel 10 does.
    player.note_off(DRUMS, KICK);
    EXPECT_EQ(state_of(drum), (uint32_t)ENV_RELEASE_ENTER);

    // Bank select 121 returns channel 11 to melodic, and its notes belong to channel 11 again.
    player.control(CH11, 0, 121);
    EXPECT_EQ(player->ch11_drum_mode, CH11_MELODIC);
    EXPECT_EQ(sounding_note(player, CH11, KICK)->channel, CH11);
}

TEST(ChannelControllers, BendRangeThroughRegisteredParameterZero) {
    TestPlayer player(bank().get());
    player.control(0, 6, 7); // rpn is 0 after a rewind
    EXPECT_EQ(player->channels[0].bend_range, 7);
    player.control(0, 1, 64); // modulation moves the parameter away
    player.control(0, 6, 9);
    EXPECT_EQ(player->channels[0].bend_range, 7);
    player.control(0, 101, 0); // the MSB only adds its bits
    player.control(0, 6, 9);
    EXPECT_EQ(player->channels[0].bend_range, 7);
    player.control(0, 100, 0); // the LSB assigns
    player.control(0, 6, 9);
    EXPECT_EQ(player->channels[0].bend_range, 9);
    player.control(0, 100, 1);
    player.control(0, 101, 2);
    // LSB 1 sets rpn to 0x0001, then MSB 2 adds 0x0200, giving 0x0201.
    EXPECT_EQ(player->rpn, 0x0201);
}

TEST(ChannelControllers, VolumeReachesSoundingVoices) {
    TestPlayer player(bank().get());
    MidiVoice* voice = sounding_note(player, 0, 60);
    player.control(0, 7, 127);
    EXPECT_EQ(player->channels[0].gain, 16383);
    // The gain is recomputed at once, and the voice takes it up on its next update as ENV_PEAK_127
    // × gain >> VOICE_SHIFT.
    voice_update(voice, 4);
    EXPECT_EQ(voice->osc.amplitude, (ENV_PEAK_127 * 16383) >> VOICE_SHIFT);
    player.control(0, 124, 0); // controllers above 123 are ignored
    // Controller 70 leaves the volume alone as well.
    player.control(0, 70, 0);
    EXPECT_EQ(player->channels[0].volume, 127);
}

TEST(ChannelControllers, PitchBendRepitchesTheChannelsVoices) {
    TestPlayer player(bank().get());
    MidiVoice* a = sounding_note(player, 0, 60);
    MidiVoice* b = sounding_note(player, 1, 60);
    const uint32_t base = a->osc.increment;
    player.bend(0, 127);
    // Bend 127 scales the increment by 18353/16384, about 1.12, while channel 1's voice keeps its
    // base pitch.
    EXPECT_EQ(a->osc.increment, (18353u * base) >> 14);
    EXPECT_EQ(b->osc.increment, base);
    // A new note on the bent channel starts bent; the LSB is dropped.
    EXPECT_EQ(player.note_on(0, 60)->osc.increment, (18353u * base) >> 14);
    // Data 0x407F carries MSB 64 and LSB 0x7F; only the MSB is kept, so 64 brings the channel back
    // to its unbent pitch.
    const MidiEvent lsb_only = make_event(EVT_PITCH_BEND, 0, 0x407F);
    midiplayer_dispatch_event(player.get(), 0, &lsb_only);
    EXPECT_EQ(player->channels[0].bend, 64);
    EXPECT_EQ(a->osc.increment, base);
}

TEST(ChannelControllers, DataBytesAbove127CountAs127) {
    // Hostile content can carry data bytes of 0x80-0xFF; the channel keeps its 7-bit ranges.
    TestPlayer player(bank().get());
    MidiVoice* voice = sounding_note(player, 0, 60);
    const uint32_t base = voice->osc.increment;
    const struct {
        uint8_t controller, value;
        // A pointer to member lets one table of cases check both volume and bend range.
        uint8_t MidiChannel::*field;
        uint8_t expected;
    } cases[] = {
        {7, 255, &MidiChannel::volume, 127},
        {7, 128, &MidiChannel::volume, 127},
        {6, 255, &MidiChannel::bend_range, 127},
        {6, 127, &MidiChannel::bend_range, 127},
    };
    for (const auto& c : cases) {
        player.control(0, c.controller, c.value);
        EXPECT_EQ(player->channels[0].*c.field, c.expected)
            << "controller " << (int)c.controller << " value " << (int)c.value;
    }
    // Volume clamped to 127 yields the full gain of 16383.
    EXPECT_EQ(player->channels[0].gain, 16383);
    player.control(0, 6, 12);
    for (const uint8_t msb : {128, 200, 255}) {
        player.bend(0, msb);
        EXPECT_EQ(player->channels[0].bend, 127) << "bend " << (int)msb;
        // Each out-of-range MSB acts as 127: with range 12 the factor is 32413/16384, about 1.98.
        EXPECT_EQ(voice->osc.increment, (32413u * base) >> 14) << "bend " << (int)msb;
    }
}

TEST(ChannelEvents, TempoIsBookedIntoThePosition) {
    TestPlayer player(bank().get());
    player->frames_per_tick = 3;
    player->frame_samples = 35;
    MidiEvent tempo = make_event(EVT_TEMPO, 0, 0, 192);
    // data holds the upper 16 bits of the tempo and extra the lower 16: 0x0003 << 16 | 0xD090 is
    // 250000.
    tempo.data = 0x0003; // 250000 us per quarter note
    tempo.extra = 0xD090;
    midiplayer_dispatch_event(player.get(), 0, &tempo);
    // The event's tick, 192, is kept as tempo_tick and turned into milliseconds with the current
    // frames_per_tick and frame_samples.
    EXPECT_EQ(player->tempo_pos_ms, 1008u); // 192 x 35 x 3 / 20
    EXPECT_EQ(player->tempo_tick, 192u);
    EXPECT_EQ(player->tempo, 250000u);
    EXPECT_EQ(player->frame_samples, 35); // the frame length changes only after the render call
}

TEST(ChannelEvents, UniversalSysExCarriesMip) {
    TestPlayer player(bank().get(), 4);
    // Length field 11, then 7F 7F 0B 01 (9, 2) (0, 4) (1, 6) F7.
    const uint8_t content[] = {11, 0x7F, 0x7F, 0x0B, 0x01, 9, 2, 0, 4, 1, 6, 0xF7};
    MidiEvent sysex = make_event(EVT_SYSEX, 0, 0);
    // extra gives the content length, matching the 11 that leads the bytes.
    sysex.extra = 11;
    sysex.sysex = content;
    midiplayer_dispatch_event(player.get(), 0, &sysex);
    // Totals 2, 4 and 6 are weighed against the 4-voice limit: channels 9 and 0 fit, and channel 1
    // exceeds it and is muted.
    EXPECT_EQ(player->mip_table[2].channel, 1);
    EXPECT_EQ(player->channels[1].flags & CH_MIP_MUTED, CH_MIP_MUTED);
    EXPECT_EQ(player->channels[0].flags & CH_MIP_MUTED, 0u);

    // Other universal messages pass without effect.
    TestPlayer other(bank().get(), 4);
    const uint8_t identity[] = {6, 0x7F, 0x7F, 0x06, 0x01, 0x00, 0xF7};
    sysex.extra = 6;
    sysex.sysex = identity;
    midiplayer_dispatch_event(other.get(), 0, &sysex);
    // A fresh player's first entry already reads 4, and the identity request leaves it there.
    EXPECT_EQ(other->mip_table[0].mip, 4);
}

// SAPI note requests.

std::vector<uint8_t> note_request(uint8_t channel, uint8_t note, uint8_t program, int16_t duration,
                                  uint8_t velocity = 100) {
    std::vector<uint8_t> request(NOTE_REQUEST_BYTES);
    request[NOTE_REQUEST_CHANNEL] = channel;
    request[NOTE_REQUEST_NOTE] = note;
    request[NOTE_REQUEST_PROGRAM] = program;
    request[NOTE_REQUEST_VELOCITY] = velocity;
    // memcpy writes the 16-bit duration in host byte order at a position that need not be aligned.
    memcpy(&request[NOTE_REQUEST_DURATION], &duration, sizeof(duration));
    return request;
}

TEST(ChannelSapiNotes, NoteWithDurationHoldsAndRestoresTheChannel) {
    TestPlayer player(bank().get());
    player.control(2, 7, 50);
    player.bend(2, 100);
    const MidiChannel before = player->channels[2];
    // Before the request, channel 2 has volume 50 and a bend; the request asks for program 3 and a
    // duration of 40.
    MidiVoice* voice = midiplayer_play_note(player.get(), note_request(2, 60, 3, 40).data());
    ASSERT_NE(voice, nullptr);
    // The duration lands in the envelope's hold.
    EXPECT_EQ(voice->osc.env.hold, 40);
    EXPECT_EQ(voice->program, 3);
    EXPECT_EQ(voice->osc.increment, player.note_on(0, 60)->osc.increment); // played unbent
    // Every byte of the channel matches the copy taken before, so the request leaves no program,
    // bend or volume behind on it.
    EXPECT_EQ(memcmp(&player->channels[2], &before, sizeof(before)), 0);
    EXPECT_EQ(voice->osc.gain_ptr, &player->channels[2].gain); // reads the restored gain
}

TEST(ChannelSapiNotes, NoteWithoutDurationEndsAtOnce) {
    TestPlayer player(bank().get());
    MidiVoice* voice = midiplayer_play_note(player.get(), note_request(1, 60, 0, 0).data());
    ASSERT_NE(voice, nullptr);
    // A zero duration gives no hold.
    EXPECT_EQ(voice->osc.env.hold, 0);
    // Released during its start: without an attack time only its release sounds.
    EXPECT_EQ(state_of(voice), (uint32_t)ENV_RELEASE_ENTER);
}

TEST(ChannelSapiNotes, CallbackChannelAndMutedChannel) {
    static std::vector<int32_t> calls;
    calls.clear();
    TestPlayer player(bank().get());
    player->event_callback = [](int32_t value) { calls.push_back(value); };
    // A channel-16 request reports 1 and 0 at once and starts no voice.
    EXPECT_EQ(midiplayer_play_note(player.get(), note_request(CH16, 60, 0, 100).data()), nullptr);
    EXPECT_EQ(calls, (std::vector<int32_t>{1, 0}));
    player->channels[5].flags |= CH_MIP_MUTED;
    const MidiChannel before = player->channels[5];
    EXPECT_EQ(midiplayer_play_note(player.get(), note_request(5, 60, 0, 100).data()), nullptr);
    EXPECT_TRUE(player.sounding().empty());
    // A muted channel starts nothing, and every byte of the channel is left as it was.
    EXPECT_EQ(memcmp(&player->channels[5], &before, sizeof(before)), 0);
    // Index 16, one past CH16, starts no voice.
    EXPECT_EQ(midiplayer_play_note(player.get(), note_request(16, 60, 0, 100).data()), nullptr);
}

} // namespace
