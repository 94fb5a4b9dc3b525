// SPDX-License-Identifier: GPL-2.0-or-later
#include "simulator/simulator_hooks.h"

#include <QApplication>

#include "codec/platform.h"

namespace kestrel {

namespace {

// Stays null until a window registers itself; while null, the activity hook drops every report.
TrackActivitySink* activity_sink = nullptr;
// Empty until a presenter is set; while empty, messages go to a real modal box.
MessagePresenter message_presenter;

} // namespace

void simulator_set_activity_sink(TrackActivitySink* sink) {
    activity_sink = sink;
}

void simulator_show_message(QMessageBox::Icon icon, const QString& caption, const QString& text) {
    if (message_presenter) {
        message_presenter(icon, caption, text);
        return;
    }
    // The owner is whatever window is active at the time, and it may be none; exec blocks until
    // the box is closed.
    QMessageBox box(icon, caption, text, QMessageBox::Ok, QApplication::activeWindow());
    box.exec();
}

void simulator_set_message_presenter(MessagePresenter presenter) {
    message_presenter = std::move(presenter);
}

QString simulator_error_text(int32_t code) {
    const char* text = platform_error_text(code);
    const QString message =
        text ? QString::fromLatin1(text) : QString("Content cannot be played (error %1)").arg(code);
    // The padding is appended to every message, library texts included. For example, an unknown
    // code 42 yields "Content cannot be played (error 42)" plus the padding.
    return message + "       \n";
}

} // namespace kestrel

// Only the last argument, the code, is used. The message goes through the presenter, so a replaced
// presenter receives it too.
void platform_error_hook(int32_t, int32_t, int32_t, int32_t code) {
    kestrel::simulator_show_message(QMessageBox::Critical, "Parsing error",
                                    kestrel::simulator_error_text(code));
}

// Silent in the simulator: the library goes on after an assertion.
void platform_assert_hook(const char*, const char*, const char*, int32_t) {}

// The sink is called on whatever thread calls this hook, with no hop to the window's thread.
void simulator_track_activity(uint8_t track, uint8_t level) {
    if (kestrel::activity_sink)
        kestrel::activity_sink->track_activity(track, level);
}
