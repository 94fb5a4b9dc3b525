// kestrel-tool: render, inspect and produce phone sound content from the command line.
// SPDX-License-Identifier: GPL-2.0-or-later
#include <signal.h>
#include <stdio.h>
#include <string.h>

#include <exception>
#include <new>

#include "commands.h"

using kestrel::ToolCommand;

namespace {

#if defined(__clang__)
#define KESTREL_COMPILER "clang " __clang_version__
#else
#define KESTREL_COMPILER "GCC " __VERSION__
#endif

const char VERSION_TEXT[] =
    "kestrel-tool " KESTREL_VERSION " (" KESTREL_BUILD_TYPE " build, " KESTREL_COMPILER ")";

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

const size_t HELP_WIDTH = 100;
const size_t HELP_NAME_COLUMN = 26;

// CLI11's help with option descriptions wrapped to the help's width.
class WrappingFormatter : public CLI::Formatter {
  public:
    WrappingFormatter() {
        label("Usage", "usage");
        column_width(HELP_NAME_COLUMN);
    }

    std::string make_option_desc(const CLI::Option* option) const override {
        const std::string& text = option->get_description();
        const size_t width = HELP_WIDTH - HELP_NAME_COLUMN;
        std::string wrapped, line;
        size_t start = 0;
        while (start < text.size()) {
            size_t end = text.find(' ', start);
            if (end == std::string::npos)
                end = text.size();
            const std::string word = text.substr(start, end - start);
            if (!line.empty() && line.size() + 1 + word.size() > width) {
                wrapped += line + "\n";
                line.clear();
            }
            line += (line.empty() ? "" : " ") + word;
            start = end + 1;
        }
        return wrapped + line;
    }
};

const ToolCommand* find_command(const char* name) {
    static const std::vector<ToolCommand> commands = kestrel::tool_commands();
    for (const ToolCommand& command : commands) {
        if (!strcmp(name, command.name))
            return &command;
    }
    return nullptr;
}

// Declares the command's options, parses args (args[0] is the command's name) and runs it.
int run_command(const ToolCommand& command, int argc, char** argv) {
    CLI::App app(command.summary, std::string("kestrel-tool ") + command.name);
    app.formatter(std::make_shared<WrappingFormatter>());
    app.set_version_flag("--version", VERSION_TEXT);
    const kestrel::ToolRunner runner = command.setup(app);
    try {
        app.parse(argc, argv);
    } catch (const CLI::CallForHelp& help) {
        return app.exit(help);
    } catch (const CLI::CallForAllHelp& help) {
        return app.exit(help);
    } catch (const CLI::CallForVersion&) {
        printf("%s\n", VERSION_TEXT);
        return 0;
    } catch (const CLI::ArgumentMismatch& error) {
        // CLI11 says "At Most 1 required but received 2" for a single-value option given twice.
        const std::string text = error.what();
        const size_t colon = text.find(':');
        if (text.find("At Most 1 required") != std::string::npos && colon != std::string::npos)
            return kestrel::usage_error(app, text.substr(0, colon) +
                                                 " is given more than once; it takes one value");
        return kestrel::usage_error(app, text);
    } catch (const CLI::ParseError& error) {
        return kestrel::usage_error(app, error.what());
    }
    return runner();
}

int run(int argc, char** argv) {
    if (argc < 2) {
        print_usage(stderr);
        return 2;
    }
    const char* first = argv[1];
    if (!strcmp(first, "--help") || !strcmp(first, "-h") || !strcmp(first, "help")) {
        const ToolCommand* command = argc > 2 ? find_command(argv[2]) : nullptr;
        if (command) {
            char help_flag[] = "--help";
            char* help_args[] = {argv[2], help_flag};
            return run_command(*command, 2, help_args);
        }
        print_usage(stdout);
        return 0;
    }
    if (!strcmp(first, "--version")) {
        printf("%s\n", VERSION_TEXT);
        return 0;
    }
    const ToolCommand* command = find_command(first);
    if (!command) {
        fprintf(stderr, "kestrel-tool: unknown command '%s'\n\n", first);
        print_usage(stderr);
        return 2;
    }
    return run_command(*command, argc - 1, argv + 1);
}

} // namespace

// Whatever goes wrong inside a command ends here with a message and exit status 1, never with
// an abort.
int main(int argc, char** argv) {
    // A file size limit makes writes fail (EFBIG) instead of killing the process, so that a
    // half-written output is removed like any other failed one.
    signal(SIGXFSZ, SIG_IGN);
    try {
        return run(argc, argv);
    } catch (const std::bad_alloc&) {
        fprintf(stderr, "kestrel-tool: out of memory\n");
    } catch (const std::exception& error) {
        fprintf(stderr, "kestrel-tool: %s\n", error.what());
    } catch (...) {
        fprintf(stderr, "kestrel-tool: unexpected failure\n");
    }
    return 1;
}
