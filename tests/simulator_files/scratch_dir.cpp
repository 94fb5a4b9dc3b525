// SPDX-License-Identifier: GPL-2.0-or-later
#include "scratch_dir.h"

#include <stdlib.h>

#include <algorithm>

ScratchDir::ScratchDir() {
    std::string pattern = (std::filesystem::temp_directory_path() / "kestrel-sim-XXXXXX").string();
    // mkdtemp fills in the six X characters in place, so it needs the string's writable buffer.
    const char* made = mkdtemp(pattern.data());
    // The tests cannot run without their folder, so the process aborts.
    if (!made)
        abort();
    path_ = made;
}

ScratchDir::~ScratchDir() {
    std::error_code ec;
    // The error_code form keeps the destructor from throwing when removal fails.
    std::filesystem::remove_all(path_, ec);
}

std::vector<std::string> ScratchDir::names() const {
    std::vector<std::string> out;
    for (const auto& entry : std::filesystem::directory_iterator(path_))
        out.push_back(entry.path().filename().string());
    // Sorted, so the tests can compare the names with fixed lists.
    std::sort(out.begin(), out.end());
    return out;
}
