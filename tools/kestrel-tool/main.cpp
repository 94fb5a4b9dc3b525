// kestrel-tool: render, inspect and produce phone sound content from the command line.
// SPDX-License-Identifier: GPL-2.0-or-later
#include <stdio.h>
#include <string.h>

#include "commands.h"

using kestrel::ToolCommand;

static void print_usage(FILE* out) {
    fprintf(out, "usage: kestrel-tool COMMAND [ARGS...]\n\n"
                 "Renders, inspects and produces phone sound content with the phone's own audio library.\n\n"
                 "commands:\n");
    for (const ToolCommand& command : kestrel::tool_commands())
        fprintf(out, "  %-10s %s\n", command.name, command.summary);
    fprintf(out, "\nRun 'kestrel-tool COMMAND --help' for a command's options.\n");
}

int main(int argc, char** argv) {
    if (argc < 2) {
        print_usage(stderr);
        return 2;
    }
    if (!strcmp(argv[1], "--help") || !strcmp(argv[1], "-h") || !strcmp(argv[1], "help")) {
        print_usage(stdout);
        return 0;
    }
    for (const ToolCommand& command : kestrel::tool_commands()) {
        if (!strcmp(argv[1], command.name))
            return command.run(std::vector<std::string>(argv + 2, argv + argc));
    }
    fprintf(stderr, "kestrel-tool: unknown command '%s'\n", argv[1]);
    print_usage(stderr);
    return 2;
}
