// The registry of kestrel-tool's subcommands.
// SPDX-License-Identifier: GPL-2.0-or-later
#include "commands.h"

#include <stdio.h>
#include <string.h>

#include <algorithm>

#include "authoring/bank_source.h"

namespace kestrel {

// Function-local so that registrations from any source file find it constructed.
static std::vector<ToolCommand>& registry() {
    static std::vector<ToolCommand> commands;
    return commands;
}

ToolCommandRegistration::ToolCommandRegistration(const ToolCommand& command) {
    registry().push_back(command);
}

std::vector<ToolCommand> tool_commands() {
    std::vector<ToolCommand> commands = registry();
    std::sort(commands.begin(), commands.end(),
              [](const ToolCommand& a, const ToolCommand& b) { return strcmp(a.name, b.name) < 0; });
    return commands;
}

bool load_tool_bank(BankImage& bank, const std::string& requested, std::string& error) {
    std::string note;
    if (!bank_image_load_any(bank, requested, note, error))
        return false;
    if (!note.empty())
        fprintf(stderr, "%s\n", note.c_str());
    return true;
}

} // namespace kestrel
