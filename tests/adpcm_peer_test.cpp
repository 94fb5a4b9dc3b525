// The ADPCM decoder against a real G.722 peer (libspandsp), and the content encoder's round
// trip, on speech and on music.
// SPDX-License-Identifier: GPL-2.0-or-later
#include <gtest/gtest.h>

#include <math.h>
#include <spandsp.h>

#include <algorithm>
#include <string>
#include <vector>

#include "adpcm/adpcm_codec.h"
#include "authoring/adpcm_encoder.h"
#include "host/audio_file.h"

namespace {

// Our decoder is G.722's without its limiters and one bit lower at the output, so where the
// peer's limiters stay idle every sample is the peer's halved; the rest is rounding.
const double PEER_MIN_SNR_DB = 60.0;
// G.722 at 64 kbit/s keeps speech and music around 25-30 dB above its coding noise.
const double ROUND_TRIP_MIN_SNR_DB = 22.0;
// Delay of the analysis and synthesis QMF pair, in samples.
const size_t QMF_DELAY = 22;

double snr_db(const std::vector<double>& reference, const std::vector<double>& test, size_t lag) {
    double signal = 0, noise = 0;
    for (size_t i = 0; i < reference.size() && i + lag < test.size(); i++) {
        const double e = test[i + lag] - reference[i];
        signal += reference[i] * reference[i];
        noise += e * e;
    }
    return 10.0 * log10(signal / noise);
}

std::vector<double> scaled(const std::vector<int16_t>& samples, double gain) {
    std::vector<double> out(samples.size());
    for (size_t i = 0; i < samples.size(); i++)
        out[i] = samples[i] * gain;
    return out;
}

std::vector<int16_t> speech() {
    std::vector<int16_t> samples;
    std::string error;
    EXPECT_TRUE(
        kestrel::read_audio_mono(KESTREL_SOURCE_DIR "/tests/data/speech_16k.flac", 16000, samples, error))
        << error;
    samples.resize(samples.size() / 4 * 4);
    return samples;
}

// Three seconds of a C major chord plucked twice a second: four notes of five harmonics each.
std::vector<int16_t> music() {
    const double notes[] = {261.63, 329.63, 392.00, 523.25};
    std::vector<int16_t> samples(48000);
    for (size_t i = 0; i < samples.size(); i++) {
        const double t = i / 16000.0;
        double v = 0;
        for (double f : notes)
            for (int h = 1; h <= 5; h++)
                v += sin(2 * M_PI * f * h * t) / h * exp(-2 * fmod(t, 0.5));
        samples[i] = (int16_t)lrint(v * 3000);
    }
    return samples;
}

// spandsp puts the high band in bits 7..6; this codec keeps it in bits 1..0.
uint8_t from_g722_octet(uint8_t octet) {
    return ADPCM_CODE_BYTE(octet & 0x3f, octet >> 6);
}
uint8_t to_g722_octet(uint8_t code) {
    return (uint8_t)((code >> 2) | ((code & 3) << 6));
}

std::vector<int16_t> spandsp_decode(const std::vector<uint8_t>& octets) {
    g722_decode_state_t* decoder = g722_decode_init(nullptr, 64000, 0);
    std::vector<int16_t> out(2 * octets.size());
    out.resize(g722_decode(decoder, out.data(), octets.data(), (int)octets.size()));
    g722_decode_free(decoder);
    return out;
}

std::vector<int16_t> our_decode(const std::vector<uint8_t>& codes) {
    AdpcmDecoder decoder;
    adpcm_decoder_init(&decoder);
    std::vector<int16_t> out(2 * codes.size());
    const uint8_t* p = codes.data();
    adpcm_decode(&decoder, &p, codes.data() + codes.size(), out.data(), (uint32_t)out.size());
    return out;
}

struct Signal {
    const char* name;
    std::vector<int16_t> (*make)();
};
const Signal SIGNALS[] = {{"speech", speech}, {"music", music}};

TEST(AdpcmPeer, DecodesSpandspG722LikeSpandsp) {
    for (const Signal& signal : SIGNALS) {
        const std::vector<int16_t> pcm = signal.make();
        g722_encode_state_t* encoder = g722_encode_init(nullptr, 64000, 0);
        std::vector<uint8_t> octets(pcm.size() / 2);
        octets.resize(g722_encode(encoder, octets.data(), pcm.data(), (int)pcm.size()));
        g722_encode_free(encoder);

        std::vector<uint8_t> codes(octets.size());
        std::transform(octets.begin(), octets.end(), codes.begin(), from_g722_octet);
        const std::vector<int16_t> ours = our_decode(codes);
        const std::vector<int16_t> theirs = spandsp_decode(octets);
        ASSERT_EQ(ours.size(), theirs.size());
        size_t halved = 0;
        for (size_t i = 0; i < ours.size(); i++)
            halved += ours[i] == theirs[i] >> 1;
        const double snr = snr_db(scaled(theirs, 1.0), scaled(ours, 2.0), 0);
        printf("[ peer     ] %s: SNR %.1f dB against spandsp, %zu of %zu samples its output halved\n",
               signal.name, snr, halved, ours.size());
        EXPECT_GE(snr, PEER_MIN_SNR_DB) << signal.name;
    }
}

TEST(AdpcmPeer, EncoderRoundTripKeepsTheSignal) {
    for (const Signal& signal : SIGNALS) {
        const std::vector<int16_t> pcm = signal.make();
        std::vector<int16_t> predicted;
        const std::vector<uint8_t> codes = kestrel::adpcm_encode(pcm, &predicted);
        EXPECT_EQ(our_decode(codes), predicted) << signal.name << ": the encoder tracks the library decoder";

        const double snr = snr_db(scaled(pcm, 1.0), scaled(predicted, 2.0), QMF_DELAY);
        std::vector<uint8_t> octets(codes.size());
        std::transform(codes.begin(), codes.end(), octets.begin(), to_g722_octet);
        const double peer_snr = snr_db(scaled(spandsp_decode(octets), 1.0), scaled(predicted, 2.0), 0);
        printf("[ encoder  ] %s: round trip SNR %.1f dB, spandsp decodes it to within %.1f dB\n", signal.name,
               snr, peer_snr);
        EXPECT_GE(snr, ROUND_TRIP_MIN_SNR_DB) << signal.name;
        EXPECT_GE(peer_snr, PEER_MIN_SNR_DB) << signal.name;
    }
}

// Driven four times too hard (clipping at full scale), where G.722's limiters would act, the
// encoder still predicts every sample the codec plays: both run the library's arithmetic.
TEST(AdpcmPeer, EncoderAndCodecAgreeAtFullScale) {
    std::vector<int16_t> loud = speech();
    for (int16_t& s : loud)
        s = (int16_t)std::clamp(s * 4, -32768, 32767);
    std::vector<int16_t> predicted;
    kestrel::AdpcmContentSpec spec;
    const std::vector<uint8_t> content =
        kestrel::adpcm_build_content(spec, kestrel::adpcm_encode(loud, &predicted));
    CodecStreamInfo info = {};
    info.ContentLength = (uint32_t)content.size();
    void* stream = adpcm_create(nullptr, content.data(), &info);
    ASSERT_NE(stream, nullptr);
    adpcm_reset(stream);
    std::vector<int16_t> played(predicted.size());
    for (size_t at = 0; at < played.size(); at += 1000)
        adpcm_render(stream, played.data() + at, (uint16_t)std::min<size_t>(1000, played.size() - at));
    adpcm_destroy(stream);
    EXPECT_EQ(played, predicted);
    const int16_t peak = *std::max_element(played.begin(), played.end());
    EXPECT_GT(peak, 12000) << "the decoded signal reaches near the half range";
}

} // namespace
