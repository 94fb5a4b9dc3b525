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
//
// Paths: the portable routines below are the reference. The vector paths (x86-64: SSE2, and
// AVX2 where the processor has it; voice_render_x86.cpp) cut a call into spans that need no
// wrap or end test, renders each with a vector span, and handle the samples between spans
// here one by one; a voice at amplitude 0, which adds exactly nothing, only moves its phase.
// Every path renders bit for bit alike. The fastest path this machine has is chosen on first
// use.
// SPDX-License-Identifier: GPL-2.0-or-later
#include <stdint.h>

#include "midi/voice.h"
#include "midi/voice_render_internal.h"

#define PHASE_ONE (1u << 14) /* one sample in Q14 */
#define LFO_END   ((uint32_t)LFO_WAVE_SAMPLES << 14)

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
        return voice_span_portable(data, stride, acc, count, phase, increment, amplitude);

    for (uint32_t i = 0; i < count; i++) {
        if (phase >= end) {
            phase -= loop_q14;
            // An increment longer than the loop would leave the loop in one subtraction.
            if (phase >= end)
                phase = loop_start * PHASE_ONE + (phase - loop_start * PHASE_ONE) % loop_q14;
        }
        const uint32_t k = phase >> 14;
        const uint32_t next = k + 1 < length ? k + 1 : loop_start;
        voice_accumulate(&acc[i], amplitude, voice_wave_sample(data, stride, k, next, phase));
        phase += increment;
    }
    return phase;
}

// The bytes from data on that lie inside a wave of length samples (16-bit: from the first high
// byte to the last).
static inline uint32_t wave_bytes(uint32_t length, int stride) {
    return (uint32_t)stride * length - (uint32_t)(stride - 1);
}

// A vector path's looped routine: spans up to the next sample that needs the loop's care, that
// sample, the wrap, and so on. Renders exactly what render_looped renders.
static uint32_t render_looped_spans(VoiceOscillator* osc, int32_t* acc, uint16_t count, int stride,
                                    VoiceSpanFn span) {
    const int8_t* data = osc->sample->data;
    const uint32_t length = osc->sample->length;
    const uint32_t loop_start = (uint32_t)osc->loop_start;
    const uint32_t loop_q14 = (uint32_t)osc->loop_length << 14;
    const uint32_t end = loop_start * PHASE_ONE + loop_q14;
    const uint32_t increment = osc->increment;
    const uint32_t amplitude = (uint32_t)osc->amplitude;
    const uint32_t loop_end = loop_start + (uint32_t)osc->loop_length;
    const uint32_t plain_end = loop_end < length ? end : end - PHASE_ONE;
    const uint32_t bytes = wave_bytes(length, stride);
    uint32_t phase = osc->phase;
    if ((uint64_t)phase + (uint64_t)count * increment < plain_end)
        return span(data, bytes, acc, count, phase, increment, amplitude);
    uint32_t i = 0;
    while (i < count) {
        if (phase >= end) {
            phase -= loop_q14;
            if (phase >= end)
                phase = loop_start * PHASE_ONE + (phase - loop_start * PHASE_ONE) % loop_q14;
        }
        if (phase < plain_end) {
            // The samples before plain_end: a span.
            uint32_t run = count - i;
            if (increment != 0) {
                const uint64_t reach = ((uint64_t)(plain_end - phase) + increment - 1) / increment;
                if (reach < run)
                    run = (uint32_t)reach;
            }
            phase = span(data, bytes, acc + i, run, phase, increment, amplitude);
            i += run;
        } else {
            // The loop's last sample where the loop ends at the wave's last sample.
            const uint32_t k = phase >> 14;
            const uint32_t next = k + 1 < length ? k + 1 : loop_start;
            voice_accumulate(&acc[i], amplitude, voice_wave_sample(data, stride, k, next, phase));
            phase += increment;
            i++;
        }
    }
    return phase;
}

// span: the selected vector path's, or null for the portable span.
static inline uint32_t render_oneshot(VoiceOscillator* osc, int32_t* acc, uint16_t count, int stride,
                                      VoiceSpanFn span) {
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
        const int8_t* data = osc->sample->data;
        const uint32_t amplitude = (uint32_t)osc->amplitude;
        phase = span ? span(data, wave_bytes(length, stride), acc, n, phase, increment, amplitude)
                     : voice_span_portable(data, stride, acc, n, phase, increment, amplitude);
    }
    if (n < count || phase >= limit) {
        osc->env.state = ENV_IDLE;
        osc->env.level = 0;
    }
    return phase;
}

// A voice at amplitude 0 adds nothing: only its phase moves, as the additions would move it.
static uint32_t span_silent(const int8_t* data, uint32_t bytes, int32_t* acc, uint32_t n, uint32_t phase,
                            uint32_t increment, uint32_t amplitude) {
    (void)data;
    (void)bytes;
    (void)acc;
    (void)amplitude;
    return phase + n * increment;
}

static uint32_t render_path = VOICE_PATH_COUNT; /* VOICE_PATH_COUNT until chosen */

static bool path_available(uint32_t path) {
    switch (path) {
    case VOICE_PATH_PORTABLE:
        return true;
#if defined(__x86_64__)
    case VOICE_PATH_SSE2:
        return true;
    case VOICE_PATH_AVX2:
        return voice_x86_has_avx2();
#endif
    default:
        return false;
    }
}

// The span of the selected path for a wave's stride and a voice's amplitude; null on the
// portable path.
static VoiceSpanFn path_span(int stride, int32_t amplitude) {
    const uint32_t path = voice_render_path();
    if (path == VOICE_PATH_PORTABLE)
        return nullptr;
    if (amplitude == 0)
        return span_silent;
#if defined(__x86_64__)
    if (path == VOICE_PATH_AVX2)
        return stride == 1 ? voice_span_avx2 : voice_span16_avx2;
    return stride == 1 ? voice_span_sse2 : voice_span16_sse2;
#else
    (void)stride;
    return nullptr;
#endif
}

static inline uint32_t render_looped_path(VoiceOscillator* osc, int32_t* acc, uint16_t count, int stride) {
    const VoiceSpanFn span = path_span(stride, osc->amplitude);
    return span ? render_looped_spans(osc, acc, count, stride, span) : render_looped(osc, acc, count, stride);
}

uint32_t voice_render_looped(VoiceOscillator* osc, int32_t* accumulators, uint16_t count) {
    return render_looped_path(osc, accumulators, count, 1);
}

uint32_t voice_render_looped16(VoiceOscillator* osc, int32_t* accumulators, uint16_t count) {
    return render_looped_path(osc, accumulators, count, 2);
}

uint32_t voice_render_oneshot(VoiceOscillator* osc, int32_t* accumulators, uint16_t count) {
    return render_oneshot(osc, accumulators, count, 1, path_span(1, osc->amplitude));
}

uint32_t voice_render_oneshot16(VoiceOscillator* osc, int32_t* accumulators, uint16_t count) {
    return render_oneshot(osc, accumulators, count, 2, path_span(2, osc->amplitude));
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
        voice_accumulate(&accumulators[i], amplitude, voice_wave_sample(data, 1, k, k + 1, phase));
        phase += increment;
    }
    return phase;
}

bool voice_render_select_path(uint32_t path) {
    if (!path_available(path))
        return false;
    render_path = path;
    return true;
}

uint32_t voice_render_path(void) {
    if (render_path == VOICE_PATH_COUNT)
        render_path = path_available(VOICE_PATH_AVX2)   ? VOICE_PATH_AVX2
                      : path_available(VOICE_PATH_SSE2) ? VOICE_PATH_SSE2
                                                        : VOICE_PATH_PORTABLE;
    return render_path;
}
