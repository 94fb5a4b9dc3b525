// kestrel-tool tone: renders a line of timed tones through the QEL or SAPI tone codec.
// SPDX-License-Identifier: GPL-2.0-or-later
#include <stdio.h>
#include <stdlib.h>

#include "authoring/tone_line.h"
#include "commands.h"
#include "host/audio_file.h"
#include "host/content_file.h"
#include "host/content_session.h"
#include "host/device_playback.h"
#include "midi/qel_codec.h"

namespace {

// Renders the line from its start to a file, block by block, until it has finished.
bool render_line(kestrel::ToneLine& line, const std::string& output, kestrel::PcmFileFormat format,
                 size_t tone_count) {
    std::string error;
    kestrel::PcmFileWriter writer;
    if (!writer.open(output, format, CODEC_OUTPUT_RATE, error)) {
        fprintf(stderr, "tone: %s\n", error.c_str());
        return false;
    }
    CodecInstance* instance = line.instance();
    // Rewinds the codec so the file starts at the first tone, whatever the instance has done since
    // it was opened.
    codec_reset(instance);
    // The buffer holds SESSION_BUFFER_SAMPLES, though each render call fills only
    // SESSION_BLOCK_SAMPLES of it.
    std::vector<int16_t> block(kestrel::SESSION_BUFFER_SAMPLES);
    uint64_t samples = 0;
    // The finished test comes after rendering, so the block in which the line ends is still
    // written and the file is always whole blocks: with the help's 2000-sample blocks at 40000 Hz,
    // a line ending in its 23rd block gives 46000 samples, 1.150 s.
    for (bool finished = false; !finished;) {
        codec_render(instance, block.data(), kestrel::SESSION_BLOCK_SAMPLES);
        finished = instance->Caps->IsFinished(instance->State);
        if (!writer.write(block.data(), kestrel::SESSION_BLOCK_SAMPLES, error)) {
            fprintf(stderr, "tone: %s\n", error.c_str());
            return false;
        }
        samples += kestrel::SESSION_BLOCK_SAMPLES;
    }
    // A failed close is reported as a failure, since closing can still fail to complete the file.
    if (!writer.close(error)) {
        fprintf(stderr, "tone: %s\n", error.c_str());
        return false;
    }
    printf("%zu tones through the %s codec, %llu samples (%.3f s) written to %s\n", tone_count,
           kestrel::codec_display_name(line.codec_index()), (unsigned long long)samples,
           (double)samples / CODEC_OUTPUT_RATE, output.c_str());
    return true;
}

// Defaults: QEL codec, program 0, velocity 127, no file and no playback.
struct ToneArgs {
    std::string output, bank_path;
    std::vector<std::string> tones;
    bool play = false, sapi = false;
    unsigned program = 0, velocity = 127;
};

int run_tone(const CLI::App& command, const ToneArgs& args) {
    const std::string& output = args.output;
    // At least one destination is required; both a file and --play are allowed together.
    if (output.empty() && !args.play)
        return kestrel::usage_error(command, "no output file (-o) and no --play");
    // The format stays Wav unused when only --play is given.
    kestrel::PcmFileFormat format = kestrel::PcmFileFormat::Wav;
    if (!output.empty() && !kestrel::pcm_file_format_for(output, format))
        return kestrel::usage_error(command, "OUTPUT must end in .wav, .flac or .raw");
    kestrel::ToneOptions options;
    options.codec = args.sapi ? kestrel::ToneCodec::Sapi : kestrel::ToneCodec::Qel;
    // The CLI ranges (0-127 and 0-255) keep both values within a byte, so the narrowing casts keep
    // them unchanged.
    options.program = (uint8_t)args.program;
    options.velocity = (uint8_t)args.velocity;
    std::string line_text;
    // Joining with spaces makes separate arguments and one quoted line parse alike: "60:0-500"
    // "62:500-1000" becomes "60:0-500 62:500-1000 ".
    for (const std::string& tone : args.tones)
        line_text += tone + " ";
    std::vector<kestrel::Tone> tones;
    std::string error;
    // Both malformed tones and tones that do not fit the options are usage errors, exit 2.
    if (!kestrel::parse_tone_line(line_text, tones, error) ||
        !kestrel::check_tone_options(tones, options, error))
        return kestrel::usage_error(command, error);

    kestrel::BankImage bank;
    // The output is compared with the bank file only when a file is to be written.
    if (!output.empty() && !kestrel::check_output_is_not_input(output, {args.bank_path}, error)) {
        fprintf(stderr, "tone: %s\n", error.c_str());
        return 1;
    }
    if (!kestrel::load_tool_bank(bank, args.bank_path, error)) {
        fprintf(stderr, "tone: %s\n", error.c_str());
        return 1;
    }
    // Loading can succeed without a bank when none was given and none is installed beside the
    // tool; that case is refused here.
    if (!bank.loaded()) {
        fprintf(stderr, "tone: no sound bank beside the tool; give one with --bank\n");
        return 1;
    }

    // The line is opened with the session's block size, the same block render_line and playback
    // render in.
    kestrel::ToneLine line(tones, options);
    if (!line.open(kestrel::SESSION_BLOCK_SAMPLES, error)) {
        fprintf(stderr, "tone: %s\n", error.c_str());
        return 1;
    }
    // A file render comes first; it rewinds and runs the same instance that playback then uses.
    if (!output.empty() && !render_line(line, output, format, tones.size()))
        return 1;
    if (args.play) {
        kestrel::StatusLine status;
        const kestrel::DevicePlayResult played = kestrel::play_on_device(
            line.instance(), false, 0, [&](const std::string& text) { status.show(text); });
        // Any result other than Played ends with exit 1 and leaves the status line unfinished.
        if (played != kestrel::DevicePlayResult::Played) {
            fprintf(stderr, "tone: %s\n", kestrel::device_play_error(played));
            return 1;
        }
        status.finish();
    }
    return 0;
}

kestrel::ToolRunner setup_tone(CLI::App& command) {
    auto args = std::make_shared<ToneArgs>();
    command.footer(
        "Renders a line of tones through the phone library's tone codecs, as an application plays\n"
        "them: blocks of 2000 samples at 40000 Hz until the last tone has died away; to a file,\n"
        "or on the sound device as `kestrel-tool play` plays content (also appending every block\n"
        "to out.raw in the current directory), or both.\n\n"
        "A tone is KEY:START-END: MIDI key 0-127 from START to END ms; one tone at a time, each\n"
        "starting at or after the end of the one before. Tones may be given as separate\n"
        "arguments or as one quoted line. Tones start and end at the first 4 ms step of the\n"
        "synthesizer at or after their times. A SAPI note lasts at most 32767 ms; its release\n"
        "follows its duration.\n\n"
        "example:\n"
        "  kestrel-tool tone -o line.wav 60:0-500 62:500-1000 64:1000-2000");
    command.add_option("TONE", args->tones, "the tones, KEY:START-END")->required();
    command
        .add_option("-o,--output", args->output,
                    ".wav (16-bit mono 40000 Hz), .flac or .raw (headerless 16-bit little-endian)")
        ->type_name("OUTPUT")
        ->check(kestrel::NON_EMPTY_PATH);
    command.add_flag("--play", args->play, "play the line on the default sound device (Ctrl-C stops)");
    command.add_flag(
        "--sapi", args->sapi,
        "play the tones as SAPI note requests (each sent when its tone starts, with its length as "
        "the note's duration) instead of QEL note commands (program " +
            std::to_string(QEL_TONE_PROGRAM) + ", two voices)");
    command.add_option("--program", args->program, "SAPI: the program of every note (default 0)")
        ->type_name("N")
        ->check(CLI::Range(0u, 127u));
    // The check allows QEL's 0-255; the 1-127 range the help gives for SAPI is not enforced by
    // this check.
    command
        .add_option("--velocity", args->velocity,
                    "QEL: the velocity byte of the note word (the player sounds 0-127 at velocity 127 and "
                    "128-255 at 255); SAPI: the note velocity, 1-127 (default 127)")
        ->type_name("V")
        ->check(CLI::Range(0u, 255u));
    command
        .add_option("--bank", args->bank_path,
                    "sound bank file (default: the bank installed beside the tool)")
        ->type_name("FILE")
        ->check(kestrel::NON_EMPTY_PATH);
    return [&command, args] { return run_tone(command, *args); };
}

} // namespace

KESTREL_TOOL_COMMAND(tone, "render a line of timed tones through the QEL or SAPI tone codec", setup_tone);
