// SPDX-License-Identifier: GPL-2.0-or-later
#include "support/test_player.h"

#include <string.h>

#include "codec/platform.h"

// Value-initialising the event first leaves every field other than these four at zero.
MidiEvent make_event(uint8_t type, uint8_t channel, uint16_t data, uint32_t time) {
    MidiEvent event = {};
    event.type = type;
    event.channel = channel;
    event.data = data;
    event.time = time;
    return event;
}

TestPlayer::TestPlayer(SoundBank* bank, uint8_t max_voices, uint16_t frame_samples) {
    // Allocated through the library's allocator, so the player counts in the allocator's byte
    // figures.
    player_ = (MidiPlayer*)MEM_ALLOC(sizeof(MidiPlayer));
    midiplayer_init(player_, max_voices, nullptr, bank);
    midiplayer_rewind(player_); // no content: only the voices, channels and priorities
    // Set after the rewind, so these are the values in force when the tests mix.
    player_->frames_per_tick = 1;
    player_->frame_samples = frame_samples;
}

TestPlayer::~TestPlayer() {
    midiplayer_free(player_);
}

MidiVoice* TestPlayer::note_on(uint8_t channel, uint8_t note, uint8_t velocity, uint8_t track) {
    // Velocity goes in the high byte and the note in the low byte: note 60 at velocity 127 gives
    // 0x7F3C. The voice returned is whatever dispatch returns.
    const MidiEvent event = make_event(EVT_NOTE_ON, channel, (uint16_t)(velocity << 8 | note));
    return midiplayer_dispatch_event(player_, track, &event);
}

void TestPlayer::note_off(uint8_t channel, uint8_t note, uint8_t track) {
    const MidiEvent event = make_event(EVT_NOTE_OFF, channel, note);
    midiplayer_dispatch_event(player_, track, &event);
}

void TestPlayer::control(uint8_t channel, uint8_t controller, uint8_t value) {
    // Controller in the high byte, value in the low byte: controller 7 with value 100 gives
    // 0x0764.
    const MidiEvent event = make_event(EVT_CONTROL, channel, (uint16_t)(controller << 8 | value));
    midiplayer_dispatch_event(player_, 0, &event);
}

void TestPlayer::program(uint8_t channel, uint8_t program) {
    const MidiEvent event = make_event(EVT_PROGRAM, channel, program);
    midiplayer_dispatch_event(player_, 0, &event);
}

void TestPlayer::bend(uint8_t channel, uint8_t msb) {
    // Only the high byte carries the bend, with the low byte left at zero: msb 0x40 gives 0x4000.
    const MidiEvent event = make_event(EVT_PITCH_BEND, channel, (uint16_t)(msb << 8));
    midiplayer_dispatch_event(player_, 0, &event);
}

std::vector<int16_t> TestPlayer::mix(uint16_t frames) {
    // Two samples per frame sample, zero-filled before mixing: with the defaults of 20 samples and
    // 4 frames that is 160 samples.
    std::vector<int16_t> output(2u * player_->frame_samples * frames);
    midiplayer_mix(player_, frames, output.data());
    return output;
}

std::vector<int> TestPlayer::sounding() const {
    std::vector<int> indices;
    // Scans only the first max_voices records, in ascending index order.
    for (int i = 0; i < player_->max_voices; i++)
        if (voice_is_sounding(&player_->voices[i]))
            indices.push_back(i);
    return indices;
}
