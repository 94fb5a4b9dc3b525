// SPDX-License-Identifier: GPL-2.0-or-later
#include "simulator/simulator_dlg.h"

#include <QAction>
#include <QCheckBox>
#include <QCoreApplication>
#include <QDialog>
#include <QDialogButtonBox>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMenuBar>
#include <QPushButton>
#include <QRegularExpressionValidator>
#include <QScreen>
#include <QScrollArea>
#include <QScrollBar>
#include <QSlider>
#include <QStackedWidget>
#include <QTabBar>
#include <QTimer>
#include <QTreeWidget>
#include <QVBoxLayout>

#include "codec/platform.h"
#include "simulator/control_ids.h"
#include "simulator/simulator_events.h"
#include "simulator/simulator_icon.h"
#include "simulator/spin_buttons.h"
#include "simulator/track_line.h"

namespace kestrel {

namespace {

constexpr int DIALOG_WIDTH = 501;  /* dialog units */
constexpr int DIALOG_HEIGHT = 442; /* dialog units */
constexpr int PLAYLIST_FILENAME_WIDTH = 340;
constexpr int PLAYLIST_SIZE_WIDTH = 45;
constexpr int TIMER_PERIODS_MS[4] = {PLAYBACK_POSITION_TIMER_MS, 100, PLAYBACK_FIGURES_TIMER_MS, 1000};

const char ADD_FILTER[] = "Supported formats (*.mid *.mod *.adp *.seq);;MIDI Files (*.mid);;"
                          "MIDI Modifier Files (*.mod);;ADPCM files (*.adp);;Sound Sequence files (*.seq)";

std::string encode_path(const QString& path) {
    return QFile::encodeName(path).toStdString();
}

// A figure: a sunken field with its number on the right.
QLabel* figure(const QString& text) {
    QLabel* label = new QLabel(text);
    label->setFrameStyle(QFrame::StyledPanel | QFrame::Sunken);
    label->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    label->setTextInteractionFlags(Qt::TextSelectableByMouse);
    return label;
}

// The track lines' area: as tall as 24 lines where the window has room, scrolled where not.
class TrackScrollArea final : public QScrollArea {
  public:
    explicit TrackScrollArea(int lines_height) : lines_height_(lines_height) {}
    QSize sizeHint() const override {
        return QSize(QScrollArea::sizeHint().width(), lines_height_ + 2 * frameWidth());
    }

  private:
    int lines_height_;
};

QPushButton* push_button(const QString& text) {
    QPushButton* button = new QPushButton(text);
    button->setAutoDefault(false);
    return button;
}

} // namespace

SimulatorDlg::SimulatorDlg(std::unique_ptr<WaveOutput> output, QWidget* parent)
    : QMainWindow(parent), output_(std::move(output)), units_(font()) {
    setWindowIcon(simulator_icon());
    build_menus();

    QWidget* central = new QWidget(this);
    QVBoxLayout* layout = new QVBoxLayout(central);
    layout->setContentsMargins(units_.x(7), units_.y(4), units_.x(7), units_.y(7));
    layout->setSpacing(units_.y(4));
    layout->addWidget(build_tracks(), 1);
    QHBoxLayout* bottom = new QHBoxLayout;
    bottom->setSpacing(units_.x(6));
    bottom->addWidget(build_controls());
    bottom->addWidget(build_status());
    bottom->addWidget(build_pages(), 1);
    layout->addLayout(bottom);
    setCentralWidget(central);

    // The window opens at the size of its template, within the screen.
    QSize size = units_.size(DIALOG_WIDTH, DIALOG_HEIGHT) + QSize(0, menuBar()->sizeHint().height());
    if (QScreen* screen = this->screen())
        size = size.boundedTo(screen->availableGeometry().size());
    resize(size.expandedTo(minimumSizeHint()));

    if (!output_)
        output_ = std::make_unique<PortAudioWaveOutput>();
    const std::string start_directory = QDir::currentPath().toStdString();
    driver_ = std::make_unique<PlaybackDriver>(*output_, *this, default_raw_copy_path());
    driver_->open_wave_output();

    polyphony_edit_->setText(QString::number(MIDI_VOICES));
    strict_->setChecked(false);

    std::string error;
    if (!model_.load_startup_bank(start_directory, error))
        simulator_show_message(QMessageBox::Warning, "Sound bank", QString::fromStdString(error));
    show_title();

    for (int id = 0; id < 4; id++) {
        timers_[id] = new QTimer(this);
        timers_[id]->setInterval(TIMER_PERIODS_MS[id]);
        connect(timers_[id], &QTimer::timeout, this, [this, id] { OnTimer(id); });
    }
    timers_[TIMER_LINES]->start();
    timers_[TIMER_MEMORY]->start();
    simulator_set_activity_sink(this);
}

SimulatorDlg::~SimulatorDlg() {
    simulator_set_activity_sink(nullptr);
    // The device is reset before the window goes, so that no block comes back to it.
    driver_.reset();
    destroy_lines();
}

void SimulatorDlg::name(QObject* object, int id) {
    object->setObjectName(QString::number(id));
}

QObject* SimulatorDlg::control(int id) const {
    const QString name = QString::number(id);
    // Lines reuse some ids; the window's own controls are found outside them.
    const QList<QObject*> found = findChildren<QObject*>(name);
    for (QObject* object : found) {
        bool in_line = false;
        for (QObject* up = object->parent(); up && up != this; up = up->parent())
            in_line = in_line || qobject_cast<TrackLine*>(up) != nullptr;
        if (!in_line)
            return object;
    }
    return nullptr;
}

TrackLine* SimulatorDlg::line(int i) const {
    return i >= 0 && i < TRACK_LINES_MAX ? lines_[i] : nullptr;
}

void SimulatorDlg::build_menus() {
    QMenu* file = menuBar()->addMenu("&File");
    auto add = [&](QMenu* menu, const QString& text, int id, bool enabled) {
        QAction* action = menu->addAction(text);
        name(action, id);
        action->setEnabled(enabled);
        return action;
    };
    add(file, "Load DLS1 bank...", ID_LOAD_BANK, false);
    file->addSeparator();
    connect(add(file, "Add to Playlist", ID_ADD_TO_PLAYLIST, true), &QAction::triggered, this,
            &SimulatorDlg::OnAddToPlaylist);
    add(file, "Load Playlist", ID_LOAD_PLAYLIST, false);
    add(file, "Save Playlist", ID_SAVE_PLAYLIST, false);
    file->addSeparator();
    add(file, "Save Modifier", ID_SAVE_MODIFIER, false);
    add(file, "Save Modifier As...", ID_SAVE_MODIFIER_AS, false);
    file->addSeparator();
    connect(add(file, "E&xit", ID_EXIT, true), &QAction::triggered, this, &SimulatorDlg::OnExit);
    for (const char* title : {"&Track", "&Modifiers"})
        menuBar()->addMenu(title)->setEnabled(false);
    QMenu* help = menuBar()->addMenu("&Help");
    connect(add(help, "&About Kestrel...", ID_ABOUT, true), &QAction::triggered, this,
            &SimulatorDlg::OnAbout);
}

QWidget* SimulatorDlg::build_tracks() {
    QGroupBox* group = new QGroupBox("Tracks");
    name(group, ID_TRACKS);
    QVBoxLayout* layout = new QVBoxLayout(group);
    layout->setContentsMargins(units_.x(4), units_.y(3), units_.x(4), units_.y(3));
    layout->setSpacing(units_.y(1));

    QWidget* headings = new QWidget;
    headings->setFixedSize(units_.x(TRACK_LINE_WIDTH), QFontMetrics(font()).height());
    for (const TrackColumn& column : TRACK_COLUMNS) {
        QLabel* heading = new QLabel(column.heading, headings);
        heading->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
        const int width = units_.x(column.width);
        const int text = heading->sizeHint().width();
        // Short headings stand over the middle of narrow columns.
        const int x = units_.x(column.x) + (text < width && column.width <= 16 ? (width - text) / 2 : 0);
        heading->setGeometry(x, 0, std::max(width, text), headings->height());
    }
    layout->addWidget(headings);

    const int row = track_line_height(units_);
    lines_area_ = new QWidget;
    lines_area_->setFixedSize(units_.x(TRACK_LINE_WIDTH), row * TRACK_LINES_MAX);
    QScrollArea* scroll = new TrackScrollArea(lines_area_->height());
    scroll->setObjectName("track_lines");
    scroll->setWidget(lines_area_);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    scroll->setMinimumHeight(row * 4);
    scroll->setMinimumWidth(units_.x(TRACK_LINE_WIDTH) + scroll->verticalScrollBar()->sizeHint().width());
    layout->addWidget(scroll, 1);
    return group;
}

QWidget* SimulatorDlg::build_controls() {
    QGroupBox* group = new QGroupBox("Controls");
    QGridLayout* grid = new QGridLayout(group);
    grid->setHorizontalSpacing(units_.x(3));
    grid->setVerticalSpacing(units_.y(3));

    position_slider_ = new QSlider(Qt::Horizontal);
    name(position_slider_, ID_POSITION_SLIDER);
    position_slider_->setRange(0, 0);
    position_slider_->setFocusPolicy(Qt::NoFocus);
    position_slider_->setAttribute(Qt::WA_TransparentForMouseEvents);
    grid->addWidget(position_slider_, 0, 0, 1, 6);

    QHBoxLayout* transport = new QHBoxLayout;
    transport->setSpacing(units_.x(2));
    QPushButton* rewind = push_button("<<");
    name(rewind, ID_REWIND);
    rewind->setEnabled(false);
    play_ = push_button(">");
    name(play_, ID_PLAY);
    play_->setCheckable(true);
    play_->setEnabled(false);
    play_->setToolTip("Play");
    pause_ = push_button("||");
    name(pause_, ID_PAUSE);
    pause_->setCheckable(true);
    pause_->setEnabled(false);
    pause_->setToolTip("Pause");
    QPushButton* forward = push_button(">>");
    name(forward, ID_FORWARD);
    forward->setEnabled(false);
    for (QPushButton* button : {rewind, play_, pause_, forward}) {
        button->setFixedWidth(units_.x(22));
        transport->addWidget(button);
    }
    transport->addSpacing(units_.x(6));
    position_ = new QLabel("00.00");
    name(position_, ID_POSITION);
    duration_ = new QLabel("00.00");
    name(duration_, ID_DURATION);
    transport->addWidget(position_);
    transport->addWidget(new QLabel("/"));
    transport->addWidget(duration_);
    transport->addStretch(1);
    grid->addLayout(transport, 1, 0, 1, 6);

    repeat_ = new QCheckBox("Repeat");
    name(repeat_, ID_REPEAT);
    strict_ = new QCheckBox("Strict voice assign.");
    name(strict_, ID_STRICT_VOICE_ASSIGN);
    grid->addWidget(repeat_, 2, 0, 1, 2);
    grid->addWidget(strict_, 2, 2, 1, 4);

    const QRegularExpression digits("[0-9]{0,5}");
    polyphony_edit_ = new QLineEdit;
    name(polyphony_edit_, ID_POLYPHONY_EDIT);
    polyphony_edit_->setValidator(new QRegularExpressionValidator(digits, polyphony_edit_));
    polyphony_edit_->setAlignment(Qt::AlignRight);
    polyphony_edit_->setFixedWidth(units_.x(22));
    polyphony_spin_ = new SpinButtons(polyphony_edit_, group);
    name(polyphony_spin_, ID_POLYPHONY_SPIN);
    polyphony_spin_->setFixedWidth(units_.x(10));
    tempo_edit_ = new QLineEdit;
    name(tempo_edit_, ID_TEMPO_EDIT);
    tempo_edit_->setReadOnly(true);
    tempo_edit_->setAlignment(Qt::AlignRight);
    tempo_edit_->setFixedWidth(units_.x(22));
    tempo_edit_->setToolTip("Tempo of the content in beats per minute");
    SpinButtons* tempo_spin = new SpinButtons(nullptr, group);
    name(tempo_spin, ID_TEMPO_SPIN);
    tempo_spin->setFixedWidth(units_.x(10));
    tempo_spin->setEnabled(false);
    QPushButton* reset = push_button("Reset");
    name(reset, ID_RESET);

    QHBoxLayout* settings = new QHBoxLayout;
    settings->setSpacing(0);
    QLabel* polyphony_label = new QLabel("Polyphony:");
    polyphony_label->setBuddy(polyphony_edit_);
    settings->addWidget(polyphony_label);
    settings->addSpacing(units_.x(2));
    settings->addWidget(polyphony_edit_);
    settings->addWidget(polyphony_spin_);
    settings->addSpacing(units_.x(6));
    settings->addWidget(new QLabel("Tempo:"));
    settings->addSpacing(units_.x(2));
    settings->addWidget(tempo_edit_);
    settings->addWidget(tempo_spin);
    settings->addSpacing(units_.x(6));
    settings->addWidget(reset);
    settings->addStretch(1);
    grid->addLayout(settings, 3, 0, 1, 6);
    grid->setRowStretch(4, 1);

    connect(play_, &QPushButton::clicked, this, &SimulatorDlg::OnPlay);
    connect(pause_, &QPushButton::clicked, this, &SimulatorDlg::OnPause);
    connect(strict_, &QCheckBox::clicked, this, &SimulatorDlg::OnStrictVoiceAssign);
    connect(polyphony_edit_, &QLineEdit::textChanged, this, &SimulatorDlg::OnPolyphonyChange);
    connect(polyphony_spin_, &SpinButtons::stepped, this, &SimulatorDlg::OnPolyphonySpin);
    connect(reset, &QPushButton::clicked, this, &SimulatorDlg::OnResetSettings);
    return group;
}

QWidget* SimulatorDlg::build_status() {
    QGroupBox* group = new QGroupBox("Status");
    QGridLayout* grid = new QGridLayout(group);
    grid->setHorizontalSpacing(units_.x(3));
    grid->setVerticalSpacing(units_.y(3));
    const int field = units_.x(30);

    polyphony_now_ = figure("0");
    name(polyphony_now_, ID_POLYPHONY_NOW);
    polyphony_max_ = figure("0");
    name(polyphony_max_, ID_POLYPHONY_MAX);
    file_length_ = figure("");
    name(file_length_, ID_FILE_LENGTH);
    cpu_ = figure("");
    name(cpu_, ID_CPU);
    ram_alloc_ = figure("");
    name(ram_alloc_, ID_RAM_ALLOC);
    ram_max_ = figure("");
    name(ram_max_, ID_RAM_MAX);
    for (QLabel* label : {polyphony_now_, polyphony_max_})
        label->setFixedWidth(units_.x(18));
    for (QLabel* label : {file_length_, cpu_, ram_alloc_, ram_max_})
        label->setMinimumWidth(field);

    grid->addWidget(new QLabel("Polyphony:"), 0, 0);
    QHBoxLayout* polyphony = new QHBoxLayout;
    polyphony->addWidget(new QLabel("Now"));
    polyphony->addWidget(polyphony_now_);
    polyphony->addSpacing(units_.x(3));
    polyphony->addWidget(new QLabel("Max"));
    polyphony->addWidget(polyphony_max_);
    grid->addLayout(polyphony, 0, 1);
    grid->addWidget(new QLabel("File length:"), 1, 0);
    grid->addWidget(file_length_, 1, 1);
    grid->addWidget(new QLabel("CPU:"), 2, 0);
    grid->addWidget(cpu_, 2, 1);

    QGroupBox* ram = new QGroupBox("Dynamic RAM");
    QGridLayout* ram_grid = new QGridLayout(ram);
    ram_grid->setHorizontalSpacing(units_.x(3));
    ram_grid->addWidget(new QLabel("Alloc:"), 0, 0);
    ram_grid->addWidget(ram_alloc_, 0, 1);
    ram_grid->addWidget(new QLabel("Max:"), 0, 2);
    ram_grid->addWidget(ram_max_, 0, 3);
    grid->addWidget(ram, 3, 0, 1, 2);
    grid->setRowStretch(4, 1);
    return group;
}

QWidget* SimulatorDlg::build_pages() {
    QWidget* box = new QWidget;
    QVBoxLayout* layout = new QVBoxLayout(box);
    layout->setContentsMargins(0, units_.y(3), 0, 0);
    layout->setSpacing(0);

    pages_ = new QTabBar;
    name(pages_, ID_PAGES);
    pages_->setExpanding(false);
    pages_->setDrawBase(true);
    // The strip keeps its height while it has no pages, so that the lists below stay put.
    {
        QTabBar probe;
        probe.addTab("General");
        pages_->setMinimumHeight(probe.sizeHint().height());
    }
    layout->addWidget(pages_);

    page_area_ = new QStackedWidget;
    QWidget* general = new QWidget;
    QVBoxLayout* general_layout = new QVBoxLayout(general);
    general_layout->setContentsMargins(0, units_.y(2), 0, 0);
    general_layout->setSpacing(units_.y(2));
    playlist_ = new QTreeWidget;
    name(playlist_, ID_PLAYLIST);
    playlist_->setColumnCount(2);
    playlist_->setHeaderLabels({"Filename", "Size"});
    playlist_->setRootIsDecorated(false);
    playlist_->setUniformRowHeights(true);
    playlist_->setSelectionMode(QAbstractItemView::SingleSelection);
    playlist_->setTextElideMode(Qt::ElideLeft);
    // Filename takes what Size leaves of the list's width, so that Size is always in view.
    playlist_->header()->setStretchLastSection(false);
    playlist_->header()->setSectionResizeMode(0, QHeaderView::Stretch);
    playlist_->header()->setSectionResizeMode(1, QHeaderView::Fixed);
    playlist_->header()->setMinimumSectionSize(PLAYLIST_SIZE_WIDTH);
    playlist_->setColumnWidth(0, PLAYLIST_FILENAME_WIDTH);
    playlist_->setColumnWidth(
        1,
        std::max(PLAYLIST_SIZE_WIDTH, playlist_->fontMetrics().horizontalAdvance("0000000") + units_.x(4)));
    playlist_->headerItem()->setTextAlignment(1, Qt::AlignRight | Qt::AlignVCenter);
    general_layout->addWidget(playlist_, 1);
    QHBoxLayout* buttons = new QHBoxLayout;
    add_ = push_button("Add");
    name(add_, ID_ADD);
    QPushButton* remove = push_button("Remove");
    name(remove, ID_REMOVE);
    buttons->addWidget(add_);
    buttons->addWidget(remove);
    buttons->addStretch(1);
    general_layout->addLayout(buttons);
    page_area_->addWidget(general);

    sp_midi_list_ = new QListWidget;
    name(sp_midi_list_, ID_SP_MIDI_LIST);
    page_area_->addWidget(sp_midi_list_);
    page_area_->setCurrentIndex(0);
    layout->addWidget(page_area_, 1);
    box->setMinimumWidth(units_.x(150));
    // The row's height comes from the controls and figures beside the pages; the list takes it.
    box->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Ignored);

    connect(add_, &QPushButton::clicked, this, &SimulatorDlg::OnAddToPlaylist);
    connect(remove, &QPushButton::clicked, this, &SimulatorDlg::OnRemoveFromPlaylist);
    connect(playlist_, &QTreeWidget::itemClicked, this, &SimulatorDlg::OnPlaylistClick);
    connect(playlist_, &QTreeWidget::itemActivated, this, &SimulatorDlg::OnPlaylistClick);
    // A click on the page already current shows its list too.
    connect(pages_, &QTabBar::tabBarClicked, this, &SimulatorDlg::OnPageChange);
    connect(pages_, &QTabBar::currentChanged, this, [this](int page) {
        if (!changing_pages_)
            OnPageChange(page);
    });
    return box;
}

void SimulatorDlg::show_title() {
    setWindowTitle(QFile::decodeName(QByteArray::fromStdString(model_.title())));
}

void SimulatorDlg::destroy_lines() {
    for (TrackLine*& line : lines_) {
        delete line;
        line = nullptr;
    }
}

void SimulatorDlg::remove_pages() {
    changing_pages_ = true;
    while (pages_->count() > 0)
        pages_->removeTab(0);
    changing_pages_ = false;
}

bool SimulatorDlg::LoadContent(const QString& path) {
    driver_->set_instance(nullptr);
    remove_pages();
    driver_->close_raw_copy();
    destroy_lines();
    const bool loaded = model_.load_content(encode_path(path));
    if (model_.file_opened())
        file_length_->setText(QString::number(model_.file_size()));
    if (!loaded) {
        stop_without_content();
        return false;
    }

    if (model_.is_midi()) {
        changing_pages_ = true;
        pages_->addTab("General");
        if (model_.sp_midi_lowered())
            pages_->addTab("SP-MIDI");
        // The strip shows the page whose list is in view; a load does not change the list,
        // unless its page is gone (then the playlist, which must stay reachable).
        if (page_area_->currentIndex() < pages_->count())
            pages_->setCurrentIndex(page_area_->currentIndex());
        changing_pages_ = false;
    }
    if (page_area_->currentIndex() >= std::max(pages_->count(), 1))
        OnPageChange(0);

    const int row = track_line_height(units_);
    const std::vector<TrackInfo>& tracks = model_.tracks();
    for (int i = 0; i < (int)tracks.size(); i++) {
        TrackLine* line =
            new TrackLine(lines_area_, this, i, tracks[i].channel, QString::fromLatin1(tracks[i].name),
                          model_.track_settings(i), units_);
        line->move(0, i * row);
        if (!tracks[i].has_events)
            line->EnableControls(false);
        line->show();
        lines_[i] = line;
    }

    const uint32_t duration = model_.duration_ms();
    position_slider_->setRange(0, (int)std::min<uint32_t>(duration, INT32_MAX));
    duration_->setText(QString::fromStdString(format_seconds(duration)));
    play_->setEnabled(true);
    show_title();
    if (model_.is_midi())
        polyphony_edit_->setText(QString::number(model_.max_voices()));
    driver_->open_raw_copy();
    driver_->set_instance(model_.instance());
    return true;
}

void SimulatorDlg::stop_without_content() {
    if (!driver_->playing())
        return;
    play_->setChecked(false);
    OnPlay(false);
}

void SimulatorDlg::OnAddToPlaylist() {
    const QString path = QFileDialog::getOpenFileName(this, "Add to playlist", QString(), ADD_FILTER);
    if (!path.isEmpty())
        AddToPlaylist(path);
}

void SimulatorDlg::AddToPlaylist(const QString& path) {
    QTreeWidgetItem* item = new QTreeWidgetItem(playlist_, {path, QString()});
    item->setToolTip(0, path);
    LoadContent(path);
    if (model_.file_opened() && model_.current_path() == encode_path(path))
        item->setText(1, QString::number(model_.file_size()));
    item->setTextAlignment(1, Qt::AlignRight | Qt::AlignVCenter);
    playlist_->setCurrentItem(item);
    playlist_->scrollToItem(item);
    add_->setFocus();
}

void SimulatorDlg::AddFilesToPlaylist(const QStringList& paths) {
    QTreeWidgetItem* first = nullptr;
    for (const QString& given : paths) {
        const QFileInfo info(given);
        QTreeWidgetItem* item = new QTreeWidgetItem(
            playlist_, {info.absoluteFilePath(), info.isFile() ? QString::number(info.size()) : ""});
        item->setTextAlignment(1, Qt::AlignRight | Qt::AlignVCenter);
        item->setToolTip(0, item->text(0));
        if (!first)
            first = item;
    }
    if (!first)
        return;
    playlist_->setCurrentItem(first);
    LoadContent(first->text(0));
}

void SimulatorDlg::OnPlaylistClick() {
    const QList<QTreeWidgetItem*> selected = playlist_->selectedItems();
    if (selected.isEmpty())
        return;
    const QString path = selected.front()->text(0);
    if (encode_path(path) == model_.current_path())
        return;
    LoadContent(path);
    playlist_->setFocus();
}

void SimulatorDlg::OnRemoveFromPlaylist() {
    const QList<QTreeWidgetItem*> selected = playlist_->selectedItems();
    const int removed = selected.isEmpty() ? -1 : playlist_->indexOfTopLevelItem(selected.front());
    if (removed >= 0)
        delete playlist_->takeTopLevelItem(removed);
    const int next = playlist_next_after_removal(removed, playlist_->topLevelItemCount());
    if (next < 0) {
        play_->setEnabled(false);
        driver_->set_instance(nullptr);
        destroy_lines();
        model_.unload();
        remove_pages();
        stop_without_content();
        return;
    }
    QTreeWidgetItem* item = playlist_->topLevelItem(next);
    playlist_->setCurrentItem(item);
    LoadContent(item->text(0));
}

void SimulatorDlg::OnPlay(bool checked) {
    if (checked) {
        driver_->start();
        pause_->setEnabled(true);
        polyphony_edit_->setEnabled(false);
        return;
    }
    polyphony_edit_->setEnabled(true);
    driver_->stop();
    pause_->setChecked(false);
    pause_->setEnabled(false);
}

void SimulatorDlg::OnPause(bool checked) {
    if (checked)
        driver_->pause();
    else
        driver_->resume();
}

void SimulatorDlg::OnTimer(int id) {
    switch (id) {
    case TIMER_POSITION: {
        if (!model_.loaded())
            return;
        const uint32_t position = model_.position_ms();
        position_slider_->setValue((int)std::min<uint32_t>(position, INT32_MAX));
        position_->setText(QString::fromStdString(format_seconds(position)));
        polyphony_now_->setText(QString::number(model_.observe_polyphony()));
        tempo_edit_->setText(QString::number(model_.tempo_bpm()));
        return;
    }
    case TIMER_LINES:
        if (!model_.is_midi())
            return;
        for (int i = 0; i < TRACK_LINES_MAX; i++)
            if (lines_[i])
                lines_[i]->refresh(model_.track_refresh(i));
        return;
    case TIMER_FIGURES:
        polyphony_max_->setText(QString::number(model_.take_peak_polyphony()));
        cpu_->setText(QString::fromStdString(format_cpu_figure(driver_->take_render_ms())));
        return;
    case TIMER_MEMORY:
        ram_alloc_->setText(QString::number(mem_current_bytes()));
        ram_max_->setText(QString::number(mem_peak_bytes()));
        return;
    default:
        return;
    }
}

void SimulatorDlg::OnPolyphonyChange() {
    const std::string shown = model_.polyphony_typed(polyphony_edit_->text().toStdString());
    if (!shown.empty())
        polyphony_edit_->setText(QString::fromStdString(shown));
}

void SimulatorDlg::OnPolyphonySpin(int steps) {
    const uint8_t value = model_.polyphony_stepped(steps);
    if (value != 0)
        polyphony_edit_->setText(QString::number(value));
}

void SimulatorDlg::OnStrictVoiceAssign(bool checked) {
    model_.set_strict_checked(checked);
}

void SimulatorDlg::OnResetSettings() {
    if (!model_.is_midi())
        return;
    model_.reset_settings();
    polyphony_edit_->setText(QString::number(model_.max_voices()));
}

void SimulatorDlg::OnPageChange(int page) {
    if (page == 0 || page == 1)
        page_area_->setCurrentIndex(page);
}

void SimulatorDlg::OnTrackNotify(int kind, uint32_t value) {
    const int track = (int)(value & 0xFFFF);
    switch (kind) {
    case TRACK_NOTIFY_ON:
        if (line(track))
            model_.set_track_audible(track, (value >> 16) != 0);
        return;
    case TRACK_NOTIFY_SOLO:
        model_.solo_click(track);
        for (int i = 0; i < TRACK_LINES_MAX; i++)
            if (lines_[i])
                lines_[i]->show_solo(model_.solo().solo_checked(i), model_.solo().on_enabled());
        return;
    default:
        // Test presses reach the window and change nothing.
        return;
    }
}

int SimulatorDlg::OnBufferDone(WaveHeader* header) {
    return driver_->on_buffer_done(header);
}

void SimulatorDlg::OnAbout() {
    QDialog about(this);
    name(&about, 100);
    about.setWindowTitle("About Kestrel");
    QHBoxLayout* layout = new QHBoxLayout(&about);
    QLabel* icon = new QLabel;
    icon->setPixmap(simulator_icon().pixmap(units_.y(24)));
    icon->setAlignment(Qt::AlignTop);
    layout->addWidget(icon);
    QVBoxLayout* text = new QVBoxLayout;
    text->addWidget(new QLabel("Kestrel Version 1.0"));
    QDialogButtonBox* ok = new QDialogButtonBox(QDialogButtonBox::Ok);
    connect(ok, &QDialogButtonBox::accepted, &about, &QDialog::accept);
    text->addWidget(ok);
    layout->addLayout(text);
    about.exec();
}

void SimulatorDlg::OnExit() {
    QCoreApplication::exit(0);
}

void SimulatorDlg::post_block_done(WaveHeader* header) {
    QCoreApplication::postEvent(this, new BlockDoneEvent(header), Qt::HighEventPriority);
}

bool SimulatorDlg::repeat_checked() {
    return repeat_->isChecked();
}

void SimulatorDlg::start_timers() {
    timers_[TIMER_POSITION]->start();
    timers_[TIMER_FIGURES]->start();
}

void SimulatorDlg::stop_timers() {
    timers_[TIMER_POSITION]->stop();
    timers_[TIMER_FIGURES]->stop();
}

void SimulatorDlg::reset_position() {
    position_slider_->setValue(0);
    position_->setText("00.00");
}

void SimulatorDlg::reset_polyphony() {
    polyphony_now_->setText("0");
}

void SimulatorDlg::playback_ended() {
    play_->setChecked(false);
    pause_->setChecked(false);
    pause_->setEnabled(false);
}

void SimulatorDlg::track_activity(uint8_t track, uint8_t level) {
    if (TrackLine* target = line(track))
        target->set_activity(level);
}

bool SimulatorDlg::event(QEvent* event) {
    if (event->type() == EVENT_BLOCK_DONE) {
        OnBufferDone(static_cast<BlockDoneEvent*>(event)->header());
        return true;
    }
    if (event->type() == EVENT_TRACK_NOTIFY) {
        const TrackNotifyEvent* notify = static_cast<TrackNotifyEvent*>(event);
        OnTrackNotify(notify->kind(), notify->value());
        return true;
    }
    return QMainWindow::event(event);
}

} // namespace kestrel
