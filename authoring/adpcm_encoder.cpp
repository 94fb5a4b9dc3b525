// SPDX-License-Identifier: GPL-2.0-or-later
#include "authoring/adpcm_encoder.h"

#include <stdlib.h>
#include <string.h>

#include "host/byte_writer.h"

namespace kestrel {

// The library initialises decoder_, so the first pair is predicted from the same state that a
// fresh decoder starts in when it plays the content. history_ starts zeroed through its member
// initialiser.
AdpcmEncoder::AdpcmEncoder() {
    adpcm_decoder_init(&decoder_);
}

// It filters the new pair into a low and a high band and picks, for each band, the code that lies
// nearest the decoder's current estimate. It then runs the library decoder on the chosen byte.
// That step moves decoder_ forward exactly as the player's decoder will, so each call depends on
// every earlier call to the same encoder.
uint8_t AdpcmEncoder::encode_pair(int16_t first, int16_t second, int16_t decoded[2]) {
    // Analysis QMF: even taps on the even delays, odd taps (the coefficients reversed) on the odd.
    memmove(&history_[2], &history_[0], (2 * ADPCM_QMF_TAPS - 2) * sizeof history_[0]);
    // The pair goes in after the shift by two: second is the newer sample, so it takes index 0 and
    // first takes index 1, keeping the history newest first.
    history_[1] = first;
    history_[0] = second;
    int32_t even = 0, odd = 0;
    // Each delay pair contributes one coefficient twice. The even delays run through the
    // coefficients in order, the odd delays run through them in reverse.
    for (int i = 0; i < ADPCM_QMF_TAPS; i++) {
        even += history_[2 * i] * ADPCM_QMF_COEFFS[i];
        odd += history_[2 * i + 1] * ADPCM_QMF_COEFFS[ADPCM_QMF_TAPS - 1 - i];
    }
    // The sum of the two phases gives the low band and the difference gives the high band. The
    // arithmetic shift by 14 rounds both toward negative infinity.
    const int32_t low = (even + odd) >> 14;
    const int32_t high = (even - odd) >> 14;

    // Each band takes the code whose reconstruction lies nearest its prediction error. Low-band
    // codes 0..3 are not used by G.722 encoders.
    const int32_t low_error = low - decoder_.LowEstimate;
    // The search starts from code 4. Because the comparison is strict, a tie keeps the lower code.
    uint8_t il = 4;
    for (uint8_t code = 5; code < 64; code++) {
        if (abs(low_error - adpcm_low_difference(&decoder_, code)) <
            abs(low_error - adpcm_low_difference(&decoder_, il)))
            il = code;
    }
    // The high band is searched the same way over all four 2-bit codes, against the decoder's own
    // high-band estimate.
    const int32_t high_error = high - decoder_.HighEstimate;
    uint8_t ih = 0;
    for (uint8_t code = 1; code < 4; code++) {
        if (abs(high_error - adpcm_high_difference(&decoder_, code)) <
            abs(high_error - adpcm_high_difference(&decoder_, ih)))
            ih = code;
    }
    const uint8_t byte = ADPCM_CODE_BYTE(il, ih);
    // Decoding the byte just chosen updates LowEstimate and HighEstimate for the next pair, and it
    // also fills decoded with what the player will output.
    adpcm_decode_byte(&decoder_, byte, decoded);
    return byte;
}

std::vector<uint8_t> adpcm_encode(const std::vector<int16_t>& pcm, std::vector<int16_t>* decoded) {
    // The size is rounded up to a whole number of decoder steps. With a step of 4, 5 input samples
    // pad to 8 and give 4 code bytes.
    const size_t padded = (pcm.size() + ADPCM_STEP_SAMPLES - 1) / ADPCM_STEP_SAMPLES * ADPCM_STEP_SAMPLES;
    std::vector<uint8_t> codes(padded / 2);
    if (decoded)
        decoded->assign(padded, 0);
    // A fresh encoder is used per call, so each stream starts from the decoder's reset state.
    AdpcmEncoder encoder;
    for (size_t k = 0; k < codes.size(); k++) {
        // Positions past the input are encoded as 0, which is the silence padding.
        const int16_t first = 2 * k < pcm.size() ? pcm[2 * k] : 0;
        const int16_t second = 2 * k + 1 < pcm.size() ? pcm[2 * k + 1] : 0;
        int16_t out[2];
        codes[k] = encoder.encode_pair(first, second, out);
        if (decoded) {
            (*decoded)[2 * k] = out[0];
            (*decoded)[2 * k + 1] = out[1];
        }
    }
    return codes;
}

// The index is shown 1-based: index 0 with start 100 and end 200 reads "loop 1 (100:200)".
static std::string loop_text(size_t index, const AdpcmLoopSpec& loop) {
    return "loop " + std::to_string(index + 1) + " (" + std::to_string(loop.start) + ":" +
           std::to_string(loop.end) + ")";
}

// The first rule broken sets error and returns false. On success error is left as it was.
bool adpcm_check_content(const AdpcmContentSpec& spec, uint32_t samples, std::string& error) {
    const std::vector<AdpcmLoopSpec>& loops = spec.loops;
    for (size_t i = 0; i < loops.size(); i++) {
        if (loops[i].end <= loops[i].start) {
            error = loop_text(i, loops[i]) + ": END must lie after START";
            return false;
        }
        // END is exclusive, so a loop may end exactly at samples.
        if (loops[i].end > samples) {
            error = loop_text(i, loops[i]) + " ends beyond the " + std::to_string(samples) +
                    " samples of the audio";
            return false;
        }
        // A loop may begin exactly where the previous one ends. Comparing with the previous loop
        // alone is enough, because each loop was already checked to end after it starts.
        if (i > 0 && loops[i].start < loops[i - 1].end) {
            error = loop_text(i, loops[i]) + " begins before " + loop_text(i - 1, loops[i - 1]) +
                    " ends: give loops in order, without overlaps";
            return false;
        }
    }
    if (spec.loop_mode == ADPCM_LOOP_CHAIN) {
        // In chain mode an empty loop list is refused.
        if (loops.empty() || loops.front().start != 0 || loops.back().end != samples) {
            error = "a chain must run from sample 0 to the end of the audio (sample " +
                    std::to_string(samples) + ", END may be given as \"end\")";
            return false;
        }
        for (size_t i = 1; i < loops.size(); i++) {
            if (loops[i].start != loops[i - 1].end) {
                error = "in a chain each loop begins where the one before ends; " + loop_text(i, loops[i]) +
                        " does not";
                return false;
            }
        }
    }
    // The player's duration: samples of every pass, times 1000, in 32 bits, over the header rate.
    uint64_t total = spec.loop_mode == ADPCM_LOOP_CHAIN ? 0 : samples;
    // Take 1000 samples and a loop 200:400 with count 3. In total mode the count includes the
    // first pass, giving 1000 + 200 × 2 = 1400. In other non-chain modes it gives 1000 + 200 × 3 =
    // 1600. A chain covers the audio with its loops, so it starts from 0 and sums only (end −
    // start) × count.
    for (const AdpcmLoopSpec& loop : loops)
        total += (uint64_t)(loop.end - loop.start) *
                 (spec.loop_mode == ADPCM_LOOP_TOTAL ? loop.count - 1u : (uint64_t)loop.count);
    if (total * 1000 > UINT32_MAX) {
        // A header rate of 0 is replaced by 1 here only, so the message's divisions cannot divide
        // by zero.
        const uint64_t rate = spec.sample_rate ? spec.sample_rate : 1;
        error = "the audio with its loop passes lasts " + std::to_string(total / rate) +
                " s, more than the player's duration arithmetic holds at a header rate of " +
                std::to_string(spec.sample_rate) + " Hz (" + std::to_string(UINT32_MAX / 1000 / rate) + " s)";
        return false;
    }
    return true;
}

// The header and the segment table are written big-endian, in the order tag, 4 zero bytes, rate,
// code byte count, loop mode, loop count, trailing silence. Each loop adds a 12-byte segment, and
// the code bytes come last.
std::vector<uint8_t> adpcm_build_content(const AdpcmContentSpec& spec, const std::vector<uint8_t>& codes) {
    const char* tag = ADPCM_TAG;
    // The tag and 4 bytes that are not interpreted, zeroed. (Copying the tag in, rather than
    // growing the vector from it, also keeps GCC 12 at -O3 from seeing a copy past its end.)
    std::vector<uint8_t> out(ADPCM_TAG_LENGTH + 4, 0);
    memcpy(out.data(), tag, ADPCM_TAG_LENGTH);
    out.reserve(ADPCM_HEADER_BYTES + spec.loops.size() * ADPCM_SEGMENT_BYTES + codes.size());
    put_be16(out, spec.sample_rate);
    put_be32(out, (uint32_t)codes.size());
    out.push_back(spec.loop_mode);
    out.push_back((uint8_t)spec.loops.size());
    put_be16(out, spec.trailing_silence_ms);
    for (const AdpcmLoopSpec& loop : spec.loops) {
        put_be32(out, loop.start);
        put_be32(out, loop.end);
        put_be16(out, loop.count);
        put_be16(out, 0); // not interpreted
    }
    // The code bytes are appended as given, with no padding.
    out.insert(out.end(), codes.begin(), codes.end());
    return out;
}

} // namespace kestrel
