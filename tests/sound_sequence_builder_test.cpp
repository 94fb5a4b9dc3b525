// Building sound sequences for `kestrel-tool seq`: the item syntax, the volume records, and
// sequences that the sequence codec plays as described; `kestrel-tool seq` with MIDI items.
// SPDX-License-Identifier: GPL-2.0-or-later
#include <gtest/gtest.h>

#include <math.h>
#include <stdio.h>

#include "authoring/sound_sequence_builder.h"
#include "authoring/speex_encoder.h"
#include "codec/codec.h"
#include "host/content_file.h"
#include "soundseq/sndseq_codec.h"
#include "support/midi_fixtures.h"
#include "support/tool_run.h"

namespace {

using kestrel::SequenceItem;

// Each case gives the text and the fields it must parse to; an item with no volume option keeps
// 16384 with has_volume false, and volume scales by 16384, so 0.5 gives 8192, 1.25 gives 20480 and
// 3.99994 gives 65535.
TEST(SoundSequenceBuilder, ParsesItems) {
    const struct {
        const char* text;
        bool silence;
        const char* path;
        uint16_t silence_ms, duration_ms, volume_q14, repeats;
        bool has_volume;
    } cases[] = {
        {"tune.mid", false, "tune.mid", 0, 0, 16384, 0, false},
        {"file.adp:duration=3000:volume=0.5:repeat=2", false, "file.adp", 0, 3000, 8192, 2, true},
        {"silence:500", true, "", 500, 0, 16384, 0, false},
        {"silence:65535:repeat=3", true, "", 65535, 0, 16384, 3, false},
        {"c:/sounds/a.spx:volume=1.25", false, "c:/sounds/a.spx", 0, 0, 20480, 0, true},
        {"a.spx:volume=0", false, "a.spx", 0, 0, 0, 0, true},
        {"a.spx:volume=3.99994", false, "a.spx", 0, 0, 65535, 0, true},
    };
    // A fresh SequenceItem per case keeps one parse's fields from leaking into the next.
    for (const auto& c : cases) {
        SequenceItem item;
        std::string error;
        ASSERT_TRUE(kestrel::parse_sequence_item(c.text, item, error)) << c.text << ": " << error;
        EXPECT_EQ(item.silence, c.silence) << c.text;
        EXPECT_EQ(item.path, c.path) << c.text;
        EXPECT_EQ(item.silence_ms, c.silence_ms) << c.text;
        EXPECT_EQ(item.duration_ms, c.duration_ms) << c.text;
        EXPECT_EQ(item.volume_q14, c.volume_q14) << c.text;
        EXPECT_EQ(item.has_volume, c.has_volume) << c.text;
        EXPECT_EQ(item.repeats, c.repeats) << c.text;
    }

    // Each text must fail with a message: silence takes no volume or duration, zero lengths are
    // refused, and volume 4 or a count of 65536 no longer fits 16 bits.
    for (const char* bad :
         {"silence:0", "silence:x", "silence:65536", "silence:10:volume=1", "silence:10:duration=5",
          "a.spx:duration=0", "a.spx:duration=65536", "a.spx:volume=4", "a.spx:volume=-1", "a.spx:volume=nan",
          "a.spx:repeat=65536", "a.spx:repeat=-1", "a.spx:speed=2", ":volume=1", ""}) {
        SequenceItem item;
        std::string error;
        EXPECT_FALSE(kestrel::parse_sequence_item(bad, item, error)) << bad;
        EXPECT_FALSE(error.empty()) << bad;
    }
}

// The written Value is the smallest that the codec's (Value x 100) >> 14 turns into the volume.
TEST(SoundSequenceBuilder, VolumeValuesAreTheSmallestThatGiveTheVolume) {
    // 2684355 x 100 = 268435500, and shifted right by 14 that gives 16384; 2684354 would give only
    // 16383.
    EXPECT_EQ(kestrel::sequence_volume_value(16384), 2684355u);
    EXPECT_EQ(kestrel::sequence_volume_value(100), 16384u);
    // Every 16-bit volume is checked; the largest Value, for 65535, is 10737255, and times 100 it
    // is still inside 32 bits.
    for (uint32_t q14 = 0; q14 <= 65535; q14++) {
        const uint32_t value = kestrel::sequence_volume_value((uint16_t)q14);
        ASSERT_EQ((value * 100u) >> 14, q14);
        // Value 0 has no smaller neighbour, so the minimality check only runs above it.
        if (value > 0) {
            ASSERT_LT(((value - 1) * 100u) >> 14, q14);
        }
    }
}

// Frames of 160 samples; with default encoder options, 20 frames make the 400 ms stream the block
// count below relies on.
std::vector<uint8_t> speex_stream(size_t frames) {
    std::vector<int16_t> samples(frames * 160);
    for (size_t i = 0; i < samples.size(); i++)
        samples[i] = (int16_t)(3000 * sin((double)i * 0.3));
    std::vector<uint8_t> out;
    std::string error;
    EXPECT_TRUE(kestrel::encode_speex_stream(samples, {}, out, error)) << error;
    return out;
}

// The first and last items name the same file and share one stream, so the builder can embed it
// once.
TEST(SoundSequenceBuilder, BuiltSequencePlaysItsItems) {
    std::vector<SequenceItem> items(3);
    std::string error;
    ASSERT_TRUE(kestrel::parse_sequence_item("voice.spx:duration=300:volume=0.5:repeat=1", items[0], error));
    ASSERT_TRUE(kestrel::parse_sequence_item("silence:200", items[1], error));
    ASSERT_TRUE(kestrel::parse_sequence_item("voice.spx", items[2], error));
    items[0].content = items[2].content = speex_stream(20);

    std::vector<uint8_t> content = kestrel::build_sound_sequence(items);
    // Items with no options take only the records they need, so the plain Speex item costs two
    // records against five for the first one.
    const size_t records = 5 + 1 + 2; // length, duration, volume, repeat, offset; silence; length, offset
    EXPECT_EQ(content.size(), SNDSEQ_HEADER_BYTES + 8 * records + items[0].content.size())
        << "a file used twice is embedded once";

    // With ContentLength set, the codec reads records and items only inside the built bytes.
    CodecStreamInfo info = {};
    info.ContentLength = (uint32_t)content.size();
    ASSERT_EQ(codec_probe(content.data(), 14), CODEC_INDEX_SNDSEQ);
    CodecInstance* instance = codec_create(CODEC_INDEX_SNDSEQ, content.data(), &info);
    ASSERT_NE(instance, nullptr);
    // Speex streams state no duration of their own: 2 x 300 + 200.
    EXPECT_EQ(instance->Caps->Control(instance->State, CODEC_CTRL_GET_DURATION, 0, 0), 800);
    // Two samples beyond the 2000-sample block leave room for the rate conversion's scratch
    // samples.
    int16_t block[2002];
    codec_render(instance, block, 2000);
    const SoundSequence* sequence = (const SoundSequence*)instance->State;
    ASSERT_NE(sequence->Sub, nullptr);
    EXPECT_EQ(sequence->Sub->CodecIndex, CODEC_INDEX_SPEEX);
    // The sequence volume is left unchanged, so the item's 0.5 reaches the nested instance as
    // 8192.
    EXPECT_EQ(sequence->Sub->Volume, 8192);
    // The first render above counts as block one; the limit of 1000 stops a sequence that never
    // finishes.
    int blocks = 1;
    while (!instance->Caps->IsFinished(instance->State) && blocks < 1000) {
        codec_render(instance, block, 2000);
        blocks++;
    }
    // 2 x 6 blocks cut, 4 of silence, then the 400 ms stream, which ends in its ninth block.
    EXPECT_EQ(blocks, 12 + 4 + 9);
    codec_destroy(instance);
}

// MIDI files are items like any other content: the sequence states their duration.
TEST(KestrelTool, SeqTakesMidiItems) {
    const std::string dir = ::testing::TempDir();
    // Both files go in the test's temporary directory and are removed at the end.
    const std::string mid = dir + "/kestrel_seq_item.mid", seq = dir + "/kestrel_seq_with_midi.seq";
    // Division 96 at the default tempo: one note of 96 ticks, 504 ms.
    const Bytes song = smf(0, 96, {mtrk({0x00, 0x90, 60, 100, 0x60, 0x80, 60, 64, 0x00, 0xFF, 0x2F, 0x00})});
    std::string error;
    ASSERT_TRUE(kestrel::write_file(mid, song.data(), song.size(), error)) << error;
    // The third argument adds ":repeat=1" to the same MIDI path, so that item plays twice.
    const ToolRun run = run_tool("seq -o '" + seq + "' '" + mid + "' silence:100 '" + mid + ":repeat=1'");
    EXPECT_EQ(run.status, 0) << run.output;
    EXPECT_NE(run.output.find("3 items"), std::string::npos) << run.output;
    // The MIDI item plays once, then 100 ms of silence, then the MIDI item twice: 504 + 100 + 2 x
    // 504 = 1612 ms.
    EXPECT_NE(run.output.find("duration 1612 ms"), std::string::npos) << run.output;
    remove(mid.c_str());
    remove(seq.c_str());
}

} // namespace
