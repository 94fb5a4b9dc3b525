// The Test button of a track line: a push button that posts a PreviewEvent to its parent when
// the left mouse button goes down on it and when it comes up, then lets the button work as usual.
// SPDX-License-Identifier: GPL-2.0-or-later
#pragma once

#include <QPushButton>

namespace kestrel {

class PreviewButton final : public QPushButton {
    Q_OBJECT

  public:
    PreviewButton(const QString& text, QWidget* parent);

  protected:
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
};

} // namespace kestrel
