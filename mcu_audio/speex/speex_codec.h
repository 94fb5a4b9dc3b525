// Speex adapter: plays raw Speex narrowband streams through libspeex.
//
// A stream is the text "RAWSPX", a big-endian u16 FramesPerChunk, then chunks back to back:
// one length byte L and L bytes of narrowband bit-stream holding FramesPerChunk frames of
// 160 samples. A length byte of 0 ends the stream. The adapter renders 8000 Hz samples at half
// amplitude; the framework converts them to the output rate and applies the volume.
//
// Memory: the adapter's own record comes from the accounting allocator. The decoder state and
// the bit-reader buffer are allocated by libspeex itself: the Debian build of libspeex has no
// run-time allocation hooks (only compile-time overrides), so those bytes are not counted in
// mem_current_bytes or mem_peak_bytes.
// SPDX-License-Identifier: GPL-2.0-or-later
#pragma once

#include <stdint.h>

#include <speex/speex_bits.h>

#include "codec/codec.h"

#define SPEEX_STREAM_TAG           "RAWSPX"
#define SPEEX_STREAM_TAG_BYTES     6
#define SPEEX_STREAM_HEADER_BYTES  8      /* tag and FramesPerChunk */
#define SPEEX_FRAME_SAMPLES        160    /* 20 ms at 8000 Hz */
#define SPEEX_FRAMES_PER_CHUNK_MAX 255    /* the chunk's frame counter is 8-bit */
#define SPEEX_CODEC_FLAGS          0x102u /* CODEC_FLAG_BIT1, rate code 1 (8000 Hz) */

// One open stream.
struct SpeexStream {
    CodecStreamInfo StreamInfoCopy; /* the caller's record at create; its ContentLength bounds reads */
    const uint8_t* Content;
    uint32_t ReadOffset;                /* offset of the next chunk's length byte */
    uint32_t FramesPerChunk;            /* from the header, 0-255 */
    SpeexBits Bits;                     /* libspeex bit-reader, loaded with one chunk at a time */
    void* Decoder;                      /* libspeex decoder; null until the first reset */
    int16_t Frame[SPEEX_FRAME_SAMPLES]; /* the last decoded frame */
    uint8_t FramePos;                   /* next sample of Frame to hand out; 160 when a frame is needed */
    uint8_t ChunkFrames;                /* frames decoded since the current chunk was loaded */
    uint8_t Ended;                      /* set once the end of the stream has been read */
};

// The codec's table (registry position 6).
const CodecCaps* speex_codec_get_caps(void);

// Nonzero when data begins with "RAWSPX". The length is not consulted: the tag comparison
// reads six bytes, as every caller's probe window allows.
uint8_t speex_codec_probe(void* state, const uint8_t* data, uint16_t length);
// Opens a stream over data; the framework's reset after create starts the decoder. Refuses
// null data, content too short for its header, and FramesPerChunk above 255.
void* speex_codec_create(void* state, const uint8_t* data, CodecStreamInfo* stream_info);
// Destroys the decoder and frees the record.
void speex_codec_destroy(void* stream);

// Starts again from the first chunk with a fresh decoder; Frame keeps its contents.
int32_t speex_codec_reset(void* stream);
// Writes n samples at 8000 Hz, each decoded sample halved; zeros once the stream has ended.
void speex_codec_render(void* stream, int16_t* out, uint16_t n);

// Nonzero once the terminating zero length byte (or the content's end) has been read.
uint8_t speex_codec_is_finished(void* stream);
