// libspeex's notices on stderr while content plays: counted and kept off the terminal, while
// everything else written to stderr goes on as it was written.
// SPDX-License-Identifier: GPL-2.0-or-later
#include <gtest/gtest.h>
#include <stdio.h>
#include <unistd.h>

#include <string>

#include "host/quiet_stderr.h"

namespace {

// Points stderr at a temporary file for the life of the object; text() is what reached it.
class StderrFile {
  public:
    StderrFile() {
        fflush(stderr);
        file_ = tmpfile();
        saved_ = dup(STDERR_FILENO);
        dup2(fileno(file_), STDERR_FILENO);
    }
    ~StderrFile() {
        restore();
        fclose(file_);
    }
    void restore() {
        if (saved_ < 0)
            return;
        fflush(stderr);
        dup2(saved_, STDERR_FILENO);
        close(saved_);
        saved_ = -1;
    }
    std::string text() {
        restore();
        std::string text;
        char chunk[256];
        for (off_t at = 0;; at += (off_t)text.size() - at) {
            const ssize_t got = pread(fileno(file_), chunk, sizeof chunk, at);
            if (got <= 0)
                break;
            text.append(chunk, (size_t)got);
        }
        return text;
    }

  private:
    FILE* file_;
    int saved_;
};

TEST(StderrNotices, CountsLibspeexNoticesAndPassesTheRestOn) {
    StderrFile real;
    uint64_t count = 0;
    std::string first;
    {
        kestrel::StderrNotices notices;
        fprintf(stderr, "notification: More than two wideband layers found.\n");
        fprintf(stderr, "Content cannot be played (error 3)\n");
        fprintf(stderr, "warning: Invalid mode %d\n", 7);
        notices.collect();
        fprintf(stderr, "notifi"); // a notice written in two pieces, across a collect
        notices.collect();
        fprintf(stderr, "cation: corrupted\n");
        notices.collect();
        fprintf(stderr, "warn"); // unfinished when the capture ends: passed on
        count = notices.count();
        first = notices.first();
    }
    fprintf(stderr, "after\n");
    EXPECT_EQ(count, 3u);
    EXPECT_EQ(first, "notification: More than two wideband layers found.");
    EXPECT_EQ(real.text(), "Content cannot be played (error 3)\nwarnafter\n");
}

} // namespace
