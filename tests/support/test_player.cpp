// SPDX-License-Identifier: GPL-2.0-or-later
#include "support/test_player.h"

#include <string.h>

#include "codec/platform.h"

MidiEvent make_event(uint8_t type, uint8_t channel, uint16_t data, uint32_t time) {
    MidiEvent event = {};
    event.type = type;
    event.channel = channel;
    event.data = data;
    event.time = time;
    return event;
}

TestPlayer::TestPlayer(SoundBank* bank, uint8_t max_voices, uint16_t frame_samples) {
    player_ = (MidiPlayer*)MEM_CALLOC(sizeof(MidiPlayer));
    player_->voices = (MidiVoice*)MEM_CALLOC(sizeof(MidiVoice) * MIDI_VOICES);
    player_->bank = bank;
    player_->max_voices = max_voices;
    player_->frame_samples = frame_samples;
    player_->frames_per_tick = 1;
    player_->tempo = MIDI_DEFAULT_TEMPO;
    for (MidiTrackSettings& settings : player_->track_settings)
        settings.bytes[MIDI_TRACK_SETTINGS_AUDIBLE_BYTE] = TRACK_AUDIBLE;
    for (MidiChannel& channel : player_->channels) {
        channel.volume = 100;
        channel.bend_range = 2;
    }
    midiplayer_set_volume(player_, 16384);
    for (int i = 0; i < MIDI_VOICES; i++)
        voice_reset(&player_->voices[i], player_);
    for (int j = 0; j < MIDI_MIP_ENTRIES; j++) {
        player_->mip_table[j].channel = (uint8_t)(j == 0 ? 9 : j <= 9 ? j - 1 : j);
        player_->mip_table[j].mip = max_voices;
    }
}

TestPlayer::~TestPlayer() {
    for (int i = 0; i < MIDI_VOICES; i++)
        voice_free_lfo(&player_->voices[i]);
    MEM_FREE(player_->voices);
    MEM_FREE(player_);
}

MidiVoice* TestPlayer::note_on(uint8_t channel, uint8_t note, uint8_t velocity, uint8_t track) {
    const MidiEvent event = make_event(EVT_NOTE_ON, channel, (uint16_t)(velocity << 8 | note));
    return midiplayer_note_on(player_, track, &event);
}

std::vector<int16_t> TestPlayer::mix(uint16_t frames) {
    std::vector<int16_t> output(2u * player_->frame_samples * frames);
    midiplayer_mix(player_, frames, output.data());
    return output;
}

std::vector<int> TestPlayer::sounding() const {
    std::vector<int> indices;
    for (int i = 0; i < player_->max_voices; i++)
        if (voice_is_sounding(&player_->voices[i]))
            indices.push_back(i);
    return indices;
}
