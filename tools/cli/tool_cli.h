// What the command-line programs share around CLI11: the version text, the help's layout,
// parsing with the same handling of help, version and usage errors, and the one handler in
// main for whatever goes wrong inside a program.
//
// Usage errors print "NAME: message" and a pointer to the program's --help on stderr and give
// exit status 2; a single-value option given twice is one of them. An exception that escapes
// a program's body prints "PROGRAM: message" and gives exit status 1.
// SPDX-License-Identifier: GPL-2.0-or-later
#pragma once

#include <functional>
#include <string>

#include <CLI/CLI.hpp>

namespace kestrel {

// "PROGRAM VERSION (BUILD build, COMPILER)".
std::string tool_version_text(const std::string& program);

// Gives app the programs' help layout (descriptions wrapped to 100 columns) and --version,
// which prints the version text of program.
void setup_tool_app(CLI::App& app, const std::string& program);

// Prints "name: message" and the pointer to app's --help on stderr; returns 2.
int tool_usage_error(const CLI::App& app, const std::string& name, const std::string& message);

// Parses the command line into app. Returns -1 when the program goes on; otherwise the exit
// status: 0 after --help or --version, 2 after a usage error (reported under name).
int parse_tool_command_line(CLI::App& app, const std::string& name, int argc, char** argv);

// Runs a program's body and returns its exit status; an exception that escapes it is reported
// as "program: message" on stderr with exit status 1. A file size limit makes writes fail
// (EFBIG) rather than end the process, so that a half-written output is removed like any other
// failed one.
int run_tool_main(const char* program, const std::function<int()>& body);

} // namespace kestrel
