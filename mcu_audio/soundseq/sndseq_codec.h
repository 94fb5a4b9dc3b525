// Sound sequence codec: a play list inside one piece of content. Tag/value records describe
// items played one after another; an item is other content (anything another codec
// recognises) or silence, optionally cut or padded to a fixed duration, played at its own
// volume and repeated. Items are played through nested codec instances created with the
// framework's own functions.
//
// Content (multi-byte fields little-endian):
//   0   14  "audio/soundseq"
//   14   2  not interpreted
//   16   4  RecordBytes: size of the record area; RecordBytes / 8 records
//   20  8n  records: u32 Tag, u32 Value
//
// The sequence renders at the output rate (40000 Hz) and measures time in whole
// milliseconds of output per render call (n / 40).
// SPDX-License-Identifier: GPL-2.0-or-later
#pragma once

#include <stdint.h>

#include "codec/codec.h"

#define SNDSEQ_TAG_TEXT             "audio/soundseq"
#define SNDSEQ_TAG_TEXT_BYTES       14
#define SNDSEQ_HEADER_BYTES         20
#define SNDSEQ_RECORD_BYTES         8
#define SNDSEQ_DEFAULT_PROBE_LENGTH 16    /* bytes of an item's content shown to codec_probe */
#define SNDSEQ_SAMPLES_PER_MS       40    /* output samples per millisecond */
#define SNDSEQ_CODEC_FLAGS          0x02u /* CODEC_FLAG_BIT1, rate code 0 (renders 40000 Hz) */

// Record tags.
enum {
    SNDSEQ_TAG_CONTENT_OFFSET = 1,  /* item content at this offset into the sequence; completes the item */
    SNDSEQ_TAG_CONTENT_LENGTH = 2,  /* bytes of the item's content shown to codec_probe (low 16 bits) */
    SNDSEQ_TAG_DURATION = 3,        /* fixed item duration in ms (low 16 bits); 0 = the content's own */
    SNDSEQ_TAG_SILENCE = 4,         /* the item is silence of this many ms; completes the item */
    SNDSEQ_TAG_VOLUME = 5,          /* item volume: (Value * 100) >> 14, Q14 */
    SNDSEQ_TAG_REPEAT = 6,          /* extra plays of the item (low 16 bits) */
    SNDSEQ_TAG_STREAM_FLAG = 7,     /* the sequence's flag byte (low 8 bits) */
    SNDSEQ_TAG_CONTENT_ADDRESS = 8, /* item content at this 32-bit memory address; completes the item */
};

// One open sequence. Item fields describe the item being played and take their defaults again
// for every item.
struct SoundSequence {
    const uint8_t* Sequence;     /* the sequence content */
    const uint8_t* NextRecord;   /* next record to read; null once all have been read */
    const uint8_t* ItemContent;  /* the current item's content; null for none or unusable */
    uint32_t ItemContentLength;  /* bytes shown to codec_probe (low 16 bits), default 16 */
    CodecInstance* Sub;          /* the nested instance of the current item */
    uint16_t ItemDurationMs;     /* fixed duration, 0 = none */
    uint16_t ItemRepeats;        /* extra plays still to come */
    uint16_t ItemVolume;         /* Q14 */
    uint8_t SilenceMode;         /* nonzero while the item plays as silence */
    CodecStreamInfo* StreamInfo; /* the caller's record */
    uint32_t PositionMs;         /* output time since the last reset */
    uint32_t DurationLeftMs;     /* time left of the item's fixed duration */
    uint32_t TotalMs;            /* total duration, computed at create */
    uint16_t RecordCount;
    uint16_t Volume;           /* Q14, the sequence's own volume */
    uint8_t ItemActive;        /* nonzero while an item is loaded */
    uint8_t StreamFlag;        /* from tag 7 */
    uint32_t ContentLength;    /* the sequence content's size at create, 0 = unknown */
    uint32_t ItemContentBytes; /* bytes from ItemContent to the content's end, 0 = unknown */
    // The stream description of the nested instance that plays: the framework keeps a pointer
    // to it for that instance's whole life, and it is this sequence's own, so sequences open at
    // the same time never share one.
    CodecStreamInfo PlayingInfo;
};

// The codec's table (registry position 4).
const CodecCaps* sndseq_get_caps(void);

// Nonzero when data is not null and begins with "audio/soundseq".
uint8_t sndseq_probe(void* state, const uint8_t* data, uint16_t length);
// Opens a sequence over data and adds up its total duration by opening every content item
// once. Content whose length is known (stream_info->ContentLength) is read only within it:
// the record area is cut to the content, an item offset outside it counts as content that no
// codec accepts, and memory addresses (tag 8) are never followed in it. Addresses are
// followed only in sequences assembled in memory (length unknown); on a 64-bit host such an
// address must lie in the lowest 4 GiB.
void* sndseq_create(void* state, const uint8_t* data, CodecStreamInfo* stream_info);
// Destroys the nested instance, if any, and frees the record.
void sndseq_destroy(void* sequence);

// Starts again from the first record: position 0, first item loaded.
int32_t sndseq_reset(void* sequence);
// Renders n samples at 40000 Hz of the current item (a nested item's rate is converted by the
// framework, so out needs the room that codec_render needs: n + 2 samples). Items end at block
// boundaries. Every sequence keeps its own nested instance and its stream description
// (PlayingInfo): any number of sequences may be open and play at the same time.
void sndseq_render(void* sequence, int16_t* out, uint16_t n);
// Sets the Q14 sequence volume; it applies to nested instances created from now on.
void sndseq_set_volume(void* sequence, uint16_t volume);
// Loads the next item from the records. Returns false when all records had been read already;
// true otherwise, also when the records ran out without completing an item.
bool sndseq_next_item(SoundSequence* sequence);

// CODEC_CTRL_GET_DURATION: total ms; CODEC_CTRL_GET_POSITION: ms since reset; others 0.
CodecControlResult sndseq_control(void* sequence, uint16_t command, CodecControlArg arg1,
                                  CodecControlArg arg2);
// Nonzero once every record has been read and no item is loaded.
uint8_t sndseq_is_finished(void* sequence);
