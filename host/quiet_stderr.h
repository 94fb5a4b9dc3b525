// Keeps what libraries below us print on stderr off the terminal. For the life of a
// QuietStderr, stderr points at /dev/null: for calls whose notices say nothing the caller does
// not learn from their results; the process's own messages wait until it is gone.
// StderrNotices instead counts libspeex's notices while content plays and lets everything else
// through.
// SPDX-License-Identifier: GPL-2.0-or-later
#pragma once

#include <fcntl.h>
#include <stdint.h>
#include <stdio.h>
#include <unistd.h>

#include <string>

namespace kestrel {

class QuietStderr {
  public:
    QuietStderr() {
        fflush(stderr);
        saved_ = dup(STDERR_FILENO);
        const int null = ::open("/dev/null", O_WRONLY);
        if (saved_ >= 0 && null >= 0)
            dup2(null, STDERR_FILENO);
        if (null >= 0)
            close(null);
    }
    ~QuietStderr() {
        if (saved_ < 0)
            return;
        fflush(stderr);
        dup2(saved_, STDERR_FILENO);
        close(saved_);
    }
    QuietStderr(const QuietStderr&) = delete;
    QuietStderr& operator=(const QuietStderr&) = delete;

  private:
    int saved_;
};

// While it lives, stderr goes to a memory file that collect() reads back: lines of libspeex's
// notices ("notification: ...", "warning: ...", one for every damaged frame of a stream) are
// counted and the first is kept; every other byte goes on to the real stderr as it was written.
// Call collect() often (after every block) to keep the memory file small.
class StderrNotices {
  public:
    StderrNotices();
    ~StderrNotices();
    StderrNotices(const StderrNotices&) = delete;
    StderrNotices& operator=(const StderrNotices&) = delete;

    void collect();
    uint64_t count() const { return count_; }
    // The first notice without its line feed.
    const std::string& first() const { return first_; }

  private:
    int saved_ = -1;      // the real stderr
    int capture_ = -1;    // the memory file
    std::string pending_; // an unfinished line
    uint64_t count_ = 0;
    std::string first_;
};

} // namespace kestrel
