// What the voice view and the "SP-MIDI" page show of a MIDI player: the 64 voice slots (track,
// channel, note, envelope stage and level, voices taken over by a new note and voices of
// channels that SP-MIDI muted) and the MIP table.
// SPDX-License-Identifier: GPL-2.0-or-later
#pragma once

#include <stdint.h>

#include <vector>

#include "midi/midiplayer.h"

namespace kestrel {

enum class VoiceStage { Idle, Attack, Decay, Sustain, Release };

// "idle", "attack", "decay", "sustain", "release".
const char* voice_stage_name(VoiceStage stage);

struct VoiceSlot {
    VoiceStage stage = VoiceStage::Idle;
    bool pedal_held = false; /* the note-off waits for the sustain pedal */
    uint16_t level = 0;      /* envelope level, 4095 at the peak of velocity 127 */
    uint8_t track = 0;       /* 0-based */
    uint8_t channel = 0;     /* synthesis channel, 0-based (MIDI channel 10 is 9) */
    uint8_t note = 0;
    uint8_t program = 0;
    bool stolen = false;       /* taken from another note that still sounded (see observe) */
    bool mip_muted = false;    /* its channel is muted by SP-MIDI: the voice is dying away */
    bool beyond_limit = false; /* at or above the polyphony limit: the player does not use it */
};

class VoiceMonitor {
  public:
    // Forgets what was seen (a load, Play).
    void reset();
    // Reads the player's voices; called after every block, mix_samples being the mix samples
    // (20000 Hz) rendered since the last call. A voice counts as stolen when the slot now holds
    // another note (not a drum note or key group restarting itself) while its previous note
    // was neither releasing nor a one-shot wave that would have run out in those samples.
    void observe(const MidiPlayer* player, uint32_t mix_samples);

    const VoiceSlot& slot(int index) const { return slots_[index]; }
    // The polyphony limit at the last observation.
    unsigned limit() const { return limit_; }
    // Slots sounding at the last observation.
    unsigned sounding() const;
    // Voices seen stolen since reset.
    uint64_t steals() const { return steals_; }

  private:
    struct Previous {
        bool sounding = false;
        bool releasing = false;
        bool one_shot = false;
        uint32_t samples_left = 0; /* of a one-shot wave */
        uint8_t track = 0, channel = 0, note = 0, program = 0, key_group = 0;
    };
    VoiceSlot slots_[MIDI_VOICES];
    Previous previous_[MIDI_VOICES];
    unsigned limit_ = MIDI_VOICES;
    uint64_t steals_ = 0;
};

struct MipRow {
    unsigned priority; /* 1 = the first entry */
    unsigned channel;  /* MIDI channel 1..16 (a hostile table may name others) */
    unsigned mip;      /* voices the channels up to this one need */
    bool muted;        /* the player mutes it when the table applies at the limit */
};

// The rows of a MIP table (a player's mip_table, or a copy of it): the entries of the last
// SP-MIDI message (or the default table, every entry at the polyphony limit, when none came),
// up to the last entry in use, with whether each is muted when the table applies at limit.
std::vector<MipRow> mip_table_rows(const MipEntry* table, unsigned limit);
// Whether the table lowers the polyphony limit (its first MIP is below it): the content is
// SP-MIDI content scaled down to this limit.
bool mip_table_active(const MipEntry* table, unsigned limit);

} // namespace kestrel
