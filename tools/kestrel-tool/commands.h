// Subcommands of kestrel-tool. Each takes the arguments after its name and returns the
// process exit code: 0 success, 1 input refused or failed, 2 usage error.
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

// Every subcommand, in the order --help lists them.
const std::vector<ToolCommand>& tool_commands();

} // namespace kestrel
