// The synthesised fallback collection: additive waves for every melodic family and noise and
// sweep drums, written as a standard DLS level 1 collection that goes through the converter
// like any other source.
// SPDX-License-Identifier: GPL-2.0-or-later
#include <math.h>

#include <algorithm>
#include <functional>

#include "authoring/soundbank_convert.h"

namespace kestrel {

namespace {

constexpr uint32_t RATE = 22050;
constexpr uint32_t LOOP = 2205; // a tenth of a second: whole cycles of 440 and 1760 Hz
constexpr double TAU = 6.283185307179586;

// DLS units of the standard layout.
int32_t timecents(double seconds) {
    // DLS time scale is 1200 × log2(seconds) × 65536: 0.5 s gives −1200 × 65536 = −78643200. A
    // zero or negative time maps to INT32_MIN, the 0x80000000 that the DLS readers take as no time
    // at all.
    if (seconds <= 0)
        return INT32_MIN;
    return (int32_t)lround(1200.0 * log2(seconds) * 65536.0);
}
// A linear fraction becomes tenths of a percent on a 100 dB scale, 10 units per dB of 20·log10:
// 0.3 gives 1000 − 104.6 = 895.4, then × 65536. Fractions below 1e-5 (−100 dB) clamp to 0, and
// zero or negative returns 0 directly.
int32_t sustain_per_mille(double fraction) {
    if (fraction <= 0)
        return 0;
    return (int32_t)lround(std::clamp(1000.0 + 200.0 * log10(fraction), 0.0, 1000.0) * 65536.0);
}

// Samples are clamped and scaled to ±32000, a little under full scale, and written as
// little-endian 16-bit; the cast to uint16_t keeps the two's-complement bits of negative values.
std::vector<uint8_t> pcm16(const std::vector<double>& samples) {
    std::vector<uint8_t> out;
    for (double v : samples) {
        const int s = (int)lround(std::clamp(v, -1.0, 1.0) * 32000.0);
        put_le16(out, (uint16_t)s);
    }
    return out;
}

// One looped wave of LOOP samples: a tone of `hz` (440 or 1760: a whole number of cycles fits)
// with harmonic n at amplitude level(n), up to 10 kHz.
DlsWave tone(const std::string& name, double hz, int unity, const std::function<double(int)>& level) {
    // Since the loop holds 44 cycles of 440 Hz or 176 of 1760 Hz, every harmonic n also fits a
    // whole number of cycles, so the loop seam is continuous.
    std::vector<double> s(LOOP, 0.0);
    double peak = 1e-9;
    for (uint32_t i = 0; i < LOOP; i++) {
        // Harmonics stop below 10 kHz, under the 11025 Hz Nyquist limit: up to n = 22 at 440 Hz
        // but only n = 5 at 1760 Hz, so the high bell loses its seventh partial.
        for (int n = 1; n * hz < 10000; n++)
            s[i] += level(n) * sin(TAU * n * hz * i / RATE);
        peak = std::max(peak, fabs(s[i]));
    }
    // Every wave is normalised to a peak of 0.9; peak starts at 1e-9 so a timbre with no harmonic
    // in range divides by a tiny number rather than by zero.
    for (double& v : s)
        v *= 0.9 / peak;
    DlsWave w;
    w.name = name;
    w.rate = RATE;
    w.bits = 16;
    w.data = pcm16(s);
    w.sample.unity_note = (uint16_t)unity;
    w.sample.looped = true;
    w.sample.loop_start = 0;
    w.sample.loop_length = LOOP;
    return w;
}

// A one-shot drum sound of `seconds`, sample by sample from a generator of (time, noise).
DlsWave drum(const std::string& name, double seconds, int unity,
             const std::function<double(double, double)>& generate) {
    // The fixed seed makes every drum's noise the same on every run. Each linear congruential step
    // keeps its top 24 bits: divided by 2^23 and less 1, that is noise in [−1, 1).
    uint32_t seed = 0x2545F491u;
    // The length truncates: 0.35 s gives 7717 samples.
    std::vector<double> s((size_t)(seconds * RATE));
    for (size_t i = 0; i < s.size(); i++) {
        seed = seed * 1664525u + 1013904223u;
        const double noise = (double)(seed >> 8) / (double)(1u << 23) - 1.0;
        s[i] = generate((double)i / RATE, noise);
    }
    DlsWave w;
    w.name = name;
    w.rate = RATE;
    w.bits = 16;
    w.data = pcm16(s);
    // No loop is set, so each drum plays once and ends.
    w.sample.unity_note = (uint16_t)unity;
    return w;
}

std::vector<DlsConnection> envelope(double attack, double decay, double sustain, double release) {
    // The four connections set EG1 attack, decay, sustain and release. A sustain of 0 with a decay
    // fades a note to silence. A sustain of 1 with decay 0 holds the peak until release.
    std::vector<DlsConnection> c(4);
    c[0].destination = DLS_DST_EG1_ATTACK;
    c[0].scale = timecents(attack);
    c[1].destination = DLS_DST_EG1_DECAY;
    c[1].scale = timecents(decay);
    c[2].destination = DLS_DST_EG1_SUSTAIN;
    c[2].scale = sustain_per_mille(sustain);
    c[3].destination = DLS_DST_EG1_RELEASE;
    c[3].scale = timecents(release);
    return c;
}

} // namespace

DlsCollection synthesized_collection() {
    DlsCollection c;
    c.name = "Kestrel synthesised GM set";
    // Melodic timbres, each as a low (440 Hz) and a high (1760 Hz) wave.
    struct Timbre {
        const char* name;
        std::function<double(int)> level;
    };
    const Timbre timbres[] = {
        {"piano", [](int n) { return 1.0 / pow(n, 1.6); }},
        {"bell", [](int n) { return n == 1   ? 1.0
                                    : n == 4 ? 0.35
                                    : n == 7 ? 0.15
                                             : 0.0; }},
        {"organ",
         [](int n) {
             return n == 1 ? 1.0 : n == 2 ? 0.7 : n == 3 ? 0.5 : n == 4 ? 0.4 : n == 8 ? 0.2 : 0;
         }},
        {"saw", [](int n) { return 1.0 / n; }},
        {"square", [](int n) { return n % 2 ? 1.0 / n : 0.0; }},
        {"soft", [](int n) { return n % 2 ? 1.0 / (n * n) : 0.0; }},
        {"sine", [](int n) { return n == 1 ? 1.0 : 0.0; }},
    };
    // Waves are pushed in pairs, so timbre t's low wave is index 2t and its high wave 2t + 1, as
    // the regions below expect.
    for (const Timbre& t : timbres) {
        // Unity notes 69 and 93 are the keys of 440 Hz and of 1760 Hz, two octaves (24 semitones)
        // higher.
        c.waves.push_back(tone(std::string(t.name) + " low", 440.0, 69, t.level));
        c.waves.push_back(tone(std::string(t.name) + " high", 1760.0, 93, t.level));
    }
    // Per family of eight programs: timbre and envelope (attack, decay, sustain, release).
    struct Family {
        int timbre;
        double attack, decay, sustain, release;
    };
    const Family families[16] = {
        {0, 0.002, 2.0, 0.0, 0.3}, {1, 0.001, 1.2, 0.0, 0.4}, {2, 0.005, 0.0, 1.0, 0.08},
        {3, 0.002, 1.5, 0.0, 0.2}, {5, 0.003, 0.8, 0.3, 0.1}, {3, 0.12, 0.0, 1.0, 0.3},
        {3, 0.2, 0.0, 1.0, 0.4},   {3, 0.03, 0.3, 0.7, 0.15}, {4, 0.02, 0.0, 1.0, 0.1},
        {6, 0.04, 0.0, 1.0, 0.12}, {4, 0.005, 0.0, 1.0, 0.1}, {3, 0.4, 0.0, 1.0, 0.8},
        {6, 0.3, 0.0, 1.0, 0.8},   {3, 0.002, 1.0, 0.0, 0.2}, {1, 0.001, 0.5, 0.0, 0.2},
        {4, 0.005, 0.0, 1.0, 0.1},
    };
    for (int program : player_needed_programs()) {
        // Sixteen families of eight cover programs 0 to 127; a program of 128 or more would index
        // past the table.
        const Family& f = families[program / 8];
        DlsInstrument in;
        in.name = std::string(timbres[f.timbre].name) + " " + std::to_string(program);
        in.program = (uint32_t)program;
        // Keys 0 to 95 play the low wave and 96 to 127 the high one. The first nullopt leaves the
        // wave's own sample parameters in force.
        in.regions.push_back({0, 95, 0, 127, 0, std::nullopt, (uint32_t)(2 * f.timbre), std::nullopt});
        in.regions.push_back({96, 127, 0, 127, 0, std::nullopt, (uint32_t)(2 * f.timbre + 1), std::nullopt});
        in.articulation = envelope(f.attack, f.decay, f.sustain, f.release);
        c.instruments.push_back(in);
    }

    // Drums.
    const uint32_t first_drum = (uint32_t)c.waves.size();
    c.waves.push_back(drum("kick", 0.35, 36, [](double t, double) {
        // The phase integrates a frequency of 50 + 100·e^(−30t) Hz, a sweep from 150 Hz down to 50
        // Hz; the tom below does the same from 170 Hz to 110 Hz.
        const double phase = TAU * (50.0 * t + 100.0 * (1 - exp(-t * 30.0)) / 30.0);
        return 0.95 * sin(phase) * exp(-t * 9.0);
    }));
    c.waves.push_back(drum("snare", 0.25, 38, [](double t, double noise) {
        return (0.6 * noise + 0.4 * sin(TAU * 185.0 * t)) * exp(-t * 16.0);
    }));
    // The hats and the crash share this by reference. Each drum's samples are all generated before
    // the next drum's, so each starts its difference from the last noise value of the drum before.
    double last = 0;
    c.waves.push_back(drum("hat closed", 0.08, 42, [&last](double t, double noise) {
        const double high = noise - last; // a first difference leaves the hiss
        last = noise;
        return 0.5 * high * exp(-t * 60.0);
    }));
    c.waves.push_back(drum("hat open", 0.45, 46, [&last](double t, double noise) {
        const double high = noise - last;
        last = noise;
        return 0.45 * high * exp(-t * 7.0);
    }));
    c.waves.push_back(drum("crash", 1.2, 49, [&last](double t, double noise) {
        // Subtracting only half the previous value removes less of the low end than the hats' full
        // difference.
        const double high = noise - 0.5 * last;
        last = noise;
        return 0.6 * high * exp(-t * 3.0);
    }));
    c.waves.push_back(drum("tom", 0.4, 45, [](double t, double) {
        return 0.9 * sin(TAU * (110.0 * t + 60.0 * (1 - exp(-t * 20.0)) / 20.0)) * exp(-t * 8.0);
    }));
    c.waves.push_back(drum("clap", 0.2, 39, [](double t, double noise) {
        // For the first 30 ms the sound is three 10 ms bursts, each restarting its decay; after
        // that, one exponential tail.
        const double bursts = t < 0.03 ? exp(-fmod(t, 0.01) * 300.0) : exp(-(t - 0.03) * 25.0);
        return 0.8 * noise * bursts;
    }));
    enum { KICK, SNARE, HAT_CLOSED, HAT_OPEN, CRASH, TOM, CLAP };
    struct DrumKey {
        int key, wave;
        bool tuned;
        int key_group;
    };
    // Toms are tuned and the rest play at their own key; key group 1 puts the closed and open hats
    // in one exclusive class, so one cuts the other off.
    const DrumKey keys[] = {
        {35, KICK, false, 0},  {36, KICK, false, 0},       {37, SNARE, false, 0}, {38, SNARE, false, 0},
        {39, CLAP, false, 0},  {40, SNARE, false, 0},      {41, TOM, true, 0},    {42, HAT_CLOSED, false, 1},
        {43, TOM, true, 0},    {44, HAT_CLOSED, false, 1}, {45, TOM, true, 0},    {46, HAT_OPEN, false, 1},
        {47, TOM, true, 0},    {48, TOM, true, 0},         {49, CRASH, false, 0}, {50, TOM, true, 0},
        {51, CRASH, false, 0}, {52, CRASH, false, 0},      {55, CRASH, false, 0}, {57, CRASH, false, 0},
        {59, CRASH, false, 0},
    };
    DlsInstrument kit;
    kit.name = "synth kit";
    // In a DLS bank field, the top bit marks a drum instrument.
    kit.bank = 0x80000000u;
    kit.program = 0;
    for (const DrumKey& k : keys) {
        DlsSample s;
        // A tuned drum follows the key from its own; the others sound at their recorded pitch.
        s.unity_note = (uint16_t)(k.tuned ? 45 : k.key);
        kit.regions.push_back({(uint16_t)k.key, (uint16_t)k.key, 0, 127, (uint16_t)k.key_group, s,
                               first_drum + (uint32_t)k.wave, std::nullopt});
    }
    // The drum envelope is instant with full sustain and a 0.25 s release; the one-shot waves end
    // by themselves.
    kit.articulation = envelope(0.0, 0.0, 1.0, 0.25);
    c.instruments.push_back(kit);
    return c;
}

} // namespace kestrel
