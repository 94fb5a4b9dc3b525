// The private events of the simulator window (types in control_ids.h).
// SPDX-License-Identifier: GPL-2.0-or-later
#pragma once

#include <stdint.h>

#include <QEvent>

#include "host/wave_output.h"
#include "simulator/control_ids.h"

namespace kestrel {

// Posted from the device's thread when it handed a block back; handled on the window's thread.
class BlockDoneEvent final : public QEvent {
  public:
    explicit BlockDoneEvent(WaveHeader* header) : QEvent(EVENT_BLOCK_DONE), header_(header) {}
    WaveHeader* header() const { return header_; }

  private:
    WaveHeader* header_;
};

// A track line's notification to the main window.
class TrackNotifyEvent final : public QEvent {
  public:
    TrackNotifyEvent(TrackNotifyKind kind, uint32_t value)
        : QEvent(EVENT_TRACK_NOTIFY), kind_(kind), value_(value) {}
    TrackNotifyKind kind() const { return kind_; }
    uint32_t value() const { return value_; }

  private:
    TrackNotifyKind kind_;
    uint32_t value_;
};

// The Test button went down (pressed) or up, posted to its track line.
class PreviewEvent final : public QEvent {
  public:
    explicit PreviewEvent(bool pressed) : QEvent(EVENT_PREVIEW), pressed_(pressed) {}
    bool pressed() const { return pressed_; }

  private:
    bool pressed_;
};

} // namespace kestrel
