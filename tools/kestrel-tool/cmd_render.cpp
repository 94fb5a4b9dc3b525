// kestrel-tool render: renders content exactly as the simulator plays it, to audio files.
// SPDX-License-Identifier: GPL-2.0-or-later
#include <errno.h>
#include <math.h>
#include <stdio.h>
#include <string.h>
#include <sys/stat.h>

#include <optional>

#include "commands.h"
#include "host/audio_file.h"
#include "host/content_file.h"
#include "host/content_session.h"
#include "host/midi_playback.h"
#include "host/quiet_stderr.h"
#include "host/render_output.h"

namespace {

// Bounds for content that never reports its end, when --seconds is not given: a minute past
// the stated duration, 10 minutes when there is none, and never more than an hour (a stated
// duration can be hours long: one huge delta time in a 40-byte file).
const double DEFAULT_SECONDS_PAST_DURATION = 60;
const double DEFAULT_SECONDS_WITHOUT_DURATION = 600;
const double DEFAULT_SECONDS_MAX = 3600;
// This is the upper end of the --seconds range, 24 hours, and the limit named in the message about
// long durations.
const double SECONDS_MAX = 86400;

// seconds stays 0 unless --seconds is given, and its range starts at 0.001, so 0 means "not
// given". rate defaults to the engine's output rate.
struct RenderArgs {
    std::vector<std::string> inputs;
    std::string output, directory, bank_path, format_name;
    double seconds = 0;
    unsigned rate = CODEC_OUTPUT_RATE;
    double gain_db = 0;
    bool progress = false;
    kestrel::MidiOptionSet midi;
};

// Any format other than FLAC or raw gets ".wav".
std::string extension_of(kestrel::PcmFileFormat format) {
    return format == kestrel::PcmFileFormat::Flac  ? ".flac"
           : format == kestrel::PcmFileFormat::Raw ? ".raw"
                                                   : ".wav";
}

// The file name of INPUT with its extension (if it has one) replaced, in folder (the current
// one when empty).
std::string default_output(const std::string& input, const std::string& folder,
                           kestrel::PcmFileFormat format) {
    // The name is taken after the last slash. A dot at position 0 is kept, so ".mid" stays whole
    // while "songs/tune.mid" becomes "tune".
    const size_t slash = input.find_last_of('/');
    std::string name = slash == std::string::npos ? input : input.substr(slash + 1);
    const size_t dot = name.rfind('.');
    if (dot != std::string::npos && dot > 0)
        name = name.substr(0, dot);
    // A slash is added only when the folder lacks one, so "out" and "out/" both give
    // "out/tune.wav".
    return (folder.empty() ? "" : folder + (folder.back() == '/' ? "" : "/")) + name + extension_of(format);
}

// From an hour up, only hours and minutes are shown: 5400 s gives "1 h 30 min". Shorter times keep
// milliseconds.
std::string duration_text(double seconds) {
    char text[64];
    if (seconds >= 3600)
        snprintf(text, sizeof text, "%d h %02d min", (int)(seconds / 3600), (int)fmod(seconds / 60, 60));
    else
        snprintf(text, sizeof text, "%.3f s", seconds);
    return text;
}

// Renders one input to one output. The report goes to out (stderr when the audio goes to
// standard output).
int render_one(const CLI::App& command, const RenderArgs& args, const std::string& input,
               const std::string& output, const kestrel::RenderOutputOptions& options) {
    const std::string name = kestrel::command_name(command);
    std::string error;
    // Standard output cannot be an input, so the check is skipped for "-".
    if (output != "-" && !kestrel::check_output_is_not_input(output, {input, args.bank_path}, error)) {
        fprintf(stderr, "%s: %s\n", name.c_str(), error.c_str());
        return 1;
    }
    kestrel::ContentSession session;
    if (session.load_file(input, error) != kestrel::ContentSession::LoadResult::Loaded) {
        fprintf(stderr, "%s: %s\n", name.c_str(), error.c_str());
        return 1;
    }
    if (!args.midi.check_content(session, input, error))
        return kestrel::usage_error(command, error);
    if (!kestrel::apply_midi_options(session, args.midi.values, error)) {
        fprintf(stderr, "%s: %s\n", name.c_str(), error.c_str());
        return 1;
    }
    const uint32_t duration = session.duration_ms();
    double seconds = args.seconds;
    // Without --seconds, content stating 90000 ms renders for 150 s, content stating none for 600
    // s. Content stating 4000000 ms would need 4060 s, so it is cut to 3600 s with a message.
    if (seconds <= 0) {
        seconds = duration > 0 ? duration / 1000.0 + DEFAULT_SECONDS_PAST_DURATION
                               : DEFAULT_SECONDS_WITHOUT_DURATION;
        if (seconds > DEFAULT_SECONDS_MAX) {
            fprintf(
                stderr,
                "%s: %s states a duration of %s; rendering stops after %s (give --seconds for more, up to "
                "24 hours)\n",
                name.c_str(), input.c_str(), duration_text(duration / 1000.0).c_str(),
                duration_text(DEFAULT_SECONDS_MAX).c_str());
            seconds = DEFAULT_SECONDS_MAX;
        }
    }
    kestrel::RenderOutput out;
    if (!out.open(output, CODEC_OUTPUT_RATE, options, error)) {
        fprintf(stderr, "%s: %s\n", name.c_str(), error.c_str());
        return 1;
    }
    // The time bound is converted to engine samples, so 150 s gives 6,000,000 samples at 40000 Hz.
    const uint64_t max_samples = (uint64_t)llround(seconds * CODEC_OUTPUT_RATE);
    kestrel::RenderSummary summary;
    kestrel::MidiPlaybackMonitor monitor;
    kestrel::ProgressLine progress("rendering " + input);
    // libspeex prints a notice for every damaged frame it decodes: they are counted, and said
    // once in the report.
    std::optional<kestrel::StderrNotices> notices;
    if (session.codec_index() == CODEC_INDEX_SPEEX || session.codec_index() == CODEC_INDEX_SNDSEQ)
        notices.emplace();
    uint64_t rendered = 0;
    const bool written = kestrel::render_session(
        session, max_samples,
        [&](const int16_t* samples, size_t count) {
            // Notices are gathered block by block while stderr is captured, so they can be counted
            // and the first one quoted.
            if (notices)
                notices->collect();
            monitor.observe(session);
            rendered += count;
            progress.update((double)rendered / CODEC_OUTPUT_RATE, seconds);
            // A write failure returns false, which stops the render, and the message stays in
            // error.
            if (!out.write(samples, count, error))
                return false;
            // A line is printed only when a block crosses a whole second. With 2000-sample blocks,
            // 76000 to 78000 stays in second 1, while 78000 to 80000 prints "progress 2000".
            if (args.progress && rendered / CODEC_OUTPUT_RATE != (rendered - count) / CODEC_OUTPUT_RATE) {
                printf("progress %llu\n", (unsigned long long)(rendered * 1000 / CODEC_OUTPUT_RATE));
                fflush(stdout);
            }
            return true;
        },
        summary);
    // The count and the first notice are copied before reset restores stderr.
    const uint64_t notice_count = notices ? notices->count() : 0;
    const std::string first_notice = notices ? notices->first() : std::string();
    notices.reset();
    progress.finish();
    // On a failed render or close, the output is discarded, so no partial file is left.
    if (!written || !out.close(error)) {
        out.discard();
        fprintf(stderr, "%s: %s\n", name.c_str(), error.c_str());
        return 1;
    }
    // When the audio goes to standard output, the report goes to stderr so it does not mix into
    // the audio stream.
    FILE* report = output == "-" ? stderr : stdout;
    // summary.samples counts engine samples. samples_written counts output samples at
    // options.rate, which can differ after resampling.
    const double audio_seconds = (double)summary.samples / CODEC_OUTPUT_RATE;
    const kestrel::OutputMeter& meter = out.meter();
    // Render speed is audio seconds per second of rendering, shown as 0 when no render time was
    // measured.
    fprintf(report,
            "%s: %s, duration %u.%03u s, %.3f s%s written to %s (%llu samples at %u Hz), render speed %.0f x "
            "real time\n",
            input.c_str(), kestrel::codec_display_name(session.codec_index()), duration / 1000,
            duration % 1000, audio_seconds, summary.finished ? "" : " (stopped before the end)",
            output == "-" ? "standard output" : output.c_str(), (unsigned long long)out.samples_written(),
            options.rate, summary.render_seconds > 0 ? audio_seconds / summary.render_seconds : 0.0);
    fprintf(report, "  level: %s", meter.summary().c_str());
    if (out.clipped())
        fprintf(report, ", %llu clipped after the gain", (unsigned long long)out.clipped());
    fprintf(report, "\n");
    if (notice_count)
        fprintf(report, "  libspeex: %llu notice%s of a damaged stream, the first: \"%s\"\n",
                (unsigned long long)notice_count, notice_count == 1 ? "" : "s", first_notice.c_str());
    if (kestrel::session_midi_player(session))
        fprintf(report, "  %s\n", monitor.summary(session).c_str());
    return 0;
}

int run_render(const CLI::App& command, const RenderArgs& args) {
    // -o names a single file, so it cannot take several inputs, and it excludes -d.
    if (!args.output.empty() && args.inputs.size() > 1)
        return kestrel::usage_error(command, "-o names one output; for several inputs give -d OUTDIR");
    if (!args.output.empty() && !args.directory.empty())
        return kestrel::usage_error(command, "give -o or -d, not both");
    kestrel::RenderOutputOptions options;
    options.rate = args.rate;
    options.gain_db = args.gain_db;
    // --format wins. Otherwise the format comes from the output's extension. Standard output and
    // default names keep the format set in RenderOutputOptions.
    if (!args.format_name.empty())
        kestrel::pcm_file_format_named(args.format_name, options.format);
    else if (!args.output.empty() && args.output != "-" &&
             !kestrel::pcm_file_format_for(args.output, options.format))
        return kestrel::usage_error(command, "OUTPUT must end in .wav, .flac or .raw (or give --format)");

    std::string error;
    // An existing folder (EEXIST) is accepted. Any other mkdir failure ends the command before any
    // input is rendered.
    if (!args.directory.empty() && mkdir(args.directory.c_str(), 0777) != 0 && errno != EEXIST) {
        fprintf(stderr, "%s: cannot create %s: %s\n", kestrel::command_name(command).c_str(),
                args.directory.c_str(), strerror(errno));
        return 1;
    }
    kestrel::BankImage bank;
    if (!kestrel::load_tool_bank(bank, args.bank_path, error)) {
        fprintf(stderr, "%s: %s\n", kestrel::command_name(command).c_str(), error.c_str());
        return 1;
    }
    int status = 0;
    // Each input gets its own output name unless -o gave one.
    for (const std::string& input : args.inputs) {
        const std::string output =
            args.output.empty() ? default_output(input, args.directory, options.format) : args.output;
        const int result = render_one(command, args, input, output, options);
        // The exit status is the worst result of any input. A result of 2 also stops the remaining
        // inputs.
        status = std::max(status, result);
        if (result == 2)
            break;
    }
    return status;
}

kestrel::ToolRunner setup_render(CLI::App& command) {
    auto args = std::make_shared<RenderArgs>();
    command.footer(
        "Renders content (any file a codec of the phone's library recognises: MIDI, ADPCM, Speex,\n"
        "sound sequences, ...) exactly as the simulator plays it: blocks of 2000 samples at\n"
        "40000 Hz, until the content ends. Each output is written complete or not at all.\n\n"
        "Prints for each input: codec, duration, what was written and the render speed as a\n"
        "multiple of real time; the peak level and the samples the engine clamped at +/-16384;\n"
        "for MIDI content the peak polyphony and whether an SP-MIDI message lowered the MIP\n"
        "limit. A progress line shows on a terminal for renders longer than a second.\n\n"
        "examples:\n"
        "  kestrel-tool render tune.mid                 # tune.wav in the current folder\n"
        "  kestrel-tool render *.mid -d out --format flac\n"
        "  kestrel-tool render tune.mid -o - --format raw | sox -t raw -r 40000 -e signed -b 16 -c 1 - "
        "tune.ogg");
    command.add_option("INPUT", args->inputs, "the content files to render")
        ->type_name("FILE")
        ->required()
        ->check(kestrel::NON_EMPTY_PATH);
    command
        .add_option(
            "-o,--output", args->output,
            "the output file (one INPUT), or - for standard output; default: the INPUT's name with the "
            "format's extension, in the current folder")
        ->type_name("OUTPUT")
        ->check(kestrel::NON_EMPTY_PATH);
    command
        .add_option("-d,--directory", args->directory, "the folder for the outputs (created when missing)")
        ->type_name("OUTDIR")
        ->check(kestrel::NON_EMPTY_PATH);
    command
        .add_option(
            "--format", args->format_name,
            "wav (16-bit mono; RF64 past 4 GiB), flac or raw (headerless 16-bit little-endian); default: "
            "OUTPUT's extension, else wav")
        ->type_name("FORMAT")
        ->check(CLI::IsMember({"wav", "flac", "raw"}));
    // 40000 Hz is the engine's own rate; the other two are produced by resampling.
    command
        .add_option("--rate", args->rate,
                    "output rate in Hz (default 40000, the engine's; others through soxr)")
        ->type_name("HZ")
        ->check(CLI::IsMember({40000u, 44100u, 48000u}));
    command.add_option("--gain", args->gain_db, "gain in dB applied to the output (default 0)")
        ->type_name("DB")
        ->check(CLI::Range(-60.0, 30.0));
    command.add_flag(
        "--progress", args->progress,
        "print \"progress MS\" after every second of rendered audio (MS: the milliseconds rendered so "
        "far), for programs that show a progress bar");
    kestrel::add_bank_option(command, args->bank_path);
    // The range starts at 0.001, so a value that has been given can never be read as "not given".
    command
        .add_option(
            "--seconds", args->seconds,
            "stop after S seconds; without it rendering stops 60 s after the content's stated duration "
            "(10 minutes when it states none, an hour at most, with a message), since content may "
            "never finish")
        ->type_name("S")
        ->check(CLI::Range(0.001, SECONDS_MAX));
    kestrel::add_midi_options(command, args->midi);
    // args is kept alive by the runner, and command must outlive it.
    return [&command, args] { return run_render(command, *args); };
}

} // namespace

KESTREL_TOOL_COMMAND(render, "render content to audio files as the simulator plays it", setup_render);
