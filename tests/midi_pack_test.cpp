// The content packer (block sizes, the block layout, agreement with libucl, refusals) and the
// description of MIDI content that kestrel-tool info shows.
// SPDX-License-Identifier: GPL-2.0-or-later
#include <gtest/gtest.h>
#include <ucl/ucl.h>

#include "authoring/midi_pack.h"
#include "codec/fixed_point.h"
#include "codec/platform.h"
#include "host/midi_content.h"
#include "host/midi_playback.h"
#include "midi/midiplayer_internal.h"
#include "support/midi_fixtures.h"

using kestrel::LoadedMidi;
using kestrel::MidiPackOptions;
using kestrel::MidiPackStats;
using kestrel::MidiPackVariant;

namespace {

// Two tracks of notes under running status: a melody on channel 1 with its name, and a bass
// note every fourth melody note on channel 2.
Bytes two_track_song(int notes = 300) {
    // Each melody note is a note on at velocity 0x50, the same key at velocity 0 after a delta of
    // 0x30 (48 ticks) under running status, then a zero delta for the next note. Each bass note
    // lasts 0x81 0x40, or 128 + 64 = 192 ticks, which is exactly four melody notes of 48 ticks.
    Bytes melody = {0x00, 0xFF, 0x03, 0x06, 'M', 'e', 'l', 'o', 'd', 'y', 0x00, 0x90};
    Bytes bass = {0x00, 0x91};
    for (int i = 0; i < notes; i++) {
        // Melody keys cycle through 60 to 71, so the content repeats but still spans many blocks.
        const uint8_t note = (uint8_t)(60 + i % 12);
        melody.insert(melody.end(), {note, 0x50, 0x30, note, 0x00, 0x00});
        // With the default 300 notes this writes 75 bass notes on status 0x91.
        if (i % 4 == 0)
            bass.insert(bass.end(),
                        {(uint8_t)(36 + i % 7), 0x60, 0x81, 0x40, (uint8_t)(36 + i % 7), 0x00, 0x00});
    }
    // Each note ends with the delta time of the next event: End of Track follows it.
    melody.insert(melody.end(), {0xFF, 0x2F, 0x00});
    bass.insert(bass.end(), {0xFF, 0x2F, 0x00});
    return smf(1, 96, {mtrk(melody), mtrk(bass)});
}

// The unpacked blocks of packed content, block 1 with its content header.
std::vector<Bytes> unpacked_blocks(const Bytes& packed) {
    std::vector<Bytes> blocks;
    // A 'p' as the fourth byte selects the uncompressed block walk. In that layout a 16-byte
    // content header is followed by blocks, each led by its own little-endian length, and a zero
    // length ends them.
    if (packed[3] == 'p') {
        size_t pos = 16;
        for (;;) {
            const uint16_t length = fx_le16(&packed[pos]);
            if (length == 0)
                break;
            // Block 1 is widened back over the 16 header bytes, which is why the checks below read
            // its length at offset 16 and not 0.
            blocks.emplace_back(packed.begin() + (long)pos - (blocks.empty() ? 16 : 0),
                                packed.begin() + (long)pos + length);
            pos += length;
        }
        return blocks;
    }
    // The other layout stores a block count in byte 4, then per block a big-endian unpacked
    // length, a big-endian packed length and the packed bytes.
    size_t pos = 5;
    for (int b = 0; b < packed[4]; b++) {
        const uint16_t unpacked_length = fx_be16(&packed[pos]);
        const uint16_t packed_length = fx_be16(&packed[pos + 2]);
        const uint8_t* source = &packed[pos + 4];
        // 2048 bytes is enough because compressed blocks are refused above 2048 unpacked bytes.
        Bytes ours(2048), theirs(2048);
        uint32_t ours_length = 0;
        // Each block is decompressed both by the project's decoder and by libucl's NRV2B, and the
        // two results must match byte for byte.
        EXPECT_EQ(mem_decompress(source, packed_length, ours.data(), 2048, &ours_length), MEM_DECOMPRESS_OK);
        ucl_uint theirs_length = 2048;
        EXPECT_EQ(ucl_nrv2b_decompress_8(source, packed_length, theirs.data(), &theirs_length, nullptr),
                  UCL_E_OK);
        ours.resize(ours_length);
        theirs.resize(theirs_length);
        EXPECT_EQ(ours, theirs) << "block " << b;
        EXPECT_EQ(ours.size(), unpacked_length) << "block " << b;
        blocks.push_back(ours);
        pos += 4 + packed_length;
    }
    // After the last block the walk must land exactly on the end, so no trailing bytes are left
    // over.
    EXPECT_EQ(pos, packed.size());
    return blocks;
}

TEST(MidiPack, BlocksStayWithinTheirSizeAndLoadToTheSameEvents) {
    const Bytes song = two_track_song();
    LoadedMidi source(song);
    ASSERT_TRUE(source.ok());
    const auto events = kestrel::midi_track_events(source.player());
    for (const MidiPackVariant variant : {MidiPackVariant::Blocked, MidiPackVariant::Compressed}) {
        for (const uint32_t block_bytes : {64u, 256u, 2048u}) {
            MidiPackOptions options;
            options.variant = variant;
            options.block_bytes = block_bytes;
            Bytes packed;
            MidiPackStats stats;
            std::string error;
            ASSERT_TRUE(kestrel::midi_pack(song, options, packed, stats, error)) << error;
            const std::vector<Bytes> blocks = unpacked_blocks(packed);
            ASSERT_EQ(blocks.size(), stats.blocks);
            EXPECT_EQ(stats.tracks, 2u);
            // Blocks of 64 or 256 bytes must split this content into more than three blocks; 2048
            // only needs at least one.
            EXPECT_GT(stats.blocks, block_bytes == 2048 ? 0u : 3u);
            for (size_t b = 0; b < blocks.size(); b++) {
                EXPECT_LE(blocks[b].size(), block_bytes);
                const size_t at = b == 0 ? 16 : 0;
                // The block's own length field counts from its first byte, excluding the content
                // header in block 1.
                EXPECT_EQ(fx_le16(&blocks[b][at]), blocks[b].size() - at); // block length
                EXPECT_EQ(fx_le16(&blocks[b][at + 2]), 2);                 // one segment per track
            }
            LoadedMidi midi(packed);
            ASSERT_TRUE(midi.ok());
            // Packing must not change what the player reads: the event lists per track match the
            // unpacked source.
            EXPECT_EQ(kestrel::midi_track_events(midi.player()), events);
            EXPECT_EQ(std::string((const char*)midi.player()->tracks[0]->name, 6), "Melody");
        }
    }
}

// A conductor track dense with markers (as real files have): the meta events the player never
// uses go, the track name, the tempo and the notes stay where they were in time.
TEST(MidiPack, DropsTheMetaEventsThePlayerNeverUses) {
    // A track name "Cond" and a tempo, followed by 130 markers. Each marker is 16 bytes: a
    // one-byte delta of 16 ticks, FF 06, a length of 12, and 12 text bytes.
    Bytes conductor = {0x00, 0xFF, 0x03, 0x04, 'C', 'o', 'n', 'd', 0x00, 0xFF, 0x51, 0x03, 0x07, 0xA1, 0x20};
    for (int i = 0; i < 130; i++) {
        const Bytes marker = {0x10, 0xFF, 0x06, 0x0C, 'M', 'a', 'r', 'k',
                              'e',  'r',  ' ',  'n',  'u', 'm', 'b', 'e'};
        conductor.insert(conductor.end(), marker.begin(), marker.end());
    }
    const Bytes others = {0x00, 0xFF, 0x01, 0x02, 'h',  'i',  0x00, 0xFF, 0x02, 0x01, 'c',  0x00, 0xFF, 0x05,
                          0x01, 'l',  0x00, 0xFF, 0x07, 0x01, 'q',  0x00, 0xFF, 0x7F, 0x02, 0x00, 0x01};
    conductor.insert(conductor.end(), others.begin(), others.end());
    conductor.insert(conductor.end(), {0x20, 0xFF, 0x2F, 0x00});
    // The note is held for 0x83 0x60, or 3 x 128 + 96 = 480 ticks, so timing on the other track
    // shows whether dropping markers shifts anything.
    const Bytes notes = {0x00, 0x90, 60, 100, 0x83, 0x60, 0x80, 60, 0, 0x00, 0xFF, 0x2F, 0x00};
    const Bytes song = smf(1, 96, {mtrk(conductor), mtrk(notes)});

    kestrel::MidiMetaDropStats dropped;
    const Bytes kept = kestrel::midi_drop_unused_meta(song, dropped);
    // The 130 markers plus the five events above.
    EXPECT_EQ(dropped.events, 135u);
    EXPECT_EQ(dropped.bytes, song.size() - kept.size());
    EXPECT_EQ(dropped.bytes,
              130u * 16 + others.size() - 1 /* the merged delta of 130 x 16 ticks takes 2 bytes */);
    LoadedMidi before(song), after(kept);
    ASSERT_TRUE(before.ok());
    ASSERT_TRUE(after.ok());
    // The dropped markers' deltas are folded into the End of Track delta (130 x 16 + 32 = 2112
    // ticks), so the duration is unchanged.
    EXPECT_EQ(after.player()->duration_ms, before.player()->duration_ms);
    EXPECT_EQ(kestrel::midi_track_note_counts(kept), kestrel::midi_track_note_counts(song));
    EXPECT_EQ(std::string((const char*)after.player()->tracks[0]->name, 4), "Cond");

    MidiPackOptions options;
    Bytes packed;
    MidiPackStats stats;
    std::string error;
    EXPECT_FALSE(kestrel::midi_pack(song, options, packed, stats, error))
        << "the markers fill more than a block";
    EXPECT_TRUE(kestrel::midi_pack(kept, options, packed, stats, error)) << error;

    // The first 40 bytes end inside the conductor track, leaving it without an End of Track.
    const Bytes cut = Bytes(song.begin(), song.begin() + 40);
    EXPECT_EQ(kestrel::midi_drop_unused_meta(cut, dropped).size(), cut.size())
        << "a cut track is kept as it is";
}

TEST(MidiPack, RefusesWhatCannotBePacked) {
    const Bytes song = two_track_song();
    const Bytes long_song = two_track_song(2000);
    // A track that never reaches End of Track fails to load.
    const Bytes broken = smf(0, 96, {mtrk({0x00, 0x90, 0x3C, 0x40})});
    // A length of 0x82 0x00 is 256: 255 data bytes and F7. The delta, F0 and length add 4 more for
    // 260, and the note and End of Track add 4 each, giving 268.
    Bytes long_sysex = {0x00, 0xF0, 0x82, 0x00};
    long_sysex.insert(long_sysex.end(), 255, 0x01);
    long_sysex.insert(long_sysex.end(), {0xF7, 0x00, 0x90, 0x3C, 0x40, 0x00, 0xFF, 0x2F, 0x00});
    const Bytes big_event = smf(0, 96, {mtrk(long_sysex)}); // its only unit: 268 bytes with End of Track
    struct Case {
        const char* name;
        Bytes input;
        MidiPackVariant variant;
        uint32_t block_bytes;
        const char* error;
    } cases[] = {
        {"not MIDI",
         {'R', 'I', 'F', 'F', 0, 0, 0, 0},
         MidiPackVariant::Blocked,
         2048,
         "not a Standard MIDI File"},
        {"already packed", mthp(0, 1, 96, {{{0x00, 0x90, 0x3C, 0x40, 0x00, 0xFF, 0x2F, 0x00}}}),
         MidiPackVariant::Compressed, 2048, "not a Standard MIDI File"},
        {"does not load", broken, MidiPackVariant::Blocked, 2048,
         "the file does not load: Inconsistent data (File does not conform to standard)"},
        {"event larger than a block", big_event, MidiPackVariant::Compressed, 256,
         "track 1 has an event at tick 0 that needs 268 bytes with the events the player skips before it; it "
         "does not fit a block of 256 bytes"},
        {"headers larger than a block", song, MidiPackVariant::Blocked, 24,
         "a block of 24 bytes cannot hold the headers of 2 tracks"},
        {"compressed blocks above 2048 bytes", song, MidiPackVariant::Compressed, 4096,
         "blocks of the compressed variant hold at most 2048 bytes"},
        {"more than 255 compressed blocks", long_song, MidiPackVariant::Compressed, 64,
         "the content needs 287 blocks; the compressed variant holds at most 255"},
    };
    // Each case must be refused with exactly its own error text, which the tool passes on to the
    // user.
    for (const Case& c : cases) {
        MidiPackOptions options;
        options.variant = c.variant;
        options.block_bytes = c.block_bytes;
        Bytes packed;
        MidiPackStats stats;
        std::string error;
        EXPECT_FALSE(kestrel::midi_pack(c.input, options, packed, stats, error)) << c.name;
        EXPECT_EQ(error, c.error) << c.name;
    }
}

TEST(MidiContentReport, DescribesTracksTemposAndMipMessages) {
    // A conductor track with a MIP message (channel 10 needs 2 voices, channel 1 4) and two
    // tempos, and a track on channel 16.
    const Bytes conductor = {0x00, 0xFF, 0x03, 0x04, 'S',  'o',  'n',  'g',  0x00, 0xF0, 0x09, 0x7F, 0x7F,
                             0x0B, 0x01, 0x09, 0x02, 0x00, 0x04, 0xF7, 0x00, 0xFF, 0x51, 0x03, 0x09, 0x27,
                             0xC0, 0x60, 0xFF, 0x51, 0x03, 0x03, 0xD0, 0x90, 0x00, 0xFF, 0x2F, 0x00};
    // Status 0x9F puts the note on channel index 15 (MIDI channel 16), which sets ch16_track.
    const Bytes notes = {0x00, 0x9F, 0x3C, 0x40, 0x60, 0x8F, 0x3C, 0x40, 0x00, 0xFF, 0x2F, 0x00};
    const Bytes song = smf(1, 96, {mtrk(conductor), mtrk(notes)});
    Bytes packed;
    MidiPackStats stats;
    std::string error;
    ASSERT_TRUE(kestrel::midi_pack(song, MidiPackOptions{}, packed, stats, error)) << error;
    // The report must read the same from the source and from its packed form.
    for (const Bytes& content : {song, packed}) {
        const kestrel::MidiContentReport report = kestrel::midi_content_report(content);
        ASSERT_EQ(report.result, MIDI_ERR_OK);
        EXPECT_EQ(report.format, 1);
        EXPECT_EQ(report.header_tracks, 2);
        EXPECT_EQ(report.division, 96);
        EXPECT_TRUE(report.tempo_events);
        EXPECT_EQ(report.slowest_tempo, 600000u);
        EXPECT_EQ(report.fastest_tempo, 250000u);
        EXPECT_TRUE(report.ch16_track);
        ASSERT_EQ(report.tracks.size(), 2u);
        EXPECT_EQ(report.tracks[0].name, "Song");
        // 255 marks a track with no channel events.
        EXPECT_EQ(report.tracks[0].channel, 255);
        EXPECT_EQ(report.tracks[0].events, 3u); // MIP message and two tempos
        EXPECT_EQ(report.tracks[1].channel, 15);
        ASSERT_EQ(report.mip_messages.size(), 1u);
        const std::vector<std::pair<uint8_t, uint8_t>> pairs = {{9, 2}, {0, 4}};
        EXPECT_EQ(report.mip_messages[0].pairs, pairs);
    }
    // Format 2 content is reported as unsupported, not as broken.
    const Bytes refused = smf(2, 96, {mtrk(notes)});
    EXPECT_EQ(kestrel::midi_content_report(refused).result, MIDI_ERR_UNSUPPORTED);
    EXPECT_EQ(kestrel::midi_error_text(MIDI_ERR_UNSUPPORTED), "Unsupported content version");
    EXPECT_EQ(kestrel::midi_error_text(MIDI_ERR_BAD_MIP),
              "Inconsistent data (File does not conform to standard)");
}

} // namespace
