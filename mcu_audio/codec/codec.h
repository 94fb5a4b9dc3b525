// Codec framework: the registry of the six codecs, content probing, the life of a codec
// instance, and the output-rate conversion with volume that every block passes through.
//
// Output everywhere outside the codecs is signed 16-bit mono at 40000 Hz. Volumes are
// unsigned Q14 (16384 = unity).
//
// Threads and instances
//
// The library starts no threads and takes no locks. A host may still run it on several
// threads (playback beside an export, several players checking a catalogue) under these rules:
//
// - What each instance owns: its codec state; for the MIDI family its MidiPlayer with voices,
//   track readers and unpack buffer; the rate converter's carry; a sound sequence's nested
//   instance and that instance's stream description. Calls on one instance (render, reset,
//   control, volume, destroy) come from one thread at a time. Different instances may be
//   created, rendered and destroyed on different threads at once: players mix in buffers of
//   their thread, and nothing else a render touches is shared.
// - What an instance borrows: the content and the caller's CodecStreamInfo (both must outlive
//   it; codec_create writes the record's Flags, so instances on different threads each need
//   their own record) and the bank image under its bank.
// - What is process-wide: the shared sound bank (codec_set_bank broadcasts, and
//   midi_codec_release_bank), the SAPI codec's user-instrument registry, the error, assert and
//   activity hooks, and the allocator's figures. A bank broadcast or release, and the user-
//   instrument commands, run while no other thread creates, destroys or sends commands to a
//   MIDI-family stream. A stream keeps the bank it was created with through later broadcasts;
//   the bank is freed with its last stream. The hooks are called on whichever thread renders,
//   so a host that renders on several threads makes its hooks safe for that. The allocator's
//   counters are updated atomically: mem_current_bytes and mem_peak_bytes are the figures of
//   the whole process, and with one thread they are what they always were.
// SPDX-License-Identifier: GPL-2.0-or-later
#pragma once

#include <stdint.h>

// Flags word of a codec table.
#define CODEC_FLAG_BIT0          0x0001u /* declared by the MIDI codec; carried, never tested */
#define CODEC_FLAG_BIT1          0x0002u /* declared by all six codecs; never tested */
#define CODEC_FLAG_BIT4          0x0010u /* declared by the MIDI codec; never tested */
#define CODEC_FLAG_ALWAYS_RENDER 0x0040u /* never silence a block for end of content */
#define CODEC_FLAG_BIT7          0x0080u /* declared by the SAPI codec; never tested */
#define CODEC_FLAG_RATE_MASK     0x0f00u /* native-rate code, bits 8-11 */
#define CODEC_FLAG_RATE_SHIFT    8

// Native-rate codes (value of the rate bits).
enum {
    CODEC_RATE_OUTPUT = 0, /* the codec renders 40000 Hz itself and applies its own volume */
    CODEC_RATE_8000 = 1,
    CODEC_RATE_10000 = 2,
    CODEC_RATE_11025 = 3,
    CODEC_RATE_16000 = 4,
    CODEC_RATE_20000 = 5,
    CODEC_RATE_22050 = 6,
    CODEC_RATE_24000 = 7,
    CODEC_RATE_28000 = 8,
    CODEC_RATE_32000 = 9,
};

#define CODEC_OUTPUT_RATE  40000u
#define CODEC_VOLUME_UNITY 16384u /* Q14 */

// Control commands; the number is compared as a 16-bit value. Unknown commands answer 0.
enum {
    CODEC_CTRL_NOTE_ON = 1,
    CODEC_CTRL_NOTE_OFF = 2,
    CODEC_CTRL_GET_DURATION = 3, /* ms */
    CODEC_CTRL_GET_POSITION = 4, /* ms */
    CODEC_CTRL_GET_TEMPO = 6,    /* beats per minute, rounded */
    CODEC_CTRL_CHECK_CONTENT = 7,
    CODEC_CTRL_GET_TRACK_COUNT = 129,
    CODEC_CTRL_GET_TRACK_NAME = 130,
    CODEC_CTRL_GET_TRACK_NAME_LENGTH = 131,
    CODEC_CTRL_GET_TRACK_CHANNEL = 132,
    CODEC_CTRL_GET_TRACK_HAS_EVENTS = 133,
    CODEC_CTRL_ADD_USER_INSTRUMENT = 134,
    CODEC_CTRL_REMOVE_USER_INSTRUMENT = 135,
};

// Registry positions (1-based codec indices).
enum {
    CODEC_INDEX_MIDI = 1,
    CODEC_INDEX_SAPI = 2,
    CODEC_INDEX_QEL = 3,
    CODEC_INDEX_SNDSEQ = 4,
    CODEC_INDEX_ADPCM = 5,
    CODEC_INDEX_SPEEX = 6,
    CODEC_COUNT = 6,
};

// The caller's description of a stream, handed to codec_create; it must outlive the instance.
struct CodecStreamInfo {
    void (*EventCallback)(int32_t event); /* MIDI family: channel-16 notes and the idle toggle */
    uint32_t Reserved;                    /* zero; nothing reads it */
    // The content's size in bytes, 0 when unknown. Every caller that reads content from a file
    // sets it, and every codec bounds all of its reads by it when it is nonzero: the content
    // pointer alone says nothing about how far a codec may read.
    uint32_t ContentLength;
    uint32_t Flags;        /* replaced by the codec's Flags in codec_create; Create may add bits */
    uint16_t BlockSamples; /* the caller's render block length in output samples */
};

// Control arguments and results are pointer-wide: several commands pass or return pointers
// (note records, content, track names), which must never be cut to 32 bits on a 64-bit host.
// Numeric results are signed 32-bit values widened to this type.
typedef intptr_t CodecControlResult;
typedef uintptr_t CodecControlArg;

// One codec: eleven entry points and its flags word. Per-stream entries take the codec's own
// state first; the broadcast and lookup calls pass null.
struct CodecCaps {
    int32_t (*SetBank)(void* state, const uint8_t* bank);
    uint8_t (*Probe)(void* state, const uint8_t* data, uint16_t length);
    void* (*Create)(void* state, const uint8_t* data, CodecStreamInfo* stream_info);
    int32_t (*Reset)(void* state);
    CodecControlResult (*Control)(void* state, uint16_t command, CodecControlArg arg1, CodecControlArg arg2);
    uint8_t (*IsFinished)(void* state);
    int32_t (*Reserved)(void* state);
    void (*Render)(void* state, int16_t* buffer, uint16_t count);
    void (*SetVolume)(void* state, uint16_t volume);
    void (*Destroy)(void* state);
    void (*ReleaseBank)(void);
    uint32_t Flags;
};

// One open stream, owned by the framework.
struct CodecInstance {
    void* State;                   /* the codec's own state, owned by the codec */
    const CodecCaps* Caps;         /* the codec's table */
    CodecStreamInfo* StreamInfo;   /* the caller's record (or OwnStreamInfo) */
    uint16_t Volume;               /* Q14, 16384 at creation */
    uint16_t NativeRate;           /* Hz, from the rate code */
    uint8_t CodecIndex;            /* 1-based registry index */
    uint8_t CarryCount;            /* source samples (0-2) carried to the next render call */
    int16_t CarryPrev;             /* the older carried sample when CarryCount is 2 */
    int16_t CarryLast;             /* the newest carried sample when CarryCount is 1 or 2 */
    int32_t Phase;                 /* Q14 read position, below 16384 between calls */
    CodecStreamInfo OwnStreamInfo; /* all-zero record used when the caller gives none */
};

// Registry getters, one per codec.
const CodecCaps* midi_codec_get_caps(void);
const CodecCaps* sound_codec_get_caps(void);
const CodecCaps* qel_get_caps(void);
const CodecCaps* sndseq_get_caps(void);
const CodecCaps* adpcm_get_caps(void);
const CodecCaps* speex_codec_get_caps(void);

// The table at a 1-based registry position, or null outside 1-6.
const CodecCaps* codec_registry_caps(uint8_t index);

// Hands a bank image to one instance's codec, or with a null instance to every codec in
// registry order (skipping codecs without a SetBank entry).
void codec_set_bank(CodecInstance* instance, const uint8_t* bank);
// The 1-based index of the first codec that recognises the content, 0 if none. length is how
// many bytes of the content the probes may look at.
uint8_t codec_probe(const uint8_t* data, uint16_t length);
// codec_probe for content of which only `available` bytes may be read (0: the caller vouches for
// the whole tag length). The tag comparisons read their whole tag (up to 14 bytes) whatever
// length they are given, so content shorter than CODEC_PROBE_WINDOW bytes is probed from a
// zero-padded copy of its leading bytes; length is cut to what is available.
uint8_t codec_probe_bounded(const uint8_t* data, uint16_t length, uint32_t available);
#define CODEC_PROBE_WINDOW 16 /* covers the longest tag compared, "audio/soundseq" */
// Opens a stream of the codec at index over data; null when the codec refuses (or the
// index is not 1-6, or no memory). data may be null for codecs that need no content.
CodecInstance* codec_create(uint8_t index, const uint8_t* data, CodecStreamInfo* stream_info);
// codec_create for a given codec table, recorded under index: the step after the registry
// lookup, open to hosts that drive a codec of their own through the framework.
CodecInstance* codec_create_with_caps(const CodecCaps* caps, uint8_t index, const uint8_t* data,
                                      CodecStreamInfo* stream_info);
// Rewinds the stream and the rate converter; returns the codec's Reset result.
int32_t codec_reset(CodecInstance* instance);
// Sets the Q14 volume: applied by the framework on the conversion path, by the codec on the
// direct path.
void codec_set_volume(CodecInstance* instance, uint16_t volume);
// Renders count (at least 1) output samples at 40000 Hz into buffer. On the conversion path
// the buffer needs room for count + 2 samples; the last two are scratch.
void codec_render(CodecInstance* instance, int16_t* buffer, uint16_t count);
// Destroys the stream; null does nothing.
void codec_destroy(CodecInstance* instance);

// The native rate in Hz for the rate code in a flags word (40000 for codes 0 and 10-15).
uint16_t codec_native_rate(uint32_t flags);
// The Q14 source advance per output sample for a native rate, truncated toward zero.
int32_t codec_rate_step(uint16_t native_rate);
