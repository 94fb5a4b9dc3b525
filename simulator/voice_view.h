// The voice view: the player's 64 voice slots in a grid of four columns, each showing its
// track, channel and note with a bar for its envelope level in the colour of its stage (attack,
// decay, sustain, release); a voice taken from a sounding note has a red frame, a voice of a
// channel that SP-MIDI muted is hatched. The polyphony limit is the line across the grid after
// slot limit - 1; the slots beyond it are dimmed.
// SPDX-License-Identifier: GPL-2.0-or-later
#pragma once

#include <array>

#include <QWidget>

#include "simulator/voice_monitor.h"

namespace kestrel {

class VoiceView final : public QWidget {
    Q_OBJECT

  public:
    static constexpr int COLUMNS = 4;
    static constexpr int ROWS = MIDI_VOICES / COLUMNS;

    explicit VoiceView(QWidget* parent = nullptr);

    // Shows the slots as the monitor last saw them, under a polyphony limit (1..64; 0 for
    // content that is not MIDI, when every slot shows idle).
    void show_slots(const VoiceMonitor& monitor, unsigned limit);
    // Every slot idle (content unloaded).
    void clear();

    unsigned limit() const { return limit_; }
    unsigned sounding() const;
    // The text of slot i ("T3 C10", a line break and "C4"; empty when idle) and its tooltip.
    QString slot_text(int i) const;
    QString slot_tooltip(int i) const;

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

  protected:
    void paintEvent(QPaintEvent* event) override;
    bool event(QEvent* event) override;

  private:
    QRect cell(int i) const;

    std::array<VoiceSlot, MIDI_VOICES> slots_ = {};
    unsigned limit_ = MIDI_VOICES;
};

// A note number as a name: 60 is "C4", 61 "C#4".
QString note_name(int note);

} // namespace kestrel
