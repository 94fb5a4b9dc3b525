// The mixer's output conversion for x86-64 (SSE2, which every x86-64 processor has): eight mix
// samples per step become sixteen output samples.
//
// A 32-bit accumulator shifted right by 16 always fits 16 bits, so packing with saturation is
// exact, and the clamp to half the 16-bit range is a 16-bit min and max. The sum of two clamped
// samples fits 16 bits too, so the halfway sample (previous + v) >> 1 is a 16-bit add and shift,
// as the portable loop computes it in 32 bits.
// SPDX-License-Identifier: GPL-2.0-or-later
#include "midi/midiplayer_internal.h"

#if defined(__x86_64__)

#include <emmintrin.h>

#include "codec/fixed_point.h"

int32_t midiplayer_mix_output_sse2(const int32_t* accumulators, uint32_t n, int32_t previous,
                                   int16_t* output) {
    const __m128i low = _mm_set1_epi16(SAMPLE_HALF_MIN);
    const __m128i high = _mm_set1_epi16(SAMPLE_HALF_MAX);
    uint32_t i = 0;
    for (; i + 8 <= n; i += 8) {
        const __m128i a0 = _mm_srai_epi32(_mm_loadu_si128((const __m128i*)(accumulators + i)), 16);
        const __m128i a1 = _mm_srai_epi32(_mm_loadu_si128((const __m128i*)(accumulators + i + 4)), 16);
        const __m128i v = _mm_min_epi16(_mm_max_epi16(_mm_packs_epi32(a0, a1), low), high);
        const __m128i before = _mm_insert_epi16(_mm_slli_si128(v, 2), previous, 0);
        const __m128i halfway = _mm_srai_epi16(_mm_add_epi16(before, v), 1);
        _mm_storeu_si128((__m128i*)(output + 2 * i), _mm_unpacklo_epi16(halfway, v));
        _mm_storeu_si128((__m128i*)(output + 2 * i + 8), _mm_unpackhi_epi16(halfway, v));
        previous = (int16_t)_mm_extract_epi16(v, 7);
    }
    return midiplayer_mix_output_portable(accumulators + i, n - i, previous, output + 2 * i);
}

#endif
