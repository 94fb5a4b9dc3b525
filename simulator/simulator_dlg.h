// The simulator's main window: the track lines, the transport (Play, Pause, Repeat), the player
// settings, the live figures, the playlist and its pages, the menus. It owns the model (bank,
// content, settings), the playback driver over a wave output and the track lines; rendering
// runs on its thread when the device hands a block back (a BlockDoneEvent).
// SPDX-License-Identifier: GPL-2.0-or-later
#pragma once

#include <stdint.h>

#include <array>
#include <memory>

#include <QMainWindow>

#include "host/playback_driver.h"
#include "host/wave_output.h"
#include "simulator/dialog_units.h"
#include "simulator/simulator_hooks.h"
#include "simulator/simulator_model.h"

class QAction;
class QCheckBox;
class QGroupBox;
class QLabel;
class QLineEdit;
class QListWidget;
class QMenu;
class QPushButton;
class QSlider;
class QStackedWidget;
class QTabBar;
class QTimer;
class QTreeWidget;
class QVBoxLayout;

namespace kestrel {

class SpinButtons;
class TrackLine;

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

    SimulatorModel model_;
    std::unique_ptr<WaveOutput> output_;
    std::unique_ptr<PlaybackDriver> driver_;
    DialogUnits units_;
    std::array<TrackLine*, TRACK_LINES_MAX> lines_ = {};
    QTimer* timers_[4] = {};
    bool changing_pages_ = false;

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
