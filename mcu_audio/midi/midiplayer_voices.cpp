// Voice allocation: which instrument and region a note selects, which voice it takes (one
// already sounding its key group or drum note, the first idle one, or one stolen under the
// SP-MIDI priorities), and the start of that voice.
// SPDX-License-Identifier: GPL-2.0-or-later
#include "codec/fixed_point.h"
#include "codec/platform.h"
#include "midi/midiplayer_internal.h"

// clang-format off
const uint8_t GM_PROGRAM_MAP[128] = {
    1,   1,   1,   1,   5,   5,   8,   8,   13,  12,  13,  12,  13,  13,  15,  1,
    17,  17,  17,  17,  23,  23,  23,  23,  25,  25,  25,  28,  29,  31,  31,  46,
    33,  35,  35,  35,  35,  35,  39,  39,  41,  41,  41,  41,  47,  46,  25,  118,
    49,  50,  50,  50,  53,  54,  54,  56,  57,  57,  57,  57,  57,  62,  62,  62,
    65,  65,  65,  65,  65,  65,  65,  74,  74,  74,  74,  74,  74,  74,  74,  80,
    81,  91,  74,  62,  31,  54,  91,  91,  12,  90,  91,  53,  90,  50,  53,  96,
    25,  96,  12,  25,  54,  96,  53,  49,  25,  28,  29,  28,  13,  65,  41,  65,
    13,  13,  115, 116, 118, 118, 118, 120, 121, 121, 123, 124, 254, 126, 123, 128,
};
// clang-format on

#define MIDI_DRUM_CHANNEL 9  /* MIDI channel 10 */
#define MIDI_CH11         10 /* MIDI channel 11, drums in drum mode */
#define INSH_BANK         4  /* "insh": bank word */
#define INSH_PROGRAM      8  /* "insh": program */
#define RGNH_KEY_LOW      0
#define RGNH_KEY_HIGH     2
#define RGNH_KEY_GROUP    10
#define PROGRAM_COUNT     128

// Channel index 9 is always a drum channel; index 10 is one only while channel 11 is in drum mode.
bool midiplayer_is_drum_channel(const MidiPlayer* player, uint8_t channel) {
    return channel == MIDI_DRUM_CHANNEL || (channel == MIDI_CH11 && player->ch11_drum_mode == CH11_DRUMS);
}

// The key range from the region header is inclusive at both ends, read as little-endian 16-bit
// values; a region without a header never holds a note.
static bool region_holds(const BankRegion* region, uint8_t note) {
    return region->Header && fx_le16(region->Header + RGNH_KEY_LOW) <= note &&
           note <= fx_le16(region->Header + RGNH_KEY_HIGH);
}

// Writes *region_index only when it returns an instrument, so on null the caller's value stays as
// it was.
const BankInstrument* midiplayer_find_region(const MidiPlayer* player, uint8_t channel, uint8_t program,
                                             uint8_t note, uint8_t* region_index) {
    const SoundBank* bank = player->bank;
    if (!bank || !bank->Instruments || program >= PROGRAM_COUNT)
        return nullptr;
    // The map's values are one-based: the instrument search compares the header's program with
    // mapped - 1, so a program mapped to 5 needs an instrument whose program word is 4.
    const uint8_t mapped = GM_PROGRAM_MAP[program];
    if (mapped == GM_PROGRAM_SILENT)
        return nullptr;
    const bool drum = midiplayer_is_drum_channel(player, channel);
    // A default-mapped melodic program skips the search and goes straight to the fallback; drums
    // always search, matching on the drum bank word and ignoring the program.
    if (mapped != GM_PROGRAM_DEFAULT || drum) {
        for (int32_t i = 0; i < bank->InstrumentCount; i++) {
            const BankInstrument* instrument = bank->Instruments[i];
            if (!instrument || !instrument->Header)
                continue;
            const bool qualifies = drum
                                       ? fx_le32(instrument->Header + INSH_BANK) == BANK_DRUM_BANK
                                       : fx_le32(instrument->Header + INSH_PROGRAM) == (uint32_t)(mapped - 1);
            if (!qualifies)
                continue;
            for (uint8_t r = 0; r < instrument->RegionCount; r++) {
                if (region_holds(&instrument->Regions[r], note)) {
                    *region_index = r;
                    return instrument;
                }
            }
        }
        // A drum note that no drum region holds gets no fallback and stays silent.
        if (drum)
            return nullptr;
    }
    // The ninth instrument's first region, when the bank has one.
    if (bank->InstrumentCount <= DEFAULT_INSTRUMENT)
        return nullptr;
    const BankInstrument* fallback = bank->Instruments[DEFAULT_INSTRUMENT];
    if (!fallback || fallback->RegionCount == 0 || !fallback->Regions[0].Header)
        return nullptr;
    *region_index = 0;
    return fallback;
}

MidiVoice* midiplayer_note_on(MidiPlayer* player, uint8_t track_index, const MidiEvent* event) {
    // The event data holds the note in its low byte and the velocity in its high byte.
    const uint8_t note = (uint8_t)(event->data & 0xFF);
    const uint8_t velocity = (uint8_t)(event->data >> 8);
    // Masking keeps the channel within the player's channel array.
    const uint8_t c = event->channel & (MIDI_CHANNELS - 1);
    MidiChannel* channel = &player->channels[c];
    const bool ch11_drums = player->ch11_drum_mode == CH11_DRUMS;

    // The key group: the event's for SAPI notes, else the event's override or the region's.
    uint8_t key_group = 0;
    // At this source the event's key group is used as it stands, with no region lookup.
    if (channel->keygroup_source >= KEYGROUP_SOURCE_EVENT) {
        key_group = event->key_group;
    } else {
        uint8_t region_index = 0;
        const BankInstrument* instrument =
            midiplayer_find_region(player, c, channel->program, note, &region_index);
        if (instrument)
            key_group = event->key_group != 0 ? event->key_group
                                              : instrument->Regions[region_index].Header[RGNH_KEY_GROUP];
    }

    // A voice sounding the same key group or drum note is restarted in place; further ones are
    // released. Without a key group the scan ends at the first idle voice.
    MidiVoice* reusable = nullptr;
    MidiVoice* idle = nullptr;
    // A voice that matches is restarted in place, and every later match is released. This lets a
    // key group, such as an open and closed hi-hat, cut itself off.
    for (uint8_t i = 0; i < player->max_voices && i < MIDI_VOICES; i++) {
        MidiVoice* voice = &player->voices[i];
        if (voice_is_sounding(voice)) {
            const bool same_group = key_group != 0 && voice->key_group == key_group;
            const bool same_drum =
                voice->note == note && ((c == MIDI_DRUM_CHANNEL && voice->channel == MIDI_DRUM_CHANNEL) ||
                                        (ch11_drums && c == MIDI_CH11 && voice->channel == MIDI_CH11));
            if (!same_group && !same_drum)
                continue;
            if (!reusable)
                reusable = voice;
            else
                voice_release(voice);
        } else if (!idle) {
            idle = voice;
            if (key_group == 0)
                break;
        }
    }
    // Restarting a matching voice wins over taking an idle one.
    MidiVoice* chosen = reusable ? reusable : idle;

    // Activity is reported, and same-group voices are already released, before an inaudible
    // track's note is dropped without taking a voice.
    simulator_track_activity(track_index, velocity);
    if (!player->strict_voice_assign && track_index < MIDI_MAX_TRACKS &&
        !(player->track_settings[track_index].bytes[MIDI_TRACK_SETTINGS_AUDIBLE_BYTE] & TRACK_AUDIBLE))
        return nullptr;
    // Stealing happens only when no matching or idle voice was found.
    if (!chosen)
        chosen = midiplayer_steal_voice(player, c, note);
    if (!chosen)
        return nullptr;

    // Channel-11 drums are synthesised as channel 10, so they use the drum region lookup in
    // voice_start.
    const uint8_t synthesis_channel = (c == MIDI_CH11 && ch11_drums) ? MIDI_DRUM_CHANNEL : c;
    voice_start(chosen, track_index, channel->program, synthesis_channel, note, &channel->gain,
                player->max_voices == 1 ? VOICE_SHIFT_SINGLE : VOICE_SHIFT);
    // Without a sample the voice keeps no key group and gets no note-on, and the mixer passes over
    // it.
    if (!chosen->osc.sample)
        return chosen;
    chosen->key_group = key_group;
    // Bend is applied only when the channel has one, before the note starts.
    if (channel->bend != 0)
        voice_pitch_bend(chosen, channel->bend, channel->bend_range);
    voice_note_on(chosen, velocity);
    return chosen;
}

// Stealing. The MIP table lists channels by priority, each entry with the cumulative voice
// count of the channels up to it; a channel's allotment is its step over the entry before.
static int32_t mip_allotment(const MidiPlayer* player, int32_t level) {
    // Example: cumulative counts 4, 10, 12 give allotments of 4, 6 and 2 at levels 0, 1 and 2.
    const int32_t below = level > 0 ? player->mip_table[level - 1].mip : 0;
    return (int32_t)player->mip_table[level].mip - below;
}

MidiVoice* midiplayer_steal_voice(MidiPlayer* player, uint8_t channel, uint8_t note) {
    // The count never exceeds the voice array, whatever max_voices says.
    const uint8_t voices = player->max_voices < MIDI_VOICES ? player->max_voices : MIDI_VOICES;
    int32_t count[MIDI_CHANNELS] = {0};
    // The tally uses the channel recorded in each voice slot.
    for (uint8_t i = 0; i < voices; i++)
        count[player->voices[i].channel & (MIDI_CHANNELS - 1)]++;

    // MIP limits apply only when the first entry's count is below the player's voice count.
    const bool mip_active = player->mip_table[0].mip < player->max_voices;
    int32_t own_level = 0;
    // A channel missing from the table keeps level 0.
    for (int32_t s = 0; s < MIDI_MIP_ENTRIES; s++) {
        if (player->mip_table[s].channel == channel) {
            own_level = s;
            break;
        }
    }
    // A channel over its allotment may only rob itself.
    const bool forced = mip_active && count[channel & (MIDI_CHANNELS - 1)] > mip_allotment(player, own_level);

    MidiVoice* candidate = nullptr;
    // Unforced, the scan starts at the last and lowest-priority entry and works up to the note's
    // own level, so only that level or lower-priority channels are robbed. Forced, only the own
    // level is scanned.
    for (int32_t s = forced ? own_level : MIDI_MIP_ENTRIES - 1; s >= own_level; s--) {
        const MipEntry* entry = &player->mip_table[s];
        const uint8_t d = entry->channel & (MIDI_CHANNELS - 1);
        if (!forced) {
            if (entry->mip == 0)
                continue;
            // Under MIP, a channel at or under its allotment is left alone.
            if (mip_active && count[d] - mip_allotment(player, s) <= 0)
                continue;
            if (count[d] == 0)
                continue;
        }
        for (uint8_t i = 0; i < voices; i++) {
            MidiVoice* voice = &player->voices[i];
            if (voice->channel != d)
                continue;
            const bool same_note = voice->note == note;
            const bool releasing = (voice->osc.env.state & ENV_RELEASE_ENTER) != 0;
            // A later voice replaces the candidate when it is on the same note, when it is
            // releasing and the candidate is not, or when its amplitude is lower.
            if (!candidate || same_note || (releasing && !(candidate->osc.env.state & ENV_RELEASE_ENTER)) ||
                voice->osc.amplitude < candidate->osc.amplitude)
                candidate = voice;
            // A same-note voice ends the scan of this level; lower levels can still replace it.
            if (same_note)
                break;
        }
    }
    // Null when no level qualified or no voice sat on a qualifying channel.
    return candidate;
}
