// Voice allocation: region lookup through the program map and the drum kit, reuse of voices
// sounding the same key group or drum note, the idle scan, stealing under the SP-MIDI table.
// SPDX-License-Identifier: GPL-2.0-or-later
#include <gtest/gtest.h>

#include "midi/midiplayer_internal.h"
#include "support/test_bank.h"
#include "support/test_hooks.h"
#include "support/test_player.h"

namespace {

enum { KICK = 36, SNARE = 38, CLOSED_HAT = 42, OPEN_HAT = 46, TOM = 45 };
enum { DRUMS = 9, CH11 = 10 };

// Instrument 0: bank program 0 (two key splits); 1: the drum kit; 2-7: bank programs 8-13, of
// which program 11 has a region only above note 100 and program 12 answers below it;
// 8: the ninth instrument, bank program 99.
std::vector<TestInstrument> general_instruments() {
    std::vector<TestInstrument> instruments = {
        melodic(0, {TestRegion().keys(0, 59).loop(0, 63), TestRegion().keys(60, 127).loop(0, 63)}),
        drum_kit({TestRegion().keys(KICK, KICK), TestRegion().keys(SNARE, SNARE),
                  TestRegion().keys(CLOSED_HAT, CLOSED_HAT).group(1),
                  TestRegion().keys(OPEN_HAT, OPEN_HAT).group(1), TestRegion().keys(TOM, TOM)}),
    };
    for (uint32_t program = 8; program <= 13; program++)
        instruments.push_back(melodic(
            program, {program == 11 ? TestRegion().keys(101, 127).loop(0, 63) : TestRegion().loop(0, 63)}));
    instruments.push_back(melodic(99, {TestRegion().loop(0, 63)}));
    return instruments;
}

TestBank& general_bank() {
    static TestBank bank(general_instruments(), {constant_wave(64, 50)});
    return bank;
}

struct Lookup {
    const BankInstrument* instrument;
    uint8_t region;
};

Lookup find(const MidiPlayer* player, uint8_t channel, uint8_t program, uint8_t note) {
    Lookup found = {nullptr, 255};
    found.instrument = midiplayer_find_region(player, channel, program, note, &found.region);
    return found;
}

TEST(RegionLookup, ProgramMapDrumKitAndDefault) {
    SoundBank* bank = general_bank().get();
    TestPlayer player(bank);
    const BankInstrument* const* ins = bank->Instruments;
    const struct {
        uint8_t channel, program, note;
        const BankInstrument* instrument;
        uint8_t region;
    } cases[] = {
        {0, 0, 40, ins[0], 0},        {0, 0, 60, ins[0], 1},
        {0, 3, 60, ins[0], 1},      // programs 0-3 all use bank program 0
        {0, 8, 60, ins[6], 0},      // program 8 maps to bank program 12
        {0, 9, 110, ins[5], 0},     // program 9 maps to bank program 11...
        {0, 9, 60, ins[8], 0},      // ...whose region misses note 60: the default
        {0, 4, 60, ins[8], 0},      // bank program 4 is missing: the ninth instrument
        {0, 124, 60, nullptr, 255}, // never sounded
        {DRUMS, 0, KICK, ins[1], 0},  {DRUMS, 57, OPEN_HAT, ins[1], 3},
        {DRUMS, 0, 50, nullptr, 255}, // no drum region: silent, no default
        {CH11, 0, KICK, ins[0], 0},   // melodic until drum mode
    };
    for (const auto& c : cases) {
        const Lookup found = find(player.get(), c.channel, c.program, c.note);
        EXPECT_EQ(found.instrument, c.instrument)
            << "channel " << (int)c.channel << " program " << (int)c.program;
        if (c.instrument) {
            EXPECT_EQ(found.region, c.region) << "program " << (int)c.program;
        }
    }
    player->ch11_drum_mode = CH11_DRUMS;
    EXPECT_EQ(find(player.get(), CH11, 0, SNARE).instrument, ins[1]);
}

TEST(RegionLookup, KeyRangeMissDoesNotStopTheWalk) {
    // Two instruments at bank program 11: the first covers only notes above 100.
    TestBank bank({melodic(11, {TestRegion().keys(101, 127)}), melodic(11, {TestRegion().keys(0, 100)})},
                  {constant_wave(64, 1)});
    TestPlayer player(bank.get());
    EXPECT_EQ(find(player.get(), 0, 9, 60).instrument, bank.get()->Instruments[1]);
    EXPECT_EQ(find(player.get(), 0, 9, 110).instrument, bank.get()->Instruments[0]);
}

TEST(RegionLookup, DefaultNeedsANinthInstrument) {
    std::vector<TestInstrument> eight = general_instruments();
    eight.pop_back();
    TestBank bank(eight, {constant_wave(64, 1)});
    TestPlayer player(bank.get());
    EXPECT_EQ(find(player.get(), 0, 4, 60).instrument, nullptr);

    TestPlayer without_bank(nullptr);
    EXPECT_EQ(find(without_bank.get(), 0, 0, 60).instrument, nullptr);
    MidiVoice* voice = without_bank.note_on(0, 60);
    ASSERT_NE(voice, nullptr);
    EXPECT_EQ(voice->osc.sample, nullptr);
    EXPECT_FALSE(voice_is_sounding(voice));
}

TEST(RegionLookup, RegionsPointingOutsideTheBankAreSilent) {
    const struct {
        const char* what;
        TestRegion region;
    } cases[] = {
        {"pool index beyond the cue count", TestRegion().wave(1)},
        {"loop beyond the wave", TestRegion().loop(60, 5)},
        {"loop starting after the wave", TestRegion().loop(64, 1)},
    };
    for (const auto& c : cases) {
        TestBank bank({melodic(0, {c.region})}, {constant_wave(64, 1)});
        TestPlayer player(bank.get());
        MidiVoice* voice = player.note_on(0, 60);
        EXPECT_EQ(voice->osc.sample, nullptr) << c.what;
        EXPECT_FALSE(voice_is_sounding(voice)) << c.what;
    }
    // A cue naming a wave the bank did not record.
    TestBank bank({melodic(0, {TestRegion()})}, {constant_wave(64, 1)});
    bank.get()->WaveCount = 0;
    TestPlayer player(bank.get());
    EXPECT_EQ(player.note_on(0, 60)->osc.sample, nullptr);
}

// Reuse and the idle scan.

TEST(VoiceReuse, RepeatedDrumNoteRestartsItsVoice) {
    TestPlayer player(general_bank().get());
    MidiVoice* kick = player.note_on(DRUMS, KICK);
    MidiVoice* snare = player.note_on(DRUMS, SNARE);
    EXPECT_EQ(kick, &player.voice(0));
    EXPECT_EQ(snare, &player.voice(1));
    voice_update(kick, 4);
    EXPECT_EQ(player.note_on(DRUMS, KICK), kick);
    EXPECT_EQ(kick->osc.env.state, (uint32_t)ENV_START);
    EXPECT_EQ(player.sounding(), (std::vector<int>{0, 1}));
    // Melodic notes of the same number each take a voice.
    EXPECT_EQ(player.note_on(0, KICK), &player.voice(2));
    EXPECT_EQ(player.note_on(0, KICK), &player.voice(3));
}

TEST(VoiceReuse, FurtherMatchesBeforeTheFirstIdleVoiceAreReleased) {
    TestPlayer player(general_bank().get());
    player.note_on(DRUMS, KICK);
    MidiVoice* second = player.note_on(DRUMS, SNARE);
    voice_update(second, 4);
    second->note = KICK; // two voices sounding the kick
    EXPECT_EQ(player.note_on(DRUMS, KICK), &player.voice(0));
    EXPECT_EQ(second->osc.env.state, (uint32_t)ENV_RELEASE_ENTER);
}

TEST(VoiceReuse, WithoutKeyGroupTheFirstIdleVoiceWins) {
    TestPlayer player(general_bank().get());
    player.note_on(DRUMS, KICK);
    player.note_on(DRUMS, SNARE);
    player.note_on(DRUMS, TOM);
    player.voice(0).osc.env.state = ENV_IDLE;
    // The tom sounding on voice 2 lies beyond the first idle voice: the new tom takes voice 0.
    EXPECT_EQ(player.note_on(DRUMS, TOM), &player.voice(0));
    EXPECT_EQ(player.sounding(), (std::vector<int>{0, 1, 2}));
}

TEST(VoiceReuse, KeyGroupPartnerCutsTheEarlierSound) {
    TestPlayer player(general_bank().get());
    MidiVoice* closed = player.note_on(DRUMS, CLOSED_HAT);
    EXPECT_EQ(closed->key_group, 1);
    player.note_on(DRUMS, SNARE);
    player.voice(0).osc.env.state = ENV_IDLE;
    MidiVoice* closed_again = player.note_on(DRUMS, CLOSED_HAT); // takes idle voice 0
    player.note_on(DRUMS, KICK);                                 // voice 2
    // The scan for a key group goes past idle voices: the open hat takes over the closed one.
    EXPECT_EQ(player.note_on(DRUMS, OPEN_HAT), closed_again);
    EXPECT_EQ(closed_again->note, OPEN_HAT);
    EXPECT_EQ(player.sounding(), (std::vector<int>{0, 1, 2}));
}

TEST(VoiceReuse, DrumModeTagsChannelElevenAsDrums) {
    TestPlayer player(general_bank().get());
    player->ch11_drum_mode = CH11_DRUMS;
    MidiVoice* voice = player.note_on(CH11, KICK);
    EXPECT_EQ(voice->channel, DRUMS);
    EXPECT_NE(voice->osc.sample, nullptr);
    // The drum voice is found again by a kick on MIDI channel 10.
    EXPECT_EQ(player.note_on(DRUMS, KICK), voice);
}

TEST(VoiceReuse, SingleVoicePlaysFourTimesLouder) {
    TestPlayer single(general_bank().get(), 1);
    EXPECT_EQ(single.note_on(0, 60)->osc.shift, VOICE_SHIFT_SINGLE);
    TestPlayer two(general_bank().get(), 2);
    EXPECT_EQ(two.note_on(0, 60)->osc.shift, VOICE_SHIFT);
}

TEST(VoiceReuse, InaudibleTrackTakesNoVoiceButMovesTheMeter) {
    TestPlayer player(general_bank().get());
    player->track_settings[2].bytes[MIDI_TRACK_SETTINGS_AUDIBLE_BYTE] = 0;
    clear_hook_reports();
    EXPECT_EQ(player.note_on(0, 60, 90, 2), nullptr);
    EXPECT_TRUE(player.sounding().empty());
    EXPECT_EQ(activity_reports(), (std::vector<ActivityReport>{{2, 90}}));
    player->strict_voice_assign = 1;
    EXPECT_EQ(player.note_on(0, 60, 91, 2), &player.voice(0));
    EXPECT_EQ(activity_reports().back(), (ActivityReport{2, 91}));
}

// Stealing.

// Fills every voice: `drums` kicks-and-more on MIDI channel 10, the rest notes on channel 1.
void fill(TestPlayer& player, int drums) {
    for (int i = 0; i < player->max_voices; i++) {
        MidiVoice* voice = i < drums ? player.note_on(DRUMS, (uint8_t)(KICK + i % 2 * 2))
                                     : player.note_on(0, (uint8_t)(60 + i));
        ASSERT_EQ(voice, &player.voice(i));
        voice_update(voice, 4);
        voice->note = (uint8_t)(70 + i); // distinct notes, so no note matches by accident
    }
}

void set_mip(TestPlayer& player, std::vector<MipEntry> entries) {
    for (int i = 0; i < MIDI_MIP_ENTRIES; i++)
        player->mip_table[i] = i < (int)entries.size() ? entries[i] : MipEntry{0, 0};
}

TEST(VoiceStealing, PrefersSameNoteThenReleasingThenQuieterVoices) {
    TestPlayer player(general_bank().get(), 4);
    fill(player, 0);
    EXPECT_EQ(midiplayer_steal_voice(player.get(), 0, 99), &player.voice(0));
    player.voice(2).osc.amplitude -= 10;
    EXPECT_EQ(midiplayer_steal_voice(player.get(), 0, 99), &player.voice(2));
    player.voice(2).osc.amplitude += 10;
    // A releasing voice wins over an earlier candidate that is not releasing, even when louder.
    voice_release(&player.voice(3));
    player.voice(3).osc.amplitude += 100;
    EXPECT_EQ(midiplayer_steal_voice(player.get(), 0, 99), &player.voice(3));
    // A voice with the new note ends the search.
    EXPECT_EQ(midiplayer_steal_voice(player.get(), 0, 71), &player.voice(1));
    // A new note takes the stolen voice.
    EXPECT_EQ(player.note_on(0, 50), &player.voice(3));
}

TEST(VoiceStealing, NeverRobsChannelsOfHigherPriority) {
    TestPlayer player(general_bank().get(), 4);
    fill(player, 4); // all drums: MIDI channel 10 comes first in the default table
    EXPECT_EQ(midiplayer_steal_voice(player.get(), 0, 60), nullptr);
    EXPECT_EQ(player.note_on(0, 60), nullptr);
    EXPECT_EQ(midiplayer_steal_voice(player.get(), DRUMS, 60), &player.voice(0));
}

TEST(VoiceStealing, UnderMipOnlyChannelsOverTheirAllotmentGiveWay) {
    // Channel 10 may hold 4 voices, channel 1 the next 2.
    TestPlayer player(general_bank().get(), 6);
    set_mip(player, {{DRUMS, 4}, {0, 6}});

    // Five drums and one melodic voice: drums are over their allotment and rob only themselves,
    // even when the melodic voice is quieter.
    fill(player, 5);
    player.voice(5).osc.amplitude = 1;
    MidiVoice* stolen = midiplayer_steal_voice(player.get(), DRUMS, KICK);
    ASSERT_NE(stolen, nullptr);
    EXPECT_EQ(stolen->channel, DRUMS);

    // Three drums and three melodic voices: channel 1 is over its allotment of two and gives
    // way to a drum; drums are within theirs and a melodic note robs only its own channel.
    TestPlayer second(general_bank().get(), 6);
    set_mip(second, {{DRUMS, 4}, {0, 6}});
    fill(second, 3);
    EXPECT_EQ(midiplayer_steal_voice(second.get(), DRUMS, KICK)->channel, 0);
    EXPECT_EQ(midiplayer_steal_voice(second.get(), 0, 60)->channel, 0);

    // Four drums and two melodic voices: everyone within allotment, the note is dropped.
    TestPlayer third(general_bank().get(), 6);
    set_mip(third, {{DRUMS, 4}, {0, 6}});
    fill(third, 4);
    EXPECT_EQ(midiplayer_steal_voice(third.get(), DRUMS, KICK), nullptr);
    EXPECT_EQ(midiplayer_steal_voice(third.get(), 0, 60), nullptr);
}

} // namespace
