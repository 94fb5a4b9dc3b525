// Small sound banks built in memory for the synthesizer tests: instruments, regions, waves and
// articulation given as data, indexed into a SoundBank exactly as the bank parser would.
// SPDX-License-Identifier: GPL-2.0-or-later
#pragma once

#include <stddef.h>
#include <stdint.h>

#include <deque>
#include <vector>

#include "bank/riffparser.h"

// One articulation connection, with the scale in the player's units.
struct TestConnection {
    uint16_t source;
    uint16_t destination;
    int32_t scale;
};

// A region, configured by chaining: TestRegion().keys(60, 72).loop(0, 63).
struct TestRegion {
    uint16_t key_low = 0;
    uint16_t key_high = 127;
    uint8_t key_group = 0;
    uint32_t pool_index = 0;   // into the pool table, whose cue i names wave i
    uint32_t pitch_factor = 0; // 0: 16384 x 20000 / 440, so note 69 steps about one sample
    bool looped = false;
    uint32_t loop_start = 0;
    uint32_t loop_length = 0;
    std::vector<TestConnection> articulation; // empty: none

    TestRegion& keys(uint16_t low, uint16_t high) {
        key_low = low;
        key_high = high;
        return *this;
    }
    TestRegion& group(uint8_t value) {
        key_group = value;
        return *this;
    }
    TestRegion& wave(uint32_t index) {
        pool_index = index;
        return *this;
    }
    TestRegion& factor(uint32_t value) {
        pitch_factor = value;
        return *this;
    }
    TestRegion& loop(uint32_t start, uint32_t length) {
        looped = true;
        loop_start = start;
        loop_length = length;
        return *this;
    }
    TestRegion& art(std::vector<TestConnection> connections) {
        articulation = std::move(connections);
        return *this;
    }
};

struct TestInstrument {
    uint32_t bank_word;
    uint32_t program;
    std::vector<TestRegion> regions;
    std::vector<TestConnection> articulation; // empty: none
};

// A melodic instrument at a bank program, and the drum kit.
TestInstrument melodic(uint32_t program, std::vector<TestRegion> regions,
                       std::vector<TestConnection> art = {});
TestInstrument drum_kit(std::vector<TestRegion> regions);

struct TestWave {
    std::vector<int8_t> samples; // 8-bit signed PCM, or raw little-endian bytes when bits is 16
    uint16_t bits = 8;
};

class TestBank {
  public:
    TestBank(const std::vector<TestInstrument>& instruments, const std::vector<TestWave>& waves);
    TestBank(const TestBank&) = delete;
    TestBank& operator=(const TestBank&) = delete;

    SoundBank* get() { return &bank_; }

  private:
    const uint8_t* keep(std::vector<uint8_t> bytes);
    const uint8_t* articulation(const std::vector<TestConnection>& connections);

    SoundBank bank_ = {};
    std::deque<std::vector<uint8_t>> chunks_;
    std::deque<std::vector<BankRegion>> regions_;
    std::deque<BankInstrument> instruments_;
    std::vector<BankInstrument*> table_;
    std::vector<BankWave> waves_;
};

// Connection destinations and sources the player acts on.
enum : uint16_t {
    ART_LFO = 0x0001,
    ART_ATTENUATION = 0x0001,
    ART_PITCH = 0x0003,
    ART_LFO_FREQUENCY = 0x0104,
    ART_ATTACK = 0x0206,
    ART_DECAY = 0x0207,
    ART_RELEASE = 0x0209,
    ART_SUSTAIN = 0x020A,
};

// A square wave of the given length at full scale (+127 / -127 in halves).
TestWave square_wave(size_t length);
// A constant wave.
TestWave constant_wave(size_t length, int8_t value);
