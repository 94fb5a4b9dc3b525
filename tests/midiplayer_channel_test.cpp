// Channel state: the volume curve, SP-MIDI MIP muting, and the user-instrument registry.
// SPDX-License-Identifier: GPL-2.0-or-later
#include <gtest/gtest.h>

#include <array>

#include "codec/platform.h"
#include "midi/midiplayer_internal.h"
#include "support/test_bank.h"
#include "support/test_player.h"

namespace {

// The expected gains stay close to 16383 × (volume/127)² × master/16384: volume 100 gives 10158,
// about 62% of full, halving master to 8192 halves it to 5079, and 32768 doubles 16383 to 32766.
TEST(ChannelVolume, CurveAndMasterVolume) {
    const struct {
        uint16_t master;
        uint8_t volume;
        int16_t gain;
    } cases[] = {
        {16384, 127, 16383}, {16384, 100, 10158}, {16384, 64, 4160}, {16384, 1, 1},       {16384, 0, 0},
        {8192, 127, 8191},   {8192, 100, 5079},   {0, 127, 0},       {32768, 127, 32766},
    };
    for (const auto& c : cases)
        EXPECT_EQ(midiplayer_volume_gain(c.master, c.volume), c.gain) << c.master << " x " << (int)c.volume;

    TestPlayer player(nullptr);
    player->channels[3].volume = 127;
    midiplayer_set_volume(player.get(), 8192);
    EXPECT_EQ(player->master_volume, 8192);
    // Channel 0 keeps its starting volume, and 5079 equals the volume-100 row at master 8192, so
    // setting the master recomputes the gain of every channel, not just the stored master.
    EXPECT_EQ(player->channels[0].gain, 5079);
    EXPECT_EQ(player->channels[3].gain, 8191);
}

// SP-MIDI MIP messages: the bytes after 0x7F.
std::vector<uint8_t> mip_message(const std::vector<MipEntry>& pairs, uint8_t sub_id = 0x01) {
    // 0x0B and the sub-ID come first, then one channel byte and one MIP byte per entry, then the
    // 0xF7 end marker.
    std::vector<uint8_t> message = {0x7F, 0x0B, sub_id};
    for (const MipEntry& entry : pairs) {
        message.push_back(entry.channel);
        message.push_back(entry.mip);
    }
    message.push_back(0xF7);
    return message;
}

void send_mip(TestPlayer& player, const std::vector<uint8_t>& message) {
    midiplayer_apply_mip(player.get(), message.data(), (uint32_t)message.size());
}

std::vector<int> muted_channels(TestPlayer& player) {
    std::vector<int> muted;
    for (int c = 0; c < MIDI_CHANNELS; c++)
        if (player->channels[c].flags & CH_MIP_MUTED)
            muted.push_back(c);
    return muted;
}

TEST(ChannelMip, MutesChannelsBeyondThePolyphonyLimit) {
    static TestBank bank({melodic(0, {TestRegion().loop(0, 63)})}, {constant_wave(64, 1)});
    TestPlayer player(bank.get(), 8);
    player.note_on(2, 60);
    player.note_on(3, 60);
    MidiVoice* kept = player.note_on(0, 60);
    for (int i = 0; i < 3; i++)
        voice_update(&player.voice(i), 4);
    // Running totals 4, 6 and 8 for channels 9, 0 and 2 fit the 8-voice limit; channel 3 at 10 and
    // channel 4 at 12 exceed it and are muted.
    send_mip(player, mip_message({{9, 4}, {0, 6}, {2, 8}, {3, 10}, {4, 12}}));
    EXPECT_EQ(muted_channels(player), (std::vector<int>{3, 4}));
    EXPECT_EQ(player->mip_table[2].channel, 2);
    EXPECT_EQ(player->mip_table[4].mip, 12);
    EXPECT_EQ(player->mip_table[5].mip, 0);
    EXPECT_EQ(player.voice(1).osc.env.state, (uint32_t)ENV_RELEASE_ENTER); // channel 3's note
    EXPECT_TRUE(voice_matches(kept, VOICE_MATCH_HELD_OR_ON, 0, 60));

    // A later message unmutes what now fits.
    send_mip(player, mip_message({{9, 2}, {3, 5}, {4, 9}}));
    // Channel 3 now fits at 5 and is unmuted, while channel 4 at 9 still exceeds 8.
    EXPECT_EQ(muted_channels(player), (std::vector<int>{4}));
}

TEST(ChannelMip, MessagesThatChangeNothing) {
    TestPlayer player(nullptr, 8);
    send_mip(player, mip_message({{9, 4}, {0, 12}}));
    ASSERT_EQ(muted_channels(player), (std::vector<int>{0}));
    // A first entry that fits the whole limit leaves every channel as it was, but the table is
    // taken.
    send_mip(player, mip_message({{9, 8}, {1, 12}}));
    // Channel 1 at 12 exceeds the limit yet is not muted, and channel 0 keeps its mute.
    EXPECT_EQ(muted_channels(player), (std::vector<int>{0}));
    EXPECT_EQ(player->mip_table[1].channel, 1);
    // Another sub-ID is not a MIP message.
    send_mip(player, mip_message({{9, 1}, {5, 20}}, 0x02));
    EXPECT_EQ(muted_channels(player), (std::vector<int>{0}));
    EXPECT_EQ(player->mip_table[1].channel, 1);
    // Pairs are read only inside the message.
    const std::vector<uint8_t> cut = {0x7F, 0x0B, 0x01, 9, 1, 6};
    send_mip(player, cut);
    EXPECT_EQ(player->mip_table[0].mip, 1);
    EXPECT_EQ(player->mip_table[1].mip, 0);
}

// User instruments.

class UserInstruments : public ::testing::Test {
  protected:
    // The registry calls take no player, so entries outlive a test; removing every sequence of
    // keys 16 to 19 keeps tests apart, and an absent entry only returns false.
    void TearDown() override {
        for (int key = 16; key < 20; key++)
            for (uint8_t seq = 1; seq <= USER_INSTRUMENT_SLOTS; seq++)
                midiplayer_user_instrument_remove((uint8_t)key, seq);
    }
    static std::array<uint8_t, USER_INSTRUMENT_BYTES> record(uint8_t key, uint8_t fill = 0) {
        std::array<uint8_t, USER_INSTRUMENT_BYTES> r;
        r.fill(fill);
        r[USER_INSTRUMENT_KEY] = key;
        return r;
    }
};

TEST_F(UserInstruments, SequenceNumbersPerKey) {
    EXPECT_EQ(midiplayer_user_instrument_add(record(16).data()), 1);
    EXPECT_EQ(midiplayer_user_instrument_add(record(16).data()), 2);
    EXPECT_EQ(midiplayer_user_instrument_add(record(17).data()), 1);
    EXPECT_EQ(midiplayer_user_instrument_add(record(16, 0xAB).data()), 3);
    const uint8_t* third = midiplayer_user_instrument_find(16, 3);
    ASSERT_NE(third, nullptr);
    EXPECT_EQ(third[0], 0xAB);
    // The registry stamps the sequence number into bytes it keeps itself, which outlive the
    // temporary record passed in.
    EXPECT_EQ(third[USER_INSTRUMENT_SEQ], 3);
    // A freed number is given again.
    EXPECT_TRUE(midiplayer_user_instrument_remove(16, 2));
    EXPECT_FALSE(midiplayer_user_instrument_remove(16, 2));
    EXPECT_EQ(midiplayer_user_instrument_find(16, 2), nullptr);
    // The lowest free number is given again: 2, while 1 and 3 are still in use.
    EXPECT_EQ(midiplayer_user_instrument_add(record(16).data()), 2);
}

TEST_F(UserInstruments, RefusalsAndTheTenSlots) {
    EXPECT_EQ(midiplayer_user_instrument_add(record(15).data()), 0);
    for (int i = 0; i < USER_INSTRUMENT_SLOTS; i++)
        EXPECT_EQ(midiplayer_user_instrument_add(record((uint8_t)(16 + i % 2)).data()), i / 2 + 1);
    EXPECT_EQ(midiplayer_user_instrument_add(record(18).data()), 0);
}

TEST_F(UserInstruments, ClearForgetsWithoutFreeing) {
    ASSERT_EQ(midiplayer_user_instrument_add(record(19).data()), 1);
    uint8_t* kept = (uint8_t*)midiplayer_user_instrument_find(19, 1);
    // Clearing only drops the registry's references, so the allocated byte count does not move.
    const uint32_t before = mem_current_bytes();
    midiplayer_user_instrument_clear();
    EXPECT_EQ(midiplayer_user_instrument_find(19, 1), nullptr);
    EXPECT_EQ(mem_current_bytes(), before);
    EXPECT_EQ(midiplayer_user_instrument_add(record(19).data()), 1);
    // The record the clear forgot is still allocated, so the test frees it itself.
    MEM_FREE(kept);
}

} // namespace
