// SPDX-License-Identifier: GPL-2.0-or-later
#include "simulator/dialog_units.h"

#include <QFontMetrics>

namespace kestrel {

DialogUnits::DialogUnits(const QFont& font) {
    const QFontMetrics metrics(font);
    const QString letters = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz";
    // The 52 letters measure twice the average width per 26, and the +1 before halving rounds it:
    // an advance of 364 px gives 14, then 7.
    base_x_ = (metrics.horizontalAdvance(letters) / 26 + 1) / 2;
    base_y_ = metrics.height();
}

} // namespace kestrel
