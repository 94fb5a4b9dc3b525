// The output level meter: a bar for the level of the block just played with a mark at the peak
// since Play, a clip light that turns red once a sample sat at the engine's limit, and the
// figures beside it ("Peak -0.1 dB", "Clamped 1234"; dB relative to the limit 16384).
// SPDX-License-Identifier: GPL-2.0-or-later
#pragma once

#include <QWidget>

#include "host/engine_output.h"

class QLabel;

namespace kestrel {

class LevelBar;

class LevelMeter final : public QWidget {
    Q_OBJECT

  public:
    explicit LevelMeter(QWidget* parent = nullptr);

    void show_figures(const OutputMeter& meter);

    // The texts shown, for tests: "Peak -6.0 dB" ("Peak -inf dB" for silence) and "Clamped N".
    QString peak_text() const;
    QString clamped_text() const;
    bool clipping() const { return clamped_ > 0; }

  private:
    LevelBar* bar_;
    QLabel* peak_;
    QLabel* clamped_label_;
    unsigned peak_value_ = 0;
    uint64_t clamped_ = 0;
};

// A magnitude (0..16384) in dB relative to 16384, one decimal: "-6.0", "-inf" for 0.
QString level_db_text(unsigned magnitude);

} // namespace kestrel
