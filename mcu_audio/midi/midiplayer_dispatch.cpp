// Channel message processing: every due event goes through midiplayer_dispatch_event, which
// updates the channel records and starts, releases, holds and re-pitches voices; tempo events
// are booked into the position, SP-MIDI MIP messages are applied. MIDI channel 16 sounds
// nothing: its notes drive the event callback.
// SPDX-License-Identifier: GPL-2.0-or-later
#include <string.h>

#include "midi/midiplayer_internal.h"

#define MIDI_CALLBACK_CHANNEL 15 /* MIDI channel 16 */
#define MIDI_CH11             10 /* MIDI channel 11 */
#define BANK_SELECT_RHYTHM    120
#define BANK_SELECT_MELODIC   121
#define RPN_NONE_AFTER_MOD    3 /* modulation moves the RPN off the bend range */
#define RPN_BEND_RANGE        0
#define MAX_CONTROLLER        123
#define DATA_BYTE_MAX         127 /* MIDI data bytes hold 7 bits */
#define VARLEN_MAX_BYTES      4

enum {
    CC_BANK_SELECT = 0,
    CC_MODULATION = 1,
    CC_DATA_ENTRY = 6,
    CC_VOLUME = 7,
    CC_SUSTAIN = 64,
    CC_RPN_LSB = 100,
    CC_RPN_MSB = 101,
    CC_ALL_NOTES_OFF = 123,
};

static uint8_t player_voice_count(const MidiPlayer* player) {
    return player->max_voices < MIDI_VOICES ? player->max_voices : MIDI_VOICES;
}

static void dispatch_note_off(MidiPlayer* player, uint8_t channel, uint8_t note) {
    const bool pedal = (player->channels[channel].flags & CH_SUSTAIN_PEDAL) != 0;
    for (uint8_t i = 0; i < player_voice_count(player); i++) {
        MidiVoice* voice = &player->voices[i];
        if (voice_matches(voice, VOICE_MATCH_HELD_OR_ON, channel, note)) {
            if (pedal)
                voice_hold(voice);
            else
                voice_release(voice);
            return;
        }
    }
}

// A data byte of hostile content may exceed 127; it counts as 127, so the channel record keeps
// the ranges its users rely on (a bend MSB indexes the bend table, a volume sets a gain).
static uint8_t data_byte(uint32_t value) {
    return (uint8_t)(value > DATA_BYTE_MAX ? DATA_BYTE_MAX : value);
}

static void dispatch_control(MidiPlayer* player, uint8_t c, uint8_t controller, uint8_t value) {
    MidiChannel* channel = &player->channels[c];
    switch (controller) {
    case CC_BANK_SELECT:
        if (c == MIDI_CH11 && value == BANK_SELECT_RHYTHM)
            player->ch11_drum_mode = CH11_RHYTHM_BANK;
        else if (c == MIDI_CH11 && value == BANK_SELECT_MELODIC)
            player->ch11_drum_mode = CH11_MELODIC;
        break;
    case CC_MODULATION:
        player->rpn = RPN_NONE_AFTER_MOD;
        break;
    case CC_DATA_ENTRY:
        if (player->rpn == RPN_BEND_RANGE)
            channel->bend_range = value;
        break;
    case CC_VOLUME:
        channel->volume = value;
        channel->gain = midiplayer_volume_gain(player->master_volume, value);
        break;
    case CC_SUSTAIN:
        if (value != 0) {
            channel->flags |= CH_SUSTAIN_PEDAL;
            break;
        }
        channel->flags &= ~CH_SUSTAIN_PEDAL;
        for (uint8_t i = 0; i < player_voice_count(player); i++) {
            if (voice_matches(&player->voices[i], VOICE_MATCH_PEDAL_HELD, c, 0))
                voice_release(&player->voices[i]);
        }
        break;
    case CC_RPN_LSB:
        player->rpn = value;
        break;
    case CC_RPN_MSB:
        player->rpn = (int16_t)(player->rpn | value << 8);
        break;
    case CC_ALL_NOTES_OFF:
        for (uint8_t i = 0; i < player_voice_count(player); i++) {
            if (voice_is_sounding(&player->voices[i]))
                voice_release(&player->voices[i]);
        }
        break;
    default:
        break;
    }
}

// A universal real-time SysEx: the event points at the message's length field; MIP messages
// (0x7F, device, 0x0B, ...) are applied.
static void dispatch_sysex(MidiPlayer* player, const MidiEvent* event) {
    const uint32_t length = midi_event_sysex_length(event);
    const uint8_t* message = event->sysex;
    if (!message)
        return;
    // The reader has checked the length field and the message inside the track data.
    for (int i = 0; i < VARLEN_MAX_BYTES && (*message++ & 0x80); i++) {
    }
    if (length >= 3 && message[0] == 0x7F && message[2] == 0x0B)
        midiplayer_apply_mip(player, message + 1, length - 1);
}

MidiVoice* midiplayer_dispatch_event(MidiPlayer* player, uint8_t track_index, const MidiEvent* event) {
    const uint8_t c = event->channel & (MIDI_CHANNELS - 1);
    MidiChannel* channel = &player->channels[c];
    switch (event->type) {
    case EVT_NOTE_ON:
        if (c == MIDI_CALLBACK_CHANNEL) {
            if (player->event_callback)
                player->event_callback(1);
            return nullptr;
        }
        if (channel->flags & CH_MIP_MUTED)
            return nullptr;
        return midiplayer_note_on(player, track_index, event);
    case EVT_NOTE_OFF:
        if (c == MIDI_CALLBACK_CHANNEL) {
            if (player->event_callback)
                player->event_callback(0);
            return nullptr;
        }
        if (!(channel->flags & CH_MIP_MUTED))
            dispatch_note_off(player, c, (uint8_t)(event->data & 0xFF));
        return nullptr;
    case EVT_CONTROL:
        if ((event->data >> 8) <= MAX_CONTROLLER)
            dispatch_control(player, c, (uint8_t)(event->data >> 8), data_byte(event->data & 0xFF));
        return nullptr;
    case EVT_PROGRAM:
        channel->program = (uint8_t)event->data;
        if (player->ch11_drum_mode == CH11_RHYTHM_BANK && c == MIDI_CH11 && channel->program == 0)
            player->ch11_drum_mode = CH11_DRUMS;
        return nullptr;
    case EVT_PITCH_BEND:
        channel->bend = data_byte(event->data >> 8);
        for (uint8_t i = 0; i < player_voice_count(player); i++) {
            MidiVoice* voice = &player->voices[i];
            if (voice_is_sounding(voice) && voice->channel == c)
                voice_pitch_bend(voice, channel->bend, channel->bend_range);
        }
        return nullptr;
    case EVT_TEMPO:
        // Booked into the position at once; the frame length follows at the end of the render call.
        player->tempo_pos_ms += midiplayer_ticks_to_ms(player, event->time - player->tempo_tick);
        player->tempo_tick = event->time;
        player->tempo = midi_event_tempo(event);
        return nullptr;
    case EVT_SYSEX:
        dispatch_sysex(player, event);
        return nullptr;
    default:
        return nullptr;
    }
}

MidiVoice* midiplayer_play_note(MidiPlayer* player, const uint8_t* request) {
    const uint8_t c = request[NOTE_REQUEST_CHANNEL];
    if (c >= MIDI_CHANNELS)
        return nullptr;
    MidiChannel* channel = &player->channels[c];
    const MidiChannel saved = *channel;
    channel->volume = 127;
    channel->gain = (int16_t)(((uint32_t)player->master_volume * 16383u) >> 14);
    channel->bend = 0;
    channel->program = request[NOTE_REQUEST_PROGRAM];
    channel->keygroup_source = request[NOTE_REQUEST_KEYGROUP_SOURCE];

    MidiEvent event = {};
    event.type = EVT_NOTE_ON;
    event.channel = c;
    event.data = (uint16_t)(request[NOTE_REQUEST_VELOCITY] << 8 | request[NOTE_REQUEST_NOTE]);
    event.key_group = request[NOTE_REQUEST_KEY_GROUP];
    MidiVoice* voice = midiplayer_dispatch_event(player, 0, &event);

    int16_t duration;
    memcpy(&duration, request + NOTE_REQUEST_DURATION, sizeof(duration));
    if (duration != 0 && voice) {
        // The note releases by itself after its hold count.
        voice->osc.env.hold = duration;
    } else {
        event.type = EVT_NOTE_OFF;
        event.data = request[NOTE_REQUEST_NOTE];
        midiplayer_dispatch_event(player, 0, &event);
    }
    *channel = saved;
    return voice;
}
