// SPDX-License-Identifier: GPL-2.0-or-later
#include "support/test_hooks.h"

#include <mutex>

#include "codec/platform.h"

// The hooks append under hook_lock, but the accessors and clear_hook_reports take no lock.
static std::vector<ErrorReport> error_log;
static std::vector<AssertReport> assert_log;
static std::vector<ActivityReport> activity_log;
// The library calls the hooks on whichever thread renders; the tests on two threads render at once.
static std::mutex hook_lock;

// Returns the live vector rather than a copy, so a later hook call changes what the caller holds.
const std::vector<ErrorReport>& error_reports() {
    return error_log;
}
const std::vector<AssertReport>& assert_reports() {
    return assert_log;
}
const std::vector<ActivityReport>& activity_reports() {
    return activity_log;
}

void clear_hook_reports() {
    error_log.clear();
    assert_log.clear();
    activity_log.clear();
}

void platform_error_hook(int32_t a, int32_t b, int32_t c, int32_t code) {
    const std::lock_guard<std::mutex> hold(hook_lock);
    error_log.push_back({a, b, c, code});
}

// Each C string is copied into a std::string as the report is stored, so the report does not
// depend on the caller's buffers afterwards.
void platform_assert_hook(const char* format, const char* expression, const char* file, int32_t line) {
    const std::lock_guard<std::mutex> hold(hook_lock);
    assert_log.push_back({format, expression, file, line});
}

void simulator_track_activity(uint8_t track, uint8_t level) {
    const std::lock_guard<std::mutex> hold(hook_lock);
    activity_log.push_back({track, level});
}
