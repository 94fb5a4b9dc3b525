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

// INPUT with its extension (if its file name has one) replaced by .wav.
std::string default_output(const std::string& input) {
    const size_t slash = input.find_last_of('/');
    const size_t dot = input.rfind('.');
    const bool has_extension = dot != std::string::npos && (slash == std::string::npos || dot > slash + 1);
    return (has_extension ? input.substr(0, dot) : input) + ".wav";
}

struct RenderArgs {
    std::string input, output, bank_path;
    double seconds = 0;
    kestrel::MidiOptionSet midi;
};

int run_render(const CLI::App& command, const RenderArgs& args) {
    const std::string& input = args.input;
    const double seconds_given = args.seconds;
    const std::string output = args.output.empty() ? default_output(input) : args.output;
    kestrel::PcmFileFormat format;
    if (!kestrel::pcm_file_format_for(output, format))
        return kestrel::usage_error(command, "OUTPUT must end in .wav or .raw");

    std::string error;
    kestrel::BankImage bank;
    if (!bank.load_found(args.bank_path, error)) {
        fprintf(stderr, "render: %s\n", error.c_str());
        return 1;
    }
    kestrel::ContentSession session;
    if (session.load_file(input, error) != kestrel::ContentSession::LoadResult::Loaded) {
        fprintf(stderr, "render: %s\n", error.c_str());
        return 1;
    }
    if (!args.midi.check_content(session, input, error))
        return kestrel::usage_error(command, error);
    if (!kestrel::apply_midi_options(session, args.midi.values, error)) {
        fprintf(stderr, "render: %s\n", error.c_str());
        return 1;
    }
    kestrel::PcmFileWriter writer;
    if (!writer.open(output, format, CODEC_OUTPUT_RATE, error)) {
        fprintf(stderr, "render: %s\n", error.c_str());
        return 1;
    }
    double seconds = seconds_given;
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
            return writer.write(samples, count, error);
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

kestrel::ToolRunner setup_render(CLI::App& command) {
    auto args = std::make_shared<RenderArgs>();
    command.footer(
        "Renders content (any file a codec of the phone's library recognises: MIDI, ADPCM, Speex,\n"
        "sound sequences, ...) exactly as the simulator plays it: blocks of 2000 samples at\n"
        "40000 Hz, until the content ends.\n\n"
        "Prints one line: codec, duration, samples written, render time and real-time factor;\n"
        "for MIDI content a second line with the peak polyphony and whether an SP-MIDI message\n"
        "lowered the MIP limit.");
    command.add_option("INPUT", args->input, "the content to render")
        ->required()
        ->type_name("FILE")
        ->check(kestrel::NON_EMPTY_PATH);
    command
        .add_option("-o,--output", args->output,
                    ".wav (16-bit mono 40000 Hz) or .raw (headerless 16-bit little-endian, like the "
                    "simulator's raw copy); default: INPUT with .wav")
        ->type_name("OUTPUT")
        ->check(kestrel::NON_EMPTY_PATH);
    kestrel::add_bank_option(command, args->bank_path);
    command
        .add_option("--seconds", args->seconds,
                    "stop after S seconds; without it rendering stops 60 s after the content's stated "
                    "duration (10 minutes when it states none), since content may never finish")
        ->type_name("S")
        ->check(CLI::Range(0.001, 1e6));
    kestrel::add_midi_options(command, args->midi);
    return [&command, args] { return run_render(command, *args); };
}

} // namespace

KESTREL_TOOL_COMMAND(render, "render content to a WAV or raw file as the simulator plays it", setup_render);
