// Channel state that outlives single events: the master volume and the volume curve, the
// SP-MIDI priority table and its channel muting, and the process-wide registry of user
// instruments that the SAPI codec fills.
// SPDX-License-Identifier: GPL-2.0-or-later
#include <string.h>

#include "codec/platform.h"
#include "midi/midiplayer_internal.h"

#define MIP_SUB_ID_OFFSET 2 /* device, 0x0B, sub-ID, then the pairs */
#define MIP_PAIRS_OFFSET  3
#define MIP_SUB_ID        0x01 /* MIP message */
#define SYSEX_END         0xF7

int16_t midiplayer_volume_gain(uint16_t master_volume, uint8_t volume) {
    // A square-law curve: 127 gives 16383 at unity master volume, 100 gives 10158.
    const uint32_t curve = ((uint32_t)volume * volume * 16643u) >> 14;
    return (int16_t)((master_volume * curve) >> 14);
}

void midiplayer_set_volume(MidiPlayer* player, uint16_t volume) {
    player->master_volume = volume;
    for (uint8_t c = 0; c < MIDI_CHANNELS; c++)
        player->channels[c].gain = midiplayer_volume_gain(volume, player->channels[c].volume);
}

void midiplayer_apply_mip(MidiPlayer* player, const uint8_t* message, uint32_t length) {
    if (length <= MIP_SUB_ID_OFFSET || message[MIP_SUB_ID_OFFSET] != MIP_SUB_ID)
        return;
    memset(player->mip_table, 0, sizeof(player->mip_table));
    uint8_t filled = 0;
    for (uint32_t i = MIP_PAIRS_OFFSET;
         i + 1 < length && message[i] != SYSEX_END && filled < MIDI_MIP_ENTRIES; i += 2) {
        player->mip_table[filled].channel = message[i];
        player->mip_table[filled].mip = message[i + 1];
        filled++;
    }
    // A table whose first channel already fits the polyphony limit changes nothing.
    if (player->mip_table[0].mip >= player->max_voices)
        return;
    for (uint8_t e = 0; e < filled; e++) {
        const MipEntry* entry = &player->mip_table[e];
        if (entry->channel >= MIDI_CHANNELS)
            continue;
        MidiChannel* channel = &player->channels[entry->channel];
        if (entry->mip <= player->max_voices) {
            channel->flags &= ~CH_MIP_MUTED;
            continue;
        }
        channel->flags |= CH_MIP_MUTED;
        for (uint8_t i = 0; i < player->max_voices && i < MIDI_VOICES; i++) {
            MidiVoice* voice = &player->voices[i];
            if (voice_matches(voice, VOICE_MATCH_HELD_OR_ON, entry->channel, 0))
                voice_release(voice);
        }
    }
}

// User instruments. One table for the whole process: the SAPI codec's instances share it.

static uint8_t* user_instruments[USER_INSTRUMENT_SLOTS];

uint8_t midiplayer_user_instrument_add(const uint8_t* record) {
    const uint8_t key = record[USER_INSTRUMENT_KEY];
    if (key < USER_INSTRUMENT_MIN_KEY)
        return 0;
    for (uint8_t slot = 0; slot < USER_INSTRUMENT_SLOTS; slot++) {
        if (user_instruments[slot])
            continue;
        // The smallest sequence number no record with this key uses.
        for (uint8_t seq = 1; seq <= USER_INSTRUMENT_SLOTS; seq++) {
            if (midiplayer_user_instrument_find(key, seq))
                continue;
            uint8_t* copy = (uint8_t*)MEM_DUP(USER_INSTRUMENT_BYTES, record);
            if (!copy)
                return 0;
            copy[USER_INSTRUMENT_SEQ] = seq;
            user_instruments[slot] = copy;
            return seq;
        }
        return 0;
    }
    return 0;
}

const uint8_t* midiplayer_user_instrument_find(uint8_t key, uint8_t seq) {
    for (uint8_t slot = 0; slot < USER_INSTRUMENT_SLOTS; slot++) {
        const uint8_t* record = user_instruments[slot];
        if (record && record[USER_INSTRUMENT_KEY] == key && record[USER_INSTRUMENT_SEQ] == seq)
            return record;
    }
    return nullptr;
}

bool midiplayer_user_instrument_remove(uint8_t key, uint8_t seq) {
    for (uint8_t slot = 0; slot < USER_INSTRUMENT_SLOTS; slot++) {
        uint8_t* record = user_instruments[slot];
        if (record && record[USER_INSTRUMENT_KEY] == key && record[USER_INSTRUMENT_SEQ] == seq) {
            MEM_FREE(record);
            user_instruments[slot] = nullptr;
            return true;
        }
    }
    return false;
}

void midiplayer_user_instrument_clear(void) {
    memset(user_instruments, 0, sizeof(user_instruments));
}

void midiplayer_user_instrument_release_all(void) {
    for (uint8_t slot = 0; slot < USER_INSTRUMENT_SLOTS; slot++) {
        MEM_FREE(user_instruments[slot]);
        user_instruments[slot] = nullptr;
    }
}
