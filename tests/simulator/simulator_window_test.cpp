// The simulator window driven as a user drives it, under Qt's offscreen platform: loads,
// title, pages and lines, the player settings, solo, the meters and the volume controls, the
// playlist, the transport over a device that plays one block per step, and the messages.
// SPDX-License-Identifier: GPL-2.0-or-later
#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QProgressBar>
#include <QPushButton>
#include <QRadioButton>
#include <QSlider>
#include <QTabBar>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <QToolButton>
#include <QTreeWidget>

#include <memory>
#include <string>
#include <vector>

#include "codec/platform.h"
#include "midi/midiplayer.h"
#include "simulator/control_ids.h"
#include "simulator/simulator_dlg.h"
#include "simulator/simulator_hooks.h"
#include "simulator/track_line.h"
#include "support/fake_wave_output.h"
#include "support/midi_fixtures.h"
#include "support/qt_files.h"

using namespace kestrel;

namespace {

// Content from the source tree. Loading the ringtone gives two pages and nine lines in the tests
// below. The chime is content that yields no pages and no lines.
const QString RINGTONE = KESTREL_SOURCE_DIR "/content/RinginReggae_sp_rt.mid";
const QString CHIME = KESTREL_SOURCE_DIR "/content/chime.adp";
// The bank the window falls back to when its starting folder holds no bank file. initTestCase
// requires it, and bankFileOfTheFolder copies it to make folder banks.
const QString DEFAULT_BANK = KESTREL_BINARY_DIR "/$default$.wbk";

// One call to the message presenter, recorded so that tests can count the messages and compare
// their icon, caption and text.
struct Message {
    QMessageBox::Icon icon;
    QString caption, text;
};

// A MIDI file of one note per track on the track's channel.
Bytes midi_tracks(int count, int note_ticks = 96) {
    std::vector<Bytes> chunks;
    for (int i = 0; i < count; i++) {
        // Channels wrap at 16, so a sixteenth track plays on channel 0 again, as the first one
        // does.
        const uint8_t channel = (uint8_t)(i % 16);
        // Each track holds a note-on for note 60 at velocity 100, a note-off after note_ticks, and
        // the end-of-track meta event. note_ticks is written as a single delta byte, as are the
        // values 48 and 120 used below.
        chunks.push_back(mtrk({0x00, (uint8_t)(0x90 | channel), 60, 100, (uint8_t)note_ticks,
                               (uint8_t)(0x80 | channel), 60, 0, 0x00, 0xFF, 0x2F, 0x00}));
    }
    return smf(1, 96, chunks);
}

} // namespace

// Drives one SimulatorDlg per test as a user would, through its controls found by id, its timers
// called by hand and its posted events delivered on demand. Messages go to a recording presenter
// rather than to boxes.
class SimulatorWindowTest : public QObject {
    Q_OBJECT

  private:
    // A missing control or one of another type stops the whole run with qFatal, instead of failing
    // only the current test.
    template <class T> T* find(int id) {
        T* widget = qobject_cast<T*>(dialog->control(id));
        if (!widget)
            qFatal("no control %d", id);
        return widget;
    }
    // Only a missing line is fatal here. A control of another type, or an id the line lacks,
    // yields null.
    template <class T> T* in_line(int track, int id) {
        TrackLine* line = dialog->line(track);
        if (!line)
            qFatal("no line %d", track);
        return qobject_cast<T*>(line->control(id));
    }
    // The old window goes first, so there is only one window at a time. The window takes ownership
    // of the output, and device stays a non-owning pointer that is valid while dialog lives.
    void make_dialog() {
        dialog.reset();
        auto output = std::make_unique<FakeWaveOutput>();
        device = output.get();
        dialog = std::make_unique<SimulatorDlg>(std::move(output));
        dialog->show();
    }
    // The device plays its front block; the window then handles the block-done message.
    bool play_block() {
        const bool played = device->step();
        // Only the block-done events posted to the window are delivered, synchronously, so each
        // step stays deterministic without running the event loop. The return value is false when
        // the device had nothing queued.
        QCoreApplication::sendPostedEvents(dialog.get(), EVENT_BLOCK_DONE);
        return played;
    }
    QString folder_file(const QString& name) { return QDir(folder->path()).filePath(name); }
    // Column 0 of each top-level item, in list order.
    QStringList playlist_paths() {
        QStringList paths;
        QTreeWidget* list = find<QTreeWidget>(ID_PLAYLIST);
        for (int i = 0; i < list->topLevelItemCount(); i++)
            paths << list->topLevelItem(i)->text(0);
        return paths;
    }
    // Expected title: the version text with its line breaks turned to spaces, the bank name in
    // brackets, then the lowercased path in a second pair of brackets when one is given.
    QString version_title(const QString& bank, const QString& path = QString()) {
        QString title = QString("Varnel MCU MIDI Simulator ") +
                        QString(SIMULATOR_VERSION_TEXT).replace('\n', ' ') + " - [" + bank + "]";
        if (!path.isEmpty())
            title += "[" + path.toLower() + "]";
        return title;
    }

    // The current folder for each test. The window looks here for a bank file, and the raw copy
    // out.raw is written here.
    std::unique_ptr<QTemporaryDir> folder;
    std::unique_ptr<SimulatorDlg> dialog;
    FakeWaveOutput* device = nullptr;
    // Filled by the presenter installed in initTestCase and cleared before each test.
    std::vector<Message> messages;

  private slots:
    // Runs once before all tests. Routing the presenter into messages keeps modal boxes from
    // blocking the offscreen run.
    void initTestCase() {
        QVERIFY(QFile::exists(DEFAULT_BANK));
        simulator_set_message_presenter(
            [this](QMessageBox::Icon icon, const QString& caption, const QString& text) {
                messages.push_back({icon, caption, text});
            });
    }

    // Each test starts the window in an empty folder of its own (no bank file: the default bank
    // beside the programs; the raw copy goes there).
    void init() {
        folder = std::make_unique<QTemporaryDir>();
        QVERIFY(folder->isValid());
        // The folder must be current before make_dialog, because the window picks its bank from
        // the folder it starts in.
        QVERIFY(QDir::setCurrent(folder->path()));
        messages.clear();
        make_dialog();
    }

    // The window goes before the folder. Leaving the folder as the current directory lets the
    // temporary folder be removed.
    void cleanup() {
        dialog.reset();
        QDir::setCurrent(QDir::tempPath());
        folder.reset();
    }

    void startsEmpty() {
        QCOMPARE(dialog->windowTitle(), version_title("default"));
        QVERIFY(!find<QPushButton>(ID_PLAY)->isEnabled());
        QVERIFY(!find<QPushButton>(ID_PAUSE)->isEnabled());
        QVERIFY(!find<QPushButton>(ID_REWIND)->isEnabled());
        QVERIFY(!find<QPushButton>(ID_FORWARD)->isEnabled());
        // No content, so no tabs and no lines. The playlist is still shown without any tab.
        QCOMPARE(find<QTabBar>(ID_PAGES)->count(), 0);
        QVERIFY(find<QTreeWidget>(ID_PLAYLIST)->isVisible());
        QVERIFY(!find<QListWidget>(ID_SP_MIDI_LIST)->isVisible());
        // The polyphony limit starts at 64 and strict voice assignment starts off.
        QCOMPARE(find<QLineEdit>(ID_POLYPHONY_EDIT)->text(), QString("64"));
        QVERIFY(!find<QCheckBox>(ID_STRICT_VOICE_ASSIGN)->isChecked());
        QCOMPARE(find<QLabel>(ID_POSITION)->text(), QString("00.00"));
        QCOMPARE(find<QLabel>(ID_DURATION)->text(), QString("00.00"));
        QTreeWidget* playlist = find<QTreeWidget>(ID_PLAYLIST);
        QCOMPARE(playlist->headerItem()->text(0), QString("Filename"));
        QCOMPARE(playlist->headerItem()->text(1), QString("Size"));
        QVERIFY(dialog->line(0) == nullptr);
        QVERIFY(messages.empty());

        // Menus: what is there and what is greyed.
        const struct {
            int id;
            const char* text;
            bool enabled;
        } items[] = {
            {ID_LOAD_BANK, "Load DLS1 bank...", true},  {ID_ADD_TO_PLAYLIST, "Add to Playlist", true},
            {ID_LOAD_PLAYLIST, "Load Playlist", true},  {ID_SAVE_PLAYLIST, "Save Playlist", true},
            {ID_SAVE_MODIFIER, "Save Modifier", false}, {ID_SAVE_MODIFIER_AS, "Save Modifier As...", false},
            {ID_EXPORT_WAV, "Export WAV...", false},    {ID_EXIT, "E&xit", true},
            {ID_ABOUT, "&About Kestrel...", true},
        };
        // Menu actions are reached through control() like the widgets. QVERIFY2 names the item
        // when its action is missing.
        for (const auto& item : items) {
            QAction* action = qobject_cast<QAction*>(dialog->control(item.id));
            QVERIFY2(action, item.text);
            QCOMPARE(action->text(), QString(item.text));
            QCOMPARE(action->isEnabled(), item.enabled);
        }

        // The memory figures come with their timer.
        dialog->OnTimer(SimulatorDlg::TIMER_MEMORY);
        // OnTimer is called directly in place of the timer tick. The labels must show the current
        // and peak counters as read right after it.
        QCOMPARE(find<QLabel>(ID_RAM_ALLOC)->text(), QString::number(mem_current_bytes()));
        QCOMPARE(find<QLabel>(ID_RAM_MAX)->text(), QString::number(mem_peak_bytes()));
    }

    void loadShowsTitleDurationLinesPagesAndPlay() {
        dialog->AddToPlaylist(RINGTONE);
        QCOMPARE(dialog->windowTitle(), version_title("default", RINGTONE));
        // The label shows seconds with two decimals, while the slider range is in milliseconds:
        // 7995 ms is shown as 07.99.
        QCOMPARE(find<QLabel>(ID_DURATION)->text(), QString("07.99"));
        QCOMPARE(find<QSlider>(ID_POSITION_SLIDER)->maximum(), 7995);
        // The file length in bytes, the same figure as the playlist's Size column.
        QCOMPARE(find<QLabel>(ID_FILE_LENGTH)->text(), QString("1605"));
        QVERIFY(find<QPushButton>(ID_PLAY)->isEnabled());
        QVERIFY(!find<QPushButton>(ID_PAUSE)->isEnabled());
        QTabBar* pages = find<QTabBar>(ID_PAGES);
        QCOMPARE(pages->count(), 2);
        QCOMPARE(pages->tabText(0), QString("General"));
        QCOMPARE(pages->tabText(1), QString("SP-MIDI"));
        QTreeWidget* playlist = find<QTreeWidget>(ID_PLAYLIST);
        QCOMPARE(playlist->topLevelItemCount(), 1);
        QCOMPARE(playlist->topLevelItem(0)->text(0), RINGTONE);
        QCOMPARE(playlist->topLevelItem(0)->text(1), QString("1605"));
        QVERIFY(playlist->topLevelItem(0)->isSelected());

        // Nine lines: number, channel or "-", name; the lines without a channel are disabled by
        // the first refresh, the others show their channel's program and gain.
        for (int i = 0; i < 9; i++)
            QVERIFY(dialog->line(i));
        // The ringtone gives exactly nine lines, numbered from "01." at index 0.
        QVERIFY(!dialog->line(9));
        QCOMPARE(in_line<QLabel>(0, ID_LINE_NUMBER)->text(), QString("01."));
        QCOMPARE(in_line<QLabel>(0, ID_LINE_CHANNEL)->text(), QString("-"));
        QCOMPARE(in_line<QLabel>(1, ID_LINE_CHANNEL)->text(), QString("1"));
        QCOMPARE(in_line<QLabel>(4, ID_LINE_CHANNEL)->text(), QString("10"));
        QCOMPARE(in_line<QLineEdit>(1, ID_LINE_NAME)->text(), QString("Rhythm"));
        // The patch box offers ten entries, the last being the no-instrument choice.
        QCOMPARE(in_line<QComboBox>(1, ID_LINE_PATCH)->count(), 10);
        QCOMPARE(in_line<QComboBox>(1, ID_LINE_PATCH)->itemText(9), QString("- No Instrument -"));
        QVERIFY(in_line<QCheckBox>(1, ID_LINE_ON)->isChecked());
        QCOMPARE(in_line<QLineEdit>(1, ID_LINE_TRANSPOSE_EDIT)->text(), QString("0"));
        // Before the first refresh the volume edit is empty. The refresh below fills it from the
        // channel's gain.
        QCOMPARE(in_line<QLineEdit>(1, ID_LINE_VOLUME_EDIT)->text(), QString());
        dialog->OnTimer(SimulatorDlg::TIMER_LINES);
        QVERIFY(!in_line<QLineEdit>(0, ID_LINE_NAME)->isEnabled());
        QVERIFY(in_line<QLineEdit>(1, ID_LINE_NAME)->isEnabled());
        QCOMPARE(in_line<QLineEdit>(1, ID_LINE_GM)->text(), QString("1"));
        QCOMPARE(in_line<QComboBox>(1, ID_LINE_PATCH)->currentIndex(), 0);
        QCOMPARE(in_line<QSlider>(1, ID_LINE_VOLUME_SLIDER)->value(), 100);
        QCOMPARE(in_line<QLineEdit>(1, ID_LINE_VOLUME_EDIT)->text(), QString("100"));
        // A refresh never changes the settings.
        QCOMPARE(dialog->model().track_settings(1).volume(), 0);

        // Content without an SP-MIDI message: only "General"; not MIDI: no pages, no lines.
        dialog->AddToPlaylist(write_file(folder_file("plain.mid"), midi_tracks(3)));
        QCOMPARE(pages->count(), 1);
        QVERIFY(dialog->line(2) && !dialog->line(3));
        // Non-MIDI content removes every page and line but still sets the title.
        dialog->AddToPlaylist(CHIME);
        QCOMPARE(pages->count(), 0);
        QVERIFY(!dialog->line(0));
        QCOMPARE(dialog->windowTitle(), version_title("default", CHIME));

        // A failed load keeps the title of the last successful one and Play's state.
        dialog->AddToPlaylist(folder_file("missing.mid"));
        QCOMPARE(dialog->windowTitle(), version_title("default", CHIME));
        QVERIFY(find<QPushButton>(ID_PLAY)->isEnabled());
        QCOMPARE(find<QLabel>(ID_FILE_LENGTH)->text(), QString::number(QFileInfo(CHIME).size()));
        // No size for a file that cannot be read.
        QCOMPARE(playlist->topLevelItem(3)->text(1), QString());
        QVERIFY(!dialog->model().loaded());
        QVERIFY(messages.empty());
    }

    // Each row types key by key over the selected text, and only the final value is checked. So
    // "100" passes through 1 and 10 before being clamped to 64, and "0" is raised to 1.
    void polyphonyField_data() {
        QTest::addColumn<QString>("typed");
        QTest::addColumn<QString>("shown");
        QTest::newRow("0 shows 1") << "0"
                                   << "1";
        QTest::newRow("100 shows 64") << "100"
                                      << "64";
        QTest::newRow("12 stays") << "12"
                                  << "12";
    }
    void polyphonyField() {
        QFETCH(QString, typed);
        QFETCH(QString, shown);
        dialog->AddToPlaylist(RINGTONE);
        QLineEdit* edit = find<QLineEdit>(ID_POLYPHONY_EDIT);
        edit->setFocus();
        edit->selectAll();
        QTest::keyClicks(edit, typed);
        QCOMPARE(edit->text(), shown);
        // The model's voice limit follows the field, not just the text.
        QCOMPARE(QString::number(dialog->model().max_voices()), shown);
    }

    void raisingThePolyphonyLimitResetsTheNewSlots() {
        dialog->AddToPlaylist(RINGTONE);
        QLineEdit* edit = find<QLineEdit>(ID_POLYPHONY_EDIT);
        // setText applies the limit of 8 without a click, so the up button below raises it from 8
        // to 9.
        edit->setText("8");
        MidiPlayer* player = dialog->model().player();
        // Every slot is marked as sounding, so the click's effect on each slot can be seen.
        for (int i = 0; i < MIDI_VOICES; i++)
            player->voices[i].osc.env.state = ENV_SUSTAIN;
        // The spin's up button is found by its object name "up".
        QToolButton* up = find<QWidget>(ID_POLYPHONY_SPIN)->findChild<QToolButton*>("up");
        QTest::mouseClick(up, Qt::LeftButton);
        QCOMPARE(edit->text(), QString("9"));
        // Going from 8 to 9 resets every slot from index 8 upward to idle, not just the one new
        // slot. Slots 0 to 7 keep sounding.
        for (int i = 0; i < MIDI_VOICES; i++)
            QVERIFY2(player->voices[i].osc.env.state == (i < 8 ? ENV_SUSTAIN : ENV_IDLE),
                     qPrintable(QString::number(i)));

        // Reset: 64 voices, every track audible again.
        dialog->model().set_track_audible(2, false);
        QTest::mouseClick(find<QPushButton>(ID_RESET), Qt::LeftButton);
        QCOMPARE(edit->text(), QString("64"));
        QVERIFY(dialog->model().track_settings(2).audible());

        // The strict switch goes to the player.
        QTest::mouseClick(find<QCheckBox>(ID_STRICT_VOICE_ASSIGN), Qt::LeftButton);
        QCOMPARE(player->strict_voice_assign, 1);
    }

    void soloSavesAndRestoresAcrossTwoTracks() {
        dialog->AddToPlaylist(RINGTONE);
        in_line<QCheckBox>(3, ID_LINE_ON)->click();
        // Clicking On posts a track notification. Delivering it here applies the mute before the
        // check.
        QCoreApplication::sendPostedEvents(dialog.get(), EVENT_TRACK_NOTIFY);
        QVERIFY(!dialog->model().track_settings(3).audible());

        auto audible = [&] {
            QString bits;
            for (int i = 0; i < 9; i++)
                bits += dialog->model().track_settings(i).audible() ? '1' : '0';
            return bits;
        };
        in_line<QRadioButton>(1, ID_LINE_SOLO)->click();
        QCOMPARE(audible(), QString("010000000"));
        // A second solo moves the solo: track 2 alone is audible, and track 1's radio button
        // clears.
        in_line<QRadioButton>(2, ID_LINE_SOLO)->click();
        QCOMPARE(audible(), QString("001000000"));
        QVERIFY(!in_line<QRadioButton>(1, ID_LINE_SOLO)->isChecked());
        QVERIFY(in_line<QRadioButton>(2, ID_LINE_SOLO)->isChecked());
        // While a solo is on, every On box is disabled.
        for (int i = 0; i < 9; i++)
            QVERIFY(!in_line<QCheckBox>(i, ID_LINE_ON)->isEnabled());
        // The On boxes keep showing their own state.
        QVERIFY(!in_line<QCheckBox>(3, ID_LINE_ON)->isChecked());

        // Clicking the checked solo again ends it and restores the saved states. Track 3, muted
        // before the first solo, stays muted, which gives "111011111".
        in_line<QRadioButton>(2, ID_LINE_SOLO)->click();
        QCOMPARE(audible(), QString("111011111"));
        for (int i = 0; i < 9; i++) {
            QVERIFY(in_line<QCheckBox>(i, ID_LINE_ON)->isEnabled());
            QVERIFY(!in_line<QRadioButton>(i, ID_LINE_SOLO)->isChecked());
        }
    }

    void activityFallsToZeroInThirteenRefreshes() {
        dialog->AddToPlaylist(RINGTONE);
        QProgressBar* meter = in_line<QProgressBar>(1, ID_LINE_ACTIVITY);
        // The meter's range is 0 to 255, while this test feeds it 127.
        QCOMPARE(meter->maximum(), 255);
        simulator_track_activity(1, 127);
        // Track 24 has no line, so the call changes nothing.
        simulator_track_activity(24, 127); // no line: ignored
        QCOMPARE(meter->value(), 127);
        for (int i = 0; i < 12; i++)
            dialog->OnTimer(SimulatorDlg::TIMER_LINES);
        // The expected figures match a fall of 10 per refresh, 127 − 12 × 10 = 7, and the
        // thirteenth refresh stops at 0 rather than going below.
        QCOMPARE(meter->value(), 7);
        dialog->OnTimer(SimulatorDlg::TIMER_LINES);
        QCOMPARE(meter->value(), 0);
    }

    void volumeAndTranspose() {
        dialog->AddToPlaylist(RINGTONE);
        QLineEdit* edit = in_line<QLineEdit>(1, ID_LINE_VOLUME_EDIT);
        QSlider* slider = in_line<QSlider>(1, ID_LINE_VOLUME_SLIDER);
        edit->setFocus();
        // The edit is still empty before any refresh, so typing gives 2, 20 and then 200. The
        // slider tops out at 127, which the model stores as 16643.
        QTest::keyClicks(edit, "200");
        QCOMPARE(slider->value(), 127);
        QCOMPARE(dialog->model().track_settings(1).volume(), 16643);

        // A line step sets the volume; a page step moves the thumb only.
        slider->setFocus();
        // One line step gives 126, which is stored as 16384 and echoed in the edit.
        QTest::keyClick(slider, Qt::Key_Left);
        QCOMPARE(slider->value(), 126);
        QCOMPARE(edit->text(), QString("126"));
        QCOMPARE(dialog->model().track_settings(1).volume(), 16384);
        // PageDown moves only the thumb. The stored volume keeps the last line step's value.
        QTest::keyClick(slider, Qt::Key_PageDown);
        QVERIFY(slider->value() < 126);
        QCOMPARE(dialog->model().track_settings(1).volume(), 16384);

        // The refresh shows the channel's gain: 8192 as 90, without touching the volume.
        dialog->model().player()->channels[0].gain = 8192;
        dialog->OnTimer(SimulatorDlg::TIMER_LINES);
        QCOMPARE(slider->value(), 90);
        QCOMPARE(edit->text(), QString("90"));
        QCOMPARE(dialog->model().track_settings(1).volume(), 16384);

        // Transpose: the spin wraps in 8 bits.
        QLineEdit* transpose = in_line<QLineEdit>(1, ID_LINE_TRANSPOSE_EDIT);
        // setText alone applies the transpose to the track settings.
        transpose->setText("127");
        QCOMPARE(dialog->model().track_settings(1).transpose(), 127);
        QToolButton* up = in_line<QWidget>(1, ID_LINE_TRANSPOSE_SPIN)->findChild<QToolButton*>("up");
        // One step up from 127 wraps to -128 in both the field and the settings.
        QTest::mouseClick(up, Qt::LeftButton);
        QCOMPARE(transpose->text(), QString("-128"));
        QCOMPARE(dialog->model().track_settings(1).transpose(), -128);
    }

    void playlistRemovalRules() {
        QStringList files;
        // Files song0 to song4 have one to five tracks, so the number of lines shows which file is
        // loaded.
        for (int i = 0; i < 5; i++)
            files << write_file(folder_file(QString("song%1.mid").arg(i)), midi_tracks(i + 1));
        for (const QString& file : files)
            dialog->AddToPlaylist(file);
        QTreeWidget* list = find<QTreeWidget>(ID_PLAYLIST);
        QPushButton* remove = find<QPushButton>(ID_REMOVE);

        // The third of five: the second is selected and loaded.
        list->setCurrentItem(list->topLevelItem(2));
        remove->click();
        QCOMPARE(playlist_paths(), QStringList({files[0], files[1], files[3], files[4]}));
        QCOMPARE(QString::fromStdString(dialog->model().current_path()), files[1]);
        QVERIFY(list->topLevelItem(1)->isSelected());
        // The first: the new first.
        list->setCurrentItem(list->topLevelItem(0));
        remove->click();
        QCOMPARE(QString::fromStdString(dialog->model().current_path()), files[1]);
        QVERIFY(list->topLevelItem(0)->isSelected());
        QVERIFY(dialog->line(1) && !dialog->line(2));
        // Nothing selected: nothing removed, the first loaded.
        dialog->AddToPlaylist(CHIME);
        list->clearSelection();
        remove->click();
        QCOMPARE(list->topLevelItemCount(), 4);
        QCOMPARE(QString::fromStdString(dialog->model().current_path()), files[1]);

        // A click on the loaded entry loads nothing; on another entry loads it.
        dialog->model().set_track_audible(0, false);
        QTest::mouseClick(list->viewport(), Qt::LeftButton, {},
                          list->visualItemRect(list->topLevelItem(0)).center());
        QVERIFY(!dialog->model().track_settings(0).audible());
        // Clicking the second entry, files[3], loads it.
        QTest::mouseClick(list->viewport(), Qt::LeftButton, {},
                          list->visualItemRect(list->topLevelItem(1)).center());
        QCOMPARE(QString::fromStdString(dialog->model().current_path()), files[3]);

        // Removing every entry: no content, no lines, no pages, Play disabled; the title stays.
        while (list->topLevelItemCount() > 1) {
            list->setCurrentItem(list->topLevelItem(0));
            remove->click();
        }
        const QString title = dialog->windowTitle();
        list->setCurrentItem(list->topLevelItem(0));
        remove->click();
        QVERIFY(!dialog->model().loaded());
        QVERIFY(!dialog->line(0));
        QCOMPARE(find<QTabBar>(ID_PAGES)->count(), 0);
        QVERIFY(!find<QPushButton>(ID_PLAY)->isEnabled());
        QCOMPARE(dialog->windowTitle(), title);
        QVERIFY(messages.empty());
    }

    void refusedFileShowsParsingErrorOnce() {
        const Bytes cut = {'M', 'T', 'h', 'd', 0, 0, 0, 6, 0, 1, 0, 2, 0, 96, 'M', 'T', 'r', 'k', 0, 0, 1, 0};
        // The refusal shows one Critical message whose text is the one simulator_error_text gives
        // for code 3 below, trailing spaces and newline included.
        dialog->AddToPlaylist(write_file(folder_file("cut.mid"), cut));
        QCOMPARE(messages.size(), size_t(1));
        QCOMPARE(messages[0].caption, QString("Parsing error"));
        QCOMPARE(messages[0].text, QString("Insufficient data (File does not conform to standard)       \n"));
        QCOMPARE(messages[0].icon, QMessageBox::Critical);
        QVERIFY(!dialog->model().loaded());
        QVERIFY(!find<QPushButton>(ID_PLAY)->isEnabled());

        // Content shorter than a probe is probed with its own length and refused silently.
        dialog->AddToPlaylist(write_file(folder_file("short.mid"), {'M', 'T', 'h'}));
        QCOMPARE(messages.size(), size_t(1));
        QCOMPARE(find<QLabel>(ID_FILE_LENGTH)->text(), QString("3"));

        QCOMPARE(simulator_error_text(3),
                 QString("Insufficient data (File does not conform to standard)       \n"));
        // Codes without their own text get a generic message carrying the number.
        QCOMPARE(simulator_error_text(6), QString("Content cannot be played (error 6)       \n"));
    }

    void thirtyTracksGetTwentyFourLines() {
        // Thirty tracks are capped at 24 lines, indices 0 to 23, and the last is numbered "24.".
        dialog->AddToPlaylist(write_file(folder_file("thirty.mid"), midi_tracks(30)));
        QVERIFY(dialog->line(23));
        QVERIFY(!dialog->line(24));
        QCOMPARE(in_line<QLabel>(23, ID_LINE_NUMBER)->text(), QString("24."));
    }

    void pagesChangeOnlyByTheUser() {
        dialog->AddToPlaylist(RINGTONE);
        QTabBar* pages = find<QTabBar>(ID_PAGES);
        QListWidget* sp_midi = find<QListWidget>(ID_SP_MIDI_LIST);
        QTreeWidget* playlist = find<QTreeWidget>(ID_PLAYLIST);
        // A click on tab 1 swaps the playlist for the SP-MIDI list.
        QTest::mouseClick(pages, Qt::LeftButton, {}, pages->tabRect(1).center());
        QVERIFY(sp_midi->isVisible());
        QVERIFY(!playlist->isVisible());
        // A load removes and inserts the pages; the list shown stays, and so does its tab.
        QVERIFY(dialog->LoadContent(RINGTONE));
        QVERIFY(sp_midi->isVisible());
        QCOMPARE(pages->currentIndex(), 1);
        QTest::mouseClick(pages, Qt::LeftButton, {}, pages->tabRect(0).center());
        QVERIFY(playlist->isVisible());
        // The Add button is shown with the playlist.
        QVERIFY(find<QPushButton>(ID_ADD)->isVisible());
        QVERIFY(!sp_midi->isVisible());

        // A load that leaves no page for the list shown shows the playlist, so that it never
        // becomes unreachable.
        QTest::mouseClick(pages, Qt::LeftButton, {}, pages->tabRect(1).center());
        QVERIFY(sp_midi->isVisible());
        // Two plain tracks leave no SP-MIDI page, so the playlist comes back. With no pages at all
        // (the chime), it stays shown.
        QVERIFY(dialog->LoadContent(write_file(folder_file("plain.mid"), midi_tracks(2))));
        QVERIFY(playlist->isVisible());
        QVERIFY(!sp_midi->isVisible());
        QVERIFY(dialog->LoadContent(CHIME));
        QVERIFY(playlist->isVisible());
    }

    // Play over a device that plays one block per step: 100 ms of silence, then the rendered
    // blocks, each also in the raw copy; the end of the content without Repeat unchecks Play.
    void playRendersTheContentAndStopsAtItsEnd() {
        // Two tracks of 48-tick notes keep the content short, so it ends well within the 200-step
        // guard.
        dialog->AddToPlaylist(write_file(folder_file("short.mid"), midi_tracks(2, 48)));
        QPushButton* play = find<QPushButton>(ID_PLAY);
        QPushButton* pause = find<QPushButton>(ID_PAUSE);
        QTest::mouseClick(play, Qt::LeftButton);
        QVERIFY(play->isChecked());
        QVERIFY(pause->isEnabled());
        // The polyphony field is locked while playing.
        QVERIFY(!find<QLineEdit>(ID_POLYPHONY_EDIT)->isEnabled());
        int blocks = 0;
        // The 200-step bound stops the loop if the end is never reached. Each step must still play
        // a block.
        while (play->isChecked() && blocks < 200) {
            QVERIFY(play_block());
            blocks++;
        }
        QVERIFY(!play->isChecked());
        QVERIFY(!pause->isEnabled());
        // At the end the current polyphony reads 0 and the position is back at 00.00.
        QCOMPARE(find<QLabel>(ID_POLYPHONY_NOW)->text(), QString("0"));
        QCOMPARE(find<QLabel>(ID_POSITION)->text(), QString("00.00"));
        // An end without Repeat leaves the polyphony field disabled and nothing queued.
        QVERIFY(!find<QLineEdit>(ID_POLYPHONY_EDIT)->isEnabled());
        QVERIFY(!play_block());

        // The raw copy stays open after an end of the content; closed, it can be read whole.
        QVERIFY(dialog->driver().raw_copy_open());
        dialog->driver().close_raw_copy();
        const QByteArray raw = read_file("out.raw");
        // The raw copy holds one 4000-byte block per step taken. Since 100 ms of silence is two
        // blocks, each block is 50 ms.
        QCOMPARE(raw.size(), blocks * 4000);
        const std::vector<std::vector<int16_t>> played = device->played();
        QVERIFY((int)played.size() >= blocks);
        // The first two played blocks are the silence and never reach the raw copy. Played block i
        // is therefore compared with raw block i − 2.
        for (int i = 0; i < 2; i++)
            QVERIFY(std::all_of(played[i].begin(), played[i].end(), [](int16_t s) { return s == 0; }));
        bool sound = false;
        for (int i = 2; i < blocks; i++) {
            QCOMPARE(memcmp(played[i].data(), raw.constData() + (i - 2) * 4000, 4000), 0);
            sound =
                sound || std::any_of(played[i].begin(), played[i].end(), [](int16_t s) { return s != 0; });
        }
        QVERIFY(sound);

        // With Repeat the content starts again at its end and playback goes on.
        QTest::mouseClick(find<QCheckBox>(ID_REPEAT), Qt::LeftButton);
        QTest::mouseClick(play, Qt::LeftButton);
        for (int i = 0; i < blocks + 10; i++)
            QVERIFY(play_block());
        QVERIFY(play->isChecked());

        // Pause, and a stop during the pause.
        QTest::mouseClick(pause, Qt::LeftButton);
        QVERIFY(device->paused());
        // Clicking Play during a pause stops playback. This clears and disables Pause, resumes the
        // device and unlocks the polyphony field.
        QTest::mouseClick(play, Qt::LeftButton);
        QVERIFY(!pause->isChecked());
        QVERIFY(!pause->isEnabled());
        QVERIFY(!device->paused());
        QVERIFY(find<QLineEdit>(ID_POLYPHONY_EDIT)->isEnabled());
    }

    void figuresWhilePlaying() {
        dialog->AddToPlaylist(RINGTONE);
        QTest::mouseClick(find<QPushButton>(ID_PLAY), Qt::LeftButton);
        for (int i = 0; i < 40; i++)
            QVERIFY(play_block());
        // Every block handed back (the two silent ones too) was followed by one rendered: 2 s.
        dialog->OnTimer(SimulatorDlg::TIMER_POSITION);
        const uint32_t position = dialog->model().position_ms();
        QVERIFY(position > 1950 && position <= 2000);
        QCOMPARE(find<QLabel>(ID_POSITION)->text(), QString::fromStdString(format_seconds(position)));
        // The position slider holds the same millisecond value that the label formats.
        QCOMPARE(find<QSlider>(ID_POSITION_SLIDER)->value(), (int)position);
        QCOMPARE(find<QLineEdit>(ID_TEMPO_EDIT)->text(), QString("120"));
        const int now = find<QLabel>(ID_POLYPHONY_NOW)->text().toInt();
        QVERIFY(now > 0);
        // The figures timer fills the peak polyphony, which must be at least the current figure,
        // and the CPU load ending in " %".
        dialog->OnTimer(SimulatorDlg::TIMER_FIGURES);
        QVERIFY(find<QLabel>(ID_POLYPHONY_MAX)->text().toInt() >= now);
        QVERIFY(find<QLabel>(ID_CPU)->text().endsWith(" %"));
        bool active = false;
        for (int i = 0; i < 9; i++)
            active = active || in_line<QProgressBar>(i, ID_LINE_ACTIVITY)->value() > 0;
        QVERIFY(active);
    }

    // Content that goes away while playing stops the output and unchecks Play, rather than
    // replaying the last blocks for ever.
    void contentGoingAwayStopsPlayback() {
        dialog->AddToPlaylist(RINGTONE);
        QPushButton* play = find<QPushButton>(ID_PLAY);
        QTest::mouseClick(play, Qt::LeftButton);
        for (int i = 0; i < 5; i++)
            QVERIFY(play_block());
        // Remove deletes the selected entry, the only one, so the content goes away while playing.
        find<QPushButton>(ID_REMOVE)->click();
        QVERIFY(!play->isChecked());
        QVERIFY(!play->isEnabled());
        // Nothing is left queued, so the last blocks are not replayed.
        QVERIFY(!play_block());

        // A load while playing goes on with the new content from its start.
        dialog->AddToPlaylist(RINGTONE);
        QTest::mouseClick(play, Qt::LeftButton);
        for (int i = 0; i < 10; i++)
            QVERIFY(play_block());
        // The new content keeps playing from its start: after one block the position lies between
        // 1 and 50 ms.
        dialog->AddToPlaylist(write_file(folder_file("long.mid"), midi_tracks(2, 120)));
        QVERIFY(play->isChecked());
        QVERIFY(play_block());
        QVERIFY(dialog->model().position_ms() > 0 && dialog->model().position_ms() <= 50);
        // A failed load during playback stops it.
        dialog->AddToPlaylist(folder_file("missing.mid"));
        QVERIFY(!play->isChecked());
        QVERIFY(!play_block());
    }

    void commandLineFilesGoToThePlaylist() {
        // Relative names are resolved against the current folder at the time of the call, so the
        // entries hold full paths. The folder is restored before the checks.
        QDir::setCurrent(KESTREL_SOURCE_DIR "/content");
        dialog->AddFilesToPlaylist({"RinginReggae_sp_rt.mid", "chime.adp", folder_file("missing.mid")});
        QDir::setCurrent(folder->path());
        QCOMPARE(playlist_paths(), QStringList({RINGTONE, CHIME, folder_file("missing.mid")}));
        // The first entry is loaded. The missing file is kept with an empty size.
        QCOMPARE(QString::fromStdString(dialog->model().current_path()), RINGTONE);
        QVERIFY(dialog->model().loaded());
        QTreeWidget* list = find<QTreeWidget>(ID_PLAYLIST);
        QCOMPARE(list->topLevelItem(1)->text(1), QString::number(QFileInfo(CHIME).size()));
        QCOMPARE(list->topLevelItem(2)->text(1), QString());
    }

    void aboutBox() {
        QString title, text;
        // The zero-delay timer fires inside the modal loop that trigger() starts. It reads the
        // box's title and its labels' text, then closes the box so that trigger() returns.
        QTimer::singleShot(0, this, [&] {
            QWidget* about = QApplication::activeModalWidget();
            QVERIFY(about);
            title = about->windowTitle();
            for (QLabel* label : about->findChildren<QLabel*>())
                text += label->text();
            about->close();
        });
        qobject_cast<QAction*>(dialog->control(ID_ABOUT))->trigger();
        QCOMPARE(title, QString("About Kestrel"));
        QCOMPARE(text, QString("Kestrel Version 1.0"));
    }

    void bankFileOfTheFolder() {
        const QByteArray bank = read_file(DEFAULT_BANK);
        // The default bank copied under another name. Judging by the expected titles, the bank
        // name is the file name without its dollar signs and extension.
        write_file(folder_file("$mine$.wbk"), Bytes(bank.begin(), bank.end()));
        make_dialog();
        QCOMPARE(dialog->windowTitle(), version_title("mine"));
        QVERIFY(messages.empty());

        // A bank cut short of its image is refused with a message; the default bank is used.
        QFile::remove(folder_file("$mine$.wbk"));
        write_file(folder_file("$cut$.wbk"), Bytes(bank.begin(), bank.begin() + 2000));
        make_dialog();
        QCOMPARE(messages.size(), size_t(1));
        QCOMPARE(messages[0].caption, QString("Sound bank"));
        QVERIFY(messages[0].text.contains("$cut$.wbk"));
        QCOMPARE(dialog->windowTitle(), version_title("default"));
    }
};

// QtTest runs every private slot as a test, with init and cleanup around each one.
QTEST_MAIN(SimulatorWindowTest)
#include "simulator_window_test.moc"
