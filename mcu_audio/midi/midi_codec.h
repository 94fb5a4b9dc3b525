// The MIDI codec: makes a MIDI player a codec of the framework (registry position 1). It
// recognises Standard MIDI Files and their blocked and compressed variants, creates a player
// over the content, renders blocks of exactly the caller's length by carrying whole-frame
// remainders to the next call, answers the MIDI control queries, and owns the shared sound bank
// that every MIDI-family player draws from. The SAPI and QEL codecs reuse its per-stream entries
// and its state record.
// SPDX-License-Identifier: GPL-2.0-or-later
#pragma once

#include <stdint.h>

#include "codec/codec.h"
#include "midi/midiplayer.h"

#define MIDI_CODEC_FLAGS       0x13u /* bits 0, 1 and 4; rate code 0: the player renders 40000 Hz */
#define MIDI_CODEC_ERROR_A     1810  /* the error hook's first three arguments */
#define MIDI_CODEC_ERROR_B     0
#define MIDI_CODEC_ERROR_C     1
#define MIDI_CODEC_ERROR_OTHER 6 /* message number of loader codes without a text */

// The state of one MIDI-family stream.
struct MidiCodecState {
    CodecStreamInfo stream_info; /* copy of the caller's record, taken at creation */
    const uint8_t* content;      /* the content (not copied; must outlive the stream) */
    MidiPlayer* player;
    int16_t* carry_ptr;   /* where the samples carried from the last render call start */
    uint16_t carry_count; /* number of carried samples */
    uint8_t bank_taken;   /* nonzero once bank was taken (and counted in its Streams) */
    SoundBank* bank;      /* the shared bank when the stream's first player was created */
};

// Registry getter.
const CodecCaps* midi_codec_get_caps(void);

// Entries.

// Makes a new SoundBank the shared bank and parses the image into it when image is not null.
// Streams created before keep the bank they were created with; the bank it replaces is freed at
// once when no stream uses it, else when the last stream using it is destroyed.
int32_t midi_codec_set_bank(void* state, const uint8_t* image);
// With 14 bytes or more: the full MIDI header check; with 4 to 13: the magic only.
uint8_t midi_codec_probe(void* state, const uint8_t* data, uint16_t length);
// Creates a player over the content and loads it; refuses content that fails to load or whose
// slowest tempo needs more than 100 mix samples per frame, with one report through the error
// hook. Without content, the player is created empty. Returns the state or null.
void* midi_codec_create(void* state, const uint8_t* data, CodecStreamInfo* stream_info);
// Rewinds the player and drops the carried samples.
int32_t midi_codec_reset(void* state);
// CODEC_CTRL_ queries: duration, position, tempo, content check and the track queries.
CodecControlResult midi_codec_control(void* state, uint16_t command, CodecControlArg arg1,
                                      CodecControlArg arg2);
// True when the content has ended and the last voice has died away.
uint8_t midi_codec_is_finished(void* state);
// Renders count samples (the stream's BlockSamples). The buffer needs room for count +
// 2 x frame_samples - 1 samples, and the samples beyond count must still be there at the next
// call (they are its first samples).
void midi_codec_render(void* state, int16_t* buffer, uint16_t count);
// Sets the player's Q14 master volume.
void midi_codec_set_volume(void* state, uint16_t volume);
// Frees the player and the state (midi_codec_free_state).
void midi_codec_destroy(void* state);
// Empties the shared-bank slot. The bank is freed at once when no stream uses it, else when the
// last stream using it is destroyed.
void midi_codec_release_bank(void);

// Shared with the other MIDI-family codecs.

// The error hook's message number for a loader result: 0 for MIDI_ERR_OK, 1-5, or 6.
int32_t midi_codec_map_error(int32_t code);
// The shared bank, or null before the first midi_codec_set_bank.
SoundBank* midi_codec_shared_bank(void);
// Allocates a player for the state's stream with max_voices voices (0 means 64), the given
// event callback and content variant, the stream's bank and the stream's BlockSamples as its
// block length. The stream's bank is the shared bank, taken (and counted) when the state's
// first player is created. Null when memory runs out.
MidiPlayer* midi_codec_create_player(MidiCodecState* state, uint8_t max_voices,
                                     void (*event_callback)(int32_t event), uint8_t variant);
// Frees the state's player, the state (allocated with MEM_CALLOC by its codec) and the stream's
// hold on its bank: every MIDI-family stream ends here, also one whose creation failed.
void midi_codec_free_state(MidiCodecState* state);
// Whether the player's slowest tempo fits 100 mix samples into a control frame, which bounds
// what a render call writes past its count.
bool midi_codec_capable(const MidiPlayer* player);
