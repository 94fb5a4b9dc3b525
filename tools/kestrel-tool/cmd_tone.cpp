// kestrel-tool tone: renders a line of timed tones through the QEL or SAPI tone codec.
// SPDX-License-Identifier: GPL-2.0-or-later
#include <stdio.h>
#include <stdlib.h>

#include "authoring/tone_line.h"
#include "commands.h"
#include "host/audio_file.h"
#include "host/content_session.h"
#include "host/device_playback.h"
#include "midi/qel_codec.h"

namespace {

const char TONE_USAGE[] =
    "usage: kestrel-tool tone (-o OUTPUT | --play) [--sapi] [--program N] [--velocity V]\n"
    "                         [--bank FILE] TONE...\n";

void print_help() {
    printf("%s\n"
           "Renders a line of tones through the phone library's tone codecs, as an application\n"
           "plays them: blocks of 2000 samples at 40000 Hz until the last tone has died away;\n"
           "to a file, or on the sound device as `kestrel-tool play` plays content (also\n"
           "appending every block to out.raw in the current directory), or both.\n\n"
           "tones:\n"
           "  KEY:START-END   MIDI key 0-127 from START to END ms; one tone at a time, each\n"
           "                  starting at or after the end of the one before. Tones may be\n"
           "                  given as separate arguments or as one quoted line.\n\n"
           "options:\n"
           "  -o OUTPUT       .wav (16-bit mono 40000 Hz) or .raw (headerless 16-bit\n"
           "                  little-endian)\n"
           "  --play          play the line on the default sound device (Ctrl-C stops)\n"
           "  --sapi          play the tones as SAPI note requests (each sent when its tone\n"
           "                  starts, with its length as the note's duration) instead of QEL\n"
           "                  note commands (program %d, two voices)\n"
           "  --program N     SAPI: the program of every note, 0-127 (default 0)\n"
           "  --velocity V    QEL: the velocity byte of the note word, 0-255 (the player sounds\n"
           "                  0-127 at velocity 127 and 128-255 at 255); SAPI: the note\n"
           "                  velocity, 1-127 (default 127)\n"
           "  --bank FILE     sound bank file (default: the bank installed beside the tool)\n\n"
           "Tones start and end at the first 4 ms step of the synthesizer at or after their\n"
           "times. A SAPI note lasts at most 32767 ms; its release follows its duration.\n\n"
           "example:\n"
           "  kestrel-tool tone -o line.wav 60:0-500 62:500-1000 64:1000-2000\n",
           TONE_USAGE, QEL_TONE_PROGRAM);
}

int usage_error(const std::string& message) {
    fprintf(stderr, "tone: %s\n%s", message.c_str(), TONE_USAGE);
    return 2;
}

bool parse_byte(const std::string& text, unsigned long high, uint8_t& value) {
    if (text.empty() || text.size() > 3 || text.find_first_not_of("0123456789") != std::string::npos)
        return false;
    const unsigned long parsed = strtoul(text.c_str(), nullptr, 10);
    if (parsed > high)
        return false;
    value = (uint8_t)parsed;
    return true;
}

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
    codec_reset(instance);
    std::vector<int16_t> block(kestrel::SESSION_BUFFER_SAMPLES);
    uint64_t samples = 0;
    for (bool finished = false; !finished;) {
        codec_render(instance, block.data(), kestrel::SESSION_BLOCK_SAMPLES);
        finished = instance->Caps->IsFinished(instance->State);
        if (!writer.write(block.data(), kestrel::SESSION_BLOCK_SAMPLES, error)) {
            fprintf(stderr, "tone: %s\n", error.c_str());
            return false;
        }
        samples += kestrel::SESSION_BLOCK_SAMPLES;
    }
    if (!writer.close(error)) {
        fprintf(stderr, "tone: %s\n", error.c_str());
        return false;
    }
    printf("%zu tones through the %s codec, %llu samples (%.3f s) written to %s\n", tone_count,
           kestrel::codec_display_name(line.codec_index()), (unsigned long long)samples,
           (double)samples / CODEC_OUTPUT_RATE, output.c_str());
    return true;
}

int run_tone(const std::vector<std::string>& args) {
    std::string output, bank_path, line_text;
    kestrel::ToneOptions options;
    bool play = false;
    for (size_t i = 0; i < args.size(); i++) {
        const std::string& arg = args[i];
        if (arg == "--help" || arg == "-h") {
            print_help();
            return 0;
        }
        const bool takes_value = arg == "-o" || arg == "--bank" || arg == "--program" || arg == "--velocity";
        if (takes_value && i + 1 >= args.size())
            return usage_error(arg + " needs a value");
        if (arg == "-o") {
            output = args[++i];
        } else if (arg == "--bank") {
            bank_path = args[++i];
        } else if (arg == "--play") {
            play = true;
        } else if (arg == "--sapi") {
            options.codec = kestrel::ToneCodec::Sapi;
        } else if (arg == "--program") {
            if (!parse_byte(args[++i], 127, options.program))
                return usage_error("--program takes a program 0-127");
        } else if (arg == "--velocity") {
            if (!parse_byte(args[++i], 255, options.velocity))
                return usage_error("--velocity takes a number 0-255");
        } else if (arg.size() > 1 && arg[0] == '-') {
            return usage_error("unknown option '" + arg + "'");
        } else {
            line_text += arg + " ";
        }
    }
    if (output.empty() && !play)
        return usage_error("no output file (-o) and no --play");
    kestrel::PcmFileFormat format = kestrel::PcmFileFormat::Wav;
    if (!output.empty() && !kestrel::pcm_file_format_for(output, format))
        return usage_error("OUTPUT must end in .wav or .raw");
    std::vector<kestrel::Tone> tones;
    std::string error;
    if (!kestrel::parse_tone_line(line_text, tones, error) ||
        !kestrel::check_tone_options(tones, options, error))
        return usage_error(error);

    kestrel::BankImage bank;
    if (!kestrel::load_tool_bank(bank, bank_path, error)) {
        fprintf(stderr, "tone: %s\n", error.c_str());
        return 1;
    }
    if (!bank.loaded()) {
        fprintf(stderr, "tone: no sound bank beside the tool; give one with --bank\n");
        return 1;
    }

    kestrel::ToneLine line(tones, options);
    if (!line.open(kestrel::SESSION_BLOCK_SAMPLES, error)) {
        fprintf(stderr, "tone: %s\n", error.c_str());
        return 1;
    }
    if (!output.empty() && !render_line(line, output, format, tones.size()))
        return 1;
    if (play) {
        kestrel::StatusLine status;
        const kestrel::DevicePlayResult played = kestrel::play_on_device(
            line.instance(), false, 0, [&](const std::string& text) { status.show(text); });
        if (played != kestrel::DevicePlayResult::Played) {
            fprintf(stderr, "tone: %s\n", kestrel::device_play_error(played));
            return 1;
        }
        status.finish();
    }
    return 0;
}

} // namespace

KESTREL_TOOL_COMMAND(tone, "render a line of timed tones through the QEL or SAPI tone codec", run_tone);
