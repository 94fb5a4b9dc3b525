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

// An exact multiple of a MiB reads as MiB: 3145728 gives "3 MiB", 1000 gives "1000 bytes".
static std::string size_text(uint64_t bytes) {
    return bytes % (1u << 20) == 0 ? std::to_string(bytes >> 20) + " MiB" : std::to_string(bytes) + " bytes";
}

bool read_file(const std::string& path, std::vector<uint8_t>& data, std::string& error, uint64_t max_bytes) {
    // Cleared first, and cleared again on every read failure, so a false return leaves data empty.
    data.clear();
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        error = "cannot open " + path + ": " + strerror(errno);
        return false;
    }
    struct stat info;
    // Folders are refused up front with EISDIR.
    if (fstat(fd, &info) != 0 || S_ISDIR(info.st_mode)) {
        error = "cannot read " + path + ": " + strerror(S_ISDIR(info.st_mode) ? EISDIR : errno);
        ::close(fd);
        return false;
    }
    // The message is built once for both size refusals; it says "content file" only when the bound
    // is CONTENT_FILE_MAX_BYTES.
    const std::string too_large = "cannot read " + path + ": larger than the " + size_text(max_bytes) +
                                  " a " + (max_bytes == CONTENT_FILE_MAX_BYTES ? "content " : "") +
                                  "file may hold";
    // A regular file whose stated size exceeds the bound is refused before any byte is read.
    if (S_ISREG(info.st_mode) && (uint64_t)info.st_size > max_bytes) {
        error = too_large;
        ::close(fd);
        return false;
    }
    // Regular files are read to their end; devices and pipes until the bound is passed.
    const uint64_t expected = S_ISREG(info.st_mode) ? (uint64_t)info.st_size : 0;
    data.reserve((size_t)expected);
    uint8_t chunk[65536];
    for (;;) {
        const ssize_t got = ::read(fd, chunk, sizeof chunk);
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0) {
            error = "cannot read " + path + ": " + strerror(errno);
            ::close(fd);
            data.clear();
            return false;
        }
        if (got == 0)
            break;
        // Tested before appending, so data never grows past max_bytes, even from a pipe that keeps
        // writing.
        if (data.size() + (uint64_t)got > max_bytes) {
            error = too_large;
            ::close(fd);
            data.clear();
            return false;
        }
        data.insert(data.end(), chunk, chunk + got);
    }
    ::close(fd);
    return true;
}

// Compares device and inode, so hard links and different spellings of one path match; false when
// either path cannot be stat'ed, as with an output not yet created.
bool same_file(const std::string& a, const std::string& b) {
    struct stat sa, sb;
    return stat(a.c_str(), &sa) == 0 && stat(b.c_str(), &sb) == 0 && sa.st_dev == sb.st_dev &&
           sa.st_ino == sb.st_ino;
}

bool check_output_is_not_input(const std::string& output, const std::vector<std::string>& inputs,
                               std::string& error) {
    for (const std::string& input : inputs) {
        if (same_file(output, input)) {
            error = "the output " + output + " is the input " + input + "; give another output file";
            return false;
        }
    }
    return true;
}

// Any file left over from an earlier open is discarded first; a path with no slash uses the
// current folder.
bool AtomicFile::open(const std::string& path, std::string& error) {
    discard();
    path_ = path;
    const size_t slash = path.find_last_of('/');
    const std::string folder = slash == std::string::npos ? "" : path.substr(0, slash + 1);
    const std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
    struct stat info;
    if (stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode)) {
        error = "cannot write " + path + ": " + strerror(EISDIR);
        return false;
    }
    // An unnamed file where the file system allows, so that nothing is left even when the
    // process is killed; else a hidden name removed on failure.
    fd_ = ::open(folder.empty() ? "." : folder.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0666);
    if (fd_ >= 0) {
        temp_path_.clear();
        // The unnamed file gets a name only at commit, so temp_path_ stays empty until then.
        unnamed_ = true;
        return true;
    }
    unnamed_ = false;
    // The hidden name lies in the target's folder so the final rename stays within one file
    // system.
    std::string pattern = folder + "." + name + ".XXXXXX";
    fd_ = mkostemp(pattern.data(), O_CLOEXEC);
    if (fd_ < 0) {
        error = "cannot create " + path + ": " + strerror(errno);
        return false;
    }
    temp_path_ = pattern;
    // mkostemp creates the file for its owner only; give it what a new file gets.
    const mode_t mask = umask(0);
    umask(mask);
    fchmod(fd_, 0666 & ~mask);
    return true;
}

bool AtomicFile::write(const void* data, size_t size, std::string& error) {
    const uint8_t* bytes = (const uint8_t*)data;
    while (size > 0) {
        // Partial writes are resumed; a write that reports zero bytes is treated as ENOSPC.
        const ssize_t done = ::write(fd_, bytes, size);
        if (done < 0 && errno == EINTR)
            continue;
        if (done <= 0) {
            error = "cannot write " + path_ + ": " + strerror(done < 0 ? errno : ENOSPC);
            return false;
        }
        bytes += done;
        size -= (size_t)done;
    }
    return true;
}

bool AtomicFile::commit(std::string& error) {
    if (fd_ < 0) {
        error = "cannot write " + path_ + ": not open";
        return false;
    }
    if (unnamed_) {
        // Named for a moment beside the target, then renamed over it.
        const std::string proc_path = "/proc/self/fd/" + std::to_string(fd_);
        const size_t slash = path_.find_last_of('/');
        const std::string base = path_.substr(0, slash == std::string::npos ? 0 : slash + 1) + "." +
                                 path_.substr(slash == std::string::npos ? 0 : slash + 1) + "." +
                                 std::to_string(getpid()) + ".";
        // Names ".name.<pid>.N" are tried while they already exist; it gives up on any other error
        // or after attempt 1000 also collides.
        for (unsigned attempt = 0; temp_path_.empty(); attempt++) {
            const std::string candidate = base + std::to_string(attempt);
            if (linkat(AT_FDCWD, proc_path.c_str(), AT_FDCWD, candidate.c_str(), AT_SYMLINK_FOLLOW) == 0)
                temp_path_ = candidate;
            else if (errno != EEXIST || attempt > 1000) {
                error = "cannot write " + path_ + ": " + strerror(errno);
                discard();
                return false;
            }
        }
    }
    const bool closed = ::close(fd_) == 0;
    // Reset before any failure path so discard does not close the descriptor a second time;
    // discard then removes the temporary name.
    fd_ = -1;
    if (!closed || rename(temp_path_.c_str(), path_.c_str()) != 0) {
        error = "cannot write " + path_ + ": " + strerror(errno);
        discard();
        return false;
    }
    // Cleared so a later discard cannot unlink the file now holding the target's name.
    temp_path_.clear();
    return true;
}

// Calling it again once everything is released does nothing further.
void AtomicFile::discard() {
    if (fd_ >= 0)
        ::close(fd_);
    fd_ = -1;
    if (!temp_path_.empty())
        unlink(temp_path_.c_str());
    temp_path_.clear();
}

bool write_file(const std::string& path, const void* data, size_t size, std::string& error) {
    AtomicFile file;
    // Each step runs only if the one before succeeded; the first failure's message is the one
    // returned.
    return file.open(path, error) && file.write(data, size, error) && file.commit(error);
}

// Resumes partial writes like AtomicFile::write, but returns false without a message and leaves
// errno for the caller.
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
    // Refuses a resolution error or a path with no file name, such as one ending in a slash.
    if (ec || target.filename().empty()) {
        error = "cannot write " + path + ": not a file name";
        return false;
    }
    mode_t mode;
    struct stat old_stat;
    // An existing target keeps its permission bits; a new one gets 0666 less the umask.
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
    // The data is synced before the rename, so the name points at the new content only once it is
    // on disk.
    const bool written = write_all(fd, (const uint8_t*)data, size) && fchmod(fd, mode) == 0 && fsync(fd) == 0;
    // Saved before close, which may change errno, so a write failure reports its own cause.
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
