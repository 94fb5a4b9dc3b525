// SPDX-License-Identifier: GPL-2.0-or-later
//
// How a bank is fitted into the phone's limits:
//  1. Instruments: one melodic instrument for every bank program the player looks for (the
//     nearest program of the same family stands in for a missing one), and one drum kit. Only
//     the velocity layer that holds velocity 100 is kept: the player ignores velocity.
//  2. Waves: a wish list in order of importance - the wave of each instrument's middle range,
//     the main drum sounds, further piano splits, further drum sounds, further key splits of
//     the other instruments - is taken up to 50 waves. A region whose wave is not kept plays
//     the nearest kept wave of its instrument; a drum note plays the kept sound of its group
//     (toms tuned by key, cymbals and hats at their own pitch) or is dropped.
//  3. Size: waves are resampled to a common rate (22050 Hz down to 8000 Hz), one-shot waves are
//     cut (with a fade) to a maximum length, and data after a loop's end is dropped; if the
//     bank still does not fit, the least important waves of the wish list go.
//  4. Pitch: the player computes hz × pitch factor in 32 bits. A wave's rate is lowered (not
//     below 8000 Hz) so that its regions reach note 108; a region reaching beyond what its
//     factor allows is cut, and such notes fall to the ninth instrument's first region, which
//     is written as the piano's highest region.
#include "authoring/soundbank_convert.h"

#include <math.h>
#include <soxr.h>
#include <string.h>

#include <algorithm>
#include <map>
#include <set>

#include "bank/riffparser.h"
#include "codec/fixed_point.h"
#include "host/bank_file.h"
#include "midi/midiplayer.h"
#include "midi/voice.h"

namespace kestrel {

std::vector<int> player_needed_programs() {
    std::set<int> programs;
    for (uint8_t m : GM_PROGRAM_MAP)
        if (m != GM_PROGRAM_DEFAULT && m != GM_PROGRAM_SILENT)
            programs.insert(m - 1);
    return std::vector<int>(programs.begin(), programs.end());
}

int32_t player_time_ms(double seconds) {
    return (int32_t)std::clamp(lround(seconds * 1000.0), 0L, 32767L);
}

namespace {

constexpr int FIT_DB = 40;                  // the fall is fitted down to this many dB below its start
constexpr double FIT_FROM_DB = 20;          // and from this many: where a note fades out of hearing
constexpr int32_t FIT_REFERENCE_MS = 10000; // the player's curve is measured at this time
constexpr uint16_t FIT_FRAME_SAMPLES = 20;  // one frame a millisecond
constexpr uint16_t FIT_STEP_FRAMES = 4;     // the sequencer mixes in steps of four frames

// How the player's decay (towards sustain_q14, after an attack that is fast or none) or
// release falls, in units of its stated time: when it first passes 1, 2, ... FIT_DB dB below
// its start (levels it never passes are left out), and when it arrives at its end. Measured by
// running the player's own envelope as the mixer drives it: an envelope in a fast segment
// steps every frame, any other once a step of four frames. A decay that begins at the end of
// a fast attack keeps the per-frame timing its first ramp was planned with, and so runs that
// ramp four times slower.
struct PlayerFall {
    std::vector<double> db_times;
    double end = 0.9;
};

PlayerFall player_fall(int32_t sustain_q14, bool release, bool fast_attack) {
    EnvelopeParams params = {(int16_t)(fast_attack && !release ? 1 : 0),
                             (int16_t)(release ? 0 : FIT_REFERENCE_MS), release ? Q14_ONE : sustain_q14,
                             (int16_t)(release ? FIT_REFERENCE_MS : 0)};
    MidiEnvelope env;
    env_init(&env, FIT_FRAME_SAMPLES);
    env.params = &params;
    env_note_on(&env, 127);
    const double ms_per_frame = 1000.0 * FIT_FRAME_SAMPLES / MIDI_MIX_RATE;
    PlayerFall fall;
    const int32_t peak = env.peak;
    long frame = 0, start = -1;
    bool done = false;
    // One update as the mixer makes it, and what its level tells.
    auto update = [&](uint16_t frames) {
        const int32_t level = env_step(&env, frames);
        frame += frames;
        if (start < 0) {
            // To the peak; a release then begins at once.
            if (level < peak)
                return;
            start = frame;
            if (release)
                env_release(&env);
            return;
        }
        const double at = (frame - start) * ms_per_frame / FIT_REFERENCE_MS;
        while (fall.db_times.size() < (size_t)FIT_DB &&
               level <= peak * pow(10.0, -(double)(fall.db_times.size() + 1) / 20.0))
            fall.db_times.push_back(at);
        const uint32_t state = env.state & ~(uint32_t)ENV_RAMP;
        if (env.state == ENV_IDLE || (!release && state == ENV_SUSTAIN_ENTER)) {
            fall.end = at;
            done = true;
        }
    };
    while (!done && frame * ms_per_frame <= 3 * FIT_REFERENCE_MS) {
        if (env_is_fast(&env)) {
            for (int f = 0; f < FIT_STEP_FRAMES && !done; f++)
                update(1);
        } else {
            update(FIT_STEP_FRAMES);
        }
    }
    return fall;
}

// The fit of player_decay_ms and player_release_ms.
int32_t player_fall_ms(double seconds, double fall_db, double sustain, bool release, bool fast_attack) {
    if (seconds <= 0 || fall_db <= 0)
        return 0;
    const double sustain_db = release || sustain <= 0 ? -1e9 : 20.0 * log10(std::min(sustain, 1.0));
    const PlayerFall player = player_fall(release ? 0 : player_sustain_q14(sustain), release, fast_attack);
    // The tail from FIT_FROM_DB down, or everything above a sustain level that lies higher.
    const double deepest = -sustain_db - 1.0;
    const double first = deepest >= FIT_DB ? FIT_FROM_DB : 1.0;
    double cross = 0, square = 0;
    for (size_t i = 0; i < player.db_times.size(); i++) {
        const double db = (double)(i + 1);
        if (db > deepest)
            break;
        if (db < first)
            continue;
        const double source = seconds * db / fall_db;
        cross += player.db_times[i] * source;
        square += player.db_times[i] * player.db_times[i];
    }
    if (sustain_db > -2.0 || square <= 0) {
        // Hardly a decay: matched where the player and the source arrive at the sustain level.
        return player_time_ms(seconds * -sustain_db / fall_db / player.end);
    }
    return player_time_ms(cross / square);
}

} // namespace

int32_t player_decay_ms(double seconds, double fall_db, double sustain, int32_t attack_ms) {
    return player_fall_ms(seconds, fall_db, sustain, false, attack_ms > 0 && attack_ms < ENV_FAST_MS);
}

int32_t player_release_ms(double seconds, double fall_db) {
    return player_fall_ms(seconds, fall_db, 0, true, false);
}

int32_t player_sustain_q14(double fraction) {
    return (int32_t)std::clamp(lround(fraction * 16384.0), 0L, 16384L);
}

int32_t player_lfo_tenths(double hz) {
    return (int32_t)std::clamp(lround(hz * 10.0), 1L, 4095L);
}

int32_t player_tremolo_q14(double swing_cb) {
    // The volume swings swing_cb either way; the player swings between 1 - depth and 1.
    return (int32_t)std::clamp(lround(16384.0 * (1.0 - pow(10.0, -fabs(swing_cb) / 100.0))), 0L, 16384L);
}

uint32_t player_note_hz(int note) {
    return (NOTE_FREQ[note % 12] >> (10 - note / 12)) >> 14;
}

uint32_t player_pitch_factor(double rate, int unity_note, double tune_cents) {
    const double unity_hz = 440.0 * pow(2.0, (unity_note - tune_cents / 100.0 - 69.0) / 12.0);
    return (uint32_t)std::min(llround(16384.0 * rate / unity_hz), (long long)UINT32_MAX);
}

int player_highest_note(uint32_t pitch_factor) {
    for (int note = 127; note >= 0; note--)
        if ((uint64_t)player_note_hz(note) * pitch_factor <= UINT32_MAX)
            return note;
    return -1;
}

std::vector<std::string> player_limit_faults(const DlsCollection& c, size_t file_bytes,
                                             const PlayerLimits& limits) {
    std::vector<std::string> faults;
    if (file_bytes > limits.max_bytes)
        faults.push_back(std::to_string(file_bytes) + " bytes, more than the " +
                         std::to_string(limits.max_bytes) + " the player's bank buffer holds");
    if (c.waves.size() > limits.max_waves)
        faults.push_back(std::to_string(c.waves.size()) + " waves, more than the " +
                         std::to_string(limits.max_waves) + " the player indexes");
    if (c.instruments.size() > limits.max_instruments)
        faults.push_back(std::to_string(c.instruments.size()) + " instruments, more than " +
                         std::to_string(limits.max_instruments));
    for (size_t w = 0; w < c.waves.size(); w++) {
        const DlsWave& wave = c.waves[w];
        const std::string name = "wave " + std::to_string(w) + " '" + wave.name + "'";
        if (wave.bits != 8)
            faults.push_back(name + ": " + std::to_string(wave.bits) +
                             "-bit samples; the player plays 8-bit ones");
        if (wave.data.size() > limits.max_wave_samples)
            faults.push_back(name + ": " + std::to_string(wave.data.size()) + " samples, more than the " +
                             std::to_string(limits.max_wave_samples) + " a wave's 16-bit length holds");
    }
    for (const DlsInstrument& in : c.instruments) {
        const std::string name = "instrument '" + in.name + "'";
        if (in.regions.size() > limits.max_regions)
            faults.push_back(name + ": " + std::to_string(in.regions.size()) + " regions, more than " +
                             std::to_string(limits.max_regions));
        for (const DlsRegion& r : in.regions) {
            const std::string where =
                name + " keys " + std::to_string(r.key_low) + "-" + std::to_string(r.key_high);
            if (r.pool_index >= c.waves.size()) {
                faults.push_back(where + ": no wave");
                continue;
            }
            const DlsWave& wave = c.waves[r.pool_index];
            const DlsSample& s = r.sample ? *r.sample : wave.sample;
            const size_t length = std::min<size_t>(wave.data.size(), limits.max_wave_samples);
            if (s.looped && (uint64_t)s.loop_start + s.loop_length + 1 > length)
                faults.push_back(where + ": the loop and its guard sample end beyond the wave's " +
                                 std::to_string(length) + " samples (the note would be silent)");
            if (r.key_high <= 127 && (uint64_t)player_note_hz(r.key_high) * s.pitch_factor > UINT32_MAX)
                faults.push_back(where + ": pitch factor " + std::to_string(s.pitch_factor) +
                                 " overflows 32 bits at note " + std::to_string(r.key_high));
        }
    }
    return faults;
}

namespace {

constexpr double RATE_FLOOR = 8000; // waves are not resampled below this for the pitch limit
constexpr int NOTE_REACH = 108;     // regions are meant to reach this note without overflow
constexpr int LAYER_VELOCITY = 100; // the velocity layer that is kept
constexpr double FADE_SECONDS = 0.01;

// Drum notes in order of importance, with the group that stands in for a missing sound.
struct DrumNote {
    int key;
    int group;
};
enum { G_KICK = 1, G_SNARE, G_HAT, G_CRASH, G_RIDE, G_TOM, G_HAND, G_LATIN, G_CLAP };
const DrumNote DRUM_NOTES[] = {
    {36, G_KICK},  {38, G_SNARE}, {42, G_HAT},   {46, G_HAT},   {49, G_CRASH}, {45, G_TOM},   {51, G_RIDE},
    {39, G_CLAP},  {54, G_HAND},  {56, G_HAND},  {40, G_SNARE}, {35, G_KICK},  {44, G_HAT},   {37, G_SNARE},
    {57, G_CRASH}, {50, G_TOM},   {48, G_TOM},   {47, G_TOM},   {43, G_TOM},   {41, G_TOM},   {52, G_CRASH},
    {55, G_CRASH}, {59, G_RIDE},  {53, G_RIDE},  {62, G_LATIN}, {63, G_LATIN}, {64, G_LATIN}, {60, G_LATIN},
    {61, G_LATIN}, {65, G_LATIN}, {66, G_LATIN}, {67, G_LATIN}, {68, G_LATIN}, {69, G_HAND},  {70, G_HAND},
    {75, G_HAND},  {76, G_HAND},  {77, G_HAND},  {80, G_HAND},  {81, G_HAND},  {58, G_HAND},  {73, G_HAND},
    {74, G_HAND},  {71, 0},       {72, 0},       {78, 0},       {79, 0},
};
constexpr int DRUM_FIRST = 8; // drum sounds taken before any further melodic split
bool group_is_tuned(int group) {
    return group == G_TOM || group == G_LATIN;
}
// The group whose sound stands in when a group has none kept (played at its own pitch).
int drum_fallback(int group) {
    switch (group) {
    case G_LATIN:
        return G_TOM;
    case G_HAND:
        return G_HAT;
    case G_CLAP:
        return G_SNARE;
    case G_RIDE:
        return G_CRASH;
    case G_CRASH:
        return G_RIDE;
    default:
        return 0;
    }
}
int drum_group(int key) {
    for (const DrumNote& d : DRUM_NOTES)
        if (d.key == key)
            return d.group;
    return 0;
}

// Keys whose waves a melodic instrument takes first: the middle, then outwards.
const int SPLIT_KEYS[] = {64, 76, 52, 88, 40, 100, 28, 70, 58, 82, 46, 94, 34, 112, 22};

struct Quality {
    double rate;
    double one_shot_s;
};
const Quality LEVELS[] = {{22050, 2.0}, {22050, 1.2}, {16000, 1.5}, {16000, 1.0}, {11025, 1.2},
                          {11025, 0.8}, {8000, 0.8},  {8000, 0.5},  {8000, 0.3}};
constexpr int LEVEL_CUT_WISHES = 4; // from this level on, least important waves go first

// A chosen source instrument and the programs it serves.
struct Pick {
    int instrument;            // index into SourceBank::instruments
    std::vector<int> programs; // bank programs written for it (drum kit: none)
    bool drum = false;
    std::vector<int> layer;      // indices of its regions in the kept velocity layer
    std::vector<int> wave_order; // its waves in order of importance
};

// An output region before it is written.
struct OutRegion {
    int key_low, key_high, key_group;
    int wave; // source wave index
    int unity_note;
    double tune_cents;
    std::vector<DlsConnection> articulation;
};

// A wave as it will be written.
struct OutWave {
    int source;
    double rate = 0;            // exact output rate
    std::vector<float> samples; // resampled
    bool looped = false;
    uint32_t loop_start = 0, loop_length = 0;
    bool shortened = false;
    bool rate_lowered = false;   // for the player's limit on a wave's length
    bool attack_trimmed = false; // the same, where lowering the rate would go below RATE_FLOOR
    float gain = 1;
};

std::vector<DlsConnection> player_articulation(const SourceArticulation& a) {
    std::vector<DlsConnection> out;
    auto add = [&](uint16_t source, uint16_t destination, int32_t scale) {
        DlsConnection c;
        c.source = source;
        c.destination = destination;
        c.scale = scale;
        out.push_back(c);
    };
    const bool tremolo = a.tremolo_cb && a.lfo_hz && player_tremolo_q14(*a.tremolo_cb) > 0;
    // The player takes the LFO frequency from an earlier connection than the tremolo depth.
    if (tremolo)
        add(DLS_SRC_NONE, DLS_DST_LFO_FREQUENCY, player_lfo_tenths(*a.lfo_hz));
    // The attack rises in a straight line in the source and in the player alike; decay and
    // release are converted from the source's dB-linear falls.
    const int32_t attack_ms = player_time_ms(a.attack_s.value_or(0));
    add(DLS_SRC_NONE, DLS_DST_EG1_ATTACK, attack_ms);
    add(DLS_SRC_NONE, DLS_DST_EG1_DECAY,
        player_decay_ms(a.decay_s.value_or(0), a.fall_db, a.sustain.value_or(1), attack_ms));
    add(DLS_SRC_NONE, DLS_DST_EG1_SUSTAIN, player_sustain_q14(a.sustain.value_or(1)));
    add(DLS_SRC_NONE, DLS_DST_EG1_RELEASE, player_release_ms(a.release_s.value_or(0), a.fall_db));
    if (tremolo)
        add(DLS_SRC_LFO, DLS_DST_ATTENUATION, player_tremolo_q14(*a.tremolo_cb));
    return out;
}

// The player's envelope times of an articulation, for the report.
std::string envelope_text(const std::optional<std::vector<DlsConnection>>& articulation) {
    if (!articulation)
        return "";
    std::string text;
    for (const auto& [destination, label] : {std::pair{DLS_DST_EG1_ATTACK, "attack"},
                                             {DLS_DST_EG1_DECAY, "decay"},
                                             {DLS_DST_EG1_RELEASE, "release"}})
        for (const DlsConnection& c : *articulation)
            if (c.source == DLS_SRC_NONE && c.destination == destination)
                text +=
                    std::string(text.empty() ? "; " : ", ") + label + " " + std::to_string(c.scale) + " ms";
    return text;
}

bool same_articulation(const std::vector<DlsConnection>& a, const std::vector<DlsConnection>& b) {
    if (a.size() != b.size())
        return false;
    for (size_t i = 0; i < a.size(); i++)
        if (a[i].source != b[i].source || a[i].destination != b[i].destination || a[i].scale != b[i].scale)
            return false;
    return true;
}

class Converter {
  public:
    Converter(const SourceBank& source, const ConvertOptions& options) : src_(source), options_(options) {}
    bool run(ConvertResult& result, std::string& error);

  private:
    const SourceBank& src_;
    const ConvertOptions& options_;
    std::vector<Pick> picks_;
    std::vector<std::string> report_;
    std::vector<std::pair<int, int>> wishes_; // (pick, source wave)
    std::string fault_;                       // what the last attempt built that the player cannot play

    bool choose_instruments(std::string& error);
    void choose_layers();
    void build_wishes();
    std::vector<OutRegion> regions_for(const Pick& pick, const std::set<int>& kept, int* dropped) const;
    bool attempt(size_t wish_count, const Quality& level, std::vector<uint8_t>& file, std::string& summary);
    OutWave render_wave(int source, double rate, double one_shot_s) const;
};

int find_melodic(const SourceBank& src, int program) {
    int best = -1;
    for (size_t i = 0; i < src.instruments.size(); i++) {
        const SourceInstrument& in = src.instruments[i];
        if (in.drum || in.program != program || in.regions.empty())
            continue;
        if (best < 0 || in.bank < src.instruments[best].bank)
            best = (int)i;
    }
    return best;
}

bool Converter::choose_instruments(std::string& error) {
    std::map<int, int> pick_of_instrument;
    for (int program : player_needed_programs()) {
        int found = find_melodic(src_, program);
        std::string note;
        if (found < 0) {
            // The nearest program of the same family of eight, then the piano, then anything.
            for (int d = 1; d < 8 && found < 0; d++)
                for (int candidate : {program - d, program + d})
                    if (found < 0 && candidate / 8 == program / 8 && candidate >= 0 && candidate < 128)
                        found = find_melodic(src_, candidate);
            if (found < 0)
                found = find_melodic(src_, 0);
            for (size_t i = 0; found < 0 && i < src_.instruments.size(); i++)
                if (!src_.instruments[i].drum && !src_.instruments[i].regions.empty())
                    found = (int)i;
            if (found < 0) {
                error = "the source holds no melodic instrument";
                return false;
            }
            report_.push_back("substituted: program " + std::to_string(program) + " (missing) plays '" +
                              src_.instruments[found].name + "' (program " +
                              std::to_string(src_.instruments[found].program) + ")");
        }
        auto it = pick_of_instrument.find(found);
        if (it == pick_of_instrument.end()) {
            it = pick_of_instrument.emplace(found, (int)picks_.size()).first;
            picks_.push_back({found, {}, false, {}, {}});
        }
        picks_[it->second].programs.push_back(program);
    }
    int drum = -1;
    for (size_t i = 0; i < src_.instruments.size(); i++) {
        const SourceInstrument& in = src_.instruments[i];
        if (!in.drum || in.regions.empty())
            continue;
        if (drum < 0 || (in.program == 0 && in.bank == 0 && src_.instruments[drum].program != 0))
            drum = (int)i;
    }
    if (drum >= 0)
        picks_.push_back({drum, {}, true, {}, {}});
    else
        report_.push_back("dropped: the source has no drum kit; drum notes will be silent");
    return true;
}

// The velocity layer holding velocity 100 (or the loudest layer), without regions that a
// region before them hides entirely.
void Converter::choose_layers() {
    for (Pick& pick : picks_) {
        const SourceInstrument& in = src_.instruments[pick.instrument];
        int top = 0;
        bool any = false;
        for (const SourceRegion& r : in.regions) {
            any = any || (r.velocity_low <= LAYER_VELOCITY && LAYER_VELOCITY <= r.velocity_high);
            top = std::max(top, r.velocity_high);
        }
        std::vector<int> layer;
        for (size_t i = 0; i < in.regions.size(); i++) {
            const SourceRegion& r = in.regions[i];
            const bool in_layer =
                any ? (r.velocity_low <= LAYER_VELOCITY && LAYER_VELOCITY <= r.velocity_high)
                    : r.velocity_high == top;
            if (!in_layer)
                continue;
            bool hidden = false;
            for (int j : layer)
                hidden =
                    hidden || (in.regions[j].key_low <= r.key_low && r.key_high <= in.regions[j].key_high);
            if (!hidden)
                layer.push_back((int)i);
        }
        std::sort(layer.begin(), layer.end(),
                  [&](int a, int b) { return in.regions[a].key_low < in.regions[b].key_low; });
        pick.layer = layer;

        auto region_at = [&](int key) {
            int best = -1, distance = 1000;
            for (int i : layer) {
                const SourceRegion& r = in.regions[i];
                const int d = key < r.key_low ? r.key_low - key : key > r.key_high ? key - r.key_high : 0;
                if (d < distance) {
                    distance = d;
                    best = i;
                }
            }
            return best;
        };
        auto add_wave = [&](int region) {
            if (region >= 0 && std::find(pick.wave_order.begin(), pick.wave_order.end(),
                                         in.regions[region].wave) == pick.wave_order.end())
                pick.wave_order.push_back(in.regions[region].wave);
        };
        if (pick.drum) {
            for (const DrumNote& d : DRUM_NOTES)
                for (int i : layer)
                    if (in.regions[i].key_low <= d.key && d.key <= in.regions[i].key_high) {
                        add_wave(i);
                        break;
                    }
        } else {
            for (int key : SPLIT_KEYS)
                add_wave(region_at(key));
        }
        for (int i : layer)
            add_wave(i);
    }
}

void Converter::build_wishes() {
    auto take = [&](int pick, size_t from, size_t to) {
        const std::vector<int>& order = picks_[pick].wave_order;
        for (size_t i = from; i < std::min(to, order.size()); i++)
            wishes_.push_back({pick, order[i]});
    };
    int piano = -1, drums = -1;
    for (size_t p = 0; p < picks_.size(); p++) {
        if (picks_[p].drum)
            drums = (int)p;
        else if (std::find(picks_[p].programs.begin(), picks_[p].programs.end(), 0) !=
                 picks_[p].programs.end())
            piano = (int)p;
    }
    for (size_t p = 0; p < picks_.size(); p++)
        if (!picks_[p].drum)
            take((int)p, 0, 1);
    if (drums >= 0)
        take(drums, 0, DRUM_FIRST);
    if (piano >= 0)
        take(piano, 1, 4);
    if (drums >= 0)
        take(drums, DRUM_FIRST, DRUM_FIRST + 6);
    for (size_t split = 1; split < 16; split++)
        for (size_t p = 0; p < picks_.size(); p++)
            if (!picks_[p].drum && (int)p != piano)
                take((int)p, split, split + 1);
    if (piano >= 0)
        take(piano, 4, 64);
    if (drums >= 0)
        take(drums, DRUM_FIRST + 6, 64);
}

// The regions written for an instrument when the waves in `kept` are available.
std::vector<OutRegion> Converter::regions_for(const Pick& pick, const std::set<int>& kept,
                                              int* dropped) const {
    const SourceInstrument& in = src_.instruments[pick.instrument];
    std::vector<OutRegion> out;
    // The region that first used each kept wave lends its tuning and loop to the regions that
    // play that wave in place of their own.
    std::map<int, const SourceRegion*> owner;
    for (int i : pick.layer)
        if (kept.count(in.regions[i].wave) && !owner.count(in.regions[i].wave))
            owner[in.regions[i].wave] = &in.regions[i];
    if (owner.empty())
        return out;
    std::map<int, int> class_to_group;
    for (int i : pick.layer) {
        const SourceRegion& r = in.regions[i];
        const SourceRegion* play = &r;
        int shift = 0; // semitones added to the unity note: plays the sound at its own pitch
        if (!kept.count(r.wave)) {
            if (pick.drum) {
                const int group = drum_group(r.key_low);
                play = nullptr;
                for (int want : {group, drum_fallback(group)}) {
                    for (int j : pick.layer) {
                        const SourceRegion& other = in.regions[j];
                        if (!play && want != 0 && kept.count(other.wave) &&
                            drum_group(other.key_low) == want) {
                            play = owner[other.wave];
                            if (want != group || !group_is_tuned(group))
                                shift = r.key_low - other.key_low;
                        }
                    }
                }
                if (!play) {
                    (*dropped)++;
                    continue;
                }
            } else {
                int best = 1000;
                for (const auto& [wave, region] : owner) {
                    const int d = abs(region->unity_note - (r.key_low + r.key_high) / 2);
                    if (d < best) {
                        best = d;
                        play = region;
                    }
                }
            }
        }
        OutRegion o;
        o.key_low = r.key_low;
        o.key_high = r.key_high;
        o.key_group = 0;
        if (r.key_group) {
            // Exclusive classes become key groups 1..15 in order of appearance.
            auto it = class_to_group.find(r.key_group);
            if (it == class_to_group.end() && class_to_group.size() < 15)
                it = class_to_group.emplace(r.key_group, (int)class_to_group.size() + 1).first;
            o.key_group = it == class_to_group.end() ? 0 : it->second;
        }
        o.wave = play->wave;
        o.unity_note = std::clamp(play->unity_note + shift, 0, 127);
        o.tune_cents = play->tune_cents;
        o.articulation = player_articulation(r.articulation);
        out.push_back(o);
    }
    if (pick.drum)
        return out;
    // Neighbours that now play the same wave the same way become one region; gaps close, so
    // every note of a melodic instrument finds a region.
    std::vector<OutRegion> merged;
    for (const OutRegion& o : out) {
        if (!merged.empty()) {
            OutRegion& last = merged.back();
            if (last.wave == o.wave && last.unity_note == o.unity_note && last.tune_cents == o.tune_cents &&
                last.key_group == o.key_group && same_articulation(last.articulation, o.articulation) &&
                o.key_low <= last.key_high + 1) {
                last.key_high = std::max(last.key_high, o.key_high);
                continue;
            }
            if (o.key_high <= last.key_high)
                continue;
        }
        merged.push_back(o);
    }
    for (size_t i = 0; i < merged.size(); i++) {
        if (i == 0)
            merged[i].key_low = 0;
        else
            merged[i].key_low = merged[i - 1].key_high + 1;
        if (i + 1 == merged.size())
            merged[i].key_high = 127;
        else
            merged[i].key_high = std::max(merged[i].key_low, merged[i + 1].key_low - 1);
    }
    return merged;
}

std::vector<float> resample(const std::vector<float>& in, double from, double to) {
    if (in.empty() || from == to)
        return in;
    std::vector<float> out((size_t)ceil(in.size() * to / from) + 1);
    size_t done = 0;
    const soxr_io_spec_t io = soxr_io_spec(SOXR_FLOAT32_I, SOXR_FLOAT32_I);
    const soxr_quality_spec_t quality = soxr_quality_spec(SOXR_HQ, 0);
    soxr_oneshot(from, to, 1, in.data(), in.size(), nullptr, out.data(), out.size(), &done, &io, &quality,
                 nullptr);
    out.resize(std::min(done, (size_t)llround(in.size() * to / from)));
    return out;
}

// Resamples one wave. A looped wave keeps its attack and one loop, resampled so that the loop
// holds a whole number of samples (the rate is adjusted by a fraction for it) and taken from
// the middle of several repetitions, so that its seam is as smooth as in the source. A
// one-shot wave is cut to one_shot_s seconds with a short fade.
OutWave Converter::render_wave(int source, double rate, double one_shot_s) const {
    const SourceWave& w = src_.waves[source];
    OutWave o;
    o.source = source;
    // The loop the wave's first user plays (regions sharing a wave share its loop here).
    const SourceRegion* user = nullptr;
    for (const Pick& pick : picks_)
        for (int i : pick.layer)
            if (!user && src_.instruments[pick.instrument].regions[i].wave == source)
                user = &src_.instruments[pick.instrument].regions[i];
    const bool looped = user ? user->looped : w.looped;
    const uint32_t ls = user ? user->loop_start : w.loop_start;
    const uint32_t le = user ? user->loop_end : w.loop_end;
    const double src_rate = w.rate;
    double target = std::min(rate, src_rate);
    // The wave, its guard sample included, must fit the player's 16-bit length.
    const double room = options_.limits.max_wave_samples - 2.0; // the guard and a rounding margin
    if (looped && le <= w.samples.size() && ls < le &&
        (le - ls) * std::min(target, RATE_FLOOR) / src_rate <= room) {
        std::vector<float> kept(w.samples.begin(), w.samples.begin() + le);
        uint32_t start = ls;
        if (le * target / src_rate > room) {
            const double fitting = room * src_rate / le;
            if (fitting >= RATE_FLOOR) {
                // A lower rate fits attack and loop.
                target = fitting;
                o.rate_lowered = true;
            } else {
                // The attack is cut short and runs into the loop through a short crossfade.
                target = std::min(target, std::max(RATE_FLOOR, fitting));
                const uint32_t len = le - ls;
                const uint32_t keep = (uint32_t)std::max(0.0, floor(room * src_rate / target) - len - 2);
                const uint32_t fade = std::min<uint32_t>({keep, ls, (uint32_t)(FADE_SECONDS * src_rate)});
                kept.assign(w.samples.begin(), w.samples.begin() + keep);
                for (uint32_t i = 0; i < fade; i++) {
                    const float mix = (float)(i + 1) / (float)(fade + 1);
                    float& v = kept[keep - fade + i];
                    v = v * (1 - mix) + w.samples[ls - fade + i] * mix;
                }
                kept.insert(kept.end(), w.samples.begin() + ls, w.samples.begin() + le);
                start = keep;
                o.attack_trimmed = true;
            }
        }
        const uint32_t end = start + (le - ls);
        const uint32_t len = end - start;
        uint32_t new_len = std::max<uint32_t>(1, (uint32_t)lround(len * target / src_rate));
        // A whole number of samples in the loop moves the rate a little: the wave must still fit.
        while (new_len > 1 && lround(start * ((double)new_len / len)) + new_len > room)
            new_len--;
        o.rate = src_rate * new_len / len;
        o.looped = true;
        if (o.rate == src_rate) {
            o.samples = kept;
            o.loop_start = start;
            o.loop_length = len;
            return o;
        }
        const int copies = 3 + (int)(2048 / len);
        std::vector<float> unrolled(kept.begin(), kept.begin() + start);
        for (int c = 0; c < copies; c++)
            unrolled.insert(unrolled.end(), kept.begin() + start, kept.begin() + end);
        std::vector<float> y = resample(unrolled, src_rate, o.rate);
        const uint32_t new_start = (uint32_t)lround(start * o.rate / src_rate);
        const size_t steady = new_start + (size_t)(copies / 2) * new_len;
        o.samples.assign(y.begin(), y.begin() + std::min<size_t>(new_start, y.size()));
        o.samples.resize(new_start, 0.0f);
        for (uint32_t i = 0; i < new_len; i++)
            o.samples.push_back(steady + i < y.size() ? y[steady + i] : 0.0f);
        o.loop_start = new_start;
        o.loop_length = new_len;
        return o;
    }
    // A loop too long for the player's wave length even at RATE_FLOOR: played once.
    o.shortened = looped;
    std::vector<float> in = w.samples;
    const size_t limit = (size_t)(std::min(one_shot_s * src_rate, room * src_rate / target));
    if (in.size() > limit) {
        in.resize(limit);
        o.shortened = true;
        const size_t fade = std::min(limit, (size_t)(FADE_SECONDS * src_rate));
        for (size_t i = 0; i < fade; i++)
            in[limit - 1 - i] *= (float)i / (float)fade;
    }
    o.rate = target;
    o.samples = resample(in, src_rate, target);
    return o;
}

int8_t to_pcm8(float v) {
    return (int8_t)std::clamp(lroundf(v * 127.0f), -128L, 127L);
}

// Builds the whole bank for the first wish_count wishes at one quality level. Returns false
// when it does not fit the size limit.
bool Converter::attempt(size_t wish_count, const Quality& level, std::vector<uint8_t>& file,
                        std::string& summary) {
    std::set<int> kept;
    for (size_t i = 0; i < std::min(wish_count, wishes_.size()) && kept.size() < options_.limits.max_waves;
         i++)
        kept.insert(wishes_[i].second);

    // Regions first: they decide the rate each wave may have.
    std::vector<std::vector<OutRegion>> regions(picks_.size());
    int drum_dropped = 0;
    for (size_t p = 0; p < picks_.size(); p++) {
        std::set<int> own;
        for (int i : picks_[p].layer)
            if (kept.count(src_.instruments[picks_[p].instrument].regions[i].wave))
                own.insert(src_.instruments[picks_[p].instrument].regions[i].wave);
        regions[p] = regions_for(picks_[p], own, &drum_dropped);
    }
    std::map<int, double> rate_of;
    for (int w : kept)
        rate_of[w] = std::min<double>(level.rate, src_.waves[w].rate);
    for (const auto& list : regions)
        for (const OutRegion& r : list) {
            const double unity_hz = 440.0 * pow(2.0, (r.unity_note - r.tune_cents / 100.0 - 69.0) / 12.0);
            const double cap = (double)UINT32_MAX / player_note_hz(std::min(r.key_high, NOTE_REACH)) *
                               unity_hz / 16384.0 * 0.995;
            const double floor = std::min<double>(RATE_FLOOR, src_.waves[r.wave].rate);
            rate_of[r.wave] = std::min(rate_of[r.wave], std::max(cap, floor));
        }

    std::map<int, OutWave> waves;
    for (int w : kept)
        waves[w] = render_wave(w, rate_of[w], level.one_shot_s);
    // Drop waves no region plays (a drum sound whose notes all went elsewhere).
    std::set<int> used;
    for (const auto& list : regions)
        for (const OutRegion& r : list)
            used.insert(r.wave);
    for (auto it = waves.begin(); it != waves.end();)
        it = used.count(it->first) ? std::next(it) : waves.erase(it);

    // Loudness: each instrument's waves share one gain that brings its loudest wave to full
    // scale; a wave shared by instruments takes the smallest of their gains.
    for (auto& [w, wave] : waves)
        wave.gain = 1e9f;
    for (const auto& list : regions) {
        float peak = 1e-4f;
        std::set<int> mine;
        for (const OutRegion& r : list)
            mine.insert(r.wave);
        for (int w : mine)
            for (float v : waves[w].samples)
                peak = std::max(peak, fabsf(v));
        for (int w : mine)
            waves[w].gain = std::min(waves[w].gain, 1.0f / peak);
    }

    DlsCollection c;
    c.name = options_.source_name;
    std::map<int, uint32_t> index_of;
    std::vector<std::string> silenced; // waves that came out silent from sounding source samples
    int silent_sources = 0;
    for (auto& [w, wave] : waves) {
        index_of[w] = (uint32_t)c.waves.size();
        DlsWave d;
        d.name = src_.waves[w].name.substr(0, 16);
        d.rate = (uint32_t)lround(wave.rate);
        d.bits = 8;
        for (float v : wave.samples)
            d.data.push_back((uint8_t)to_pcm8(v * wave.gain));
        if (wave.looped) // the guard sample the interpolation reads at the loop's end
            d.data.push_back(d.data[wave.loop_start]);
        if (std::all_of(d.data.begin(), d.data.end(), [](uint8_t v) { return v == 0; })) {
            const std::vector<float>& from = src_.waves[w].samples;
            if (std::any_of(from.begin(), from.end(), [](float v) { return v != 0; }))
                silenced.push_back("'" + src_.waves[w].name + "'");
            else
                silent_sources++;
        }
        d.sample.unity_note = (uint16_t)src_.waves[w].unity_note;
        d.sample.fine_tune = (int16_t)lround(src_.waves[w].tune_cents);
        d.sample.pitch_factor =
            player_pitch_factor(wave.rate, src_.waves[w].unity_note, src_.waves[w].tune_cents);
        d.sample.looped = wave.looped;
        d.sample.loop_start = wave.loop_start;
        d.sample.loop_length = wave.loop_length;
        c.waves.push_back(std::move(d));
    }

    // Instruments: the first eight melodic ones, the piano as the ninth, the other melodic
    // ones, the drum kit last.
    std::vector<DlsInstrument> melodic;
    DlsInstrument piano, drum_kit;
    bool have_piano = false, have_drums = false;
    int cut_regions = 0;
    for (size_t p = 0; p < picks_.size(); p++) {
        const Pick& pick = picks_[p];
        std::vector<DlsRegion> out;
        for (const OutRegion& r : regions[p]) {
            const OutWave& wave = waves[r.wave];
            DlsRegion d;
            DlsSample s;
            s.unity_note = (uint16_t)r.unity_note;
            s.fine_tune = (int16_t)lround(r.tune_cents);
            s.pitch_factor = player_pitch_factor(wave.rate, r.unity_note, r.tune_cents);
            s.looped = wave.looped;
            s.loop_start = wave.loop_start;
            s.loop_length = wave.loop_length;
            const int highest = player_highest_note(s.pitch_factor);
            d.key_low = (uint16_t)r.key_low;
            d.key_high = (uint16_t)std::min(r.key_high, highest);
            if (highest < r.key_high)
                cut_regions++;
            if (highest < r.key_low)
                continue;
            d.key_group = (uint16_t)r.key_group;
            d.sample = s;
            d.pool_index = index_of[r.wave];
            d.articulation = r.articulation;
            out.push_back(d);
        }
        if (out.empty())
            continue;
        // Regions that articulate like the first leave it to the instrument.
        std::optional<std::vector<DlsConnection>> shared = out[0].articulation;
        for (DlsRegion& d : out)
            if (same_articulation(*d.articulation, *shared))
                d.articulation.reset();
        const std::string name = src_.instruments[pick.instrument].name.substr(0, 20);
        if (pick.drum) {
            drum_kit = {name, BANK_DRUM_BANK, 0, out, shared};
            have_drums = true;
            continue;
        }
        for (int program : pick.programs) {
            DlsInstrument in{name, 0, (uint32_t)program, out, shared};
            if (program == 0) {
                // The player's default plays region 0 for any note: the highest region serves
                // high notes without overflow, and low notes sound right from it too.
                std::stable_sort(
                    in.regions.begin(), in.regions.end(),
                    [](const DlsRegion& a, const DlsRegion& b) { return a.key_low > b.key_low; });
                piano = in;
                have_piano = true;
            } else {
                melodic.push_back(in);
            }
        }
    }
    for (size_t i = 0; i < melodic.size(); i++) {
        if (i == 8 && have_piano)
            c.instruments.push_back(piano);
        c.instruments.push_back(melodic[i]);
    }
    if (have_piano && melodic.size() < 9)
        c.instruments.push_back(piano);
    if (have_drums)
        c.instruments.push_back(drum_kit);

    const std::vector<uint8_t> image = dls_write(c, DlsLayout::Player);
    if (image.size() + BANK_FILE_HEADER_BYTES > options_.limits.max_bytes ||
        c.waves.size() > options_.limits.max_waves)
        return false;
    // Whatever else lies outside the player's limits is a fault of the plan: refused, not written.
    fault_.clear();
    std::set<std::string> told;
    for (const std::string& fault :
         player_limit_faults(c, image.size() + BANK_FILE_HEADER_BYTES, options_.limits))
        if (told.insert(fault).second)
            fault_ += (fault_.empty() ? "" : "; ") + fault;
    if (!silenced.empty()) {
        fault_ += fault_.empty() ? "" : "; ";
        fault_ +=
            std::to_string(silenced.size()) + " waves came out as silence from sounding source samples:";
        for (const std::string& name : silenced)
            fault_ += " " + name;
    }
    BankFileHeader header;
    header.flags = options_.el ? BANK_FILE_FLAG_EL : 0;
    header.image_bytes = (uint32_t)image.size();
    header.instrument_count = (uint16_t)c.instruments.size();
    header.wave_count = (uint16_t)c.waves.size();
    for (const DlsWave& w : c.waves)
        header.wave_data_bytes += (uint32_t)w.data.size();
    header.source_name = options_.source_name;
    file = bank_file_header_bytes(header);
    file.insert(file.end(), image.begin(), image.end());

    // The report of this attempt.
    int resampled = 0, shortened = 0, lowered = 0, trimmed = 0;
    size_t longest = 0;
    std::map<long, int> rates;
    for (const auto& [w, wave] : waves) {
        if (lround(wave.rate) != (long)src_.waves[w].rate)
            resampled++;
        shortened += wave.shortened;
        lowered += wave.rate_lowered;
        trimmed += wave.attack_trimmed;
        rates[lround(wave.rate / 1000.0)]++;
    }
    summary.clear();
    for (const DlsInstrument& in : c.instruments) {
        std::set<uint32_t> ws;
        for (const DlsRegion& r : in.regions)
            ws.insert(r.pool_index);
        summary += "kept: " + std::string(in.bank == BANK_DRUM_BANK ? "drum kit" : "program ") +
                   (in.bank == BANK_DRUM_BANK ? "" : std::to_string(in.program)) + " '" + in.name +
                   "': " + std::to_string(in.regions.size()) + " regions, " + std::to_string(ws.size()) +
                   " waves" + envelope_text(in.articulation) + "\n";
    }
    summary += "resampled: " + std::to_string(resampled) + " of " + std::to_string(waves.size()) +
               " waves (at about";
    for (const auto& [khz, count] : rates)
        summary += " " + std::to_string(count) + "x" + std::to_string(khz) + " kHz";
    summary += ")\n";
    summary += "shortened: " + std::to_string(shortened) + " one-shot waves cut to " +
               std::to_string(lround(level.one_shot_s * 1000)) + " ms; looped waves end at their loop\n";
    if (lowered)
        summary += "shortened: " + std::to_string(lowered) +
                   " looped waves resampled lower to fit attack and loop into the player's wave length\n";
    if (trimmed)
        summary += "shortened: " + std::to_string(trimmed) +
                   " looped waves with their attack cut (crossfaded into the loop) to fit the player's wave "
                   "length\n";
    if (silent_sources)
        summary += "silent: " + std::to_string(silent_sources) + " waves are silent in the source itself\n";
    if (cut_regions)
        summary += "shortened: " + std::to_string(cut_regions) +
                   " key ranges end below note 127, where the pitch would overflow\n";
    if (drum_dropped)
        summary +=
            "dropped: " + std::to_string(drum_dropped) + " drum notes without a kept sound of their kind\n";
    summary += "dropped: " + std::to_string(src_.waves.size() - waves.size()) + " of " +
               std::to_string(src_.waves.size()) + " source waves\n";
    for (const DlsWave& d : c.waves)
        longest = std::max(longest, d.data.size());
    summary += "limits: longest wave " + std::to_string(longest) + " of " +
               std::to_string(options_.limits.max_wave_samples) +
               " samples; every note's pitch within 32 bits\n";
    summary += "final: " + std::to_string(c.instruments.size()) + " instruments, " +
               std::to_string(c.waves.size()) + " waves, " + std::to_string(header.wave_data_bytes) +
               " bytes of samples, " + std::to_string(file.size()) + " bytes in all (limit " +
               std::to_string(options_.limits.max_bytes) + ")\n";
    return true;
}

bool Converter::run(ConvertResult& result, std::string& error) {
    if (!choose_instruments(error))
        return false;
    choose_layers();
    build_wishes();
    size_t unused = 0;
    for (const SourceInstrument& in : src_.instruments)
        unused += in.regions.empty() ? 0 : 1;
    unused -= picks_.size();
    report_.push_back("dropped: " + std::to_string(unused) + " source instruments the player never asks for");
    int vibrato = 0, layers = 0;
    for (const Pick& pick : picks_) {
        const SourceInstrument& in = src_.instruments[pick.instrument];
        layers += (int)(in.regions.size() - pick.layer.size());
        for (int i : pick.layer)
            vibrato += in.regions[i].articulation.has_vibrato;
    }
    report_.push_back("dropped: " + std::to_string(layers) +
                      " regions of other velocity layers or hidden by other regions");
    if (vibrato)
        report_.push_back("dropped: vibrato of " + std::to_string(vibrato) +
                          " regions (the player has none)");
    for (const std::string& line : src_.damage)
        report_.push_back("damaged: " + line);
    const double fall_db = src_.format == "SoundFont 2" ? 100 : 96;
    report_.push_back(
        "envelopes: attacks kept (a straight rise in both); decay and release times converted from "
        "the source's dB-linear fall over " +
        std::to_string((int)fall_db) +
        " dB to the player's nine ramps, fitted over -20..-40 dB (a 1 s release plays as " +
        std::to_string(player_release_ms(1.0, fall_db)) + " ms)");

    // Distinct waves of the wish list, in order: the count of wishes that keeps n waves.
    std::vector<size_t> wishes_for;
    std::set<int> seen;
    for (size_t i = 0; i < wishes_.size(); i++)
        if (seen.insert(wishes_[i].second).second && seen.size() <= options_.limits.max_waves)
            wishes_for.push_back(i + 1);
    // At least one wave per instrument stays.
    const size_t minimum = std::min(picks_.size(), wishes_for.size());

    std::string summary;
    for (size_t l = 0; l < std::size(LEVELS); l++) {
        // Better levels are tried with every wished wave; from LEVEL_CUT_WISHES on, waves go
        // from the end of the wish list before the quality drops further.
        const size_t fewest = l >= LEVEL_CUT_WISHES ? std::max<size_t>(minimum, 1) : wishes_for.size();
        for (size_t n = wishes_for.size(); n >= fewest && n > 0; n--) {
            if (attempt(wishes_for[n - 1], LEVELS[l], result.file, summary)) {
                if (!fault_.empty()) {
                    result.file.clear();
                    error = "the bank would not play as converted: " + fault_;
                    return false;
                }
                result.report = report_;
                std::string line;
                for (char ch : summary) {
                    if (ch == '\n') {
                        result.report.push_back(line);
                        line.clear();
                    } else {
                        line += ch;
                    }
                }
                return true;
            }
        }
    }
    error = "the bank does not fit into " + std::to_string(options_.limits.max_bytes) +
            " bytes even at the lowest quality";
    return false;
}

} // namespace

bool soundbank_convert(const SourceBank& source, const ConvertOptions& options, ConvertResult& result,
                       std::string& error) {
    Converter converter(source, options);
    return converter.run(result, error);
}

} // namespace kestrel
