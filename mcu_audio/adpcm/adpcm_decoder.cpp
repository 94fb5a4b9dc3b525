// Sub-band ADPCM decoder: G.722 64 kbit/s arithmetic without the standard's limiters on the
// reconstructed signals, with a receive QMF scaled to half the 16-bit range.
// SPDX-License-Identifier: GPL-2.0-or-later
#include "adpcm/adpcm_decoder.h"

#include <string.h>

#include "codec/fixed_point.h"

// 6-bit low-band inverse quantiser, indexed by IL (codes 0..3 are unused by encoders).
static const int16_t ADPCM_QQ6[64] = {
    -136,  -136,  -136,  -136,  -24808, -21904, -19008, -16704, -14984, -13512, -12280, -11192, -10232,
    -9360, -8576, -7856, -7192, -6576,  -6000,  -5456,  -4944,  -4464,  -4008,  -3576,  -3168,  -2776,
    -2400, -2032, -1688, -1360, -1040,  -728,   24808,  21904,  19008,  16704,  14984,  13512,  12280,
    11192, 10232, 9360,  8576,  7856,   7192,   6576,   6000,   5456,   4944,   4464,   4008,   3576,
    3168,  2776,  2400,  2032,  1688,   1360,   1040,   728,    432,    136,    -432,   -136};
// 4-bit inverse quantiser, indexed by IL >> 2: the difference that drives the low predictor.
static const int16_t ADPCM_QQ4[16] = {0,     -20456, -12896, -8968, -6288, -4240, -2584, -1200,
                                      20456, 12896,  8968,   6288,  4240,  2584,  1200,  0};
// 2-bit high-band inverse quantiser, indexed by IH.
static const int16_t ADPCM_QQ2[4] = {-7408, -1616, 7408, 1616};
// Log-scale increments of the low band, reached through RL42.
static const int16_t ADPCM_WL[8] = {-60, -30, 58, 172, 334, 538, 1198, 3042};
static const uint8_t ADPCM_RL42[16] = {0, 7, 6, 5, 4, 3, 2, 1, 7, 6, 5, 4, 3, 2, 1, 0};
// Log-scale increments of the high band, reached through RH2.
static const int16_t ADPCM_WH[3] = {0, -214, 798};
static const uint8_t ADPCM_RH2[4] = {2, 1, 2, 1};
// Scale factors over one octave of the log scale (the antilog table).
static const int16_t ADPCM_ILB[32] = {2048, 2093, 2139, 2186, 2233, 2282, 2332, 2383, 2435, 2489, 2543,
                                      2599, 2656, 2714, 2774, 2834, 2896, 2960, 3025, 3091, 3158, 3228,
                                      3298, 3371, 3444, 3520, 3597, 3676, 3756, 3838, 3922, 4008};

const int16_t ADPCM_QMF_COEFFS[ADPCM_QMF_TAPS] = {3, -11, 12, 32, -210, 951, 3876, -805, 362, -156, 53, -11};

#define ADPCM_LOW_SCALE_INIT   32
#define ADPCM_HIGH_SCALE_INIT  8
#define ADPCM_LOW_LOG_MAX      18432
#define ADPCM_HIGH_LOG_MAX     22528
#define ADPCM_POLE2_LIMIT      12288 /* |A2| bound, Q14 0.75 */
#define ADPCM_POLE_SUM_LIMIT   15360 /* |A1| + A2 bound, Q14 0.9375 */
#define ADPCM_QMF_OUTPUT_SHIFT 12    /* one bit below G.722's 11: output at half scale */

void adpcm_decoder_init(AdpcmDecoder* decoder) {
    memset(decoder, 0, sizeof *decoder);
    decoder->LowScale = ADPCM_LOW_SCALE_INIT;
    decoder->HighScale = ADPCM_HIGH_SCALE_INIT;
}

int32_t adpcm_low_difference(const AdpcmDecoder* decoder, uint8_t il) {
    return (decoder->LowScale * ADPCM_QQ6[il & 63]) >> 15;
}

int32_t adpcm_high_difference(const AdpcmDecoder* decoder, uint8_t ih) {
    return (decoder->HighScale * ADPCM_QQ2[ih & 3]) >> 15;
}

// Scale factor from a log scale: 4 * (ILB[fraction] >> (base - octave)), shifting left when the
// octave lies above the base.
static int32_t adpcm_scale_from_log(int32_t log_scale, int32_t base) {
    const int32_t mantissa = ADPCM_ILB[(log_scale >> 6) & 31];
    const int32_t shift = base - (log_scale >> 11);
    return 4 * (shift >= 0 ? mantissa >> shift : mantissa << -shift);
}

// The sign used by the adaptation: two values have the same sign exactly when these are equal.
static inline int32_t adpcm_sg(int32_t x) {
    return x >> 15;
}

// Coefficient leakage of a zero: B * 255 / 256.
static inline int32_t adpcm_zero_leak(int32_t b) {
    return (b * 255) >> 8;
}

int32_t adpcm_band_update(AdpcmBandPredictor* p, int32_t d) {
    const int32_t r0 = fx_wrap_add(p->S, d);
    const int32_t p0 = fx_wrap_add(p->SZ, d);
    const int32_t sg0 = adpcm_sg(p0);

    // Second pole.
    int32_t w = fx_clamp(p->A1 * 4, -32768, 32767);
    if (sg0 == adpcm_sg(p->P1)) {
        w = -w;
        if (w > 32767)
            w = 32767;
    }
    const int32_t t = sg0 == adpcm_sg(p->P2) ? 128 : -128;
    const int32_t a2 = fx_clamp(t + (w >> 7) + ((p->A2 * 127) >> 7), -ADPCM_POLE2_LIMIT, ADPCM_POLE2_LIMIT);

    // First pole, kept inside the stability triangle of the new second pole.
    const int32_t a1_limit = ADPCM_POLE_SUM_LIMIT - a2;
    const int32_t a1 =
        fx_clamp((sg0 == adpcm_sg(p->P1) ? 192 : -192) + ((p->A1 * 255) >> 8), -a1_limit, a1_limit);

    // Zeros, each against the difference it was applied to.
    const int32_t g = d == 0 ? 0 : 128;
    const int32_t sgd = adpcm_sg(d);
    p->B1 = adpcm_zero_leak(p->B1) + (adpcm_sg(p->D1) == sgd ? g : -g);
    p->B2 = adpcm_zero_leak(p->B2) + (adpcm_sg(p->D2) == sgd ? g : -g);
    p->B3 = adpcm_zero_leak(p->B3) + (adpcm_sg(p->D3) == sgd ? g : -g);
    p->B4 = adpcm_zero_leak(p->B4) + (adpcm_sg(p->D4) == sgd ? g : -g);
    p->B5 = adpcm_zero_leak(p->B5) + (adpcm_sg(p->D5) == sgd ? g : -g);
    p->B6 = adpcm_zero_leak(p->B6) + (adpcm_sg(p->D6) == sgd ? g : -g);

    // Delays.
    p->D6 = p->D5;
    p->D5 = p->D4;
    p->D4 = p->D3;
    p->D3 = p->D2;
    p->D2 = p->D1;
    p->D1 = d;
    p->R2 = p->R1;
    p->R1 = r0;
    p->P2 = p->P1;
    p->P1 = p0;
    p->A1 = a1;
    p->A2 = a2;

    // New estimates. The differences and zero coefficients are bounded, so their products fit;
    // the reconstructed signals are not, so the pole products wrap.
    p->SZ = ((p->B1 * p->D1) >> 14) + ((p->B2 * p->D2) >> 14) + ((p->B3 * p->D3) >> 14) +
            ((p->B4 * p->D4) >> 14) + ((p->B5 * p->D5) >> 14) + ((p->B6 * p->D6) >> 14);
    const int32_t sp = fx_wrap_add(fx_wrap_mul(p->A1, p->R1) >> 14, fx_wrap_mul(p->A2, p->R2) >> 14);
    p->S = fx_wrap_add(sp, p->SZ);
    return p->S;
}

void adpcm_decode_byte(AdpcmDecoder* dec, uint8_t code, int16_t out[2]) {
    const uint8_t il = code >> 2;
    const uint8_t ih = code & 3;
    const uint8_t il4 = il >> 2;

    // Low band: reconstruct with the scale from before this byte, then adapt.
    const int32_t rl = fx_wrap_add(dec->LowEstimate, adpcm_low_difference(dec, il));
    const int32_t dl = (dec->LowScale * ADPCM_QQ4[il4]) >> 15;
    dec->LowLogScale =
        fx_clamp(((dec->LowLogScale * 127) >> 7) + ADPCM_WL[ADPCM_RL42[il4]], 0, ADPCM_LOW_LOG_MAX);
    dec->LowScale = adpcm_scale_from_log(dec->LowLogScale, 8);
    dec->LowEstimate = adpcm_band_update(&dec->Low, dl);

    // High band.
    const int32_t dh = adpcm_high_difference(dec, ih);
    const int32_t rh = fx_wrap_add(dec->HighEstimate, dh);
    dec->HighLogScale =
        fx_clamp(((dec->HighLogScale * 127) >> 7) + ADPCM_WH[ADPCM_RH2[ih]], 0, ADPCM_HIGH_LOG_MAX);
    dec->HighScale = adpcm_scale_from_log(dec->HighLogScale, 10);
    dec->HighEstimate = adpcm_band_update(&dec->High, dh);

    // Receive QMF: the difference line gives the first sample, the sum line the second.
    memmove(&dec->QmfDiff[1], &dec->QmfDiff[0], (ADPCM_QMF_TAPS - 1) * sizeof dec->QmfDiff[0]);
    memmove(&dec->QmfSum[1], &dec->QmfSum[0], (ADPCM_QMF_TAPS - 1) * sizeof dec->QmfSum[0]);
    dec->QmfDiff[0] = fx_wrap_sub(rl, rh);
    dec->QmfSum[0] = fx_wrap_add(rl, rh);
    int32_t first = 0, second = 0;
    for (int i = 0; i < ADPCM_QMF_TAPS; i++) {
        first = fx_wrap_add(first, fx_wrap_mul(dec->QmfDiff[i], ADPCM_QMF_COEFFS[i]));
        second = fx_wrap_add(second, fx_wrap_mul(dec->QmfSum[i], ADPCM_QMF_COEFFS[ADPCM_QMF_TAPS - 1 - i]));
    }
    // The low 16 bits, unsaturated.
    out[0] = (int16_t)(first >> ADPCM_QMF_OUTPUT_SHIFT);
    out[1] = (int16_t)(second >> ADPCM_QMF_OUTPUT_SHIFT);
}

uint32_t adpcm_decode(AdpcmDecoder* dec, const uint8_t** read_ptr, const uint8_t* data_end, int16_t* out,
                      uint32_t n) {
    // Held samples first, oldest first; the rest stay held in order.
    uint32_t delivered = n < dec->SurplusCount ? n : dec->SurplusCount;
    for (uint32_t i = 0; i < delivered; i++)
        out[i] = dec->Surplus[i];
    for (uint32_t i = delivered; i < dec->SurplusCount; i++)
        dec->Surplus[i - delivered] = dec->Surplus[i];
    dec->SurplusCount = (uint8_t)(dec->SurplusCount - delivered);

    const uint8_t* p = *read_ptr;
    while (delivered < n) {
        if (data_end - p < ADPCM_STEP_BYTES) {
            memset(out + delivered, 0, (n - delivered) * sizeof *out);
            break;
        }
        int16_t step[ADPCM_STEP_SAMPLES];
        adpcm_decode_byte(dec, p[0], &step[0]);
        adpcm_decode_byte(dec, p[1], &step[2]);
        p += ADPCM_STEP_BYTES;
        const uint32_t take = n - delivered < ADPCM_STEP_SAMPLES ? n - delivered : ADPCM_STEP_SAMPLES;
        for (uint32_t i = 0; i < take; i++)
            out[delivered + i] = step[i];
        delivered += take;
        dec->SurplusCount = (uint8_t)(ADPCM_STEP_SAMPLES - take);
        for (uint32_t i = 0; i < dec->SurplusCount; i++)
            dec->Surplus[i] = step[take + i];
    }
    *read_ptr = p;
    return delivered;
}
