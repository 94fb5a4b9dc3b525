// Per-sample render routines: 8-bit wavetable oscillators with linear interpolation, mixed
// into 32-bit accumulators at the mix rate.
//
// Every output sample reads the two wave samples around the Q14 phase, s0 at phase >> 14 and
// s1 after it, and interpolates with a 7-bit fraction: v = (s1 - s0) x frac + s0 x 128. The
// accumulator takes amplitude x v. Accumulation wraps at 32 bits as on the phone (several loud
// voices can exceed the range; the output conversion clamps whatever is left).
//
// Bounds: the one-shot routine stops before its last sample; the looped routines keep the
// phase inside the loop and, when the loop ends at the wave's last sample, take the sample
// after the loop end from the loop start. Nothing is read outside the wave.
// SPDX-License-Identifier: GPL-2.0-or-later
#include <stdint.h>

#include "midi/voice.h"

#define PHASE_ONE  (1u << 14) /* one sample in Q14 */
#define LFO_END    ((uint32_t)LFO_WAVE_SAMPLES << 14)
#define FRAC_SHIFT 7
#define FRAC_MASK  127

// One interpolated sample of the wave at phase (stride 1: 8-bit data; 2: high bytes of 16-bit).
static inline int32_t wave_sample(const int8_t* data, int stride, uint32_t index, uint32_t next,
                                  uint32_t phase) {
    const int32_t s0 = data[index * stride];
    const int32_t s1 = data[next * stride];
    return (s1 - s0) * (int32_t)((phase >> FRAC_SHIFT) & FRAC_MASK) + s0 * 128;
}

static inline void accumulate(int32_t* accumulator, uint32_t amplitude, int32_t v) {
    *accumulator = (int32_t)((uint32_t)*accumulator + amplitude * (uint32_t)v);
}

// Renders n samples whose phases all lie before the wave's last sample: no wrap, no end test.
// Two samples per iteration.
static inline uint32_t render_span(const int8_t* data, int stride, int32_t* acc, uint32_t n, uint32_t phase,
                                   uint32_t increment, uint32_t amplitude) {
    uint32_t i = 0;
    for (; i + 1 < n; i += 2) {
        const uint32_t p0 = phase;
        const uint32_t p1 = phase + increment;
        const uint32_t k0 = p0 >> 14;
        const uint32_t k1 = p1 >> 14;
        accumulate(&acc[i], amplitude, wave_sample(data, stride, k0, k0 + 1, p0));
        accumulate(&acc[i + 1], amplitude, wave_sample(data, stride, k1, k1 + 1, p1));
        phase = p1 + increment;
    }
    if (i < n) {
        const uint32_t k = phase >> 14;
        accumulate(&acc[i], amplitude, wave_sample(data, stride, k, k + 1, phase));
        phase += increment;
    }
    return phase;
}

static inline uint32_t render_looped(VoiceOscillator* osc, int32_t* acc, uint16_t count, int stride) {
    const int8_t* data = osc->sample->data;
    const uint32_t length = osc->sample->length;
    const uint32_t loop_start = (uint32_t)osc->loop_start;
    const uint32_t loop_q14 = (uint32_t)osc->loop_length << 14;
    const uint32_t end = loop_start * PHASE_ONE + loop_q14;
    const uint32_t increment = osc->increment;
    const uint32_t amplitude = (uint32_t)osc->amplitude;
    uint32_t phase = osc->phase;

    // Without a wrap in this call the samples render plainly. When the loop ends at the wave's
    // last sample, the plain run must also stay off the loop's last sample, whose neighbour
    // comes from the loop start.
    const uint32_t loop_end = loop_start + (uint32_t)osc->loop_length;
    const uint32_t plain_end = loop_end < length ? end : end - PHASE_ONE;
    if ((uint64_t)phase + (uint64_t)count * increment < plain_end)
        return render_span(data, stride, acc, count, phase, increment, amplitude);

    for (uint32_t i = 0; i < count; i++) {
        if (phase >= end) {
            phase -= loop_q14;
            // An increment longer than the loop would leave the loop in one subtraction.
            if (phase >= end)
                phase = loop_start * PHASE_ONE + (phase - loop_start * PHASE_ONE) % loop_q14;
        }
        const uint32_t k = phase >> 14;
        const uint32_t next = k + 1 < length ? k + 1 : loop_start;
        accumulate(&acc[i], amplitude, wave_sample(data, stride, k, next, phase));
        phase += increment;
    }
    return phase;
}

static inline uint32_t render_oneshot(VoiceOscillator* osc, int32_t* acc, uint16_t count, int stride) {
    const uint32_t length = osc->sample->length;
    uint32_t phase = osc->phase;
    if (length < 2) {
        osc->env.state = ENV_IDLE;
        osc->env.level = 0;
        return phase;
    }
    const uint32_t limit = (length - 1) << 14;
    const uint32_t increment = osc->increment;
    // Samples before the limit in this call: those whose phase is still below it.
    uint32_t n = 0;
    if (phase < limit) {
        n = count;
        if (increment != 0) {
            const uint64_t reach = ((uint64_t)(limit - phase) + increment - 1) / increment;
            if (reach < n)
                n = (uint32_t)reach;
        }
        phase = render_span(osc->sample->data, stride, acc, n, phase, increment, (uint32_t)osc->amplitude);
    }
    if (n < count || phase >= limit) {
        osc->env.state = ENV_IDLE;
        osc->env.level = 0;
    }
    return phase;
}

uint32_t voice_render_looped(VoiceOscillator* osc, int32_t* accumulators, uint16_t count) {
    return render_looped(osc, accumulators, count, 1);
}

uint32_t voice_render_looped16(VoiceOscillator* osc, int32_t* accumulators, uint16_t count) {
    return render_looped(osc, accumulators, count, 2);
}

uint32_t voice_render_oneshot(VoiceOscillator* osc, int32_t* accumulators, uint16_t count) {
    return render_oneshot(osc, accumulators, count, 1);
}

uint32_t voice_render_oneshot16(VoiceOscillator* osc, int32_t* accumulators, uint16_t count) {
    return render_oneshot(osc, accumulators, count, 2);
}

// The LFO wave is one power-of-two period with a guard sample: wrapping is a mask, which equals
// one subtraction of the period whenever the phase is less than two periods on.
uint32_t voice_render_lfo(VoiceOscillator* osc, int32_t* accumulators, uint16_t count) {
    const int8_t* data = osc->sample->data;
    const uint32_t increment = osc->increment;
    const uint32_t amplitude = (uint32_t)osc->amplitude;
    uint32_t phase = osc->phase;
    for (uint32_t i = 0; i < count; i++) {
        phase &= LFO_END - 1;
        const uint32_t k = phase >> 14;
        accumulate(&accumulators[i], amplitude, wave_sample(data, 1, k, k + 1, phase));
        phase += increment;
    }
    return phase;
}
