// SPDX-License-Identifier: GPL-2.0-or-later
#include "simulator/preview_button.h"

#include <QCoreApplication>
#include <QMouseEvent>

#include "simulator/simulator_events.h"

namespace kestrel {

PreviewButton::PreviewButton(const QString& text, QWidget* parent) : QPushButton(text, parent) {}

// The event is posted, not sent, so the parent handles it after this press has been processed; the
// base handler still runs, so the button presses and clicks as usual.
void PreviewButton::mousePressEvent(QMouseEvent* event) {
    if (event->button() == Qt::LeftButton && parentWidget())
        QCoreApplication::postEvent(parentWidget(), new PreviewEvent(true));
    QPushButton::mousePressEvent(event);
}

// Only the left button posts the release, matching the press, so each preview start has its end.
void PreviewButton::mouseReleaseEvent(QMouseEvent* event) {
    if (event->button() == Qt::LeftButton && parentWidget())
        QCoreApplication::postEvent(parentWidget(), new PreviewEvent(false));
    QPushButton::mouseReleaseEvent(event);
}

} // namespace kestrel
