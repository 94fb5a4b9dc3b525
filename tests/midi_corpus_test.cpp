// Real MIDI content (skipped when the corpus folder is absent): every file loads with a
// duration close to its real length, and packs to both block variants that load to the same
// event streams, play them in the same order at the same ticks, and render the same samples.
// SPDX-License-Identifier: GPL-2.0-or-later
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <math.h>

#include "authoring/midi_pack.h"
#include "host/content_file.h"
#include "host/content_session.h"
#include "host/midi_content.h"
#include "midi/midi_codec.h"
#include "midi/midiplayer_internal.h"

namespace fs = std::filesystem;
using kestrel::LoadedMidi;
using kestrel::MidiEventRecord;

namespace {

std::vector<fs::path> corpus_files() {
    std::vector<fs::path> files;
    const fs::path root = fs::path(KESTREL_CORPUS_DIR) / "midi";
    if (!fs::is_directory(root))
        return files;
    for (const auto& entry : fs::recursive_directory_iterator(root)) {
        const std::string ext = entry.path().extension().string();
        if (entry.is_regular_file() && (ext == ".mid" || ext == ".kar"))
            files.push_back(entry.path());
    }
    std::sort(files.begin(), files.end());
    return files;
}

// The real length of a Standard MIDI File in milliseconds, from its own tempo map: an
// independent reading with variable-length meta lengths and exact arithmetic.
double reference_duration_ms(const std::vector<uint8_t>& f) {
    const uint16_t division = (uint16_t)(f[12] << 8 | f[13]);
    std::map<uint64_t, uint32_t> tempos; // tick -> microseconds per quarter note
    uint64_t end_tick = 0;
    size_t pos = 14;
    auto varlen = [&](size_t& p) {
        uint64_t v = 0;
        while (p < f.size()) {
            const uint8_t b = f[p++];
            v = v << 7 | (b & 0x7F);
            if (!(b & 0x80))
                break;
        }
        return v;
    };
    while (pos + 8 <= f.size()) {
        const size_t length = (size_t)f[pos + 4] << 24 | f[pos + 5] << 16 | f[pos + 6] << 8 | f[pos + 7];
        const size_t end = std::min(f.size(), pos + 8 + length);
        size_t p = pos + 8;
        uint64_t tick = 0;
        uint8_t status = 0;
        while (p < end) {
            tick += varlen(p);
            if (p >= end)
                break;
            uint8_t b = f[p];
            if (b & 0x80) {
                p++;
                if (b < 0xF0)
                    status = b;
            } else {
                b = status;
            }
            if (b == 0xFF) {
                const uint8_t type = f[p++];
                const uint64_t n = varlen(p);
                if (type == 0x51 && n == 3)
                    tempos[tick] = (uint32_t)(f[p] << 16 | f[p + 1] << 8 | f[p + 2]);
                p += n;
                if (type == 0x2F)
                    break;
            } else if (b == 0xF0 || b == 0xF7) {
                p += varlen(p);
            } else {
                p += ((b & 0xF0) == 0xC0 || (b & 0xF0) == 0xD0) ? 1 : 2;
            }
        }
        end_tick = std::max(end_tick, tick);
        pos = end;
    }
    double ms = 0;
    uint64_t tick = 0;
    uint32_t tempo = 500000;
    for (const auto& [at, value] : tempos) {
        if (at >= end_tick)
            break;
        ms += (double)(at - tick) * tempo / division / 1000.0;
        tick = at;
        tempo = value;
    }
    return ms + (double)(end_tick - tick) * tempo / division / 1000.0;
}

// A control frame is a whole number of mix samples, so a tick's length is rounded: by 4% at
// 12.5 samples a frame (division 192 at 240000 us per quarter note, found in the corpus).
constexpr double DURATION_TOLERANCE = 0.05;
constexpr double DURATION_SLACK_MS = 20;

TEST(MidiCorpus, EveryFileLoadsWithItsRealLength) {
    const auto files = corpus_files();
    if (files.empty())
        GTEST_SKIP() << "no corpus at " << KESTREL_CORPUS_DIR;
    for (const fs::path& path : files) {
        std::vector<uint8_t> content;
        std::string error;
        ASSERT_TRUE(kestrel::read_file(path.string(), content, error)) << error;
        LoadedMidi midi(content);
        EXPECT_TRUE(midi.ok()) << path << ": " << kestrel::midi_error_text(midi.result());
        if (!midi.ok())
            continue;
        const double real = reference_duration_ms(content);
        EXPECT_NEAR(midi.player()->duration_ms, real, real * DURATION_TOLERANCE + DURATION_SLACK_MS) << path;
    }
}

// One dispatched event and the tick it was dispatched at.
struct Dispatched {
    MidiEventRecord event;
    uint32_t tick;
};

// Walks a rewound player's tracks the way playback does, one tick at a time: each track
// dispatches its due events in slot order, and block content moves all tracks to the next
// block once every track has met its End of Track or used up its segment.
std::vector<std::vector<Dispatched>> playback_order(MidiPlayer* player) {
    std::vector<std::vector<Dispatched>> tracks(player->track_count);
    const bool blocks = player->variant != MIDI_VARIANT_STANDARD;
    auto all_waiting = [&] {
        for (int t = 0; t < player->track_count; t++) {
            if (player->tracks[t]->state != TRACK_END && player->tracks[t]->event.type != EVT_NONE)
                return false;
        }
        return true;
    };
    for (uint32_t now = 0; now < 100000000; now++) {
        bool ended = true;
        for (int t = 0; t < player->track_count; t++) {
            MidiTrack* track = player->tracks[t];
            while (track->state != TRACK_END && track->event.type != EVT_NONE && track->event.time <= now) {
                MidiEventRecord record{track->event.time, track->event.data,    track->event.extra,
                                       track->event.type, track->event.channel, {}};
                tracks[t].push_back({record, now});
                if (!midiplayer_track_next_event(track) && blocks && all_waiting())
                    midiplayer_block_seek(player, nullptr, MIDI_SEEK_NEXT_BLOCK, 0, nullptr);
            }
            ended = ended && track->state == TRACK_END;
        }
        if (ended)
            break;
    }
    return tracks;
}

TEST(MidiCorpus, PackedVariantsKeepEveryEvent) {
    const auto files = corpus_files();
    if (files.empty())
        GTEST_SKIP() << "no corpus at " << KESTREL_CORPUS_DIR;
    for (const fs::path& path : files) {
        std::vector<uint8_t> content;
        std::string error;
        ASSERT_TRUE(kestrel::read_file(path.string(), content, error)) << error;
        LoadedMidi source(content);
        ASSERT_TRUE(source.ok()) << path;
        const auto events = kestrel::midi_track_events(source.player());
        const auto played = playback_order(source.player());

        for (const auto variant : {kestrel::MidiPackVariant::Blocked, kestrel::MidiPackVariant::Compressed}) {
            std::vector<uint8_t> packed;
            kestrel::MidiPackStats stats;
            kestrel::MidiPackOptions options;
            options.variant = variant;
            ASSERT_TRUE(kestrel::midi_pack(content, options, packed, stats, error)) << path << ": " << error;
            EXPECT_LE(stats.largest_block, kestrel::MIDI_PACK_MAX_BLOCK_BYTES) << path;
            LoadedMidi midi(packed);
            ASSERT_TRUE(midi.ok()) << path;
            EXPECT_EQ(midi.player()->duration_ms, source.player()->duration_ms) << path;
            EXPECT_EQ(kestrel::midi_track_events(midi.player()), events) << path;

            // Same events at the same ticks, except that a tick split between two blocks may
            // reach tracks earlier in slot order one tick late.
            const auto replayed = playback_order(midi.player());
            ASSERT_EQ(replayed.size(), played.size()) << path;
            for (size_t t = 0; t < played.size(); t++) {
                ASSERT_EQ(replayed[t].size(), played[t].size()) << path << " track " << t;
                for (size_t i = 0; i < played[t].size(); i++) {
                    ASSERT_EQ(replayed[t][i].event, played[t][i].event)
                        << path << " track " << t << " event " << i;
                    ASSERT_LE(replayed[t][i].tick - played[t][i].tick, 1u) << path << " track " << t;
                }
            }
        }
    }
}

// Renders the first seconds of content through the MIDI codec, as the simulator plays it.
std::vector<int16_t> render_start(const std::vector<uint8_t>& content, uint64_t samples) {
    kestrel::ContentSession session;
    std::string error;
    EXPECT_EQ(session.load(content, error), kestrel::ContentSession::LoadResult::Loaded) << error;
    std::vector<int16_t> out;
    kestrel::RenderSummary summary;
    kestrel::render_session(
        session, samples,
        [&](const int16_t* block, size_t count) {
            out.insert(out.end(), block, block + count);
            return true;
        },
        summary);
    return out;
}

constexpr uint64_t RENDERED_SAMPLES = 30 * 40000;

TEST(MidiCorpus, PackedVariantsRenderTheSameSamples) {
    const auto files = corpus_files();
    if (files.empty())
        GTEST_SKIP() << "no corpus at " << KESTREL_CORPUS_DIR;
    kestrel::BankImage bank;
    std::string error;
    if (!bank.load_file(std::string(KESTREL_BINARY_DIR) + "/$default$.wbk", error))
        GTEST_SKIP() << error;
    bank.install();
    for (const fs::path& path : files) {
        std::vector<uint8_t> content;
        ASSERT_TRUE(kestrel::read_file(path.string(), content, error)) << error;
        const std::vector<int16_t> expected = render_start(content, RENDERED_SAMPLES);
        for (const auto variant : {kestrel::MidiPackVariant::Blocked, kestrel::MidiPackVariant::Compressed}) {
            std::vector<uint8_t> packed;
            kestrel::MidiPackStats stats;
            kestrel::MidiPackOptions options;
            options.variant = variant;
            ASSERT_TRUE(kestrel::midi_pack(content, options, packed, stats, error)) << path << ": " << error;
            EXPECT_TRUE(render_start(packed, RENDERED_SAMPLES) == expected) << path;
        }
    }
    midi_codec_release_bank();
}

} // namespace
