// SPDX-License-Identifier: GPL-2.0-or-later
#include "host/content_file.h"

#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>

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

static bool write_all(int fd, const uint8_t* data, size_t size) {
    while (size > 0) {
        const ssize_t done = write(fd, data, size);
        if (done < 0 && errno == EINTR)
            continue;
        if (done <= 0)
            return false;
        data += done;
        size -= (size_t)done;
    }
    return true;
}

bool write_file_atomic(const std::string& path, const void* data, size_t size, std::string& error) {
    std::error_code ec;
    std::filesystem::path target(path);
    struct stat link_stat;
    if (lstat(path.c_str(), &link_stat) == 0 && S_ISLNK(link_stat.st_mode))
        target = std::filesystem::weakly_canonical(target, ec);
    if (ec || target.filename().empty()) {
        error = "cannot write " + path + ": not a file name";
        return false;
    }
    mode_t mode;
    struct stat old_stat;
    if (stat(target.c_str(), &old_stat) == 0) {
        mode = old_stat.st_mode & 07777;
    } else {
        const mode_t mask = umask(0);
        umask(mask);
        mode = 0666 & ~mask;
    }
    // A hidden name beside the target, so that the rename stays within one file system.
    std::string temp = (target.parent_path() / ("." + target.filename().string() + ".XXXXXX")).string();
    const int fd = mkstemp(temp.data());
    if (fd < 0) {
        error = "cannot write " + path + ": " + strerror(errno);
        return false;
    }
    const bool written = write_all(fd, (const uint8_t*)data, size) && fchmod(fd, mode) == 0 && fsync(fd) == 0;
    const int saved_errno = errno;
    const bool closed = close(fd) == 0;
    if (!written || !closed || rename(temp.c_str(), target.c_str()) != 0) {
        const int reason = !written ? saved_errno : errno;
        unlink(temp.c_str());
        error = "cannot write " + path + ": " + strerror(reason);
        return false;
    }
    return true;
}

} // namespace kestrel
