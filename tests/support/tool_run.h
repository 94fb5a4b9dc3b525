// Running the built kestrel-tool as a user runs it, for the command-line tests.
// SPDX-License-Identifier: GPL-2.0-or-later
#pragma once

#include <string>

struct ToolRun {
    int status;         // the exit code, -1 when the tool did not exit normally
    std::string output; // stdout and stderr
};

// Runs "kestrel-tool ARGUMENTS" through the shell (quote file names in arguments).
ToolRun run_tool(const std::string& arguments);

// Runs a shell command line with stderr folded into stdout.
ToolRun run_shell(const std::string& command);
