// SPDX-License-Identifier: GPL-2.0-or-later
#include "host/content_file.h"

#include <errno.h>
#include <stdio.h>
#include <string.h>

namespace kestrel {

bool read_file(const std::string& path, std::vector<uint8_t>& data, std::string& error) {
    FILE* file = fopen(path.c_str(), "rb");
    if (!file) {
        error = "cannot open " + path + ": " + strerror(errno);
        return false;
    }
    data.clear();
    uint8_t chunk[65536];
    size_t got;
    while ((got = fread(chunk, 1, sizeof chunk, file)) > 0)
        data.insert(data.end(), chunk, chunk + got);
    const bool failed = ferror(file) != 0;
    fclose(file);
    if (failed) {
        error = "cannot read " + path;
        return false;
    }
    return true;
}

bool write_file(const std::string& path, const void* data, size_t size, std::string& error) {
    FILE* file = fopen(path.c_str(), "wb");
    if (!file) {
        error = "cannot create " + path + ": " + strerror(errno);
        return false;
    }
    const bool written = fwrite(data, 1, size, file) == size;
    const bool closed = fclose(file) == 0;
    if (!written || !closed) {
        error = "cannot write " + path;
        return false;
    }
    return true;
}

} // namespace kestrel
