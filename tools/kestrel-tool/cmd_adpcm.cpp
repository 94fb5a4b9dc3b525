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

const char ADPCM_USAGE[] =
    "usage: kestrel-tool adpcm INPUT -o OUTPUT.adp [--rate HZ] [--loop START:END:COUNT]...\n"
    "                          [--loop-mode extra|total|chain] [--silence MS]\n";

// Samples the analysis and synthesis filters delay the signal by.
const size_t ADPCM_CODEC_DELAY = 22;

void print_help() {
    printf("%s\n"
           "Encodes an audio file (WAV, AIFF, FLAC, ...; stereo is mixed down) into ADPCM content\n"
           "for the phone's library. The audio is resampled to the rate the content plays at and\n"
           "plays back at half its input scale (the library's output headroom).\n\n"
           "options:\n"
           "  -o OUTPUT        the content file to write\n"
           "  --rate HZ        header rate: 8000, 11000, 16000 (default), 20000 or 22000; 11000 and\n"
           "                   22000 play at 11025 and 22050 Hz, so the audio is resampled to those\n"
           "  --loop START:END:COUNT\n"
           "                   a loop segment (up to 255): the stretch from START to END plays COUNT\n"
           "                   times (1-65535). Positions are samples of the encoded stream, or\n"
           "                   milliseconds with an \"ms\" suffix; both are rounded down to the\n"
           "                   decoder's 4-sample steps\n"
           "  --loop-mode M    extra, total (default) or chain: total and extra play alike and differ\n"
           "                   only in the duration the content reports (extra counts one pass more\n"
           "                   per segment); in chain mode the segments follow each other and cover\n"
           "                   the audio, each played COUNT times, and the duration counts only them\n"
           "  --silence MS     silence after the last sample, 0-65535 ms\n",
           ADPCM_USAGE);
}

int usage_error(const std::string& message) {
    fprintf(stderr, "adpcm: %s\n%s", message.c_str(), ADPCM_USAGE);
    return 2;
}

bool parse_number(const std::string& text, uint64_t max, uint64_t& value) {
    if (text.empty() || text.size() > 12 || text.find_first_not_of("0123456789") != std::string::npos)
        return false;
    value = strtoull(text.c_str(), nullptr, 10);
    return value <= max;
}

// A position in samples of the encoded stream, or in milliseconds with "ms", rounded down to a
// decoder step.
bool parse_position(const std::string& text, uint32_t play_rate, uint32_t& position) {
    const bool in_ms = text.size() > 2 && text.compare(text.size() - 2, 2, "ms") == 0;
    uint64_t value;
    if (!parse_number(in_ms ? text.substr(0, text.size() - 2) : text, 0xffffffffu, value))
        return false;
    if (in_ms)
        value = value * play_rate / 1000;
    if (value > 0xffffffffu)
        return false;
    position = (uint32_t)(value / ADPCM_STEP_SAMPLES * ADPCM_STEP_SAMPLES);
    return true;
}

struct LoopText {
    std::string start, end, count;
};

bool split_loop(const std::string& text, LoopText& loop) {
    const size_t first = text.find(':');
    const size_t second = first == std::string::npos ? first : text.find(':', first + 1);
    if (second == std::string::npos || text.find(':', second + 1) != std::string::npos)
        return false;
    loop = {text.substr(0, first), text.substr(first + 1, second - first - 1), text.substr(second + 1)};
    return true;
}

double snr_db(const std::vector<int16_t>& input, const std::vector<int16_t>& decoded) {
    double signal = 0, noise = 0;
    for (size_t i = 0; i < input.size() && i + ADPCM_CODEC_DELAY < decoded.size(); i++) {
        const double e = 2.0 * decoded[i + ADPCM_CODEC_DELAY] - input[i];
        signal += (double)input[i] * input[i];
        noise += e * e;
    }
    return noise > 0 ? 10 * log10(signal / noise) : INFINITY;
}

int run_adpcm(const std::vector<std::string>& args) {
    std::string input, output;
    uint64_t rate = 16000, silence = 0;
    uint8_t mode = ADPCM_LOOP_TOTAL;
    std::vector<LoopText> loop_texts;
    for (size_t i = 0; i < args.size(); i++) {
        const std::string& arg = args[i];
        if (arg == "--help" || arg == "-h") {
            print_help();
            return 0;
        }
        const bool takes_value =
            arg == "-o" || arg == "--rate" || arg == "--loop" || arg == "--loop-mode" || arg == "--silence";
        if (takes_value && i + 1 >= args.size())
            return usage_error(arg + " needs a value");
        if (arg == "-o") {
            output = args[++i];
        } else if (arg == "--rate") {
            if (!parse_number(args[++i], 65535, rate) || !adpcm_rate_code((uint16_t)rate))
                return usage_error("--rate must be 8000, 11000, 16000, 20000 or 22000");
        } else if (arg == "--loop") {
            LoopText loop;
            if (!split_loop(args[++i], loop))
                return usage_error("--loop takes START:END:COUNT");
            loop_texts.push_back(loop);
        } else if (arg == "--loop-mode") {
            const std::string& name = args[++i];
            if (name == "extra")
                mode = ADPCM_LOOP_EXTRA;
            else if (name == "total")
                mode = ADPCM_LOOP_TOTAL;
            else if (name == "chain")
                mode = ADPCM_LOOP_CHAIN;
            else
                return usage_error("--loop-mode must be extra, total or chain");
        } else if (arg == "--silence") {
            if (!parse_number(args[++i], 65535, silence))
                return usage_error("--silence takes 0 to 65535 milliseconds");
        } else if (arg.size() > 1 && arg[0] == '-') {
            return usage_error("unknown option '" + arg + "'");
        } else if (input.empty()) {
            input = arg;
        } else {
            return usage_error("one INPUT only");
        }
    }
    if (input.empty())
        return usage_error("INPUT is missing");
    if (output.empty())
        return usage_error("-o OUTPUT is missing");
    if (loop_texts.size() > ADPCM_MAX_SEGMENTS)
        return usage_error("at most 255 loops");

    kestrel::AdpcmContentSpec spec;
    spec.sample_rate = (uint16_t)rate;
    spec.loop_mode = mode;
    spec.trailing_silence_ms = (uint16_t)silence;
    const uint32_t play_rate = codec_native_rate(adpcm_rate_code(spec.sample_rate) << CODEC_FLAG_RATE_SHIFT);
    for (const LoopText& text : loop_texts) {
        kestrel::AdpcmLoopSpec loop;
        uint64_t count;
        if (!parse_position(text.start, play_rate, loop.start) ||
            !parse_position(text.end, play_rate, loop.end) || !parse_number(text.count, 65535, count) ||
            count == 0)
            return usage_error("--loop " + text.start + ":" + text.end + ":" + text.count +
                               ": positions are samples or NNNms, COUNT is 1 to 65535");
        if (loop.end <= loop.start)
            return usage_error("--loop " + text.start + ":" + text.end + ": END must lie after START");
        loop.count = (uint16_t)count;
        spec.loops.push_back(loop);
    }

    std::string error;
    std::vector<int16_t> pcm;
    if (!kestrel::read_audio_mono(input, play_rate, pcm, error)) {
        fprintf(stderr, "adpcm: %s\n", error.c_str());
        return 1;
    }
    std::vector<int16_t> decoded;
    const std::vector<uint8_t> codes = kestrel::adpcm_encode(pcm, &decoded);
    for (const kestrel::AdpcmLoopSpec& loop : spec.loops) {
        if (loop.end > decoded.size()) {
            fprintf(stderr, "adpcm: loop %u:%u ends beyond the %zu samples of %s\n", loop.start, loop.end,
                    decoded.size(), input.c_str());
            return 1;
        }
    }
    if (codes.size() > 0xffffffffu - ADPCM_HEADER_BYTES - ADPCM_MAX_SEGMENTS * ADPCM_SEGMENT_BYTES) {
        fprintf(stderr, "adpcm: %s is too long for ADPCM content\n", input.c_str());
        return 1;
    }
    const std::vector<uint8_t> content = kestrel::adpcm_build_content(spec, codes);
    if (!kestrel::write_file(output, content.data(), content.size(), error)) {
        fprintf(stderr, "adpcm: %s\n", error.c_str());
        return 1;
    }
    AdpcmHeader header;
    adpcm_read_header(content.data(), (uint32_t)content.size(), &header);
    const uint32_t duration = adpcm_duration_ms(&header, content.data() + ADPCM_HEADER_BYTES);
    printf("%s: %zu samples at %u Hz (header %u Hz), %zu code bytes, %zu loop segments, duration %u.%03u s, "
           "round-trip SNR %.1f dB\n",
           output.c_str(), decoded.size(), play_rate, spec.sample_rate, codes.size(), spec.loops.size(),
           duration / 1000, duration % 1000, snr_db(pcm, decoded));
    return 0;
}

} // namespace

KESTREL_TOOL_COMMAND(adpcm, "encode an audio file into ADPCM content", run_adpcm);
