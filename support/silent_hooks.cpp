// Hooks for programs that run the library unattended (benchmarks, fuzz targets): reports
// and activity are dropped, so only crashes and sanitizer findings stop them.
// SPDX-License-Identifier: GPL-2.0-or-later
#include "codec/platform.h"

void platform_error_hook(int32_t, int32_t, int32_t, int32_t) {}
void platform_assert_hook(const char*, const char*, const char*, int32_t) {}
void simulator_track_activity(uint8_t, uint8_t) {}
