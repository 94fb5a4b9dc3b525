// Voices: one sounding note of the wavetable synthesizer. Voice control (region lookup,
// articulation, pitch, envelope, tremolo LFO) runs once per control frame; the render
// routines are the per-sample inner loops that mix 8-bit wave data into 32-bit accumulators.
// SPDX-License-Identifier: GPL-2.0-or-later
#pragma once

#include <stdint.h>

struct MidiPlayer;
struct MidiVoice;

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

#define ENV_PEAK_127 4095 /* envelope peak at velocity 127 */

// Adds count samples of the voice into 32-bit accumulators; returns the new phase (Q14).
typedef uint32_t (*VoiceRenderFn)(MidiVoice* voice, int32_t* accumulators, uint16_t count);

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
    EnvelopeParams* params;
    int32_t level; /* peak 4095 at velocity 127 */
    int32_t step;  /* Q14 change per step */
    int32_t sustain_level;
    int32_t release_start;
    int32_t peak;
    int32_t fraction; /* Q14 remainder of the level */
    uint32_t state;   /* ENV_ */
    uint16_t frame_samples_env;
    int16_t steps_left;
    int16_t segment_steps; /* ms of one decay/release sub-segment */
    int16_t hold;          /* hold count of a SAPI note; 0 = none */
    int8_t segment;        /* decay/release sub-segment, 9 down to 0 */
};

// The fields shared by a voice and its LFO record, in this order.
#define MIDI_VOICE_FIELDS                                                                                    \
    SampleRef* sample; /* the voice's own sample_ref once initialised; null when no region was found */     \
    MidiEnvelope env;  /* state 0: idle */                                                                   \
    uint32_t phase;     /* Q14 sample position */                                                            \
    uint32_t increment; /* Q14 phase step per mix sample */                                                  \
    int32_t amplitude;  /* recomputed every frame */                                                         \
    const int16_t* gain_ptr; /* the gain of the note's channel */                                            \
    uint16_t pitch_hz;                                                                                       \
    int16_t pitch_arg; /* always 0 */                                                                        \
    uint8_t shift;     /* 10 when max_voices is 1, else 12 */                                                \
    SampleRef sample_ref;                                                                                    \
    int32_t loop_start;  /* samples */                                                                       \
    int32_t loop_length; /* samples; 0 = not looped */                                                       \
    EnvelopeParams env_params;

// Tremolo LFO of a voice: a voice-shaped oscillator over the built-in LFO wave.
struct MidiLfo {
    MIDI_VOICE_FIELDS
    int32_t lfo_depth; /* Q14 tremolo depth; 0 = unused */
    uint16_t lfo_rate; /* tenths of Hz */
};

struct MidiVoice {
    MIDI_VOICE_FIELDS
    MidiPlayer* player;
    MidiLfo* lfo;
    uint8_t key_group; /* exclusive key group, 0 = none */
    uint8_t program;
    uint8_t note;
    uint8_t channel; /* synthesis channel */
    uint8_t track;
};
