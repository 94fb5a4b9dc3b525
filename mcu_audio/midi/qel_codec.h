// The QEL tone codec (registry position 3): a monophonic line of tones that the application
// feeds as timed note events, sounded by the MIDI synthesizer in tone mode (one channel,
// program 79, two voices). A stream has no content: it is created by index with null data and
// is never found by probing. Notes are added with CODEC_CTRL_NOTE_ON and ended with
// CODEC_CTRL_NOTE_OFF, each stamped with milliseconds from the start of the stream, in
// increasing time order. Because notes can be added at any time, the codec declares
// CODEC_FLAG_ALWAYS_RENDER. It shares the MIDI codec's state record and per-stream entries.
//
// The player keeps at most 64 pending tone events; later ones are dropped. A note-on for the
// same note word as the listed note before it continues that note; one for another note ends
// the earlier note 1 ms before it starts.
// SPDX-License-Identifier: GPL-2.0-or-later
#pragma once

#include <stdint.h>

#include "codec/codec.h"

#define QEL_CODEC_FLAGS  0x42u /* ALWAYS_RENDER, BIT1; rate code 0: the player renders 40000 Hz */
#define QEL_TONE_PROGRAM 79
#define QEL_VOICES       2

// The note word of CODEC_CTRL_NOTE_ON: the MIDI key in bits 0-7, the velocity byte in bits
// 8-15. The player ORs the velocity byte with 0x7F, so a tone sounds at velocity 127, or 255
// when bit 7 of the velocity byte is set.
static inline uint32_t qel_note_word(uint8_t key, uint8_t velocity) {
    return ((uint32_t)velocity << 8) | key;
}

// Registry getter.
const CodecCaps* qel_get_caps(void);

// Entries.

// Always 0: a QEL stream is created by index only.
uint8_t qel_probe(void* state, const uint8_t* data, uint16_t length);
// Opens a stream (data is ignored): a player with two voices and no event callback in tone
// mode, program 79, 1 tick = 1 ms, an empty list of tone events. Null only when memory runs out.
void* qel_create(void* state, const uint8_t* data, CodecStreamInfo* stream_info);
// CODEC_CTRL_NOTE_ON (arg1 the note word, arg2 the start in ms) and CODEC_CTRL_NOTE_OFF (arg2
// the end in ms of the note still open) answer 0; every other command as the MIDI codec
// answers it.
CodecControlResult qel_control(void* state, uint16_t command, CodecControlArg arg1, CodecControlArg arg2);
