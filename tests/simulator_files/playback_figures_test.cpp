// The voice view's slots, the output meter and the "SP-MIDI" page's table, read from a real
// player rendering with the default bank: a 64-note chord, a steal under a low limit, and an
// SP-MIDI ringtone of the corpus.
// SPDX-License-Identifier: GPL-2.0-or-later
#include <string.h>

#include <algorithm>
#include <filesystem>

#include <gtest/gtest.h>

#include "host/content_file.h"
#include "host/content_session.h"
#include "host/engine_output.h"
#include "host/midi_playback.h"
#include "simulator/voice_monitor.h"
#include "support/midi_fixtures.h"

using namespace kestrel;

namespace {

const uint32_t BLOCK_MIX_SAMPLES = SESSION_BLOCK_SAMPLES / 2; /* mixed at 20000 Hz */

class PlaybackFiguresTest : public testing::Test {
  protected:
    void SetUp() override {
        std::string error;
        ASSERT_TRUE(bank_.load_found("", error)) << error;
        ASSERT_TRUE(bank_.loaded()) << "the default bank is built beside the tests";
    }
    void TearDown() override {
        session_.unload();
        codec_set_bank(nullptr, nullptr); // the image goes with the fixture
    }
    MidiPlayer* load(const Bytes& content) {
        std::string error;
        EXPECT_EQ(ContentSession::LoadResult::Loaded, session_.load(content, error)) << error;
        return session_midi_player(session_);
    }
    // Renders blocks, showing each to the meter and the monitor.
    void render(int blocks) {
        for (int b = 0; b < blocks; b++) {
            session_.render_block();
            meter_.observe(session_.block(), SESSION_BLOCK_SAMPLES);
            monitor_.observe(session_midi_player(session_), BLOCK_MIX_SAMPLES);
        }
    }

    BankImage bank_;
    ContentSession session_;
    OutputMeter meter_;
    VoiceMonitor monitor_;
};

// Notes 30.. on channel 1 at velocity 127, all at time 0, then on_ticks of silence before a
// note of note_after starts (none when 0), held for two seconds.
Bytes chord(uint8_t program, int notes, uint8_t note_after = 0) {
    Bytes events = {0x00, 0xC0, program};
    for (int n = 0; n < notes; n++)
        events.insert(events.end(), {0x00, 0x90, (uint8_t)(30 + n), 127});
    if (note_after)
        events.insert(events.end(), {0x60, 0x90, note_after, 127}); // 96 ticks: 100 ms at 480/500000
    events.insert(events.end(), {0x87, 0x40, 0xFF, 0x2F, 0x00});
    return smf(0, 480, {mtrk(events)});
}

} // namespace

TEST_F(PlaybackFiguresTest, AChordOf64NotesFillsEverySlotAndClips) {
    MidiPlayer* player = load(chord(19, 64)); // church organ: sustained
    ASSERT_NE(nullptr, player);
    meter_.restart();
    render(4);
    EXPECT_EQ(64u, monitor_.sounding());
    EXPECT_EQ(64u, monitor_.limit());
    std::vector<bool> notes(128);
    for (int i = 0; i < MIDI_VOICES; i++) {
        const VoiceSlot& slot = monitor_.slot(i);
        EXPECT_NE(VoiceStage::Idle, slot.stage) << i;
        EXPECT_EQ(0, slot.channel);
        EXPECT_EQ(0, slot.track);
        EXPECT_EQ(19, slot.program);
        EXPECT_GT(slot.level, 0) << i;
        EXPECT_FALSE(slot.stolen || slot.mip_muted || slot.beyond_limit) << i;
        notes[slot.note] = true;
    }
    for (int n = 30; n < 94; n++)
        EXPECT_TRUE(notes[n]) << "note " << n << " has a slot";
    EXPECT_EQ(0u, monitor_.steals());
    EXPECT_GT(meter_.clamped(), 0u);
    EXPECT_GE(meter_.peak(), (unsigned)ENGINE_SAMPLE_MAX);
}

TEST_F(PlaybackFiguresTest, AStolenVoiceAndTheLimitAreVisible) {
    MidiPlayer* player = load(chord(19, 4, 90));
    ASSERT_NE(nullptr, player);
    player->max_voices = 4;
    render(1); // 50 ms: four notes sound
    EXPECT_EQ(4u, monitor_.sounding());
    EXPECT_EQ(0u, monitor_.steals());
    render(2); // past 100 ms: the fifth note takes one of them
    EXPECT_EQ(4u, monitor_.sounding());
    EXPECT_EQ(1u, monitor_.steals());
    int stolen = 0;
    for (int i = 0; i < MIDI_VOICES; i++) {
        const VoiceSlot& slot = monitor_.slot(i);
        EXPECT_EQ(i >= 4, slot.beyond_limit) << i;
        if (slot.stolen) {
            stolen++;
            EXPECT_EQ(90, slot.note);
        }
    }
    EXPECT_EQ(1, stolen);
    render(2); // the stolen mark stays with the note, and is counted once
    EXPECT_EQ(1u, monitor_.steals());
}

// The SP-MIDI MIP pairs (channel, MIP) of the first MIP message in a file: F0, a one-byte
// length, 7F 7F 0B 01, then pairs up to F7 or the message's end.
static std::vector<std::pair<unsigned, unsigned>> mip_pairs_in(const std::vector<uint8_t>& file) {
    std::vector<std::pair<unsigned, unsigned>> pairs;
    const uint8_t header[] = {0x7F, 0x7F, 0x0B, 0x01};
    for (size_t i = 0; i + 6 < file.size(); i++) {
        if (file[i] != 0xF0 || file[i + 1] >= 0x80 || memcmp(&file[i + 2], header, sizeof header) != 0)
            continue;
        const size_t end = std::min(file.size(), i + 2 + file[i + 1]);
        for (size_t p = i + 6; p + 1 < end && file[p] != 0xF7; p += 2)
            pairs.push_back({file[p], file[p + 1]});
        break;
    }
    return pairs;
}

TEST_F(PlaybackFiguresTest, TheSpMidiPageListsTheRingtonesMipTable) {
    const std::filesystem::path file =
        std::filesystem::path(KESTREL_CORPUS_DIR) / "midi/ringtones/songs/Belgique_sp_rt.mid";
    std::vector<uint8_t> content;
    std::string error;
    if (!read_file(file.string(), content, error))
        GTEST_SKIP() << "the MIDI corpus is absent";
    const auto pairs = mip_pairs_in(content);
    ASSERT_GE(pairs.size(), 2u);
    MidiPlayer* player = load(content);
    ASSERT_NE(nullptr, player);
    player->max_voices = (uint8_t)pairs[1].second; // the second channel fits, later ones do not
    render(1);
    ASSERT_TRUE(mip_table_active(player->mip_table, player->max_voices));
    const std::vector<MipRow> rows = mip_table_rows(player->mip_table, player->max_voices);
    ASSERT_EQ(pairs.size(), rows.size());
    for (size_t r = 0; r < rows.size(); r++) {
        EXPECT_EQ(r + 1, rows[r].priority);
        EXPECT_EQ(pairs[r].first + 1, rows[r].channel) << r;
        EXPECT_EQ(pairs[r].second, rows[r].mip) << r;
        EXPECT_EQ(pairs[r].second > player->max_voices, rows[r].muted) << r;
        EXPECT_EQ(rows[r].muted, (player->channels[pairs[r].first].flags & CH_MIP_MUTED) != 0) << r;
    }
}

TEST_F(PlaybackFiguresTest, WithoutSpMidiTheDefaultTableFitsTheLimit) {
    MidiPlayer* player = load(chord(0, 3));
    ASSERT_NE(nullptr, player);
    render(1);
    EXPECT_FALSE(mip_table_active(player->mip_table, player->max_voices));
    const std::vector<MipRow> rows = mip_table_rows(player->mip_table, player->max_voices);
    ASSERT_EQ((size_t)MIDI_MIP_ENTRIES, rows.size());
    EXPECT_EQ(10u, rows[0].channel);
    for (const MipRow& row : rows) {
        EXPECT_EQ(64u, row.mip);
        EXPECT_FALSE(row.muted);
    }
}
