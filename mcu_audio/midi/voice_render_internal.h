// The render routines' inner spans, shared by the portable routines (voice_render.cpp) and the
// vector ones for x86-64 (voice_render_x86.cpp).
//
// A span is n samples of one oscillator whose phases all lie before the wave's last sample: every
// sample reads s0 at (phase >> 14) x stride and s1 one stride on, both inside the wave, with no
// wrap and no end test. The portable span below is the reference every path renders bit for bit
// like.
// SPDX-License-Identifier: GPL-2.0-or-later
#pragma once

#include <stdint.h>

#define VOICE_FRAC_SHIFT 7 /* the interpolation fraction: phase bits 7..13 */
#define VOICE_FRAC_MASK  127

// Renders a span of n samples into acc; bytes: how many bytes from data on are inside the wave.
// Returns the phase after the span (Q14).
typedef uint32_t (*VoiceSpanFn)(const int8_t* data, uint32_t bytes, int32_t* acc, uint32_t n, uint32_t phase,
                                uint32_t increment, uint32_t amplitude);

// One interpolated sample of the wave at phase (stride 1: 8-bit data; 2: high bytes of 16-bit).
static inline int32_t voice_wave_sample(const int8_t* data, int stride, uint32_t index, uint32_t next,
                                        uint32_t phase) {
    const int32_t s0 = data[index * stride];
    const int32_t s1 = data[next * stride];
    return (s1 - s0) * (int32_t)((phase >> VOICE_FRAC_SHIFT) & VOICE_FRAC_MASK) + s0 * 128;
}

// Adds amplitude x v; wraps at 32 bits as on the phone.
static inline void voice_accumulate(int32_t* accumulator, uint32_t amplitude, int32_t v) {
    *accumulator = (int32_t)((uint32_t)*accumulator + amplitude * (uint32_t)v);
}

// The portable span, two samples per iteration.
static inline uint32_t voice_span_portable(const int8_t* data, int stride, int32_t* acc, uint32_t n,
                                           uint32_t phase, uint32_t increment, uint32_t amplitude) {
    uint32_t i = 0;
    for (; i + 1 < n; i += 2) {
        const uint32_t p0 = phase;
        const uint32_t p1 = phase + increment;
        const uint32_t k0 = p0 >> 14;
        const uint32_t k1 = p1 >> 14;
        voice_accumulate(&acc[i], amplitude, voice_wave_sample(data, stride, k0, k0 + 1, p0));
        voice_accumulate(&acc[i + 1], amplitude, voice_wave_sample(data, stride, k1, k1 + 1, p1));
        phase = p1 + increment;
    }
    if (i < n) {
        const uint32_t k = phase >> 14;
        voice_accumulate(&acc[i], amplitude, voice_wave_sample(data, stride, k, k + 1, phase));
        phase += increment;
    }
    return phase;
}

#if defined(__x86_64__)
// Vector spans over 8-bit waves (stride 1) and the high bytes of 16-bit waves (stride 2). SSE2
// is every x86-64 processor's; the AVX2 spans may only run where voice_x86_has_avx2 says so.
uint32_t voice_span_sse2(const int8_t* data, uint32_t bytes, int32_t* acc, uint32_t n, uint32_t phase,
                         uint32_t increment, uint32_t amplitude);
uint32_t voice_span16_sse2(const int8_t* data, uint32_t bytes, int32_t* acc, uint32_t n, uint32_t phase,
                           uint32_t increment, uint32_t amplitude);
uint32_t voice_span_avx2(const int8_t* data, uint32_t bytes, int32_t* acc, uint32_t n, uint32_t phase,
                         uint32_t increment, uint32_t amplitude);
uint32_t voice_span16_avx2(const int8_t* data, uint32_t bytes, int32_t* acc, uint32_t n, uint32_t phase,
                           uint32_t increment, uint32_t amplitude);
bool voice_x86_has_avx2(void);
#endif
