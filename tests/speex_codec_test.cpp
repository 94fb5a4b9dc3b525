// The Speex adapter over libspeex: chunk reading, the first frame after a reset, half
// amplitude, end detection, bounded reads, and decoding that matches libspeex's own decoder.
// SPDX-License-Identifier: GPL-2.0-or-later
#include <gtest/gtest.h>

#include <algorithm>
#include <iterator>
#include <math.h>
#include <memory>
#include <string.h>

#include <speex/speex.h>

#include "authoring/speex_encoder.h"
#include "codec/codec.h"
#include "codec/platform.h"
#include "speex/speex_codec.h"

namespace {

// Two seconds of a voiced sound at 8000 Hz: harmonics of a gliding 120-240 Hz pitch under a
// slow syllable-like envelope, so the encoder has real work in every frame.
std::vector<int16_t> voiced_signal() {
    std::vector<int16_t> samples(16000);
    double phase = 0;
    for (size_t i = 0; i < samples.size(); i++) {
        const double t = (double)i / 8000.0;
        phase += 2 * M_PI * (120.0 + 60.0 * (1 + sin(2 * M_PI * 0.7 * t))) / 8000.0;
        double v = 0;
        for (int h = 1; h <= 12; h++)
            v += sin(h * phase) / h;
        samples[i] = (int16_t)(6000.0 * v * (0.55 + 0.45 * sin(2 * M_PI * 3.0 * t)));
    }
    return samples;
}

std::vector<uint8_t> encode(const std::vector<int16_t>& samples, int frames_per_chunk, int quality = 8) {
    std::vector<uint8_t> stream;
    std::string error;
    EXPECT_TRUE(kestrel::encode_speex_stream(samples, {frames_per_chunk, quality}, stream, error)) << error;
    return stream;
}

// libspeex fed the stream's chunks in order, frames-per-chunk frames from each, every sample
// halved. The adapter's first frame after create comes from its still empty bit-reader and is
// the zeroed Frame, so the reference starts with 160 zeros.
std::vector<int16_t> reference_decode(const std::vector<uint8_t>& stream) {
    void* decoder = speex_decoder_init(&speex_nb_mode);
    int enhancer = 1;
    speex_decoder_ctl(decoder, SPEEX_SET_ENH, &enhancer);
    SpeexBits bits;
    speex_bits_init(&bits);
    std::vector<int16_t> out(SPEEX_FRAME_SAMPLES, 0);
    const int frames_per_chunk = (stream[6] << 8) | stream[7];
    for (size_t offset = 8; stream[offset] != 0;) {
        const int length = stream[offset];
        speex_bits_read_from(&bits, (const char*)stream.data() + offset + 1, length);
        offset += 1 + length;
        for (int f = 0; f < frames_per_chunk; f++) {
            spx_int16_t frame[SPEEX_FRAME_SAMPLES];
            EXPECT_EQ(speex_decode_int(decoder, &bits, frame), 0);
            for (int16_t s : frame)
                out.push_back((int16_t)(s >> 1));
        }
    }
    speex_bits_destroy(&bits);
    speex_decoder_destroy(decoder);
    return out;
}

class SpeexCodec : public ::testing::Test {
  protected:
    void SetUp() override { start_bytes = mem_current_bytes(); }
    void TearDown() override {
        codec_destroy(instance);
        EXPECT_EQ(mem_current_bytes(), start_bytes) << "adapter memory leaked";
    }

    // Opens content through the framework, with its length known as a file's would be. The
    // content is kept in an exactly sized heap block so that an over-read shows under ASan.
    SpeexStream* open(const std::vector<uint8_t>& content) {
        codec_destroy(instance);
        instance = nullptr;
        data.reset(new uint8_t[content.size()]);
        memcpy(data.get(), content.data(), content.size());
        info = {};
        info.ContentLength = (uint32_t)content.size();
        info.BlockSamples = 2000;
        instance = codec_create(CODEC_INDEX_SPEEX, data.get(), &info);
        return instance ? (SpeexStream*)instance->State : nullptr;
    }

    // Native 8000 Hz samples straight from the adapter.
    std::vector<int16_t> native(size_t count) {
        std::vector<int16_t> out(count);
        speex_codec_render(instance->State, out.data(), (uint16_t)count);
        return out;
    }

    std::unique_ptr<uint8_t[]> data;
    CodecStreamInfo info = {};
    CodecInstance* instance = nullptr;
    uint32_t start_bytes = 0;
};

TEST_F(SpeexCodec, IsRegistryPositionSixAt8000Hz) {
    const std::vector<uint8_t> stream = encode(voiced_signal(), 2);
    EXPECT_EQ(codec_probe(stream.data(), 14), CODEC_INDEX_SPEEX);
    const uint8_t other[] = "RAWSPY\0\1\0";
    EXPECT_EQ(codec_probe(other, 14), 0);

    ASSERT_NE(open(stream), nullptr);
    EXPECT_EQ(info.Flags, 0x102u);
    EXPECT_EQ(instance->NativeRate, 8000);
    EXPECT_EQ(instance->Caps->SetVolume, nullptr);
    EXPECT_EQ(instance->Caps->Control(instance->State, CODEC_CTRL_GET_DURATION, 0, 0), 0);
    EXPECT_EQ(instance->Caps->Control(instance->State, CODEC_CTRL_GET_POSITION, 0, 0), 0);
    // The record is accounted; libspeex's decoder and bit-reader are not (no hooks in its build).
    EXPECT_EQ(mem_current_bytes() - start_bytes, sizeof(SpeexStream) + sizeof(CodecInstance));
}

// Frames continue across render calls of any length, and match libspeex fed the same chunks.
TEST_F(SpeexCodec, DecodesLikeLibspeexAcrossCallsOfAnyLength) {
    const std::vector<int16_t> signal = voiced_signal();
    const struct {
        int frames_per_chunk;
        int quality;
        std::vector<uint16_t> calls; // repeated until the stream ends
    } cases[] = {
        {1, 8, {160}},
        {3, 4, {1, 7, 159, 161, 320}},
        {6, 8, {401, 400}},
        {12, 2, {2000, 13}},
    };
    for (const auto& c : cases) {
        const std::vector<uint8_t> stream = encode(signal, c.frames_per_chunk, c.quality);
        const std::vector<int16_t> expected = reference_decode(stream);
        ASSERT_NE(open(stream), nullptr);
        std::vector<int16_t> got;
        for (size_t call = 0; !speex_codec_is_finished(instance->State); call++) {
            const std::vector<int16_t> part = native(c.calls[call % c.calls.size()]);
            got.insert(got.end(), part.begin(), part.end());
        }
        ASSERT_GE(got.size(), expected.size());
        for (size_t i = 0; i < got.size(); i++)
            ASSERT_EQ(got[i], i < expected.size() ? expected[i] : 0)
                << "frames per chunk " << c.frames_per_chunk << " sample " << i;
        EXPECT_EQ(((SpeexStream*)instance->State)->ReadOffset, stream.size());
    }
}

// A stream that `kestrel-tool speex` makes from real speech (read and resampled to 8000 Hz,
// then encoded) decodes to exactly what libspeex's own decoder makes of the same frames.
TEST_F(SpeexCodec, EncodedSpeechDecodesLikeLibspeex) {
    for (int frames_per_chunk : {1, 6}) {
        std::vector<uint8_t> stream;
        std::string error;
        size_t frames = 0;
        ASSERT_TRUE(kestrel::encode_speex_file(KESTREL_SOURCE_DIR "/tests/data/speech_16k.flac",
                                               {frames_per_chunk, 8}, stream, error, &frames))
            << error;
        EXPECT_EQ(frames % (size_t)frames_per_chunk, 0u);
        const std::vector<int16_t> expected = reference_decode(stream);
        ASSERT_EQ(expected.size(), (frames + 1) * SPEEX_FRAME_SAMPLES);
        EXPECT_GT(*std::max_element(expected.begin(), expected.end()), 2000) << "speech, not silence";

        ASSERT_NE(open(stream), nullptr);
        const std::vector<int16_t> got = native(expected.size() + 1);
        EXPECT_EQ(std::vector<int16_t>(got.begin(), got.end() - 1), expected) << frames_per_chunk;
        EXPECT_EQ(got.back(), 0);
        EXPECT_TRUE(speex_codec_is_finished(instance->State));
    }
}

// The framework converts 8000 Hz to 40000 Hz: a 2000-sample block after reset asks for 401
// samples, the next for 400. Seen in the adapter: 401 samples end 81 into the third frame.
TEST_F(SpeexCodec, OutputBlocksAskFor401Then400Samples) {
    SpeexStream* stream = open(encode(voiced_signal(), 1));
    ASSERT_NE(stream, nullptr);
    int16_t block[2002];
    codec_render(instance, block, 2000);
    EXPECT_EQ(stream->FramePos, 81);
    codec_render(instance, block, 2000);
    EXPECT_EQ(stream->FramePos, 1); // 801 samples: one into the sixth frame
    EXPECT_EQ(stream->ChunkFrames, 1);
}

// Stream "RAWSPX", one frame per chunk, and a first length byte of 0.
const std::vector<uint8_t> EMPTY_STREAM = {'R', 'A', 'W', 'S', 'P', 'X', 0, 1, 0};

// The first frame after a reset is handed out from Frame as it stands; each decoded sample is
// halved with an arithmetic shift.
TEST_F(SpeexCodec, EmptyStreamGivesFrameHalvedThenZerosAndFinishes) {
    const struct {
        int16_t decoded, expected;
    } halving[] = {{-32768, -16384}, {-1, -1}, {-2, -1}, {-3, -2}, {1, 0}, {32767, 16383}, {1000, 500}};
    SpeexStream* stream = open(EMPTY_STREAM);
    ASSERT_NE(stream, nullptr);
    for (int i = 0; i < SPEEX_FRAME_SAMPLES; i++)
        stream->Frame[i] = halving[i % std::size(halving)].decoded;

    const std::vector<int16_t> first = native(SPEEX_FRAME_SAMPLES);
    for (int i = 0; i < SPEEX_FRAME_SAMPLES; i++)
        ASSERT_EQ(first[i], halving[i % std::size(halving)].expected) << "sample " << i;
    EXPECT_FALSE(speex_codec_is_finished(stream)) << "the end is read only when the next frame is due";
    const std::vector<int16_t> rest = native(500);
    EXPECT_EQ(rest, std::vector<int16_t>(500, 0));
    EXPECT_TRUE(speex_codec_is_finished(stream));

    // Through the framework a finished stream's block is silence without asking the adapter.
    int16_t block[2002];
    std::fill(block, block + 2002, 7);
    codec_render(instance, block, 2000);
    EXPECT_TRUE(std::all_of(block, block + 2000, [](int16_t s) { return s == 0; }));
}

// A fresh record holds a zeroed Frame; after a reset Frame keeps the last decoded frame, which
// is then handed out again before the first chunk is read.
TEST_F(SpeexCodec, FirstFrameAfterResetIsTheFrameLeftFromBefore) {
    const std::vector<uint8_t> encoded = encode(voiced_signal(), 4);
    SpeexStream* stream = open(encoded);
    ASSERT_NE(stream, nullptr);
    const std::vector<int16_t> first_play = native(8000);
    EXPECT_EQ(std::vector<int16_t>(first_play.begin(), first_play.begin() + 160),
              std::vector<int16_t>(160, 0));
    std::vector<int16_t> left(stream->Frame, stream->Frame + SPEEX_FRAME_SAMPLES);
    for (int16_t& s : left)
        s = (int16_t)(s >> 1);

    codec_reset(instance);
    EXPECT_EQ(stream->ReadOffset, 8u);
    const std::vector<int16_t> second_play = native(8000);
    EXPECT_EQ(std::vector<int16_t>(second_play.begin(), second_play.begin() + 160), left);
    EXPECT_EQ(std::vector<int16_t>(second_play.begin() + 160, second_play.end()),
              std::vector<int16_t>(first_play.begin() + 160, first_play.end()))
        << "a reset starts a fresh decoder from the first chunk";
}

// The 8-bit chunk counter starts one below FramesPerChunk: with 1 the first chunk is read for
// the second frame, with 0 (counter 255) already for the first, and then for every frame.
TEST_F(SpeexCodec, ChunksAreReadWhenTheirFramesAreDue) {
    std::vector<uint8_t> stream = encode(voiced_signal(), 1);
    const uint32_t first_chunk_end = 8 + 1 + stream[8];
    SpeexStream* s = open(stream);
    ASSERT_NE(s, nullptr);
    native(160);
    EXPECT_EQ(s->ReadOffset, 8u);
    native(1);
    EXPECT_EQ(s->ReadOffset, first_chunk_end);

    stream[7] = 0;
    s = open(stream);
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(s->ChunkFrames, 255);
    native(1);
    EXPECT_EQ(s->ReadOffset, first_chunk_end);
    native(160);
    EXPECT_EQ(s->ReadOffset, first_chunk_end + 1 + stream[first_chunk_end]);
}

// Reads stay inside the content's length: a stream without its zero byte, or with a chunk cut
// short, ends at the content's end. Streams without a full header or with more frames per
// chunk than the 8-bit counter holds are refused.
TEST_F(SpeexCodec, ReadsStayInsideTheContent) {
    const std::vector<uint8_t> whole = encode(voiced_signal(), 2);
    const size_t first_chunk = 8 + 1 + whole[8];
    const struct {
        const char* what;
        size_t length;
        size_t samples_before_end; // native samples rendered until the end is read
    } cases[] = {
        {"header only", 8, 161},
        {"no terminating zero byte", whole.size() - 1, reference_decode(whole).size() + 1},
        {"first chunk cut short", first_chunk - 1, 161},
        {"second length byte missing", first_chunk, 161 + 320},
    };
    for (const auto& c : cases) {
        std::vector<uint8_t> content(whole.begin(), whole.begin() + (ptrdiff_t)c.length);
        SpeexStream* s = open(content);
        ASSERT_NE(s, nullptr) << c.what;
        size_t rendered = 0;
        while (!speex_codec_is_finished(s) && rendered < 1000000) {
            native(1);
            rendered++;
        }
        EXPECT_TRUE(speex_codec_is_finished(s)) << c.what;
        EXPECT_LE(s->ReadOffset, c.length) << c.what;
        EXPECT_EQ(rendered, c.samples_before_end) << c.what;
    }

    std::vector<uint8_t> too_short(whole.begin(), whole.begin() + 7);
    EXPECT_EQ(open(too_short), nullptr);
    std::vector<uint8_t> wide = whole;
    wide[6] = 1; // 256 frames per chunk
    wide[7] = 0;
    EXPECT_EQ(open(wide), nullptr);
    wide[6] = 0;
    wide[7] = 255;
    EXPECT_NE(open(wide), nullptr);
}

} // namespace
