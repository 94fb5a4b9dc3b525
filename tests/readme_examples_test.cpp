// The README's kestrel-tool examples, run as written in a folder holding the files they name.
// SPDX-License-Identifier: GPL-2.0-or-later
#include <gtest/gtest.h>
#include <stdio.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "host/content_file.h"
#include "support/midi_fixtures.h"

namespace {

// The indented "kestrel-tool" lines of the paragraph that starts with "Examples (run by the
// test suite".
std::vector<std::string> readme_examples() {
    // KESTREL_SOURCE_DIR is a string literal, joined at compile time with the rest of the path.
    std::ifstream readme(KESTREL_SOURCE_DIR "/README.md");
    std::vector<std::string> examples;
    bool inside = false;
    for (std::string line; std::getline(readme, line);) {
        // rfind with a start position of 0 only matches at the start of the line, which makes it a
        // prefix test.
        if (line.rfind("Examples (run by the test suite", 0) == 0) {
            inside = true;
        } else if (inside && line.rfind("    kestrel-tool ", 0) == 0) {
            // substr(4) drops the four-space indent, leaving a command that begins with the tool's
            // name.
            examples.push_back(line.substr(4));
        } else if (inside && !examples.empty() && !line.empty()) {
            break;
        }
    }
    return examples;
}

TEST(Readme, KestrelToolExamplesRun) {
    const std::vector<std::string> examples = readme_examples();
    // Requiring ten or more means a renamed or missing heading fails here, rather than passing
    // with nothing run.
    ASSERT_GE(examples.size(), 10u) << "the README's example block was not found";
    // The process id in the folder name keeps concurrent runs of the suite apart.
    const std::string dir = ::testing::TempDir() + "kestrel_readme_" + std::to_string(getpid());
    // Copies the files under the names the examples use, renaming the 16 kHz FLAC to speech.flac;
    // any failing step gives a non-zero status.
    ASSERT_EQ(system(("rm -rf '" + dir + "' && mkdir -p '" + dir +
                      "' && cp " KESTREL_SOURCE_DIR "/content/chime.adp " KESTREL_SOURCE_DIR
                      "/tests/data/speech_16k.flac '" +
                      dir + "' && mv '" + dir + "/speech_16k.flac' '" + dir + "/speech.flac'")
                         .c_str()),
              0);
    // Standard MIDI track bytes: a track-name meta event, then four notes, each switched on at
    // delta 0 with velocity 100 and switched off 0x60 (96) ticks later, one beat at the division
    // of 96 given to smf.
    Bytes melody = {0x00, 0xFF, 0x03, 0x06, 'M', 'e', 'l', 'o', 'd', 'y'};
    for (uint8_t key : {60, 64, 67, 72})
        melody.insert(melody.end(), {0x00, 0x90, key, 100, 0x60, 0x80, key, 0});
    melody.insert(melody.end(), {0x00, 0xFF, 0x2F, 0x00});
    const Bytes tune = smf(0, 96, {mtrk(melody)});
    std::string error;
    ASSERT_TRUE(kestrel::write_file(dir + "/tune.mid", tune.data(), tune.size(), error)) << error;

    for (const std::string& example : examples) {
        // Putting the build's tools folder first on PATH makes the bare tool name resolve to the
        // built program; stdout is discarded and stderr saved for the failure message.
        const std::string command = "cd '" + dir + "' && PATH=" KESTREL_BINARY_DIR "/tools:$PATH " + example +
                                    " >/dev/null 2>'" + dir + "/stderr.txt'";
        const int status = system(command.c_str());
        std::ifstream stderr_file(dir + "/stderr.txt");
        std::stringstream text;
        text << stderr_file.rdbuf();
        // An example passes only if it exited normally with status 0; its stderr is attached to
        // the failure.
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << example << "\n" << text.str();
    }
    system(("rm -rf '" + dir + "'").c_str());
}

} // namespace
