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

// latency_ms stays 0 unless --latency gives a value from 1 to 2000; 0 is passed on to
// play_on_device as it is.
struct PlayArgs {
    std::string input, bank_path;
    bool repeat = false;
    unsigned latency_ms = 0;
    kestrel::MidiOptionSet midi;
};

int run_play(const CLI::App& command, const PlayArgs& args) {
    const std::string& input = args.input;
    std::string error;
    kestrel::BankImage bank;
    if (!kestrel::load_tool_bank(bank, args.bank_path, error)) {
        fprintf(stderr, "play: %s\n", error.c_str());
        return 1;
    }
    kestrel::ContentSession session;
    // Only content that loads fully is played; refused content ends with its error.
    if (session.load_file(input, error) != kestrel::ContentSession::LoadResult::Loaded) {
        fprintf(stderr, "play: %s\n", error.c_str());
        return 1;
    }
    // The MIDI options are checked against the content before they are applied. A mismatch is a
    // usage error.
    if (!args.midi.check_content(session, input, error))
        return kestrel::usage_error(command, error);
    if (!kestrel::apply_midi_options(session, args.midi.values, error)) {
        fprintf(stderr, "play: %s\n", error.c_str());
        return 1;
    }

    kestrel::StatusLine status;
    kestrel::MidiPlaybackMonitor monitor;
    // The callback receives each status text. The monitor samples the MIDI player there, which is
    // between blocks on the rendering thread.
    const kestrel::DevicePlayResult played = kestrel::play_on_device(
        session.instance(), args.repeat, args.latency_ms, [&](const std::string& text) {
            status.show(text);
            monitor.observe(session); // on the thread that renders, between blocks
        });
    // Every result other than Played is turned into its message and exit status 1.
    if (played != kestrel::DevicePlayResult::Played) {
        fprintf(stderr, "play: %s\n", kestrel::device_play_error(played));
        return 1;
    }
    // The status line is closed first, so the summary starts on a line of its own.
    status.finish();
    // Only sessions with a MIDI player have polyphony to summarise.
    if (kestrel::session_midi_player(session))
        printf("%s\n", monitor.summary(session).c_str());
    return 0;
}

kestrel::ToolRunner setup_play(CLI::App& command) {
    auto args = std::make_shared<PlayArgs>();
    command.footer("Plays content on the default sound device as the simulator does: 100 ms of silence,\n"
                   "then the content in blocks of 50 ms, each rendered just before it is needed. A status\n"
                   "line shows the position as the codec reports it (ADPCM and Speex content report none),\n"
                   "the duration, the voices sounding (MIDI content) and the share of each second spent\n"
                   "rendering. Ctrl-C stops.\n\n"
                   "Every rendered block is also appended to out.raw in the current directory (signed\n"
                   "16-bit little-endian mono at 40000 Hz, no header).\n\n"
                   "For MIDI content a last line gives the peak polyphony (sampled every 100 ms, as the\n"
                   "simulator's Max field) and whether an SP-MIDI message lowered the MIP limit.");
    command.add_option("INPUT", args->input, "the content to play")
        ->required()
        ->type_name("FILE")
        ->check(kestrel::NON_EMPTY_PATH);
    command.add_flag("--repeat", args->repeat, "start again from the beginning at the end of the content");
    kestrel::add_bank_option(command, args->bank_path);
    command
        .add_option("--latency", args->latency_ms, "sound device buffer (default: the device's own choice)")
        ->type_name("MS")
        ->check(CLI::Range(1u, 2000u));
    kestrel::add_midi_options(command, args->midi);
    return [&command, args] { return run_play(command, *args); };
}

} // namespace

KESTREL_TOOL_COMMAND(play, "play content on the sound device, as the simulator does", setup_play);
