// The tools against hostile input and output: endless inputs, directories, an output that is
// the input (also through a link), a full disk (a file size limit), an empty path; and audio
// files past 4 GiB. Each refusal has its exit status and message, and no file is destroyed or
// left half-written.
// SPDX-License-Identifier: GPL-2.0-or-later
#include <dirent.h>
#include <gtest/gtest.h>
#include <sndfile.h>
#include <stdio.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "host/audio_file.h"
#include "host/content_file.h"
#include "support/midi_fixtures.h"
#include "support/tool_run.h"

namespace {

// The read error is dropped. A failed read shows up as a byte mismatch in the comparisons, or as
// the empty check in SetUp.
std::vector<uint8_t> file_bytes(const std::string& path) {
    std::vector<uint8_t> data;
    std::string error;
    kestrel::read_file(path, data, error);
    return data;
}

// Names in a folder, hidden ones (the tools' temporaries) included.
std::vector<std::string> folder_names(const std::string& folder) {
    std::vector<std::string> names;
    DIR* dir = opendir(folder.c_str());
    while (dir) {
        const dirent* entry = readdir(dir);
        if (!entry)
            break;
        const std::string name = entry->d_name;
        if (name != "." && name != "..")
            names.push_back(name);
    }
    if (dir)
        closedir(dir);
    // readdir order is unspecified, so the names are sorted to make before-and-after lists
    // comparable.
    std::sort(names.begin(), names.end());
    return names;
}

class HostileToolUse : public ::testing::Test {
  protected:
    void SetUp() override {
        // The process id keeps concurrent test processes from sharing a folder.
        dir_ = ::testing::TempDir() + "kestrel_hostile_" + std::to_string(getpid());
        // A leftover folder is cleared first. adir.mid is a directory with a MIDI file's name, for
        // the directory cases.
        ASSERT_EQ(system(("rm -rf '" + dir_ + "' && mkdir -p '" + dir_ + "/adir.mid'").c_str()), 0);
        std::string error;
        const std::vector<uint8_t> clip = file_bytes(KESTREL_SOURCE_DIR "/content/chime.adp");
        ASSERT_FALSE(clip.empty());
        ASSERT_TRUE(kestrel::write_file(path("clip.adp"), clip.data(), clip.size(), error)) << error;
        // This is a one-track format 0 file at 96 ticks per beat: a note on for key 60, a note off
        // 96 ticks later, then end of track.
        const Bytes song =
            smf(0, 96, {mtrk({0x00, 0x90, 60, 100, 0x60, 0x80, 60, 0, 0x00, 0xFF, 0x2F, 0x00})});
        ASSERT_TRUE(kestrel::write_file(path("song.mid"), song.data(), song.size(), error)) << error;
        // sox writes 0.5 s of a 440 Hz sine, 16-bit mono at 16 kHz, as the encoder's input.
        ASSERT_EQ(
            system(("sox -n -r 16000 -c 1 -b 16 '" + path("tone.wav") + "' synth 0.5 sine 440").c_str()), 0);
        // These 8 bytes are not audio. It is the full-disk cases' output and must survive them
        // unchanged.
        ASSERT_TRUE(kestrel::write_file(path("precious.wav"), "precious", 8, error)) << error;
        // The relative link resolves inside the folder, so writing link.wav means writing
        // clip.adp.
        ASSERT_EQ(symlink("clip.adp", path("link.wav").c_str()), 0);
    }
    void TearDown() override { system(("rm -rf '" + dir_ + "'").c_str()); }

    std::string path(const std::string& name) const { return dir_ + "/" + name; }

    std::string dir_;
};

TEST_F(HostileToolUse, RefusesWithoutDestroyingOrHalfWriting) {
    // Changing into the folder lets the cases use relative names, as the expected messages do.
    const std::string tool = "cd '" + dir_ + "' && " KESTREL_BINARY_DIR "/tools/kestrel-tool ";
    const std::string converter = "cd '" + dir_ + "' && " KESTREL_BINARY_DIR "/tools/orvo_soundbank_tool ";
    // Status 1 is expected for refused files and failed writes, and status 2 for empty paths.
    const struct {
        const char* what;
        std::string command;
        int status;
        const char* says;
    } cases[] = {
        {"endless input", tool + "info /dev/zero", 1, "larger than the 64 MiB"},
        {"endless input, render", tool + "render /dev/zero -o out.wav", 1, "larger than the 64 MiB"},
        {"directory", tool + "info adir.mid", 1, "cannot read adir.mid: Is a directory"},
        {"directory, pack", tool + "pack adir.mid -o out.mid --blocked", 1, "Is a directory"},
        {"render over its input", tool + "render clip.adp -o clip.adp --format raw", 1, "is the input"},
        {"render over its input through a link", tool + "render clip.adp -o link.wav", 1, "is the input"},
        {"adpcm over its input", tool + "adpcm tone.wav -o tone.wav", 1, "is the input"},
        {"seq over an item", tool + "seq -o clip.adp clip.adp", 1, "is the input"},
        {"pack over its input", tool + "pack song.mid -o song.mid --blocked", 1, "is the input"},
        {"converter over its input", converter + "tone.wav tone.wav", 1, "is the input"},
        {"empty output path", tool + "render clip.adp -o ''", 2, "empty path"},
        {"empty input path", tool + "info ''", 2, "empty path"},
        {"full disk (file size limit)",
         "ulimit -f 64; " + tool + "render clip.adp -o precious.wav --seconds 30", 1, "File too large"},
        {"full disk, raw",
         "ulimit -f 64; " + tool + "render clip.adp -o precious.wav --format raw --seconds 30", 1,
         "File too large"},
        {"full disk, encoder", "ulimit -f 1; " + tool + "adpcm tone.wav -o precious.wav", 1,
         "File too large"},
    };
    // The snapshot is taken once, and every case must leave the same names and the same four
    // files.
    const std::vector<std::string> names = folder_names(dir_);
    const std::vector<uint8_t> clip = file_bytes(path("clip.adp")), tone = file_bytes(path("tone.wav")),
                               song = file_bytes(path("song.mid")),
                               precious = file_bytes(path("precious.wav"));
    for (const auto& c : cases) {
        const ToolRun run = run_shell(c.command);
        EXPECT_EQ(run.status, c.status) << c.what << "\n" << run.output;
        EXPECT_NE(run.output.find(c.says), std::string::npos) << c.what << "\n" << run.output;
        // A temporary left by a failed write shows up here, since hidden names are listed too.
        EXPECT_EQ(folder_names(dir_), names) << c.what << ": a file was left behind";
        EXPECT_EQ(file_bytes(path("clip.adp")), clip) << c.what;
        EXPECT_EQ(file_bytes(path("tone.wav")), tone) << c.what;
        EXPECT_EQ(file_bytes(path("song.mid")), song) << c.what;
        EXPECT_EQ(file_bytes(path("precious.wav")), precious) << c.what;
    }
}

// A WAV file stays RIFF while it can and turns RF64 past 4 GiB of data, with the true length
// either way. The long run is silence, which the writer leaves as a hole, so the file is short
// on disk.
TEST(PcmFileWriter, WavTurnsRf64PastFourGibibytes) {
    const std::string wav = ::testing::TempDir() + "kestrel_rf64_" + std::to_string(getpid()) + ".wav";
    // 40000 samples is 80000 bytes. (2^31 + 2^20) samples of 2 bytes is 2^32 + 2^21 bytes, just
    // past 4 GiB.
    const struct {
        uint64_t samples;
        const char* tag;
    } cases[] = {
        {40000, "RIFF"},
        {(1ull << 31) + (1ull << 20), "RF64"},
    };
    for (const auto& c : cases) {
        std::string error;
        kestrel::PcmFileWriter writer;
        ASSERT_TRUE(writer.open(wav, kestrel::PcmFileFormat::Wav, 40000, error)) << error;
        // The block is value-initialized, so every write is silence.
        const std::vector<int16_t> block(1 << 20);
        for (uint64_t done = 0; done < c.samples;) {
            const size_t count = (size_t)std::min<uint64_t>(block.size(), c.samples - done);
            ASSERT_TRUE(writer.write(block.data(), count, error)) << error;
            done += count;
        }
        ASSERT_TRUE(writer.close(error)) << error;
        SF_INFO info = {};
        SNDFILE* file = sf_open(wav.c_str(), SFM_READ, &info);
        ASSERT_NE(file, nullptr) << sf_strerror(nullptr);
        // The fifth byte stays zero, so the four bytes read form a terminated string.
        char tag[5] = {};
        FILE* head = fopen(wav.c_str(), "rb");
        ASSERT_NE(head, nullptr);
        EXPECT_EQ(fread(tag, 1, 4, head), 4u);
        fclose(head);
        EXPECT_STREQ(tag, c.tag) << c.samples;
        struct stat on_disk;
        ASSERT_EQ(stat(wav.c_str(), &on_disk), 0);
        // st_blocks counts 512-byte units, so the file must occupy under 1 MiB on disk however
        // long it is.
        EXPECT_LT((uint64_t)on_disk.st_blocks * 512, 1u << 20) << "silence is a hole";
        // libsndfile must read the full sample count, including past 4 GiB.
        EXPECT_EQ((uint64_t)info.frames, c.samples);
        sf_close(file);
        remove(wav.c_str());
    }
}

} // namespace
