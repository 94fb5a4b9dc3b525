// kestrel-tool speex: encodes speech into a raw Speex stream for the phone.
// SPDX-License-Identifier: GPL-2.0-or-later
#include <stdio.h>

#include "authoring/speex_encoder.h"
#include "commands.h"
#include "host/content_file.h"
#include "speex/speex_codec.h"

namespace {

// Fields of options keep the defaults of SpeexEncodeOptions unless the matching option is given on
// the command line.
struct SpeexArgs {
    std::string input, output;
    kestrel::SpeexEncodeOptions options;
};

int run_speex(const SpeexArgs& args) {
    const std::string& input = args.input;
    const std::string& output = args.output;
    const kestrel::SpeexEncodeOptions& options = args.options;
    std::vector<uint8_t> stream;
    std::string error;
    size_t frames = 0;
    // The output-versus-input check runs first, so the input is never overwritten; the file is
    // written only when encoding succeeded, and any failure exits 1.
    if (!kestrel::check_output_is_not_input(output, {input}, error) ||
        !kestrel::encode_speex_file(input, options, stream, error, &frames) ||
        !kestrel::write_file(output, stream.data(), stream.size(), error)) {
        fprintf(stderr, "speex: %s\n", error.c_str());
        return 1;
    }
    // The seconds figure assumes 8000 Hz: with 20 ms frames, 50 frames print as 1.00 s.
    printf("%s: %zu frames (%.2f s) in chunks of %d, quality %d, %zu bytes\n", output.c_str(), frames,
           (double)frames * SPEEX_FRAME_SAMPLES / 8000.0, options.frames_per_chunk, options.quality,
           stream.size());
    return 0;
}

kestrel::ToolRunner setup_speex(CLI::App& command) {
    auto args = std::make_shared<SpeexArgs>();
    command.footer(
        "Encodes an audio file (WAV, FLAC, AIFF, ... mixed down to mono and resampled to 8000 Hz)\n"
        "with libspeex's narrowband encoder into the phone's raw Speex stream: \"RAWSPX\", the\n"
        "frames per chunk, length-prefixed chunks of 20 ms frames and a terminating zero length\n"
        "byte.");
    command.add_option("INPUT", args->input, "the audio file to encode")
        ->required()
        ->type_name("FILE")
        ->check(kestrel::NON_EMPTY_PATH);
    command.add_option("-o,--output", args->output, "the stream to write")
        ->type_name("OUTPUT")
        ->required()
        ->check(kestrel::NON_EMPTY_PATH);
    // A chunk's length is one prefix byte, hence the 255-byte limit; with more frames per chunk
    // each frame must be smaller, which lower qualities give.
    command
        .add_option(
            "--frames-per-chunk", args->options.frames_per_chunk,
            "frames in each chunk (default 1); a chunk holds at most 255 bytes, so larger counts need "
            "lower qualities")
        ->type_name("N")
        ->check(CLI::Range(1, SPEEX_FRAMES_PER_CHUNK_MAX));
    command
        .add_option("--quality", args->options.quality, "libspeex narrowband quality (default 8, 15 kbit/s)")
        ->type_name("Q")
        ->check(CLI::Range(0, 10));
    // No check follows parsing, so the runner needs only the arguments and not the command.
    return [args] { return run_speex(*args); };
}

} // namespace

KESTREL_TOOL_COMMAND(speex, "encode speech into a raw Speex stream (RAWSPX)", setup_speex);
