// The SAPI sound codec (registry position 2): plays notes and, optionally, a Standard MIDI File
// through the MIDI synthesizer, from a descriptor that the application builds in memory
// instead of a content file. Notes arrive at any time through CODEC_CTRL_NOTE_ON, so the codec
// declares CODEC_FLAG_ALWAYS_RENDER and keeps producing audio (silence when nothing sounds)
// after its MIDI data has ended. It also manages the process-wide registry of user
// instruments. It shares the MIDI codec's state record and per-stream entries.
//
// A descriptor is an address in the application's memory. Content read from a file (a stream
// description with a known ContentLength) may begin with "SAPI" too, but the address it holds
// means nothing: such content is never followed through its MIDI pointer. A file descriptor
// whose pointer field is not zero is refused; one whose pointer field is zero opens a stream
// without MIDI data.
// SPDX-License-Identifier: GPL-2.0-or-later
#pragma once

#include <stddef.h>
#include <stdint.h>

#include "codec/codec.h"
#include "midi/midi_codec.h"

#define SAPI_TAG          "SAPI"
#define SAPI_TAG_BYTES    4
#define SAPI_CODEC_FLAGS  0xc2u /* ALWAYS_RENDER, BIT7, BIT1; rate code 0: the player renders 40000 Hz */
#define SAPI_TONE_PROGRAM 0     /* program of the single tone channel of a stream without MIDI data */

// The descriptor, a record in the application's memory. The descriptor and the MIDI data stay
// owned by the application and must outlive the stream.
struct SapiDescriptor {
    char tag[SAPI_TAG_BYTES]; /* "SAPI" */
    uint8_t unused_4[6];      /* not read */
    uint8_t polyphony;        /* voices of the stream; 0 and 64 or more mean 64 */
    uint8_t unused_11;        /* not read */
    // Bytes of the MIDI data, 0 when the application does not say; the loader then trusts the
    // data's own chunk lengths.
    uint32_t midi_length;
    const uint8_t* midi; /* a Standard MIDI File ("MThd") in memory, or null for none */
};
static_assert(offsetof(SapiDescriptor, polyphony) == 10, "polyphony byte at offset 10");
static_assert(offsetof(SapiDescriptor, midi) == 16, "MIDI pointer at offset 16");

// The state of one SAPI stream: the MIDI codec's record first (its entries take this state),
// then the descriptor.
struct SoundCodecState {
    MidiCodecState midi;
    const uint8_t* descriptor; /* the content pointer given to Create, or null */
};

// Registry getter.
const CodecCaps* sound_codec_get_caps(void);

// Entries.

// The bank broadcast: empties the user-instrument registry, freeing its records. Both
// arguments are ignored.
int32_t sound_codec_set_bank(void* state, const uint8_t* bank);
// Nonzero when data is not null and begins with "SAPI". The length is not consulted: the tag
// comparison reads four bytes, as every caller's probe window allows.
uint8_t sound_codec_probe(void* state, const uint8_t* data, uint16_t length);
// Opens a stream over a descriptor (or none): a player with the descriptor's polyphony and the
// stream's event callback. With MIDI data that loads and that the player can serve, the player
// plays it and the stream description's BlockSamples (the caller's and the copy) becomes the
// player's block_samples; otherwise the player is in tone mode with one channel of program 0.
// Null for file content whose pointer field is set or that is too short for a descriptor, and
// when memory runs out.
void* sound_codec_create(void* state, const uint8_t* data, CodecStreamInfo* stream_info);
// CODEC_CTRL_NOTE_ON (arg1: a note request of NOTE_REQUEST_BYTES bytes, sounded at once),
// CODEC_CTRL_ADD_USER_INSTRUMENT (arg1: a USER_INSTRUMENT_BYTES record; answers its sequence
// number 1-10, or 0 when refused), CODEC_CTRL_REMOVE_USER_INSTRUMENT (arg1 the key, arg2 the
// sequence number; answers 1 when a record was removed); every other command as the MIDI codec
// answers it for the stream's MIDI data.
CodecControlResult sound_codec_control(void* state, uint16_t command, CodecControlArg arg1,
                                       CodecControlArg arg2);
