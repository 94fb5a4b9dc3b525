// Dialog units: the window is laid out in units of its font, as a dialog template is, so that
// it keeps its proportions at any font size and screen density. One horizontal unit is a
// quarter of the font's average character width, one vertical unit an eighth of its height.
// SPDX-License-Identifier: GPL-2.0-or-later
#pragma once

#include <QFont>
#include <QRect>
#include <QSize>

namespace kestrel {

class DialogUnits {
  public:
    explicit DialogUnits(const QFont& font);

    int x(int units) const { return (units * base_x_ + 2) / 4; }
    int y(int units) const { return (units * base_y_ + 4) / 8; }
    QSize size(int width, int height) const { return QSize(x(width), y(height)); }
    QRect rect(int left, int top, int width, int height) const {
        return QRect(x(left), y(top), x(width), y(height));
    }

  private:
    int base_x_; /* average character width in pixels */
    int base_y_; /* character height in pixels */
};

} // namespace kestrel
