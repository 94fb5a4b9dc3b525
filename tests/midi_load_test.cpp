// Loading of MIDI content: the header check, the loader's refusals, the track reader, the
// duration measurement and the blocked and compressed variants.
// SPDX-License-Identifier: GPL-2.0-or-later
#include <gtest/gtest.h>

#include <string.h>

#include "codec/platform.h"
#include "host/midi_content.h"
#include "midi/midiplayer_internal.h"
#include "support/midi_fixtures.h"
#include "support/test_hooks.h"

using kestrel::LoadedMidi;
using kestrel::midi_track_events;
using kestrel::MidiEventRecord;

namespace {

// Event bytes used throughout: delta time first, then the event.
const Bytes END_OF_TRACK = {0x00, 0xFF, 0x2F, 0x00};

// Concatenates the parts in the order given; an empty list gives an empty vector. The cases below
// use it to build event lists and whole files from smaller pieces.
Bytes join(std::initializer_list<Bytes> parts) {
    Bytes out;
    for (const Bytes& part : parts)
        out.insert(out.end(), part.begin(), part.end());
    return out;
}

// One note on channel 1 for 96 ticks, then End of Track.
const Bytes ONE_NOTE = {0x00, 0x90, 0x3C, 0x40, 0x60, 0x80, 0x3C, 0x40, 0x00, 0xFF, 0x2F, 0x00};

// A format 0 file with a single ONE_NOTE track. Only the division varies, and the refusal and
// acceptance cases use that to probe its limits: 0 and 4295 are refused, 4294 loads.
Bytes one_note_file(uint16_t division = 96) {
    return smf(0, division, {mtrk(ONE_NOTE)});
}

// A one-track file whose track holds events followed by End of Track.
Bytes file_of(const Bytes& events, uint16_t division = 96) {
    // Appends END_OF_TRACK after the caller's events, so callers pass only the events. Events that
    // already end in their own End of Track would leave bytes after it, which the loader refuses.
    return smf(0, division, {mtrk(join({events, END_OF_TRACK}))});
}

// The arguments run time, type, channel, data, extra, but the record's fields run time, data,
// extra, type, channel, sysex, so they are reordered here. The sysex bytes are left empty, and
// channels are zero-based: status 0x92 is channel 2.
MidiEventRecord ev(uint32_t time, uint8_t type, uint8_t channel, uint16_t data, uint16_t extra = 0) {
    return {time, data, extra, type, channel, {}};
}

// Builds the 14-byte file header: four magic bytes, a 32-bit big-endian header length whose upper
// two bytes are always 0, then the format, track count and division, each 16-bit big-endian. For
// example, division 0xE728 becomes E7 28.
Bytes header_of(const char* magic, uint16_t header_length, uint16_t format, uint16_t tracks,
                uint16_t division) {
    return {(uint8_t)magic[0],
            (uint8_t)magic[1],
            (uint8_t)magic[2],
            (uint8_t)magic[3],
            0,
            0,
            (uint8_t)(header_length >> 8),
            (uint8_t)header_length,
            (uint8_t)(format >> 8),
            (uint8_t)format,
            (uint8_t)(tracks >> 8),
            (uint8_t)tracks,
            (uint8_t)(division >> 8),
            (uint8_t)division};
}

// Writes the delta as a single byte, so only deltas up to 127 encode correctly, and larger ones
// are written out by hand (0x81 0x40 is 192 ticks). The tempo is three big-endian bytes, so
// 0xFFFFFF is the slowest that can be written.
Bytes tempo(uint32_t delta, uint32_t usec) {
    return {(uint8_t)delta, 0xFF, 0x51, 0x03, (uint8_t)(usec >> 16), (uint8_t)(usec >> 8), (uint8_t)usec};
}

// One header-check case: a name for the failure message, the bytes, and the result code expected.
struct HeaderCase {
    const char* name;
    Bytes data;
    int32_t expected;
};

TEST(MidiHeaderCheck, ClassifiesHeaders) {
    // The 8-byte header of an MTrk chunk declaring 4 bytes. The cases cut it to 7 bytes or change
    // its name and length.
    const Bytes chunk = {'M', 'T', 'r', 'k', 0, 0, 0, 4};
    const Bytes file = one_note_file();
    // The MThc magic passes with any following bytes, and so does a header with no chunk after it.
    // The first chunk is judged only once its full 8-byte header is present: a length of 0x40000
    // passes, 0x40001 does not.
    const HeaderCase cases[] = {
        {"13 bytes", Bytes(file.begin(), file.begin() + 13), MIDI_ERR_SHORT},
        {"MThc with any content", {'M', 'T', 'h', 'c', 1, 2, 3, 4, 5, 6, 7, 8, 9, 10}, MIDI_ERR_OK},
        {"RIFF", header_of("RIFF", 6, 0, 1, 96), MIDI_ERR_BAD_HEADER},
        {"header length 7", header_of("MThd", 7, 0, 1, 96), MIDI_ERR_BAD_HEADER},
        {"format 2", header_of("MThd", 6, 2, 1, 96), MIDI_ERR_UNSUPPORTED},
        {"format 0 with 2 tracks", header_of("MThd", 6, 0, 2, 96), MIDI_ERR_UNSUPPORTED},
        {"format 1 without tracks", header_of("MThd", 6, 1, 0, 96), MIDI_ERR_UNSUPPORTED},
        {"SMPTE division", header_of("MThd", 6, 1, 2, 0xE728), MIDI_ERR_UNSUPPORTED},
        {"header alone", header_of("MThd", 6, 1, 3, 96), MIDI_ERR_OK},
        {"blocked header", header_of("MThp", 6, 1, 3, 96), MIDI_ERR_OK},
        {"7 bytes of chunk header",
         join({header_of("MThd", 6, 0, 1, 96), Bytes(chunk.begin(), chunk.end() - 1)}), MIDI_ERR_OK},
        {"first chunk MTrk", join({header_of("MThd", 6, 0, 1, 96), chunk}), MIDI_ERR_OK},
        {"first chunk not MTrk", join({header_of("MThd", 6, 0, 1, 96), {'M', 'T', 'r', 'x', 0, 0, 0, 4}}),
         MIDI_ERR_INCONSISTENT},
        {"first chunk of 0x40000 bytes",
         join({header_of("MThd", 6, 0, 1, 96), {'M', 'T', 'r', 'k', 0, 4, 0, 0}}), MIDI_ERR_OK},
        {"first chunk above 0x40000 bytes",
         join({header_of("MThd", 6, 0, 1, 96), {'M', 'T', 'r', 'k', 0, 4, 0, 1}}), MIDI_ERR_INCONSISTENT},
    };
    // The length is narrowed to uint16_t, which is enough for every case here.
    for (const HeaderCase& c : cases)
        EXPECT_EQ(midiplayer_check_header(c.data.data(), (uint16_t)c.data.size()), c.expected) << c.name;
}

// One load case: a name, the whole content, and the result LoadedMidi is expected to report.
struct LoadCase {
    const char* name;
    Bytes content;
    int32_t expected;
};

// MIP message bodies (after F0 and the length): 7F, device, 0B, sub-ID, pairs, F7.
Bytes sysex(const Bytes& body) {
    // Writes a zero delta, F0, and the body length as one byte, so bodies must stay under 128
    // bytes to form a valid one-byte length.
    return join({{0x00, 0xF0, (uint8_t)body.size()}, body});
}

TEST(MidiLoad, RefusesMalformedContent) {
    // A lone note-on with no note-off. It gives the track a channel event without adding another
    // End of Track.
    const Bytes note = {0x00, 0x90, 0x3C, 0x40};
    // Source of the truncated cases: 13 bytes, and the whole file minus its last byte.
    const Bytes file = one_note_file();
    // A note cut short inside its chunk is inconsistent, but a chunk running past the content is
    // short. The tempo 0x0F4241 is 1000001 us, one above division 1 times 1000000. A tempo of 1 us
    // makes a frame shorter than one mix sample.
    const LoadCase cases[] = {
        {"format 0 with 2 tracks", smf(0, 96, {mtrk(ONE_NOTE), mtrk(ONE_NOTE)}), MIDI_ERR_UNSUPPORTED},
        {"13 bytes", Bytes(file.begin(), file.begin() + 13), MIDI_ERR_SHORT},
        {"first chunk not MTrk",
         join({header_of("MThd", 6, 0, 1, 96), {'X', 'T', 'r', 'k', 0, 0, 0, 4}, END_OF_TRACK}),
         MIDI_ERR_INCONSISTENT},
        {"no End of Track", smf(0, 96, {mtrk(note)}), MIDI_ERR_INCONSISTENT},
        {"byte after End of Track", smf(0, 96, {mtrk(join({note, END_OF_TRACK, {0x00}}))}),
         MIDI_ERR_INCONSISTENT},
        {"End of Track with length 1", file_of(join({note, {0x00, 0xFF, 0x2F, 0x01, 0x00}})),
         MIDI_ERR_INCONSISTENT},
        {"first event without status", file_of({0x00, 0x3C, 0x40}), MIDI_ERR_INCONSISTENT},
        {"note cut by the chunk end", smf(0, 96, {mtrk({0x00, 0x90, 0x3C})}), MIDI_ERR_INCONSISTENT},
        {"only meta events", file_of({0x00, 0xFF, 0x03, 0x01, 'A', 0x00, 0xFF, 0x58, 0x04, 4, 2, 24, 8}),
         MIDI_ERR_INCONSISTENT},
        {"MIP with channel 3 twice",
         file_of(join({sysex({0x7F, 0x7F, 0x0B, 0x01, 0x03, 0x02, 0x03, 0x04, 0xF7}), note})),
         MIDI_ERR_INCONSISTENT},
        {"MIP values 2, 4, 3",
         file_of(join({sysex({0x7F, 0x7F, 0x0B, 0x01, 0x00, 0x02, 0x01, 0x04, 0x02, 0x03, 0xF7}), note})),
         MIDI_ERR_INCONSISTENT},
        {"MIP channel 16", file_of(join({sysex({0x7F, 0x7F, 0x0B, 0x01, 0x10, 0x02, 0xF7}), note})),
         MIDI_ERR_INCONSISTENT},
        {"MIP inside an open SysEx",
         file_of(join({sysex({0x43, 0x01}), sysex({0x7F, 0x7F, 0x0B, 0x01, 0x00, 0x02, 0xF7}), note})),
         MIDI_ERR_INCONSISTENT},
        {"MIP channel without its value",
         file_of(join({sysex({0x7F, 0x7F, 0x0B, 0x01, 0x00, 0x02, 0x01, 0xF7}), note})),
         MIDI_ERR_INCONSISTENT},
        {"F7 after an open SysEx", file_of(join({sysex({0x43, 0x01}), {0x00, 0xF7, 0x01, 0xF7}, note})),
         MIDI_ERR_INCONSISTENT},
        {"SysEx longer than its chunk", file_of({0x00, 0xF0, 0x20, 0x7F}), MIDI_ERR_INCONSISTENT},
        {"chunk longer than the content", Bytes(file.begin(), file.end() - 1), MIDI_ERR_SHORT},
        {"second track missing", smf(1, 96, {mtrk(ONE_NOTE)}, 2), MIDI_ERR_SHORT},
        {"second chunk header cut", join({smf(1, 96, {mtrk(ONE_NOTE)}, 2), {'M', 'T', 'r', 'k', 0}}),
         MIDI_ERR_SHORT},
        {"division 0", one_note_file(0), MIDI_ERR_NOT_CAPABLE},
        {"division 4295 overflows", one_note_file(4295), MIDI_ERR_NOT_CAPABLE},
        {"tempo above division x 1000000",
         file_of(join({{0x00, 0xFF, 0x51, 0x03, 0x0F, 0x42, 0x41}, note}), 1), MIDI_ERR_NOT_CAPABLE},
        {"tempo 0", file_of(join({{0x00, 0xFF, 0x51, 0x03, 0x00, 0x00, 0x00}, note})), MIDI_ERR_NOT_CAPABLE},
        {"frame shorter than a mix sample", file_of(join({{0x00, 0xFF, 0x51, 0x03, 0x00, 0x00, 0x01}, note})),
         MIDI_ERR_NOT_CAPABLE},
    };
    // Each case loads independently, and only the reported result code is compared.
    for (const LoadCase& c : cases) {
        LoadedMidi midi(c.content);
        EXPECT_EQ(midi.result(), c.expected) << c.name;
    }
}

TEST(MidiLoad, AcceptsEdgesOfTheFormat) {
    const Bytes note = {0x00, 0x90, 0x3C, 0x40};
    // The division limit at the slowest tempo: 4 x 1073 x 1000000 = 4292000000, below 2^32 =
    // 4294967296, while 4 x 1074 x 1000000 = 4296000000 is above it. The MIP cases show that a
    // missing F7 and sub-ID 2 are both accepted.
    const LoadCase cases[] = {
        // Real SP-MIDI ringtones end their MIP message without 0xF7.
        {"MIP without its F7", file_of(join({sysex({0x7F, 0x7F, 0x0B, 0x01, 0x00, 0x01, 0x01, 0x08}), note})),
         MIDI_ERR_OK},
        {"MIP with sub-ID 2",
         file_of(join({sysex({0x7F, 0x7F, 0x0B, 0x02, 0x03, 0x02, 0x03, 0x01, 0xF7}), note})), MIDI_ERR_OK},
        {"tempo of division x 1000000", file_of(join({{0x00, 0xFF, 0x51, 0x03, 0x0F, 0x42, 0x40}, note}), 1),
         MIDI_ERR_OK},
        // The slowest tempo gives 4 frames per tick: 4 x division x 1000000 must stay below 2^32.
        {"division 1073 at the slowest tempo", file_of(join({tempo(0, 0xFFFFFF), note}), 1073), MIDI_ERR_OK},
        {"division 1074 at the slowest tempo", file_of(join({tempo(0, 0xFFFFFF), note}), 1074),
         MIDI_ERR_NOT_CAPABLE},
        {"division 4294", one_note_file(4294), MIDI_ERR_OK},
        {"F7 after a closed SysEx", file_of(join({sysex({0x43, 0xF7}), {0x00, 0xF7, 0x01, 0xF7}, note})),
         MIDI_ERR_OK},
        {"empty track chunk beside a full one", smf(1, 96, {mtrk(END_OF_TRACK), mtrk(ONE_NOTE)}),
         MIDI_ERR_OK},
    };
    // As in the refusal cases, only the result code is checked.
    for (const LoadCase& c : cases) {
        LoadedMidi midi(c.content);
        EXPECT_EQ(midi.result(), c.expected) << c.name;
    }
}

// Tick times add up as 0, 16, 32 (the skipped key pressure), 32 (the skipped channel pressure),
// then 48 for the remaining events, so skipping an event still advances time.
TEST(MidiReader, DecodesChannelMessages) {
    // Running status carries the note-on; velocity 0 turns it into a note-off with the note
    // alone; key pressure and channel pressure are skipped.
    const Bytes events = {
        0x00, 0x92, 0x3C, 0x40, // note-on, channel 3
        0x10, 0x3E, 0x50,       // running status
        0x10, 0xA2, 0x3C, 0x10, // key pressure: skipped
        0x00, 0xD2, 0x22,       // channel pressure: skipped
        0x10, 0x82, 0x3C, 0x00, // note-off
        0x00, 0x92, 0x3E, 0x00, // note-on with velocity 0
        0x00, 0xB5, 0x07, 0x64, // volume on channel 6
        0x00, 0xC5, 0x13,       // program 19
        0x00, 0xE5, 0x01, 0x40, // pitch bend LSB 1, MSB 64
    };
    const Bytes file = file_of(events);
    LoadedMidi midi(file);
    ASSERT_TRUE(midi.ok());
    const auto tracks = midi_track_events(midi.player());
    ASSERT_EQ(tracks.size(), 1u);
    // Data packs the second data byte high and the first low. Note-on 0x403C is velocity 0x40 with
    // note 0x3C, control 0x0764 is controller 7 with value 100, and pitch bend 0x4001 has MSB 0x40
    // high and LSB 1 low. Note-offs keep only the note.
    const std::vector<MidiEventRecord> expected = {
        ev(0, EVT_NOTE_ON, 2, 0x403C),     ev(16, EVT_NOTE_ON, 2, 0x503E), ev(48, EVT_NOTE_OFF, 2, 0x3C),
        ev(48, EVT_NOTE_OFF, 2, 0x3E),     ev(48, EVT_CONTROL, 5, 0x0764), ev(48, EVT_PROGRAM, 5, 0x13),
        ev(48, EVT_PITCH_BEND, 5, 0x4001),
    };
    EXPECT_EQ(tracks[0], expected);
    // The track's channel comes from its first channel message (channel 2), not from the later
    // channel 5 events.
    EXPECT_EQ(midi.player()->tracks[0]->channel, 2);
}

TEST(MidiReader, RunningStatusAfterMetaAndSysEx) {
    // After a meta event the running status is 0xFF, so "00 2F 00" reads as End of Track.
    const Bytes meta_file =
        smf(0, 96, {mtrk({0x00, 0x90, 0x3C, 0x40, 0x00, 0xFF, 0x01, 0x01, 'A', 0x00, 0x2F, 0x00})});
    LoadedMidi after_meta(meta_file);
    ASSERT_TRUE(after_meta.ok()); // the load demands End of Track exactly at the chunk end
    // Only the note-on is recorded; the text meta event and End of Track add no records.
    EXPECT_EQ(midi_track_events(after_meta.player())[0].size(), 1u);

    // After a skipped SysEx it is 0xF0: "01 44" reads as another (skipped) SysEx of one byte.
    // A universal real-time message is handed on, pointing at its length field.
    const Bytes events = {0x00, 0x90, 0x3C, 0x40, 0x00, 0xF0, 0x02, 0x43, 0xF7, 0x05, 0x01,
                          0x44, 0x00, 0xF0, 0x06, 0x7F, 0x7F, 0x04, 0x01, 0x40, 0xF7};
    const Bytes file = file_of(events);
    LoadedMidi after_sysex(file);
    ASSERT_TRUE(after_sysex.ok());
    const auto tracks = midi_track_events(after_sysex.player());
    ASSERT_EQ(tracks[0].size(), 2u);
    // Extra holds the message length (6), and sysex holds the bytes that follow the length field,
    // up to and including F7.
    MidiEventRecord universal = ev(5, EVT_SYSEX, 0, 0, 6);
    universal.sysex = {0x7F, 0x7F, 0x04, 0x01, 0x40, 0xF7};
    EXPECT_EQ(tracks[0][1], universal);
}

TEST(MidiReader, MetaEventsSetNamesAndChannel) {
    const Bytes events = {0x00, 0xFF, 0x03, 0x04, 'L',  'e',  'a', 'd', // track name
                          0x00, 0xFF, 0x04, 0x03, 'S',  'a',  'x',      // instrument name
                          0x00, 0xFF, 0x20, 0x01, 0x1F,                 // channel prefix: channel 16
                          0x00, 0xFF, 0x7F, 0x02, 0x00, 0x01,           // sequencer-specific: skipped
                          0x00, 0x90, 0x3C, 0x40};
    const Bytes file = file_of(events);
    LoadedMidi midi(file);
    ASSERT_TRUE(midi.ok());
    const MidiTrack* track = midi.player()->tracks[0];
    // The names are held as a pointer plus a length, not as terminated strings, so the length is
    // passed to build the string.
    EXPECT_EQ(std::string((const char*)track->name, track->name_length), "Lead");
    EXPECT_EQ(std::string((const char*)track->instrument_name, track->instrument_name_length), "Sax");
    EXPECT_EQ(track->channel, 15); // the prefix came first; the note-on does not override it
    // The channel prefix byte 0x1F gives zero-based channel 15, and that alone raises the channel
    // 16 flag.
    EXPECT_EQ(midi.player()->has_ch16_track, 1);
}

TEST(MidiLoad, DropsTracksWithoutEventsAndKeeps24) {
    // A track with only a name meta event has no playable event, so the load drops it.
    const Bytes meta_only = mtrk({0x00, 0xFF, 0x03, 0x01, 'X', 0x00, 0xFF, 0x2F, 0x00});
    std::vector<Bytes> chunks = {mtrk(ONE_NOTE), meta_only,
                                 mtrk({0x00, 0x91, 0x40, 0x40, 0x00, 0xFF, 0x2F, 0x00})};
    const Bytes dropping = smf(1, 96, chunks);
    LoadedMidi dropped(dropping);
    ASSERT_TRUE(dropped.ok());
    // The meta-only second chunk is gone, and the tracks after it move down.
    EXPECT_EQ(dropped.player()->track_count, 2);
    EXPECT_EQ(dropped.player()->tracks[1]->channel, 1); // the third chunk took the second slot
    // The emptied slot is null, not a stale pointer.
    EXPECT_EQ(dropped.player()->tracks[2], nullptr);

    // 30 tracks announced and present: the 25th chunk is never read (it is cut short here).
    std::vector<Bytes> thirty;
    // 24 one-note tracks, each on channel i mod 16.
    for (int i = 0; i < 24; i++)
        thirty.push_back(mtrk({0x00, (uint8_t)(0x90 | (i & 15)), 0x3C, 0x40, 0x00, 0xFF, 0x2F, 0x00}));
    // A 25th chunk header cut after one length byte. Reading it would fail the load, so the
    // success below shows the load stops after 24 tracks even though 30 are announced.
    thirty.push_back({'M', 'T', 'r', 'k', 0xFF});
    const Bytes thirty_file = smf(1, 96, thirty, 30);
    LoadedMidi many(thirty_file);
    ASSERT_TRUE(many.ok());
    EXPECT_EQ(many.player()->track_count, 24);
    EXPECT_EQ(midi_track_events(many.player()).size(), 24u);
}

struct DurationCase {
    const char* name;
    Bytes content;
    uint32_t duration_ms;
    uint8_t frames_per_tick; // after the load's rewind (tempo 500000)
    // Mix samples per control frame after the rewind.
    uint16_t frame_samples;
};

TEST(MidiLoad, MeasuresDurationsAcrossTempoChanges) {
    // Division 96: at 500000 us a tick is 3 frames of 35 samples (5.25 ms); at 250000, 3 frames
    // of 17 samples; at 1000000 the slower tempo raises frames_per_tick to 4 (52 samples).
    const Bytes note_288 = {0x00, 0x90, 0x3C, 0x40, 0x82, 0x20, 0x80, 0x3C, 0x40}; // 288 ticks
    // Faster: 192 ticks at 500000 us is 192 x 3 x 35 / 20 = 1008 ms, then 96 x 3 x 17 / 20 = 244
    // ms after integer division. Slower: the 4 frames a tick at 1000000 us stay in force after the
    // rewind, so frame_samples becomes 26 (4 x 26 = 104, close to 105 samples a tick). Division
    // 480: 288 x 21 / 20 = 302 ms.
    const DurationCase cases[] = {
        {"no tempo event", file_of(note_288), 288 * 3 * 35 / 20, 3, 35},
        {"faster after 192 ticks",
         smf(1, 96,
             {mtrk(join({tempo(0, 500000), {0x81, 0x40, 0xFF, 0x51, 0x03, 0x03, 0xD0, 0x90}, END_OF_TRACK})),
              mtrk(join({note_288, END_OF_TRACK}))}),
         1008 + 96 * 3 * 17 / 20, 3, 35},
        {"slower after 192 ticks",
         smf(1, 96,
             {mtrk(join({{0x81, 0x40, 0xFF, 0x51, 0x03, 0x0F, 0x42, 0x40}, END_OF_TRACK})),
              mtrk(join({note_288, END_OF_TRACK}))}),
         1008 + 96 * 4 * 52 / 20, 4, 26},
        {"division 480", file_of(note_288, 480), 288 * 1 * 21 / 20, 1, 21},
        // Tempo events are taken in reading order, track after track: the second track's
        // tempo at tick 0 adds no time and measures the rest from tick 0 again.
        {"tempo events in two tracks",
         smf(1, 96,
             {mtrk(join({tempo(0, 500000), {0x81, 0x40, 0xFF, 0x51, 0x03, 0x03, 0xD0, 0x90}, END_OF_TRACK})),
              mtrk(join({tempo(0, 500000), note_288, END_OF_TRACK}))}),
         1008 + 288 * 3 * 35 / 20, 3, 35},
    };
    for (const DurationCase& c : cases) {
        LoadedMidi midi(c.content);
        ASSERT_TRUE(midi.ok()) << c.name;
        EXPECT_EQ(midi.player()->duration_ms, c.duration_ms) << c.name;
        EXPECT_EQ(midi.player()->frames_per_tick, c.frames_per_tick) << c.name;
        EXPECT_EQ(midi.player()->frame_samples, c.frame_samples) << c.name;
        // After the load the tempo is back at the default, whatever tempo events the file holds.
        EXPECT_EQ(midi.player()->tempo, 500000u) << c.name;
        // 2000-sample blocks: whole frames of 2 x frame_samples output samples.
        EXPECT_EQ(midi.player()->block_frames, 2000 / (2 * c.frame_samples)) << c.name;
        // For example, frame_samples 35 gives 2000 / 70 = 28 frames, and 28 x 70 = 1960 samples.
        EXPECT_EQ(midi.player()->block_samples, 2 * c.frame_samples * (2000 / (2 * c.frame_samples)))
            << c.name;
    }
}

TEST(MidiLoad, RewindRestoresTheStartOfPlayback) {
    const Bytes file = one_note_file();
    LoadedMidi midi(file);
    ASSERT_TRUE(midi.ok());
    MidiPlayer* player = midi.player();
    // The lines that follow disturb playback state so that the rewind has something to restore.
    player->frame_pos = 1234;
    player->tempo = 250000;
    player->channels[4].volume = 7;
    player->channels[4].flags = CH_MIP_MUTED | CH_SUSTAIN_PEDAL;
    player->max_voices = 12;
    // Moves the track past its first event, so the rewind must read it again.
    midiplayer_track_next_event(player->tracks[0]);
    midiplayer_rewind(player);
    EXPECT_EQ(player->frame_pos, 0u);
    EXPECT_EQ(player->tempo, 500000u);
    EXPECT_EQ(player->channels[4].volume, 100);
    // The rewind clears the MIP mute but keeps the sustain pedal flag.
    EXPECT_EQ(player->channels[4].flags, CH_SUSTAIN_PEDAL);
    EXPECT_EQ(player->channels[4].gain, 10158); // volume 100 at unity master volume
    EXPECT_EQ(player->tracks[0]->event.type, EVT_NOTE_ON);
    EXPECT_EQ(player->tracks[0]->event.time, 0u);
    // After the rewind, channel 9 leads the MIP table, followed by the other channels in ascending
    // order.
    const uint8_t order[MIDI_MIP_ENTRIES] = {9, 0, 1, 2, 3, 4, 5, 6, 7, 8, 10, 11, 12, 13, 14, 15};
    for (int j = 0; j < MIDI_MIP_ENTRIES; j++) {
        EXPECT_EQ(player->mip_table[j].channel, order[j]);
        EXPECT_EQ(player->mip_table[j].mip, 12);
    }
}

// Block content: two tracks over two blocks. Track 1's note-off continues in block 2 under
// running status; track 2's first segment is empty and its note comes in block 2.
const Bytes T1_BLOCK1 = {0x00, 0x90, 0x3C, 0x40};
// The delta 0x60 is 96 ticks. Under block 1's running status, 3C 00 is a note-on with velocity 0,
// which reads as a note-off, and End of Track follows.
const Bytes T1_BLOCK2 = {0x60, 0x3C, 0x00, 0x00, 0xFF, 0x2F, 0x00};
// The delta 0x81 0x00 is 128 ticks: a note-on on channel 2, then a note-off 16 ticks later at 144,
// then End of Track.
const Bytes T2_BLOCK2 = {0x81, 0x00, 0x91, 0x40, 0x40, 0x10, 0x81, 0x40, 0x00, 0x00, 0xFF, 0x2F, 0x00};
// Block 1 gives track 2 an empty segment; block 2 carries segments for both tracks.
const std::vector<BlockSegments> TWO_BLOCKS = {{T1_BLOCK1, {}}, {T1_BLOCK2, T2_BLOCK2}};

TEST(MidiBlocks, BothVariantsLoadTheStandardEvents) {
    // The same tracks with their block segments joined, as a standard file for reference.
    const Bytes standard = smf(1, 96, {mtrk(join({T1_BLOCK1, T1_BLOCK2})), mtrk(T2_BLOCK2)});
    LoadedMidi reference(standard);
    ASSERT_TRUE(reference.ok());
    const auto expected = midi_track_events(reference.player());
    // Track 2 holds its note-on and note-off.
    ASSERT_EQ(expected[1].size(), 2u);

    for (const Bytes& content : {mthp(1, 2, 96, TWO_BLOCKS), mthc(1, 2, 96, TWO_BLOCKS)}) {
        LoadedMidi midi(content);
        // content[3] is the last magic byte, 'p' or 'c', and names the variant in a failure
        // message.
        ASSERT_TRUE(midi.ok()) << content[3];
        EXPECT_EQ(midi.player()->track_count, 2);
        EXPECT_EQ(midi.player()->duration_ms, reference.player()->duration_ms);
        EXPECT_EQ(midi_track_events(midi.player()), expected) << content[3];
    }
}

TEST(MidiBlocks, PlaybackMovesAllTracksToTheNextBlockTogether) {
    for (const Bytes& content : {mthp(1, 2, 96, TWO_BLOCKS), mthc(1, 2, 96, TWO_BLOCKS)}) {
        LoadedMidi midi(content);
        ASSERT_TRUE(midi.ok());
        MidiPlayer* player = midi.player();
        // After the rewind track 1 waits with its note-on; track 2's segment is empty.
        EXPECT_EQ(player->tracks[0]->event.type, EVT_NOTE_ON);
        EXPECT_EQ(player->tracks[1]->event.type, EVT_NONE);
        // The used-up segment yields no event but does not end the track; it waits for the next
        // block.
        EXPECT_EQ(midiplayer_track_next_event(player->tracks[0]), nullptr); // segment used up
        // One seek loads block 2 for every track at once.
        midiplayer_block_seek(player, nullptr, MIDI_SEEK_NEXT_BLOCK, 0, nullptr);
        EXPECT_EQ(player->tracks[0]->event.type, EVT_NOTE_OFF);
        // Times keep counting across blocks: 96 is the absolute tick, not a delta from the block
        // start.
        EXPECT_EQ(player->tracks[0]->event.time, 96u);
        EXPECT_EQ(player->tracks[1]->event.type, EVT_NOTE_ON);
        EXPECT_EQ(player->tracks[1]->event.time, 128u);
        if (player->variant == MIDI_VARIANT_COMPRESSED) {
            // Block indexes count from 1, so the second block is index 2.
            EXPECT_EQ(player->packed_block_index, 2);
            // Rewinding unpacks block 1 again.
            midiplayer_rewind(player);
            EXPECT_EQ(player->packed_block_index, 1);
            EXPECT_EQ(player->tracks[0]->event.type, EVT_NOTE_ON);
            EXPECT_EQ(player->tracks[0]->event.time, 0u);
            EXPECT_EQ(player->tracks[1]->event.type, EVT_NONE);
            // No block after the last one.
            midiplayer_block_seek(player, nullptr, MIDI_SEEK_NEXT_BLOCK, 0, nullptr);
            midiplayer_block_seek(player, nullptr, MIDI_SEEK_NEXT_BLOCK, 0, nullptr);
            EXPECT_EQ(player->packed_block_index, 2);
        }
    }
}

TEST(MidiBlocks, RefusesMalformedBlocks) {
    // A whole track: note-on at 0, note-off at 96, then End of Track.
    const Bytes note_end = join({T1_BLOCK1, {0x60, 0x80, 0x3C, 0x40}, END_OF_TRACK});
    const Bytes blocked = mthp(0, 1, 96, {{note_end}});
    Bytes oversized_block = blocked_header(0, 1, 96);
    const Bytes too_long = block_of({note_end});
    oversized_block.insert(oversized_block.end(), too_long.begin(), too_long.end());
    oversized_block[16] += 1; // block length one beyond the content
    Bytes segment_beyond_block = mthp(0, 1, 96, {{note_end}});
    segment_beyond_block[16 + 4 + 1] += 1; // segment length one beyond its block
    // Compressed content starts with the MThc magic and one byte, here 1, which the 'no block
    // count' case leaves out.
    Bytes unpacked_too_large = {'M', 'T', 'h', 'c', 1};
    // 2048 zero bytes padded after a valid block push the unpacked length past 2048.
    const Bytes big = packed_block(join({blocked_header(0, 1, 96), block_of({note_end}), Bytes(2048, 0)}));
    unpacked_too_large.insert(unpacked_too_large.end(), big.begin(), big.end());
    Bytes packed_cut = mthc(0, 1, 96, {{note_end}});
    // Dropping the last packed byte makes the content short.
    packed_cut.pop_back();

    // The blocked header is checked first, so format 2 is unsupported. Without a terminator a
    // missing End of Track is short, but with one it is inconsistent.
    const LoadCase cases[] = {
        {"blocked, whole", blocked, MIDI_ERR_OK},
        {"blocked, header check", join({header_of("MThp", 6, 2, 1, 96), Bytes(8, 0)}), MIDI_ERR_UNSUPPORTED},
        {"blocked, 15 bytes", Bytes(blocked.begin(), blocked.begin() + 15), MIDI_ERR_SHORT},
        {"blocked, block beyond the content", oversized_block, MIDI_ERR_SHORT},
        {"blocked, segment beyond its block", segment_beyond_block, MIDI_ERR_INCONSISTENT},
        {"blocked, no End of Track and no terminator", mthp(0, 1, 96, {{T1_BLOCK1}}, false), MIDI_ERR_SHORT},
        {"blocked, no End of Track before the terminator", mthp(0, 1, 96, {{T1_BLOCK1}}),
         MIDI_ERR_INCONSISTENT},
        {"blocked, empty chain", mthp(0, 1, 96, {}), MIDI_ERR_INCONSISTENT},
        {"compressed, single block without End of Track", mthc(0, 1, 96, {{T1_BLOCK1}}),
         MIDI_ERR_INCONSISTENT},
        {"compressed, unpacked length above 2048", unpacked_too_large, MIDI_ERR_INCONSISTENT},
        {"compressed, packed bytes cut", packed_cut, MIDI_ERR_SHORT},
        {"compressed, no block count", {'M', 'T', 'h', 'c'}, MIDI_ERR_SHORT},
        {"compressed, block 1 shorter than its header",
         join({{'M', 'T', 'h', 'c', 1}, packed_block({1, 2, 3})}), MIDI_ERR_INCONSISTENT},
    };
    for (const LoadCase& c : cases) {
        LoadedMidi midi(c.content);
        EXPECT_EQ(midi.result(), c.expected) << c.name;
    }
}

TEST(MidiBlocks, SegmentCountSmallerThanTrackCountEndsTracks) {
    // The header announces 3 tracks, the blocks carry segments for 2: the third track ends at
    // once, has no events and is dropped.
    const std::vector<BlockSegments> blocks = {{join({T1_BLOCK1, T1_BLOCK2}), T2_BLOCK2}};
    for (const Bytes& content : {mthp(1, 3, 96, blocks), mthc(1, 3, 96, blocks)}) {
        LoadedMidi midi(content);
        ASSERT_TRUE(midi.ok());
        // The announced third track ends at once with no events and is dropped.
        EXPECT_EQ(midi.player()->track_count, 2);
    }
    // A track cut off by a later block without its segment never met its End of Track.
    const std::vector<BlockSegments> cut = {{T1_BLOCK1, {0x00, 0x91, 0x40, 0x40}}, {T1_BLOCK2}};
    const Bytes cut_file = mthp(1, 2, 96, cut);
    LoadedMidi midi(cut_file);
    EXPECT_EQ(midi.result(), MIDI_ERR_INCONSISTENT);
}

TEST(MidiBlocks, UnpackedLengthMismatchIsReportedAndPlayed) {
    const Bytes note_end = join({T1_BLOCK1, {0x60, 0x80, 0x3C, 0x40}, END_OF_TRACK});
    const Bytes unpacked = join({blocked_header(0, 1, 96), block_of({note_end})});
    // The second argument declares an unpacked length one byte longer than the real one.
    const Bytes content = join({{'M', 'T', 'h', 'c', 1}, packed_block(unpacked, (int)unpacked.size() + 1)});
    // Earlier reports are cleared first so that only this load's reports are counted.
    clear_hook_reports();
    LoadedMidi midi(content);
    // The mismatch is reported through the assert hook, but the content still loads.
    EXPECT_TRUE(midi.ok());
    ASSERT_FALSE(assert_reports().empty());
    EXPECT_EQ(assert_reports()[0].format, "assert (%hs)\n%hs(%d)");
    // Cleared again so later tests start with no reports.
    clear_hook_reports();
}

TEST(MidiLoad, EveryAllocationIsReturned) {
    // The baseline is taken before anything is allocated.
    const uint32_t before = mem_current_bytes();
    {
        const Bytes good = mthc(1, 2, 96, TWO_BLOCKS);
        // The second track is cut right after its 0x90 status, so the load fails partway and must
        // still return what it allocated.
        const Bytes bad = smf(1, 96, {mtrk(ONE_NOTE), mtrk({0x00, 0x90})});
        LoadedMidi loaded(good);
        EXPECT_TRUE(loaded.ok());
        LoadedMidi failed(bad);
        EXPECT_EQ(failed.result(), MIDI_ERR_INCONSISTENT);
    }
    EXPECT_EQ(mem_current_bytes(), before);
}

} // namespace
