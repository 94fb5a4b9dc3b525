// Hooks of the command-line tools: the library's reports go to stderr.
// SPDX-License-Identifier: GPL-2.0-or-later
#include <stdio.h>

#include "codec/platform.h"

void platform_error_hook(int32_t, int32_t, int32_t, int32_t code) {
    const char* text = platform_error_text(code);
    if (text)
        fprintf(stderr, "%s\n", text);
    else
        fprintf(stderr, "Content cannot be played (error %d)\n", (int)code);
}

// The library's format uses the phone's "%hs" for narrow strings; printed here as plain text.
void platform_assert_hook(const char*, const char* expression, const char* file, int32_t line) {
    fprintf(stderr, "assert (%s)\n%s(%d)\n", expression, file, (int)line);
}

// The tools have no activity meters.
void simulator_track_activity(uint8_t, uint8_t) {}
