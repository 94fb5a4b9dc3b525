// kestrel-tool adpcm: encodes an audio file into sub-band ADPCM content.
// SPDX-License-Identifier: GPL-2.0-or-later
#include <math.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "adpcm/adpcm_codec.h"
#include "authoring/adpcm_encoder.h"
#include "commands.h"
#include "host/audio_file.h"
#include "host/content_file.h"

namespace {

// Samples the analysis and synthesis filters delay the signal by.
const size_t ADPCM_CODEC_DELAY = 22;

// Only plain digits are accepted, with no sign, space or empty text. Twelve digits at most stay
// far below 2^64, so strtoull cannot overflow before the max check. For example, "65536" with max
// 65535 is refused.
bool parse_number(const std::string& text, uint64_t max, uint64_t& value) {
    if (text.empty() || text.size() > 12 || text.find_first_not_of("0123456789") != std::string::npos)
        return false;
    value = strtoull(text.c_str(), nullptr, 10);
    return value <= max;
}

// A position in samples of the encoded stream, or in milliseconds with "ms", rounded down to a
// decoder step.
// END given as "end": the last sample of the audio, known once it has been read.
const uint32_t POSITION_END = UINT32_MAX;

// "end" gives the sentinel. A trailing "ms" needs at least one digit before it, so a bare "ms" is
// parsed as a number and refused. Milliseconds convert through 64 bits: "250ms" at 16000 Hz gives
// 4000. The result is rounded down to a multiple of ADPCM_STEP_SAMPLES; with 4-sample steps, 4003
// becomes 4000.
bool parse_position(const std::string& text, uint32_t play_rate, uint32_t& position) {
    if (text == "end") {
        position = POSITION_END;
        return true;
    }
    const bool in_ms = text.size() > 2 && text.compare(text.size() - 2, 2, "ms") == 0;
    uint64_t value;
    if (!parse_number(in_ms ? text.substr(0, text.size() - 2) : text, 0xffffffffu, value))
        return false;
    if (in_ms)
        value = value * play_rate / 1000;
    // A millisecond value can exceed 32 bits after scaling by play_rate, so the range is checked
    // again after the conversion.
    if (value > 0xffffffffu)
        return false;
    position = (uint32_t)(value / ADPCM_STEP_SAMPLES * ADPCM_STEP_SAMPLES);
    return true;
}

// These are the raw START, END and COUNT texts, kept until the play rate they depend on is known.
struct LoopText {
    std::string start, end, count;
};

// Exactly two colons are required: "0:end:3" splits into "0", "end" and "3", while "1:2" or
// "1:2:3:4" is refused. Empty fields pass here and fail later in parsing.
bool split_loop(const std::string& text, LoopText& loop) {
    const size_t first = text.find(':');
    const size_t second = first == std::string::npos ? first : text.find(':', first + 1);
    if (second == std::string::npos || text.find(':', second + 1) != std::string::npos)
        return false;
    loop = {text.substr(0, first), text.substr(first + 1, second - first - 1), text.substr(second + 1)};
    return true;
}

// Each input sample is compared with the decoded sample ADPCM_CODEC_DELAY later. The decoded value
// is doubled because it plays at half scale. Pairs beyond either vector's end are left out, and
// zero noise reports infinity.
double snr_db(const std::vector<int16_t>& input, const std::vector<int16_t>& decoded) {
    double signal = 0, noise = 0;
    for (size_t i = 0; i < input.size() && i + ADPCM_CODEC_DELAY < decoded.size(); i++) {
        const double e = 2.0 * decoded[i + ADPCM_CODEC_DELAY] - input[i];
        signal += (double)input[i] * input[i];
        noise += e * e;
    }
    return noise > 0 ? 10 * log10(signal / noise) : INFINITY;
}

struct AdpcmArgs {
    std::string input, output;
    unsigned rate = 16000;
    unsigned silence = 0;
    std::string mode = "total";
    std::vector<std::string> loops;
};

// Every argument is checked before any file is touched. Then the audio is read at the play rate
// and encoded, "end" loop ends are resolved, and the content is checked, built, written and
// summarised.
int run_adpcm(const CLI::App& command, const AdpcmArgs& args) {
    const std::string& input = args.input;
    const std::string& output = args.output;
    if (args.loops.size() > ADPCM_MAX_SEGMENTS)
        return kestrel::usage_error(command, "at most 255 loops");
    std::vector<LoopText> loop_texts;
    for (const std::string& text : args.loops) {
        LoopText loop;
        if (!split_loop(text, loop))
            return kestrel::usage_error(command, "--loop takes START:END:COUNT");
        loop_texts.push_back(loop);
    }

    kestrel::AdpcmContentSpec spec;
    spec.sample_rate = (uint16_t)args.rate;
    spec.loop_mode = args.mode == "extra"   ? ADPCM_LOOP_EXTRA
                     : args.mode == "chain" ? ADPCM_LOOP_CHAIN
                                            : ADPCM_LOOP_TOTAL;
    spec.trailing_silence_ms = (uint16_t)args.silence;
    // The header rate is mapped to the rate the codec actually plays. That is the rate the audio
    // is resampled to and the rate "ms" positions use, for example 11025 Hz for 11000.
    const uint32_t play_rate = codec_native_rate(adpcm_rate_code(spec.sample_rate) << CODEC_FLAG_RATE_SHIFT);
    for (const LoopText& text : loop_texts) {
        kestrel::AdpcmLoopSpec loop;
        uint64_t count;
        // The END sentinel is accepted only as END, and COUNT must be 1 to 65535.
        if (!parse_position(text.start, play_rate, loop.start) ||
            !parse_position(text.end, play_rate, loop.end) || loop.start == POSITION_END ||
            !parse_number(text.count, 65535, count) || count == 0)
            return kestrel::usage_error(command, "--loop " + text.start + ":" + text.end + ":" + text.count +
                                                     ": positions are samples or NNNms, COUNT is 1 to 65535");
        // An END of "end" holds UINT32_MAX here, so it always passes this check and is resolved
        // after encoding.
        if (loop.end <= loop.start)
            return kestrel::usage_error(command, "--loop " + text.start + ":" + text.end +
                                                     ": END must lie after START");
        loop.count = (uint16_t)count;
        spec.loops.push_back(loop);
    }

    std::string error;
    if (!kestrel::check_output_is_not_input(output, {input}, error)) {
        fprintf(stderr, "adpcm: %s\n", error.c_str());
        return 1;
    }
    std::vector<int16_t> pcm;
    if (!kestrel::read_audio_mono(input, play_rate, pcm, error)) {
        fprintf(stderr, "adpcm: %s\n", error.c_str());
        return 1;
    }
    std::vector<int16_t> decoded;
    const std::vector<uint8_t> codes = kestrel::adpcm_encode(pcm, &decoded);
    // The decoded length is known only after encoding, so "end" becomes that sample count here.
    for (kestrel::AdpcmLoopSpec& loop : spec.loops) {
        if (loop.end == POSITION_END)
            loop.end = (uint32_t)decoded.size();
    }
    // The size test comes first, so the (uint32_t) cast passed to adpcm_check_content is exact
    // whenever it is reached.
    if (decoded.size() > UINT32_MAX || !kestrel::adpcm_check_content(spec, (uint32_t)decoded.size(), error)) {
        fprintf(stderr, "adpcm: %s: %s\n", input.c_str(),
                decoded.size() > UINT32_MAX ? "too long for ADPCM content" : error.c_str());
        return 1;
    }
    // Room is left for the header and a full segment table, so the content's size fits in 32 bits
    // for the casts below.
    if (codes.size() > 0xffffffffu - ADPCM_HEADER_BYTES - ADPCM_MAX_SEGMENTS * ADPCM_SEGMENT_BYTES) {
        fprintf(stderr, "adpcm: %s is too long for ADPCM content\n", input.c_str());
        return 1;
    }
    const std::vector<uint8_t> content = kestrel::adpcm_build_content(spec, codes);
    if (!kestrel::write_file(output, content.data(), content.size(), error)) {
        fprintf(stderr, "adpcm: %s\n", error.c_str());
        return 1;
    }
    // The written content is read back through the codec's own header reader, so the reported
    // duration is the one the content declares.
    AdpcmHeader header;
    adpcm_read_header(content.data(), (uint32_t)content.size(), &header);
    const uint32_t duration = adpcm_duration_ms(&header, content.data() + ADPCM_HEADER_BYTES);
    // Duration is printed as seconds and milliseconds: 12345 ms shows as "12.345 s".
    printf("%s: %zu samples at %u Hz (header %u Hz), %zu code bytes, %zu loop segments, duration %u.%03u s, "
           "round-trip SNR %.1f dB\n",
           output.c_str(), decoded.size(), play_rate, spec.sample_rate, codes.size(), spec.loops.size(),
           duration / 1000, duration % 1000, snr_db(pcm, decoded));
    return 0;
}

// The returned runner captures command by reference for usage errors, so the CLI::App must outlive
// it; args is shared so that the runner keeps it alive.
kestrel::ToolRunner setup_adpcm(CLI::App& command) {
    auto args = std::make_shared<AdpcmArgs>();
    command.footer(
        "Encodes an audio file (WAV, AIFF, FLAC, ...; stereo is mixed down) into ADPCM content\n"
        "for the phone's library. The audio is resampled to the rate the content plays at and\n"
        "plays back at half its input scale (the library's output headroom).\n\n"
        "Loop positions are samples of the encoded stream, or milliseconds with an \"ms\" suffix;\n"
        "both are rounded down to the decoder's 4-sample steps. END may also be \"end\", the end of\n"
        "the audio. Loops come in order without overlapping. Loop modes total and extra play\n"
        "alike and differ only in the duration the content reports (extra counts one pass more\n"
        "per segment); in chain mode the segments follow each other and cover the audio, each\n"
        "played COUNT times, and the duration counts only them.");
    command.add_option("INPUT", args->input, "the audio file to encode")
        ->required()
        ->type_name("FILE")
        ->check(kestrel::NON_EMPTY_PATH);
    command.add_option("-o,--output", args->output, "the content file to write")
        ->type_name("OUTPUT")
        ->required()
        ->check(kestrel::NON_EMPTY_PATH);
    command
        .add_option(
            "--rate", args->rate,
            "header rate (default 16000); 11000 and 22000 play at 11025 and 22050 Hz, so the audio is "
            "resampled to those")
        ->type_name("HZ")
        ->check(CLI::IsMember({8000u, 11000u, 16000u, 20000u, 22000u}));
    // allow_extra_args(false) makes each --loop take one value, so several segments need the
    // option repeated.
    command
        .add_option("--loop", args->loops,
                    "a loop segment (up to 255): the stretch from START to END plays COUNT times (1-65535)")
        ->type_name("START:END:COUNT")
        ->allow_extra_args(false);
    command
        .add_option("--loop-mode", args->mode,
                    "extra, total or chain: how the segments play and count (default total)")
        ->type_name("MODE")
        ->check(CLI::IsMember({"extra", "total", "chain"}));
    command.add_option("--silence", args->silence, "silence after the last sample")
        ->type_name("MS")
        ->check(CLI::Range(0u, 65535u));
    return [&command, args] { return run_adpcm(command, *args); };
}

} // namespace

KESTREL_TOOL_COMMAND(adpcm, "encode an audio file into ADPCM content", setup_adpcm);
