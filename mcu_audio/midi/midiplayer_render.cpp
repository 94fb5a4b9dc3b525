// The sequencer: time in control frames of frame_samples mix samples, each MIDI tick
// frames_per_tick frames. Rendering works in steps of four frames and dispatches the due events
// at the start of each step, so an event due inside a step sounds at its start. Also the
// position and tempo queries, the idle toggle of the event callback, and tone mode: a list of
// single notes with millisecond times that the QEL and SAPI codecs feed.
// SPDX-License-Identifier: GPL-2.0-or-later
#include <string.h>

#include "codec/platform.h"
#include "midi/midiplayer_internal.h"

#define STEP_FRAMES        4
#define TOGGLE_PERIOD      2000 /* in frames_per_tick x ms: the toggle runs faster at finer ticks */
#define TONE_DIVISION      500  /* ticks per quarter note at 500000 us: one tick per ms */
#define TONE_FREE          255  /* channel byte of a free tone-note entry */
#define TONE_VELOCITY_BITS 0x7F

void midiplayer_render(MidiPlayer* player, uint16_t frames, int16_t* buffer) {
    if (frames < STEP_FRAMES)
        return;
    const uint32_t tempo_at_entry = player->tempo;
    const uint16_t steps = frames / STEP_FRAMES;
    for (uint16_t s = 0; s < steps; s++) {
        const uint16_t step_frames =
            s + 1 < steps ? STEP_FRAMES : (uint16_t)(STEP_FRAMES + frames % STEP_FRAMES);
        midiplayer_process_events(player);
        player->frame_pos += step_frames - 1u;
        midiplayer_mix(player, step_frames, buffer);
        buffer += 2u * player->frame_samples * step_frames;
    }
    if (player->tempo != tempo_at_entry)
        midiplayer_update_timing(player);

    // Content without a track on MIDI channel 16 drives the event callback with a square wave.
    if (!player->has_ch16_track && player->event_callback) {
        const uint32_t t = (uint32_t)player->frames_per_tick * player->frame_samples * player->frame_pos / 20;
        if (player->toggle_time == 0 || t >= player->toggle_time + TOGGLE_PERIOD) {
            player->toggle_state = !player->toggle_state;
            player->event_callback(player->toggle_state);
            player->toggle_time = t;
        }
    }
}

static bool tone_pending(const MidiEvent* entry) {
    return entry->channel != TONE_FREE && entry->type != EVT_NONE;
}

static void tone_mark_free(MidiEvent* entry) {
    memset(entry, 0, sizeof(*entry));
    entry->channel = TONE_FREE;
}

// Dispatches the due tone notes; after a note-off the list moves up behind it.
static void process_tone_notes(MidiPlayer* player, uint32_t now) {
    MidiEvent* notes = player->tone_notes;
    int last_off = -1;
    for (int i = 0; i < MIDI_TONE_NOTES; i++) {
        if (!tone_pending(&notes[i]) || notes[i].time > now)
            continue;
        midiplayer_dispatch_event(player, 0, &notes[i]);
        notes[i].channel = TONE_FREE;
        if (notes[i].type == EVT_NOTE_OFF)
            last_off = i;
    }
    if (last_off < 0)
        return;
    const int kept = MIDI_TONE_NOTES - 1 - last_off;
    memmove(notes, notes + last_off + 1, (size_t)kept * sizeof(MidiEvent));
    for (int i = kept; i < MIDI_TONE_NOTES; i++)
        tone_mark_free(&notes[i]);
}

// True when every track of block content has used up its segment or met its End of Track.
static bool block_used_up(const MidiPlayer* player) {
    for (uint8_t j = 0; j < player->track_count && j < MIDI_MAX_TRACKS && player->tracks[j]; j++) {
        const MidiTrack* track = player->tracks[j];
        if (track->state != TRACK_END && track->event.type != EVT_NONE)
            return false;
    }
    return true;
}

// Moves every track of block content on to its segment of the next block. A block in which no
// track finds an event is passed over. False when the content has no further block.
static bool next_block(MidiPlayer* player) {
    for (;;) {
        const uint8_t* block = player->cur_block;
        const uint8_t index = player->packed_block_index;
        midiplayer_block_seek(player, nullptr, MIDI_SEEK_NEXT_BLOCK, 0, nullptr);
        if (player->cur_block == block && player->packed_block_index == index)
            return false;
        if (!block_used_up(player))
            return true;
    }
}

// Dispatches the events due at tick now, track by track. Returns true when block content moved
// on to its next block: its events may be due as well, in tracks already passed.
static bool dispatch_due_events(MidiPlayer* player, uint32_t now) {
    for (uint8_t i = 0; i < player->track_count && i < MIDI_MAX_TRACKS && player->tracks[i]; i++) {
        MidiTrack* track = player->tracks[i];
        while (track->state != TRACK_END && track->event.type != EVT_NONE && track->event.time <= now) {
            midiplayer_dispatch_event(player, i, &track->event);
            if (midiplayer_track_next_event(track) || player->variant == MIDI_VARIANT_STANDARD)
                continue;
            // Block content: the segment is used up. Once every track has used up its segment
            // or ended, all move on to the next block together.
            track->event.type = EVT_NONE;
            if (block_used_up(player) && next_block(player))
                return true;
        }
    }
    return false;
}

void midiplayer_process_events(MidiPlayer* player) {
    const uint32_t now = player->frame_pos / (player->frames_per_tick ? player->frames_per_tick : 1);
    if (player->track_count == 1 && player->tone_notes)
        process_tone_notes(player, now);
    while (dispatch_due_events(player, now)) {
    }
    player->frame_pos++;
}

bool midiplayer_is_finished(const MidiPlayer* player) {
    for (uint8_t i = 0; i < player->track_count && i < MIDI_MAX_TRACKS && player->tracks[i]; i++) {
        if (player->tracks[i]->state != TRACK_END)
            return false;
    }
    for (uint8_t i = 0; i < player->max_voices && i < MIDI_VOICES; i++) {
        if (voice_is_sounding(&player->voices[i]))
            return false;
    }
    return true;
}

uint32_t midiplayer_position_ms(const MidiPlayer* player) {
    const uint32_t frames_per_tick = player->frames_per_tick ? player->frames_per_tick : 1;
    const uint32_t ticks = player->frame_pos / frames_per_tick - player->tempo_tick;
    return player->tempo_pos_ms + ticks * player->frame_samples * frames_per_tick / 20;
}

uint32_t midiplayer_tempo_bpm(const MidiPlayer* player) {
    if (player->tempo == 0)
        return 0;
    return (600000000u / player->tempo + 5) / 10;
}

// Tone mode.

void midiplayer_tone_init(MidiPlayer* player, uint8_t program) {
    player->division = TONE_DIVISION;
    midiplayer_rewind(player);
    MidiChannel* channel = &player->channels[0];
    channel->volume = 127;
    channel->program = program;
    channel->gain = (int16_t)(((uint32_t)player->master_volume * 16383u) >> 14);
    player->track_count = 1;
    player->tempo = MIDI_DEFAULT_TEMPO;
    MEM_FREE(player->tone_notes);
    player->tone_notes = (MidiEvent*)MEM_CALLOC(MIDI_TONE_NOTES * sizeof(MidiEvent));
    if (!player->tone_notes)
        return;
    for (int i = 0; i < MIDI_TONE_NOTES; i++)
        player->tone_notes[i].channel = TONE_FREE;
}

// Milliseconds to ticks of the tone list (one tick per ms at the tone timing).
static uint32_t tone_time(const MidiPlayer* player, uint32_t time_ms) {
    return (uint32_t)player->frames_per_tick * player->frame_samples * time_ms / 20;
}

static void tone_write(MidiEvent* entry, uint8_t type, uint32_t time, uint16_t data) {
    memset(entry, 0, sizeof(*entry));
    entry->type = type;
    entry->time = time;
    entry->data = data;
}

void midiplayer_tone_note_on(MidiPlayer* player, uint16_t note_word, uint32_t time_ms) {
    MidiEvent* notes = player->tone_notes;
    if (!notes)
        return;
    const uint8_t velocity = (uint8_t)((note_word >> 8) | TONE_VELOCITY_BITS);
    const uint16_t data = (uint16_t)(velocity << 8 | (note_word & 0xFF));
    const uint32_t t = tone_time(player, time_ms);
    int i = 0;
    while (i < MIDI_TONE_NOTES && !(notes[i].channel == TONE_FREE && notes[i].type == EVT_NONE))
        i++;
    if (i == MIDI_TONE_NOTES)
        return;
    if (i == 0 || notes[i - 1].type != EVT_NOTE_ON) {
        tone_write(&notes[i], EVT_NOTE_ON, t, data);
        return;
    }
    if (notes[i - 1].data == data)
        return; // the same note continues
    // A different note ends the one before it just before it starts.
    tone_write(&notes[i], EVT_NOTE_OFF, t ? t - 1 : 0, notes[i - 1].data & 0xFF);
    if (i + 1 < MIDI_TONE_NOTES)
        tone_write(&notes[i + 1], EVT_NOTE_ON, t, data);
}

void midiplayer_tone_note_off(MidiPlayer* player, uint32_t time_ms) {
    MidiEvent* notes = player->tone_notes;
    if (!notes)
        return;
    const uint32_t t = tone_time(player, time_ms);
    for (int i = 0; i < MIDI_TONE_NOTES - 1 && (tone_pending(&notes[i]) || notes[i].type == EVT_NOTE_ON);
         i++) {
        if (notes[i].type == EVT_NOTE_ON && notes[i + 1].type != EVT_NOTE_OFF) {
            tone_write(&notes[i + 1], EVT_NOTE_OFF, t, notes[i].data & 0xFF);
            return;
        }
    }
}
