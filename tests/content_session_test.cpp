// Content played as the simulator plays it (ContentSession), audio files, and kestrel-tool's
// render, info and adpcm subcommands run as a user runs them.
// SPDX-License-Identifier: GPL-2.0-or-later
#include <gtest/gtest.h>

#include <filesystem>

#include <math.h>
#include <stdio.h>

#include <string>
#include <vector>

#include "adpcm/adpcm_codec.h"
#include "authoring/adpcm_encoder.h"
#include "host/audio_file.h"
#include "host/content_file.h"
#include "host/content_session.h"
#include "support/midi_fixtures.h"
#include "support/tool_run.h"

namespace {

using kestrel::ContentSession;

// Builds count samples of a sine at hz sampled at rate, rounded to the nearest integer by lrint,
// with phase 0 at index 0, so samples[0] is always 0; for example tone(8000, 1000, 16000, 12000)
// gives 16 samples a cycle and peaks near ±12000.
std::vector<int16_t> tone(size_t count, double hz, double rate, double amplitude) {
    std::vector<int16_t> samples(count);
    for (size_t i = 0; i < count; i++)
        samples[i] = (int16_t)lrint(amplitude * sin(2 * M_PI * hz * (double)i / rate));
    return samples;
}

// Encodes a 440 Hz tone at amplitude 8000 and wraps the codes in content whose header carries rate
// and silence_ms; duration follows from samples / rate, so 16000 samples at 16000 Hz make the 1000
// ms checked below.
std::vector<uint8_t> adpcm_content(size_t samples, uint16_t rate, uint16_t silence_ms = 0) {
    kestrel::AdpcmContentSpec spec;
    spec.sample_rate = rate;
    spec.trailing_silence_ms = silence_ms;
    return kestrel::adpcm_build_content(spec, kestrel::adpcm_encode(tone(samples, 440, rate, 8000)));
}

// The same session is reused for every refused case after a good load, so each failed load must
// leave loaded() false rather than keep the earlier content, and every error must name the file
// passed in.
TEST(ContentSession, LoadsAndRefusesContentAsTheSimulatorDoes) {
    std::string error;
    ContentSession session;
    ASSERT_EQ(session.load(adpcm_content(16000, 16000), error), ContentSession::LoadResult::Loaded) << error;
    EXPECT_EQ(session.codec_index(), CODEC_INDEX_ADPCM);
    EXPECT_EQ(session.duration_ms(), 1000u);
    // Blocks are 2000 samples here, the size every render test below counts in.
    EXPECT_EQ(session.instance()->StreamInfo->BlockSamples, 2000);
    EXPECT_EQ(session.instance()->StreamInfo->ContentLength, session.content().size());

    // Flipping one header bit is relied on to give a rate the codec refuses while the tag is still
    // recognised, which is what separates Refused from Unrecognised.
    std::vector<uint8_t> bad_rate = adpcm_content(16, 16000);
    bad_rate[15] ^= 1;
    // The first three cases match no codec; the last two are recognised but rejected, and the
    // truncated one is cut from bad_rate, so it keeps the flipped bit as well.
    const struct {
        const char* what;
        std::vector<uint8_t> content;
        ContentSession::LoadResult result;
    } cases[] = {
        {"empty", {}, ContentSession::LoadResult::Unrecognised},
        {"shorter than any tag", {'a', 'u', 'd', 'i', 'o'}, ContentSession::LoadResult::Unrecognised},
        {"text", std::vector<uint8_t>(100, 'x'), ContentSession::LoadResult::Unrecognised},
        {"unsupported rate", bad_rate, ContentSession::LoadResult::Refused},
        {"header only, codes cut", std::vector<uint8_t>(bad_rate.begin(), bad_rate.begin() + 24),
         ContentSession::LoadResult::Refused},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(session.load(c.content, error, "x.adp"), c.result) << c.what;
        EXPECT_FALSE(session.loaded()) << c.what;
        EXPECT_NE(error.find("x.adp"), std::string::npos) << error;
    }
}

// 1 s at 8000 Hz plus 50 ms of trailing silence: the framework consumes 3276/16384 of a source
// sample per output sample, so the 8000 samples and the 400 samples of silence (asked for in
// requests of about 400) end in the 22nd block; every block is 2000 samples.
TEST(ContentSession, RendersWholeBlocksUntilTheContentEnds) {
    // Worked number: 8000 + 400 source samples × 16384 / 3276 ≈ 42010 output samples, just over 21
    // blocks of 2000, so rendering stops after the 22nd whole block, 44000 samples.
    std::string error;
    ContentSession session;
    ASSERT_EQ(session.load(adpcm_content(8000, 8000, 50), error), ContentSession::LoadResult::Loaded);
    std::vector<int16_t> rendered;
    kestrel::RenderSummary summary;
    // Appends every block handed over and returns true each time, so rendering runs until the
    // content ends or the bound is reached.
    auto sink = [&](const int16_t* samples, size_t count) {
        rendered.insert(rendered.end(), samples, samples + count);
        return true;
    };
    // A bound of 0 renders to the end of the content; summary.finished says the content ran out.
    ASSERT_TRUE(kestrel::render_session(session, 0, sink, summary));
    EXPECT_TRUE(summary.finished);
    EXPECT_EQ(summary.samples, 22u * 2000);
    EXPECT_EQ(rendered.size(), summary.samples);
    // After a full run the session itself reports the content finished.
    EXPECT_TRUE(session.finished());

    // A second run starts again from the beginning; a bound cuts the last block.
    std::vector<int16_t> first = rendered;
    rendered.clear();
    // The bound 4321 is not a multiple of 2000, so the third block is cut after 321 samples;
    // finished stays false because the bound stopped the run before the content ended.
    ASSERT_TRUE(kestrel::render_session(session, 4321, sink, summary));
    EXPECT_FALSE(summary.finished);
    EXPECT_EQ(summary.samples, 4321u);
    // Equal to the first run's prefix, which shows the second run restarted from the beginning
    // rather than continuing where the first ended.
    EXPECT_EQ(rendered, std::vector<int16_t>(first.begin(), first.begin() + 4321));
}

TEST(AudioFile, WavRoundTripAndResampling) {
    const std::string path = ::testing::TempDir() + "/kestrel_audio_file.wav";
    const std::vector<int16_t> samples = tone(8000, 1000, 16000, 12000);
    std::string error;
    ASSERT_TRUE(kestrel::write_wav_mono(path, 16000, samples.data(), samples.size(), error)) << error;
    std::vector<int16_t> back;
    uint32_t rate = 0;
    // A target rate of 0 keeps the file's own rate, so the samples come back unchanged and the
    // rate out-parameter reports 16000.
    ASSERT_TRUE(kestrel::read_audio_mono(path, 0, back, error, &rate)) << error;
    EXPECT_EQ(rate, 16000u);
    EXPECT_EQ(back, samples);
    // Resampled to 8000 Hz: half the samples, the same 1000 Hz tone at the same level.
    ASSERT_TRUE(kestrel::read_audio_mono(path, 8000, back, error)) << error;
    // 16000 Hz to 8000 Hz halves the count: 8000 samples become about 4000, with 2 samples of
    // slack.
    EXPECT_NEAR((double)back.size(), 4000, 2);
    const std::vector<int16_t> expected = tone(back.size(), 1000, 8000, 12000);
    // Only the interior is compared, skipping 200 samples at each end, each sample within 60 of
    // the ideal 1000 Hz tone at 8000 Hz.
    for (size_t i = 200; i + 200 < back.size(); i++)
        ASSERT_NEAR(back[i], expected[i], 60) << i;
    EXPECT_FALSE(kestrel::read_audio_mono(::testing::TempDir() + "/missing.wav", 0, back, error));
    remove(path.c_str());
}

TEST(AudioFile, RatesTheEncodersCannotUseAreRefused) {
    // A header's rate of 1 Hz would size the resampler's output from it.
    const std::string path = ::testing::TempDir() + "/kestrel_audio_rate.wav";
    const std::vector<int16_t> samples = tone(2000, 100, 8000, 12000);
    std::string error;
    std::vector<int16_t> back;
    for (const uint32_t rate : {1u, 999u}) {
        // Writing accepts rates of 1 and 999 Hz; only reading with resampling refuses them.
        ASSERT_TRUE(kestrel::write_wav_mono(path, rate, samples.data(), samples.size(), error)) << error;
        // Resampling to 16000 Hz is refused, and the message must name the header's rate.
        EXPECT_FALSE(kestrel::read_audio_mono(path, 16000, back, error)) << rate;
        EXPECT_NE(error.find("sample rate " + std::to_string(rate) + " Hz cannot be used"), std::string::npos)
            << error;
        // Kept at its own rate, it needs no resampling and reads.
        EXPECT_TRUE(kestrel::read_audio_mono(path, 0, back, error)) << error;
        EXPECT_EQ(back, samples);
    }
    std::vector<float> out;
    // 1000 samples from 1 Hz to 1000000 Hz would ask for about 10^9 output samples, which
    // resample_mono refuses rather than allocate.
    EXPECT_FALSE(kestrel::resample_mono(std::vector<float>(1000), 1, 1000000, out, error));
    EXPECT_NE(error.find("too long to resample"), std::string::npos) << error;
    remove(path.c_str());
}

// Runs sox --i with option on path through the shell, stderr merged into the text, reads
// everything in 256-byte chunks and strips trailing newlines and spaces; if popen fails the result
// is empty, so the comparisons below fail.
std::string sox_info(const std::string& option, const std::string& path) {
    FILE* pipe = popen(("sox --i " + option + " '" + path + "' 2>&1").c_str(), "r");
    std::string text;
    char chunk[256];
    size_t got;
    while (pipe && (got = fread(chunk, 1, sizeof chunk, pipe)) > 0)
        text.append(chunk, got);
    if (pipe)
        pclose(pipe);
    while (!text.empty() && (text.back() == '\n' || text.back() == ' '))
        text.pop_back();
    return text;
}

// A 10 s stereo WAV at 44100 Hz through `adpcm` and `render`: a 40000 Hz mono WAV that sox
// reads, 10 s long plus the part of the last 50 ms block that the end of the stream spills into.
TEST(KestrelTool, RenderOfEncodedTenSecondWav) {
    const std::string dir = ::testing::TempDir();
    const std::string wav = dir + "/kestrel_ten_seconds.wav";
    const std::string adp = dir + "/kestrel_ten_seconds.adp";
    const std::string out = dir + "/kestrel_ten_seconds_out.wav";
    // Builds the input with sox: 10 s, two channels at 44100 Hz, two sines at half volume; the
    // test needs sox on the PATH.
    ASSERT_EQ(system(("sox -n -r 44100 -c 2 -b 16 '" + wav + "' synth 10 sine 440 sine 660 vol 0.5").c_str()),
              0);

    // Every rate reuses the same adp and out paths, each run overwriting the last; SCOPED_TRACE
    // tags any failure with the rate.
    for (const char* rate : {"8000", "11000", "16000", "22000"}) {
        SCOPED_TRACE(rate);
        ToolRun run = run_tool("adpcm '" + wav + "' -o '" + adp + "' --rate " + rate);
        ASSERT_EQ(run.status, 0) << run.output;
        run = run_tool("render '" + adp + "' -o '" + out + "'");
        ASSERT_EQ(run.status, 0) << run.output;
        // render's report must name the codec and a speed factor against real time.
        EXPECT_NE(run.output.find("ADPCM"), std::string::npos) << run.output;
        EXPECT_NE(run.output.find("x real time"), std::string::npos) << run.output;
        EXPECT_EQ(sox_info("-r", out), "40000");
        EXPECT_EQ(sox_info("-c", out), "1");
        EXPECT_EQ(sox_info("-b", out), "16");
        // 10 s at 40000 Hz is 400000 samples; whole 2000-sample blocks (50 ms) mean the count is a
        // multiple of 2000 and at most one block more, 402000.
        const long samples = atol(sox_info("-s", out).c_str());
        EXPECT_EQ(samples % 2000, 0);
        EXPECT_GE(samples, 400000);
        EXPECT_LE(samples, 402000);
    }
    remove(wav.c_str());
    remove(adp.c_str());
    remove(out.c_str());
}

// Status 0 is success or help, 2 an argument error and 1 a failure on the input or the content, as
// the cases show.
TEST(KestrelTool, ExitStatusesAndMessages) {
    const std::string dir = ::testing::TempDir();
    const std::string adp = dir + "/kestrel_status.adp";
    const std::string text = dir + "/kestrel_status.txt";
    const std::vector<uint8_t> content = adpcm_content(4000, 8000);
    std::string error;
    ASSERT_TRUE(kestrel::write_file(adp, content.data(), content.size(), error));
    ASSERT_TRUE(kestrel::write_file(text, "hello", 5, error));
    // A WAV whose header declares 1 Hz: the encoders refuse it rather than resample from it.
    const std::string slow = dir + "/kestrel_status_1hz.wav";
    // 1000 samples of constant 100, written with a header rate of 1 Hz.
    const std::vector<int16_t> slow_samples(1000, 100);
    ASSERT_TRUE(kestrel::write_wav_mono(slow, 1, slow_samples.data(), slow_samples.size(), error)) << error;
    const struct {
        std::string arguments;
        int status;
        const char* says;
    } cases[] = {
        {"render --help", 0, "usage: kestrel-tool render"},
        {"info --help", 0, "usage: kestrel-tool info"},
        {"adpcm --help", 0, "usage: kestrel-tool adpcm"},
        {"render", 2, "INPUT is required"},
        {"render '" + adp + "' -o out.mp3", 2, ".wav, .flac or .raw"},
        {"render '" + adp + "' --seconds x", 2, "--seconds"},
        {"render '" + dir + "/missing.adp'", 1, "cannot open"},
        {"render '" + text + "' -o '" + dir + "/t.raw'", 1, "no codec recognises"},
        {"render '" + adp + "' -o '" + dir + "/s.raw' --seconds 0.1", 0, "4000 samples"},
        {"info '" + adp + "'", 0, "ADPCM"},
        {"info '" + text + "'", 1, "no codec recognises"},
        {"adpcm '" + text + "' -o '" + dir + "/x.adp'", 1, "cannot read"},
        {"adpcm in.wav -o x.adp --rate 44100", 2, "--rate"},
        {"adpcm in.wav -o x.adp --loop 10:5:2", 2, "END must lie after START"},
        {"adpcm in.wav -o x.adp --loop 10:20", 2, "START:END:COUNT"},
        {"adpcm in.wav -o x.adp --loop-mode forever", 2, "--loop-mode"},
        {"adpcm in.wav", 2, "--output is required"},
        {"speex " KESTREL_SOURCE_DIR "/tests/data/speech_16k.flac -o '" + dir +
             "/x.spx' --frames-per-chunk 100 --quality 10",
         1, "more than a chunk's 255 bytes"},
        {"adpcm '" + slow + "' -o '" + dir + "/x.adp'", 1, "sample rate 1 Hz cannot be used"},
        {"speex '" + slow + "' -o '" + dir + "/x.spx'", 1, "sample rate 1 Hz cannot be used"},
    };
    // Each case must give its status and message, and no run may let libspeex's own buffer notice
    // into the output.
    for (const auto& c : cases) {
        const ToolRun run = run_tool(c.arguments);
        EXPECT_EQ(run.status, c.status) << c.arguments << "\n" << run.output;
        EXPECT_NE(run.output.find(c.says), std::string::npos) << c.arguments << "\n" << run.output;
        EXPECT_EQ(run.output.find("Buffer too small"), std::string::npos)
            << "libspeex's own notices stay out";
    }
    remove(adp.c_str());
    remove(text.c_str());
    remove(slow.c_str());
}

// Loops given in milliseconds land on decoder steps and must fit the audio.
TEST(KestrelTool, AdpcmLoopsAreWrittenIntoTheSegmentTable) {
    // 16000 samples at 16000 Hz: 1 s of audio, so loop positions run from 0 to 16000.
    const std::string dir = ::testing::TempDir();
    const std::string wav = dir + "/kestrel_loops.wav";
    const std::string adp = dir + "/kestrel_loops.adp";
    const std::vector<int16_t> samples = tone(16000, 440, 16000, 8000);
    std::string error;
    ASSERT_TRUE(kestrel::write_wav_mono(wav, 16000, samples.data(), samples.size(), error));
    // Positions are samples or take an ms suffix; 100ms is 1600 samples and 900ms is 14400 at
    // 16000 Hz, and 2003 falls to 2000 on a decoder step.
    ToolRun run = run_tool("adpcm '" + wav + "' -o '" + adp +
                           "' --loop 100ms:2003:3 --loop 2400:900ms:2 --loop-mode extra --silence 250");
    ASSERT_EQ(run.status, 0) << run.output;
    std::vector<uint8_t> content;
    ASSERT_TRUE(kestrel::read_file(adp, content, error));
    AdpcmHeader header;
    ASSERT_TRUE(adpcm_read_header(content.data(), (uint32_t)content.size(), &header));
    EXPECT_EQ(header.SampleRate, 16000);
    // 16000 samples give 8000 bytes of data, two samples to a byte.
    EXPECT_EQ(header.DataLength, 8000u);
    EXPECT_EQ(header.LoopMode, ADPCM_LOOP_EXTRA);
    EXPECT_EQ(header.TrailingSilenceMs, 250);
    ASSERT_EQ(header.SegmentCount, 2);
    AdpcmSegment segment;
    adpcm_read_segment(content.data() + ADPCM_HEADER_BYTES, 0, &segment);
    EXPECT_EQ(segment.Start, 1600u);
    EXPECT_EQ(segment.End, 2000u) << "2003 rounds down to a step";
    EXPECT_EQ(segment.Count, 3);
    adpcm_read_segment(content.data() + ADPCM_HEADER_BYTES, 1, &segment);
    EXPECT_EQ(segment.Start, 2400u);
    EXPECT_EQ(segment.End, 14400u);
    EXPECT_EQ(segment.Count, 2);
    // What the format cannot hold, or would report another duration for than plays, is refused.
    const struct {
        const char* loops;
        int status;
        const char* says;
    } refused[] = {
        {"--loop 0:20000:2", 1, "beyond"},
        {"--loop 0:8000:2 --loop 4000:12000:2", 1, "without overlaps"},
        {"--loop 8000:12000:2 --loop 0:4000:2", 1, "without overlaps"},
        {"--loop 0:8000:2 --loop-mode chain", 1, "a chain must run from sample 0 to the end"},
        {"--loop 0:8000:2 --loop 8004:end:2 --loop-mode chain", 1, "each loop begins where"},
        {"--loop 0:end:65535", 1, "duration arithmetic"},
        {"--loop end:end:2", 2, "positions are samples"},
    };
    // Each refused set must give its status and message and leave no output file behind; end:end
    // is an argument error (status 2), the rest fail on the audio (status 1).
    for (const auto& r : refused) {
        run = run_tool("adpcm '" + wav + "' -o '" + dir + "/kestrel_refused.adp' " + r.loops);
        EXPECT_EQ(run.status, r.status) << r.loops << "\n" << run.output;
        EXPECT_NE(run.output.find(r.says), std::string::npos) << r.loops << "\n" << run.output;
        EXPECT_FALSE(std::filesystem::exists(dir + "/kestrel_refused.adp")) << r.loops;
    }
    // Worked chain: 0 to 8000 played twice is 16000 samples (1.0 s) and 8000 to the end played
    // three times is 24000 samples (1.5 s), so the tool reports 2.500 s.
    run =
        run_tool("adpcm '" + wav + "' -o '" + adp + "' --loop 0:8000:2 --loop 8000:end:3 --loop-mode chain");
    ASSERT_EQ(run.status, 0) << run.output;
    EXPECT_NE(run.output.find("duration 2.500 s"), std::string::npos) << run.output;
    remove(wav.c_str());
    remove(adp.c_str());
}

// info shows the tempo that plays (not the default the player starts from), track names
// written in Latin-1 as UTF-8, and ends with a line feed.
TEST(KestrelTool, InfoShowsThePlayingTempoAndUtf8Names) {
    // The path is TempDir() with no separating slash, unlike the other tests here.
    const std::string mid = ::testing::TempDir() + "kestrel_info_tempo.mid";
    const Bytes track = {0x00, 0xFF, 0x03, 0x04, 'C', 'a',  'f',  0xE9, 0x00, 0xFF, 0x51, 0x03, 0x0F, 0x42,
                         0x40, 0x00, 0x90, 60,   100, 0x60, 0x80, 60,   0,    0x00, 0xFF, 0x2F, 0x00};
    // A format-0 file with one track at division 96.
    const Bytes song = smf(0, 96, {mtrk(track)});
    std::string error;
    ASSERT_TRUE(kestrel::write_file(mid, song.data(), song.size(), error)) << error;
    const ToolRun run = run_tool("info '" + mid + "'");
    ASSERT_EQ(run.status, 0) << run.output;
    // The test expects the tempo set in the track, not the player's starting default, to be
    // reported.
    EXPECT_NE(run.output.find("tempo:             60 bpm at the start"), std::string::npos) << run.output;
    // The name must appear quoted and in UTF-8.
    EXPECT_NE(run.output.find("\"Caf\xC3\xA9\""), std::string::npos) << run.output;
    // back() is safe here only because the status check above has passed and info printed
    // something.
    EXPECT_EQ(run.output.back(), '\n');
    remove(mid.c_str());
}

} // namespace
