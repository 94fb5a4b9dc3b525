// An up-down control: two small arrow buttons beside an edit field, reporting each step. The
// Up and Down keys in the field step too.
// SPDX-License-Identifier: GPL-2.0-or-later
#pragma once

#include <QWidget>

class QLineEdit;
class QToolButton;

namespace kestrel {

class SpinButtons final : public QWidget {
    Q_OBJECT

  public:
    // field: the edit whose Up and Down keys also step (may be null).
    SpinButtons(QLineEdit* field, QWidget* parent);

  signals:
    // +1 for a step up, -1 for a step down.
    void stepped(int steps);

  protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

  private:
    QToolButton* up_;
    QToolButton* down_;
};

} // namespace kestrel
