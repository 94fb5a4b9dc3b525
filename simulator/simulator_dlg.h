// The simulator's main window: the track lines, the transport (Play, Pause, Repeat), the player
// settings, the live figures, the playlist and its pages, the menus. It owns the model (bank,
// content, settings), the playback driver over a wave output and the track lines; rendering
// runs on its thread when the device hands a block back (a BlockDoneEvent).
// SPDX-License-Identifier: GPL-2.0-or-later
#pragma once

#include <stdint.h>

#include <array>
#include <functional>
#include <memory>

#include <QHash>
#include <QMainWindow>
#include <QStringList>

#include "host/engine_output.h"
#include "host/playback_driver.h"
#include "host/wave_output.h"
#include "simulator/dialog_units.h"
#include "simulator/simulator_hooks.h"
#include "simulator/simulator_model.h"
#include "simulator/voice_monitor.h"

class QAction;
class QCheckBox;
class QDockWidget;
class QGroupBox;
class QLabel;
class QLineEdit;
class QListWidget;
class QMenu;
class QPushButton;
class QSettings;
class QSlider;
class QStackedWidget;
class QTabBar;
class QTimer;
class QTreeWidget;
class QVBoxLayout;

namespace kestrel {

class LevelMeter;
class SpinButtons;
class TrackLine;
class VoiceView;

// Menu commands beyond the phone maker's tool.
enum ExtraCommandId {
    ID_EXPORT_WAV = 32778,
    ID_RECENT_FILES = 32779, // the submenu
    ID_SHOW_VOICES = 32780,  // View: the voice view and level meter
};

class SimulatorDlg final : public QMainWindow, public PlaybackOwner, public TrackActivitySink {
    Q_OBJECT

  public:
    // The timers of the window.
    enum Timer {
        TIMER_POSITION = 0, // 100 ms while playing: position, current polyphony, tempo
        TIMER_LINES = 1,    // 100 ms always: track line refresh
        TIMER_FIGURES = 2,  // 1000 ms while playing: maximum polyphony, CPU
        TIMER_MEMORY = 3,   // 1000 ms always: the allocator's figures
    };

    // output: the sound device (null: the default device through PortAudio). The bank is looked
    // for in the current directory, which is also where the raw copy goes.
    explicit SimulatorDlg(std::unique_ptr<WaveOutput> output = nullptr, QWidget* parent = nullptr);
    ~SimulatorDlg() override;

    // The main window's control or menu command with that id (MainControlId, CommandId), or null.
    QObject* control(int id) const;
    // The track line of track i, or null.
    TrackLine* line(int i) const;
    SimulatorModel& model() { return model_; }
    PlaybackDriver& driver() { return *driver_; }

    // Loads content; true when it is loaded and playable.
    bool LoadContent(const QString& path);
    // Appends a file to the playlist as Add does (no file dialog) and loads it.
    void AddToPlaylist(const QString& path);
    // Appends files to the playlist and loads the first (the command line).
    void AddFilesToPlaylist(const QStringList& paths);
    // Files dropped on the playlist or picked from the recent files: playlist files (.m3u,
    // .m3u8) bring their entries; the rest are appended, and the first new entry is loaded
    // after the question about a changed modifier file.
    void AddDroppedFiles(const QStringList& paths);

    // Runs a sound bank import of source with its progress dialog; true when the new bank is
    // in use (a failure has been shown).
    bool ImportBank(const QString& source);
    // Renders the loaded content into a WAV file with its progress dialog; true when written.
    bool ExportWav(const QString& path);
    // Replaces the playlist by a playlist file's entries and loads the first; saves it.
    bool LoadPlaylist(const QString& path);
    bool SavePlaylist(const QString& path);
    // Writes the modifier file for the loaded MIDI content at path (".mod" added when missing)
    // and makes it current, as "Save Modifier As..." does after its file dialog.
    bool SaveModifierAs(const QString& path);
    // Before another entry loads: asks whether to save a changed modifier file (OK saves).
    void ConfirmModifierSave();
    // The question's answer comes from answer instead of a message box (tests); null: the box.
    void set_question_answer(std::function<bool(const QString& caption, const QString& text)> answer);

    // Settings kept between runs: size and position, last folders, Repeat, recent files and
    // whether the voice view shows.
    void restore_settings(const QSettings& settings);
    void save_settings(QSettings& settings) const;
    const QStringList& recent_files() const { return recent_; }
    VoiceView* voice_view() const { return voice_view_; }
    LevelMeter* level_meter() const { return level_meter_; }
    const OutputMeter& output_meter() const { return meter_; }

    // Handlers.
    void OnAddToPlaylist();
    void OnPlaylistClick();
    void OnRemoveFromPlaylist();
    void OnPlay(bool checked);
    void OnPause(bool checked);
    void OnTimer(int id);
    void OnPolyphonyChange();
    void OnPolyphonySpin(int steps);
    void OnStrictVoiceAssign(bool checked);
    void OnResetSettings();
    void OnPageChange(int page);
    void OnTrackNotify(int kind, uint32_t value);
    int OnBufferDone(WaveHeader* header);
    void OnAbout();
    void OnExit();
    void OnLoadBank();
    void OnSaveModifier();
    void OnSaveModifierAs();
    void OnLoadPlaylist();
    void OnSavePlaylist();
    void OnExportWav();

    // PlaybackOwner.
    void post_block_done(WaveHeader* header) override;
    bool repeat_checked() override;
    void start_timers() override;
    void stop_timers() override;
    void reset_position() override;
    void reset_polyphony() override;
    void playback_ended() override;

    // TrackActivitySink.
    void track_activity(uint8_t track, uint8_t level) override;

  protected:
    bool event(QEvent* event) override;
    // Drops on the playlist.
    bool eventFilter(QObject* watched, QEvent* event) override;

  private:
    void build_menus();
    QWidget* build_tracks();
    QWidget* build_controls();
    QWidget* build_status();
    QWidget* build_pages();
    void name(QObject* object, int id);
    void destroy_lines();
    void remove_pages();
    // Stops the output when the content went away while playing, as a stop through Play does.
    void stop_without_content();
    void show_title();
    QDockWidget* build_voices();
    void build_keys();
    // Enables the menu commands that need loaded content or a modifier file.
    void update_commands();
    // The list of page "SP-MIDI": the MIP table at the current limit.
    void show_sp_midi();
    // The voice view and the meter, on the line refresh.
    void refresh_voices();
    void add_recent(const QString& path);
    void show_recent();
    // The folder a file dialog of that kind starts in, and remembering the one last used.
    QString folder(const QString& kind) const;
    void remember_folder(const QString& kind, const QString& path);

    SimulatorModel model_;
    std::unique_ptr<WaveOutput> output_;
    std::unique_ptr<PlaybackDriver> driver_;
    DialogUnits units_;
    std::array<TrackLine*, TRACK_LINES_MAX> lines_ = {};
    QTimer* timers_[4] = {};
    bool changing_pages_ = false;
    QString startup_dir_;
    OutputMeter meter_;
    VoiceMonitor voices_;
    QStringList recent_;
    QHash<QString, QString> folders_;
    std::function<bool(const QString&, const QString&)> question_answer_;
    VoiceView* voice_view_ = nullptr;
    LevelMeter* level_meter_ = nullptr;
    QDockWidget* voices_dock_ = nullptr;
    QMenu* recent_menu_ = nullptr;

    QWidget* lines_area_ = nullptr;
    QSlider* position_slider_ = nullptr;
    QLabel* position_ = nullptr;
    QLabel* duration_ = nullptr;
    QPushButton* play_ = nullptr;
    QPushButton* pause_ = nullptr;
    QCheckBox* repeat_ = nullptr;
    QCheckBox* strict_ = nullptr;
    QLineEdit* polyphony_edit_ = nullptr;
    SpinButtons* polyphony_spin_ = nullptr;
    QLineEdit* tempo_edit_ = nullptr;
    QLabel* polyphony_now_ = nullptr;
    QLabel* polyphony_max_ = nullptr;
    QLabel* file_length_ = nullptr;
    QLabel* cpu_ = nullptr;
    QLabel* ram_alloc_ = nullptr;
    QLabel* ram_max_ = nullptr;
    QTabBar* pages_ = nullptr;
    QStackedWidget* page_area_ = nullptr;
    QTreeWidget* playlist_ = nullptr;
    QPushButton* add_ = nullptr;
    QListWidget* sp_midi_list_ = nullptr;
};

} // namespace kestrel
