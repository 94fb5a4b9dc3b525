// A MIDI player made ready for rendering without content, for the tests of the channels, the
// voices and the mixer: initialised and rewound (channel defaults at unity master volume, every
// track audible, voices reset, the default SP-MIDI priority table), with a fixed frame length.
// SPDX-License-Identifier: GPL-2.0-or-later
#pragma once

#include <stdint.h>

#include <vector>

#include "midi/midiplayer_internal.h"

class TestPlayer {
  public:
    explicit TestPlayer(SoundBank* bank, uint8_t max_voices = 64, uint16_t frame_samples = 20);
    ~TestPlayer();
    TestPlayer(const TestPlayer&) = delete;
    TestPlayer& operator=(const TestPlayer&) = delete;

    MidiPlayer* get() { return player_; }
    MidiPlayer* operator->() { return player_; }
    MidiVoice& voice(int index) { return player_->voices[index]; }

    // Dispatches one event on track 0 (or the given track).
    MidiVoice* note_on(uint8_t channel, uint8_t note, uint8_t velocity = 127, uint8_t track = 0);
    void note_off(uint8_t channel, uint8_t note, uint8_t track = 0);
    void control(uint8_t channel, uint8_t controller, uint8_t value);
    void program(uint8_t channel, uint8_t program);
    void bend(uint8_t channel, uint8_t msb);

    // Mixes one step of frames frames; returns its 2 x frame_samples x frames output samples.
    std::vector<int16_t> mix(uint16_t frames = 4);
    // Indices of the sounding voices.
    std::vector<int> sounding() const;

  private:
    MidiPlayer* player_;
};

MidiEvent make_event(uint8_t type, uint8_t channel, uint16_t data, uint32_t time = 0);
