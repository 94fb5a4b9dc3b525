// Tone lines: parsing, playing them through the QEL and SAPI codecs as an instance of their
// own, and kestrel-tool tone.
// SPDX-License-Identifier: GPL-2.0-or-later
#include <gtest/gtest.h>

#include <stdio.h>

#include <algorithm>

#include "authoring/tone_line.h"
#include "codec/platform.h"
#include "host/audio_file.h"
#include "support/codec_bank.h"
#include "support/tool_run.h"

namespace {

using kestrel::Tone;
using kestrel::ToneCodec;
using kestrel::ToneLine;
using kestrel::ToneOptions;

// Tones are whitespace-separated KEY:START-END items. Reusing the same vector for the second call
// shows that parsing replaces its contents rather than appending, since exactly two tones are
// expected afterwards.
TEST(ToneLineText, Parses) {
    std::vector<Tone> tones;
    std::string error;
    ASSERT_TRUE(kestrel::parse_tone_line("60:0-500 62:500-1000", tones, error)) << error;
    EXPECT_EQ(tones, (std::vector<Tone>{{60, 0, 500}, {62, 500, 1000}}));
    // Leading, trailing and tab whitespace are tolerated, and keys 0 and 127 with an end of
    // 3600000 are accepted as the outer limits.
    ASSERT_TRUE(kestrel::parse_tone_line("  0:10-11\t127:20-3600000 ", tones, error)) << error;
    EXPECT_EQ(tones, (std::vector<Tone>{{0, 10, 11}, {127, 20, 3600000}}));

    // Each text must be refused with an error holding the fragment. Keys past 127 or below 0, an
    // end past 3600000, a plus sign, an empty span and an overlap are refused. 499 overlaps the
    // tone ending at 500, while the abutting tones at 500 in the first case pass.
    const struct {
        const char* text;
        const char* error;
    } refused[] = {
        {"", "no tones"},
        {"60", "KEY:START-END"},
        {"60:0", "KEY:START-END"},
        {"128:0-10", "KEY:START-END"},
        {"-1:0-10", "KEY:START-END"},
        {"60:0-3600001", "KEY:START-END"},
        {"60:0-99999999999", "KEY:START-END"},
        {"60:+1-10", "KEY:START-END"},
        {"60:10-10", "must end after it starts"},
        {"60:0-500 62:499-1000", "before the tone before it ends"},
    };
    // The same tones and error objects are reused throughout, and the trace names the text when a
    // case fails.
    for (const auto& r : refused) {
        SCOPED_TRACE(r.text);
        EXPECT_FALSE(kestrel::parse_tone_line(r.text, tones, error));
        EXPECT_NE(error.find(r.error), std::string::npos) << error;
    }
}

// The limits depend on the codec. QEL accepts 255 with 0 but refuses 127 with 5, while SAPI
// accepts 127 with 127 but refuses 0 with 0 and 128 with 0.
TEST(ToneLineText, OptionsFitTheCodec) {
    const std::vector<Tone> tones = {{60, 0, 500}, {62, 500, 33267}};
    std::string error;
    EXPECT_TRUE(kestrel::check_tone_options(tones, {ToneCodec::Qel, 255, 0}, error));
    EXPECT_FALSE(kestrel::check_tone_options(tones, {ToneCodec::Qel, 127, 5}, error))
        << "QEL plays program 79";
    EXPECT_TRUE(kestrel::check_tone_options(tones, {ToneCodec::Sapi, 127, 127}, error)) << error;
    EXPECT_FALSE(kestrel::check_tone_options(tones, {ToneCodec::Sapi, 0, 0}, error));
    EXPECT_FALSE(kestrel::check_tone_options(tones, {ToneCodec::Sapi, 128, 0}, error));
    // A lone tone ending at 32768 is refused under SAPI with 100 and 0, although the line above
    // passes a line ending at 33267 with 127 and 127.
    EXPECT_FALSE(kestrel::check_tone_options({{60, 0, 32768}}, {ToneCodec::Sapi, 100, 0}, error));
}

using Block = std::vector<int16_t>;

// The blocks of 2000 samples a line renders until it reports finished (at most limit).
std::vector<Block> play(ToneLine& line, size_t limit = 1000) {
    CodecInstance* instance = line.instance();
    // Only the first 2000 samples of this buffer are kept for each block.
    std::vector<int16_t> buffer(2330);
    std::vector<Block> blocks;
    // The limit stops a line that never reports finished from looping forever.
    while (blocks.size() < limit) {
        codec_render(instance, buffer.data(), 2000);
        blocks.emplace_back(buffer.begin(), buffer.begin() + 2000);
        // The check follows the copy, so the block in which the line finishes is kept as the last
        // one.
        if (instance->Caps->IsFinished(instance->State))
            break;
    }
    return blocks;
}

// The 4 ms steps of a rendered line that hold sound.
std::vector<bool> sounding_steps(const std::vector<Block>& blocks) {
    std::vector<int16_t> all;
    for (const Block& b : blocks)
        all.insert(all.end(), b.begin(), b.end());
    std::vector<bool> steps;
    // 160 samples is 4 ms at 40000 Hz, the rate at which a 2000-sample block spans 50 ms. A
    // trailing run shorter than 160 samples is dropped.
    for (size_t at = 0; at + 160 <= all.size(); at += 160)
        steps.push_back(
            std::any_of(all.begin() + at, all.begin() + at + 160, [](int16_t s) { return s != 0; }));
    return steps;
}

// Each tone sounds from the step its start falls in to about its end, the line ends after its
// last tone, and a rewind plays it again exactly.
TEST(ToneLinePlayback, BothCodecsPlayTheLine) {
    const InstalledCodecBank bank;
    // The baseline is taken after the bank exists, so the final check covers only what each line
    // and its instance allocate, and they must free it all.
    const uint32_t before = mem_current_bytes();
    for (ToneCodec codec : {ToneCodec::Qel, ToneCodec::Sapi}) {
        SCOPED_TRACE(codec == ToneCodec::Qel ? "QEL" : "SAPI");
        // A 100 ms tone, a 100 ms gap, then a second tone ending at 300 ms.
        ToneLine line({{69, 0, 100}, {72, 200, 300}}, {codec, 127, 0});
        std::string error;
        ASSERT_TRUE(line.open(2000, error)) << error;
        CodecInstance* instance = line.instance();
        EXPECT_EQ(instance->CodecIndex, codec == ToneCodec::Qel ? CODEC_INDEX_QEL : CODEC_INDEX_SAPI);
        // The duration is the end of the last tone.
        EXPECT_EQ(instance->Caps->Control(instance->State, CODEC_CTRL_GET_DURATION, 0, 0), 300);

        const std::vector<Block> blocks = play(line);
        // 7 blocks of 50 ms is 350 ms, and the finish is reported during the block covering 300 to
        // 350 ms.
        ASSERT_EQ(blocks.size(), 7u) << "300 ms of tones, then the block in which the last one ends";
        // 350 is the 7 blocks rendered, not the 300 ms of tones.
        EXPECT_EQ(instance->Caps->Control(instance->State, CODEC_CTRL_GET_POSITION, 0, 0), 350);
        const std::vector<bool> steps = sounding_steps(blocks);
        // Steps 0, 10 and 23 are 0, 40 and 92 ms, inside the first tone. Steps 50, 60 and 73 are
        // 200, 240 and 292 ms, inside the second.
        for (size_t s : {0, 10, 23, 50, 60, 73})
            EXPECT_TRUE(steps[s]) << "step " << s;
        // Steps 27, 40 and 49 are 108, 160 and 196 ms, in the gap. Steps 77 and 80 are 308 and 320
        // ms, after the line's end.
        for (size_t s : {27, 40, 49, 77, 80})
            EXPECT_FALSE(steps[s]) << "step " << s;

        // After the rewind, the second rendering must match the first sample for sample.
        codec_reset(instance);
        EXPECT_EQ(play(line), blocks);
    }
    EXPECT_EQ(mem_current_bytes(), before);
}

TEST(ToneLinePlayback, VolumeReachesTheToneCodec) {
    const InstalledCodecBank bank;
    // Default options are used.
    ToneLine line({{69, 0, 100}}, {});
    std::string error;
    ASSERT_TRUE(line.open(2000, error)) << error;
    const std::vector<Block> full = play(line);
    // The volume is set before the rewind, so the second playback also shows that the rewind keeps
    // it.
    codec_set_volume(line.instance(), 8192);
    codec_reset(line.instance());
    const std::vector<Block> half = play(line);
    ASSERT_EQ(half.size(), full.size());
    const auto peak = [](const Block& b) { return *std::max_element(b.begin(), b.end()); };
    EXPECT_GT(peak(full[0]), 0);
    // 8192 halves the peak of the first block, within 2.
    EXPECT_NEAR(peak(half[0]), peak(full[0]) / 2, 2) << "the volume survives the rewind";
}

// kestrel-tool tone renders to WAV with the default bank beside the tool.
TEST(KestrelTool, ToneRendersALine) {
    const std::string wav = ::testing::TempDir() + "/kestrel_tone_line.wav";
    for (const char* codec : {"", " --sapi --program 5 --velocity 90"}) {
        SCOPED_TRACE(codec);
        // Removing a stale file makes the read below check only this run's output.
        remove(wav.c_str());
        // The quoted argument holds two tones, and the third comes as a separate argument, so the
        // tool must gather tones across arguments to report 3.
        const ToolRun run = run_tool("tone -o '" + wav + "' '60:0-500 62:500-1000' 64:1000-1200" + codec);
        ASSERT_EQ(run.status, 0) << run.output;
        EXPECT_NE(run.output.find("3 tones"), std::string::npos) << run.output;
        std::vector<int16_t> samples;
        std::string error;
        uint32_t rate = 0;
        ASSERT_TRUE(kestrel::read_audio_mono(wav, 0, samples, error, &rate)) << error;
        EXPECT_EQ(rate, 40000u);
        // 48000 samples at 40000 Hz is 1.2 s, the end of the last tone. The upper bound is 12 s.
        EXPECT_GE(samples.size(), 48000u);
        EXPECT_LE(samples.size(), 40000u * 12);
        // The first tone starts at 0, so the first 50 ms must hold sound.
        EXPECT_TRUE(std::any_of(samples.begin(), samples.begin() + 2000, [](int16_t s) { return s != 0; }));
    }
    remove(wav.c_str());

    // Status 2 is expected for refused arguments: no output, an mp3 name, overlapping tones,
    // velocity 300, or program 3 under the default codec. Status 1 is expected for a bank that
    // cannot be opened.
    const struct {
        const char* arguments;
        int status;
    } refused[] = {
        {"tone 60:0-500", 2},
        {"tone -o x.mp3 60:0-500", 2},
        {"tone -o x.wav 60:0-500 61:400-600", 2},
        {"tone -o x.wav --velocity 300 60:0-500", 2},
        {"tone -o x.wav --program 3 60:0-500", 2},
        {"tone -o x.wav --bank /nonexistent/bank.wbk 60:0-500", 1},
    };
    for (const auto& r : refused) {
        const ToolRun run = run_tool(r.arguments);
        EXPECT_EQ(run.status, r.status) << r.arguments << "\n" << run.output;
    }
    // Help must exit with status 0.
    EXPECT_EQ(run_tool("tone --help").status, 0);
}

} // namespace
