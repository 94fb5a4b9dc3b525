// SPDX-License-Identifier: GPL-2.0-or-later
#include "simulator/voice_view.h"

#include <QHelpEvent>
#include <QPainter>
#include <QToolTip>

namespace kestrel {

namespace {

QColor stage_colour(VoiceStage stage) {
    switch (stage) {
    case VoiceStage::Attack:
        return QColor(230, 126, 34);
    case VoiceStage::Decay:
        return QColor(212, 172, 13);
    case VoiceStage::Sustain:
        return QColor(39, 174, 96);
    case VoiceStage::Release:
        return QColor(52, 152, 219);
    case VoiceStage::Idle:
        break;
    }
    // Idle slots get a fully transparent colour.
    return QColor(0, 0, 0, 0);
}

} // namespace

QString note_name(int note) {
    static const char* const NAMES[12] = {"C", "C#", "D", "D#", "E", "F", "F#", "G", "G#", "A", "A#", "B"};
    // Octaves start at -1, so 60 gives NAMES[0] and 60 / 12 - 1 = 4, which is "C4". Note 0 gives
    // "C-1".
    return QString("%1%2").arg(NAMES[note % 12]).arg(note / 12 - 1);
}

VoiceView::VoiceView(QWidget* parent) : QWidget(parent) {
    setObjectName("voice_view");
    // paintEvent fills the whole widget with the base colour first, so Qt need not clear it
    // beforehand.
    setAttribute(Qt::WA_OpaquePaintEvent);
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Expanding);
}

void VoiceView::show_slots(const VoiceMonitor& monitor, unsigned limit) {
    for (int i = 0; i < MIDI_VOICES; i++)
        slots_[i] = limit > 0 ? monitor.slot(i) : VoiceSlot();
    limit_ = limit > 0 ? limit : MIDI_VOICES;
    update();
}

void VoiceView::clear() {
    // The limit is left as it was.
    slots_.fill(VoiceSlot());
    update();
}

unsigned VoiceView::sounding() const {
    unsigned count = 0;
    for (const VoiceSlot& slot : slots_)
        count += slot.stage != VoiceStage::Idle;
    return count;
}

QString VoiceView::slot_text(int i) const {
    const VoiceSlot& slot = slots_[i];
    if (slot.stage == VoiceStage::Idle)
        return QString();
    // Track and channel are shown 1-based, with the note name on a second line.
    return QString("T%1 C%2\n%3").arg(slot.track + 1).arg(slot.channel + 1).arg(note_name(slot.note));
}

QString VoiceView::slot_tooltip(int i) const {
    const VoiceSlot& slot = slots_[i];
    QString text = QString("Voice %1").arg(i + 1);
    if (slot.stage == VoiceStage::Idle)
        return text + (slot.beyond_limit ? ": beyond the polyphony limit" : ": idle");
    text += QString(": track %1, channel %2, note %3 (%4), program %5, %6, level %7")
                .arg(slot.track + 1)
                .arg(slot.channel + 1)
                .arg(slot.note)
                .arg(note_name(slot.note))
                .arg(slot.program)
                .arg(voice_stage_name(slot.stage))
                .arg(slot.level);
    if (slot.pedal_held)
        text += ", held by the pedal";
    if (slot.stolen)
        text += ", taken from a sounding note";
    if (slot.mip_muted)
        text += ", channel muted by SP-MIDI";
    return text;
}

// A cell holds two lines of text ("T24 C16" over the note) above the level bar.
QSize VoiceView::sizeHint() const {
    const QFontMetrics metrics(font());
    // Sizes each cell to fit the widest label, "T24 C16", plus padding, and two text lines plus
    // room for the bar.
    return QSize(COLUMNS * (metrics.horizontalAdvance("T24 C16") + 10), ROWS * (2 * metrics.height() + 8));
}

QSize VoiceView::minimumSizeHint() const {
    const QFontMetrics metrics(font());
    return QSize(COLUMNS * (metrics.horizontalAdvance("T24 C16") + 6), ROWS * (2 * metrics.height() + 4));
}

QRect VoiceView::cell(int i) const {
    const int column = i % COLUMNS, row = i / COLUMNS;
    // Integer division spreads the leftover pixels, so the cells tile the widget with no gaps. At
    // width 401, columns run 0–100, 100–200, 200–300 and 300–401. Slots go row by row, so slot 5
    // is row 1, column 1.
    const int x0 = width() * column / COLUMNS, x1 = width() * (column + 1) / COLUMNS;
    const int y0 = height() * row / ROWS, y1 = height() * (row + 1) / ROWS;
    return QRect(x0, y0, x1 - x0, y1 - y0);
}

void VoiceView::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    const QPalette& colours = palette();
    painter.fillRect(rect(), colours.base());
    // The bar takes a fifth of a row's height, but never less than 3 pixels.
    const int bar_height = std::max(3, height() / ROWS / 5);
    for (int i = 0; i < MIDI_VOICES; i++) {
        const VoiceSlot& slot = slots_[i];
        // A one-pixel inset leaves a gap between neighbouring cells.
        const QRect box = cell(i).adjusted(1, 1, -1, -1);
        if (i >= (int)limit_)
            painter.fillRect(box, colours.window().color().darker(110));
        if (slot.mip_muted)
            painter.fillRect(box, QBrush(colours.mid().color(), Qt::BDiagPattern));
        if (slot.stage != VoiceStage::Idle) {
            const int full = box.width() - 2;
            // The bar's width is the level scaled to ENV_PEAK_127, clamped there. It is at least 1
            // pixel wide, so a sounding voice at level 0 still shows a mark.
            const int level = full * std::min<int>(slot.level, ENV_PEAK_127) / ENV_PEAK_127;
            painter.fillRect(QRect(box.left() + 1, box.bottom() - bar_height, std::max(level, 1), bar_height),
                             stage_colour(slot.stage));
            painter.setPen(i >= (int)limit_ ? colours.color(QPalette::Disabled, QPalette::Text)
                                            : colours.text().color());
            painter.drawText(box.adjusted(3, 0, -2, -bar_height), Qt::AlignLeft | Qt::AlignVCenter,
                             slot_text(i));
        }
        // The frame is drawn after the fills so it stays visible. Stolen voices get a 2-pixel red
        // pen.
        painter.setPen(slot.stolen ? QPen(QColor(192, 57, 43), 2) : QPen(colours.mid().color()));
        painter.drawRect(box.adjusted(0, 0, -1, -1));
    }
    // The limit: a line between slot limit - 1 and slot limit, across the grid.
    if (limit_ < MIDI_VOICES) {
        // cell(limit_) is valid only because limit_ < MIDI_VOICES was checked.
        const QRect first = cell((int)limit_);
        QPolygon edge;
        // A staircase line. With limit 6, it runs under slots 4 and 5, up the left edge of slot 6,
        // then along the top of slots 6 and 7. When the limit starts a row, the first segment is
        // skipped and the line runs straight across the top of that row.
        if (first.left() > 0)
            edge << QPoint(0, first.bottom() + 1) << QPoint(first.left(), first.bottom() + 1);
        edge << QPoint(first.left(), first.bottom() + 1) << QPoint(first.left(), first.top())
             << QPoint(width(), first.top());
        painter.setPen(QPen(QColor(192, 57, 43), 2));
        painter.drawPolyline(edge);
    }
}

bool VoiceView::event(QEvent* event) {
    if (event->type() == QEvent::ToolTip) {
        const QHelpEvent* help = static_cast<QHelpEvent*>(event);
        for (int i = 0; i < MIDI_VOICES; i++) {
            if (cell(i).contains(help->pos())) {
                // The cell rectangle is passed so Qt hides the tip once the cursor leaves that
                // cell.
                QToolTip::showText(help->globalPos(), slot_tooltip(i), this, cell(i));
                return true;
            }
        }
        // With no cell under the cursor, any tip is hidden and the event is still consumed.
        QToolTip::hideText();
        return true;
    }
    return QWidget::event(event);
}

} // namespace kestrel
