// MIDI player internals: what the player's own files (and the MIDI-family codecs) share and
// hosts do not call: the track readers and their states, timing, block seek, the sequencer
// step, mixing, dispatch, SAPI notes, tone mode, the user-instrument registry, and voice
// allocation and stealing. The public interface is midiplayer.h.
// SPDX-License-Identifier: GPL-2.0-or-later
#pragma once

#include <stdint.h>

#include "midi/midiplayer.h"

// Track reader states.
enum {
    TRACK_DELTA = 1, /* a delta time is next */
    TRACK_EVENT = 2, /* an event is next */
    TRACK_META = 3,  /* a meta type byte is next */
    TRACK_END = 6,   /* End of Track seen */
};

// A track reader over one track chunk (standard) or the track's current segment (blocks).
struct MidiTrack {
    uint32_t length; /* bytes of the chunk or current segment */
    int32_t state;   /* TRACK_ */
    uint8_t channel; /* from the first note-on or a channel prefix; 255 until known */
    uint8_t running_status;
    uint8_t sysex_state; /* 0 after a terminated SysEx, 1 after an open 0xF0, 2 after an open 0xF7 */
    MidiPlayer* player;
    const uint8_t* name; /* Sequence/Track Name text inside the content, not terminated */
    const uint8_t* instrument_name;
    uint8_t name_length;
    uint8_t instrument_name_length;
    const uint8_t* start;  /* start of the chunk data or segment */
    const uint8_t* cursor; /* read position */
    MidiEvent event;       /* pending event; type 0 when none */
    uint32_t time;         /* absolute tick reached by the reader */
    int16_t event_count;   /* events the reader has returned */
};

// Timing.

// Recomputes frames_per_tick from max_tempo (tempo while max_tempo is 0). Returns 0 and leaves
// the value unchanged when the division and tempo cannot be represented: division 0, less than
// one tick per second, or frames_per_tick x division x 1000000 reaching 2^32.
uint8_t midiplayer_update_frames_per_tick(MidiPlayer* player);
// Recomputes frame_samples (mix samples per control frame at the current tempo), block_frames
// and block_samples. Returns 0 and leaves them unchanged when a frame would be shorter than one
// mix sample, or the tempo is 0.
uint8_t midiplayer_update_timing(MidiPlayer* player);
// Milliseconds of a tick count at the timing in force: ticks x frames_per_tick x frame_samples
// / 20, unsigned 32-bit and truncated.
uint32_t midiplayer_ticks_to_ms(const MidiPlayer* player, uint32_t ticks);

// Track readers.

// Prepares a reader over length bytes at start (state TRACK_DELTA, channel 255, no event).
void midiplayer_track_init(MidiTrack* track, MidiPlayer* player, const uint8_t* start, uint32_t length);
// Puts the reader back to its start: TRACK_DELTA, time 0, no running status, no open SysEx,
// no pending event. Its event count is kept.
void midiplayer_track_rewind(MidiTrack* track);
// Decodes the track's next event into track->event and returns it, or returns null (with the
// event's type 0) when the chunk or segment is used up, End of Track has been met, or the
// data is malformed (the state is then not TRACK_END).
const MidiEvent* midiplayer_track_next_event(MidiTrack* track);
// Frees a reader.
void midiplayer_track_free(MidiTrack* track);
// Reads a variable-length quantity (7 bits a byte, high bit set while more follow) from
// *cursor, which stays before end. Returns 0 when the quantity runs into end.
uint8_t midiplayer_read_varlen(const uint8_t** cursor, const uint8_t* end, uint32_t* value);
// Result of midiplayer_read_sysex for a message that is skipped (not universal real-time).
#define MIDI_SYSEX_SKIP 6
// Reads a SysEx message after its status byte (0xF0 or 0xF7) at track->cursor and moves past
// it: MIDI_ERR_OK for a universal real-time message to hand on (its byte count is stored in
// message_length), MIDI_SYSEX_SKIP for one to skip, or MIDI_ERR_INCONSISTENT or
// MIDI_ERR_BAD_MIP, which stop the reader.
int32_t midiplayer_read_sysex(MidiTrack* track, uint8_t status, uint32_t* message_length);
// Checks an SP-MIDI MIP message (length bytes from 0x7F on; its pairs end at 0xF7 or at the
// message's end, as real ringtones leave the 0xF7 out) in the reader's SysEx state before the
// message: MIDI_ERR_OK or MIDI_ERR_BAD_MIP.
int32_t midiplayer_check_mip(const MidiTrack* track, const uint8_t* message, uint32_t length);

// Whether bytes bytes from at (inside the content) lie before content_end; sets content_short
// when they do not. Always true when the content's length is unknown.
uint8_t midiplayer_content_has(MidiPlayer* player, const uint8_t* at, uint32_t bytes);

// Block-structured content ("MThp", "MThc").

// Block seek modes.
enum {
    MIDI_SEEK_HEADER = 0,     /* load: reach the content header and block 1 */
    MIDI_SEEK_FIRST = 1,      /* load: put a track on its segment of block 1 */
    MIDI_SEEK_CONTINUE = 2,   /* load: before each read, move a used-up track to its next segment */
    MIDI_SEEK_REWIND = 3,     /* rewind: every track on its segment of block 1 */
    MIDI_SEEK_NEXT_BLOCK = 4, /* playback: every track on its segment of the next block */
};

// Returns the next block of block content, or null when there is none: with a cursor (load)
// the content header, whose address is stored through the cursor (inside unpack_buffer for
// compressed content); with first, block 1; otherwise the block after the current one.
// Compressed blocks are unpacked into unpack_buffer.
const uint8_t* midiplayer_block_fetch(MidiPlayer* player, const uint8_t** cursor, uint8_t first);
// Moves track readers between segments (modes above); does nothing for standard content.
// Returns MIDI_ERR_OK, or for MIDI_SEEK_HEADER why the header or block 1 cannot be reached.
int32_t midiplayer_block_seek(MidiPlayer* player, const uint8_t** cursor, uint8_t mode, uint8_t track_index,
                              MidiTrack* track);

// Sequencer and tone mode (midiplayer_render.cpp).

// Dispatches the events due at the current tick and advances frame_pos by one.
void midiplayer_process_events(MidiPlayer* player);
// Tone mode: one channel of notes with millisecond times, fed by the QEL and SAPI codecs.
void midiplayer_tone_init(MidiPlayer* player, uint8_t program);
// Adds a note-on (velocity (note_word >> 8) | 0x7F, note note_word & 0xFF) at time_ms.
void midiplayer_tone_note_on(MidiPlayer* player, uint16_t note_word, uint32_t time_ms);
// Ends the listed note that has no note-off yet at time_ms.
void midiplayer_tone_note_off(MidiPlayer* player, uint32_t time_ms);

// Mixing (midiplayer_mix.cpp).

// Mixes one step of frames control frames of every sounding voice at 20000 Hz and converts it
// into 2 x frame_samples x frames clamped samples at 40000 Hz. frames is 1..7.
void midiplayer_mix(MidiPlayer* player, uint16_t frames, int16_t* output);
// The output conversion: each of the n mix samples v = clamp(accumulator >> 16) gives two output
// samples, (previous + v) >> 1 and v, previous being the mix sample before it. Returns the last
// mix sample. The portable loop is the reference; the SSE2 one renders bit for bit like it.
int32_t midiplayer_mix_output_portable(const int32_t* accumulators, uint32_t n, int32_t previous,
                                       int16_t* output);
#if defined(__x86_64__)
int32_t midiplayer_mix_output_sse2(const int32_t* accumulators, uint32_t n, int32_t previous,
                                   int16_t* output);
#endif

// Channels (midiplayer_channel.cpp, midiplayer_dispatch.cpp).

// Acts on one event; returns the voice a note-on started, else null.
MidiVoice* midiplayer_dispatch_event(MidiPlayer* player, uint8_t track_index, const MidiEvent* event);
// Sounds one SAPI note request (NOTE_REQUEST_BYTES bytes); returns its voice or null.
MidiVoice* midiplayer_play_note(MidiPlayer* player, const uint8_t* request);
// Applies an SP-MIDI MIP message (the length bytes after 0x7F: device, 0x0B, sub-ID, pairs, 0xF7).
void midiplayer_apply_mip(MidiPlayer* player, const uint8_t* message, uint32_t length);
// Registers a copy of a user-instrument record; returns its sequence number 1..10, or 0.
uint8_t midiplayer_user_instrument_add(const uint8_t* record);
// The registered record with that key and sequence number, or null.
const uint8_t* midiplayer_user_instrument_find(uint8_t key, uint8_t seq);
// Frees the record with that key and sequence number; false if none.
bool midiplayer_user_instrument_remove(uint8_t key, uint8_t seq);
// Empties the registry without freeing the records.
void midiplayer_user_instrument_clear(void);
// Frees every registered record and empties the registry.
void midiplayer_user_instrument_release_all(void);

// Voice allocation and stealing (midiplayer_voices.cpp).

// Starts a note-on on a voice (reused, idle or stolen); returns it, or null when none was taken.
MidiVoice* midiplayer_note_on(MidiPlayer* player, uint8_t track_index, const MidiEvent* event);
// A busy voice that may give way to a new note under the MIP priorities, or null.
MidiVoice* midiplayer_steal_voice(MidiPlayer* player, uint8_t channel, uint8_t note);
