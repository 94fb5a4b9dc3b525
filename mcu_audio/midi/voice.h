// Voices: one sounding note of the wavetable synthesizer. Voice control (region lookup,
// articulation, pitch, envelope, tremolo LFO) runs once per control frame; the render
// routines are the per-sample inner loops that mix 8-bit wave data into 32-bit accumulators.
//
// A voice and its tremolo LFO are both oscillators over a wave: they share one leading
// record, VoiceOscillator, so voice_init and the render routines serve either.
// SPDX-License-Identifier: GPL-2.0-or-later
#pragma once

#include <stdint.h>

struct MidiPlayer;
struct MidiVoice;
struct VoiceOscillator;

// Envelope states; a ramping state is its entry state plus ENV_RAMP.
enum {
    ENV_IDLE = 0,
    ENV_START = 1,
    ENV_SUSTAIN_ENTER = 2,
    ENV_DECAY_ENTER = 4,
    ENV_RELEASE_ENTER = 8,
    ENV_RAMP = 0x10,
    ENV_ATTACK = 17,
    ENV_SUSTAIN = 18,
    ENV_DECAY = 20,
    ENV_RELEASE = 24,
    ENV_PEDAL_HELD = 0x20, /* note-off deferred by the sustain pedal */
};

// voice_matches masks.
#define VOICE_MATCH_HELD_OR_ON 0x07u /* attack, decay or sustain, pedal-held or not */
#define VOICE_MATCH_PEDAL_HELD 0x20u /* held by the sustain pedal */

#define ENV_PEAK_127       4095 /* envelope peak at velocity 127 */
#define ENV_SEGMENTS       9    /* straight sub-segments of a decay or a release */
#define ENV_FAST_MS        200  /* attacks and releases shorter than this update every frame */
#define VOICE_SHIFT        12   /* amplitude shift of a voice */
#define VOICE_SHIFT_SINGLE 10   /* amplitude shift when max_voices is 1: four times louder */
#define LFO_WAVE_SAMPLES   32   /* one period of the built-in LFO wave */

// Paths of the render routines: the portable one, and vector ones on x86-64 (SSE2, which every
// such processor has, and AVX2). Every path renders bit for bit alike.
enum {
    VOICE_PATH_PORTABLE = 0,
    VOICE_PATH_SSE2 = 1,
    VOICE_PATH_AVX2 = 2,
    VOICE_PATH_COUNT = 3,
};

// Adds count samples of the oscillator into 32-bit accumulators; returns the new phase (Q14).
typedef uint32_t (*VoiceRenderFn)(VoiceOscillator* osc, int32_t* accumulators, uint16_t count);

struct SampleRef {
    const int8_t* data; /* 8-bit signed PCM */
    VoiceRenderFn render;
    uint32_t pitch_factor; /* 16384 x sample rate / unity frequency */
    uint16_t length;       /* samples */
};

struct EnvelopeParams {
    int16_t attack;  /* ms */
    int16_t decay;   /* ms */
    int32_t sustain; /* Q14 fraction of the peak, 16384 by default */
    int16_t release; /* ms */
};

struct MidiEnvelope {
    const EnvelopeParams* params; /* the oscillator's env_params */
    int32_t level;                /* peak 4095 at velocity 127 */
    int32_t step;                 /* Q14 change per step */
    int32_t sustain_level;        /* peak x sustain >> 14 */
    int32_t release_start;        /* level when the release began */
    int32_t peak;                 /* velocity-scaled peak level */
    int32_t fraction;             /* Q14 remainder of the level */
    uint32_t state;               /* ENV_ */
    uint16_t frame_samples_env;   /* mix samples per frame when the oscillator was initialised */
    int16_t steps_left;           /* steps left in the current ramp */
    int16_t segment_steps;        /* ms of one decay/release sub-segment */
    int16_t hold;                 /* hold count of a SAPI note; 0 = none */
    int8_t segment;               /* decay/release sub-segment, 9 down to 0 */
};

// The fields a voice and its LFO share, in this order: an oscillator over a wave with its
// envelope. voice_init clears exactly this record.
struct VoiceOscillator {
    const SampleRef* sample; /* sample_ref once initialised (the LFO: the LFO wave); null when a
                                start found no region */
    MidiEnvelope env;        /* state 0: idle */
    uint32_t phase;          /* Q14 sample position */
    uint32_t increment;      /* Q14 phase step per mix sample */
    int32_t amplitude;       /* recomputed every frame; the LFO's is its depth */
    const int16_t* gain_ptr; /* the gain of the note's channel */
    uint16_t pitch_hz;       /* whole Hz */
    int16_t pitch_arg;       /* always 0 */
    uint8_t shift;           /* VOICE_SHIFT, or VOICE_SHIFT_SINGLE when max_voices is 1 */
    SampleRef sample_ref;
    int32_t loop_start;  /* samples */
    int32_t loop_length; /* samples; 0 = not looped */
    EnvelopeParams env_params;
};

// Tremolo LFO of a voice: an oscillator over the built-in LFO wave.
struct MidiLfo {
    VoiceOscillator osc;
    int32_t lfo_depth; /* Q14 tremolo depth; 0 = unused */
    uint16_t lfo_rate; /* tenths of Hz */
};

struct MidiVoice {
    VoiceOscillator osc;
    MidiPlayer* player;
    MidiLfo* lfo;      /* null when the voice has no tremolo */
    uint8_t key_group; /* exclusive key group, 0 = none */
    uint8_t program;   /* program the voice was started with */
    uint8_t note;      /* note number of the note-on */
    uint8_t channel;   /* synthesis channel: drums of MIDI channel 11 in drum mode are tagged 9 */
    uint8_t track;     /* track index of the note-on */
};

// Frequencies of notes 0..11 times 2^24; BEND_TABLE: Q14 ratios for -12..+12 semitones.
extern const uint32_t NOTE_FREQ[12];
extern const uint16_t BEND_TABLE[25];

// Lifecycle.

// Clears the oscillator and readies its envelope with the owner's player's frame_samples.
void voice_init(VoiceOscillator* osc, const MidiVoice* owner);
// Clears the whole voice (its LFO record must be freed first), sets its player, voice_init.
void voice_reset(MidiVoice* voice, MidiPlayer* player);
// Frees the voice's LFO record, if any.
void voice_free_lfo(MidiVoice* voice);

// Operations.

// Resolves the region for the note and prepares the voice: wave, loop, articulation, tremolo,
// gain (read every frame through gain_ptr), amplitude shift and pitch. osc.sample is null
// afterwards when no playable region was found; the voice then stays idle.
void voice_start(MidiVoice* voice, uint8_t track, uint8_t program, uint8_t channel, uint8_t note,
                 const int16_t* gain_ptr, uint8_t shift);
// Starts the envelope at the velocity (up to 255); nothing when the start found no region.
void voice_note_on(MidiVoice* voice, uint8_t velocity);
// Moves the envelope to its release; nothing when the start found no region.
void voice_release(MidiVoice* voice);
// Marks the note-off as deferred by the sustain pedal.
void voice_hold(MidiVoice* voice);
// Sets the pitch in whole Hz: increment = hz x pitch_factor / 20000 (32-bit product).
void voice_set_pitch(MidiVoice* voice, uint16_t hz, int16_t arg);
// Re-pitches from the unbent pitch by a bend MSB (64 = centre) over range semitones.
void voice_pitch_bend(MidiVoice* voice, uint8_t bend, uint8_t range);
// Advances envelope and LFO by frames control frames and recomputes amplitude.
void voice_update(MidiVoice* voice, uint16_t frames);

// Queries.

// True when the envelope state has a bit of mask, the voice's channel is channel and note is 0
// or the voice's note.
bool voice_matches(const MidiVoice* voice, uint32_t mask, uint8_t channel, uint8_t note);
// True while the voice sounds (its envelope is not idle).
static inline bool voice_is_sounding(const MidiVoice* voice) {
    return voice->osc.env.state != ENV_IDLE;
}

// Envelope.

void env_init(MidiEnvelope* env, uint16_t frame_samples);
// Starts at ENV_START with peak = velocity^2 x 16643 >> 16 (4095 at 127).
void env_note_on(MidiEnvelope* env, uint8_t velocity);
void env_release(MidiEnvelope* env);
void env_hold(MidiEnvelope* env);
// Ramps from `from` to `to` over time_ms, in steps of `frames` frames each.
void env_set_ramp(MidiEnvelope* env, uint16_t frames, int32_t time_ms, int32_t from, int32_t to);
void env_ramp_step(MidiEnvelope* env);
// Advances by one update covering `frames` frames; returns the level.
int32_t env_step(MidiEnvelope* env, uint16_t frames);
// True during attacks and releases shorter than ENV_FAST_MS, which update every frame.
bool env_is_fast(const MidiEnvelope* env);

// Render routines (voice_render.cpp): per sample, linear interpolation with a 7-bit fraction
// between the two wave samples around the phase, times the amplitude, added to the
// accumulator; then phase += increment.

// Loops between loop_start and loop_start + loop_length.
uint32_t voice_render_looped(VoiceOscillator* osc, int32_t* accumulators, uint16_t count);
// Plays to the wave's last sample, then idles the oscillator (the rest stays silent).
uint32_t voice_render_oneshot(VoiceOscillator* osc, int32_t* accumulators, uint16_t count);
// The same two routines for 16-bit waves, which play from the high byte of each sample.
uint32_t voice_render_looped16(VoiceOscillator* osc, int32_t* accumulators, uint16_t count);
uint32_t voice_render_oneshot16(VoiceOscillator* osc, int32_t* accumulators, uint16_t count);
// The LFO: loops over the 32-sample LFO wave at the LFO's depth.
uint32_t voice_render_lfo(VoiceOscillator* osc, int32_t* accumulators, uint16_t count);
// Makes the looped and one-shot routines take a VOICE_PATH_; false (nothing changes) when this
// machine lacks it. Until then they take the fastest path the machine has.
bool voice_render_select_path(uint32_t path);
// The VOICE_PATH_ the looped and one-shot routines take.
uint32_t voice_render_path(void);

// The built-in LFO wave (LFO_WAVE_SAMPLES samples and a guard sample) as a sample reference.
extern const SampleRef LFO_SAMPLE;
