// SPDX-License-Identifier: GPL-2.0-or-later
#include "support/tool_run.h"

#include <stdio.h>
#include <sys/wait.h>

ToolRun run_shell(const std::string& command) {
    // The subshell makes 2>&1 apply to the whole command line, including any pipes or sequences
    // inside it.
    FILE* pipe = popen(("(" + command + ") 2>&1").c_str(), "r");
    ToolRun run = {-1, ""};
    // If the pipe cannot be opened, the result stays at status -1 with empty output.
    if (!pipe)
        return run;
    char chunk[512];
    size_t got;
    while ((got = fread(chunk, 1, sizeof chunk, pipe)) > 0)
        run.output.append(chunk, got);
    const int status = pclose(pipe);
    // pclose returns a wait status. A normal exit gives its code from 0 to 255; death by a signal
    // gives -1.
    run.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return run;
}

ToolRun run_tool(const std::string& arguments) {
    return run_shell(KESTREL_BINARY_DIR "/tools/kestrel-tool " + arguments);
}
