// The table of kestrel-tool's subcommands.
// SPDX-License-Identifier: GPL-2.0-or-later
#include "commands.h"

namespace kestrel {

const std::vector<ToolCommand>& tool_commands() {
    static const std::vector<ToolCommand> commands = {};
    return commands;
}

} // namespace kestrel
