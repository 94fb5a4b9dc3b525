// The MIDI codec: probing, creation with the capability check and its one error report, the
// render carry that gives every call exactly its block, the control queries, the shared bank,
// and the block variants rendering sample for sample like their source.
// SPDX-License-Identifier: GPL-2.0-or-later
#include <gtest/gtest.h>

#include <string.h>

#include <algorithm>

#include "authoring/midi_pack.h"
#include "codec/codec.h"
#include "codec/platform.h"
#include "midi/midi_codec.h"
#include "support/codec_bank.h"
#include "support/midi_fixtures.h"
#include "support/test_bank.h"
#include "support/test_hooks.h"

namespace {

// Delta 0 and the end-of-track meta event; every track built here ends with it, and a track
// without it is refused (see LoadFailuresReportTheirMessage).
const Bytes END_OF_TRACK = {0x00, 0xFF, 0x2F, 0x00};

// Concatenates the parts in order into one event stream.
Bytes join(std::initializer_list<Bytes> parts) {
    Bytes out;
    for (const Bytes& part : parts)
        out.insert(out.end(), part.begin(), part.end());
    return out;
}

// A set-tempo meta event at delta 0 whose three data bytes are usec's low 24 bits, most
// significant first; higher bits are dropped.
Bytes tempo_event(uint32_t usec) {
    return {0x00, 0xFF, 0x51, 0x03, (uint8_t)(usec >> 16), (uint8_t)(usec >> 8), (uint8_t)usec};
}

// Two tracks at division 96: a named melody on channel 1 and drums on channel 10.
Bytes song() {
    // The tests read this track's name as "Tune!", 5 bytes long, and expect its channel 1 to
    // report as 0.
    const Bytes melody =
        join({{0x00, 0xFF, 0x03, 0x05, 'T', 'u', 'n', 'e', '!'},
              {0x00, 0x90, 60, 100, 0x30, 0x80, 60, 0, 0x00, 0x90, 64, 90, 0x30, 0x80, 64, 0},
              {0x00, 0xB0, 7, 120, 0x00, 0xE0, 0, 80, 0x00, 0x90, 67, 110, 0x60, 0x80, 67, 0},
              END_OF_TRACK});
    const Bytes drums = join(
        {{0x00, 0x99, 36, 120, 0x18, 0x99, 38, 100, 0x18, 0x99, 36, 120, 0x48, 0x89, 36, 0}, END_OF_TRACK});
    // Format 1, division 96, two tracks; ControlQueries expects a 1008 ms duration at 120 bpm.
    return smf(1, 96, {mtrk(melody), mtrk(drums)});
}

// Built once and kept for the whole run, so it outlives every fixture instance; open() points each
// new player at it.
TestBank& bank() {
    static TestBank instance({melodic(0, {TestRegion().loop(0, 63).art({{0, ART_RELEASE, 40}})}),
                              drum_kit({TestRegion().keys(35, 81)})},
                             {square_wave(64)});
    return instance;
}

// SetUp clears the hook reports so error_reports() sees only this test's; TearDown destroys
// instance, so tests that destroy early set it to nullptr before the next open.
class MidiCodec : public ::testing::Test {
  protected:
    void SetUp() override {
        clear_hook_reports();
        info.BlockSamples = 2000;
    }
    void TearDown() override { codec_destroy(instance); }

    // Returns nullptr when creation refuses the content; on success it replaces the player's bank
    // with the test bank, whatever bank creation took.
    CodecInstance* open(const Bytes& content) {
        info.ContentLength = (uint32_t)content.size();
        instance = codec_create(CODEC_INDEX_MIDI, content.data(), &info);
        if (instance)
            player()->bank = bank().get();
        return instance;
    }
    MidiCodecState* state() { return (MidiCodecState*)instance->State; }
    MidiPlayer* player() { return state()->player; }
    // Calls the codec's Control entry directly on its state, with both arguments defaulting to 0.
    CodecControlResult control(uint16_t command, CodecControlArg arg1 = 0, CodecControlArg arg2 = 0) {
        return instance->Caps->Control(instance->State, command, arg1, arg2);
    }

    // Zeroed, so only BlockSamples from SetUp and ContentLength from open() carry values.
    CodecStreamInfo info = {};
    CodecInstance* instance = nullptr;
};

TEST_F(MidiCodec, ProbeChecksHeadersAndShortMagics) {
    const Bytes file = song();
    const uint8_t mthc[10] = {'M', 'T', 'h', 'c', 1, 2, 3, 4, 5, 6};
    const uint8_t riff[10] = {'R', 'I', 'F', 'F', 1, 2, 3, 4, 5, 6};
    Bytes format2 = file;
    // Byte 9 is the low byte of the header's format field, so the copy declares format 2, which
    // probe and CHECK_CONTENT refuse.
    format2.at(9) = 2;
    const struct {
        const char* name;
        const uint8_t* data;
        uint16_t length;
        uint8_t expected;
    } cases[] = {
        {"whole file", file.data(), (uint16_t)file.size(), 1},
        {"14 bytes", file.data(), 14, 1},
        {"13 bytes: magic only", file.data(), 13, 1},
        {"MThc, 10 bytes", mthc, 10, 1},
        {"RIFF, 10 bytes", riff, 10, 0},
        {"3 bytes", file.data(), 3, 0},
        {"format 2", format2.data(), 14, 0},
    };
    // 13 bytes holding only the magic are accepted, and so is a 10-byte MThc prefix, while RIFF
    // and 3 bytes are not.
    for (const auto& c : cases)
        EXPECT_EQ(midi_codec_probe(nullptr, c.data, c.length), c.expected) << c.name;
    // Probing across all codecs picks MIDI from the same 14 bytes.
    EXPECT_EQ(codec_probe(file.data(), 14), CODEC_INDEX_MIDI);
}

TEST_F(MidiCodec, ControlQueries) {
    const Bytes file = song();
    ASSERT_NE(open(file), nullptr);
    EXPECT_EQ(control(CODEC_CTRL_GET_TRACK_COUNT), 2);
    EXPECT_EQ(control(CODEC_CTRL_GET_TRACK_NAME_LENGTH, 0), 5);
    EXPECT_EQ(memcmp((const char*)control(CODEC_CTRL_GET_TRACK_NAME, 0), "Tune!", 5), 0);
    EXPECT_EQ(control(CODEC_CTRL_GET_TRACK_CHANNEL, 0), 0);
    // Channels are zero-based: the drum track's channel 10 reports as 9.
    EXPECT_EQ(control(CODEC_CTRL_GET_TRACK_CHANNEL, 1), 9);
    EXPECT_EQ(control(CODEC_CTRL_GET_TRACK_HAS_EVENTS, 1), 1);
    // Indices beyond the tracks answer 0.
    EXPECT_EQ(control(CODEC_CTRL_GET_TRACK_NAME, 2), 0);
    EXPECT_EQ(control(CODEC_CTRL_GET_TRACK_CHANNEL, 1000), 0);
    EXPECT_EQ(control(CODEC_CTRL_GET_DURATION), 1008); // 192 ticks at 120 bpm
    EXPECT_EQ(control(CODEC_CTRL_GET_TEMPO), 120);
    EXPECT_EQ(control(CODEC_CTRL_GET_POSITION), 0);
    // An unknown command answers 0.
    EXPECT_EQ(control(99), 0);

    Bytes format2 = file;
    format2.at(9) = 2;
    // CHECK_CONTENT returns 2 for format 2, 3 for a 13-byte file and 0 for valid content.
    EXPECT_EQ(control(CODEC_CTRL_CHECK_CONTENT, (CodecControlArg)format2.data(), format2.size()), 2);
    EXPECT_EQ(control(CODEC_CTRL_CHECK_CONTENT, (CodecControlArg)file.data(), 13), 3);
    EXPECT_EQ(control(CODEC_CTRL_CHECK_CONTENT, (CodecControlArg)file.data(), file.size()), 0);
}

TEST_F(MidiCodec, RefusesContentTooSlowForItsFrames) {
    // Tempo 5000000 at division 24: 4 frames per tick, X = 19, 1053 samples per frame.
    const Bytes file = smf(0, 24, {mtrk(join({tempo_event(5000000), {0x00, 0x90, 60, 100}, END_OF_TRACK}))});
    EXPECT_EQ(open(file), nullptr);
    // Creation must report exactly once, with the NOT_CAPABLE code and the a, b, c values checked
    // as given.
    ASSERT_EQ(error_reports().size(), 1u);
    const ErrorReport& report = error_reports()[0];
    EXPECT_EQ(report.a, 1810);
    EXPECT_EQ(report.b, 0);
    EXPECT_EQ(report.c, 1);
    EXPECT_EQ(report.code, PLATFORM_ERR_NOT_CAPABLE);
}

TEST_F(MidiCodec, LoadFailuresReportTheirMessage) {
    const struct {
        const char* name;
        Bytes data;
        int32_t code;
    } cases[] = {
        {"format 0 with two tracks", smf(0, 96, {mtrk(END_OF_TRACK), mtrk(END_OF_TRACK)}), 2},
        {"track without End of Track", smf(0, 96, {mtrk({0x00, 0x90, 60, 100})}), 4},
        {"no track with events", smf(0, 96, {mtrk(END_OF_TRACK)}), 4},
    };
    for (const auto& c : cases) {
        // Cleared per case because SetUp clears only once per test.
        clear_hook_reports();
        EXPECT_EQ(open(c.data), nullptr) << c.name;
        ASSERT_EQ(error_reports().size(), 1u) << c.name;
        EXPECT_EQ(error_reports()[0].code, c.code) << c.name;
    }
    // midi_codec_map_error keeps 0 to 4, folds 5 into 4, moves 6 and 7 down by one, and maps -1
    // like 7.
    const int32_t mapping[][2] = {{0, 0}, {1, 1}, {2, 2}, {3, 3}, {4, 4}, {5, 4}, {6, 5}, {7, 6}, {-1, 6}};
    for (const auto& m : mapping)
        EXPECT_EQ(midi_codec_map_error(m[0]), m[1]);
}

TEST_F(MidiCodec, EveryCallGetsItsBlockWithTheRestCarried) {
    // BlockSamples 2000 and 35 mix samples a frame: 28 frames (1960 samples) a block, so calls
    // render 29, 29, 28, 29, 28, 29 frames and carry the rest.
    const Bytes file = song();
    ASSERT_NE(open(file), nullptr);
    ASSERT_EQ(player()->frame_samples, 35);
    EXPECT_EQ(player()->block_frames, 28);
    EXPECT_EQ(player()->block_samples, 1960);
    // Each frame adds 70 values to the buffer (twice frame_samples), so a call writes at most 69
    // past its 2000, which the buffer leaves room for.
    std::vector<int16_t> buffer(2000 + 69);
    // Frames = ceil((2000 - carry) / 70): call 0 needs 2000 and renders 29 (2030, carry 30); call
    // 1 needs 1970, 29 again (carry 60); call 2 needs 1940, 28 (1960, carry 20); the other calls
    // follow the same way.
    const uint32_t frames[] = {29, 29, 28, 29, 28, 29};
    const uint16_t carries[] = {30, 60, 20, 50, 10, 40};
    std::vector<int16_t> tail;
    for (int call = 0; call < 6; call++) {
        const uint32_t before = player()->frame_pos;
        codec_render(instance, buffer.data(), 2000);
        EXPECT_EQ(player()->frame_pos - before, frames[call]) << "call " << call;
        EXPECT_EQ(state()->carry_count, carries[call]) << "call " << call;
        // The samples carried from the previous call open this block.
        EXPECT_TRUE(std::equal(tail.begin(), tail.end(), buffer.begin())) << "call " << call;
        // Saves what this call wrote past 2000, which the next call must put at the start of its
        // block.
        tail.assign(buffer.begin() + 2000, buffer.begin() + 2000 + state()->carry_count);
    }
    // A reset drops the carry.
    codec_reset(instance);
    EXPECT_EQ(state()->carry_count, 0);
    EXPECT_EQ(player()->frame_pos, 0u);
}

TEST_F(MidiCodec, BlockVariantsRenderLikeTheirSource) {
    const Bytes source = song();
    std::vector<std::vector<int16_t>> renders;
    // Variant 0 is the source file, 1 and 2 its Blocked and Compressed packs; player()->variant
    // must equal the index.
    for (int variant = 0; variant < 3; variant++) {
        Bytes content = source;
        if (variant > 0) {
            kestrel::MidiPackOptions options;
            options.variant =
                variant == 1 ? kestrel::MidiPackVariant::Blocked : kestrel::MidiPackVariant::Compressed;
            // 40-byte blocks force more than two blocks so the player crosses block boundaries
            // while rendering.
            options.block_bytes = 40; // several blocks
            kestrel::MidiPackStats stats;
            std::string error;
            ASSERT_TRUE(kestrel::midi_pack(source, options, content, stats, error)) << error;
            ASSERT_GT(stats.blocks, 2u);
        }
        ASSERT_NE(open(content), nullptr) << "variant " << variant;
        EXPECT_EQ(player()->variant, variant);
        std::vector<int16_t> samples;
        std::vector<int16_t> buffer(2200);
        // Renders until the player finishes, capped at 40 calls; the buffer leaves room for frames
        // written past 2000.
        for (int block = 0; block < 40 && !midi_codec_is_finished(instance->State); block++) {
            codec_render(instance, buffer.data(), 2000);
            samples.insert(samples.end(), buffer.begin(), buffer.begin() + 2000);
        }
        renders.push_back(samples);
        codec_destroy(instance);
        instance = nullptr;
    }
    // More than 40000 samples means over 20 blocks played, so the comparisons cover the whole
    // song.
    EXPECT_GT(renders[0].size(), 40000u);
    EXPECT_EQ(renders[1], renders[0]);
    EXPECT_EQ(renders[2], renders[0]);
}

TEST_F(MidiCodec, DataBytesAbove127RenderAs127) {
    // Bend range 12 through RPN 0, a note, then a bend and a volume whose data bytes are out of
    // range, and a second note: the file renders as the same file with 127 in their place.
    const auto file = [](uint8_t byte) {
        // Builds the same file with byte in the out-of-range bend and volume data; 0x7F and 0xFF
        // must render identically.
        return smf(0, 96,
                   {mtrk(join({{0x00, 0xB0, 101, 0, 0x00, 0xB0, 100, 0, 0x00, 0xB0, 6, 12},
                               {0x00, 0x90, 60, 100, 0x10, 0xE0, 0, byte, 0x10, 0xB0, 7, byte},
                               {0x10, 0x90, 64, 90, 0x30, 0x80, 60, 0, 0x00, 0x80, 64, 0},
                               END_OF_TRACK}))});
    };
    std::vector<std::vector<int16_t>> renders;
    for (const uint8_t byte : {0x7F, 0xFF}) {
        const Bytes content = file(byte);
        ASSERT_NE(open(content), nullptr);
        std::vector<int16_t> samples(6 * 2000);
        std::vector<int16_t> buffer(2200);
        for (int block = 0; block < 6; block++) {
            codec_render(instance, buffer.data(), 2000);
            std::copy(buffer.begin(), buffer.begin() + 2000, samples.begin() + block * 2000);
        }
        renders.push_back(samples);
        codec_destroy(instance);
        instance = nullptr;
    }
    // The render must not be silent, so the equality below is not between two silences.
    EXPECT_TRUE(std::any_of(renders[0].begin(), renders[0].end(), [](int16_t s) { return s != 0; }));
    EXPECT_EQ(renders[1], renders[0]);
}

TEST_F(MidiCodec, VolumeScalesTheChannels) {
    const Bytes file = song();
    ASSERT_NE(open(file), nullptr);
    EXPECT_EQ(player()->channels[0].gain, 10158); // created at unity
    // At 8192 the gain is exactly half its created value: 10158 to 5079.
    codec_set_volume(instance, 8192);
    EXPECT_EQ(player()->master_volume, 8192);
    EXPECT_EQ(player()->channels[0].gain, 5079);
}

TEST_F(MidiCodec, CreatedWithoutContent) {
    // Null content is accepted: the player has no tracks, answers 0 to track queries and renders
    // silence.
    instance = codec_create(CODEC_INDEX_MIDI, nullptr, &info);
    ASSERT_NE(instance, nullptr);
    EXPECT_EQ(player()->track_count, 0);
    EXPECT_EQ(control(CODEC_CTRL_GET_TRACK_NAME, 0), 0);
    // Prefilled with 5 so the check proves render wrote zeros over all 2000 values.
    std::vector<int16_t> buffer(2200, 5);
    codec_render(instance, buffer.data(), 2000);
    EXPECT_TRUE(std::all_of(buffer.begin(), buffer.begin() + 2000, [](int16_t s) { return s == 0; }));
}

TEST(MidiCodecBank, SharedBankIsTakenAtCreation) {
    // The smallest RIFF image: an empty form.
    const uint8_t image[12] = {'R', 'I', 'F', 'F', 4, 0, 0, 0, 'D', 'L', 'S', ' '};
    const uint32_t before = mem_current_bytes();
    // A null instance broadcasts the image; the shared bank keeps the caller's pointer, as Image
    // == image shows, so the image must outlive the bank.
    codec_set_bank(nullptr, image);
    SoundBank* first = midi_codec_shared_bank();
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(first->Image, image);
    EXPECT_EQ(first->InstrumentCount, 0);

    const Bytes file = song();
    CodecStreamInfo info = {};
    info.BlockSamples = 2000;
    info.ContentLength = (uint32_t)file.size();
    CodecInstance* instance = codec_create(CODEC_INDEX_MIDI, file.data(), &info);
    ASSERT_NE(instance, nullptr);
    // A stream created after the broadcast takes the shared bank.
    EXPECT_EQ(((MidiCodecState*)instance->State)->player->bank, first);
    codec_destroy(instance);

    // Without an image the new bank is empty.
    midi_codec_release_bank();
    midi_codec_set_bank(nullptr, nullptr);
    EXPECT_EQ(midi_codec_shared_bank()->Instruments, nullptr);
    midi_codec_release_bank();
    EXPECT_EQ(midi_codec_shared_bank(), nullptr);
    // After the final release every bank allocation has been freed.
    EXPECT_EQ(mem_current_bytes(), before);
}

TEST(MidiCodecBank, ReplacedBankIsFreedOnceNoStreamUsesIt) {
    // Drops any bank left by an earlier test so before is measured without one.
    midi_codec_release_bank();
    const std::vector<uint8_t> image = codec_test_bank_image();
    const uint32_t before = mem_current_bytes();
    codec_set_bank(nullptr, image.data());
    // The bytes one bank built from this image takes.
    const uint32_t one_bank = mem_current_bytes() - before;
    SoundBank* first = midi_codec_shared_bank();

    const Bytes file = song();
    CodecStreamInfo info = {};
    info.BlockSamples = 2000;
    info.ContentLength = (uint32_t)file.size();
    CodecInstance* instance = codec_create(CODEC_INDEX_MIDI, file.data(), &info);
    ASSERT_NE(instance, nullptr);
    const uint32_t with_stream = mem_current_bytes();

    // The stream keeps its bank through the next broadcast; a bank no stream took goes at once.
    codec_set_bank(nullptr, image.data());
    // The stream still holds the first bank, so the old and the new bank both live.
    EXPECT_EQ(mem_current_bytes(), with_stream + one_bank);
    // The second bank, taken by no stream, is freed at once when replaced, so the total does not
    // grow.
    codec_set_bank(nullptr, image.data());
    EXPECT_EQ(mem_current_bytes(), with_stream + one_bank);
    EXPECT_EQ(((MidiCodecState*)instance->State)->player->bank, first);
    std::vector<int16_t> buffer(2200);
    codec_render(instance, buffer.data(), 2000);
    EXPECT_TRUE(std::any_of(buffer.begin(), buffer.begin() + 2000, [](int16_t s) { return s != 0; }));
    codec_destroy(instance);
    // Destroying the stream frees the first bank, leaving only the current one.
    EXPECT_EQ(mem_current_bytes(), before + one_bank);

    // Released while a stream uses it, the bank lives until that stream is destroyed.
    instance = codec_create(CODEC_INDEX_MIDI, file.data(), &info);
    ASSERT_NE(instance, nullptr);
    midi_codec_release_bank();
    // The shared pointer is cleared at once, but the stream keeps its bank and still renders
    // sound.
    EXPECT_EQ(midi_codec_shared_bank(), nullptr);
    codec_render(instance, buffer.data(), 2000);
    EXPECT_TRUE(std::any_of(buffer.begin(), buffer.begin() + 2000, [](int16_t s) { return s != 0; }));
    codec_destroy(instance);
    EXPECT_EQ(mem_current_bytes(), before);
}

} // namespace
