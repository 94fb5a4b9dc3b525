// Recording hooks for the tests: every error report and assert report the library makes is
// kept, so a test can check what was reported. Recording is safe from several threads; reading
// and clearing are for one thread once the others are done.
// SPDX-License-Identifier: GPL-2.0-or-later
#pragma once

#include <stdint.h>

#include <string>
#include <vector>

struct AssertReport {
    std::string format;
    std::string expression;
    std::string file;
    int32_t line;
};

struct ErrorReport {
    int32_t a, b, c, code;
};

struct ActivityReport {
    uint8_t track, level;
    bool operator==(const ActivityReport&) const = default;
};

// Reports made since the last clear_hook_reports().
const std::vector<ErrorReport>& error_reports();
const std::vector<AssertReport>& assert_reports();
const std::vector<ActivityReport>& activity_reports();
void clear_hook_reports();
