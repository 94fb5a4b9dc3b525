// Speex adapter over libspeex's narrowband decoder.
// SPDX-License-Identifier: GPL-2.0-or-later
#include "speex/speex_codec.h"

#include <string.h>

#include <speex/speex.h>

#include "codec/fixed_point.h"
#include "codec/platform.h"

static SpeexStream* as_stream(void* state) {
    return (SpeexStream*)state;
}

uint8_t speex_codec_probe(void*, const uint8_t* data, uint16_t) {
    return data && memcmp(data, SPEEX_STREAM_TAG, SPEEX_STREAM_TAG_BYTES) == 0;
}

void* speex_codec_create(void*, const uint8_t* data, CodecStreamInfo* stream_info) {
    if (!data)
        return nullptr;
    const uint32_t length = stream_info->ContentLength;
    if (length != 0 && length < SPEEX_STREAM_HEADER_BYTES)
        return nullptr;
    // The chunk's frame counter is 8-bit: a larger count would wrap and misplace every chunk.
    if (fx_be16(data + SPEEX_STREAM_TAG_BYTES) > SPEEX_FRAMES_PER_CHUNK_MAX)
        return nullptr;
    SpeexStream* stream = (SpeexStream*)MEM_CALLOC(sizeof(SpeexStream));
    if (!stream)
        return nullptr;
    stream->StreamInfoCopy = *stream_info;
    stream->Content = data;
    return stream;
}

static void speex_codec_release_decoder(SpeexStream* stream) {
    if (!stream->Decoder)
        return;
    speex_decoder_destroy(stream->Decoder);
    speex_bits_destroy(&stream->Bits);
    stream->Decoder = nullptr;
}

void speex_codec_destroy(void* state) {
    SpeexStream* stream = as_stream(state);
    speex_codec_release_decoder(stream);
    MEM_FREE(stream);
}

int32_t speex_codec_reset(void* state) {
    SpeexStream* stream = as_stream(state);
    speex_codec_release_decoder(stream);
    stream->FramesPerChunk = fx_be16(stream->Content + SPEEX_STREAM_TAG_BYTES);
    stream->ReadOffset = SPEEX_STREAM_HEADER_BYTES;
    stream->FramePos = SPEEX_FRAME_SAMPLES;
    // One below the chunk's frame count: the first frame after a reset is decoded from the
    // still empty bit-reader (which libspeex rejects, so Frame is handed out as it is) and
    // the first chunk is loaded for the second frame.
    stream->ChunkFrames = (uint8_t)(stream->FramesPerChunk - 1);
    stream->Ended = 0;

    speex_bits_init(&stream->Bits);
    stream->Decoder = speex_decoder_init(&speex_nb_mode);
    if (!stream->Decoder) {
        // libspeex could not allocate its decoder: the stream plays as an empty one.
        speex_bits_destroy(&stream->Bits);
        stream->Ended = 1;
        return 0;
    }
    int enhancer = 1;
    speex_decoder_ctl(stream->Decoder, SPEEX_SET_ENH, &enhancer);
    spx_int32_t rate = 8000;
    speex_decoder_ctl(stream->Decoder, SPEEX_SET_SAMPLING_RATE, &rate);
    return 0;
}

// Loads the next chunk into the bit-reader. Returns false at the end of the stream: the
// zero length byte, or (when the content's length is known) a length byte or chunk that
// would lie past the content's end.
static bool speex_codec_load_chunk(SpeexStream* stream) {
    const uint32_t length = stream->StreamInfoCopy.ContentLength;
    if (length != 0 && stream->ReadOffset >= length)
        return false;
    const uint8_t chunk_bytes = stream->Content[stream->ReadOffset];
    stream->ReadOffset++;
    if (chunk_bytes == 0)
        return false;
    if (length != 0 && chunk_bytes > length - stream->ReadOffset)
        return false;
    speex_bits_read_from(&stream->Bits, (const char*)stream->Content + stream->ReadOffset, chunk_bytes);
    stream->ReadOffset += chunk_bytes;
    stream->ChunkFrames = 0;
    return true;
}

// Decodes the next frame into Frame, loading a chunk first when the current one is used up.
// A frame that libspeex rejects leaves Frame as it was, so its samples are handed out again.
static void speex_codec_next_frame(SpeexStream* stream) {
    if (stream->ChunkFrames >= stream->FramesPerChunk && !speex_codec_load_chunk(stream)) {
        stream->Ended = 1;
        return;
    }
    spx_int16_t decoded[SPEEX_FRAME_SAMPLES];
    if (speex_decode_int(stream->Decoder, &stream->Bits, decoded) == 0)
        memcpy(stream->Frame, decoded, sizeof decoded);
    stream->ChunkFrames++;
    stream->FramePos = 0;
}

void speex_codec_render(void* state, int16_t* out, uint16_t n) {
    SpeexStream* stream = as_stream(state);
    uint32_t done = 0;
    while (done < n) {
        if (!stream->Ended && stream->FramePos >= SPEEX_FRAME_SAMPLES)
            speex_codec_next_frame(stream);
        if (stream->Ended) {
            memset(out + done, 0, (size_t)(n - done) * sizeof(int16_t));
            return;
        }
        uint32_t run = SPEEX_FRAME_SAMPLES - stream->FramePos;
        if (run > n - done)
            run = n - done;
        const int16_t* frame = stream->Frame + stream->FramePos;
        for (uint32_t i = 0; i < run; i++)
            out[done + i] = (int16_t)fx_shr(frame[i], 1); // half amplitude
        stream->FramePos = (uint8_t)(stream->FramePos + run);
        done += run;
    }
}

uint8_t speex_codec_is_finished(void* state) {
    return as_stream(state)->Ended;
}

// The stream has no duration and no position to report: every command answers 0.
static CodecControlResult speex_codec_control(void*, uint16_t, CodecControlArg, CodecControlArg) {
    return 0;
}

static const CodecCaps SPEEX_CODEC_CAPS = {
    nullptr,                 // SetBank
    speex_codec_probe,       // Probe
    speex_codec_create,      // Create
    speex_codec_reset,       // Reset
    speex_codec_control,     // Control
    speex_codec_is_finished, // IsFinished
    nullptr,                 // Reserved
    speex_codec_render,      // Render
    nullptr,                 // SetVolume: the framework applies the volume on conversion
    speex_codec_destroy,     // Destroy
    nullptr,                 // ReleaseBank
    SPEEX_CODEC_FLAGS,
};

const CodecCaps* speex_codec_get_caps(void) {
    return &SPEEX_CODEC_CAPS;
}
