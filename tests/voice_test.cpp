// Voices: pitch and bend, the envelope, the tremolo LFO and the per-sample render routines.
// SPDX-License-Identifier: GPL-2.0-or-later
#include <gtest/gtest.h>

#include <algorithm>

#include "midi/voice.h"
#include "support/test_bank.h"
#include "support/test_player.h"

namespace {

// A looped instrument at bank program 0 over a constant wave.
TestBank& plain_bank() {
    static TestBank bank({melodic(0, {TestRegion().loop(0, 63)})}, {constant_wave(64, 100)});
    return bank;
}

// Pitch.

TEST(VoicePitch, NoteFrequencyIsTakenInWholeHertz) {
    // Note 69 plays at 439 Hz: the increment of a sample recorded at 22050 Hz with unity note
    // 440 Hz is 439 x factor / 20000. The region takes every note byte: those above 127 (a
    // hostile byte) play at note 127's pitch.
    const uint32_t factor = 16384u * 22050u / 440u;
    TestBank bank({melodic(0, {TestRegion().factor(factor).keys(0, 255)})}, {constant_wave(64, 1)});
    TestPlayer player(bank.get());
    MidiVoice* voice = player.note_on(0, 69);
    ASSERT_NE(voice, nullptr);
    EXPECT_EQ(voice->osc.pitch_hz, 439);
    EXPECT_EQ(voice->osc.increment, 439u * factor / 20000u);

    const struct {
        uint8_t note;
        uint16_t hz;
    } notes[] = {{0, 8}, {12, 16}, {60, 261}, {61, 277}, {127, 12537}, {200, 12537}, {255, 12537}};
    for (const auto& n : notes) {
        EXPECT_EQ(player.note_on(0, n.note)->osc.pitch_hz, n.hz) << "note " << (int)n.note;
    }
}

TEST(VoicePitch, BendScalesTheUnbentIncrement) {
    // A factor that gives note 69 an increment near 1000.
    TestBank bank({melodic(0, {TestRegion().factor(20000u * 1000u / 439u)})}, {constant_wave(64, 1)});
    TestPlayer player(bank.get());
    MidiVoice* voice = player.note_on(0, 69);
    const uint32_t base = voice->osc.increment;
    const struct {
        uint8_t bend, range;
        uint32_t ratio; // Q14
    } cases[] = {
        {64, 2, 16384},                     // centre: unchanged
        {127, 2, 18353},                    // +126/64 semitones
        {0, 2, 14592},                      // -2 semitones
        {65, 2, 16409},                     // one step up, between table entries
        {0, 12, 8189},                      // the table's lowest entry
        {127, 12, 32413}, {127, 24, 32413}, // wider ranges are held to the table's 12 semitones
        {0, 127, 8189},   {255, 2, 18353},
        {255, 12, 32413}, {128, 127, 32413}, // bytes above 127 bend as far as 127
    };
    for (const auto& c : cases) {
        voice_pitch_bend(voice, c.bend, c.range);
        const uint32_t expected = c.bend == 64 ? base : (c.ratio * base) >> 14;
        EXPECT_EQ(voice->osc.increment, expected) << "bend " << (int)c.bend << " range " << (int)c.range;
    }
    // Each bend starts again from the unbent pitch.
    voice_pitch_bend(voice, 64, 2);
    EXPECT_EQ(voice->osc.increment, base);
}

// Envelope.

MidiEnvelope started_envelope(EnvelopeParams& params, uint8_t velocity, uint16_t frame_samples = 20) {
    MidiEnvelope env;
    env_init(&env, frame_samples);
    env.params = &params;
    env_note_on(&env, velocity);
    return env;
}

TEST(VoiceEnvelope, PeakFollowsTheSquareOfTheVelocity) {
    const struct {
        uint8_t velocity;
        int32_t peak;
    } cases[] = {{127, ENV_PEAK_127}, {100, 2539}, {64, 1040}, {1, 0}, {255, 16513}};
    for (const auto& c : cases) {
        EnvelopeParams params = {0, 0, 16384, 0};
        MidiEnvelope env = started_envelope(params, c.velocity);
        EXPECT_EQ(env.peak, c.peak) << "velocity " << (int)c.velocity;
        EXPECT_EQ(env_step(&env, 4), c.peak == 0 ? 0 : c.peak);
    }
}

TEST(VoiceEnvelope, WithoutTimesTheNoteJumpsToSustainAndStopsAtRelease) {
    EnvelopeParams params = {0, 0, 8192, 0};
    MidiEnvelope env = started_envelope(params, 127);
    EXPECT_EQ(env_step(&env, 4), 2047);
    EXPECT_EQ(env.state, (uint32_t)ENV_SUSTAIN);
    EXPECT_EQ(env_step(&env, 4), 2047);
    env_release(&env);
    EXPECT_EQ(env.state, (uint32_t)ENV_RELEASE_ENTER);
    EXPECT_EQ(env_step(&env, 4), 0);
    EXPECT_EQ(env.state, (uint32_t)ENV_IDLE);
}

TEST(VoiceEnvelope, AttackDecaySustainReleaseTrajectory) {
    // Attack 100 ms, decay 1000 ms to half, release 500 ms, one frame (1 ms) per update.
    EnvelopeParams params = {100, 1000, 8192, 500};
    MidiEnvelope env = started_envelope(params, 127);
    std::vector<int32_t> levels;
    for (int frame = 0; frame < 1200; frame++)
        levels.push_back(env_step(&env, 1));
    const auto peak_at = std::find(levels.begin(), levels.end(), ENV_PEAK_127) - levels.begin();
    EXPECT_NEAR(peak_at, 100, 2);
    EXPECT_TRUE(std::is_sorted(levels.begin(), levels.begin() + peak_at));
    EXPECT_TRUE(std::is_sorted(levels.begin() + peak_at, levels.end(), std::greater<int32_t>()));
    // Decay and release are nine sub-segments of a tenth of their time each.
    const auto sustain_at = std::find(levels.begin() + peak_at, levels.end(), 2047) - levels.begin();
    EXPECT_NEAR(sustain_at - peak_at, 900, 5);
    EXPECT_EQ(levels.back(), 2047);
    // The decay falls fastest at its start: a third of the way down after a tenth of the time.
    EXPECT_LT(levels[peak_at + 100], 2047 + (4095 - 2047) * 65 / 100);

    env_release(&env);
    int frames = 0;
    int32_t previous = 2047;
    while (env.state != ENV_IDLE && frames < 1000) {
        const int32_t level = env_step(&env, 1);
        EXPECT_LE(level, previous);
        previous = level;
        frames++;
    }
    EXPECT_NEAR(frames, 450, 5);
}

TEST(VoiceEnvelope, ReleaseZeroEndsWithinNineFrames) {
    // Released early in the decay, a voice without release time runs down the remaining
    // sub-segments one frame each.
    EnvelopeParams params = {0, 1000, 8192, 0};
    MidiEnvelope env = started_envelope(params, 127);
    env_step(&env, 4);
    env_step(&env, 4);
    ASSERT_EQ(env.state, (uint32_t)ENV_DECAY);
    env_release(&env);
    int frames = 0;
    while (env.state != ENV_IDLE) {
        env_step(&env, 4);
        frames++;
    }
    EXPECT_EQ(frames, 9);
}

TEST(VoiceEnvelope, ReleaseRightAfterTheStart) {
    // With an attack the note has not risen yet and is silent at once.
    EnvelopeParams slow = {50, 0, 16384, 300};
    MidiEnvelope env = started_envelope(slow, 127);
    env_release(&env);
    EXPECT_EQ(env.state, (uint32_t)ENV_IDLE);
    // Without one it sounds only its release.
    EnvelopeParams instant = {0, 0, 16384, 300};
    env = started_envelope(instant, 127);
    env_release(&env);
    EXPECT_EQ(env.state, (uint32_t)ENV_RELEASE_ENTER);
    EXPECT_EQ(env.level, ENV_PEAK_127);
}

TEST(VoiceEnvelope, ShortAttacksAndReleasesAreFast) {
    const struct {
        int16_t attack, release;
        uint32_t state;
        bool fast;
    } cases[] = {
        {150, 0, ENV_START, true},    {150, 0, ENV_ATTACK, true},
        {0, 0, ENV_START, false},     {200, 0, ENV_ATTACK, false},
        {0, 150, ENV_RELEASE, true},  {0, 0, ENV_RELEASE_ENTER, true},
        {0, 200, ENV_RELEASE, false}, {150, 150, ENV_SUSTAIN, false},
        {150, 150, ENV_DECAY, false}, {0, 150, ENV_RELEASE_ENTER | ENV_PEDAL_HELD, true},
    };
    for (const auto& c : cases) {
        EnvelopeParams params = {c.attack, 0, 16384, c.release};
        MidiEnvelope env = {};
        env.params = &params;
        env.state = c.state;
        EXPECT_EQ(env_is_fast(&env), c.fast) << "state " << c.state;
    }
}

TEST(VoiceEnvelope, PedalHoldIsMatchedSeparately) {
    TestPlayer player(plain_bank().get());
    MidiVoice* voice = player.note_on(3, 60);
    voice_update(voice, 4);
    EXPECT_TRUE(voice_matches(voice, VOICE_MATCH_HELD_OR_ON, 3, 60));
    EXPECT_TRUE(voice_matches(voice, VOICE_MATCH_HELD_OR_ON, 3, 0));
    EXPECT_FALSE(voice_matches(voice, VOICE_MATCH_HELD_OR_ON, 3, 61));
    EXPECT_FALSE(voice_matches(voice, VOICE_MATCH_HELD_OR_ON, 4, 60));
    EXPECT_FALSE(voice_matches(voice, VOICE_MATCH_PEDAL_HELD, 3, 0));
    voice_hold(voice);
    EXPECT_TRUE(voice_matches(voice, VOICE_MATCH_HELD_OR_ON, 3, 60));
    EXPECT_TRUE(voice_matches(voice, VOICE_MATCH_PEDAL_HELD, 3, 0));
    voice_release(voice);
    EXPECT_FALSE(voice_matches(voice, VOICE_MATCH_HELD_OR_ON, 3, 0));
}

// Render routines, driven directly on an oscillator over a wave given as data.

struct Oscillator {
    explicit Oscillator(std::vector<int8_t> wave, uint32_t increment, VoiceRenderFn routine)
        : data(std::move(wave)) {
        osc.sample = &osc.sample_ref;
        osc.sample_ref.data = data.data();
        osc.sample_ref.length = (uint16_t)data.size();
        osc.sample_ref.render = routine;
        osc.increment = increment;
        osc.amplitude = 1;
        osc.env.state = ENV_SUSTAIN;
    }
    // Renders count samples; returns what each added (v = interpolated sample x 128).
    std::vector<int32_t> render(uint16_t count) {
        std::vector<int32_t> acc(count);
        osc.phase = osc.sample->render(&osc, acc.data(), count);
        return acc;
    }
    std::vector<int8_t> data;
    VoiceOscillator osc = {};
};

TEST(VoiceRender, OneShotEndsWhenThePhaseReachesTheLastSample) {
    Oscillator one_shot({0, 1, 2, 3, 4, 5, 6, 7}, 16384, voice_render_oneshot);
    const std::vector<int32_t> expected = {0, 128, 256, 384, 512, 640, 768, 0, 0, 0};
    EXPECT_EQ(one_shot.render(10), expected);
    EXPECT_EQ(one_shot.osc.env.state, (uint32_t)ENV_IDLE);
    EXPECT_EQ(one_shot.osc.phase, 7u << 14);

    // Reaching the limit exactly at the end of a call also ends the voice.
    Oscillator exact({0, 10, 20, 30}, 16384, voice_render_oneshot);
    exact.render(3);
    EXPECT_EQ(exact.osc.env.state, (uint32_t)ENV_IDLE);
    Oscillator before({0, 10, 20, 30}, 16384, voice_render_oneshot);
    before.render(2);
    EXPECT_EQ(before.osc.env.state, (uint32_t)ENV_SUSTAIN);

    // Waves of 0 or 1 samples end at once.
    Oscillator single({50}, 16384, voice_render_oneshot);
    EXPECT_EQ(single.render(4), std::vector<int32_t>(4, 0));
    EXPECT_EQ(single.osc.env.state, (uint32_t)ENV_IDLE);
}

TEST(VoiceRender, InterpolatesWithASevenBitFraction) {
    // Quarter steps between 0 and 100: v = (s1 - s0) x frac + s0 x 128.
    Oscillator one_shot({0, 100, 0}, 4096, voice_render_oneshot);
    const std::vector<int32_t> expected = {0,        100 * 32, 100 * 64, 100 * 96, 12800,
                                           100 * 96, 100 * 64, 100 * 32, 0};
    EXPECT_EQ(one_shot.render(9), expected);
}

TEST(VoiceRender, LoopWrapsAndReadsTheSampleAfterTheLoopEnd) {
    // Loop over samples 1..3 with a sample after the loop end: half steps.
    Oscillator guarded({10, 20, 30, 40, 50}, 8192, voice_render_looped);
    guarded.osc.loop_start = 1;
    guarded.osc.loop_length = 3;
    const std::vector<int32_t> expected = {1280, 1920, 2560, 3200, 3840, 4480, 5120, 5760, 2560, 3200};
    EXPECT_EQ(guarded.render(10), expected);

    // The same loop ending at the wave's last sample takes its neighbour from the loop start.
    Oscillator unguarded({10, 20, 30, 40}, 8192, voice_render_looped);
    unguarded.osc.loop_start = 1;
    unguarded.osc.loop_length = 3;
    const std::vector<int32_t> wrapped = {1280, 1920, 2560, 3200, 3840, 4480, 5120, 3840, 2560, 3200};
    EXPECT_EQ(unguarded.render(10), wrapped);
}

TEST(VoiceRender, LoopRendersTheSameInOneCallOrMany) {
    std::vector<int8_t> wave(300);
    for (size_t i = 0; i < wave.size(); i++)
        wave[i] = (int8_t)((i * 37) % 251 - 125);
    Oscillator whole(wave, 23456, voice_render_looped);
    Oscillator pieces(wave, 23456, voice_render_looped);
    for (Oscillator* o : {&whole, &pieces}) {
        o->osc.loop_start = 100;
        o->osc.loop_length = 200;
        o->osc.amplitude = 3;
    }
    const std::vector<int32_t> all = whole.render(700);
    std::vector<int32_t> joined;
    for (uint16_t count : {5, 80, 1, 300, 314}) {
        const std::vector<int32_t> part = pieces.render(count);
        joined.insert(joined.end(), part.begin(), part.end());
    }
    EXPECT_EQ(all, joined);
    EXPECT_EQ(whole.osc.phase, pieces.osc.phase);
}

TEST(VoiceRender, IncrementLongerThanTheLoopStaysInsideIt) {
    Oscillator fast({1, 2, 3, 4, 5, 6}, 5u << 14, voice_render_looped);
    fast.osc.loop_start = 2;
    fast.osc.loop_length = 2;
    // Phases 0, 5 -> 3, 8 -> 2 (two loops on), 7 -> 3 ...: samples 1, 4, 3, 4.
    const std::vector<int32_t> expected = {128, 512, 384, 512, 384};
    EXPECT_EQ(fast.render(5), expected);
}

TEST(VoiceRender, SixteenBitWavesPlayTheirHighBytes) {
    const std::vector<int8_t> bytes = {0x01, 0x10, 0x02, 0x20, 0x03, 0x30, 0x04, 0x40};
    // The voice points the oscillator at the first high byte and halves the length.
    Oscillator one_shot(bytes, 16384, voice_render_oneshot16);
    one_shot.osc.sample_ref.data = one_shot.data.data() + 1;
    one_shot.osc.sample_ref.length = 4;
    const std::vector<int32_t> expected = {0x10 * 128, 0x20 * 128, 0x30 * 128, 0, 0};
    EXPECT_EQ(one_shot.render(5), expected);

    Oscillator looped(bytes, 16384, voice_render_looped16);
    looped.osc.sample_ref.data = looped.data.data() + 1;
    looped.osc.sample_ref.length = 4;
    looped.osc.loop_start = 2;
    looped.osc.loop_length = 2;
    const std::vector<int32_t> loop = {0x10 * 128, 0x20 * 128, 0x30 * 128,
                                       0x40 * 128, 0x30 * 128, 0x40 * 128};
    EXPECT_EQ(looped.render(6), loop);
}

TEST(VoiceRender, SixteenBitWaveThroughTheBank) {
    TestWave wide;
    for (int i = 0; i < 64; i++) {
        wide.samples.push_back((int8_t)0x55); // low bytes that must never be heard
        wide.samples.push_back((int8_t)40);
    }
    wide.bits = 16;
    TestBank bank({melodic(0, {TestRegion().factor(20000u * 1000u / 439u)})}, {wide});
    TestPlayer player(bank.get());
    MidiVoice* voice = player.note_on(0, 69);
    ASSERT_NE(voice->osc.sample, nullptr);
    EXPECT_EQ(voice->osc.sample_ref.length, 64);
    EXPECT_EQ(voice->osc.sample_ref.data[0], 40);
    EXPECT_EQ(voice->osc.sample_ref.render, voice_render_oneshot16);
}

// Every render path against the portable one: waves, loops, increments and amplitudes that
// steer the vector spans into each of their ways (a 16-byte window, a gather, the portable
// rest) and to the wave's ends, rendered in calls of uneven length into non-zero accumulators.
TEST(VoiceRender, EveryPathRendersLikeThePortableOne) {
    struct Case {
        const char* name;
        uint32_t length;                 // samples
        int stride;                      // 2: a 16-bit wave
        int32_t loop_start, loop_length; // loop_length 0: one-shot
        uint32_t increment;              // Q14
        int32_t amplitude;
        uint32_t phase; // Q14 start
    };
    const Case cases[] = {
        {"one-shot, slow", 300, 1, 0, 0, 6062, 1000, 0},
        {"one-shot, window's widest increment", 300, 1, 0, 0, 2u << 14, 700, 0},
        {"one-shot, just past the window", 300, 1, 0, 0, (2u << 14) + 1, 700, 5},
        {"one-shot, fast", 4000, 1, 0, 0, 9u << 14, -77, 1u << 14},
        {"looped to the wave's end", 300, 1, 100, 200, 23456, -3, 0},
        {"short loop at the wave's end", 300, 1, 297, 3, 5000, 4095, 296u << 14},
        {"short loop inside the wave", 300, 1, 20, 5, 9000, 4095, 0},
        {"increment longer than the loop", 40, 1, 30, 4, 5u << 14, 64, 0},
        {"wave shorter than a window", 5, 1, 1, 4, 7000, 12000, 0},
        {"no increment", 300, 1, 0, 300, 0, 5000, 150u << 14 | 99},
        {"amplitude 0, looped", 300, 1, 100, 200, 23456, 0, 0},
        {"amplitude 0, one-shot", 300, 1, 0, 0, 23456, 0, 0},
        {"products that wrap", 300, 1, 0, 300, 12345, INT32_MAX, 0},
        {"negative products that wrap", 300, 1, 0, 0, 54321, INT32_MIN + 5, 0},
        {"longest wave, fastest increment", 65535, 1, 0, 65535, 200000, 300, 0},
        {"16-bit, slow", 300, 2, 0, 0, 9000, 1000, 0},
        {"16-bit, window's widest increment", 300, 2, 0, 0, 14043, 1000, 0},
        {"16-bit, just past the window", 300, 2, 0, 0, 14044, 1000, 0},
        {"16-bit, looped to the wave's end", 300, 2, 250, 50, 40000, -900, 0},
        {"16-bit, short loop at the wave's end", 40, 2, 37, 3, 3000, 2000, 36u << 14},
    };
    const uint16_t calls[] = {1, 7, 8, 9, 100, 255, 31, 400, 3, 1000};
    const uint32_t chosen = voice_render_path();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Every byte value, the extremes included, in an order that leaves no two neighbours alike.
        std::vector<int8_t> wave(c.length * c.stride);
        for (size_t i = 0; i < wave.size(); i++)
            wave[i] = (int8_t)(uint8_t)(i * 97 + (i >> 8) * 13);
        std::vector<std::vector<int32_t>> renders;
        std::vector<uint32_t> paths;
        for (uint32_t path = VOICE_PATH_PORTABLE; path < VOICE_PATH_COUNT; path++) {
            if (!voice_render_select_path(path))
                continue;
            const bool looped = c.loop_length != 0;
            const VoiceRenderFn routine = c.stride == 1
                                              ? (looped ? voice_render_looped : voice_render_oneshot)
                                              : (looped ? voice_render_looped16 : voice_render_oneshot16);
            Oscillator o(wave, c.increment, routine);
            o.osc.sample_ref.data = o.data.data() + (c.stride - 1);
            o.osc.sample_ref.length = (uint16_t)c.length;
            o.osc.loop_start = c.loop_start;
            o.osc.loop_length = c.loop_length;
            o.osc.amplitude = c.amplitude;
            o.osc.phase = c.phase;
            std::vector<int32_t> all;
            for (uint16_t count : calls) {
                std::vector<int32_t> acc(count);
                for (size_t i = 0; i < acc.size(); i++)
                    acc[i] = (int32_t)(i * 2654435761u);
                o.osc.phase = o.osc.sample->render(&o.osc, acc.data(), count);
                all.insert(all.end(), acc.begin(), acc.end());
                all.push_back((int32_t)o.osc.phase);
                all.push_back((int32_t)o.osc.env.state);
            }
            renders.push_back(all);
            paths.push_back(path);
        }
        for (size_t i = 1; i < renders.size(); i++) {
            const size_t differs =
                std::mismatch(renders[0].begin(), renders[0].end(), renders[i].begin()).first -
                renders[0].begin();
            EXPECT_EQ(differs, renders[0].size()) << "path " << paths[i] << " differs at value " << differs;
        }
    }
    voice_render_select_path(chosen);
#if defined(__x86_64__)
    EXPECT_TRUE(voice_render_select_path(VOICE_PATH_SSE2)) << "SSE2 is every x86-64 processor's";
    voice_render_select_path(chosen);
#endif
}

// Tremolo.

TEST(VoiceLfo, TremoloSwingsTheAmplitudeByItsDepth) {
    // A 5 Hz tremolo at half depth on the attenuation.
    TestBank bank({melodic(0, {TestRegion().loop(0, 63)},
                           {{ART_LFO, ART_LFO_FREQUENCY, 50}, {ART_LFO, ART_ATTENUATION, 8192}})},
                  {constant_wave(64, 100)});
    TestPlayer player(bank.get());
    MidiVoice* voice = player.note_on(0, 60);
    ASSERT_NE(voice->lfo, nullptr);
    EXPECT_EQ(voice->lfo->lfo_rate, 50);
    EXPECT_EQ(voice->lfo->osc.increment, 32u * 16384u * 50u / 200000u);
    voice_update(voice, 4);
    int32_t low = INT32_MAX, high = 0;
    for (int update = 0; update < 200; update++) { // 800 frames of 1 ms: four periods
        voice_update(voice, 4);
        low = std::min(low, voice->osc.amplitude);
        high = std::max(high, voice->osc.amplitude);
    }
    const int32_t full = (ENV_PEAK_127 * player->channels[0].gain) >> VOICE_SHIFT;
    EXPECT_LE(high, full);
    EXPECT_GT(high, full * 97 / 100);
    EXPECT_GE(low, full / 2 - 20);
    EXPECT_LT(low, full / 2 + full / 20);

    // The next note without tremolo frees the LFO record.
    TestBank plain({melodic(0, {TestRegion()})}, {constant_wave(64, 100)});
    player->bank = plain.get();
    voice_start(voice, 0, 0, 0, 60, &player->channels[0].gain, VOICE_SHIFT);
    EXPECT_EQ(voice->lfo, nullptr);
}

TEST(VoiceLfo, NeedsAFrequencyBeforeItsDepth) {
    TestBank bank(
        {melodic(0, {TestRegion().art({{ART_LFO, ART_PITCH, 8192}, {ART_LFO, ART_LFO_FREQUENCY, 50}})})},
        {constant_wave(64, 100)});
    TestPlayer player(bank.get());
    EXPECT_EQ(player.note_on(0, 60)->lfo, nullptr);
}

TEST(VoiceArticulation, RegionArticulationComesBeforeTheInstruments) {
    TestBank bank({melodic(0,
                           {TestRegion().keys(0, 59).art({{0, ART_ATTACK, 12}, {0, ART_RELEASE, 34}}),
                            TestRegion().keys(60, 127)},
                           {{0, ART_DECAY, 56}, {0, ART_SUSTAIN, 7000}})},
                  {constant_wave(64, 100)});
    TestPlayer player(bank.get());
    const EnvelopeParams own = player.note_on(0, 40)->osc.env_params;
    EXPECT_EQ(own.attack, 12);
    EXPECT_EQ(own.release, 34);
    EXPECT_EQ(own.decay, 0);
    EXPECT_EQ(own.sustain, 16384);
    const EnvelopeParams inherited = player.note_on(0, 70)->osc.env_params;
    EXPECT_EQ(inherited.decay, 56);
    EXPECT_EQ(inherited.sustain, 7000);
    EXPECT_EQ(inherited.attack, 0);
}

} // namespace
