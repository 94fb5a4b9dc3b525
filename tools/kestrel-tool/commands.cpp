// The registry of kestrel-tool's subcommands and the options they share.
// SPDX-License-Identifier: GPL-2.0-or-later
#include "commands.h"

#include <stdio.h>
#include <string.h>

#include <algorithm>

#include "authoring/bank_source.h"
#include "cli/tool_cli.h"
#include "midi/midiplayer.h"

namespace kestrel {

// Function-local so that registrations from any source file find it constructed.
static std::vector<ToolCommand>& registry() {
    // Registrations run during static initialisation of each command's file; a function-local
    // static is constructed on first use, so it is ready however those files are ordered.
    static std::vector<ToolCommand> commands;
    return commands;
}

// There is no duplicate check: two registrations under one name both stay in the list.
ToolCommandRegistration::ToolCommandRegistration(const ToolCommand& command) {
    registry().push_back(command);
}

// Returns a sorted copy, leaving the registry in registration order; strcmp orders by bytes, so
// "seq" sorts before "speex" before "tone".
std::vector<ToolCommand> tool_commands() {
    std::vector<ToolCommand> commands = registry();
    std::sort(commands.begin(), commands.end(),
              [](const ToolCommand& a, const ToolCommand& b) { return strcmp(a.name, b.name) < 0; });
    return commands;
}

// Keeps the text after the last space: "kestrel-tool seq" gives "seq", and a name without a space
// is returned whole.
std::string command_name(const CLI::App& command) {
    const std::string& name = command.get_name();
    const size_t space = name.rfind(' ');
    return space == std::string::npos ? name : name.substr(space + 1);
}

int usage_error(const CLI::App& command, const std::string& message) {
    return tool_usage_error(command, command_name(command), message);
}

// CLI11 treats an empty returned string as a pass and any other string as the error message; the
// empty description adds nothing to the help.
const CLI::Validator NON_EMPTY_PATH(
    [](std::string& path) {
        return path.empty() ? std::string("an empty path names no file") : std::string();
    },
    "");

CLI::Option* add_bank_option(CLI::App& command, std::string& bank_path) {
    return command
        .add_option("--bank", bank_path,
                    "sound bank file handed to the codecs first (MIDI content; default: the bank installed "
                    "beside the tool)")
        ->type_name("FILE")
        ->check(NON_EMPTY_PATH);
}

// Counts every occurrence, so a flag given once already counts as given.
bool MidiOptionSet::given() const {
    return std::any_of(options.begin(), options.end(),
                       [](const CLI::Option* option) { return option->count() > 0; });
}

// Passes when no MIDI option was given or the content is MIDI; --polyphony 8 on ADPCM content
// fails with a message naming both.
bool MidiOptionSet::check_content(const ContentSession& session, const std::string& input,
                                  std::string& error) const {
    if (!given() || session.codec_index() == CODEC_INDEX_MIDI)
        return true;
    error = input + ": the MIDI options apply to MIDI content only, and this is " +
            codec_display_name(session.codec_index()) + " content";
    return false;
}

void add_midi_options(CLI::App& command, MidiOptionSet& midi) {
    const char* group =
        "MIDI options (as the simulator's polyphony field, strict switch and track lines set them)";
    MidiPlaybackOptions& values = midi.values;
    // The Option pointers belong to the App and are kept so given() can read their counts after
    // parsing; allow_extra_args(false) makes each --mute take one TRACK, so a following input is
    // not read as another track.
    midi.options = {
        command.add_option("--polyphony", values.polyphony, "polyphony limit of the player (default 64)")
            ->type_name("N")
            ->check(CLI::Range(1u, (unsigned)MIDI_VOICES))
            ->group(group),
        command
            .add_flag("--strict", values.strict,
                      "strict voice assignment: notes of tracks switched off still "
                      "take voices")
            ->group(group),
        command
            .add_option("--mute", values.mute,
                        "switch track TRACK (1-based, as info numbers them) off; may be "
                        "repeated")
            ->type_name("TRACK")
            ->allow_extra_args(false)
            ->check(CLI::Range(1u, (unsigned)MIDI_MAX_TRACKS))
            ->group(group),
        command.add_option("--solo", values.solo, "play track TRACK alone")
            ->type_name("TRACK")
            ->check(CLI::Range(1u, (unsigned)MIDI_MAX_TRACKS))
            ->group(group),
    };
}

// A note from loading (such as a conversion) goes to stderr only on success; on failure the error
// is left for the caller to print.
bool load_tool_bank(BankImage& bank, const std::string& requested, std::string& error) {
    std::string note;
    if (!bank_image_load_any(bank, requested, note, error))
        return false;
    if (!note.empty())
        fprintf(stderr, "%s\n", note.c_str());
    return true;
}

} // namespace kestrel
