// SPDX-License-Identifier: GPL-2.0-or-later
#include "simulator/level_meter.h"

#include <math.h>

#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QVBoxLayout>

namespace kestrel {

// The bar: the level in green, yellow above -6 dB, red at the limit; the peak as a mark; the
// clip light at the right end.
class LevelBar final : public QWidget {
  public:
    // The bar keeps at least 80 by 12 pixels whatever its layout offers.
    explicit LevelBar(QWidget* parent) : QWidget(parent) { setMinimumSize(80, 12); }
    void set(unsigned level, unsigned peak, bool clipping) {
        level_ = level;
        peak_ = peak;
        clipping_ = clipping;
        update();
    }
    QSize sizeHint() const override { return QSize(160, fontMetrics().height()); }

  protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        const int light = height();
        // A square light as wide as the widget is tall sits at the right, 3 px clear of the bar:
        // at 160 by 12 the bar is 145 px wide and the light starts at 148.
        const QRect bar(0, 0, width() - light - 3, height());
        painter.fillRect(bar, palette().base());
        // The level is capped at full scale so that a louder block fills the bar without running
        // past it, and the fill is scaled in integers: half scale on a 145 px bar fills 72 px.
        const int x = bar.width() * (int)std::min(level_, (unsigned)ENGINE_FULL_SCALE) / ENGINE_FULL_SCALE;
        // Red once the level reaches the engine's sample limit, yellow from half of full scale (-6
        // dB), green below.
        const QColor colour = level_ >= (unsigned)ENGINE_SAMPLE_MAX ? QColor(192, 57, 43)
                              : level_ >= ENGINE_FULL_SCALE / 2     ? QColor(212, 172, 13)
                                                                    : QColor(39, 174, 96);
        painter.fillRect(QRect(0, 0, x, bar.height()), colour);
        const int peak_x =
            bar.width() * (int)std::min(peak_, (unsigned)ENGINE_FULL_SCALE) / ENGINE_FULL_SCALE;
        // The peak mark is 2 px wide and ends at the peak's position, held at the left edge when
        // the peak is near zero.
        painter.fillRect(QRect(std::max(peak_x - 2, 0), 0, 2, bar.height()), palette().text());
        painter.setPen(palette().mid().color());
        // The outline is shrunk by one pixel on the right and bottom so that it is drawn inside
        // the bar.
        painter.drawRect(bar.adjusted(0, 0, -1, -1));
        // The light takes its red from the clamped count passed to set, not from the current
        // level, so it stays lit once a sample was clamped.
        painter.setBrush(clipping_ ? QColor(192, 57, 43) : palette().window().color().darker(120));
        painter.drawEllipse(QRect(width() - light, 0, light - 1, light - 1));
    }

  private:
    unsigned level_ = 0;
    unsigned peak_ = 0;
    bool clipping_ = false;
};

// Zero has no logarithm, so it reads as "-inf"; otherwise 20·log10(magnitude / full scale), one
// decimal: half scale gives -6.02, shown "-6.0", and full scale "0.0".
QString level_db_text(unsigned magnitude) {
    if (magnitude == 0)
        return "-inf";
    return QString::number(20.0 * log10((double)magnitude / ENGINE_FULL_SCALE), 'f', 1);
}

LevelMeter::LevelMeter(QWidget* parent) : QWidget(parent) {
    setObjectName("level_meter");
    // The bar takes the whole width; the figures stand below it.
    QVBoxLayout* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(2);
    QHBoxLayout* figures = new QHBoxLayout;
    bar_ = new LevelBar(this);
    bar_->setToolTip("Output level of the block just played; the mark is the peak since Play, the light "
                     "turns red once a sample was clamped at the engine's limit");
    peak_ = new QLabel(this);
    clamped_label_ = new QLabel(this);
    layout->addWidget(bar_);
    figures->addWidget(peak_);
    figures->addStretch(1);
    figures->addWidget(clamped_label_);
    layout->addLayout(figures);
    // Showing an empty meter's figures sets the labels from the start to "Peak -inf dB" and
    // "Clamped 0" with an empty bar.
    show_figures(OutputMeter());
}

void LevelMeter::show_figures(const OutputMeter& meter) {
    // Peak and count are kept so that peak_text, clamped_text and clipping report the figures now
    // on screen.
    peak_value_ = meter.peak();
    clamped_ = meter.clamped();
    bar_->set(meter.level(), meter.peak(), meter.clamped() > 0);
    peak_->setText(peak_text());
    clamped_label_->setText(clamped_text());
}

QString LevelMeter::peak_text() const {
    return "Peak " + level_db_text(peak_value_) + " dB";
}

QString LevelMeter::clamped_text() const {
    return "Clamped " + QString::number(clamped_);
}

} // namespace kestrel
