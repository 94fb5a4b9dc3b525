// Vector spans for x86-64: eight output samples of one voice per step, in 32-bit lanes.
//
// Lane j holds the phase p = phase + j x increment, its index k = p >> 14 and its fraction
// f = (p >> 7) & 127. The two wave samples around the phase are fetched as a byte pair (s0, s1)
// and sign-extended into a 16-bit pair; one multiply-add with the weights (128 - f, f) gives
// s0 x (128 - f) + s1 x f, which is (s1 - s0) x f + s0 x 128 exactly. The product with the
// amplitude and the accumulator add keep the low 32 bits, as the portable span does.
//
// Fetching the pairs, the only part that differs between the ways:
// - AVX2 window: where eight samples reach at most 16 bytes on (an increment up to two samples
//   on an 8-bit wave), one 16-byte load at the first sample's s0 (close to the wave's end: the
//   wave's last 16 bytes) and one byte shuffle give all eight pairs.
// - AVX2 gather, for faster voices: one 32-bit gather per eight samples, each lane reading the
//   four bytes that end at its s1, so nothing past the wave. The wave's first samples, where
//   those four bytes would begin before it, go through the portable span.
// - SSE2: the pairs are read one by one (a 16-bit load on an 8-bit wave) and packed into lanes.
// The window covers a span's last samples too, through masked loads and stores; elsewhere fewer
// than eight samples left over render through the portable span.
// SPDX-License-Identifier: GPL-2.0-or-later
#include "midi/voice_render_internal.h"

#if defined(__x86_64__)

#include <immintrin.h>
#include <string.h>

#define SPAN_LANES   8  /* output samples per step */
#define WINDOW_BYTES 16 /* one window load */

#define AVX2          __attribute__((target("avx2")))
#define ALWAYS_INLINE __attribute__((always_inline))

// SSE2.

// The byte pair at index k: s0 in the low byte, s1 in the high byte.
static inline uint32_t sse2_pair(const int8_t* data, int stride, uint32_t k) {
    if (stride == 1) {
        uint16_t pair; // x86 is little-endian: data[k] lands in the low byte
        memcpy(&pair, data + k, sizeof(pair));
        return pair;
    }
    return (uint32_t)(uint8_t)data[2 * k] | (uint32_t)(uint8_t)data[2 * k + 2] << 8;
}

// The pairs of the samples at phase and one increment on, in the low 32 bits.
static inline __m128i sse2_two_pairs(const int8_t* data, int stride, uint32_t phase, uint32_t increment) {
    const uint32_t first = sse2_pair(data, stride, phase >> 14);
    const uint32_t second = sse2_pair(data, stride, (phase + increment) >> 14);
    return _mm_cvtsi32_si128((int32_t)(first | second << 16));
}

// The weights (128 - f, f) of four lanes' phases as 16-bit pairs.
static inline __m128i sse2_weights(__m128i p) {
    const __m128i f = _mm_and_si128(_mm_srli_epi32(p, VOICE_FRAC_SHIFT), _mm_set1_epi32(VOICE_FRAC_MASK));
    return _mm_add_epi32(_mm_sub_epi32(_mm_slli_epi32(f, 16), f), _mm_set1_epi32(128));
}

// The low 32 bits of v x amplitude per lane, from SSE2's 32 x 32 -> 64-bit multiplies of the
// even lanes.
static inline __m128i sse2_mul32(__m128i v, __m128i amplitude) {
    const __m128i even = _mm_mul_epu32(v, amplitude);
    const __m128i odd = _mm_mul_epu32(_mm_srli_epi64(v, 32), amplitude);
    return _mm_unpacklo_epi32(_mm_shuffle_epi32(even, _MM_SHUFFLE(0, 0, 2, 0)),
                              _mm_shuffle_epi32(odd, _MM_SHUFFLE(0, 0, 2, 0)));
}

// Four lanes: pairs holds (s0, s1) per lane, p the phases.
static inline void sse2_accumulate(int32_t* acc, __m128i pairs, __m128i p, __m128i amplitude) {
    const __m128i v = _mm_madd_epi16(pairs, sse2_weights(p));
    const __m128i a = _mm_loadu_si128((const __m128i*)(const void*)acc);
    _mm_storeu_si128((__m128i*)(void*)acc, _mm_add_epi32(a, sse2_mul32(v, amplitude)));
}

ALWAYS_INLINE static inline uint32_t span_sse2(const int8_t* data, int stride, int32_t* acc, uint32_t n,
                                               uint32_t phase, uint32_t increment, uint32_t amplitude) {
    const __m128i steps =
        _mm_setr_epi32(0, (int32_t)increment, (int32_t)(2 * increment), (int32_t)(3 * increment));
    const __m128i half_step = _mm_set1_epi32((int32_t)(4 * increment));
    const __m128i amp = _mm_set1_epi32((int32_t)amplitude);
    uint32_t i = 0;
    for (; i + SPAN_LANES <= n; i += SPAN_LANES) {
        // Built in registers: four 32-bit stores read back as one vector would stall.
        const __m128i w0 = sse2_two_pairs(data, stride, phase, increment);
        const __m128i w1 = sse2_two_pairs(data, stride, phase + 2 * increment, increment);
        const __m128i w2 = sse2_two_pairs(data, stride, phase + 4 * increment, increment);
        const __m128i w3 = sse2_two_pairs(data, stride, phase + 6 * increment, increment);
        const __m128i bytes = _mm_unpacklo_epi64(_mm_unpacklo_epi32(w0, w1), _mm_unpacklo_epi32(w2, w3));
        const __m128i p0 = _mm_add_epi32(_mm_set1_epi32((int32_t)phase), steps);
        sse2_accumulate(acc + i, _mm_srai_epi16(_mm_unpacklo_epi8(bytes, bytes), 8), p0, amp);
        sse2_accumulate(acc + i + 4, _mm_srai_epi16(_mm_unpackhi_epi8(bytes, bytes), 8),
                        _mm_add_epi32(p0, half_step), amp);
        phase += SPAN_LANES * increment;
    }
    return voice_span_portable(data, stride, acc + i, n - i, phase, increment, amplitude);
}

// AVX2.

AVX2 static inline __m256i avx2_weights(__m256i p) {
    const __m256i f =
        _mm256_and_si256(_mm256_srli_epi32(p, VOICE_FRAC_SHIFT), _mm256_set1_epi32(VOICE_FRAC_MASK));
    return _mm256_add_epi32(_mm256_sub_epi32(_mm256_slli_epi32(f, 16), f), _mm256_set1_epi32(128));
}

// Eight lanes: pairs holds (s0, s1) per lane, p the phases.
AVX2 static inline void avx2_accumulate(int32_t* acc, __m256i pairs, __m256i p, __m256i amplitude) {
    const __m256i v = _mm256_madd_epi16(pairs, avx2_weights(p));
    const __m256i a = _mm256_loadu_si256((const __m256i*)(const void*)acc);
    _mm256_storeu_si256((__m256i*)(void*)acc, _mm256_add_epi32(a, _mm256_mullo_epi32(v, amplitude)));
}

AVX2 ALWAYS_INLINE static inline uint32_t span_avx2(const int8_t* data, int stride, uint32_t bytes,
                                                    int32_t* acc, uint32_t n, uint32_t phase,
                                                    uint32_t increment, uint32_t amplitude) {
    const __m256i steps =
        _mm256_mullo_epi32(_mm256_set1_epi32((int32_t)increment), _mm256_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7));
    const __m256i amp = _mm256_set1_epi32((int32_t)amplitude);
    const uint32_t step = SPAN_LANES * increment;
    uint32_t i = 0;

    // The last lane's index is at most (16383 + 7 x increment) >> 14 after the first lane's; its
    // s1 one stride further must stay inside the window.
    const uint32_t max_distance = (WINDOW_BYTES - 1) / (uint32_t)stride - 1;
    if (bytes >= WINDOW_BYTES && (uint64_t)(SPAN_LANES - 1) * increment <= (uint64_t)max_distance << 14) {
        const __m128i next = _mm_set1_epi16((int16_t)stride);
        const __m256i lanes = _mm256_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7);
        for (; i < n; i += SPAN_LANES) {
            // Near the wave's end the window ends with the wave: it still holds every pair.
            const uint32_t first = (phase >> 14) * (uint32_t)stride;
            const uint32_t base = first < bytes - WINDOW_BYTES ? first : bytes - WINDOW_BYTES;
            const __m256i p = _mm256_add_epi32(_mm256_set1_epi32((int32_t)phase), steps);
            __m256i offset = _mm256_srli_epi32(p, 14);
            if (stride == 2)
                offset = _mm256_slli_epi32(offset, 1);
            const __m256i distance = _mm256_sub_epi32(offset, _mm256_set1_epi32((int32_t)base));
            const __m128i d16 =
                _mm_packus_epi32(_mm256_castsi256_si128(distance), _mm256_extracti128_si256(distance, 1));
            const __m128i control = _mm_or_si128(d16, _mm_slli_epi16(_mm_add_epi16(d16, next), 8));
            const __m128i window = _mm_loadu_si128((const __m128i*)(const void*)(data + base));
            const __m256i pairs = _mm256_cvtepi8_epi16(_mm_shuffle_epi8(window, control));
            if (i + SPAN_LANES <= n) {
                avx2_accumulate(acc + i, pairs, p, amp);
                phase += step;
                continue;
            }
            // The last samples: lanes past the span are neither read nor written (their pairs,
            // picked from inside the window, are never used).
            const uint32_t left = n - i;
            const __m256i used = _mm256_cmpgt_epi32(_mm256_set1_epi32((int32_t)left), lanes);
            const __m256i v = _mm256_madd_epi16(pairs, avx2_weights(p));
            const __m256i a = _mm256_maskload_epi32((const int*)(acc + i), used);
            _mm256_maskstore_epi32((int*)(acc + i), used, _mm256_add_epi32(a, _mm256_mullo_epi32(v, amp)));
            return phase + left * increment;
        }
        return phase;
    }

    // Each lane's four bytes end at its s1 (byte 3); its s0 is byte 2 (8-bit) or 1 (16-bit). The
    // shuffle moves s0 and s1 into the high bytes of the two 16-bit halves, which the shift
    // sign-extends.
    const int s0_byte = 3 - stride;
    const __m256i pick = _mm256_setr_epi8(
        -128, (char)s0_byte, -128, 3, -128, (char)(4 + s0_byte), -128, 7, -128, (char)(8 + s0_byte), -128, 11,
        -128, (char)(12 + s0_byte), -128, 15, -128, (char)s0_byte, -128, 3, -128, (char)(4 + s0_byte), -128,
        7, -128, (char)(8 + s0_byte), -128, 11, -128, (char)(12 + s0_byte), -128, 15);
    const __m256i back = _mm256_set1_epi32(-s0_byte); // from s0 to the lane's first byte
    for (; i + SPAN_LANES <= n; i += SPAN_LANES) {
        const uint32_t k0 = phase >> 14;
        if (k0 * (uint32_t)stride < (uint32_t)s0_byte) {
            phase = voice_span_portable(data, stride, acc + i, SPAN_LANES, phase, increment, amplitude);
            continue;
        }
        const __m256i p = _mm256_add_epi32(_mm256_set1_epi32((int32_t)phase), steps);
        __m256i offset = _mm256_srli_epi32(p, 14);
        if (stride == 2)
            offset = _mm256_slli_epi32(offset, 1);
        const __m256i words =
            _mm256_i32gather_epi32((const int*)(const void*)data, _mm256_add_epi32(offset, back), 1);
        avx2_accumulate(acc + i, _mm256_srai_epi16(_mm256_shuffle_epi8(words, pick), 8), p, amp);
        phase += step;
    }
    return voice_span_portable(data, stride, acc + i, n - i, phase, increment, amplitude);
}

uint32_t voice_span_sse2(const int8_t* data, uint32_t bytes, int32_t* acc, uint32_t n, uint32_t phase,
                         uint32_t increment, uint32_t amplitude) {
    (void)bytes; // reads exactly what the portable span reads
    return span_sse2(data, 1, acc, n, phase, increment, amplitude);
}

uint32_t voice_span16_sse2(const int8_t* data, uint32_t bytes, int32_t* acc, uint32_t n, uint32_t phase,
                           uint32_t increment, uint32_t amplitude) {
    (void)bytes;
    return span_sse2(data, 2, acc, n, phase, increment, amplitude);
}

AVX2 uint32_t voice_span_avx2(const int8_t* data, uint32_t bytes, int32_t* acc, uint32_t n, uint32_t phase,
                              uint32_t increment, uint32_t amplitude) {
    return span_avx2(data, 1, bytes, acc, n, phase, increment, amplitude);
}

AVX2 uint32_t voice_span16_avx2(const int8_t* data, uint32_t bytes, int32_t* acc, uint32_t n, uint32_t phase,
                                uint32_t increment, uint32_t amplitude) {
    return span_avx2(data, 2, bytes, acc, n, phase, increment, amplitude);
}

bool voice_x86_has_avx2(void) {
    __builtin_cpu_init();
    return __builtin_cpu_supports("avx2");
}

#endif
