// Mixing one sequencer step: every sounding voice is updated (once for the step, or once per
// frame during short attacks and releases) and rendered into 32-bit accumulators at 20000 Hz;
// the accumulators are then converted into two clamped 16-bit output samples each, at 40000 Hz,
// the first interpolated halfway from the previous mix sample.
//
// Voices of inaudible tracks render at amplitude 0 into a scratch buffer that is thrown away,
// so they keep their timing (a one-shot sample still ends when it would have).
// SPDX-License-Identifier: GPL-2.0-or-later
#include <string.h>

#include "codec/fixed_point.h"
#include "midi/midiplayer_internal.h"

#define MIX_STEP_MAX_FRAMES 7 /* a step is four frames, the last of a render call up to seven */
#define MIX_CAPACITY        (MIDI_MAX_FRAME_SAMPLES * MIX_STEP_MAX_FRAMES)

// One step's accumulators and the scratch buffer for inaudible voices. A step uses them only
// within one midiplayer_mix call, so the players of a thread share one pair. On the phone they
// are static buffers; here each thread has its own pair, so players on different threads never
// meet in them. Either way they are not heap memory: Dynamic RAM does not count them.
static thread_local int32_t mix_accumulators[MIX_CAPACITY];
static thread_local int32_t mix_scratch[MIX_CAPACITY];

static bool track_audible(const MidiPlayer* player, uint8_t track) {
    return track < MIDI_MAX_TRACKS &&
           (player->track_settings[track].bytes[MIDI_TRACK_SETTINGS_AUDIBLE_BYTE] & TRACK_AUDIBLE) != 0;
}

// Renders count samples of the voice into acc, or into the scratch buffer (in pieces that fit)
// when acc is null. An update may have ended the voice; it then adds nothing.
static void mix_render(MidiVoice* voice, int32_t* acc, uint32_t count) {
    VoiceOscillator* osc = &voice->osc;
    if (!acc) {
        // Nothing of it is heard: at amplitude 0 the vector paths only move its phase.
        const int32_t amplitude = osc->amplitude;
        osc->amplitude = 0;
        while (count > 0 && osc->env.state != ENV_IDLE) {
            const uint16_t piece = (uint16_t)(count < MIX_CAPACITY ? count : MIX_CAPACITY);
            osc->phase = osc->sample->render(osc, mix_scratch, piece);
            count -= piece;
        }
        osc->amplitude = amplitude;
        return;
    }
    if (osc->env.state != ENV_IDLE)
        osc->phase = osc->sample->render(osc, acc, (uint16_t)count);
}

static void mix_voice(MidiVoice* voice, uint16_t frame_samples, uint16_t frames, int32_t* acc) {
    if (env_is_fast(&voice->osc.env)) {
        for (uint16_t f = 0; f < frames; f++) {
            voice_update(voice, 1);
            mix_render(voice, acc ? acc + (uint32_t)f * frame_samples : nullptr, frame_samples);
        }
    } else {
        voice_update(voice, frames);
        mix_render(voice, acc, (uint32_t)frame_samples * frames);
    }
}

void midiplayer_mix(MidiPlayer* player, uint16_t frames, int16_t* output) {
    const uint16_t frame_samples = player->frame_samples;
    const uint32_t n = (uint32_t)frame_samples * frames;
    // A step longer than the accumulators hold (frames beyond what the player can serve) is
    // rendered silent; its voices still run.
    const bool fits = n <= MIX_CAPACITY;
    if (fits)
        memset(mix_accumulators, 0, n * sizeof(int32_t));

    // Voices from voices_in_use on are idle; the count shrinks as the last ones fall idle.
    while (player->voices_in_use > 0 && player->voices[player->voices_in_use - 1].osc.env.state == ENV_IDLE)
        player->voices_in_use--;
    for (uint8_t i = 0; i < player->max_voices && i < player->voices_in_use; i++) {
        MidiVoice* voice = &player->voices[i];
        if (voice->osc.env.state == ENV_IDLE || !voice->osc.sample)
            continue;
        const bool heard = fits && track_audible(player, voice->track);
        mix_voice(voice, frame_samples, frames, heard ? mix_accumulators : nullptr);
    }

    if (!fits) {
        memset(output, 0, 2 * n * sizeof(int16_t));
        player->last_mix_sample = 0;
        return;
    }
#if defined(__x86_64__)
    const bool vector = voice_render_path() != VOICE_PATH_PORTABLE;
    player->last_mix_sample =
        (int16_t)(vector
                      ? midiplayer_mix_output_sse2(mix_accumulators, n, player->last_mix_sample, output)
                      : midiplayer_mix_output_portable(mix_accumulators, n, player->last_mix_sample, output));
#else
    player->last_mix_sample =
        (int16_t)midiplayer_mix_output_portable(mix_accumulators, n, player->last_mix_sample, output);
#endif
}

int32_t midiplayer_mix_output_portable(const int32_t* accumulators, uint32_t n, int32_t previous,
                                       int16_t* output) {
    for (uint32_t i = 0; i < n; i++) {
        const int32_t v = fx_clamp_half(accumulators[i] >> 16);
        output[2 * i] = (int16_t)((previous + v) >> 1);
        output[2 * i + 1] = (int16_t)v;
        previous = v;
    }
    return previous;
}
