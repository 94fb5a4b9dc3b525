// kestrel-tool speex: encodes speech into a raw Speex stream for the phone.
// SPDX-License-Identifier: GPL-2.0-or-later
#include <stdio.h>
#include <stdlib.h>

#include "authoring/speex_encoder.h"
#include "commands.h"
#include "host/content_file.h"
#include "speex/speex_codec.h"

namespace {

const char SPEEX_USAGE[] =
    "usage: kestrel-tool speex INPUT -o OUTPUT.spx [--frames-per-chunk N] [--quality Q]\n";

void print_help() {
    printf("%s\n"
           "Encodes an audio file (WAV, FLAC, AIFF, ... mixed down to mono and resampled to\n"
           "8000 Hz) with libspeex's narrowband encoder into the phone's raw Speex stream:\n"
           "\"RAWSPX\", the frames per chunk, length-prefixed chunks of 20 ms frames and a\n"
           "terminating zero length byte.\n\n"
           "options:\n"
           "  -o FILE                 the stream to write\n"
           "  --frames-per-chunk N    frames in each chunk, 1-255 (default 1); a chunk holds\n"
           "                          at most 255 bytes, so larger counts need lower qualities\n"
           "  --quality Q             libspeex narrowband quality, 0-10 (default 8, 15 kbit/s)\n",
           SPEEX_USAGE);
}

bool parse_int(const std::string& text, int low, int high, int& value) {
    char* end = nullptr;
    const long parsed = strtol(text.c_str(), &end, 10);
    if (text.empty() || *end != '\0' || parsed < low || parsed > high)
        return false;
    value = (int)parsed;
    return true;
}

int run_speex(const std::vector<std::string>& args) {
    std::string input, output;
    kestrel::SpeexEncodeOptions options;
    for (size_t i = 0; i < args.size(); i++) {
        const std::string& arg = args[i];
        if (arg == "--help" || arg == "-h") {
            print_help();
            return 0;
        }
        const bool takes_value = arg == "-o" || arg == "--frames-per-chunk" || arg == "--quality";
        if (takes_value && i + 1 >= args.size()) {
            fprintf(stderr, "speex: %s needs a value\n%s", arg.c_str(), SPEEX_USAGE);
            return 2;
        }
        if (arg == "-o") {
            output = args[++i];
        } else if (arg == "--frames-per-chunk") {
            if (!parse_int(args[++i], 1, SPEEX_FRAMES_PER_CHUNK_MAX, options.frames_per_chunk)) {
                fprintf(stderr, "speex: --frames-per-chunk takes 1 to 255\n");
                return 2;
            }
        } else if (arg == "--quality") {
            if (!parse_int(args[++i], 0, 10, options.quality)) {
                fprintf(stderr, "speex: --quality takes 0 to 10\n");
                return 2;
            }
        } else if (arg.size() > 1 && arg[0] == '-') {
            fprintf(stderr, "speex: unknown option '%s'\n%s", arg.c_str(), SPEEX_USAGE);
            return 2;
        } else if (input.empty()) {
            input = arg;
        } else {
            fprintf(stderr, "speex: more than one input file\n%s", SPEEX_USAGE);
            return 2;
        }
    }
    if (input.empty() || output.empty()) {
        fprintf(stderr, "speex: %s\n%s", input.empty() ? "no input file" : "no output file (-o)",
                SPEEX_USAGE);
        return 2;
    }

    std::vector<uint8_t> stream;
    std::string error;
    size_t frames = 0;
    if (!kestrel::encode_speex_file(input, options, stream, error, &frames) ||
        !kestrel::write_file(output, stream.data(), stream.size(), error)) {
        fprintf(stderr, "speex: %s\n", error.c_str());
        return 1;
    }
    printf("%s: %zu frames (%.2f s) in chunks of %d, quality %d, %zu bytes\n", output.c_str(), frames,
           (double)frames * SPEEX_FRAME_SAMPLES / 8000.0, options.frames_per_chunk, options.quality,
           stream.size());
    return 0;
}

} // namespace

KESTREL_TOOL_COMMAND(speex, "encode speech into a raw Speex stream (RAWSPX)", run_speex);
