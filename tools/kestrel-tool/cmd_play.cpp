// kestrel-tool play: plays content on the default sound device through the simulator's
// playback driver, with a raw copy of every rendered block.
// SPDX-License-Identifier: GPL-2.0-or-later
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <unistd.h>

#include <atomic>

#include "audio/playback_driver.h"
#include "audio/wave_output.h"
#include "commands.h"
#include "common/bank_file.h"
#include "common/content_session.h"
#include "common/midi_playback.h"
#include "common/playback_loop.h"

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

std::atomic<bool> interrupted = false;

void on_interrupt(int) {
    interrupted = true;
}

// The status line: rewritten in place on a terminal, printed once at the end otherwise.
class StatusLine {
  public:
    StatusLine() : terminal_(isatty(STDOUT_FILENO)) {}
    void show(const std::string& status) {
        if (status == last_)
            return;
        last_ = status;
        if (!terminal_)
            return;
        printf("\r%-60s", status.c_str());
        fflush(stdout);
    }
    void finish() { printf(terminal_ ? "\n" : "%s\n", last_.c_str()); }

  private:
    bool terminal_;
    std::string last_;
};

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
    const std::string bank_file = kestrel::bank_find(bank_path);
    if (!bank_file.empty()) {
        if (!bank.load_file(bank_file, error)) {
            fprintf(stderr, "play: %s\n", error.c_str());
            return 1;
        }
        bank.install();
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

    // Declared after the session, destroyed before it: the driver resets the device first.
    StatusLine status;
    kestrel::PortAudioWaveOutput output(latency_ms);
    kestrel::MidiPlaybackMonitor monitor;
    kestrel::PlaybackLoop loop(repeat, [&](const std::string& text) {
        status.show(text);
        monitor.observe(session); // on the thread that renders, between blocks
    });
    kestrel::PlaybackDriver driver(output, loop, kestrel::default_raw_copy_path());
    if (!driver.open_wave_output()) {
        fprintf(stderr, "play: no audio output device\n");
        return 1;
    }
    if (!driver.device_open()) {
        fprintf(stderr, "play: no audio output device takes 16-bit mono sound at 40000 Hz\n");
        return 1;
    }
    driver.set_instance(session.instance());
    driver.open_raw_copy();

    struct sigaction action = {}, previous_int = {}, previous_term = {};
    action.sa_handler = on_interrupt;
    sigemptyset(&action.sa_mask);
    interrupted = false;
    sigaction(SIGINT, &action, &previous_int);
    sigaction(SIGTERM, &action, &previous_term);
    driver.start();
    loop.run(driver, interrupted);
    sigaction(SIGINT, &previous_int, nullptr);
    sigaction(SIGTERM, &previous_term, nullptr);
    status.finish();
    if (kestrel::session_midi_player(session))
        printf("%s\n", monitor.summary(session).c_str());
    return 0;
}

} // namespace

KESTREL_TOOL_COMMAND(play, "play content on the sound device, as the simulator does", run_play);
