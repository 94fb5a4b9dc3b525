// SPDX-License-Identifier: GPL-2.0-or-later
#include "host/quiet_stderr.h"

#include <errno.h>
#include <sys/mman.h>

#include <algorithm>

namespace kestrel {

namespace {

const char* const NOTICE_STARTS[] = {"notification: ", "warning: "};

bool is_notice(const std::string& line) {
    for (const char* start : NOTICE_STARTS)
        if (line.compare(0, std::char_traits<char>::length(start), start) == 0)
            return true;
    return false;
}

// Whether text could still become a notice line: it begins like one.
bool may_be_notice(const std::string& text) {
    for (const char* start : NOTICE_STARTS) {
        const size_t length = std::char_traits<char>::length(start);
        if (text.compare(0, std::min(text.size(), length), start, std::min(text.size(), length)) == 0)
            return true;
    }
    return false;
}

void write_through(int fd, const char* data, size_t size) {
    while (size > 0) {
        const ssize_t put = write(fd, data, size);
        if (put < 0 && errno == EINTR)
            continue;
        if (put <= 0)
            return; // nowhere left to say it
        data += put;
        size -= (size_t)put;
    }
}

} // namespace

StderrNotices::StderrNotices() {
    fflush(stderr);
    saved_ = dup(STDERR_FILENO);
    capture_ = memfd_create("kestrel-stderr", MFD_CLOEXEC);
    if (saved_ < 0 || capture_ < 0 || dup2(capture_, STDERR_FILENO) < 0) {
        // stderr stays as it is: the notices reach the terminal.
        if (saved_ >= 0)
            close(saved_);
        if (capture_ >= 0)
            close(capture_);
        saved_ = capture_ = -1;
    }
}

StderrNotices::~StderrNotices() {
    if (capture_ < 0)
        return;
    collect();
    write_through(saved_, pending_.data(), pending_.size());
    dup2(saved_, STDERR_FILENO);
    close(saved_);
    close(capture_);
}

void StderrNotices::collect() {
    if (capture_ < 0)
        return;
    fflush(stderr);
    // stderr and the memory file share one file position: it is where the writes ended.
    const off_t end = lseek(capture_, 0, SEEK_CUR);
    std::string text = std::move(pending_);
    pending_.clear();
    char chunk[4096];
    for (off_t at = 0; at < end;) {
        const ssize_t got = pread(capture_, chunk, (size_t)std::min<off_t>(end - at, sizeof chunk), at);
        if (got <= 0)
            break;
        text.append(chunk, (size_t)got);
        at += got;
    }
    if (ftruncate(capture_, 0) == 0)
        lseek(capture_, 0, SEEK_SET);
    size_t start = 0;
    for (size_t newline; (newline = text.find('\n', start)) != std::string::npos; start = newline + 1) {
        const std::string line = text.substr(start, newline - start);
        if (is_notice(line)) {
            if (count_++ == 0)
                first_ = line;
        } else {
            write_through(saved_, text.data() + start, newline + 1 - start);
        }
    }
    // An unfinished line waits for its end only while it may be a notice.
    const std::string rest = text.substr(start);
    if (may_be_notice(rest))
        pending_ = rest;
    else
        write_through(saved_, rest.data(), rest.size());
}

} // namespace kestrel
