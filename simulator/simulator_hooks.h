// The simulator's side of the library's hooks: the error hook shows a modal "Parsing error"
// message box owned by the active window, the assert hook is silent, and the activity hook
// moves a track line's meter in the window that registered itself. The message box can be
// replaced (tests record the messages instead).
// SPDX-License-Identifier: GPL-2.0-or-later
#pragma once

#include <stdint.h>

#include <functional>

#include <QMessageBox>
#include <QString>

namespace kestrel {

// The window whose meters the activity hook moves.
class TrackActivitySink {
  public:
    virtual ~TrackActivitySink() = default;
    // A note-on of velocity level (0 … 127) on track (0 … 23 and beyond).
    virtual void track_activity(uint8_t track, uint8_t level) = 0;
};

// Registers the sink (null: none); reports then go to it, on the thread that renders.
void simulator_set_activity_sink(TrackActivitySink* sink);

// Shows a modal message box owned by the active window and returns when it is closed.
using MessagePresenter =
    std::function<void(QMessageBox::Icon icon, const QString& caption, const QString& text)>;
void simulator_show_message(QMessageBox::Icon icon, const QString& caption, const QString& text);
// Replaces the message box (null: the real one again).
void simulator_set_message_presenter(MessagePresenter presenter);

// The error hook's text for a code: the text of codes 1-5, or "Content cannot be played (error
// N)" for others, followed by seven spaces and a line feed.
QString simulator_error_text(int32_t code);

} // namespace kestrel
