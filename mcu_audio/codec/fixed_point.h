// Fixed-point helpers shared by the whole library, so every use reads the same.
// SPDX-License-Identifier: GPL-2.0-or-later
#pragma once

#include <stdint.h>

#define Q14_ONE         16384 /* 1.0 in Q14 */
#define SAMPLE_HALF_MAX 16383 /* output samples are limited to half the 16-bit range */
#define SAMPLE_HALF_MIN (-16384)

// Arithmetic right shift of a signed value (well defined since C++20).
static inline int32_t fx_shr(int32_t value, int shift) {
    return value >> shift;
}

// Limits a value to the half 16-bit range -16384..16383.
static inline int16_t fx_clamp_half(int32_t value) {
    if (value > SAMPLE_HALF_MAX)
        return SAMPLE_HALF_MAX;
    if (value < SAMPLE_HALF_MIN)
        return SAMPLE_HALF_MIN;
    return (int16_t)value;
}

// Limits a value to lo..hi.
static inline int32_t fx_clamp(int32_t value, int32_t lo, int32_t hi) {
    if (value > hi)
        return hi;
    if (value < lo)
        return lo;
    return value;
}

// Multiplies a sample by a Q14 gain and returns the Q14-scaled product, limited to the half
// 16-bit range. The product stays 32-bit, as on the phone.
static inline int16_t fx_q14_gain_half(int32_t sample, uint16_t gain_q14) {
    return fx_clamp_half(fx_shr(sample * (int32_t)gain_q14, 14));
}

// Reads big- and little-endian fields byte by byte.
static inline uint16_t fx_be16(const uint8_t* p) {
    return (uint16_t)((p[0] << 8) | p[1]);
}
static inline uint32_t fx_be32(const uint8_t* p) {
    return ((uint32_t)p[0] << 24) | ((uint32_t)p[1] << 16) | ((uint32_t)p[2] << 8) | p[3];
}
static inline uint16_t fx_le16(const uint8_t* p) {
    return (uint16_t)(p[0] | (p[1] << 8));
}
static inline uint32_t fx_le32(const uint8_t* p) {
    return (uint32_t)p[0] | ((uint32_t)p[1] << 8) | ((uint32_t)p[2] << 16) | ((uint32_t)p[3] << 24);
}

// 32-bit wrapping arithmetic, as the phone's ALU does it. Used where values from a bank or
// from content can push a sum or product past the int32 range (the synthesizer's envelopes and
// amplitudes, the ADPCM decoder's unsaturated predictors): the result wraps instead of
// overflowing, and matches the phone bit for bit whenever it does not wrap.
static inline int32_t fx_wrap_add(int32_t a, int32_t b) {
    return (int32_t)((uint32_t)a + (uint32_t)b);
}
static inline int32_t fx_wrap_sub(int32_t a, int32_t b) {
    return (int32_t)((uint32_t)a - (uint32_t)b);
}
static inline int32_t fx_wrap_mul(int32_t a, int32_t b) {
    return (int32_t)((uint32_t)a * (uint32_t)b);
}
static inline int32_t fx_wrap_shl(int32_t value, int shift) {
    return (int32_t)((uint32_t)value << shift);
}
// (a x b) >> shift with the product wrapped to 32 bits and an arithmetic shift.
static inline int32_t fx_wrap_mul_shr(int32_t a, int32_t b, int shift) {
    return fx_wrap_mul(a, b) >> shift;
}
