// Mixing: headroom of the 32-bit accumulators and the clamp, the 2x interpolating output,
// per-frame updates of fast envelopes, and the scratch buffer of inaudible tracks.
// SPDX-License-Identifier: GPL-2.0-or-later
#include <gtest/gtest.h>

#include <algorithm>

#include "midi/midiplayer_internal.h"
#include "support/test_bank.h"
#include "support/test_player.h"

namespace {

// A looped constant wave at the given value, optionally with an attack time.
TestBank constant_bank(int8_t value, int16_t attack_ms = 0) {
    std::vector<TestConnection> art;
    if (attack_ms)
        art.push_back({0, ART_ATTACK, attack_ms});
    return TestBank({melodic(0, {TestRegion().loop(0, 63)}, art)}, {constant_wave(64, value)});
}

// Full scale: velocity 127, channel volume 127, unity master volume.
void full_scale(TestPlayer& player) {
    player->channels[0].volume = 127;
    midiplayer_set_volume(player.get(), 16384);
}

// Amplitude 16379 (peak 4095 x gain 16383 >> 12): one voice adds -4095 .. 4062 to the output.
TEST(MidiMix, FourFullScaleVoicesFitAndFiveSaturate) {
    const struct {
        int8_t wave;
        int voices;
        uint8_t max_voices;
        int16_t expected;
    } cases[] = {
        {127, 1, 64, 4062},    {-128, 1, 64, -4095}, {127, 4, 64, 16251},
        {-128, 4, 64, -16379}, {127, 5, 64, 16383},  {-128, 5, 64, -16384},
        {127, 1, 1, 16251},    {-128, 1, 1, -16379}, // a single voice is four times louder
    };
    for (const auto& c : cases) {
        TestBank bank = constant_bank(c.wave);
        TestPlayer player(bank.get(), c.max_voices);
        full_scale(player);
        for (int v = 0; v < c.voices; v++)
            player.note_on(0, (uint8_t)(60 + v));
        const std::vector<int16_t> out = player.mix(4);
        EXPECT_EQ(out[0], c.expected >> 1) << c.voices << " voices of " << (int)c.wave;
        EXPECT_EQ(out[1], c.expected) << c.voices << " voices of " << (int)c.wave;
        EXPECT_TRUE(std::all_of(out.begin() + 1, out.end(), [&](int16_t s) { return s == c.expected; }))
            << c.voices << " voices of " << (int)c.wave;
    }
}

TEST(MidiMix, OutputInterpolatesHalfwayBetweenMixSamples) {
    // A 4-sample ramp wave stepping one sample per mix sample: mix samples differ each time.
    TestBank bank({melodic(0, {TestRegion().loop(0, 4).factor(16384u * 20000u / 261u)})},
                  {TestWave{{-100, -20, 60, 120, -100}, 8}});
    TestPlayer player(bank.get());
    full_scale(player);
    player.note_on(0, 60); // 261 Hz: exactly one wave sample per mix sample
    std::vector<int16_t> out = player.mix(4);
    ASSERT_EQ(out.size(), 160u);
    for (size_t i = 1; i + 1 < out.size(); i += 2) {
        EXPECT_EQ(out[i + 1], (out[i] + out[i + 2]) >> 1) << i;
    }
    // The next step starts from the last mix sample of this one.
    const int16_t last = out.back();
    EXPECT_EQ(player->last_mix_sample, last);
    const std::vector<int16_t> next = player.mix(5);
    EXPECT_EQ(next.size(), 200u);
    EXPECT_EQ(next[0], (last + next[1]) >> 1);
}

#if defined(__x86_64__)
// The vector conversion against the portable one: accumulators at and past the clamp and at the
// 32-bit extremes, runs that end inside a vector and the previous sample at either limit.
TEST(MidiMix, VectorOutputConversionMatchesThePortableLoop) {
    const int32_t values[] = {0,           65535,        -65536,       16383 << 16,
                              16384 << 16, -16384 << 16, -16385 << 16, INT32_MAX,
                              INT32_MIN,   123456789,    -987654321,   (16383 << 16) + 65535};
    std::vector<int32_t> accumulators;
    for (int i = 0; i < 61; i++)
        accumulators.push_back(values[(i * 7) % (sizeof values / sizeof values[0])]);
    for (uint32_t n : {0u, 1u, 7u, 8u, 9u, 16u, 61u}) {
        for (int32_t previous : {0, -16384, 16383}) {
            std::vector<int16_t> portable(2 * n + 2, 77), vector(2 * n + 2, 77);
            const int32_t last_portable =
                midiplayer_mix_output_portable(accumulators.data(), n, previous, portable.data());
            const int32_t last_vector =
                midiplayer_mix_output_sse2(accumulators.data(), n, previous, vector.data());
            EXPECT_EQ(vector, portable) << n << " " << previous; // also nothing written past 2n
            EXPECT_EQ(last_vector, last_portable);
        }
    }
}
#endif

// The mixer skips the voices past the last one in use: a voice started high up after the lower
// ones fell idle is still heard, and a lone voice at the bottom after all fell idle too.
TEST(MidiMix, VoicesStartedAboveIdleOnesAreHeard) {
    TestBank bank = constant_bank(100);
    TestPlayer player(bank.get());
    full_scale(player);
    MidiVoice* low = player.note_on(0, 60);
    MidiVoice* high = nullptr;
    for (uint8_t note = 61; note < 66; note++)
        high = player.note_on(0, note);
    ASSERT_EQ(high, &player.voice(5));
    const std::vector<int16_t> six = player.mix(1);
    for (int i = 0; i < 5; i++)
        player.voice(i).osc.env.state = ENV_IDLE; // the lower five fall idle
    const std::vector<int16_t> one = player.mix(1);
    EXPECT_GT(one.back(), 0);
    EXPECT_GT(six.back(), one.back());
    high->osc.env.state = ENV_IDLE;
    EXPECT_EQ(player.mix(1).back(), 0);
    EXPECT_EQ(player.note_on(0, 60), low);
    EXPECT_EQ(player.mix(1).back(), one.back());
}

TEST(MidiMix, FastAttacksUpdateEveryFrame) {
    for (int16_t attack : {100, 300}) {
        TestBank bank = constant_bank(100, attack);
        TestPlayer player(bank.get());
        player.note_on(0, 60);
        player.mix(4); // the attack starts at level 0
        const std::vector<int16_t> out = player.mix(4);
        // 20 mix samples (40 output samples) per frame.
        std::vector<int16_t> per_frame;
        for (size_t frame = 0; frame < 4; frame++)
            per_frame.push_back(out[frame * 40 + 39]);
        const bool rising_each_frame =
            per_frame[0] < per_frame[1] && per_frame[1] < per_frame[2] && per_frame[2] < per_frame[3];
        const bool flat_step = per_frame[0] == per_frame[3];
        EXPECT_EQ(rising_each_frame, attack < 200) << "attack " << attack;
        EXPECT_EQ(flat_step, attack >= 200) << "attack " << attack;
    }
}

TEST(MidiMix, InaudibleVoicesRunSilently) {
    // A one-shot of 100 samples at one sample per mix sample ends after 99 mix samples, heard
    // or not.
    TestBank bank({melodic(0, {TestRegion().factor(16384u * 20000u / 261u)})}, {constant_wave(100, 100)});
    TestPlayer player(bank.get());
    player->strict_voice_assign = 1;
    player->track_settings[1].bytes[MIDI_TRACK_SETTINGS_AUDIBLE_BYTE] = 0;
    MidiVoice* heard = player.note_on(0, 60, 127, 0);
    MidiVoice* muted = player.note_on(0, 60, 127, 1);
    ASSERT_NE(muted, nullptr);
    const std::vector<int16_t> out = player.mix(4);
    EXPECT_EQ(out[1], (((ENV_PEAK_127 * player->channels[0].gain) >> VOICE_SHIFT) * 100 * 128) >> 16);
    EXPECT_TRUE(voice_is_sounding(heard));
    EXPECT_TRUE(voice_is_sounding(muted));
    EXPECT_EQ(muted->osc.amplitude, heard->osc.amplitude); // kept for what shows the voices
    EXPECT_EQ(muted->osc.phase, heard->osc.phase);
    std::vector<int16_t> alone = out;
    player.mix(1);
    EXPECT_FALSE(voice_is_sounding(heard));
    EXPECT_FALSE(voice_is_sounding(muted));
    // The inaudible voice added nothing: the heard voice alone gives the same output.
    TestPlayer single(bank.get());
    single.note_on(0, 60);
    EXPECT_EQ(single.mix(4), alone);
}

TEST(MidiMix, StepsLongerThanTheMixerHoldAreSilentButRunTheVoices) {
    TestBank bank({melodic(0, {TestRegion().factor(16384u * 20000u / 261u)})}, {constant_wave(1000, 100)});
    TestPlayer player(bank.get(), 64, 150);
    MidiVoice* voice = player.note_on(0, 60);
    const std::vector<int16_t> out = player.mix(7);
    EXPECT_TRUE(std::all_of(out.begin(), out.end(), [](int16_t s) { return s == 0; }));
    EXPECT_FALSE(voice_is_sounding(voice)); // 1050 mix samples ran past its 1000 samples
}

} // namespace
