// Real content played with the default bank (skipped when the corpus folder or the bank is
// absent): every file plays, is heard unless none of its notes may sound, and ends once its
// last voice has died away (no later than the longest envelope tail after its duration); the
// SP-MIDI ringtones mute the channels beyond a lowered polyphony limit; and the blocked and
// compressed variants of every file render sample for sample like the file itself; and every
// render path of the voices (portable, SSE2, AVX2) renders every file sample for sample alike.
// SPDX-License-Identifier: GPL-2.0-or-later
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <memory>
#include <set>

#include "authoring/midi_pack.h"
#include "codec/fixed_point.h"
#include "host/content_file.h"
#include "host/content_session.h"
#include "host/midi_content.h"
#include "midi/midi_codec.h"
#include "midi/voice.h"

namespace fs = std::filesystem;

namespace {

constexpr uint64_t SECOND = CODEC_OUTPUT_RATE;
constexpr uint64_t RENDER_MARGIN = 30 * SECOND; // beyond the duration, for release tails

std::vector<fs::path> corpus_files() {
    std::vector<fs::path> files;
    const fs::path root = fs::path(KESTREL_CORPUS_DIR) / "midi";
    if (!fs::is_directory(root))
        return files;
    for (const auto& entry : fs::recursive_directory_iterator(root)) {
        const std::string ext = entry.path().extension().string();
        if (entry.is_regular_file() && (ext == ".mid" || ext == ".kar" || ext == ".midi"))
            files.push_back(entry.path());
    }
    std::sort(files.begin(), files.end());
    return files;
}

// Notes switched on more often than off, per channel and key: such a note sounds on for good
// on a sustaining instrument, as it would on the phone.
bool has_unmatched_note_on(const std::vector<uint8_t>& content) {
    kestrel::LoadedMidi midi(content);
    std::map<int, int> balance;
    for (const auto& track : kestrel::midi_track_events(midi.player())) {
        for (const kestrel::MidiEventRecord& event : track) {
            const int key = event.channel << 8 | (event.data & 0xFF);
            if (event.type == EVT_NOTE_ON)
                balance[key]++;
            else if (event.type == EVT_NOTE_OFF && balance[key] > 0)
                balance[key]--;
        }
    }
    return std::any_of(balance.begin(), balance.end(), [](const auto& entry) { return entry.second > 0; });
}

// Whether any note can be heard: notes on MIDI channel 16 only drive the event callback, and
// program 124 is never sounded.
bool has_audible_note(const std::vector<uint8_t>& content) {
    kestrel::LoadedMidi midi(content);
    bool audible = false;
    for (const auto& track : kestrel::midi_track_events(midi.player())) {
        uint8_t program[MIDI_CHANNELS] = {};
        for (const kestrel::MidiEventRecord& event : track) {
            if (event.type == EVT_PROGRAM)
                program[event.channel] = (uint8_t)event.data;
            if (event.type == EVT_NOTE_ON && event.channel != 15 &&
                (event.channel == 9 || program[event.channel] != 124))
                audible = true;
        }
    }
    return audible;
}

// The longest decay or release of the bank's articulations, in ms: how long a voice can sound
// on after the content's last event (nine sub-segments of a tenth of the time each).
uint32_t longest_envelope_tail_ms(const SoundBank* bank) {
    uint32_t longest = 0;
    auto scan = [&](const uint8_t* art) {
        if (!art)
            return;
        const uint32_t connections = fx_le32(art + 4);
        for (uint32_t i = 0; i < connections; i++) {
            const uint8_t* block = art + 8 + 12 * i;
            const uint16_t destination = fx_le16(block + 4);
            if (destination == 0x0207 || destination == 0x0209)
                longest = std::max<uint32_t>(longest, (uint16_t)fx_be32(block + 8) & 0x7FFF);
        }
    };
    for (int32_t i = 0; i < bank->InstrumentCount; i++) {
        const BankInstrument* instrument = bank->Instruments[i];
        scan(instrument->Articulation);
        for (uint8_t r = 0; r < instrument->RegionCount; r++)
            scan(instrument->Regions[r].Articulation);
    }
    return longest * 9 / 10 + 9;
}

// The first SP-MIDI MIP message of the content as (channel, MIP) pairs.
std::vector<std::pair<int, int>> mip_pairs(const std::vector<uint8_t>& content) {
    kestrel::LoadedMidi midi(content);
    for (const auto& track : kestrel::midi_track_events(midi.player())) {
        for (const kestrel::MidiEventRecord& event : track) {
            const std::vector<uint8_t>& m = event.sysex;
            if (event.type != EVT_SYSEX || m.size() < 4 || m[0] != 0x7F || m[2] != 0x0B || m[3] != 0x01)
                continue;
            std::vector<std::pair<int, int>> pairs;
            for (size_t i = 4; i + 1 < m.size() && m[i] != 0xF7; i += 2)
                pairs.push_back({m[i], m[i + 1]});
            return pairs;
        }
    }
    return {};
}

// What a render produced: its length, loudest sample and a hash of every sample.
struct Played {
    uint64_t samples = 0;
    int peak = 0;
    uint64_t hash = 0xcbf29ce484222325u; // FNV-1a over the samples' bytes
    bool finished = false;
};

Played play(kestrel::ContentSession& session, uint64_t max_samples) {
    Played played;
    kestrel::RenderSummary summary;
    kestrel::render_session(
        session, max_samples,
        [&](const int16_t* samples, size_t count) {
            for (size_t i = 0; i < count; i++) {
                played.peak = std::max(played.peak, abs(samples[i]));
                const uint16_t bits = (uint16_t)samples[i];
                played.hash = (played.hash ^ (bits & 0xFF)) * 0x100000001b3u;
                played.hash = (played.hash ^ (bits >> 8)) * 0x100000001b3u;
            }
            played.samples += count;
            return true;
        },
        summary);
    played.finished = summary.finished;
    return played;
}

class SynthCorpus : public ::testing::Test {
  protected:
    static void SetUpTestSuite() {
        files = corpus_files();
        std::string error;
        bank_loaded = bank.load_file(fs::path(KESTREL_BINARY_DIR) / "$default$.wbk", error);
        if (bank_loaded)
            bank.install();
    }
    static void TearDownTestSuite() { midi_codec_release_bank(); }
    void SetUp() override {
        if (files.empty() || !bank_loaded)
            GTEST_SKIP() << "the MIDI corpus or the default bank is absent";
    }

    static MidiPlayer* player_of(const kestrel::ContentSession& session) {
        return ((MidiCodecState*)session.instance()->State)->player;
    }

    static inline std::vector<fs::path> files;
    static inline kestrel::BankImage bank;
    static inline bool bank_loaded = false;
};

TEST_F(SynthCorpus, EveryFileIsHeardAndEndsAfterItsLastVoice) {
    const uint32_t tail_ms = longest_envelope_tail_ms(midi_codec_shared_bank());
    for (const fs::path& file : files) {
        SCOPED_TRACE(file.string());
        kestrel::ContentSession session;
        std::string error;
        ASSERT_EQ(session.load_file(file.string(), error), kestrel::ContentSession::LoadResult::Loaded)
            << error;
        // The content ends when its last voice has died away after the last event: at most the
        // longest envelope tail after its duration.
        const uint64_t end_bound = (session.duration_ms() + tail_ms + 1000) * SECOND / 1000;
        const Played played = play(session, end_bound + SECOND);
        if (has_audible_note(session.content()))
            EXPECT_GT(played.peak, 200) << "silent";
        else
            EXPECT_EQ(played.peak, 0) << "heard, though no note may sound";
        if (has_unmatched_note_on(session.content()))
            continue; // a note left on keeps sounding, as on the phone
        EXPECT_TRUE(played.finished) << "still sounding " << played.samples / SECOND << " s in";
        EXPECT_LE(played.samples, end_bound);
    }
}

TEST_F(SynthCorpus, SpMidiRingtonesMuteChannelsBeyondALoweredLimit) {
    int checked = 0;
    for (const fs::path& file : files) {
        std::vector<uint8_t> content;
        std::string error;
        ASSERT_TRUE(kestrel::read_file(file.string(), content, error)) << error;
        const std::vector<std::pair<int, int>> pairs = mip_pairs(content);
        if (pairs.size() < 2)
            continue;
        SCOPED_TRACE(file.string());
        // A limit that the first channels fit and the last does not.
        const int limit = pairs.back().second - 1;
        ASSERT_GT(limit, pairs.front().second);
        std::set<int> expected_muted;
        for (const auto& [channel, mip] : pairs)
            if (mip > limit)
                expected_muted.insert(channel);

        kestrel::ContentSession session;
        ASSERT_EQ(session.load(content, error), kestrel::ContentSession::LoadResult::Loaded) << error;
        MidiPlayer* player = player_of(session);
        player->max_voices = (uint8_t)limit; // as the simulator's polyphony field does
        session.reset();
        std::set<int> muted_voices_heard;
        bool first = true;
        while (!session.render_block()) {
            if (first) {
                std::set<int> muted;
                for (int c = 0; c < MIDI_CHANNELS; c++)
                    if (player->channels[c].flags & CH_MIP_MUTED)
                        muted.insert(c);
                EXPECT_EQ(muted, expected_muted);
                EXPECT_LT(player->mip_table[0].mip, player->max_voices);
                first = false;
            }
            for (int i = 0; i < player->max_voices; i++) {
                const MidiVoice* voice = &player->voices[i];
                if (voice_is_sounding(voice) && expected_muted.count(voice->channel))
                    muted_voices_heard.insert(voice->channel);
            }
            if (player->frame_pos > 40000u * 60)
                break;
        }
        EXPECT_TRUE(muted_voices_heard.empty());
        checked++;
    }
    EXPECT_GE(checked, 6);
}

TEST_F(SynthCorpus, PackedVariantsRenderLikeTheirSource) {
    for (const fs::path& file : files) {
        SCOPED_TRACE(file.string());
        std::vector<uint8_t> source;
        std::string error;
        ASSERT_TRUE(kestrel::read_file(file.string(), source, error)) << error;
        kestrel::ContentSession session;
        ASSERT_EQ(session.load(source, error), kestrel::ContentSession::LoadResult::Loaded) << error;
        // The first 20 s cross many blocks; the rest would only repeat the check.
        const uint64_t bound =
            std::min<uint64_t>(session.duration_ms() * SECOND / 1000 + RENDER_MARGIN, 20 * SECOND);
        const Played reference = play(session, bound);
        for (kestrel::MidiPackVariant variant :
             {kestrel::MidiPackVariant::Blocked, kestrel::MidiPackVariant::Compressed}) {
            kestrel::MidiPackOptions options;
            options.variant = variant;
            std::vector<uint8_t> packed;
            kestrel::MidiPackStats stats;
            ASSERT_TRUE(kestrel::midi_pack(source, options, packed, stats, error)) << error;
            kestrel::ContentSession packed_session;
            ASSERT_EQ(packed_session.load(packed, error), kestrel::ContentSession::LoadResult::Loaded)
                << error;
            const Played played = play(packed_session, bound);
            EXPECT_EQ(played.finished, reference.finished);
            EXPECT_EQ(played.samples, reference.samples);
            EXPECT_EQ(played.hash, reference.hash)
                << (variant == kestrel::MidiPackVariant::Blocked ? "blocked" : "compressed") << " differs";
        }
    }
}

// The sessions play in step, block by block, each block rendered on its own path: the portable
// path is the reference. Every path the machine has is tried, whichever it would choose.
TEST_F(SynthCorpus, EveryRenderPathRendersLikeThePortableOne) {
    struct RestorePath {
        uint32_t chosen = voice_render_path();
        ~RestorePath() { voice_render_select_path(chosen); }
    } restore;
    std::vector<uint32_t> paths;
    for (uint32_t path = VOICE_PATH_PORTABLE + 1; path < VOICE_PATH_COUNT; path++)
        if (voice_render_select_path(path))
            paths.push_back(path);
    ASSERT_TRUE(voice_render_select_path(VOICE_PATH_PORTABLE));
#if defined(__x86_64__)
    ASSERT_FALSE(paths.empty()) << "SSE2 is every x86-64 processor's";
#endif
    const uint32_t tail_ms = longest_envelope_tail_ms(midi_codec_shared_bank());
    for (const fs::path& file : files) {
        SCOPED_TRACE(file.string());
        std::vector<uint8_t> content;
        std::string error;
        ASSERT_TRUE(kestrel::read_file(file.string(), content, error)) << error;
        kestrel::ContentSession reference;
        ASSERT_EQ(reference.load(content, error), kestrel::ContentSession::LoadResult::Loaded) << error;
        std::vector<std::unique_ptr<kestrel::ContentSession>> sessions;
        for (size_t i = 0; i < paths.size(); i++) {
            sessions.push_back(std::make_unique<kestrel::ContentSession>());
            ASSERT_EQ(sessions.back()->load(content, error), kestrel::ContentSession::LoadResult::Loaded)
                << error;
        }
        const uint64_t bound = (reference.duration_ms() + tail_ms + 1000) * SECOND / 1000 + SECOND;
        bool finished = false;
        for (uint64_t at = 0; !finished && at < bound; at += kestrel::SESSION_BLOCK_SAMPLES) {
            voice_render_select_path(VOICE_PATH_PORTABLE);
            finished = reference.render_block();
            for (size_t i = 0; i < paths.size(); i++) {
                voice_render_select_path(paths[i]);
                EXPECT_EQ(sessions[i]->render_block(), finished)
                    << "path " << paths[i] << " at sample " << at;
                const int16_t* expected = reference.block();
                const int16_t* got = sessions[i]->block();
                const size_t differs =
                    std::mismatch(expected, expected + kestrel::SESSION_BLOCK_SAMPLES, got).first - expected;
                ASSERT_EQ(differs, kestrel::SESSION_BLOCK_SAMPLES)
                    << "path " << paths[i] << " differs at sample " << at + differs;
            }
        }
    }
}

} // namespace
