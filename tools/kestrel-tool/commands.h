// Subcommands of kestrel-tool, and the options several of them share.
//
// Every subcommand parses its command line with CLI11. It registers itself from its own source
// file with a set-up function that declares its options on a CLI::App (named "kestrel-tool
// NAME", so that help and errors name it) and returns the function that runs it:
//
//     struct RenderArgs { std::vector<std::string> inputs; std::string bank; MidiOptionSet midi; };
//
//     int run_render(const CLI::App& command, const RenderArgs& args);  // may call usage_error
//
//     ToolRunner setup_render(CLI::App& command) {
//         auto args = std::make_shared<RenderArgs>();
//         command.footer("What render does, in a paragraph or two, with examples.");
//         command.add_option("INPUT", args->inputs, "content files")->required()->check(NON_EMPTY_PATH);
//         command.add_option("--gain", args->gain_db, "gain in
//         dB")->type_name("DB")->check(CLI::Range(-60.0, 30.0)); add_bank_option(command, args->bank);
//         add_midi_options(command, args->midi);
//         return [&command, args] { return run_render(command, *args); };
//     }
//
//     KESTREL_TOOL_COMMAND(render, "render content to audio files", setup_render);
//
// main() picks the subcommand by the first argument, lets it declare its options, parses the
// rest of the command line and, when that succeeds, calls the runner. Parsing gives every
// subcommand the same conventions: --help and --version, "--opt=value", "--" before inputs
// that begin with '-', an error for an unknown option, a missing value, a value outside the
// range stated in the help, or a single-value option given twice. Usage errors print
// "NAME: message" and a pointer to --help on stderr and exit with 2.
//
// The runner returns the exit code: 0 success, 1 input refused or a file failed, 2 a usage
// error found after parsing (usage_error prints it). An exception that escapes a runner is
// reported by main, which exits with 1.
// SPDX-License-Identifier: GPL-2.0-or-later
#pragma once

#include <functional>
#include <string>
#include <vector>

#include <CLI/CLI.hpp>

#include "host/content_session.h"
#include "host/midi_playback.h"

namespace kestrel {

using ToolRunner = std::function<int()>;

struct ToolCommand {
    const char* name;
    const char* summary;
    ToolRunner (*setup)(CLI::App& command);
};

// Every registered subcommand, sorted by name.
std::vector<ToolCommand> tool_commands();

class BankImage;
// Loads and installs the bank a subcommand plays with: a bank file, or a DLS or SoundFont 2
// collection converted in memory (see bank_image_load_any), which it notes on standard error.
bool load_tool_bank(BankImage& bank, const std::string& requested, std::string& error);

struct ToolCommandRegistration {
    explicit ToolCommandRegistration(const ToolCommand& command);
};

// Prints "NAME: message" and the pointer to NAME's --help on stderr; returns 2.
int usage_error(const CLI::App& command, const std::string& message);

// The subcommand's name without "kestrel-tool ", for message prefixes.
std::string command_name(const CLI::App& command);

// Refuses an empty file name ("-o ''" is a usage error, not "the default output").
extern const CLI::Validator NON_EMPTY_PATH;

// --bank FILE: the sound bank handed to the codecs (default: the bank beside the tool).
CLI::Option* add_bank_option(CLI::App& command, std::string& bank_path);

// The MIDI options, as the simulator's controls set them: --polyphony N, --strict,
// --mute TRACK (repeatable), --solo TRACK.
struct MidiOptionSet {
    MidiPlaybackOptions values;
    std::vector<const CLI::Option*> options;

    // Whether any of them is on the command line.
    bool given() const;
    // They apply to MIDI content only: false, with a message naming the input, when they are
    // given for content of another codec.
    bool check_content(const ContentSession& session, const std::string& input, std::string& error) const;
};

// Declares the MIDI options on a subcommand, in their own group of its help.
void add_midi_options(CLI::App& command, MidiOptionSet& midi);

} // namespace kestrel

#define KESTREL_TOOL_COMMAND(name, summary, setup)                                                           \
    static const kestrel::ToolCommandRegistration name##_registration({#name, summary, setup})
