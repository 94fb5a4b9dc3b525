// SPDX-License-Identifier: GPL-2.0-or-later
#include "simulator/spin_buttons.h"

#include <QKeyEvent>
#include <QLineEdit>
#include <QToolButton>

namespace kestrel {

// Both buttons repeat while held, so holding one emits stepped again and again. They take no
// focus, so the keyboard stays in the field.
SpinButtons::SpinButtons(QLineEdit* field, QWidget* parent) : QWidget(parent) {
    up_ = new QToolButton(this);
    down_ = new QToolButton(this);
    up_->setArrowType(Qt::UpArrow);
    down_->setArrowType(Qt::DownArrow);
    for (QToolButton* button : {up_, down_}) {
        button->setAutoRepeat(true);
        button->setFocusPolicy(Qt::NoFocus);
    }
    up_->setObjectName("up");
    down_->setObjectName("down");
    connect(up_, &QToolButton::clicked, this, [this] { emit stepped(1); });
    connect(down_, &QToolButton::clicked, this, [this] { emit stepped(-1); });
    // Filtering the field's events lets its Up and Down keys step without any subclass of the line
    // edit.
    if (field)
        field->installEventFilter(this);
    setFocusPolicy(Qt::NoFocus);
}

bool SpinButtons::eventFilter(QObject* watched, QEvent* event) {
    // Keys step only while the buttons are enabled. Returning true consumes the key, so the field
    // does not also handle it.
    if (event->type() == QEvent::KeyPress && isEnabled()) {
        const int key = static_cast<QKeyEvent*>(event)->key();
        if (key == Qt::Key_Up || key == Qt::Key_Down) {
            emit stepped(key == Qt::Key_Up ? 1 : -1);
            return true;
        }
    }
    return QWidget::eventFilter(watched, event);
}

void SpinButtons::resizeEvent(QResizeEvent*) {
    // An odd height gives the extra pixel to the lower button: a height of 21 gives 10 and 11.
    const int half = height() / 2;
    up_->setGeometry(0, 0, width(), half);
    down_->setGeometry(0, half, width(), height() - half);
}

} // namespace kestrel
