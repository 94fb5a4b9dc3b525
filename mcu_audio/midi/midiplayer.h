// MIDI player, its public interface: the whole state of one player and its wavetable
// synthesizer (track readers over the content, 16 channels, 64 voices, tempo and position
// bookkeeping, the SP-MIDI priority table, per-track settings), its life (init, load, rewind,
// free), rendering, the queries hosts show, and one documented way to the track and event
// details (midiplayer_track_details, midiplayer_walk_events). The parts the player's own files
// share (track readers, block seek, dispatch, voice allocation and stealing, mixing, tone mode,
// the user-instrument registry) are in midiplayer_internal.h.
//
// Content is never copied: track readers, names and SysEx events point into it (or into the
// player's unpack buffer for compressed content), so it must outlive the player.
// SPDX-License-Identifier: GPL-2.0-or-later
#pragma once

#include <stdint.h>

#include "bank/riffparser.h"
#include "midi/voice.h"

#define MIDI_MAX_TRACKS        24
#define MIDI_CHANNELS          16
#define MIDI_VOICES            64
#define MIDI_MIP_ENTRIES       16
#define MIDI_UNPACK_BYTES      2048
#define MIDI_TONE_NOTES        64
#define MIDI_MIX_RATE          20000   /* Hz: voices are mixed at half the output rate */
#define MIDI_MAX_FRAME_SAMPLES 100     /* mix samples per control frame the player can serve */
#define MIDI_DEFAULT_TEMPO     500000u /* microseconds per quarter note */

// Loader results (midiplayer_load, midiplayer_check_header).
enum {
    MIDI_ERR_OK = 0,
    MIDI_ERR_BAD_HEADER = 1,
    MIDI_ERR_UNSUPPORTED = 2,
    MIDI_ERR_SHORT = 3,
    MIDI_ERR_INCONSISTENT = 4,
    MIDI_ERR_BAD_MIP = 5,
    MIDI_ERR_NOT_CAPABLE = 6,
};

// Container variants.
enum {
    MIDI_VARIANT_STANDARD = 0,   /* "MThd" */
    MIDI_VARIANT_BLOCKED = 1,    /* "MThp" */
    MIDI_VARIANT_COMPRESSED = 2, /* "MThc" */
};

// Event types.
enum {
    EVT_NONE = 0,
    EVT_PITCH_BEND = 14,
    EVT_TEMPO = 0x51,
    EVT_NOTE_OFF = 0x80,
    EVT_NOTE_ON = 0x90,
    EVT_CONTROL = 0xB0,
    EVT_PROGRAM = 0xC0,
    EVT_SYSEX = 0xF0,
};

// Channel flags.
#define CH_SUSTAIN_PEDAL 0x01u
#define CH_MIP_MUTED     0x02u

// Bit 0 of byte 4 of a track's settings record: the track is heard.
#define TRACK_AUDIBLE 0x01u

// Channel-11 drum mode.
enum {
    CH11_MELODIC = 0,
    CH11_RHYTHM_BANK = 1, /* rhythm bank selected on channel 11 */
    CH11_DRUMS = 2,       /* channel 11 plays drums */
};

struct MidiPlayer;
struct MidiTrack; /* a track reader (midiplayer_internal.h) */

// One event. In the tone-note list the same layout marks a free entry with channel 255.
struct MidiEvent {
    uint32_t time;  /* absolute time in ticks */
    uint16_t data;  /* note-on: velocity << 8 | note; note-off: note; control: controller << 8 |
                       value; program: program; pitch bend: MSB << 8 | LSB */
    uint16_t extra; /* 0 for every event the reader produces; with data, the tempo of EVT_TEMPO */
    uint8_t type;   /* EVT_ */
    uint8_t channel;
    uint8_t key_group; /* note-on: key group instead of the region's; 0 = the region's */
    // EVT_SYSEX: the message's length field inside the content (or unpack buffer). Kept as a
    // pointer of its own rather than split over data and extra, which cannot hold a 64-bit one;
    // data and extra then hold the message's byte count (see midi_event_sysex_length).
    const uint8_t* sysex;
};

// The tempo of an EVT_TEMPO event: data holds the high, extra the low 16 bits.
static inline uint32_t midi_event_tempo(const MidiEvent* event) {
    return ((uint32_t)event->data << 16) | event->extra;
}

// The byte count of an EVT_SYSEX message, after its length field: data holds the high, extra
// the low 16 bits. The reader has checked that the length field and that many bytes lie
// inside the track's data.
static inline uint32_t midi_event_sysex_length(const MidiEvent* event) {
    return ((uint32_t)event->data << 16) | event->extra;
}

// Channel state; MIDI channel 10 is index 9.
struct MidiChannel {
    int16_t gain;            /* Q14: master_volume x volume curve; voices read it through a pointer */
    uint8_t program;         /* 0..127 */
    uint8_t bend;            /* pitch-bend MSB; 64 is the centre, 0 until a bend arrives */
    uint8_t bend_range;      /* semitones (RPN 0) */
    uint8_t keygroup_source; /* 16 and above: note-on takes the key group from the event */
    uint8_t volume;          /* controller 7 */
    uint32_t flags;          /* CH_ */
};

// SP-MIDI priority entry: the cumulative voice count the channels up to this one need.
struct MipEntry {
    uint8_t channel;
    uint8_t mip;
};

// Per-track settings (22 bytes). The player reads only TRACK_AUDIBLE in byte 4; every other byte
// belongs to the simulator's track lines.
struct MidiTrackSettings {
    uint8_t bytes[22];
};
#define MIDI_TRACK_SETTINGS_AUDIBLE_BYTE 4

struct MidiPlayer {
    uint32_t tempo;          /* microseconds per quarter note; 500000 after rewind */
    uint32_t frame_pos;      /* control frames processed since rewind */
    uint16_t frame_samples;  /* mix samples per control frame */
    uint16_t block_frames;   /* control frames per render block */
    uint16_t block_samples;  /* output samples per render block: 2 x frame_samples x block_frames */
    uint16_t block_length;   /* the caller's block length in output samples */
    int16_t last_mix_sample; /* last mix sample of the previous render call */
    uint16_t division;       /* ticks per quarter note */
    MidiTrack* tracks[MIDI_MAX_TRACKS]; /* packed from slot 0, unused slots null */
    MidiChannel channels[MIDI_CHANNELS];
    MidiVoice* voices; /* always 64 records, whatever max_voices is */
    void (*event_callback)(int32_t event);
    MidiEvent* tone_notes; /* 64 entries in tone mode, else null */
    SoundBank* bank;       /* the shared bank current when the player was created */
    int16_t rpn;           /* registered parameter number selected by controllers 101/100 */
    uint8_t track_count;
    uint8_t ch11_drum_mode; /* CH11_ */
    uint16_t master_volume; /* Q14 */
    uint32_t duration_ms;
    uint32_t max_tempo;         /* slowest tempo met so far; 0 before load */
    uint32_t tempo_pos_ms;      /* position in ms at the last tempo event */
    uint32_t tempo_tick;        /* tick of the last tempo event */
    uint8_t frames_per_tick;    /* 1..4 */
    const uint8_t* first_block; /* block variants: the content header (blocked) or first packed block */
    uint32_t block_header;      /* current block's header: low 16 bits length, high 16 segment count */
    const uint8_t* cur_block;
    const uint8_t* segment_cursor;
    uint16_t segment_length;
    uint8_t variant;    /* MIDI_VARIANT_ */
    uint8_t max_voices; /* polyphony limit 1..64 */
    uint8_t has_ch16_track;
    uint8_t toggle_state;
    uint8_t voices_in_use; /* the voices from this index on are idle (mixing skips them) */
    uint32_t toggle_time;
    MidiTrackSettings track_settings[MIDI_MAX_TRACKS];
    uint8_t strict_voice_assign; /* nonzero: notes of inaudible tracks still take voices */
    MipEntry mip_table[MIDI_MIP_ENTRIES];
    uint8_t* unpack_buffer; /* 2048 bytes, allocated on first use */
    const uint8_t* next_packed_block;
    uint8_t packed_block_count;
    uint8_t packed_block_index; /* 1-based index of the block now in unpack_buffer */
    // The content's extent: every reader stays before content_end; null when the caller did not
    // know the content's length, and the content's own lengths are then trusted.
    const uint8_t* content;
    const uint8_t* content_end;
    uint16_t unpack_length; /* bytes the last unpack produced in unpack_buffer */
    uint8_t content_short;  /* set when a read needed bytes beyond content_end */
};

// Lifecycle.

// Clears the record, stores the callback and the bank, takes max_voices (0 means 64), allocates
// the 64 voice records, marks every track audible and sets the channel defaults at unity master
// volume. Returns 0 when the voice records could not be allocated (the player can then only
// be freed).
uint8_t midiplayer_init(MidiPlayer* player, uint8_t max_voices, void (*event_callback)(int32_t event),
                        SoundBank* bank);
// Loads the content of `variant` (set before the call): checks the header, reads every track
// once to measure the duration, drops tracks without events, keeps at most 24 and rewinds.
// length is the content's size in bytes (0 = unknown); no read goes beyond it. Returns a
// MIDI_ERR_ code; after a failure the player can only be freed.
int32_t midiplayer_load(MidiPlayer* player, const uint8_t* data, uint32_t length);
// Frees the unpack buffer, the track readers, the voices' LFO records, the tone-note list, the
// voice array and the player itself (allocated with MEM_ALLOC by its creator).
void midiplayer_free(MidiPlayer* player);
// Returns to time 0: channel defaults, every track at its first event, voices reset, tempo
// 500000 with the timing values recomputed, the default MIP table, block 1 of block content.
void midiplayer_rewind(MidiPlayer* player);

// Content check.

// Checks the first length bytes (14 or more for a verdict) of MIDI content: MIDI_ERR_OK,
// _SHORT, _BAD_HEADER, _UNSUPPORTED or _INCONSISTENT. "MThc" content always passes.
int32_t midiplayer_check_header(const uint8_t* data, uint16_t length);

// The bytes of a SAPI note request (midiplayer_play_note).
enum {
    NOTE_REQUEST_NOTE = 4,
    NOTE_REQUEST_KEYGROUP_SOURCE = 5,
    NOTE_REQUEST_PROGRAM = 6,
    NOTE_REQUEST_CHANNEL = 7,
    NOTE_REQUEST_KEY_GROUP = 8,
    NOTE_REQUEST_VELOCITY = 9,
    NOTE_REQUEST_DURATION = 12, /* signed 16-bit, host order */
    NOTE_REQUEST_BYTES = 14,
};

// User instruments: 36-byte records registered by the SAPI codec in one process-wide table.
#define USER_INSTRUMENT_SLOTS   10
#define USER_INSTRUMENT_BYTES   36
#define USER_INSTRUMENT_KEY     32 /* byte: the key, 16 or more */
#define USER_INSTRUMENT_SEQ     33 /* byte: sequence number 1..10, written by the registry */
#define USER_INSTRUMENT_MIN_KEY 16
#define KEYGROUP_SOURCE_EVENT   16 /* keygroup_source from here on: note-on takes the event's */

// Rendering and queries (midiplayer_render.cpp).

// Renders frames control frames (at least 4, else nothing) into buffer as
// 2 x frame_samples x frames samples at 40000 Hz, dispatching events every four frames.
void midiplayer_render(MidiPlayer* player, uint16_t frames, int16_t* buffer);
// True when every used track has met its End of Track and no voice sounds.
bool midiplayer_is_finished(const MidiPlayer* player);
// Playback position in ms.
uint32_t midiplayer_position_ms(const MidiPlayer* player);
// Current tempo in beats per minute, rounded to nearest.
uint32_t midiplayer_tempo_bpm(const MidiPlayer* player);
// Q14 channel gain for a controller-7 volume at a Q14 master volume (127 -> 16383 at unity).
int16_t midiplayer_volume_gain(uint16_t master_volume, uint8_t volume);
// Sets the Q14 master volume and recomputes every channel's gain.
void midiplayer_set_volume(MidiPlayer* player, uint16_t volume);

// Track and event details for hosts (midiplayer_load.cpp).

// What a host shows of one kept track. Texts point into the content and are not terminated.
struct MidiTrackDetails {
    const uint8_t* name; /* Sequence/Track Name, or null */
    uint8_t name_length;
    const uint8_t* instrument_name; /* Instrument Name, or null */
    uint8_t instrument_name_length;
    uint8_t channel;     /* 0-15 from the first note-on or a channel prefix; 255 while unknown */
    int16_t event_count; /* events the reader has returned */
    const uint8_t* data; /* standard content: the track chunk's data; block content: null */
    uint32_t length;     /* bytes of data */
};

// Fills details for the kept track in slot index; false when the slot has no track.
bool midiplayer_track_details(const MidiPlayer* player, uint8_t index, MidiTrackDetails* details);

// Receives one event of a walk: the kept track's slot, the event (valid during the call; a
// SysEx event's pointer may lie in the unpack buffer) and, for standard content, the byte
// offset in the track's data just after the event.
typedef void (*MidiEventVisitor)(void* context, uint8_t track_index, const MidiEvent* event,
                                 uint32_t end_offset);
// Reads every kept track again from its start, track by track, the way the load reads it
// (block content through the load's block seeks), handing each event to visit; rewinds the
// player afterwards.
void midiplayer_walk_events(MidiPlayer* player, MidiEventVisitor visit, void* context);

// Instrument lookup (midiplayer_voices.cpp), which the bank converter and the content check
// plan against too.

// True for notes of the drum kit: MIDI channel 10, or 11 in drum mode.
bool midiplayer_is_drum_channel(const MidiPlayer* player, uint8_t channel);
// The instrument and region (stored in region_index) that sound a note, or null.
const BankInstrument* midiplayer_find_region(const MidiPlayer* player, uint8_t channel, uint8_t program,
                                             uint8_t note, uint8_t* region_index);

// Per program: 1 + the bank program to look for, 0 = the default instrument, 254 = never sounded.
extern const uint8_t GM_PROGRAM_MAP[128];
#define GM_PROGRAM_DEFAULT 0
#define GM_PROGRAM_SILENT  254
#define DEFAULT_INSTRUMENT 8 /* the bank's ninth instrument plays unmapped melodic programs */
