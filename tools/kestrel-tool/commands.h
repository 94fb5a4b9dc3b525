// Subcommands of kestrel-tool. Each takes the arguments after its name and returns the
// process exit code: 0 success, 1 input refused or failed, 2 usage error.
//
// A subcommand registers itself from its own source file:
//     KESTREL_TOOL_COMMAND(render, "render content to a WAV or raw file", run_render);
// SPDX-License-Identifier: GPL-2.0-or-later
#pragma once

#include <string>
#include <vector>

namespace kestrel {

struct ToolCommand {
    const char* name;
    const char* summary;
    int (*run)(const std::vector<std::string>& args);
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

} // namespace kestrel

#define KESTREL_TOOL_COMMAND(name, summary, function)                                                        \
    static const kestrel::ToolCommandRegistration name##_registration({#name, summary, function})
