// kestrel-tool render: renders content exactly as the simulator plays it, to a WAV or raw file.
// SPDX-License-Identifier: GPL-2.0-or-later
#include <math.h>
#include <stdio.h>
#include <stdlib.h>

#include "commands.h"
#include "host/audio_file.h"
#include "host/content_session.h"
#include "host/midi_playback.h"

namespace {

// Bounds for content that never reports its end, when --seconds is not given.
const double DEFAULT_SECONDS_PAST_DURATION = 60;
const double DEFAULT_SECONDS_WITHOUT_DURATION = 600;

const std::string RENDER_USAGE =
    std::string("usage: kestrel-tool render INPUT [-o OUTPUT] [--bank FILE] [--seconds S] [--progress]\n"
                "                           ") +
    kestrel::MIDI_OPTIONS_USAGE + "\n";

void print_help() {
    printf("%s\n"
           "Renders content (any file a codec of the phone's library recognises: MIDI, ADPCM,\n"
           "Speex, sound sequences, ...) exactly as the simulator plays it: blocks of 2000\n"
           "samples at 40000 Hz, until the content ends.\n\n"
           "options:\n"
           "  -o OUTPUT      .wav (16-bit mono 40000 Hz) or .raw (headerless 16-bit little-endian,\n"
           "                 like the simulator's raw copy); default: INPUT with .wav\n"
           "  --bank FILE    sound bank file handed to the codecs first (MIDI content; default: the\n"
           "                 bank installed beside the tool)\n"
           "  --seconds S    stop after S seconds; without it rendering stops 60 s after the\n"
           "                 content's stated duration (10 minutes when it states none), since\n"
           "                 content may never finish (looped, or a note held without end)\n"
           "  --progress     print \"progress MS\" after every second of rendered audio (MS: the\n"
           "                 milliseconds rendered so far), for programs that show a progress bar\n\n"
           "%s\n"
           "Prints one line: codec, duration, samples written, render time and real-time factor;\n"
           "for MIDI content a second line with the peak polyphony and whether an SP-MIDI message\n"
           "lowered the MIP limit.\n",
           RENDER_USAGE.c_str(), kestrel::MIDI_OPTIONS_HELP);
}

int usage_error(const std::string& message) {
    fprintf(stderr, "render: %s\n%s", message.c_str(), RENDER_USAGE.c_str());
    return 2;
}

// INPUT with its extension (if its file name has one) replaced by .wav.
std::string default_output(const std::string& input) {
    const size_t slash = input.find_last_of('/');
    const size_t dot = input.rfind('.');
    const bool has_extension = dot != std::string::npos && (slash == std::string::npos || dot > slash + 1);
    return (has_extension ? input.substr(0, dot) : input) + ".wav";
}

int run_render(const std::vector<std::string>& args) {
    std::string input, output, bank_path;
    double seconds = 0;
    bool progress = false;
    kestrel::MidiPlaybackOptions midi;
    for (size_t i = 0; i < args.size(); i++) {
        const std::string& arg = args[i];
        if (arg == "--help" || arg == "-h") {
            print_help();
            return 0;
        }
        std::string midi_error;
        const int midi_option = kestrel::parse_midi_option(args, i, midi, midi_error);
        if (midi_option < 0)
            return usage_error(midi_error);
        if (midi_option > 0)
            continue;
        const bool takes_value = arg == "-o" || arg == "--bank" || arg == "--seconds";
        if (takes_value && i + 1 >= args.size())
            return usage_error(arg + " needs a value");
        if (arg == "--progress") {
            progress = true;
        } else if (arg == "-o") {
            output = args[++i];
        } else if (arg == "--bank") {
            bank_path = args[++i];
        } else if (arg == "--seconds") {
            char* end = nullptr;
            seconds = strtod(args[++i].c_str(), &end);
            if (*end || !(seconds > 0) || seconds > 1e6)
                return usage_error("--seconds needs a number of seconds above 0");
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
        output = default_output(input);
    kestrel::PcmFileFormat format;
    if (!kestrel::pcm_file_format_for(output, format))
        return usage_error("OUTPUT must end in .wav or .raw");

    std::string error;
    kestrel::BankImage bank;
    if (!kestrel::load_tool_bank(bank, bank_path, error)) {
        fprintf(stderr, "render: %s\n", error.c_str());
        return 1;
    }
    kestrel::ContentSession session;
    if (session.load_file(input, error) != kestrel::ContentSession::LoadResult::Loaded) {
        fprintf(stderr, "render: %s\n", error.c_str());
        return 1;
    }
    if (!kestrel::apply_midi_options(session, midi, error)) {
        fprintf(stderr, "render: %s\n", error.c_str());
        return 1;
    }
    kestrel::PcmFileWriter writer;
    if (!writer.open(output, format, CODEC_OUTPUT_RATE, error)) {
        fprintf(stderr, "render: %s\n", error.c_str());
        return 1;
    }
    if (seconds <= 0) {
        const uint32_t duration = session.duration_ms();
        seconds = duration > 0 ? duration / 1000.0 + DEFAULT_SECONDS_PAST_DURATION
                               : DEFAULT_SECONDS_WITHOUT_DURATION;
    }
    const uint64_t max_samples = (uint64_t)llround(seconds * CODEC_OUTPUT_RATE);
    kestrel::RenderSummary summary;
    kestrel::MidiPlaybackMonitor monitor;
    const bool written = kestrel::render_session(
        session, max_samples,
        [&](const int16_t* samples, size_t count) {
            monitor.observe(session);
            if (!writer.write(samples, count, error))
                return false;
            const uint64_t done = writer.samples_written();
            if (progress && done / CODEC_OUTPUT_RATE != (done - count) / CODEC_OUTPUT_RATE) {
                printf("progress %llu\n", (unsigned long long)(done * 1000 / CODEC_OUTPUT_RATE));
                fflush(stdout);
            }
            return true;
        },
        summary);
    if (!written || !writer.close(error)) {
        fprintf(stderr, "render: %s\n", error.c_str());
        return 1;
    }
    const double audio_seconds = (double)summary.samples / CODEC_OUTPUT_RATE;
    const uint32_t duration = session.duration_ms();
    printf("%s: %s, duration %u.%03u s, %llu samples (%.3f s) written to %s%s, render time %.3f s, "
           "real-time factor %.4f\n",
           input.c_str(), kestrel::codec_display_name(session.codec_index()), duration / 1000,
           duration % 1000, (unsigned long long)summary.samples, audio_seconds, output.c_str(),
           summary.finished ? "" : " (stopped before the end)", summary.render_seconds,
           audio_seconds > 0 ? summary.render_seconds / audio_seconds : 0.0);
    if (kestrel::session_midi_player(session))
        printf("%s\n", monitor.summary(session).c_str());
    return 0;
}

} // namespace

KESTREL_TOOL_COMMAND(render, "render content to a WAV or raw file as the simulator plays it", run_render);
