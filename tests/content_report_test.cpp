// What info reports beyond the codecs' answers: a Speex stream's length measured by playing it
// through, and a sound sequence item by item; both for built content, content cut short and
// hostile content, as functions and through `kestrel-tool info`.
// SPDX-License-Identifier: GPL-2.0-or-later
#include <gtest/gtest.h>
#include <math.h>
#include <stdio.h>
#include <stdlib.h>
#include <unistd.h>

#include "authoring/sound_sequence_builder.h"
#include "authoring/speex_encoder.h"
#include "codec/codec.h"
#include "host/content_file.h"
#include "host/sequence_report.h"
#include "host/speex_length.h"
#include "soundseq/sndseq_codec.h"
#include "speex/speex_codec.h"
#include "support/tool_run.h"

namespace {

using kestrel::SequenceItemReport;
using kestrel::SequenceReport;
using kestrel::SpeexLength;

// A sine of amplitude 3000 advancing 0.3 radians a sample, SPEEX_FRAME_SAMPLES samples per frame,
// is encoded at quality 4 with `frames_per_chunk` frames in each chunk. A failed encode is
// recorded and the empty output returned.
std::vector<uint8_t> speex_stream(size_t frames, int frames_per_chunk = 1) {
    std::vector<int16_t> samples(frames * SPEEX_FRAME_SAMPLES);
    for (size_t i = 0; i < samples.size(); i++)
        samples[i] = (int16_t)(3000 * sin((double)i * 0.3));
    std::vector<uint8_t> out;
    std::string error;
    kestrel::SpeexEncodeOptions options;
    options.frames_per_chunk = frames_per_chunk;
    options.quality = 4;
    EXPECT_TRUE(kestrel::encode_speex_stream(samples, options, out, error)) << error;
    return out;
}

// Reads a whole file; when it cannot be read, a test failure is recorded and empty bytes are
// returned.
std::vector<uint8_t> file_bytes(const std::string& path) {
    std::vector<uint8_t> data;
    std::string error;
    EXPECT_TRUE(kestrel::read_file(path, data, error)) << error;
    return data;
}

// Overwrites, rather than inserts, four bytes at `at` with `value`, lowest byte first; `out` must
// already hold at + 4 bytes.
void put_le32(std::vector<uint8_t>& out, size_t at, uint32_t value) {
    for (int i = 0; i < 4; i++)
        out[at + i] = (uint8_t)(value >> (8 * i));
}

// The codec plays one frame before it reads the first chunk, then every frame of the chunks;
// with 0 frames per chunk, a chunk for every frame. The walk tells where the stream ends.
TEST(SpeexLength, MeasuredByPlayingThroughTheCodec) {
    // 50 one-frame chunks give 50 + 1 = 51 frames. 50 frames four to a chunk need 13 chunks, the
    // last padded to 4, so 13 × 4 + 1 = 53.
    const std::vector<uint8_t> whole = speex_stream(50), chunked = speex_stream(50, 4);
    // Losing the last 3 bytes breaks into the last chunk, leaving 49 whole chunks and 49 + 1 = 50
    // frames.
    std::vector<uint8_t> cut_chunk(whole.begin(), whole.end() - 3);
    // Losing only the final byte keeps all 50 chunks, but the walk ends at the content's end
    // instead of at a zero length byte.
    std::vector<uint8_t> no_end(whole.begin(), whole.end() - 1);
    // Frames per chunk 0: three chunks of one byte, each played as one (rejected, repeated) frame.
    const std::vector<uint8_t> zero_per_chunk = {'R', 'A',  'W', 'S',  'P', 'X',  0, 0,
                                                 1,   0xFF, 1,   0xFF, 1,   0xFF, 0};
    // In the zero case each chunk plays as one frame, with no extra frame first, so 3 chunks make
    // 3 frames.
    const struct {
        const char* what;
        std::vector<uint8_t> stream;
        uint32_t frames_per_chunk;
        uint64_t chunks, frames;
        SpeexLength::End end;
    } cases[] = {
        {"one frame a chunk", whole, 1, 50, 51, SpeexLength::End::ZeroByte},
        {"four frames a chunk (the last padded)", chunked, 4, 13, 53, SpeexLength::End::ZeroByte},
        {"last chunk cut", cut_chunk, 1, 49, 50, SpeexLength::End::CutChunk},
        {"no zero length byte", no_end, 1, 50, 51, SpeexLength::End::ContentEnd},
        {"zero frames a chunk", zero_per_chunk, 0, 3, 3, SpeexLength::End::ZeroByte},
    };
    for (const auto& c : cases) {
        SpeexLength length;
        std::string error;
        ASSERT_TRUE(kestrel::measure_speex_stream(c.stream.data(), (uint32_t)c.stream.size(), length, error))
            << c.what << ": " << error;
        EXPECT_EQ(length.frames_per_chunk, c.frames_per_chunk) << c.what;
        EXPECT_EQ(length.chunks, c.chunks) << c.what;
        EXPECT_EQ(length.end, c.end) << c.what;
        EXPECT_TRUE(length.measured) << c.what;
        EXPECT_EQ(length.expected_frames, c.frames) << c.what;
        EXPECT_EQ(length.played_frames, c.frames) << c.what;
        // Every frame lasts 20 ms, so 51 frames report 1020 ms.
        EXPECT_EQ(length.duration_ms(), c.frames * 20) << c.what;
    }
}

// Streams whose chunks promise more than the limit are not decoded; content the codec refuses
// is refused.
TEST(SpeexLength, BoundedAndRefused) {
    // 255 frames in each one-byte chunk: 1000 chunks promise 255001 frames.
    std::vector<uint8_t> endless = {'R', 'A', 'W', 'S', 'P', 'X', 0, 255};
    // 1000 chunks of one data byte each, closed by a zero length byte, promise 1000 × 255 + 1
    // frames.
    for (int i = 0; i < 1000; i++)
        endless.insert(endless.end(), {1, 0x55});
    endless.push_back(0);
    SpeexLength length;
    std::string error;
    ASSERT_TRUE(kestrel::measure_speex_stream(endless.data(), (uint32_t)endless.size(), length, error));
    EXPECT_EQ(length.expected_frames, 255001u);
    // A promise that large is reported but not played: measured stays false and no frame is
    // decoded.
    EXPECT_FALSE(length.measured);
    EXPECT_EQ(length.played_frames, 0u);

    const std::vector<uint8_t> refused[] = {
        {'R', 'A', 'W', 'S', 'P', 'X', 1, 0, 0}, // 256 frames a chunk
        {'R', 'A', 'W', 'S', 'P', 'X', 0},       // header cut short
        {'R', 'A', 'W', 'S', 'P', 'Y', 0, 1, 0}, // not a Speex stream
    };
    // Each malformed stream is refused, with the codec's refusal in the error text.
    for (const std::vector<uint8_t>& stream : refused) {
        EXPECT_FALSE(kestrel::measure_speex_stream(stream.data(), (uint32_t)stream.size(), length, error));
        EXPECT_NE(error.find("refuses"), std::string::npos) << error;
    }
}

// Four items written as on the command line. Content is attached after parsing, the two chime
// items share the same ADPCM bytes, and the Speex item has a fixed 1000 ms.
std::vector<uint8_t> built_sequence(const std::vector<uint8_t>& adpcm, const std::vector<uint8_t>& speex) {
    std::vector<kestrel::SequenceItem> items(4);
    std::string error;
    EXPECT_TRUE(kestrel::parse_sequence_item("chime.adp:repeat=2:volume=0.5", items[0], error));
    EXPECT_TRUE(kestrel::parse_sequence_item("silence:500", items[1], error));
    EXPECT_TRUE(kestrel::parse_sequence_item("voice.spx:duration=1000", items[2], error));
    EXPECT_TRUE(kestrel::parse_sequence_item("chime.adp", items[3], error));
    items[0].content = items[3].content = adpcm;
    items[2].content = speex;
    return kestrel::build_sound_sequence(items);
}

// A built sequence, item by item, as the sequence codec plays it.
TEST(SequenceReport, ListsTheItemsOfABuiltSequence) {
    // KESTREL_SOURCE_DIR is a string literal joined to the path at compile time.
    const std::vector<uint8_t> adpcm = file_bytes(KESTREL_SOURCE_DIR "/content/chime.adp");
    const std::vector<uint8_t> speex = speex_stream(40);
    const std::vector<uint8_t> content = built_sequence(adpcm, speex);
    SequenceReport report;
    std::string error;
    ASSERT_TRUE(kestrel::sequence_report(content.data(), (uint32_t)content.size(), report, error)) << error;
    EXPECT_TRUE(report.problems.empty()) << report.problems[0];
    // Records: length, volume, repeat, offset; silence; length, duration, offset; length, offset.
    EXPECT_EQ(report.record_count, 10u);
    // 10 records in 80 bytes: 8 bytes a record.
    EXPECT_EQ(report.record_bytes, 80u);
    ASSERT_EQ(report.items.size(), 4u);
    // Item content follows the header and the record area. The chime is embedded once, so the
    // Speex stream starts right after it.
    const uint32_t adpcm_at = SNDSEQ_HEADER_BYTES + 80, speex_at = adpcm_at + (uint32_t)adpcm.size();
    const SequenceItemReport &chime = report.items[0], &silence = report.items[1], &voice = report.items[2],
                             &again = report.items[3];
    EXPECT_TRUE(chime.completed && silence.completed && voice.completed && again.completed);
    EXPECT_EQ(chime.codec, CODEC_INDEX_ADPCM);
    EXPECT_TRUE(chime.opens);
    EXPECT_EQ(chime.offset, adpcm_at);
    EXPECT_EQ(chime.bytes, adpcm.size());
    EXPECT_EQ(chime.repeats, 2);
    // volume=0.5 in Q14 is 0.5 × 16384 = 8192.
    EXPECT_EQ(chime.volume_q14, 8192);
    EXPECT_EQ(chime.first_record, 0u);
    EXPECT_EQ(chime.records, 4u);
    EXPECT_GT(chime.content_ms, 0u);
    EXPECT_TRUE(silence.silence);
    EXPECT_EQ(silence.duration_ms, 500);
    EXPECT_EQ(voice.codec, CODEC_INDEX_SPEEX);
    EXPECT_EQ(voice.offset, speex_at);
    EXPECT_EQ(voice.bytes, speex.size());
    EXPECT_EQ(voice.duration_ms, 1000);
    EXPECT_TRUE(voice.content_ms_measured);
    // The 40 encoded frames play as 41, with one before the first chunk, at 20 ms each: 820 ms.
    EXPECT_EQ(voice.content_ms, 41u * 20);
    EXPECT_EQ(again.offset, adpcm_at) << "a file used twice is embedded once";
    EXPECT_EQ(again.content_ms, chime.content_ms);
    // repeat=2 plays the chime 3 times. Then come 500 ms of silence, the Speex item cut or padded
    // to its fixed 1000 ms, and the chime once more.
    EXPECT_EQ(report.total_ms, 3 * chime.content_ms + 500 + 1000 + chime.content_ms);
    EXPECT_EQ(report.unstated_ms, 0u) << "the Speex item's fixed duration counts";
}

// Sequences cut short or made by hand: each problem is named, nothing is read outside.
TEST(SequenceReport, NamesWhatDoesNotPlayAsWritten) {
    const std::vector<uint8_t> adpcm = file_bytes(KESTREL_SOURCE_DIR "/content/chime.adp");
    const std::vector<uint8_t> good = built_sequence(adpcm, speex_stream(10));
    // Records are 8 bytes with the value in the last four. Item 1's offset is its fourth record,
    // so its value sits at header + 3 × 8 + 4.
    const size_t first_offset = SNDSEQ_HEADER_BYTES + 3 * 8 + 4; // item 1's offset record's value
    std::vector<uint8_t> past = good, address = good, nested = good, unknown = good, odd = good;
    put_le32(past, first_offset, 0x7FFFFFFF);
    // Rewrites the tag half of that same record.
    put_le32(address, first_offset - 4, SNDSEQ_TAG_CONTENT_ADDRESS);
    // Item 1 points at the sequence itself, item 4 at bytes no codec knows.
    put_le32(nested, first_offset, 0);
    // The tenth record, item 4's offset, is pointed at the record area just after the header.
    put_le32(unknown, SNDSEQ_HEADER_BYTES + 9 * 8 + 4, SNDSEQ_HEADER_BYTES);
    // 79 is 9 × 8 + 7, which leaves 7 bytes that make no whole 8-byte record.
    put_le32(odd, 16, 79);
    const struct {
        const char* what;
        std::vector<uint8_t> content;
        const char* says;
    } cases[] = {
        {"cut inside the header", std::vector<uint8_t>(good.begin(), good.begin() + 16),
         "inside the 20-byte header"},
        {"cut inside the records", std::vector<uint8_t>(good.begin(), good.begin() + 50),
         "record area is cut short"},
        {"cut inside an item",
         std::vector<uint8_t>(good.begin(), good.begin() + SNDSEQ_HEADER_BYTES + 80 + 100),
         "item 1's length record states"},
        {"offset past the end", past, "item 1's content offset 2147483647 lies past"},
        {"memory address", address, "item 1 names its content by a memory address"},
        {"a sequence as an item", nested, "item 1 is itself a sound sequence"},
        {"content no codec knows", unknown, "item 4's content is recognised by no codec"},
        {"a partial record", odd, "last 7 bytes make no whole record"},
    };
    // Every damaged case still returns true; the damage shows only as named problems, and all of
    // them are searched together.
    for (const auto& c : cases) {
        // Exactly sized, so that a read past the content shows under the sanitizers.
        const std::vector<uint8_t> content = c.content;
        SequenceReport report;
        std::string error;
        ASSERT_TRUE(kestrel::sequence_report(content.data(), (uint32_t)content.size(), report, error))
            << c.what << ": " << error;
        std::string problems;
        for (const std::string& problem : report.problems)
            problems += problem + "\n";
        EXPECT_NE(problems.find(c.says), std::string::npos) << c.what << "\n" << problems;
    }
    SequenceReport report;
    std::string error;
    // A plain ADPCM file is not a sound sequence, so no report is made at all.
    EXPECT_FALSE(kestrel::sequence_report(adpcm.data(), (uint32_t)adpcm.size(), report, error));
}

// `kestrel-tool info` lists a built sequence's items and measures a Speex stream made from a WAV
// of known length; content cut short is described, then refused with exit status 1.
TEST(KestrelTool, InfoListsSequenceItemsAndMeasuresSpeex) {
    // The directory name carries the process id, so runs at the same time do not share files.
    const std::string dir = ::testing::TempDir() + "kestrel_info_report_" + std::to_string(getpid());
    // This needs sox on the PATH. It writes a 3.24 s, 300 Hz sine as an 8000 Hz mono 16-bit WAV
    // beside a copy of chime.adp.
    ASSERT_EQ(system(("rm -rf '" + dir + "' && mkdir -p '" + dir +
                      "' && cp " KESTREL_SOURCE_DIR "/content/chime.adp '" + dir +
                      "' && sox -n -r 8000 -c 1 -b 16 '" + dir + "/voice.wav' synth 3.24 sine 300")
                         .c_str()),
              0);
    // Every command runs inside the directory.
    const std::string in = "cd '" + dir + "' && " KESTREL_BINARY_DIR "/tools/kestrel-tool ";
    ToolRun run = run_shell(in + "speex voice.wav -o voice.spx");
    ASSERT_EQ(run.status, 0) << run.output;
    run = run_shell(in + "info voice.spx");
    ASSERT_EQ(run.status, 0) << run.output;
    const size_t at = run.output.find("duration:");
    ASSERT_NE(at, std::string::npos) << run.output;
    EXPECT_NE(run.output.find(" s (measured by decoding)\n", at), std::string::npos) << run.output;
    // atof reads the number right after the 9 characters of "duration:", skipping the spaces
    // before it.
    const double seconds = atof(run.output.c_str() + at + 9);
    // 0.020 s is one 20 ms frame.
    EXPECT_NEAR(seconds, 3.24, 0.020) << "within one frame of the WAV's length\n" << run.output;

    // The same first three items as built_sequence, without its final chime.
    run = run_shell(in + "seq -o ring.seq chime.adp:repeat=2:volume=0.5 silence:500 voice.spx:duration=1000");
    ASSERT_EQ(run.status, 0) << run.output;
    run = run_shell(in + "info ring.seq");
    ASSERT_EQ(run.status, 0) << run.output;
    for (const char* line :
         {"items:             3\n", "  item 1           ADPCM, ", "; played 3 times; volume 0.50\n",
          "  item 2           silence, 0.500 s\n", "  item 3           Speex, ",
          " s measured by decoding; cut or padded to 1.000 s\n"})
        EXPECT_NE(run.output.find(line), std::string::npos) << line << "\n" << run.output;
    // Speex items without a fixed duration count 0 in the sequence's duration; info adds them up.
    run = run_shell(in + "seq -o twice.seq voice.spx:repeat=1 && " KESTREL_BINARY_DIR
                         "/tools/kestrel-tool info twice.seq");
    // repeat=1 plays the stream twice, so the 6520 ms are 2 × 3260 ms, within a frame of the WAV's
    // 3.24 s each time.
    ASSERT_EQ(run.status, 0) << run.output;
    EXPECT_NE(run.output.find("twice.seq: 1 item, "), std::string::npos) << run.output;
    EXPECT_NE(run.output.find(
                  " bytes, duration 0 ms (its Speex items, which the duration counts as 0, play 6520 ms "
                  "more)\n"),
              std::string::npos)
        << run.output;
    EXPECT_NE(run.output.find("duration:          0.000 s"), std::string::npos) << run.output;
    EXPECT_NE(run.output.find("Speex items:       play 6.520 s more"), std::string::npos) << run.output;

    // Each cut file is described and then refused with status 1. head -c 7 leaves a Speex header
    // too short for the codec.
    const struct {
        const char* command;
        const char* says;
    } refused[] = {
        {"head -c 40 ring.seq > cut.seq && $TOOL info cut.seq", "the record area is cut short"},
        {"head -c 2000 ring.seq > cut.seq && $TOOL info cut.seq", "the content is cut short"},
        {"head -c 1000 voice.spx > cut.spx && $TOOL info cut.spx", "the stream is cut short"},
        {"head -c 7 voice.spx > cut.spx && $TOOL info cut.spx", "the Speex codec refuses this content"},
    };
    for (const auto& r : refused) {
        // TOOL is set in the shell so each command can call the tool after cutting its input.
        run = run_shell("cd '" + dir + "' && TOOL=" KESTREL_BINARY_DIR "/tools/kestrel-tool && " + r.command);
        EXPECT_EQ(run.status, 1) << r.command << "\n" << run.output;
        EXPECT_NE(run.output.find(r.says), std::string::npos) << r.command << "\n" << run.output;
    }

    // A damaged stream: libspeex's notice for every damaged frame is counted in render's report
    // instead of reaching the terminal.
    run =
        run_shell("cd '" + dir +
                  "' && cp voice.spx bad.spx && for at in 60 200 400 700 1000 1500 2000 2600; do printf "
                  "'\\377\\377\\377\\377\\377\\377' | dd of=bad.spx bs=1 seek=$at conv=notrunc 2>/dev/null; "
                  "done && " KESTREL_BINARY_DIR "/tools/kestrel-tool render bad.spx -o bad.wav");
    // Eight 6-byte runs of 0xFF are written into a copy with conv=notrunc, which keeps the file's
    // length; render still succeeds.
    EXPECT_EQ(run.status, 0) << run.output;
    EXPECT_NE(run.output.find("  libspeex: "), std::string::npos) << run.output;
    EXPECT_NE(run.output.find(" of a damaged stream, the first: \"notification: "), std::string::npos)
        << run.output;
    // No line of output may begin with a raw notification. This looks after each newline, and the
    // next check looks at the very start, where rfind from position 0 can match only a prefix.
    EXPECT_EQ(run.output.find("\nnotification: "), std::string::npos) << run.output;
    EXPECT_NE(run.output.rfind("notification: ", 0), 0u) << run.output;

    // Every file is played through for its level, which is what render reports for it.
    for (const char* file : {"chime.adp", "voice.spx", "ring.seq"}) {
        // The figures after "  level: " in render's output, up to the end of that line, must
        // appear unchanged on info's level line for the same file.
        const ToolRun rendered = run_shell(in + "render " + file + " -o out.wav");
        ASSERT_EQ(rendered.status, 0) << rendered.output;
        const size_t level = rendered.output.find("  level: ");
        ASSERT_NE(level, std::string::npos) << rendered.output;
        const std::string figures =
            rendered.output.substr(level + 9, rendered.output.find('\n', level) - level - 9);
        run = run_shell(in + "info " + file);
        EXPECT_NE(run.output.find("level:             " + figures + "\n"), std::string::npos)
            << figures << "\n"
            << run.output;
    }
    // Removes the directory; the exit status is not checked.
    system(("rm -rf '" + dir + "'").c_str());
}

} // namespace
