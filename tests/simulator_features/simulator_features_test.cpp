// The window's features beyond the phone maker's tool, driven as a user drives them under Qt's
// offscreen platform: modifier files with the question on leaving them, a bank import through
// the real converter, the voice view, level meter and SP-MIDI page while content plays,
// Export WAV against kestrel-tool render, playlist files and drops, keys and kept settings.
// SPDX-License-Identifier: GPL-2.0-or-later
#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QDir>
#include <QDockWidget>
#include <QFile>
#include <QLineEdit>
#include <QListWidget>
#include <QMenu>
#include <QMimeData>
#include <QProcess>
#include <QPushButton>
#include <QSettings>
#include <QTemporaryDir>
#include <QTest>
#include <QTreeWidget>
#include <QUrl>

#include <memory>
#include <vector>

#include "authoring/dls_writer.h"
#include "authoring/soundbank_convert.h"
#include "simulator/control_ids.h"
#include "simulator/level_meter.h"
#include "simulator/simulator_dlg.h"
#include "simulator/simulator_hooks.h"
#include "simulator/track_line.h"
#include "simulator/voice_view.h"
#include "support/fake_wave_output.h"
#include "support/midi_fixtures.h"
#include "support/qt_files.h"

using namespace kestrel;

namespace {

// Adjacent string literals join the build-time directory macros to the file names.
const QString RINGTONE = KESTREL_SOURCE_DIR "/content/RinginReggae_sp_rt.mid";
const QString DEFAULT_BANK = KESTREL_BINARY_DIR "/$default$.wbk";
const QString KESTREL_TOOL = KESTREL_BINARY_DIR "/tools/kestrel-tool";

// 64 notes at once at velocity 127 on a church organ, held for four seconds.
Bytes chord_of_64() {
    // Delta 0, then program change on channel 1 (status 0xC0) to program 19; each loop pass adds a
    // note-on at delta 0 for notes 30 through 93.
    Bytes events = {0x00, 0xC0, 19};
    for (int n = 0; n < 64; n++)
        events.insert(events.end(), {0x00, 0x90, (uint8_t)(30 + n), 127});
    // The delta 0x8F 0x00 is the variable-length number 1920 ticks, followed by the end-of-track
    // meta event; no note-off events are written, so all 64 notes last until the track ends.
    events.insert(events.end(), {0x8F, 0x00, 0xFF, 0x2F, 0x00});
    return smf(0, 480, {mtrk(events)});
}

} // namespace

class SimulatorFeaturesTest : public QObject {
    Q_OBJECT

  private:
    // Aborts the whole run through qFatal when the id has no control or the control is not a T, so
    // callers never get a null pointer.
    template <class T> T* find(int id) {
        T* widget = qobject_cast<T*>(dialog->control(id));
        if (!widget)
            qFatal("no control %d", id);
        return widget;
    }
    // The old dialog is destroyed before the new one is built. Ownership of the fake device moves
    // into the dialog, so the raw device pointer is valid only while that dialog lives. The
    // question hook records "caption|text" and returns whatever answer holds at that moment.
    void make_dialog() {
        dialog.reset();
        auto output = std::make_unique<FakeWaveOutput>();
        device = output.get();
        dialog = std::make_unique<SimulatorDlg>(std::move(output));
        dialog->set_question_answer([this](const QString& caption, const QString& text) {
            questions.push_back(caption + "|" + text);
            return answer;
        });
        dialog->show();
    }
    // Makes the fake device play one block, then delivers the dialog's posted EVENT_BLOCK_DONE
    // events at once, so the dialog handles the block without a running event loop.
    bool play_block() {
        const bool played = device->step();
        QCoreApplication::sendPostedEvents(dialog.get(), EVENT_BLOCK_DONE);
        return played;
    }
    QString file(const QString& name) { return QDir(folder->path()).filePath(name); }
    QTreeWidget* playlist() { return find<QTreeWidget>(ID_PLAYLIST); }
    // Reads column 0 of every top-level item, in list order.
    QStringList playlist_paths() {
        QStringList paths;
        for (int i = 0; i < playlist()->topLevelItemCount(); i++)
            paths << playlist()->topLevelItem(i)->text(0);
        return paths;
    }
    // Makes the entry current and calls the click handler directly, which is what a mouse click on
    // the entry leads to.
    void click_entry(int index) {
        playlist()->setCurrentItem(playlist()->topLevelItem(index));
        dialog->OnPlaylistClick();
    }
    QAction* action(int id) { return find<QAction>(id); }

    std::unique_ptr<QTemporaryDir> folder;
    std::unique_ptr<SimulatorDlg> dialog;
    FakeWaveOutput* device = nullptr;
    QStringList messages;
    QStringList questions;
    bool answer = false;

  private slots:
    // The presenter is installed once for the whole run and appends "caption|text" to messages
    // instead of showing a box; init empties the list before each test.
    void initTestCase() {
        QVERIFY(QFile::exists(DEFAULT_BANK));
        simulator_set_message_presenter([this](QMessageBox::Icon, const QString& caption,
                                               const QString& text) { messages << caption + "|" + text; });
    }

    // Each test gets a fresh temporary folder as the current directory before the dialog is made,
    // so whatever bank lies in that folder is the one the dialog starts with.
    void init() {
        folder = std::make_unique<QTemporaryDir>();
        QVERIFY(folder->isValid());
        QVERIFY(QDir::setCurrent(folder->path()));
        messages.clear();
        questions.clear();
        answer = false;
        make_dialog();
    }

    // Destroys the dialog while the folder it may write into still exists; the next init replaces
    // the folder.
    void cleanup() { dialog.reset(); }

    void modifierFilesSaveLoadAndAsk() {
        const QString song = write_file(file("SONG.mid"), three_track_song());
        dialog->AddToPlaylist(song);
        // Save Modifier has no file to write to yet, while Save Modifier As is already offered.
        QVERIFY(!action(ID_SAVE_MODIFIER)->isEnabled());
        QVERIFY(action(ID_SAVE_MODIFIER_AS)->isEnabled());
        find<QLineEdit>(ID_POLYPHONY_EDIT)->setText("12");
        // The click posts a track notification; delivering EVENT_TRACK_NOTIFY at once makes the
        // model take the change before it is checked.
        QTest::mouseClick(qobject_cast<QCheckBox*>(dialog->line(1)->control(ID_LINE_ON)), Qt::LeftButton);
        QCoreApplication::sendPostedEvents(dialog.get(), EVENT_TRACK_NOTIFY);
        QVERIFY(!dialog->model().track_settings(1).audible());

        // Given "SONG" without an extension, the save writes SONG.mod, which the following lines
        // check.
        QVERIFY(dialog->SaveModifierAs(file("SONG")));
        const QString mod = file("SONG.mod");
        QCOMPARE(read_file(mod).size(), 536);
        // The window title ends with the modifier's path, lowercased, in brackets.
        QVERIFY(dialog->windowTitle().endsWith("[" + mod.toLower() + "]"));
        // A saved modifier file joins the playlist after its MIDI file.
        QCOMPARE(playlist_paths(), QStringList({song, mod}));
        QVERIFY(action(ID_SAVE_MODIFIER)->isEnabled());

        // Back to the MIDI file (nothing changed: no question), then the modifier file again.
        click_entry(0);
        QVERIFY(questions.isEmpty());
        // The MIDI file itself shows 64 voices; the 12 belongs only to the modifier file.
        QCOMPARE(find<QLineEdit>(ID_POLYPHONY_EDIT)->text(), QString("64"));
        click_entry(1);
        QCOMPARE(find<QLineEdit>(ID_POLYPHONY_EDIT)->text(), QString("12"));
        QVERIFY(!qobject_cast<QCheckBox*>(dialog->line(1)->control(ID_LINE_ON))->isChecked());
        QCOMPARE(QString::fromStdString(dialog->model().current_path()), mod);

        // A change, then leaving: asked; Cancel keeps the file, OK saves.
        const QByteArray saved = read_file(mod);
        // answer is still false from init, so the question below is declined and the modifier file
        // must stay unchanged.
        find<QLineEdit>(ID_POLYPHONY_EDIT)->setText("7");
        click_entry(0);
        QCOMPARE(questions,
                 QStringList("Modifications|Do you want to save the modifications ?                 \n"));
        QCOMPARE(read_file(mod), saved);
        click_entry(1);
        // Returning to the modifier file loads its saved 12 again, so 7 is typed once more before
        // leaving, this time with the answer set to save.
        find<QLineEdit>(ID_POLYPHONY_EDIT)->setText("7");
        answer = true;
        click_entry(0);
        QCOMPARE(questions.size(), 2);
        QVERIFY(read_file(mod) != saved);
        // The saved polyphony of 7 is expected at byte offset 5 of the modifier file.
        QCOMPARE((uint8_t)read_file(mod)[5], (uint8_t)7);

        // A modifier file without its content says why and loads nothing.
        QVERIFY(QFile::remove(song));
        click_entry(1);
        QCOMPARE(messages.size(), 1);
        QVERIFY2(messages[0].startsWith("Modifier file|"), qPrintable(messages[0]));
        // No track line exists and Export WAV is off, so nothing was loaded.
        QVERIFY(dialog->line(0) == nullptr);
        QVERIFY(!action(ID_EXPORT_WAV)->isEnabled());

        // A save that cannot be written says so.
        dialog->AddToPlaylist(write_file(file("other.mid"), three_track_song()));
        // The folder "missing" does not exist, so the save fails and reports under the dialog's
        // caption.
        QVERIFY(!dialog->SaveModifierAs(file("missing/x.mod")));
        QVERIFY2(messages.last().startsWith("Save Modifier As|"), qPrintable(messages.last()));
    }

    void bankImportThroughTheConverter() {
        // The start-up directory holds a bank, which the window starts with.
        QVERIFY(QFile::copy(DEFAULT_BANK, file("$old$.wbk")));
        make_dialog();
        QVERIFY(dialog->windowTitle().endsWith("[old]"));
        dialog->AddToPlaylist(RINGTONE);
        QVERIFY(dialog->line(0) != nullptr);
        QVERIFY(QDir(folder->path()).mkdir("sounds"));
        // The name holds a shell command substitution and quotes; the check that no file "x"
        // appears shows that the name never reached a shell as code.
        const QString dls = write_file(file("sounds/a$(touch x) 'q'.dls"),
                                       dls_write(synthesized_collection(), DlsLayout::Standard));

        QVERIFY(dialog->ImportBank(dls));
        QVERIFY2(messages.isEmpty(), qPrintable(messages.join("\n")));
        // After the import the title names the DLS file, the loaded content is dropped (no track
        // line, Play disabled), the start-up bank is removed, the new bank sits beside the DLS
        // file as "$<name>$.wbk", and the command file is written to the start-up folder.
        QVERIFY(dialog->windowTitle().endsWith(" - [a$(touch x) 'q'.dls]"));
        QVERIFY(dialog->line(0) == nullptr);
        QVERIFY(!find<QPushButton>(ID_PLAY)->isEnabled());
        QVERIFY(!QFile::exists(file("$old$.wbk")));
        QVERIFY(QFile::exists(file("sounds/$a$(touch x) 'q'.dls$.wbk")));
        QVERIFY(QFile::exists(file("orvo_soundbank_tool.cmd")));
        QVERIFY(!QFile::exists(file("x")) && !QFile::exists(file("sounds/x")));

        // The playlist stays; a click loads the content with the new bank.
        click_entry(0);
        // The same playlist entry now loads with the newly imported bank.
        QVERIFY(dialog->line(0) != nullptr);

        // A converter failure leaves the bank, the title and the content.
        const QString title = dialog->windowTitle();
        // Only a RIFF tag and a chunk size of 4, with no data behind them, which the converter is
        // expected to reject.
        const QString broken = write_file(file("sounds/broken.dls"), Bytes{'R', 'I', 'F', 'F', 4, 0, 0, 0});
        QVERIFY(!dialog->ImportBank(broken));
        QCOMPARE(messages.size(), 1);
        QVERIFY2(messages[0].startsWith("Load DLS1 bank|") && messages[0].contains("broken.dls"),
                 qPrintable(messages[0]));
        QCOMPARE(dialog->windowTitle(), title);
        QVERIFY(dialog->line(0) != nullptr);
        QVERIFY(QFile::exists(file("sounds/$a$(touch x) 'q'.dls$.wbk")));
    }

    void voiceViewMeterAndSpMidiPageWhilePlaying() {
        dialog->AddToPlaylist(write_file(file("chord.mid"), chord_of_64()));
        QTest::mouseClick(find<QPushButton>(ID_PLAY), Qt::LeftButton);
        for (int i = 0; i < 6; i++)
            play_block();
        // Calls the line timer's handler directly, so the views update without waiting for the
        // real timer.
        dialog->OnTimer(SimulatorDlg::TIMER_LINES);
        VoiceView* view = dialog->voice_view();
        QVERIFY(view->isVisible());
        // All 64 notes sound at once and the voice limit shows the default of 64.
        QCOMPARE(view->sounding(), 64u);
        QCOMPARE(view->limit(), 64u);
        QVERIFY(view->slot_text(0).startsWith("T1 C1\n"));
        QVERIFY(view->slot_tooltip(0).contains("track 1, channel 1"));
        // Sixty-four notes at full velocity are expected to drive the output into clipping, and
        // the meter's text shows the same clamped count the output meter holds.
        QVERIFY(dialog->level_meter()->clipping());
        QVERIFY(dialog->output_meter().clamped() > 0);
        QCOMPARE(dialog->level_meter()->clamped_text(),
                 QString("Clamped %1").arg(dialog->output_meter().clamped()));
        // grab renders the view, so drawing it with content must produce an image.
        QVERIFY(!view->grab().isNull());

        // A lower limit shows at once; Play starts a new count.
        find<QLineEdit>(ID_POLYPHONY_EDIT)->setEnabled(true);
        find<QLineEdit>(ID_POLYPHONY_EDIT)->setText("16");
        dialog->OnTimer(SimulatorDlg::TIMER_LINES);
        // After one timer tick the view shows the new limit of 16.
        QCOMPARE(view->limit(), 16u);
        // The first click stops and the second starts again, so the clamped count of the new run
        // is 0.
        QTest::mouseClick(find<QPushButton>(ID_PLAY), Qt::LeftButton);
        QTest::mouseClick(find<QPushButton>(ID_PLAY), Qt::LeftButton);
        QCOMPARE(dialog->output_meter().clamped(), 0ull);

        // The SP-MIDI ringtone's MIP table on its page.
        QTest::mouseClick(find<QPushButton>(ID_PLAY), Qt::LeftButton);
        dialog->AddToPlaylist(RINGTONE);
        QListWidget* list = find<QListWidget>(ID_SP_MIDI_LIST);
        const std::vector<MipRow> rows = mip_table_rows(dialog->model().sp_midi_table(), 64);
        QCOMPARE(rows.size(), size_t(4)); // channel 3 needs 1, 1 needs 4, 10 needs 6, 4 needs 8
        QCOMPARE(rows[3].channel, 4u);
        QCOMPARE(rows[3].mip, 8u);
        QVERIFY(rows.size() >= 2);
        QCOMPARE(list->count(), (int)rows.size());
        // Only the start of the first item is compared, up to the length of the "1.  Channel c
        // MIP m" text; anything after it may differ.
        QCOMPARE(list->item(0)->text().left(
                     QString("1.  Channel %1   MIP %2").arg(rows[0].channel).arg(rows[0].mip).size()),
                 QString("1.  Channel %1   MIP %2").arg(rows[0].channel).arg(rows[0].mip));
        // At the second entry's MIP the first channels fit and the later ones are muted.
        const unsigned limit = rows[1].mip;
        find<QLineEdit>(ID_POLYPHONY_EDIT)->setText(QString::number(limit));
        // With the MIPs 1, 4, 6 and 8 from the table, the limit is rows[1].mip = 4; a row is
        // expected muted when the first row fits (1 < 4) and its own MIP exceeds 4, so rows 2 and
        // 3 are muted and muted ends at 2.
        int muted = 0;
        for (size_t r = 0; r < rows.size(); r++) {
            const bool expected = rows[0].mip < limit && rows[r].mip > limit;
            QCOMPARE(list->item((int)r)->text().endsWith(QString("muted at %1 voices").arg(limit)), expected);
            muted += expected;
        }
        QVERIFY(muted > 0);
    }

    void exportEqualsRender() {
        dialog->AddToPlaylist(RINGTONE);
        find<QLineEdit>(ID_POLYPHONY_EDIT)->setText("8");
        QTest::mouseClick(qobject_cast<QCheckBox*>(dialog->line(1)->control(ID_LINE_ON)), Qt::LeftButton);
        QCoreApplication::sendPostedEvents(dialog.get(), EVENT_TRACK_NOTIFY);
        QVERIFY(action(ID_EXPORT_WAV)->isEnabled());
        QVERIFY(dialog->ExportWav(file("export.wav")));
        QVERIFY2(messages.isEmpty(), qPrintable(messages.join("\n")));

        QProcess render;
        render.start(KESTREL_TOOL, {"render", RINGTONE, "-o", file("render.wav"), "--bank", DEFAULT_BANK,
                                    "--polyphony", "8", "--mute", "2"});
        // The render may take up to 60 seconds before the test gives up.
        QVERIFY(render.waitForFinished(60000));
        QCOMPARE(render.exitCode(), 0);
        const QByteArray exported = read_file(file("export.wav"));
        // More than 44 bytes means the file holds samples beyond a canonical WAV header.
        QVERIFY(exported.size() > 44);
        QCOMPARE(exported, read_file(file("render.wav")));
    }

    void playlistFilesAndDrops() {
        const QString a = write_file(file("a.mid"), three_track_song());
        const QString b = write_file(file("b.mid"), three_track_song());
        dialog->AddToPlaylist(a);
        dialog->AddToPlaylist(b);
        QVERIFY(dialog->SavePlaylist(file("list.m3u")));
        // Both songs lie in the playlist's folder, so they are written as bare file names.
        QCOMPARE(read_file(file("list.m3u")), QByteArray("#EXTM3U\na.mid\nb.mid\n"));
        dialog->AddToPlaylist(RINGTONE);
        // Loading a playlist replaces the whole list (the ringtone added just before is gone) and
        // loads its first entry.
        QVERIFY(dialog->LoadPlaylist(file("list.m3u")));
        QCOMPARE(playlist_paths(), QStringList({a, b}));
        QCOMPARE(QString::fromStdString(dialog->model().current_path()), a);

        // Dropped files (a playlist among them) join the list; the first new one loads.
        QMimeData data;
        // The dropped playlist is expanded into its own entries, which join after the ringtone;
        // the ringtone, the first new entry, is the one loaded and tops the recent files.
        data.setUrls({QUrl::fromLocalFile(RINGTONE), QUrl::fromLocalFile(file("list.m3u"))});
        QWidget* viewport = playlist()->viewport();
        const QPoint at = viewport->rect().center();
        // Synthetic drag-enter and drop events go straight to the list's viewport; each must be
        // accepted for the drop to count.
        QDragEnterEvent enter(at, Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
        QCoreApplication::sendEvent(viewport, &enter);
        QVERIFY(enter.isAccepted());
        QDropEvent drop(at, Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
        QCoreApplication::sendEvent(viewport, &drop);
        QVERIFY(drop.isAccepted());
        QCOMPARE(playlist_paths(), QStringList({a, b, RINGTONE, a, b}));
        QCOMPARE(QString::fromStdString(dialog->model().current_path()), RINGTONE);
        QCOMPARE(dialog->recent_files().first(), RINGTONE);

        // A drag that carries only text and no URLs must be refused on enter.
        QMimeData text;
        text.setText("not a file");
        QDragEnterEvent refused(at, Qt::CopyAction, &text, Qt::LeftButton, Qt::NoModifier);
        QCoreApplication::sendEvent(viewport, &refused);
        QVERIFY(!refused.isAccepted());
    }

    void keysAndKeptSettings() {
        dialog->AddToPlaylist(write_file(file("a.mid"), three_track_song()));
        dialog->AddToPlaylist(write_file(file("b.mid"), three_track_song()));
        // Key events need the dialog to be the active window; Space then toggles Play on and off.
        QApplication::setActiveWindow(dialog.get());
        QVERIFY(QTest::qWaitForWindowActive(dialog.get()));
        QPushButton* play = find<QPushButton>(ID_PLAY);
        QTest::keyClick(dialog.get(), Qt::Key_Space);
        QVERIFY(play->isChecked());
        QTest::keyClick(dialog.get(), Qt::Key_Space);
        QVERIFY(!play->isChecked());
        playlist()->setFocus();
        // b, added last, is the current entry, so Delete removes it and leaves only a.
        QTest::keyClick(playlist(), Qt::Key_Delete);
        QCOMPARE(playlist_paths(), QStringList(file("a.mid")));
        QCOMPARE(action(ID_ADD_TO_PLAYLIST)->shortcut(), QKeySequence(QKeySequence::Open));

        // The settings file lies in the test's temporary folder, so runs never share or keep it.
        QSettings settings(file("kestrel.ini"), QSettings::IniFormat);
        find<QCheckBox>(ID_REPEAT)->setChecked(true);
        const QSize size = dialog->size() + QSize(40, 30);
        dialog->resize(size);
        dialog->save_settings(settings);
        settings.sync();
        // A fresh dialog starts with Repeat off, so a checked box after the restore can only come
        // from the saved settings.
        make_dialog();
        QVERIFY(!find<QCheckBox>(ID_REPEAT)->isChecked());
        dialog->restore_settings(settings);
        QVERIFY(find<QCheckBox>(ID_REPEAT)->isChecked());
        QCOMPARE(dialog->size(), size);
        // b was loaded last by its Add, then a again when b was removed.
        QCOMPARE(dialog->recent_files(), QStringList({file("a.mid"), file("b.mid")}));
        QMenu* recent = find<QMenu>(ID_RECENT_FILES);
        QCOMPARE(recent->actions().size(), 2);
        // The second recent entry is b, and triggering its action loads it.
        recent->actions().at(1)->trigger();
        QCOMPARE(QString::fromStdString(dialog->model().current_path()), file("b.mid"));
    }
};

// QTEST_MAIN supplies main with an application object; the .moc include is needed because the
// Q_OBJECT class is declared in this .cpp file.
QTEST_MAIN(SimulatorFeaturesTest)
#include "simulator_features_test.moc"
