// Sound bank import end to end: the real command file running the real converter on a small
// DLS file made here, with hostile file names, failures, and which old bank goes.
// SPDX-License-Identifier: GPL-2.0-or-later
#include <sys/stat.h>

#include <fstream>

#include <QSignalSpy>

#include <gtest/gtest.h>

#include "authoring/dls_writer.h"
#include "authoring/soundbank_convert.h"
#include "scratch_dir.h"
#include "simulator/bank_import.h"

using namespace kestrel;
namespace fs = std::filesystem;

namespace {

// Each converter run may take up to two minutes.
const int CONVERTER_WAIT_MS = 120000;

// Creates or truncates the file and writes the bytes in binary mode.
void write_bytes(const fs::path& path, const std::vector<uint8_t>& data) {
    std::ofstream(path, std::ios::binary).write((const char*)data.data(), (std::streamsize)data.size());
}

// The DLS data is built once, on first use, and shared by every test.
const std::vector<uint8_t>& small_dls() {
    static const std::vector<uint8_t> dls = dls_write(synthesized_collection(), DlsLayout::Standard);
    return dls;
}

QString q(const fs::path& path) {
    return QString::fromStdString(path.string());
}

// started tells whether start accepted the job; ok and message come from the finished signal;
// lines collects every progress line.
struct ImportResult {
    bool started = false;
    bool ok = false;
    QString message;
    QStringList lines;
};

// Runs one import to its end.
ImportResult run_import(BankImport& import, const fs::path& source) {
    // The spy and the progress connection are set up before start, so an import that ends quickly
    // still gets recorded. If start refuses, its error becomes the message and ok stays false. If
    // finished does not arrive exactly once, ok stays false and the message stays empty.
    ImportResult result;
    QSignalSpy finished(&import, &BankImport::finished);
    QObject::connect(&import, &BankImport::progress, [&](const QString& line) { result.lines << line; });
    QString error;
    result.started = import.start(q(source), error);
    if (!result.started) {
        result.message = error;
        return result;
    }
    EXPECT_TRUE(finished.wait(CONVERTER_WAIT_MS));
    if (finished.size() == 1) {
        result.ok = finished[0][0].toBool();
        result.message = finished[0][1].toString();
    }
    return result;
}

class BankImportTest : public testing::Test {
  protected:
    void SetUp() override {
        // An empty path means the converter was not found.
        converter_ = companion_program(BANK_CONVERTER_NAME);
        ASSERT_FALSE(converter_.isEmpty()) << "the converter is built beside the tests";
        fs::create_directory(startup());
        fs::create_directory(dls_folder());
        // Three decoy banks: the tests expect "$old.dls$.wbk" in the start-up folder to be
        // replaced, while "$zzz$.wbk" there and "$keep$.wbk" beside the DLS files stay.
        write_bytes(startup() / "$old.dls$.wbk", {1, 2, 3});
        write_bytes(startup() / "$zzz$.wbk", {4, 5, 6});
        write_bytes(dls_folder() / "$keep$.wbk", {7, 8, 9});
    }
    fs::path startup() const { return scratch_.path() / "start"; }
    fs::path dls_folder() const { return scratch_.path() / "sounds"; }

    ScratchDir scratch_;
    QString converter_;
};

} // namespace

TEST_F(BankImportTest, ConvertsThroughTheCommandFileAndReplacesTheOldBank) {
    write_bytes(dls_folder() / "gm.dls", small_dls());
    BankImport import(q(startup()), converter_);
    const ImportResult result = run_import(import, dls_folder() / "gm.dls");
    ASSERT_TRUE(result.ok) << result.message.toStdString();

    // The command file is written to the start-up folder, must be executable by its owner and must
    // begin with a shell line.
    const fs::path command = startup() / COMMAND_FILE_NAME;
    ASSERT_TRUE(fs::exists(command));
    EXPECT_NE(fs::perms::none, fs::status(command).permissions() & fs::perms::owner_exec);
    std::ifstream script(command);
    std::string first_line;
    std::getline(script, first_line);
    EXPECT_EQ("#!/bin/sh", first_line);

    // The bank lands in the DLS file's folder; the start-up directory loses its first bank only.
    EXPECT_TRUE(fs::exists(dls_folder() / "$gm.dls$.wbk"));
    EXPECT_FALSE(fs::exists(startup() / "$old.dls$.wbk"));
    EXPECT_TRUE(fs::exists(startup() / "$zzz$.wbk"));
    EXPECT_TRUE(fs::exists(dls_folder() / "$keep$.wbk"));

    // The bank name is the DLS file name, the bank path is the new file beside it, and the last
    // progress line is the converter's "wrote " report.
    EXPECT_EQ("gm.dls", import.bank_name());
    EXPECT_EQ(q(dls_folder() / "$gm.dls$.wbk"), import.bank_path());
    EXPECT_TRUE(import.take_image().loaded());
    ASSERT_FALSE(result.lines.isEmpty());
    EXPECT_TRUE(result.lines.last().startsWith("wrote ")) << result.lines.last().toStdString();
}

TEST_F(BankImportTest, ANewBankInTheStartUpDirectoryIsKept) {
    // The DLS file lies in the start-up folder itself, so its new bank lands there too; it must be
    // kept while "$old.dls$.wbk" goes.
    write_bytes(startup() / "0.dls", small_dls());
    BankImport import(q(startup()), converter_);
    const ImportResult result = run_import(import, startup() / "0.dls");
    ASSERT_TRUE(result.ok) << result.message.toStdString();
    EXPECT_TRUE(fs::exists(startup() / "$0.dls$.wbk"));
    EXPECT_FALSE(fs::exists(startup() / "$old.dls$.wbk"));
    EXPECT_TRUE(fs::exists(startup() / "$zzz$.wbk"));
}

TEST_F(BankImportTest, NoCharacterOfAFileNameRunsACommand) {
    // Shell metacharacters, quotes, a newline, leading dashes, a variable reference and glob
    // characters; each name must convert under its own name, and none may create "x" in the
    // start-up folder, the DLS folder or the current directory.
    const std::string names[] = {
        "a$(touch x).dls", "b`touch x`.dls", "it's \"q\".dls", "semi;touch x;.dls", "new\nline.dls",
        "-dash.dls",       "--help.dls",     "space name.dls", "$HOME.dls",         "star*?.dls",
    };
    for (const std::string& name : names) {
        write_bytes(dls_folder() / name, small_dls());
        BankImport import(q(startup()), converter_);
        const ImportResult result = run_import(import, dls_folder() / name);
        EXPECT_TRUE(result.ok) << name << ": " << result.message.toStdString();
        EXPECT_TRUE(fs::exists(dls_folder() / ("$" + name + "$.wbk"))) << name;
        EXPECT_EQ(QString::fromStdString(name), import.bank_name());
    }
    for (const fs::path& folder : {startup(), dls_folder(), fs::current_path()})
        EXPECT_FALSE(fs::exists(folder / "x")) << folder;
}

TEST_F(BankImportTest, AFailingConverterLeavesTheOldBank) {
    // A RIFF tag with a chunk size of 0 and nothing else, so the conversion fails after start has
    // already succeeded.
    write_bytes(dls_folder() / "broken.dls", {'R', 'I', 'F', 'F', 0, 0, 0, 0});
    BankImport import(q(startup()), converter_);
    const ImportResult result = run_import(import, dls_folder() / "broken.dls");
    ASSERT_TRUE(result.started);
    EXPECT_FALSE(result.ok);
    EXPECT_TRUE(result.message.contains("broken.dls")) << result.message.toStdString();
    EXPECT_TRUE(fs::exists(startup() / "$old.dls$.wbk"));
    EXPECT_FALSE(fs::exists(dls_folder() / "$broken.dls$.wbk"));
    EXPECT_FALSE(import.take_image().loaded());
}

TEST_F(BankImportTest, AMissingConverterOrCommandFileIsReported) {
    write_bytes(dls_folder() / "gm.dls", small_dls());
    {
        // A converter path that does not exist still lets start succeed; the failure arrives
        // through finished, and the old bank stays.
        BankImport import(q(startup()), q(scratch_.path() / "no-converter"));
        const ImportResult result = run_import(import, dls_folder() / "gm.dls");
        EXPECT_TRUE(result.started);
        EXPECT_FALSE(result.ok);
        EXPECT_TRUE(fs::exists(startup() / "$old.dls$.wbk"));
    }
    {
        // An empty converter path is refused at start, with a message naming the converter.
        BankImport import(q(startup()), QString());
        const ImportResult result = run_import(import, dls_folder() / "gm.dls");
        EXPECT_FALSE(result.started);
        EXPECT_TRUE(result.message.contains(BANK_CONVERTER_NAME));
    }
    {
        // The command file cannot be written: nothing else happens.
        BankImport import(q(scratch_.path() / "no-such-folder"), converter_);
        const ImportResult result = run_import(import, dls_folder() / "gm.dls");
        EXPECT_FALSE(result.started);
        EXPECT_FALSE(result.message.isEmpty());
        EXPECT_FALSE(fs::exists(dls_folder() / "$gm.dls$.wbk"));
    }
}

TEST_F(BankImportTest, CancelStopsTheConverter) {
    write_bytes(dls_folder() / "gm.dls", small_dls());
    BankImport import(q(startup()), converter_);
    QSignalSpy finished(&import, &BankImport::finished);
    QString error;
    ASSERT_TRUE(import.start(q(dls_folder() / "gm.dls"), error));
    import.cancel();
    ASSERT_TRUE(finished.wait(CONVERTER_WAIT_MS));
    EXPECT_FALSE(finished[0][0].toBool());
    EXPECT_TRUE(fs::exists(startup() / "$old.dls$.wbk"));
}
