// SPDX-License-Identifier: GPL-2.0-or-later
#include "simulator/simulator_icon.h"

#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>
#include <QPixmap>

namespace kestrel {

namespace {

// Draws one square pixmap of side size: a blue tile shading from top to bottom with corners
// rounded by 18 % of the side, then a gold wave over it. Every coordinate is a fraction of the
// side, so each size shows the same picture.
QPixmap draw_icon(int size) {
    QPixmap pixmap(size, size);
    pixmap.fill(Qt::transparent);
    QPainter painter(&pixmap);
    painter.setRenderHint(QPainter::Antialiasing);
    const qreal s = size;
    QLinearGradient tile(0, 0, 0, s);
    tile.setColorAt(0, QColor(0x2f, 0x6f, 0x9f));
    tile.setColorAt(1, QColor(0x16, 0x3a, 0x5c));
    painter.setPen(Qt::NoPen);
    painter.setBrush(tile);
    // The half-pixel inset keeps the anti-aliased edge of the tile inside the pixmap.
    painter.drawRoundedRect(QRectF(0.5, 0.5, s - 1, s - 1), s * 0.18, s * 0.18);

    // A decaying wave, as a ringtone's note dies away.
    QPainterPath wave;
    const int steps = 48;
    for (int i = 0; i <= steps; i++) {
        const qreal t = (qreal)i / steps;
        const qreal x = s * (0.12 + 0.76 * t);
        // sin(t·π·5) gives two and a half periods across the tile, and the factor (1 − t) shrinks
        // them to a flat line at the right. For example, at t = 0.1 the sine is 1 and y = 0.5 −
        // 0.27 = 0.23 of the side, above the middle, because screen y grows downward.
        const qreal y = s * (0.5 - 0.3 * (1 - t) * std::sin(t * 3.14159265 * 5));
        if (i == 0)
            wave.moveTo(x, y);
        else
            wave.lineTo(x, y);
    }
    painter.setBrush(Qt::NoBrush);
    // The pen is s/14 wide but at least 1.5 pixels: at 16 pixels, 16/14 ≈ 1.14, so 1.5 is used.
    painter.setPen(QPen(QColor(0xf2, 0xc1, 0x4e), std::max<qreal>(1.5, s / 14), Qt::SolidLine, Qt::RoundCap,
                        Qt::RoundJoin));
    painter.drawPath(wave);
    return pixmap;
}

} // namespace

QIcon simulator_icon() {
    QIcon icon;
    // Each size is drawn on its own rather than scaled, and QIcon picks the pixmap that best fits
    // the size asked of it.
    for (int size : {16, 24, 32, 48, 64, 128})
        icon.addPixmap(draw_icon(size));
    return icon;
}

} // namespace kestrel
