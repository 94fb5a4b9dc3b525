// One track line of the main window: number, channel, On, Solo, name, GM program, patch list,
// Test, transpose, volume and activity of one MIDI track, in one row of 501 x 12 dialog units.
// The line edits the track's settings record in the player; On, Solo and Test go to the main
// window as TrackNotifyEvents, which applies them.
// SPDX-License-Identifier: GPL-2.0-or-later
#pragma once

#include <stdint.h>

#include <QWidget>

#include "simulator/dialog_units.h"
#include "simulator/simulator_model.h"
#include "simulator/track_rules.h"

class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;
class QProgressBar;
class QRadioButton;
class QSlider;

namespace kestrel {

class PreviewButton;
class SpinButtons;

// The columns of a line and their headings, in dialog units from the line's left edge.
struct TrackColumn {
    const char* heading;
    int x;
    int width;
};
extern const TrackColumn TRACK_COLUMNS[11];
constexpr int TRACK_LINE_WIDTH = 466; /* dialog units */
constexpr int TRACK_LINE_HEIGHT = 12; /* dialog units */
// The height of a line in pixels: 12 units, or more where the style's edit fields need it.
int track_line_height(const DialogUnits& units);

class TrackLine final : public QWidget {
    Q_OBJECT

  public:
    // owner receives the line's TrackNotifyEvents; settings is the track's record in the
    // player, which must outlive the line.
    TrackLine(QWidget* parent, QObject* owner, int index, uint8_t channel, const QString& name,
              TrackSettingsRef settings, const DialogUnits& units);

    int index() const { return index_; }
    // The line's control with that id (TrackLineControlId), or null.
    QWidget* control(int id) const;

    // Enables or disables name, GM, patch list, transpose and volume together (On, Solo and
    // Test are not affected).
    void EnableControls(bool enable);
    // Moves the volume slider to position (taken modulo 256) when it differs from the slider's,
    // and then, if update_edit, writes it into the volume edit; the track's volume is not touched.
    void ShowVolume(int position, bool update_edit);
    // Shows a GM program number (program + 1); with no patch chosen selects entry 0.
    void ShowProgram(uint8_t value);

    // The activity meter, 0 … 255.
    void set_activity(int level);
    int activity() const;
    // One 100 ms refresh: enabled state, meter decay, and the channel's gain and program.
    void refresh(const TrackRefresh& refresh);
    // Solo shown checked; On enabled (a solo disables every On box).
    void show_solo(bool checked, bool on_enabled);

  protected:
    bool event(QEvent* event) override;

  private:
    void place(QWidget* widget, int column, int x_in_column, int width);
    void on_volume_action(int action);
    void on_volume_typed(const QString& text);
    void on_transpose_typed(const QString& text);
    void on_transpose_stepped(int steps);

    QObject* owner_;
    int index_;
    TrackSettingsRef settings_;
    const DialogUnits units_;
    uint8_t shown_program_ = 0;

    QLabel* number_;
    QLabel* channel_;
    QCheckBox* on_;
    QRadioButton* solo_;
    QLineEdit* name_;
    QLineEdit* gm_;
    QComboBox* patch_;
    PreviewButton* test_;
    QLineEdit* transpose_edit_;
    SpinButtons* transpose_spin_;
    QSlider* volume_slider_;
    QLineEdit* volume_edit_;
    QProgressBar* activity_;
};

} // namespace kestrel
