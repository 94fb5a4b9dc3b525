// kestrel-tool: render, inspect and produce phone sound content from the command line.
// SPDX-License-Identifier: GPL-2.0-or-later
#include <stdio.h>
#include <string.h>

#include "cli/tool_cli.h"
#include "commands.h"

using kestrel::ToolCommand;

namespace {

// Each command from tool_commands() gets one line, with its name padded to 10 columns. The same
// text serves a help request (stdout, exit 0) and a usage error (stderr, exit 2).
void print_usage(FILE* out) {
    fprintf(out, "usage: kestrel-tool COMMAND [OPTIONS] [ARGS...]\n\n"
                 "Renders, inspects and produces phone sound content with the phone's own audio library.\n\n"
                 "commands:\n");
    for (const ToolCommand& command : kestrel::tool_commands())
        fprintf(out, "  %-10s %s\n", command.name, command.summary);
    fprintf(out,
            "\nRun 'kestrel-tool COMMAND --help' for a command's options, 'kestrel-tool --version' for the\n"
            "version and build.\n");
}

const ToolCommand* find_command(const char* name) {
    // The static copy is built once, on the first call. Pointers returned from it therefore stay
    // valid for the rest of the program, which a pointer into a per-call temporary vector would
    // not.
    static const std::vector<ToolCommand> commands = kestrel::tool_commands();
    for (const ToolCommand& command : commands) {
        // The match is exact and case-sensitive, and the first match wins.
        if (!strcmp(name, command.name))
            return &command;
    }
    return nullptr;
}

// Declares the command's options, parses args (args[0] is the command's name) and runs it.
int run_command(const ToolCommand& command, int argc, char** argv) {
    CLI::App app(command.summary, std::string("kestrel-tool ") + command.name);
    kestrel::setup_tool_app(app, "kestrel-tool");
    // setup declares the command's options on app and must run before the parse that fills them.
    const kestrel::ToolRunner runner = command.setup(app);
    // A result of zero or more is returned as the exit status without running the command; only a
    // negative result goes on to the runner.
    const int parsed = kestrel::parse_tool_command_line(app, command.name, argc, argv);
    if (parsed >= 0)
        return parsed;
    return runner();
}

int run(int argc, char** argv) {
    if (argc < 2) {
        print_usage(stderr);
        return 2;
    }
    const char* first = argv[1];
    if (!strcmp(first, "--help") || !strcmp(first, "-h") || !strcmp(first, "help")) {
        // "help NAME" is rewritten as the argument list "NAME --help", so the command's own parser
        // prints its options. A missing or unknown NAME falls back to the general usage.
        const ToolCommand* command = argc > 2 ? find_command(argv[2]) : nullptr;
        if (command) {
            // The flag is kept in a writable array because the argument list holds char*, not
            // const char*.
            char help_flag[] = "--help";
            char* help_args[] = {argv[2], help_flag};
            return run_command(*command, 2, help_args);
        }
        print_usage(stdout);
        return 0;
    }
    if (!strcmp(first, "--version")) {
        printf("%s\n", kestrel::tool_version_text("kestrel-tool").c_str());
        return 0;
    }
    const ToolCommand* command = find_command(first);
    if (!command) {
        fprintf(stderr, "kestrel-tool: unknown command '%s'\n\n", first);
        print_usage(stderr);
        return 2;
    }
    // The arguments are shifted by one so that the command's name becomes args[0], as run_command
    // expects.
    return run_command(*command, argc - 1, argv + 1);
}

} // namespace

// Whatever goes wrong inside a command ends here with a message and exit status 1, never with
// an abort.
int main(int argc, char** argv) {
    return kestrel::run_tool_main("kestrel-tool", [&] { return run(argc, argv); });
}
