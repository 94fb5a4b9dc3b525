// kestrel-tool play: plays content on the default sound device through the simulator's
// playback driver, with a raw copy of every rendered block.
// SPDX-License-Identifier: GPL-2.0-or-later
#include <stdio.h>
#include <stdlib.h>

#include "commands.h"
#include "host/content_session.h"
#include "host/device_playback.h"
#include "host/midi_playback.h"

namespace {

const std::string PLAY_USAGE =
    std::string("usage: kestrel-tool play INPUT [--repeat] [--bank FILE] [--latency MS]\n"
                "                         ") +
    kestrel::MIDI_OPTIONS_USAGE + "\n";

void print_help() {
    printf("%s\n"
           "Plays content on the default sound device as the simulator does: 100 ms of silence,\n"
           "then the content in blocks of 50 ms, each rendered just before it is needed. A status\n"
           "line shows the position as the codec reports it (ADPCM and Speex content report none),\n"
           "the duration, the voices sounding (MIDI content) and the share of each second spent\n"
           "rendering. Ctrl-C stops.\n\n"
           "Every rendered block is also appended to out.raw in the current directory (signed\n"
           "16-bit little-endian mono at 40000 Hz, no header).\n\n"
           "options:\n"
           "  --repeat      start again from the beginning at the end of the content\n"
           "  --bank FILE   sound bank for MIDI content (a bank file made by the converter; default:\n"
           "                the bank installed beside the tool)\n"
           "  --latency MS  sound device buffer, 1-2000 ms (default: the device's own choice)\n\n"
           "%s\n"
           "For MIDI content a last line gives the peak polyphony (sampled every 100 ms, as the\n"
           "simulator's Max field) and whether an SP-MIDI message lowered the MIP limit.\n",
           PLAY_USAGE.c_str(), kestrel::MIDI_OPTIONS_HELP);
}

int run_play(const std::vector<std::string>& args) {
    std::string input, bank_path;
    bool repeat = false;
    unsigned latency_ms = 0;
    kestrel::MidiPlaybackOptions midi;
    for (size_t i = 0; i < args.size(); i++) {
        if (args[i] == "--help" || args[i] == "-h") {
            print_help();
            return 0;
        }
        std::string midi_error;
        const int midi_option = kestrel::parse_midi_option(args, i, midi, midi_error);
        if (midi_option < 0) {
            fprintf(stderr, "play: %s\n%s", midi_error.c_str(), PLAY_USAGE.c_str());
            return 2;
        }
        if (midi_option > 0)
            continue;
        if (args[i] == "--repeat") {
            repeat = true;
        } else if (args[i] == "--bank") {
            if (i + 1 >= args.size()) {
                fprintf(stderr, "play: --bank needs a file name\n%s", PLAY_USAGE.c_str());
                return 2;
            }
            bank_path = args[++i];
        } else if (args[i] == "--latency") {
            char* end = nullptr;
            const unsigned long value = i + 1 < args.size() ? strtoul(args[i + 1].c_str(), &end, 10) : 0;
            if (!end || *end || value < 1 || value > 2000) {
                fprintf(stderr, "play: --latency needs a number of milliseconds, 1-2000\n%s",
                        PLAY_USAGE.c_str());
                return 2;
            }
            latency_ms = (unsigned)value;
            i++;
        } else if (args[i].size() > 1 && args[i][0] == '-') {
            fprintf(stderr, "play: unknown option '%s'\n%s", args[i].c_str(), PLAY_USAGE.c_str());
            return 2;
        } else if (input.empty()) {
            input = args[i];
        } else {
            fprintf(stderr, "play: only one INPUT\n%s", PLAY_USAGE.c_str());
            return 2;
        }
    }
    if (input.empty()) {
        fprintf(stderr, "%s", PLAY_USAGE.c_str());
        return 2;
    }

    std::string error;
    kestrel::BankImage bank;
    if (!kestrel::load_tool_bank(bank, bank_path, error)) {
        fprintf(stderr, "play: %s\n", error.c_str());
        return 1;
    }
    kestrel::ContentSession session;
    if (session.load_file(input, error) != kestrel::ContentSession::LoadResult::Loaded) {
        fprintf(stderr, "play: %s\n", error.c_str());
        return 1;
    }
    if (!kestrel::apply_midi_options(session, midi, error)) {
        fprintf(stderr, "play: %s\n", error.c_str());
        return 1;
    }

    kestrel::StatusLine status;
    kestrel::MidiPlaybackMonitor monitor;
    const kestrel::DevicePlayResult played =
        kestrel::play_on_device(session.instance(), repeat, latency_ms, [&](const std::string& text) {
            status.show(text);
            monitor.observe(session); // on the thread that renders, between blocks
        });
    if (played != kestrel::DevicePlayResult::Played) {
        fprintf(stderr, "play: %s\n", kestrel::device_play_error(played));
        return 1;
    }
    status.finish();
    if (kestrel::session_midi_player(session))
        printf("%s\n", monitor.summary(session).c_str());
    return 0;
}

} // namespace

KESTREL_TOOL_COMMAND(play, "play content on the sound device, as the simulator does", run_play);
