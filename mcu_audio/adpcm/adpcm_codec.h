// ADPCM codec (registry position 5): sub-band ADPCM content with loop segments and trailing
// silence, decoded at the rate its header names and handed to the framework for conversion to
// the output rate.
//
// Content (all multi-byte fields big-endian): a 24-byte header ("audio/g722", 4 bytes not
// interpreted, SampleRate u16, DataLength u32, LoopMode u8, SegmentCount u8,
// TrailingSilenceMs u16), SegmentCount 12-byte segments (Start u32, End u32, Count u16, 2 bytes
// not interpreted) and DataLength code bytes. Code byte k yields samples 2k and 2k + 1; bytes
// are decoded in pairs, so an odd last byte is never played.
// SPDX-License-Identifier: GPL-2.0-or-later
#pragma once

#include <stdint.h>

#include "adpcm/adpcm_decoder.h"
#include "codec/codec.h"

#define ADPCM_TAG           "audio/g722"
#define ADPCM_TAG_LENGTH    10
#define ADPCM_HEADER_BYTES  24
#define ADPCM_SEGMENT_BYTES 12
#define ADPCM_MAX_SEGMENTS  255
#define ADPCM_CODEC_FLAGS   CODEC_FLAG_BIT1

// Loop modes. Playback treats every mode but ADPCM_LOOP_CHAIN like the first two; only the
// duration tells ADPCM_LOOP_EXTRA (one pass more per segment) from ADPCM_LOOP_TOTAL.
enum {
    ADPCM_LOOP_EXTRA = 0, /* duration: the data plus Count passes of each segment */
    ADPCM_LOOP_TOTAL = 1, /* duration: the data plus Count - 1 passes of each segment */
    ADPCM_LOOP_CHAIN = 2, /* segments follow each other; duration: Count passes of each */
};

// The header with SampleRate and DataLength in host order.
struct AdpcmHeader {
    uint8_t Tag[ADPCM_TAG_LENGTH];
    uint8_t Unused[4];
    uint16_t SampleRate;        /* Hz as written: 8000, 11000, 16000, 20000 or 22000 */
    uint32_t DataLength;        /* code bytes */
    uint8_t LoopMode;           /* ADPCM_LOOP_... */
    uint8_t SegmentCount;       /* entries in the segment table */
    uint16_t TrailingSilenceMs; /* silence after the last code byte */
};

// One loop segment, in host order. Positions count decoded samples from the first code byte.
struct AdpcmSegment {
    uint32_t Start;
    uint32_t End;
    uint16_t Count; /* passes; 0 counts as 65536 */
};

// Decoder state saved at a segment start and restored by a jump back.
struct AdpcmSnapshot {
    AdpcmDecoder Decoder;
    const uint8_t* ReadPtr;
    uint16_t RepeatsLeft;
    uint32_t Start; /* the segment start this snapshot was taken at */
};

struct AdpcmStream {
    const uint8_t* DataStart; /* first code byte */
    const uint8_t* ReadPtr;   /* next code byte, an even distance from DataStart */
    AdpcmDecoder* Decoder;    /* owned */
    AdpcmHeader Header;
    const uint8_t* Segments;   /* the table inside the content; null without segments */
    AdpcmSnapshot* Snapshots;  /* owned: SegmentCount slots in ADPCM_LOOP_CHAIN, else one */
    uint16_t WatchedSegment;   /* the segment whose end is watched */
    uint16_t SnapshotCount;    /* slots filled since the last reset (ADPCM_LOOP_CHAIN) */
    uint16_t ActiveSnapshot;   /* the slot a jump back restores */
    uint32_t SilenceLeft;      /* trailing silence samples still to deliver */
    const uint8_t* DataEnd;    /* DataStart + the even part of DataLength */
    const uint8_t* LandingPtr; /* ReadPtr right after the last jump; null after reset */
};

// Lifecycle.

// Opens a stream over data. With stream_info the header rate must be one of the five rates and
// its framework rate code is ORed into stream_info->Flags; stream_info->ContentLength, when
// nonzero, must cover the header, the segment table and the code bytes. Null on refusal.
void* adpcm_create(void* state, const uint8_t* data, CodecStreamInfo* stream_info);
// Rewinds to the first code byte and re-arms the trailing silence; snapshots are kept.
int32_t adpcm_reset(void* stream);
// Frees the snapshots, the decoder and the stream.
void adpcm_destroy(void* stream);

// Operations.

// Nonzero when data begins with "audio/g722" (and length covers the tag).
uint8_t adpcm_probe(void* state, const uint8_t* data, uint16_t length);
// Writes exactly count samples at the content rate.
void adpcm_render(void* stream, int16_t* out, uint16_t count);

// Queries.

// CODEC_CTRL_GET_DURATION: the duration in ms; every other command answers 0.
CodecControlResult adpcm_control(void* stream, uint16_t command, CodecControlArg arg1, CodecControlArg arg2);
// Nonzero once the code bytes, any pending repeats and the trailing silence are played.
uint8_t adpcm_is_finished(void* stream);
// The codec's table for the registry.
const CodecCaps* adpcm_get_caps(void);

// Content helpers, shared with the tools.

// Reads the header from length bytes of content; false when length is below the header size.
bool adpcm_read_header(const uint8_t* data, uint32_t length, AdpcmHeader* header);
// Reads segment index of a segment table.
void adpcm_read_segment(const uint8_t* table, uint32_t index, AdpcmSegment* segment);
// The framework rate code for a header rate, 0 for a rate this codec does not play.
uint32_t adpcm_rate_code(uint16_t sample_rate);
// The duration in ms that the header and segment table describe (unsigned 32-bit arithmetic).
uint32_t adpcm_duration_ms(const AdpcmHeader* header, const uint8_t* table);
