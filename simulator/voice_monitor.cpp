// SPDX-License-Identifier: GPL-2.0-or-later
#include "simulator/voice_monitor.h"

namespace kestrel {

const char* voice_stage_name(VoiceStage stage) {
    switch (stage) {
    case VoiceStage::Idle:
        return "idle";
    case VoiceStage::Attack:
        return "attack";
    case VoiceStage::Decay:
        return "decay";
    case VoiceStage::Sustain:
        return "sustain";
    case VoiceStage::Release:
        return "release";
    }
    // Reached only for a value outside the enum's five stages.
    return "";
}

// The stage of an envelope state: its entry state, ramping or not, with or without the pedal.
static VoiceStage stage_of(uint32_t state) {
    const uint32_t entry = state & ~(uint32_t)(ENV_RAMP | ENV_PEDAL_HELD);
    // The idle test compares the whole state, not the stripped entry.
    if (state == ENV_IDLE)
        return VoiceStage::Idle;
    // Release is tested before decay and decay before start, so a state carrying several entry
    // bits maps to the latest stage.
    if (entry & ENV_RELEASE_ENTER)
        return VoiceStage::Release;
    if (entry & ENV_DECAY_ENTER)
        return VoiceStage::Decay;
    if (entry & ENV_START)
        return VoiceStage::Attack;
    return VoiceStage::Sustain;
}

void VoiceMonitor::reset() {
    *this = VoiceMonitor();
}

void VoiceMonitor::observe(const MidiPlayer* player, uint32_t mix_samples) {
    limit_ = player->max_voices;
    for (int i = 0; i < MIDI_VOICES; i++) {
        const MidiVoice& voice = player->voices[i];
        const VoiceOscillator& osc = voice.osc;
        Previous& before = previous_[i];
        VoiceSlot slot;
        slot.stage = stage_of(osc.env.state);
        slot.pedal_held = (osc.env.state & ENV_PEDAL_HELD) != 0;
        // Clamps the envelope level into the 16-bit range of VoiceSlot::level.
        slot.level = (uint16_t)(osc.env.level < 0 ? 0 : osc.env.level > 0xFFFF ? 0xFFFF : osc.env.level);
        slot.track = voice.track;
        slot.channel = voice.channel;
        slot.note = voice.note;
        slot.program = voice.program;
        // A voice counts as muted only while it sounds. The channel bound check keeps out-of-range
        // channel numbers from indexing channels.
        slot.mip_muted = slot.stage != VoiceStage::Idle && voice.channel < MIDI_CHANNELS &&
                         (player->channels[voice.channel].flags & CH_MIP_MUTED) != 0;
        slot.beyond_limit = i >= player->max_voices;

        const bool sounding = slot.stage != VoiceStage::Idle;
        // True when the slot still holds the note seen at the last observation.
        const bool same_note = before.track == voice.track && before.channel == voice.channel &&
                               before.note == voice.note && before.program == voice.program;
        const bool restarted_itself = (before.channel == voice.channel && before.note == voice.note) ||
                                      (before.key_group != 0 && before.key_group == voice.key_group);
        // A note that is still sounding keeps its earlier stolen mark, so each steal is counted
        // once in steals_.
        if (sounding && before.sounding && same_note) {
            slot.stolen = slots_[i].stolen;
        } else if (sounding && before.sounding && !before.releasing && !restarted_itself &&
                   !(before.one_shot && before.samples_left <= mix_samples)) {
            slot.stolen = true;
            steals_++;
        }
        slots_[i] = slot;

        before.sounding = sounding;
        before.releasing = slot.stage == VoiceStage::Release;
        before.one_shot = osc.loop_length == 0;
        // The phase is Q14, so shifting by 14 gives the current sample index. left is 0 once the
        // phase has passed the end.
        const uint32_t position = osc.phase >> 14;
        const uint32_t left = osc.sample_ref.length > position ? osc.sample_ref.length - position : 0;
        // Mix samples until a one-shot wave runs out at the voice's current pitch (Q14 step).
        const uint64_t until_end = osc.increment > 0 ? ((uint64_t)left << 14) / osc.increment : UINT32_MAX;
        // For example, 1000 samples left at an increment of 32768 (two wave samples per mix
        // sample) give 500 mix samples. The result is clamped to 32 bits.
        before.samples_left = until_end > UINT32_MAX ? UINT32_MAX : (uint32_t)until_end;
        before.track = voice.track;
        before.channel = voice.channel;
        before.note = voice.note;
        before.program = voice.program;
        before.key_group = voice.key_group;
    }
}

unsigned VoiceMonitor::sounding() const {
    // Counts the slots stored by the last observe, not the player's live voices.
    unsigned count = 0;
    for (const VoiceSlot& slot : slots_)
        count += slot.stage != VoiceStage::Idle;
    return count;
}

std::vector<MipRow> mip_table_rows(const MipEntry* table, unsigned limit) {
    int used = 0;
    for (int e = 0; e < MIDI_MIP_ENTRIES; e++) {
        // used ends up one past the last entry whose channel or MIP is nonzero. Trailing all-zero
        // entries give no rows, and an all-zero table gives none.
        if (table[e].channel != 0 || table[e].mip != 0)
            used = e + 1;
    }
    const bool active = mip_table_active(table, limit);
    std::vector<MipRow> rows;
    for (int e = 0; e < used; e++) {
        const MipEntry& entry = table[e];
        // Priority and channel are shown 1-based. A row is muted only when the table is active,
        // its channel is below MIDI_CHANNELS, and its MIP exceeds the limit.
        rows.push_back({(unsigned)e + 1, (unsigned)entry.channel + 1, entry.mip,
                        active && entry.channel < MIDI_CHANNELS && entry.mip > limit});
    }
    return rows;
}

bool mip_table_active(const MipEntry* table, unsigned limit) {
    // Only the first entry is compared with the limit.
    return table[0].mip < limit;
}

} // namespace kestrel
