// "Export WAV...": the file equals kestrel-tool render's with the same settings and the
// window's own render of the player as set; cancel and failure leave the output as it was.
// SPDX-License-Identifier: GPL-2.0-or-later
#include <fstream>

#include <QSignalSpy>

#include <gtest/gtest.h>

#include "host/audio_file.h"
#include "host/bank_file.h"
#include "host/content_file.h"
#include "host/content_session.h"
#include "host/midi_playback.h"
#include "scratch_dir.h"
#include "simulator/bank_import.h"
#include "simulator/track_rules.h"
#include "simulator/wav_export.h"
#include "support/midi_fixtures.h"
#include "support/tool_run.h"

using namespace kestrel;

namespace {

// Two minutes, to allow for the child process rendering a whole song.
const int EXPORT_WAIT_MS = 120000;

void write_bytes(const std::string& path, const Bytes& data) {
    std::ofstream(path, std::ios::binary).write((const char*)data.data(), (std::streamsize)data.size());
}

Bytes bytes_of(const std::string& path) {
    Bytes data;
    std::string error;
    EXPECT_TRUE(read_file(path, data, error)) << error;
    return data;
}

QString q(const std::string& path) {
    return QString::fromStdString(path);
}

// Three tracks playing a three-note chord each on channels 1-3, held for ticks_held ticks
// (480 a quarter note of half a second).
Bytes three_track_chords(uint16_t ticks_held = 480) {
    std::vector<Bytes> tracks;
    for (uint8_t c = 0; c < 3; c++) {
        Bytes events = {0x00, (uint8_t)(0xC0 | c), (uint8_t)(c * 20)};
        for (uint8_t n = 0; n < 3; n++)
            events.insert(events.end(), {0x00, (uint8_t)(0x90 | c), (uint8_t)(48 + c * 7 + n * 4), 100});
        // The hold is written as a three-byte variable-length delta. For 480 that is 0x80, 0x83,
        // 0x60; for 60000 it is 0x83, 0xD4, 0x60.
        events.insert(events.end(),
                      {(uint8_t)(0x80 | (ticks_held >> 14)), (uint8_t)(0x80 | ((ticks_held >> 7) & 0x7F)),
                       (uint8_t)(ticks_held & 0x7F)});
        for (uint8_t n = 0; n < 3; n++)
            events.insert(events.end(), {(uint8_t)(0x80 | c), (uint8_t)(48 + c * 7 + n * 4), 0, 0x00});
        events.insert(events.end(), {0xFF, 0x2F, 0x00});
        tracks.push_back(mtrk(events));
    }
    // Format 1 with 480 ticks per quarter note, so 480 ticks last half a second at the default
    // tempo.
    return smf(1, 480, tracks);
}

struct ExportResult {
    bool ok = false;
    QString message;
    int progress_signals = 0;
};

// Spies on finished and counts progress before starting, so no signal can be missed. A refused
// start returns its error at once, with ok still false.
ExportResult run_export(WavExport& exporter, const ExportSettings& settings, const std::string& output) {
    ExportResult result;
    QSignalSpy finished(&exporter, &WavExport::finished);
    QObject::connect(&exporter, &WavExport::progress, [&](uint32_t, uint32_t) { result.progress_signals++; });
    QString error;
    if (!exporter.start(settings, q(output), error)) {
        result.message = error;
        return result;
    }
    // The spy's first argument is the success flag and the second the message.
    EXPECT_TRUE(finished.wait(EXPORT_WAIT_MS));
    if (finished.size() == 1) {
        result.ok = finished[0][0].toBool();
        result.message = finished[0][1].toString();
    }
    return result;
}

class WavExportTest : public testing::Test {
  protected:
    void SetUp() override {
        // Without the render tool or the default bank there is nothing to compare against, so
        // SetUp stops the test.
        tool_ = companion_program(RENDER_TOOL_NAME);
        ASSERT_FALSE(tool_.isEmpty()) << "kestrel-tool is built beside the tests";
        bank_path_ = bank_find("");
        ASSERT_FALSE(bank_path_.empty()) << "the default bank is built beside the tests";
    }

    ScratchDir dir_;
    QString tool_;
    std::string bank_path_;
};

} // namespace

TEST_F(WavExportTest, EqualsRenderAndThePlayerAsSet) {
    const std::string song = dir_.file("song.mid");
    write_bytes(song, three_track_chords());

    // The player as the window leaves it: two voices, strict assignment, track 2 switched off.
    std::string error;
    BankImage bank;
    ASSERT_TRUE(bank.load_file(bank_path_, error)) << error;
    bank.install();
    ContentSession session;
    ASSERT_EQ(ContentSession::LoadResult::Loaded, session.load_file(song, error)) << error;
    MidiPlayer* player = session_midi_player(session);
    ASSERT_NE(nullptr, player);
    player->max_voices = 2;
    player->strict_voice_assign = 1;
    // Index 1 is the second track, which is why the export settings and the tool's --mute both
    // name track 2.
    TrackSettingsRef(player->track_settings[1]).set_audible(false);

    ExportSettings settings;
    export_settings_from_player(player, settings);
    EXPECT_EQ(2u, settings.polyphony);
    EXPECT_TRUE(settings.strict);
    EXPECT_EQ(QList<unsigned>{2}, settings.muted);
    settings.content = q(song);
    settings.bank = q(bank_path_);
    // The export is given the session's own length, so it stops where the window's render does.
    settings.duration_ms = session.duration_ms();

    WavExport exporter(tool_);
    const ExportResult result = run_export(exporter, settings, dir_.file("export.wav"));
    ASSERT_TRUE(result.ok) << result.message.toStdString();
    const Bytes exported = bytes_of(dir_.file("export.wav"));
    EXPECT_EQ((std::vector<std::string>{"export.wav", "song.mid"}), dir_.names())
        << "no temporary file is left";

    // The bank path is single-quoted for the shell; the other paths are used as they are.
    const ToolRun run = run_tool("render " + song + " -o " + dir_.file("render.wav") + " --bank '" +
                                 bank_path_ + "' --polyphony 2 --strict --mute 2");
    ASSERT_EQ(0, run.status) << run.output;
    EXPECT_EQ(bytes_of(dir_.file("render.wav")), exported);

    // Rendered here from the player as set, the samples are the same.
    std::vector<int16_t> samples;
    RenderSummary summary;
    // The bound is the song's whole seconds plus 60 seconds of samples. A 1500 ms song, for
    // example, gives (1 + 60) × CODEC_OUTPUT_RATE.
    const uint64_t bound = (uint64_t)(session.duration_ms() / 1000 + 60) * CODEC_OUTPUT_RATE;
    ASSERT_TRUE(render_session(
        session, bound,
        [&](const int16_t* block, size_t count) {
            samples.insert(samples.end(), block, block + count);
            return true;
        },
        summary));
    ASSERT_TRUE(
        write_wav_mono(dir_.file("here.wav"), CODEC_OUTPUT_RATE, samples.data(), samples.size(), error));
    EXPECT_EQ(bytes_of(dir_.file("here.wav")), exported);
    // The bank object is local to this test, so it is uninstalled before it goes away.
    codec_set_bank(nullptr, nullptr);
}

// For non-MIDI content, default export settings must match a render run with no options.
TEST_F(WavExportTest, ContentOfOtherCodecsGoesWithoutThePlayersSettings) {
    const std::string chime = KESTREL_SOURCE_DIR "/content/chime.adp";
    ExportSettings settings;
    settings.content = q(chime);
    settings.bank = q(bank_path_);
    WavExport exporter(tool_);
    const ExportResult result = run_export(exporter, settings, dir_.file("export.wav"));
    ASSERT_TRUE(result.ok) << result.message.toStdString();
    const ToolRun run = run_tool("render " + chime + " -o " + dir_.file("render.wav"));
    ASSERT_EQ(0, run.status) << run.output;
    EXPECT_EQ(bytes_of(dir_.file("render.wav")), bytes_of(dir_.file("export.wav")));
}

TEST_F(WavExportTest, CancelLeavesTheOldFile) {
    const std::string song = dir_.file("long.mid");
    // 60000 ticks at 480 per half-second quarter note last about 62.5 seconds, long enough to
    // cancel mid-render.
    write_bytes(song, three_track_chords(60000)); // about a minute
    std::ofstream(dir_.file("out.wav")) << "old";
    ExportSettings settings;
    settings.content = q(song);
    settings.bank = q(bank_path_);
    WavExport exporter(tool_);
    QSignalSpy progress(&exporter, &WavExport::progress);
    QSignalSpy finished(&exporter, &WavExport::finished);
    QString error;
    ASSERT_TRUE(exporter.start(settings, q(dir_.file("out.wav")), error));
    // Waiting for the first progress signal makes sure the cancel arrives while rendering is under
    // way.
    ASSERT_TRUE(progress.wait(EXPORT_WAIT_MS)) << "progress is reported while rendering";
    exporter.cancel();
    ASSERT_TRUE(finished.wait(EXPORT_WAIT_MS));
    EXPECT_FALSE(finished[0][0].toBool());
    EXPECT_EQ((Bytes{'o', 'l', 'd'}), bytes_of(dir_.file("out.wav")));
    // Only the song and the untouched old output remain, with no temporary file.
    EXPECT_EQ((std::vector<std::string>{"long.mid", "out.wav"}), dir_.names());
}

TEST_F(WavExportTest, FailureIsReportedAndLeavesNoFile) {
    ExportSettings settings;
    // The name begins with a dash, yet the failure message still names it and no output is
    // created.
    settings.content = q(dir_.file("-missing.mid"));
    settings.bank = q(bank_path_);
    WavExport exporter(tool_);
    const ExportResult result = run_export(exporter, settings, dir_.file("out.wav"));
    EXPECT_FALSE(result.ok);
    EXPECT_TRUE(result.message.contains("missing.mid")) << result.message.toStdString();
    EXPECT_TRUE(dir_.names().empty());

    // With no tool path the start is refused at once, and the error names the missing tool.
    WavExport nowhere{QString()};
    QString error;
    EXPECT_FALSE(nowhere.start(settings, q(dir_.file("out.wav")), error));
    EXPECT_TRUE(error.contains(RENDER_TOOL_NAME));
}
