// SPDX-License-Identifier: GPL-2.0-or-later
#include "tool_cli.h"

#include <signal.h>
#include <stdio.h>

#include <exception>
#include <memory>
#include <new>

namespace kestrel {

#if defined(__clang__)
#define KESTREL_COMPILER "clang " __clang_version__
#else
#define KESTREL_COMPILER "GCC " __VERSION__
#endif

// KESTREL_VERSION and KESTREL_BUILD_TYPE must expand to string literals, since they are joined
// with the compiler text at compile time rather than appended at run time.
std::string tool_version_text(const std::string& program) {
    return program + " " KESTREL_VERSION " (" KESTREL_BUILD_TYPE " build, " KESTREL_COMPILER ")";
}

namespace {

// Descriptions get HELP_WIDTH - HELP_NAME_COLUMN = 74 characters per line.
const size_t HELP_WIDTH = 100;
const size_t HELP_NAME_COLUMN = 26;

// CLI11's help with option descriptions wrapped to the help's width.
class WrappingFormatter : public CLI::Formatter {
  public:
    WrappingFormatter() {
        label("Usage", "usage");
        column_width(HELP_NAME_COLUMN);
    }

    // Greedy word wrap, splitting only at single spaces: a word that would push the line past 74
    // characters starts a new line. A word longer than 74 still stays whole on a line of its own.
    // For example, a 70-character line followed by a 5-word character gives 70 + 1 + 5 = 76, so it
    // wraps.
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
            // The empty-line check keeps an overlong first word from emitting a blank line before
            // it.
            if (!line.empty() && line.size() + 1 + word.size() > width) {
                wrapped += line + "\n";
                line.clear();
            }
            line += (line.empty() ? "" : " ") + word;
            // After the last word this is size + 1, which ends the loop.
            start = end + 1;
        }
        return wrapped + line;
    }
};

} // namespace

void setup_tool_app(CLI::App& app, const std::string& program) {
    app.formatter(std::make_shared<WrappingFormatter>());
    app.set_version_flag("--version", tool_version_text(program));
}

int tool_usage_error(const CLI::App& app, const std::string& name, const std::string& message) {
    fprintf(stderr, "%s: %s\nRun '%s --help' for its options.\n", name.c_str(), message.c_str(),
            app.get_name().c_str());
    return 2;
}

// Each specific catch comes before CLI::ParseError, which they all derive from, so none of them is
// swallowed by the general handler.
int parse_tool_command_line(CLI::App& app, const std::string& name, int argc, char** argv) {
    try {
        app.parse(argc, argv);
    } catch (const CLI::CallForHelp& help) {
        return app.exit(help);
    } catch (const CLI::CallForAllHelp& help) {
        return app.exit(help);
    } catch (const CLI::CallForVersion& version) {
        printf("%s\n", version.what());
        return 0;
    } catch (const CLI::ArgumentMismatch& error) {
        // CLI11 says "At Most 1 required but received 2" for a single-value option given twice.
        const std::string text = error.what();
        // The text before the first colon is reported as the option's name; without a colon, the
        // raw message is printed.
        const size_t colon = text.find(':');
        if (text.find("At Most 1 required") != std::string::npos && colon != std::string::npos)
            return tool_usage_error(app, name,
                                    text.substr(0, colon) + " is given more than once; it takes one value");
        return tool_usage_error(app, name, text);
    } catch (const CLI::ParseError& error) {
        return tool_usage_error(app, name, error.what());
    }
    // -1 means parsing succeeded and the program continues.
    return -1;
}

int run_tool_main(const char* program, const std::function<int()>& body) {
    // The signal is ignored before the body runs, so it covers every write the body makes.
    signal(SIGXFSZ, SIG_IGN);
    try {
        return body();
    } catch (const std::bad_alloc&) {
        fprintf(stderr, "%s: out of memory\n", program);
    } catch (const std::exception& error) {
        fprintf(stderr, "%s: %s\n", program, error.what());
    } catch (...) {
        fprintf(stderr, "%s: unexpected failure\n", program);
    }
    return 1;
}

} // namespace kestrel
