// Encoder for sub-band ADPCM content: the G.722 64 kbit/s encoder (analysis QMF, 6-bit low band,
// 2-bit high band) whose quantisers choose the code nearest to the signal and whose state is
// advanced by the library decoder itself, so what it writes decodes exactly as it predicted.
// SPDX-License-Identifier: GPL-2.0-or-later
#pragma once

#include <stdint.h>

#include <string>
#include <vector>

#include "adpcm/adpcm_codec.h"

namespace kestrel {

// One loop segment in decoded sample positions.
struct AdpcmLoopSpec {
    uint32_t start = 0;
    uint32_t end = 0;
    uint16_t count = 1; // passes
};

// What goes into the header and the segment table.
struct AdpcmContentSpec {
    uint16_t sample_rate = 16000; // header rate: 8000, 11000, 16000, 20000 or 22000
    uint8_t loop_mode = ADPCM_LOOP_TOTAL;
    uint16_t trailing_silence_ms = 0;
    std::vector<AdpcmLoopSpec> loops;
};

// Encodes a stream two samples at a time. The decoder plays the result at half the input's
// scale (the library's output headroom): a full-scale input decodes to +-16384.
class AdpcmEncoder {
  public:
    AdpcmEncoder();
    // Encodes the pair (first, then second) into one code byte; decoded receives the two samples
    // the library decoder produces from it.
    uint8_t encode_pair(int16_t first, int16_t second, int16_t decoded[2]);

  private:
    int32_t history_[2 * ADPCM_QMF_TAPS] = {}; // input samples, newest first
    AdpcmDecoder decoder_;
};

// Encodes PCM at the content's playback rate. The input is padded with silence to whole decoder
// steps (four samples), so the code byte count is even. When decoded is given it receives what
// the library decoder makes of the result.
std::vector<uint8_t> adpcm_encode(const std::vector<int16_t>& pcm, std::vector<int16_t>* decoded = nullptr);

// Checks that content of `samples` decoded samples can hold the content described by `spec` as the player reads it:
// every loop lies inside the audio, loops come in order without overlapping, a chain starts at
// 0 and runs without gaps to the end of the audio, and the duration the player computes (all
// passes, in 32-bit milliseconds times the header rate) does not overflow. False with a message.
bool adpcm_check_content(const AdpcmContentSpec& spec, uint32_t samples, std::string& error);

// Builds the content: header, segment table and code bytes.
std::vector<uint8_t> adpcm_build_content(const AdpcmContentSpec& spec, const std::vector<uint8_t>& codes);

} // namespace kestrel
