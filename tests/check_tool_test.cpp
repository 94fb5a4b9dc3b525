// kestrel-tool check end to end: a small catalogue in folders checked with one worker, with
// four, and in four shards merged, which must all give the same records; the exit status, the
// skipped count and the report.
// SPDX-License-Identifier: GPL-2.0-or-later
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "support/midi_fixtures.h"
#include "support/tool_run.h"

namespace {

namespace fs = std::filesystem;

// `notes` notes from key 48 up on channel 1 at program `program`, held for a quarter note.
Bytes chord(unsigned notes, uint8_t program) {
    // Program change at delta 0, then each note-on at delta 0 with velocity 100 from key 48 up;
    // the first note-off waits 0x60 = 96 ticks, a quarter note at the division of 96 passed to
    // smf, and the rest follow at delta 0, so all notes stop together; chord(3, p) holds keys 48,
    // 49 and 50.
    Bytes events = {0x00, 0xC0, program};
    for (unsigned i = 0; i < notes; i++)
        events.insert(events.end(), {0x00, 0x90, (uint8_t)(48 + i), 100});
    for (unsigned i = 0; i < notes; i++)
        events.insert(events.end(), {(uint8_t)(i == 0 ? 0x60 : 0), 0x80, (uint8_t)(48 + i), 0});
    events.insert(events.end(), {0x00, 0xFF, 0x2F, 0x00});
    return smf(0, 96, {mtrk(events)});
}

void write(const fs::path& path, const Bytes& bytes) {
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary).write((const char*)bytes.data(), (std::streamsize)bytes.size());
}

std::string read(const fs::path& path) {
    std::ifstream file(path, std::ios::binary);
    std::stringstream text;
    text << file.rdbuf();
    return text.str();
}

// Sorting makes outputs comparable whatever order workers or shards finish in; getline drops each
// newline.
std::vector<std::string> sorted_lines(const std::string& text) {
    std::vector<std::string> lines;
    std::stringstream stream(text);
    for (std::string line; std::getline(stream, line);)
        lines.push_back(line);
    std::sort(lines.begin(), lines.end());
    return lines;
}

class CheckTool : public ::testing::Test {
  protected:
    void SetUp() override {
        // Each test its own folder: CTest runs the tests of this suite side by side.
        dir =
            fs::path(::testing::TempDir()) /
            ("kestrel_check_" + std::string(::testing::UnitTest::GetInstance()->current_test_info()->name()));
        // Clears whatever an earlier run of the same test left behind.
        fs::remove_all(dir);
        // Twelve tones in two folders, one needing too many voices and one refused, and two
        // files no codec recognises.
        for (unsigned i = 0; i < 10; i++)
            write(dir / (i % 2 ? "rings" : "songs/long") / ("tone" + std::to_string(i) + ".mid"),
                  chord(1 + i % 4, (uint8_t)i));
        // Twelve voices against the profile's polyphony of 8 makes this file fail.
        write(dir / "rings/too_many.mid", chord(12, 0));
        Bytes cut = chord(2, 0);
        // Dropping the last five bytes truncates the file; the first test expects it to fail.
        cut.erase(cut.end() - 5, cut.end());
        write(dir / "songs/cut.mid", cut);
        // A text file and an empty one: the two that no codec recognises and that the folder walk
        // skips.
        write(dir / "rings/notes.txt", Bytes(100, 'x'));
        write(dir / "songs/long/empty", Bytes());
        std::ofstream(dir / "phone.toml") << "name = \"test phone\"\npolyphony = 8\n";
        // Paths sit in single quotes because run_tool's command line goes through a shell, as the
        // shard runs' redirection shows; the trailing spaces let the pieces be joined directly.
        profile = "--profile '" + (dir / "phone.toml").string() + "' ";
        catalogue = "'" + dir.string() + "/rings' '" + dir.string() + "/songs' ";
    }
    void TearDown() override { fs::remove_all(dir); }

    fs::path dir;
    std::string profile, catalogue;
};

TEST_F(CheckTool, SameRecordsWithAnyJobsAndMergedShards) {
    const ToolRun one = run_tool("check --format jsonl --jobs 1 " + profile + catalogue);
    ASSERT_EQ(one.status, 1) << one.output; // too_many.mid and cut.mid fail
    const std::vector<std::string> records = sorted_lines(one.output);
    // Ten tones plus too_many.mid and cut.mid; the two skipped files give no record.
    ASSERT_EQ(records.size(), 12u) << one.output;
    EXPECT_EQ(std::count_if(
                  records.begin(), records.end(),
                  [](const std::string& r) { return r.find("\"verdict\":\"fail\"") != std::string::npos; }),
              2);

    // Four workers must give the same records once sorted.
    const ToolRun four = run_tool("check --format jsonl --jobs 4 " + profile + catalogue);
    EXPECT_EQ(four.status, 1);
    EXPECT_EQ(sorted_lines(four.output), records);

    std::string shards;
    size_t shard_records = 0;
    for (int i = 1; i <= 4; i++) {
        const fs::path out = dir / ("shard" + std::to_string(i) + ".jsonl");
        // Each shard's jsonl goes through a shell redirect into its own file.
        const ToolRun part = run_tool("check --format jsonl --jobs 2 --shard " + std::to_string(i) + "/4 " +
                                      profile + catalogue + "> '" + out.string() + "'");
        // A shard may hold neither failing file, and then it exits 0.
        EXPECT_LE(part.status, 1) << part.output;
        shard_records += sorted_lines(read(out)).size();
        shards += "'" + out.string() + "' ";
    }
    EXPECT_EQ(shard_records, records.size()) << "every file in exactly one shard";
    const fs::path report = dir / "report.html";
    // Merging the four shard files must reproduce the single run and also write the HTML report.
    const ToolRun merged =
        run_tool("check --format jsonl --merge " + shards + "--report '" + report.string() + "'");
    EXPECT_EQ(merged.status, 1);
    EXPECT_EQ(sorted_lines(merged.output), records);
    const std::string html = read(report);
    EXPECT_NE(html.find("<!DOCTYPE html>"), std::string::npos);
    EXPECT_NE(html.find("too_many.mid"), std::string::npos);
}

TEST_F(CheckTool, TextNamesTheFailuresAndTheSkippedFiles) {
    const ToolRun run = run_tool("check " + profile + catalogue);
    EXPECT_EQ(run.status, 1);
    // The text names the path as given on the command line, with the failure reason on the next
    // line.
    EXPECT_NE(run.output.find("FAIL  " + dir.string() + "/rings/too_many.mid"), std::string::npos)
        << run.output;
    EXPECT_NE(run.output.find("      needs 12 voices, the phone has 8\n"), std::string::npos) << run.output;
    EXPECT_NE(run.output.find("12 files: "), std::string::npos) << run.output;
    EXPECT_NE(run.output.find("; 2 skipped (no codec recognises them)"), std::string::npos) << run.output;

    // Files named directly are checked whatever they hold; all passing exits 0.
    const ToolRun good = run_tool("check --format csv '" + (dir / "rings/tone1.mid").string() + "'");
    EXPECT_EQ(good.status, 0) << good.output;
    // A header and one row, hence two lines.
    EXPECT_EQ(sorted_lines(good.output).size(), 2u);
    // Named directly, a file no codec recognises is not skipped but fails, so the status is 1.
    const ToolRun named = run_tool("check '" + (dir / "rings/notes.txt").string() + "'");
    EXPECT_EQ(named.status, 1);
    EXPECT_NE(named.output.find("no codec recognises this content"), std::string::npos) << named.output;
}

// Usage errors exit 2; the two failures after the loop exit 1.
TEST_F(CheckTool, RefusesBadUsage) {
    const struct {
        std::string args;
        const char* message;
    } cases[] = {
        {"check", "give either PATH... or --merge FILE..."},
        {"check --shard 0/4 x.mid", "--shard needs I/N"},
        {"check --shard 5/4 x.mid", "--shard needs I/N"},
        {"check --shard 1/4x x.mid", "--shard needs I/N"},
        {"check --jobs 0 x.mid", "--jobs"},
        {"check --format xml x.mid", "--format"},
        {"check --merge a.jsonl --shard 1/2", "excludes"},
        {"check --profile '" + (dir / "missing.toml").string() + "' x.mid", "missing.toml"},
    };
    for (const auto& c : cases) {
        const ToolRun run = run_tool(c.args);
        EXPECT_EQ(run.status, 2) << c.args << ": " << run.output;
        EXPECT_NE(run.output.find(c.message), std::string::npos) << c.args << ": " << run.output;
    }
    // A missing bank is not a usage error: the status is 1, and the output is a single line naming
    // the bank file.
    const ToolRun no_bank = run_tool("check --bank '" + (dir / "missing.wbk").string() + "' " + catalogue);
    EXPECT_EQ(no_bank.status, 1);
    EXPECT_EQ(std::count(no_bank.output.begin(), no_bank.output.end(), '\n'), 1) << no_bank.output;
    EXPECT_NE(no_bank.output.find("missing.wbk"), std::string::npos) << no_bank.output;
    // The first line is a valid record, the second is not.
    std::ofstream(dir / "bad.jsonl") << "{\"path\":\"a\",\"verdict\":\"pass\"}\nnot json\n";
    const ToolRun bad = run_tool("check --merge '" + (dir / "bad.jsonl").string() + "'");
    EXPECT_EQ(bad.status, 1);
    // The error names the file and the number of the offending line.
    EXPECT_NE(bad.output.find("bad.jsonl:2: not a JSON object"), std::string::npos) << bad.output;
}

} // namespace
