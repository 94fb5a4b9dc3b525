// SPDX-License-Identifier: GPL-2.0-or-later
#include "simulator/track_line.h"

#include <stdlib.h>

#include <QCheckBox>
#include <QComboBox>
#include <QCoreApplication>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QRadioButton>
#include <QRegularExpressionValidator>
#include <QSlider>

#include "simulator/control_ids.h"
#include "simulator/preview_button.h"
#include "simulator/simulator_events.h"
#include "simulator/spin_buttons.h"

namespace kestrel {

namespace {

// Indexes into TRACK_COLUMNS, so the order must match that table.
enum Column {
    COL_NUMBER,
    COL_CHANNEL,
    COL_ON,
    COL_SOLO,
    COL_NAME,
    COL_GM,
    COL_PATCH,
    COL_TEST,
    COL_TRANSPOSE,
    COL_VOLUME,
    COL_ACTIVITY
};

// The number typed into an edit: its leading optional minus and decimal digits, 0 for none.
long typed_number(const QString& text) {
    // strtol stops at the first non-digit: "-12a" gives −12, and "" or "-" gives 0.
    return strtol(text.toLatin1().constData(), nullptr, 10);
}

} // namespace

// Each x and width is in dialog units; units.x converts them to pixels where a widget is placed.
const TrackColumn TRACK_COLUMNS[11] = {
    {"#", 2, 14},           {"Ch", 18, 12},
    {"On", 32, 12},         {"Solo", 46, 16},
    {"Track Name", 64, 84}, {"GM", 150, 18},
    {"Patch", 170, 76},     {"Test", 248, 24},
    {"Transpose", 274, 36}, {"Track Volume", 312, 96},
    {"Activity", 410, 56},
};

int track_line_height(const DialogUnits& units) {
    QLineEdit probe;
    // The line is never lower than a line edit needs, so larger fonts do not clip the edits. The
    // probe widget exists only for this measurement.
    return std::max(units.y(TRACK_LINE_HEIGHT), probe.minimumSizeHint().height());
}

TrackLine::TrackLine(QWidget* parent, QObject* owner, int index, uint8_t channel, const QString& name,
                     TrackSettingsRef settings, const DialogUnits& units)
    : QWidget(parent), owner_(owner), index_(index), settings_(settings), units_(units) {
    setObjectName(QString("line%1").arg(index));
    setFixedSize(units.x(TRACK_LINE_WIDTH), track_line_height(units));

    // Lines are numbered from 1 with two digits: index 0 shows "01.".
    number_ = new QLabel(QString::asprintf("%02u.", (unsigned)index + 1), this);
    // Channels show 1 … 16, and "-" stands for a track without a channel.
    channel_ = new QLabel(channel == TRACK_NO_CHANNEL ? QString("-") : QString::number(channel + 1), this);
    channel_->setAlignment(Qt::AlignCenter);
    on_ = new QCheckBox(this);
    on_->setChecked(settings_.audible());
    on_->setToolTip("On: the track is heard");
    solo_ = new QRadioButton(this);
    // Without auto-exclusivity, clicking a checked solo button can uncheck it.
    solo_->setAutoExclusive(false);
    solo_->setToolTip("Solo: play this track alone");
    name_ = new QLineEdit(name, this);
    name_->setReadOnly(true);
    name_->setCursorPosition(0);
    gm_ = new QLineEdit(this);
    gm_->setReadOnly(true);
    gm_->setAlignment(Qt::AlignRight);
    patch_ = new QComboBox(this);
    for (const char* entry : TRACK_PATCH_NAMES)
        patch_->addItem(entry);
    // No patch is shown until the stored setting or ShowProgram picks one.
    patch_->setCurrentIndex(-1);
    test_ = new PreviewButton("Test", this);
    test_->setAutoDefault(false);
    transpose_edit_ = new QLineEdit(QString::number(settings_.transpose()), this);
    // Only an optional minus and up to four digits can be typed, so values stay within −9999 …
    // 9999 before track_transpose_wrap.
    transpose_edit_->setValidator(new QRegularExpressionValidator(QRegularExpression("-?[0-9]{0,4}"), this));
    transpose_edit_->setAlignment(Qt::AlignRight);
    transpose_spin_ = new SpinButtons(transpose_edit_, this);
    volume_slider_ = new QSlider(Qt::Horizontal, this);
    volume_slider_->setRange(0, TRACK_VOLUME_MAX);
    volume_slider_->setValue(0);
    volume_edit_ = new QLineEdit(this);
    // Up to five digits and no sign.
    volume_edit_->setValidator(new QRegularExpressionValidator(QRegularExpression("[0-9]{0,5}"), this));
    volume_edit_->setAlignment(Qt::AlignRight);
    activity_ = new QProgressBar(this);
    activity_->setRange(0, TRACK_METER_MAX);
    activity_->setValue(0);
    activity_->setTextVisible(false);

    const std::pair<QWidget*, int> ids[] = {
        {number_, ID_LINE_NUMBER},
        {channel_, ID_LINE_CHANNEL},
        {on_, ID_LINE_ON},
        {solo_, ID_LINE_SOLO},
        {name_, ID_LINE_NAME},
        {gm_, ID_LINE_GM},
        {patch_, ID_LINE_PATCH},
        {test_, ID_LINE_TEST},
        {transpose_edit_, ID_LINE_TRANSPOSE_EDIT},
        {transpose_spin_, ID_LINE_TRANSPOSE_SPIN},
        {volume_slider_, ID_LINE_VOLUME_SLIDER},
        {volume_edit_, ID_LINE_VOLUME_EDIT},
        {activity_, ID_LINE_ACTIVITY},
    };
    // The control id, as decimal text, becomes the object name that control(id) looks up.
    for (const auto& [widget, id] : ids)
        widget->setObjectName(QString::number(id));

    // Check boxes sit in the middle of their columns, under their headings.
    const int box = on_->sizeHint().width();
    place(number_, COL_NUMBER, 0, TRACK_COLUMNS[COL_NUMBER].width);
    place(channel_, COL_CHANNEL, 0, TRACK_COLUMNS[COL_CHANNEL].width);
    on_->setGeometry(units.x(TRACK_COLUMNS[COL_ON].x) + (units.x(TRACK_COLUMNS[COL_ON].width) - box) / 2, 0,
                     box, height());
    solo_->setGeometry(units.x(TRACK_COLUMNS[COL_SOLO].x) +
                           (units.x(TRACK_COLUMNS[COL_SOLO].width) - box) / 2,
                       0, box, height());
    place(name_, COL_NAME, 0, TRACK_COLUMNS[COL_NAME].width);
    place(gm_, COL_GM, 0, TRACK_COLUMNS[COL_GM].width);
    place(patch_, COL_PATCH, 0, TRACK_COLUMNS[COL_PATCH].width);
    place(test_, COL_TEST, 0, TRACK_COLUMNS[COL_TEST].width);
    // The edit takes the column less 10 units, and the spin buttons take the last 10.
    place(transpose_edit_, COL_TRANSPOSE, 0, TRACK_COLUMNS[COL_TRANSPOSE].width - 10);
    place(transpose_spin_, COL_TRANSPOSE, TRACK_COLUMNS[COL_TRANSPOSE].width - 10, 10);
    // The slider stops 2 units before the edit: in the 96-unit column, the slider covers 0 … 74
    // and the edit 76 … 96.
    place(volume_slider_, COL_VOLUME, 0, TRACK_COLUMNS[COL_VOLUME].width - 22);
    place(volume_edit_, COL_VOLUME, TRACK_COLUMNS[COL_VOLUME].width - 20, 20);
    place(activity_, COL_ACTIVITY, 0, TRACK_COLUMNS[COL_ACTIVITY].width);
    // The meter is shrunk by a sixth of the line height at the top and at the bottom.
    activity_->setGeometry(activity_->geometry().adjusted(0, height() / 6, 0, -height() / 6));

    // The stored patch counts from 1, with 0 meaning none: patch p selects combo entry p − 1 and
    // disables the GM field.
    if (settings_.patch() != 0) {
        patch_->setCurrentIndex(settings_.patch() - 1);
        gm_->setEnabled(false);
    }

    connect(on_, &QCheckBox::clicked, this, [this](bool checked) {
        QCoreApplication::postEvent(
            owner_, new TrackNotifyEvent(TRACK_NOTIFY_ON, ((checked ? 1u : 0u) << 16) | index_));
    });
    connect(solo_, &QRadioButton::clicked, this, [this] {
        TrackNotifyEvent notify(TRACK_NOTIFY_SOLO, (uint32_t)index_);
        // Solo is sent, so the owner handles it before the click returns.
        QCoreApplication::sendEvent(owner_, &notify);
    });
    // activated fires only on a choice by the user, not on setCurrentIndex, so only such a choice
    // disables the GM field.
    connect(patch_, &QComboBox::activated, this, [this] { gm_->setEnabled(false); });
    connect(transpose_spin_, &SpinButtons::stepped, this, &TrackLine::on_transpose_stepped);
    connect(transpose_edit_, &QLineEdit::textChanged, this, &TrackLine::on_transpose_typed);
    connect(volume_slider_, &QSlider::actionTriggered, this, &TrackLine::on_volume_action);
    connect(volume_edit_, &QLineEdit::textChanged, this, &TrackLine::on_volume_typed);
}

void TrackLine::place(QWidget* widget, int column, int x_in_column, int width) {
    widget->setGeometry(units_.x(TRACK_COLUMNS[column].x + x_in_column), 0, units_.x(width), height());
}

QWidget* TrackLine::control(int id) const {
    return findChild<QWidget*>(QString::number(id), Qt::FindDirectChildrenOnly);
}

void TrackLine::EnableControls(bool enable) {
    for (QWidget* widget : std::initializer_list<QWidget*>{name_, gm_, patch_, transpose_edit_,
                                                           transpose_spin_, volume_slider_, volume_edit_})
        widget->setEnabled(enable);
}

void TrackLine::ShowVolume(int position, bool update_edit) {
    // For example, 300 shows as 44. An unchanged position returns early and keeps the text being
    // typed in the edit. setValue does not emit actionTriggered, so showing a value never writes
    // the gain.
    position %= 256;
    if (position == volume_slider_->value())
        return;
    volume_slider_->setValue(position);
    if (update_edit)
        volume_edit_->setText(QString::number(position));
}

void TrackLine::ShowProgram(uint8_t value) {
    gm_->setText(QString::number(value));
    // With no patch, or with patch 1, the GM field is enabled; any other patch keeps it disabled.
    if (settings_.patch() == 0) {
        patch_->setCurrentIndex(0);
        gm_->setEnabled(true);
    } else {
        gm_->setEnabled(settings_.patch() == 1);
    }
    // refresh compares against this value, so an unchanged program does not rewrite the field and
    // the combo.
    shown_program_ = value;
}

void TrackLine::set_activity(int level) {
    activity_->setValue(std::clamp(level, 0, TRACK_METER_MAX));
}

int TrackLine::activity() const {
    return activity_->value();
}

void TrackLine::refresh(const TrackRefresh& refresh) {
    // Controls follow SP-MIDI muting on every refresh. The meter decays even for a track without a
    // channel.
    EnableControls(refresh.enabled);
    update();
    set_activity(track_meter_decay(activity()));
    if (!refresh.has_channel)
        return;
    ShowVolume(refresh.volume_position, true);
    if (shown_program_ != refresh.program)
        ShowProgram(refresh.program);
}

void TrackLine::show_solo(bool checked, bool on_enabled) {
    solo_->setChecked(checked);
    on_->setEnabled(on_enabled);
}

bool TrackLine::event(QEvent* event) {
    if (event->type() == EVENT_PREVIEW) {
        const uint32_t pressed = static_cast<PreviewEvent*>(event)->pressed() ? 1 : 0;
        // Press and release of Test use the same packing as On: bit 16 set while the button is
        // held.
        TrackNotifyEvent notify(TRACK_NOTIFY_TEST, (pressed << 16) | (uint32_t)index_);
        QCoreApplication::sendEvent(owner_, &notify);
        return true;
    }
    return QWidget::event(event);
}

// A line step or a drag sets the volume; page steps, home and end move the thumb only.
void TrackLine::on_volume_action(int action) {
    if (action != QSlider::SliderSingleStepAdd && action != QSlider::SliderSingleStepSub &&
        action != QSlider::SliderMove)
        return;
    // sliderPosition is read because, when actionTriggered fires, the position already reflects
    // the action while value does not yet.
    const int position = volume_slider_->sliderPosition();
    settings_.set_volume(track_volume_gain(position));
    volume_edit_->setText(QString::number(position));
}

void TrackLine::on_volume_typed(const QString& text) {
    // Text that maps to the slider's current position changes nothing, so text written by
    // ShowVolume does not set the gain again.
    const int position = track_volume_limit(typed_number(text));
    if (position == volume_slider_->value())
        return;
    volume_slider_->setValue(position);
    settings_.set_volume(track_volume_gain(position));
}

void TrackLine::on_transpose_typed(const QString& text) {
    // Each keystroke stores the wrapped value, but the edit keeps the text as typed.
    settings_.set_transpose(track_transpose_wrap(typed_number(text)));
}

void TrackLine::on_transpose_stepped(int steps) {
    settings_.set_transpose(track_transpose_wrap(settings_.transpose() + steps));
    // The edit shows the stored value after wrapping. Its textChanged then stores the same value
    // once more.
    transpose_edit_->setText(QString::number(settings_.transpose()));
}

} // namespace kestrel
