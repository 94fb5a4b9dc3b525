// Voice control: region resolution, articulation, tremolo LFO, pitch and bend, and the
// amplitude envelope. All of it runs once per control frame (or per four-frame step); the
// per-sample work is in voice_render.cpp.
// SPDX-License-Identifier: GPL-2.0-or-later
#include "midi/voice.h"

#include <string.h>

#include "codec/fixed_point.h"
#include "codec/platform.h"
#include "midi/midiplayer_internal.h"

const uint32_t NOTE_FREQ[12] = {0x82C0000, 0x8A86594, 0x92C30CB, 0x9B7D23F, 0xA4BC13C, 0xAE87C27,
                                0xB8E88E6, 0xC3E755A, 0xCF8D7CE, 0xDBE4F83, 0xE8F852E, 0xF6D2B8D};

const uint16_t BEND_TABLE[25] = {8189,  8676,  9192,  9739,  10318, 10932, 11582, 12270, 13000,
                                 13773, 14592, 15460, 16379, 17353, 18385, 19478, 20636, 21863,
                                 23163, 24541, 26000, 27546, 29184, 30919, 32758};
#define BEND_CENTRE     64
#define BEND_MSB_MAX    127 /* a bend MSB is a 7-bit data byte */
#define BEND_MAX_RANGE  12  /* semitones the table covers each way */
#define BEND_TABLE_ZERO 768 /* 12 semitones in 1/64-semitone units: the table's centre */

// Q14 points of the nine-segment decay and release, indexed by the segment counter (9 down
// to 1): each segment ramps to its point, about 4 dB below the one before.
static const int32_t ENV_CURVE[ENV_SEGMENTS + 1] = {0, 0, 259, 411, 652, 1033, 1638, 4115, 6522, 10337};

// One period of the tremolo wave and a guard sample for the interpolation.
static const int8_t LFO_WAVE[LFO_WAVE_SAMPLES + 1] = {
    0,   24,  48,  70,  89,   105,  117,  124,  127,  124,  117,  105, 89,  70,  48,  24, 0,
    -24, -48, -70, -89, -105, -117, -124, -127, -124, -117, -105, -89, -70, -48, -24, 0};
const SampleRef LFO_SAMPLE = {LFO_WAVE, voice_render_lfo, 32, LFO_WAVE_SAMPLES};

// DLS articulation: connection blocks, sources and destinations the player acts on.
#define ART_CONNECTIONS_OFFSET 8
#define ART_CONNECTION_BYTES   12
#define ART_SRC_LFO            0x0001
#define ART_DST_ATTENUATION    0x0001
#define ART_DST_PITCH          0x0003
#define ART_DST_LFO_FREQUENCY  0x0104
#define ART_DST_EG1_ATTACK     0x0206
#define ART_DST_EG1_DECAY      0x0207
#define ART_DST_EG1_RELEASE    0x0209
#define ART_DST_EG1_SUSTAIN    0x020A

#define WAVE_BITS_OFFSET     14 /* "fmt ": bits per sample */
#define SAMPLE_PITCH_OFFSET  12 /* "wsmp": pitch factor, big-endian */
#define SAMPLE_LOOPS_OFFSET  16
#define SAMPLE_LOOP_START    28
#define SAMPLE_LOOP_LENGTH   32
#define WAVELINK_POOL_OFFSET 8
#define POOL_CUE_COUNT       4

#define NOTE_MAX 127 /* pitches are computed for MIDI notes; higher note bytes play note 127 */

// Lifecycle.

void voice_init(VoiceOscillator* osc, const MidiVoice* owner) {
    memset(osc, 0, sizeof(*osc));
    env_init(&osc->env, owner->player ? owner->player->frame_samples : 0);
    osc->sample = &osc->sample_ref;
    osc->env.params = &osc->env_params;
    osc->env_params.sustain = Q14_ONE;
}

void voice_reset(MidiVoice* voice, MidiPlayer* player) {
    memset(voice, 0, sizeof(*voice));
    voice->player = player;
    voice_init(&voice->osc, voice);
}

void voice_free_lfo(MidiVoice* voice) {
    MEM_FREE(voice->lfo);
    voice->lfo = nullptr;
}

// Voice start.

// The wave a region links to through the pool table, or null when the link, the cue or the
// wave is missing or outside what the bank recorded.
static const BankWave* voice_region_wave(const SoundBank* bank, const BankRegion* region) {
    if (!region->WaveLink || !bank->PoolTable || !bank->PoolCues || !bank->Waves)
        return nullptr;
    const uint32_t pool_index = fx_le32(region->WaveLink + WAVELINK_POOL_OFFSET);
    if (pool_index >= fx_le32(bank->PoolTable + POOL_CUE_COUNT))
        return nullptr;
    const uint32_t cue = fx_le32(bank->PoolCues + 4 * pool_index);
    if (cue >= bank->WaveCount)
        return nullptr;
    const BankWave* wave = &bank->Waves[cue];
    if (!wave->Data || !wave->Format)
        return nullptr;
    return wave;
}

// Sets up the tremolo LFO at frequency f (tenths of Hz) and depth (Q14).
static void voice_setup_lfo(MidiVoice* voice, int32_t frequency, int32_t depth) {
    if (!voice->lfo) {
        voice->lfo = (MidiLfo*)MEM_CALLOC(sizeof(MidiLfo));
        if (!voice->lfo)
            return;
    }
    MidiLfo* lfo = voice->lfo;
    lfo->lfo_rate = (uint16_t)frequency;
    lfo->lfo_depth = depth;
    voice_init(&lfo->osc, voice);
    lfo->osc.sample = &LFO_SAMPLE;
    lfo->osc.amplitude = depth;
    lfo->osc.pitch_hz = (uint16_t)(frequency / 10);
    // One LFO period of 32 samples per 1/f s at the mix rate; the quotient truncates toward zero.
    lfo->osc.increment = (uint32_t)(int32_t)(((int64_t)LFO_WAVE_SAMPLES * Q14_ONE * frequency) / 200000);
}

// Applies the connections of an "art1" chunk: envelope times and sustain, and the tremolo.
static void voice_apply_articulation(MidiVoice* voice, const uint8_t* art) {
    const uint32_t connections = fx_le32(art + 4);
    int32_t lfo_frequency = 0;
    for (uint32_t i = 0; i < connections; i++) {
        const uint8_t* block = art + ART_CONNECTIONS_OFFSET + ART_CONNECTION_BYTES * i;
        const uint16_t source = fx_le16(block);
        const uint16_t destination = fx_le16(block + 4);
        const int32_t scale = (int32_t)fx_be32(block + 8);
        switch (destination) {
        case ART_DST_LFO_FREQUENCY:
            lfo_frequency = scale;
            break;
        case ART_DST_EG1_ATTACK:
            voice->osc.env_params.attack = (int16_t)scale;
            break;
        case ART_DST_EG1_DECAY:
            voice->osc.env_params.decay = (int16_t)scale;
            break;
        case ART_DST_EG1_RELEASE:
            voice->osc.env_params.release = (int16_t)scale;
            break;
        case ART_DST_EG1_SUSTAIN:
            voice->osc.env_params.sustain = scale;
            break;
        case ART_DST_ATTENUATION:
        case ART_DST_PITCH:
            // Both destinations make the same tremolo.
            if (source == ART_SRC_LFO && scale != 0 && lfo_frequency != 0)
                voice_setup_lfo(voice, lfo_frequency, scale);
            break;
        default:
            break;
        }
    }
}

// An articulation chunk counts when it is present with at least one connection.
static bool articulation_used(const uint8_t* art) {
    return art && fx_le32(art + 4) != 0;
}

void voice_start(MidiVoice* voice, uint8_t track, uint8_t program, uint8_t channel, uint8_t note,
                 const int16_t* gain_ptr, uint8_t shift) {
    VoiceOscillator* osc = &voice->osc;
    voice->track = track;
    voice->program = program;
    voice->channel = channel;
    voice_init(osc, voice);
    voice->note = note;

    uint8_t region_index = 0;
    const BankInstrument* instrument =
        midiplayer_find_region(voice->player, channel, program, note, &region_index);
    const BankRegion* region = instrument ? &instrument->Regions[region_index] : nullptr;
    const BankWave* wave =
        region && region->Sample ? voice_region_wave(voice->player->bank, region) : nullptr;
    if (!wave) {
        osc->sample = nullptr;
        return;
    }

    // A 16-bit wave plays from the high byte of each little-endian sample.
    const bool wide = fx_le16(wave->Format + WAVE_BITS_OFFSET) == 16;
    osc->sample_ref.data = (const int8_t*)wave->Data + (wide ? 1 : 0);
    osc->sample_ref.length = (uint16_t)wave->DataSize;
    if (wide)
        osc->sample_ref.length /= 2;

    if (voice->lfo)
        voice->lfo->lfo_depth = 0;
    if (articulation_used(region->Articulation))
        voice_apply_articulation(voice, region->Articulation);
    else if (articulation_used(instrument->Articulation))
        voice_apply_articulation(voice, instrument->Articulation);
    if (voice->lfo && voice->lfo->lfo_depth == 0)
        voice_free_lfo(voice);

    const uint8_t* sample = region->Sample;
    osc->sample_ref.pitch_factor = fx_be32(sample + SAMPLE_PITCH_OFFSET);
    if (fx_le32(sample + SAMPLE_LOOPS_OFFSET) != 0) {
        // A loop must lie inside the wave; a loop reaching outside it leaves the note silent.
        const uint32_t loop_start = fx_le32(sample + SAMPLE_LOOP_START);
        const uint32_t loop_length = fx_le32(sample + SAMPLE_LOOP_LENGTH);
        const uint32_t length = osc->sample_ref.length;
        if (loop_length != 0 && (loop_start >= length || loop_length > length - loop_start)) {
            osc->sample = nullptr;
            return;
        }
        osc->loop_start = (int32_t)loop_start;
        osc->loop_length = (int32_t)loop_length;
    }
    if (osc->loop_length != 0)
        osc->sample_ref.render = wide ? voice_render_looped16 : voice_render_looped;
    else
        osc->sample_ref.render = wide ? voice_render_oneshot16 : voice_render_oneshot;

    osc->gain_ptr = gain_ptr;
    osc->shift = shift;

    const uint8_t pitch_note = note > NOTE_MAX ? NOTE_MAX : note;
    const uint32_t hz = (NOTE_FREQ[pitch_note % 12] >> (10 - pitch_note / 12)) >> 14;
    voice_set_pitch(voice, (uint16_t)hz, 0);
}

// Operations.

void voice_note_on(MidiVoice* voice, uint8_t velocity) {
    if (!voice->osc.sample)
        return;
    env_note_on(&voice->osc.env, velocity);
    // The only way a voice starts sounding: the player's count of voices to mix covers it.
    MidiPlayer* player = voice->player;
    if (player && voice >= player->voices && voice < player->voices + MIDI_VOICES) {
        const uint8_t index = (uint8_t)(voice - player->voices);
        if (index >= player->voices_in_use)
            player->voices_in_use = (uint8_t)(index + 1);
    }
}

void voice_release(MidiVoice* voice) {
    if (voice->osc.sample)
        env_release(&voice->osc.env);
}

void voice_hold(MidiVoice* voice) {
    env_hold(&voice->osc.env);
}

void voice_set_pitch(MidiVoice* voice, uint16_t hz, int16_t arg) {
    VoiceOscillator* osc = &voice->osc;
    osc->pitch_hz = hz;
    osc->pitch_arg = arg;
    // The product stays 32-bit, as on the phone.
    osc->increment = ((uint32_t)hz * osc->sample_ref.pitch_factor) / MIDI_MIX_RATE;
}

void voice_pitch_bend(MidiVoice* voice, uint8_t bend, uint8_t range) {
    voice_set_pitch(voice, voice->osc.pitch_hz, voice->osc.pitch_arg);
    // A byte above 127 (hostile content) bends as far as 127: the table index stays inside.
    const int32_t s = (int32_t)(bend > BEND_MSB_MAX ? BEND_MSB_MAX : bend) - BEND_CENTRE;
    if (s == 0)
        return;
    // The table covers 12 semitones each way; wider ranges bend as far as it reaches.
    const int32_t semitones = range > BEND_MAX_RANGE ? BEND_MAX_RANGE : range;
    const int32_t b = semitones * s + BEND_TABLE_ZERO; /* 1/64 semitones from -12 */
    const int32_t i = b / 64;
    const int32_t r = b % 64;
    int32_t d = ((int32_t)BEND_TABLE[i + 1] - (int32_t)BEND_TABLE[i]) * r;
    d += d > 0 ? 32 : -32;
    const uint32_t ratio = (uint32_t)(BEND_TABLE[i] + d / 64);
    voice->osc.increment = (ratio * voice->osc.increment) >> 14;
}

void voice_update(MidiVoice* voice, uint16_t frames) {
    VoiceOscillator* osc = &voice->osc;
    const int32_t level = env_step(&osc->env, frames);
    osc->amplitude = fx_wrap_mul_shr(level, (uint16_t)*osc->gain_ptr, osc->shift);
    MidiLfo* lfo = voice->lfo;
    if (!lfo)
        return;
    // One LFO sample per update, then the LFO phase moves on by the rest of the frames.
    int32_t t = 0;
    lfo->osc.phase = voice_render_lfo(&lfo->osc, &t, 1);
    lfo->osc.phase += (uint32_t)(voice->player->frame_samples - 1) * lfo->osc.increment * frames;
    const int32_t swing = fx_wrap_add(fx_wrap_sub(t >> 14, lfo->lfo_depth) >> 1, Q14_ONE);
    osc->amplitude = fx_wrap_mul_shr(swing, osc->amplitude, 14);
}

// Queries.

bool voice_matches(const MidiVoice* voice, uint32_t mask, uint8_t channel, uint8_t note) {
    return (voice->osc.env.state & mask) != 0 && voice->channel == channel &&
           (note == 0 || note == voice->note);
}

// Envelope.

void env_init(MidiEnvelope* env, uint16_t frame_samples) {
    memset(env, 0, sizeof(*env));
    env->frame_samples_env = frame_samples;
}

void env_note_on(MidiEnvelope* env, uint8_t velocity) {
    env->state = ENV_START;
    env->peak = ((int32_t)velocity * velocity * 16643) >> 16;
    env->sustain_level = fx_wrap_mul_shr(env->peak, env->params->sustain, 14);
}

void env_hold(MidiEnvelope* env) {
    env->state |= ENV_PEDAL_HELD;
}

void env_release(MidiEnvelope* env) {
    if (env->state & ENV_START)
        env_step(env, 1);
    if (env->level != 0) {
        env->state = ENV_RELEASE_ENTER;
        env->steps_left = 0;
    } else {
        env->state = ENV_IDLE;
    }
}

void env_set_ramp(MidiEnvelope* env, uint16_t frames, int32_t time_ms, int32_t from, int32_t to) {
    const int32_t per_step = (int32_t)env->frame_samples_env * frames;
    int32_t steps = (time_ms * (MIDI_MIX_RATE / 1000)) / (per_step > 0 ? per_step : 1);
    if (steps < 1)
        steps = 1;
    env->steps_left = (int16_t)steps;
    env->level = from;
    env->fraction = 0;
    env->step = fx_wrap_shl(fx_wrap_sub(to, from), 14) / steps;
}

void env_ramp_step(MidiEnvelope* env) {
    env->steps_left--;
    if (env->state & ENV_SUSTAIN_ENTER) {
        // A held SAPI note's sustain: the ramp only counts the time until its release.
        if (env->steps_left == 0)
            env->state = ENV_RELEASE_ENTER;
        return;
    }
    const int32_t x = fx_wrap_add(env->step, env->fraction);
    if (env->hold != 0 && --env->hold == 0) {
        env->state = ENV_RELEASE_ENTER;
        env->steps_left = 0;
        return;
    }
    if (x > -Q14_ONE && x < Q14_ONE) {
        env->fraction = x;
    } else {
        const int32_t q = (x >> 14) + (x < 0 ? 1 : 0);
        env->level = fx_wrap_add(env->level, q);
        env->fraction = x - q * Q14_ONE;
    }
}

// Moves on to the next state of a note that is still on. A note-off the sustain pedal deferred
// stays marked, so the pedal still releases the note after it has reached its sustain.
static void env_enter(MidiEnvelope* env, uint32_t state) {
    env->state = state | (env->state & ENV_PEDAL_HELD);
}

// The target of a decay sub-segment: the sustain level plus the curve's share of the drop.
static int32_t env_decay_target(const MidiEnvelope* env, int32_t curve_q14) {
    return fx_wrap_add(env->sustain_level,
                       fx_wrap_mul_shr(fx_wrap_sub(env->peak, env->sustain_level), curve_q14, 14));
}

int32_t env_step(MidiEnvelope* env, uint16_t frames) {
    if (env->state == ENV_IDLE)
        return 0;
    const EnvelopeParams* params = env->params;
    if (env->steps_left > 0 && (env->state & ENV_RAMP)) {
        env_ramp_step(env);
    } else {
        switch (env->state & ~(uint32_t)ENV_PEDAL_HELD) {
        case ENV_START:
            if (params->attack != 0) {
                env_set_ramp(env, frames, params->attack, 0, env->peak);
                env_enter(env, ENV_ATTACK);
                if (params->decay != 0)
                    env->steps_left--;
                break;
            }
            [[fallthrough]];
        case ENV_ATTACK:
            env->level = env->peak;
            [[fallthrough]];
        case ENV_DECAY_ENTER:
            if (params->decay != 0) {
                env->segment = ENV_SEGMENTS;
                env->segment_steps = (int16_t)((params->decay + 5) / 10);
                env_set_ramp(env, frames, env->segment_steps, env->level,
                             env_decay_target(env, ENV_CURVE[ENV_SEGMENTS]));
                env_enter(env, ENV_DECAY);
                break;
            }
            [[fallthrough]];
        case ENV_DECAY:
            if (--env->segment > 0) {
                env_set_ramp(env, frames, env->segment_steps, env->level,
                             env_decay_target(env, ENV_CURVE[env->segment]));
                env_ramp_step(env);
                break;
            }
            [[fallthrough]];
        case ENV_SUSTAIN_ENTER:
            env->level = env->sustain_level;
            env_enter(env, ENV_SUSTAIN);
            if (env->hold != 0)
                env_set_ramp(env, frames, env->hold, env->sustain_level, 0);
            break;
        case ENV_SUSTAIN:
            break;
        case ENV_RELEASE_ENTER:
            if (params->release != 0) {
                env->segment = ENV_SEGMENTS;
                env->segment_steps = (int16_t)((params->release + 5) / 10);
                env->release_start = env->level;
                env_set_ramp(env, frames, env->segment_steps, env->level,
                             fx_wrap_mul_shr(env->level, ENV_CURVE[ENV_SEGMENTS], 14));
                env->state = ENV_RELEASE;
                break;
            }
            [[fallthrough]];
        case ENV_RELEASE:
            if (--env->segment > 0) {
                env_set_ramp(env, frames, env->segment_steps, env->level,
                             fx_wrap_mul_shr(ENV_CURVE[env->segment], env->release_start, 14));
                env_ramp_step(env);
            } else {
                env->level = 0;
            }
            break;
        default:
            return env->level;
        }
    }
    if (env->level <= 0 && !(env->state & ENV_START)) {
        env->level = 0;
        env->state = ENV_IDLE;
    }
    return env->level;
}

bool env_is_fast(const MidiEnvelope* env) {
    const uint32_t state = env->state & ~(uint32_t)(ENV_RAMP | ENV_PEDAL_HELD);
    const EnvelopeParams* params = env->params;
    if (state == ENV_START)
        return params->attack > 0 && params->attack < ENV_FAST_MS;
    return state == ENV_RELEASE_ENTER && params->release < ENV_FAST_MS;
}
