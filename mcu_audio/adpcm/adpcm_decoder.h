// Sub-band ADPCM decoder: the 64 kbit/s G.722 decoder (6-bit low band, 2-bit high band, two
// output samples per code byte) with this codec's byte layout, its few limiters and its own
// output scaling (half of the 16-bit range for a full-scale band signal).
//
// The arithmetic is signed 32-bit with arithmetic right shifts; products and sums wrap as they
// do on the phone (nothing is saturated unless a step says so). The content encoder of the tools
// tracks its state with these same functions, so encoder and decoder never drift apart.
// SPDX-License-Identifier: GPL-2.0-or-later
#pragma once

#include <stdint.h>

#define ADPCM_QMF_TAPS     12 /* coefficients of each receive QMF half */
#define ADPCM_STEP_BYTES   2  /* code bytes decoded per step */
#define ADPCM_STEP_SAMPLES 4  /* samples produced per step */

// Code byte layout: bits 7..2 the low-band code IL, bits 1..0 the high-band code IH (the
// reverse of the G.722 octet).
#define ADPCM_CODE_BYTE(il, ih) ((uint8_t)(((il) << 2) | ((ih)&3)))

// Adaptive predictor of one band: two poles, six zeros.
struct AdpcmBandPredictor {
    int32_t S;                      /* signal estimate */
    int32_t SZ;                     /* zero-section estimate */
    int32_t R1, R2;                 /* last two reconstructed signals */
    int32_t A1, A2;                 /* pole coefficients, Q14 */
    int32_t P1, P2;                 /* last two partially reconstructed signals */
    int32_t D1, D2, D3, D4, D5, D6; /* last six quantised differences, D1 newest */
    int32_t B1, B2, B3, B4, B5, B6; /* zero coefficients, Q14 */
};

struct AdpcmDecoder {
    int32_t LowEstimate;             /* low predictor's last output */
    int32_t LowScale;                /* low-band scale factor (DETL), 32 initially */
    int32_t HighEstimate;            /* high predictor's last output */
    int32_t HighScale;               /* high-band scale factor (DETH), 8 initially */
    int32_t QmfDiff[ADPCM_QMF_TAPS]; /* low - high reconstructed values, newest first */
    int32_t QmfSum[ADPCM_QMF_TAPS];  /* low + high reconstructed values, newest first */
    int32_t LowLogScale;             /* NBL, 0..18432 */
    int32_t HighLogScale;            /* NBH, 0..22528 */
    AdpcmBandPredictor Low;
    AdpcmBandPredictor High;
    uint8_t SurplusCount; /* 0..3 decoded samples held back for the next delivery */
    int16_t Surplus[3];   /* those samples, oldest first */
};

// The receive QMF coefficients H[0..11]; the encoder's analysis filter uses the same ones.
extern const int16_t ADPCM_QMF_COEFFS[ADPCM_QMF_TAPS];

// Every field 0, then LowScale 32 and HighScale 8.
void adpcm_decoder_init(AdpcmDecoder* decoder);

// The quantised low-band difference that code il (0..63) reconstructs with the current scale:
// (LowScale * QQ6[il]) >> 15.
int32_t adpcm_low_difference(const AdpcmDecoder* decoder, uint8_t il);
// The quantised high-band difference that code ih (0..3) gives with the current scale:
// (HighScale * QQ2[ih]) >> 15.
int32_t adpcm_high_difference(const AdpcmDecoder* decoder, uint8_t ih);

// Decodes one code byte into two samples (out[0] first), updating every decoder field except
// the held samples.
void adpcm_decode_byte(AdpcmDecoder* decoder, uint8_t code, int16_t out[2]);

// Updates a band predictor with the quantised difference d and returns its new signal
// estimate.
int32_t adpcm_band_update(AdpcmBandPredictor* predictor, int32_t d);

// Delivers n samples: held samples first, then steps of two code bytes read from *read_ptr,
// which advances by 2 per step; up to 3 samples a step produces beyond n are held. Reads stop
// at data_end: samples past it are delivered as zeros. Returns the samples that came from the
// content (n unless the data ran out).
uint32_t adpcm_decode(AdpcmDecoder* decoder, const uint8_t** read_ptr, const uint8_t* data_end, int16_t* out,
                      uint32_t n);
