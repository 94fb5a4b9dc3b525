// SPDX-License-Identifier: GPL-2.0-or-later
#include "simulator/simulator_dlg.h"

#include <QAction>
#include <QCheckBox>
#include <QCoreApplication>
#include <QDialog>
#include <QDialogButtonBox>
#include <QDir>
#include <QDockWidget>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QEventLoop>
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
#include <QMimeData>
#include <QProgressDialog>
#include <QPushButton>
#include <QRegularExpressionValidator>
#include <QScreen>
#include <QScrollArea>
#include <QScrollBar>
#include <QSettings>
#include <QShortcut>
#include <QSlider>
#include <QStackedWidget>
#include <QTabBar>
#include <QTimer>
#include <QTreeWidget>
#include <QVBoxLayout>

#include "codec/platform.h"
#include "simulator/bank_import.h"
#include "simulator/control_ids.h"
#include "simulator/level_meter.h"
#include "simulator/playlist_file.h"
#include "simulator/simulator_events.h"
#include "simulator/simulator_icon.h"
#include "simulator/spin_buttons.h"
#include "simulator/track_line.h"
#include "simulator/voice_view.h"
#include "simulator/wav_export.h"

namespace kestrel {

namespace {

// Both sizes go through units_, which converts dialog units from the window font; the constructor
// adds the menu bar's height and bounds the result by the screen.
constexpr int DIALOG_WIDTH = 501;  /* dialog units */
constexpr int DIALOG_HEIGHT = 442; /* dialog units */
// Pixel widths: the Filename column starts here but stretches, while Size is at least
// PLAYLIST_SIZE_WIDTH and is widened to fit seven digits plus a margin.
constexpr int PLAYLIST_FILENAME_WIDTH = 340;
constexpr int PLAYLIST_SIZE_WIDTH = 45;
// Entry i is the interval of timers_[i], so this table's order must follow the timer ids used as
// indices in the constructor.
constexpr int TIMER_PERIODS_MS[4] = {PLAYBACK_POSITION_TIMER_MS, 100, PLAYBACK_FIGURES_TIMER_MS, 1000};

// A Qt filter string: ";;" separates the choices, and the first one is the dialog's default.
const char ADD_FILTER[] = "Supported formats (*.mid *.mod *.adp *.seq);;MIDI Files (*.mid);;"
                          "MIDI Modifier Files (*.mod);;ADPCM files (*.adp);;Sound Sequence files (*.seq)";

// Converts to the local file-name encoding for the model and playlist functions; decode_path turns
// such a string back into a QString.
std::string encode_path(const QString& path) {
    return QFile::encodeName(path).toStdString();
}

QString decode_path(const std::string& path) {
    return QFile::decodeName(QByteArray::fromStdString(path));
}

// Both add_recent and restore_settings cut the list to this many entries.
constexpr int RECENT_FILES_MAX = 8;
const char MODIFIER_FILTER[] = "MIDI Modifier Files (*.mod)";
const char MODIFIER_QUESTION[] = "Do you want to save the modifications ?                 \n";

// Case-insensitive, so "List.M3U8" counts; it decides whether AddDroppedFiles expands a path into
// its entries and whether OnSavePlaylist appends ".m3u".
bool is_playlist_path(const QString& path) {
    return path.endsWith(".m3u", Qt::CaseInsensitive) || path.endsWith(".m3u8", Qt::CaseInsensitive);
}

// The local files among dropped addresses.
QStringList dropped_files(const QMimeData* data) {
    // A null MIME payload gives an empty list, and non-local addresses are dropped, so eventFilter
    // refuses drags that carry no local file.
    QStringList files;
    if (data)
        for (const QUrl& url : data->urls())
            if (url.isLocalFile())
                files << url.toLocalFile();
    return files;
}

// A figure: a sunken field with its number on the right.
QLabel* figure(const QString& text) {
    // The label is created without a parent; the layout it is added to takes it over.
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
    // The height hint asks for every line plus the frame above and below; the layout may give
    // less, and the area then scrolls.
    QSize sizeHint() const override {
        return QSize(QScrollArea::sizeHint().width(), lines_height_ + 2 * frameWidth());
    }

  private:
    int lines_height_;
};

// autoDefault is off so the button never takes on the default-button role.
QPushButton* push_button(const QString& text) {
    QPushButton* button = new QPushButton(text);
    button->setAutoDefault(false);
    return button;
}

} // namespace

// The order matters: menus come first because build_voices inserts its View menu among them, the
// widgets exist before driver_ gets *this, and update_commands at the end finds the actions by id
// and uses the voice view.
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
    addDockWidget(Qt::RightDockWidgetArea, build_voices());

    // The window opens at the size of its template, within the screen.
    QSize size = units_.size(DIALOG_WIDTH, DIALOG_HEIGHT) + QSize(0, menuBar()->sizeHint().height());
    // screen() can be null, and then the template size is used as is.
    if (QScreen* screen = this->screen())
        size = size.boundedTo(screen->availableGeometry().size());
    // The window never opens smaller than its layouts need, even on a screen smaller than that.
    resize(size.expandedTo(minimumSizeHint()));

    // Without an injected output, PortAudio is used; driver_ keeps a reference to *output_, so
    // output_ must outlive driver_.
    if (!output_)
        output_ = std::make_unique<PortAudioWaveOutput>();
    // startup_dir_ is where each file dialog starts until a folder of that kind is remembered, and
    // the folder the bank import works from.
    startup_dir_ = QDir::currentPath();
    const std::string start_directory = startup_dir_.toStdString();
    // The driver gets the window as its sink: it calls post_block_done, start_timers,
    // playback_ended and the other callbacks below.
    driver_ = std::make_unique<PlaybackDriver>(*output_, *this, default_raw_copy_path());
    driver_->open_wave_output();

    // textChanged is already connected, so this setText passes through OnPolyphonyChange and the
    // model.
    polyphony_edit_->setText(QString::number(MIDI_VOICES));
    strict_->setChecked(false);

    std::string error;
    // A failed startup bank only warns; the window still opens.
    if (!model_.load_startup_bank(start_directory, error))
        simulator_show_message(QMessageBox::Warning, "Sound bank", QString::fromStdString(error));
    show_title();

    // The lines and memory timers run from the start; the other two run only between start_timers
    // and stop_timers.
    for (int id = 0; id < 4; id++) {
        timers_[id] = new QTimer(this);
        timers_[id]->setInterval(TIMER_PERIODS_MS[id]);
        connect(timers_[id], &QTimer::timeout, this, [this, id] { OnTimer(id); });
    }
    timers_[TIMER_LINES]->start();
    timers_[TIMER_MEMORY]->start();
    // From here the window receives track_activity calls; the destructor clears this before
    // anything else.
    simulator_set_activity_sink(this);
    build_keys();
    show_recent();
    // Drops are handled by eventFilter on the viewport, which is what receives the drag events.
    playlist_->setAcceptDrops(true);
    playlist_->viewport()->installEventFilter(this);
    update_commands();
}

SimulatorDlg::~SimulatorDlg() {
    simulator_set_activity_sink(nullptr);
    // The device is reset before the window goes, so that no block comes back to it.
    driver_.reset();
    // lines_ holds raw pointers, so destroy_lines deletes and clears them explicitly.
    destroy_lines();
}

// The object name is the id's decimal text, which is what control() searches for.
void SimulatorDlg::name(QObject* object, int id) {
    object->setObjectName(QString::number(id));
}

// Walks each match's parents up to the window, and returns the first match that has no TrackLine
// above it, or nullptr when none qualifies; for example, if a line's button and a window button
// share an id, the window button is returned.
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

// Returns nullptr both for an index out of range and for an empty slot, so callers passing indices
// from notifications need no checks of their own.
TrackLine* SimulatorDlg::line(int i) const {
    return i >= 0 && i < TRACK_LINES_MAX ? lines_[i] : nullptr;
}

// The add lambda names each action with its id so that update_commands can find it through
// control(); Save Modifier, Save Modifier As and Export WAV start disabled and are enabled there.
void SimulatorDlg::build_menus() {
    QMenu* file = menuBar()->addMenu("&File");
    auto add = [&](QMenu* menu, const QString& text, int id, bool enabled) {
        QAction* action = menu->addAction(text);
        name(action, id);
        action->setEnabled(enabled);
        return action;
    };
    connect(add(file, "Load DLS1 bank...", ID_LOAD_BANK, true), &QAction::triggered, this,
            &SimulatorDlg::OnLoadBank);
    file->addSeparator();
    QAction* add_files = add(file, "Add to Playlist", ID_ADD_TO_PLAYLIST, true);
    add_files->setShortcut(QKeySequence::Open);
    connect(add_files, &QAction::triggered, this, &SimulatorDlg::OnAddToPlaylist);
    recent_menu_ = file->addMenu("Recent Files");
    name(recent_menu_, ID_RECENT_FILES);
    connect(add(file, "Load Playlist", ID_LOAD_PLAYLIST, true), &QAction::triggered, this,
            &SimulatorDlg::OnLoadPlaylist);
    connect(add(file, "Save Playlist", ID_SAVE_PLAYLIST, true), &QAction::triggered, this,
            &SimulatorDlg::OnSavePlaylist);
    file->addSeparator();
    connect(add(file, "Save Modifier", ID_SAVE_MODIFIER, false), &QAction::triggered, this,
            &SimulatorDlg::OnSaveModifier);
    connect(add(file, "Save Modifier As...", ID_SAVE_MODIFIER_AS, false), &QAction::triggered, this,
            &SimulatorDlg::OnSaveModifierAs);
    file->addSeparator();
    connect(add(file, "Export WAV...", ID_EXPORT_WAV, false), &QAction::triggered, this,
            &SimulatorDlg::OnExportWav);
    file->addSeparator();
    connect(add(file, "E&xit", ID_EXIT, true), &QAction::triggered, this, &SimulatorDlg::OnExit);
    // The menu bar now reads File, Track, Modifiers, Help; build_voices later puts View before the
    // second entry.
    for (const char* title : {"&Track", "&Modifiers"})
        menuBar()->addMenu(title)->setEnabled(false);
    QMenu* help = menuBar()->addMenu("&Help");
    connect(add(help, "&About Kestrel...", ID_ABOUT, true), &QAction::triggered, this,
            &SimulatorDlg::OnAbout);
}

// The headings strip and lines_area_ share the width TRACK_LINE_WIDTH, so each heading sits over
// its column.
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
        // The label is at least as wide as its text, so a heading longer than its column is not
        // cut.
        heading->setGeometry(x, 0, std::max(width, text), headings->height());
    }
    layout->addWidget(headings);

    const int row = track_line_height(units_);
    lines_area_ = new QWidget;
    // lines_area_ is sized for all TRACK_LINES_MAX slots whatever the content has, so the scroll
    // range covers every slot.
    lines_area_->setFixedSize(units_.x(TRACK_LINE_WIDTH), row * TRACK_LINES_MAX);
    QScrollArea* scroll = new TrackScrollArea(lines_area_->height());
    scroll->setObjectName("track_lines");
    scroll->setWidget(lines_area_);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setFocusPolicy(Qt::NoFocus);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // The area never shrinks below four lines.
    scroll->setMinimumHeight(row * 4);
    // The minimum width leaves room for the lines plus the vertical scroll bar, since there is no
    // horizontal bar.
    scroll->setMinimumWidth(units_.x(TRACK_LINE_WIDTH) + scroll->verticalScrollBar()->sizeHint().width());
    layout->addWidget(scroll, 1);
    return group;
}

QWidget* SimulatorDlg::build_controls() {
    QGroupBox* group = new QGroupBox("Controls");
    QGridLayout* grid = new QGridLayout(group);
    grid->setHorizontalSpacing(units_.x(3));
    grid->setVerticalSpacing(units_.y(3));

    // The slider only shows the position: it takes no mouse and no focus, and its range is 0..0
    // until LoadContent sets it to the duration.
    position_slider_ = new QSlider(Qt::Horizontal);
    name(position_slider_, ID_POSITION_SLIDER);
    position_slider_->setRange(0, 0);
    position_slider_->setFocusPolicy(Qt::NoFocus);
    position_slider_->setAttribute(Qt::WA_TransparentForMouseEvents);
    grid->addWidget(position_slider_, 0, 0, 1, 6);

    QHBoxLayout* transport = new QHBoxLayout;
    transport->setSpacing(units_.x(2));
    // Rewind and forward are created disabled and connected to nothing.
    QPushButton* rewind = push_button("<<");
    name(rewind, ID_REWIND);
    rewind->setEnabled(false);
    play_ = push_button(">");
    name(play_, ID_PLAY);
    // Play and Pause are checkable: the checked state is the playback state, and OnPlay and
    // OnPause receive it through clicked.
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

    // Zero to five digits, so the empty text is accepted and OnPolyphonyChange can receive it.
    const QRegularExpression digits("[0-9]{0,5}");
    polyphony_edit_ = new QLineEdit;
    name(polyphony_edit_, ID_POLYPHONY_EDIT);
    polyphony_edit_->setValidator(new QRegularExpressionValidator(digits, polyphony_edit_));
    polyphony_edit_->setAlignment(Qt::AlignRight);
    polyphony_edit_->setFixedWidth(units_.x(22));
    // The spin buttons are tied to the polyphony edit; their steps arrive in OnPolyphonySpin.
    polyphony_spin_ = new SpinButtons(polyphony_edit_, group);
    name(polyphony_spin_, ID_POLYPHONY_SPIN);
    polyphony_spin_->setFixedWidth(units_.x(10));
    tempo_edit_ = new QLineEdit;
    name(tempo_edit_, ID_TEMPO_EDIT);
    // Read-only: the position timer writes the current tempo into it.
    tempo_edit_->setReadOnly(true);
    tempo_edit_->setAlignment(Qt::AlignRight);
    tempo_edit_->setFixedWidth(units_.x(22));
    tempo_edit_->setToolTip("Tempo of the content in beats per minute");
    // These spin buttons have no edit and stay disabled.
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
    // The empty stretching row keeps the rows above at the top of the group.
    grid->setRowStretch(4, 1);

    connect(play_, &QPushButton::clicked, this, &SimulatorDlg::OnPlay);
    connect(pause_, &QPushButton::clicked, this, &SimulatorDlg::OnPause);
    connect(strict_, &QCheckBox::clicked, this, &SimulatorDlg::OnStrictVoiceAssign);
    connect(polyphony_edit_, &QLineEdit::textChanged, this, &SimulatorDlg::OnPolyphonyChange);
    connect(polyphony_spin_, &SpinButtons::stepped, this, &SimulatorDlg::OnPolyphonySpin);
    connect(reset, &QPushButton::clicked, this, &SimulatorDlg::OnResetSettings);
    return group;
}

// Every figure starts as "0" or empty and is filled by the timers and by LoadContent.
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
    // The two polyphony figures have a fixed width; the others have a 30-unit minimum width.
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

    // pages_ only selects; the lists themselves are in page_area_, and OnPageChange keeps the two
    // in step.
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
    // Column 0 holds the full path, which is also what gets loaded and saved; ElideLeft cuts the
    // front of a long path so the file name stays in view.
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
    // Seven zeros plus four units of margin, but never under PLAYLIST_SIZE_WIDTH.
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
    // Index 0 of page_area_ is the playlist page and index 1 the SP-MIDI list, matching the tab
    // indices that OnPageChange receives.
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
    // A single click and an activation (double click or Enter) both load the entry.
    connect(playlist_, &QTreeWidget::itemClicked, this, &SimulatorDlg::OnPlaylistClick);
    connect(playlist_, &QTreeWidget::itemActivated, this, &SimulatorDlg::OnPlaylistClick);
    // A click on the page already current shows its list too.
    connect(pages_, &QTabBar::tabBarClicked, this, &SimulatorDlg::OnPageChange);
    // While changing_pages_ is set, tabs are being added or removed by code, and the list in view
    // must not follow.
    connect(pages_, &QTabBar::currentChanged, this, [this](int page) {
        if (!changing_pages_)
            OnPageChange(page);
    });
    return box;
}

void SimulatorDlg::show_title() {
    // Title bars hold one line: the version text's line breaks show as blanks.
    setWindowTitle(QFile::decodeName(QByteArray::fromStdString(model_.title())).replace('\n', ' '));
}

// Each pointer is nulled after its delete, so a second call only deletes nullptr and does nothing.
void SimulatorDlg::destroy_lines() {
    for (TrackLine*& line : lines_) {
        delete line;
        line = nullptr;
    }
}

// removeTab emits currentChanged, and the flag keeps those signals from switching the list.
void SimulatorDlg::remove_pages() {
    changing_pages_ = true;
    while (pages_->count() > 0)
        pages_->removeTab(0);
    changing_pages_ = false;
}

// The instance is detached from the driver first, so nothing is rendered from content whose lines
// and voices are being torn down; the new instance is attached again only at the end.
bool SimulatorDlg::LoadContent(const QString& path) {
    driver_->set_instance(nullptr);
    remove_pages();
    driver_->close_raw_copy();
    destroy_lines();
    voices_.reset();
    const bool loaded = model_.load_content(encode_path(path));
    // The file length is shown whenever the file was opened, even if the load itself failed.
    if (model_.file_opened())
        file_length_->setText(QString::number(model_.file_size()));
    // On failure playback stops, commands are updated, and any message from the model is shown.
    if (!loaded) {
        stop_without_content();
        update_commands();
        if (!model_.load_message().empty())
            simulator_show_message(QMessageBox::Warning, "Modifier file",
                                   QString::fromStdString(model_.load_message()));
        return false;
    }
    add_recent(path);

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
    // Falls back to the playlist when the list in view has no tab. For example, with the SP-MIDI
    // list in view (index 1), a MIDI file without an SP-MIDI tab has count 1, and 1 >= max(1, 1)
    // switches to page 0.
    if (page_area_->currentIndex() >= std::max(pages_->count(), 1))
        OnPageChange(0);

    const int row = track_line_height(units_);
    const std::vector<TrackInfo>& tracks = model_.tracks();
    for (int i = 0; i < (int)tracks.size(); i++) {
        TrackLine* line =
            new TrackLine(lines_area_, this, i, tracks[i].channel, QString::fromLatin1(tracks[i].name),
                          model_.track_settings(i), units_);
        line->move(0, i * row);
        // Tracks without events get a line whose controls are disabled.
        if (!tracks[i].has_events)
            line->EnableControls(false);
        line->show();
        lines_[i] = line;
    }

    const uint32_t duration = model_.duration_ms();
    // The slider's range is an int, so durations above INT32_MAX are clamped.
    position_slider_->setRange(0, (int)std::min<uint32_t>(duration, INT32_MAX));
    duration_->setText(QString::fromStdString(format_seconds(duration)));
    play_->setEnabled(true);
    show_title();
    // This setText goes through OnPolyphonyChange, which also rebuilds the SP-MIDI list.
    if (model_.is_midi())
        polyphony_edit_->setText(QString::number(model_.max_voices()));
    driver_->open_raw_copy();
    driver_->set_instance(model_.instance());
    show_sp_midi();
    update_commands();
    return true;
}

// Does nothing when not playing. setChecked does not emit clicked, so OnPlay is called directly to
// stop the driver.
void SimulatorDlg::stop_without_content() {
    if (!driver_->playing())
        return;
    play_->setChecked(false);
    OnPlay(false);
}

void SimulatorDlg::OnAddToPlaylist() {
    // An empty path means the dialog was cancelled.
    const QString path = QFileDialog::getOpenFileName(this, "Add to playlist", folder("content"), ADD_FILTER);
    if (path.isEmpty())
        return;
    remember_folder("content", path);
    AddToPlaylist(path);
}

void SimulatorDlg::AddToPlaylist(const QString& path) {
    // The entry stays in the list even if loading fails.
    QTreeWidgetItem* item = new QTreeWidgetItem(playlist_, {path, QString()});
    item->setToolTip(0, path);
    LoadContent(path);
    // The size is filled only when the model opened this very file.
    if (model_.file_opened() && model_.current_path() == encode_path(path))
        item->setText(1, QString::number(model_.file_size()));
    item->setTextAlignment(1, Qt::AlignRight | Qt::AlignVCenter);
    playlist_->setCurrentItem(item);
    playlist_->scrollToItem(item);
    add_->setFocus();
}

// Entries get absolute paths and a size read from disk, with the size left blank for anything that
// is not a file. Only the first entry is loaded, and an empty list changes nothing. Callers ask
// about unsaved modifications before calling this.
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
    // A click on the file already loaded does nothing, so its modifications are not lost to a
    // reload.
    if (encode_path(path) == model_.current_path())
        return;
    ConfirmModifierSave();
    LoadContent(path);
    playlist_->setFocus();
}

void SimulatorDlg::OnRemoveFromPlaylist() {
    const QList<QTreeWidgetItem*> selected = playlist_->selectedItems();
    // removed is -1 when nothing is selected; playlist_next_after_removal then picks an entry from
    // what is left.
    const int removed = selected.isEmpty() ? -1 : playlist_->indexOfTopLevelItem(selected.front());
    if (removed >= 0)
        delete playlist_->takeTopLevelItem(removed);
    const int next = playlist_next_after_removal(removed, playlist_->topLevelItemCount());
    // A negative answer means there is nothing left to load: the same teardown as in LoadContent
    // runs, and the model is unloaded.
    if (next < 0) {
        play_->setEnabled(false);
        driver_->set_instance(nullptr);
        destroy_lines();
        model_.unload();
        remove_pages();
        stop_without_content();
        update_commands();
        return;
    }
    QTreeWidgetItem* item = playlist_->topLevelItem(next);
    playlist_->setCurrentItem(item);
    LoadContent(item->text(0));
}

// While playing, the meter restarts and the polyphony edit is locked; stopping unlocks it and
// releases the pause button.
void SimulatorDlg::OnPlay(bool checked) {
    if (checked) {
        meter_.restart();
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

// Each case matches one entry of timers_.
void SimulatorDlg::OnTimer(int id) {
    switch (id) {
    case TIMER_POSITION: {
        // Without content the position figures stay as they are.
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
        // The voice view refreshes on every tick, but the track lines only for MIDI content.
        refresh_voices();
        if (!model_.is_midi())
            return;
        for (int i = 0; i < TRACK_LINES_MAX; i++)
            if (lines_[i])
                lines_[i]->refresh(model_.track_refresh(i));
        return;
    case TIMER_FIGURES:
        // These figures come from take_ calls, so each one covers the period since the previous
        // tick.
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

// A non-empty answer from the model replaces the typed text; that setText fires textChanged and
// comes back to this slot.
void SimulatorDlg::OnPolyphonyChange() {
    const std::string shown = model_.polyphony_typed(polyphony_edit_->text().toStdString());
    if (!shown.empty())
        polyphony_edit_->setText(QString::fromStdString(shown));
    show_sp_midi();
}

// Zero from the model means the value did not change, so the text stays.
void SimulatorDlg::OnPolyphonySpin(int steps) {
    const uint8_t value = model_.polyphony_stepped(steps);
    if (value != 0)
        polyphony_edit_->setText(QString::number(value));
}

void SimulatorDlg::OnStrictVoiceAssign(bool checked) {
    model_.set_strict_checked(checked);
}

// Only MIDI content has these settings.
void SimulatorDlg::OnResetSettings() {
    if (!model_.is_midi())
        return;
    model_.reset_settings();
    polyphony_edit_->setText(QString::number(model_.max_voices()));
}

// Only pages 0 and 1 exist; any other index, such as -1 from a click beside the tabs, is ignored.
void SimulatorDlg::OnPageChange(int page) {
    if (page == 0 || page == 1)
        page_area_->setCurrentIndex(page);
}

void SimulatorDlg::OnTrackNotify(int kind, uint32_t value) {
    // The low 16 bits carry the track and the high bits the on flag; for example 0x00010003 means
    // track 3, audible.
    const int track = (int)(value & 0xFFFF);
    switch (kind) {
    case TRACK_NOTIFY_ON:
        if (line(track))
            model_.set_track_audible(track, (value >> 16) != 0);
        return;
    case TRACK_NOTIFY_SOLO:
        model_.solo_click(track);
        // Each solo click can change every line, so all existing lines redraw their solo state.
        for (int i = 0; i < TRACK_LINES_MAX; i++)
            if (lines_[i])
                lines_[i]->show_solo(model_.solo().solo_checked(i), model_.solo().on_enabled());
        return;
    default:
        // Test presses reach the window and change nothing.
        return;
    }
}

// The driver fills the returned block; when it rendered something, the meter reads
// PLAYBACK_BLOCK_SAMPLES 16-bit values and the voice view gets half that count.
int SimulatorDlg::OnBufferDone(WaveHeader* header) {
    const int rendered = driver_->on_buffer_done(header);
    if (rendered) {
        meter_.observe((const int16_t*)header->data, PLAYBACK_BLOCK_SAMPLES);
        if (const MidiPlayer* midi = model_.player())
            voices_.observe(midi, PLAYBACK_BLOCK_SAMPLES / 2);
    }
    return rendered;
}

// The dialog lives on the stack and exec() blocks until OK; its widgets are owned through its
// layout.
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

// This ends the event loop; SimulatorApp::run then saves the settings.
void SimulatorDlg::OnExit() {
    QCoreApplication::exit(0);
}

// High priority puts the finished block ahead of queued events of normal priority; event() handles
// it.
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

// setChecked does not emit clicked, so OnPlay is not called here.
void SimulatorDlg::playback_ended() {
    play_->setChecked(false);
    pause_->setChecked(false);
    pause_->setEnabled(false);
}

void SimulatorDlg::track_activity(uint8_t track, uint8_t level) {
    // Activity for a track without a line is ignored.
    if (TrackLine* target = line(track))
        target->set_activity(level);
}

// The two custom events are consumed here; everything else goes to QMainWindow.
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

// The window's features beyond the phone maker's tool: modifier files, bank import, playlist
// files, export, the voice view and meter, drops, keys, recent files and kept settings.

QDockWidget* SimulatorDlg::build_voices() {
    voices_dock_ = new QDockWidget("Voices", this);
    // restoreState matches dock widgets by object name, so the name is needed for the dock's place
    // to be kept.
    voices_dock_->setObjectName("voices_dock");
    voices_dock_->setFeatures(QDockWidget::DockWidgetClosable | QDockWidget::DockWidgetMovable |
                              QDockWidget::DockWidgetFloatable);
    QWidget* box = new QWidget;
    QVBoxLayout* layout = new QVBoxLayout(box);
    layout->setContentsMargins(units_.x(3), units_.y(2), units_.x(3), units_.y(3));
    layout->setSpacing(units_.y(2));
    level_meter_ = new LevelMeter;
    voice_view_ = new VoiceView;
    layout->addWidget(level_meter_);
    layout->addWidget(voice_view_, 1);
    voices_dock_->setWidget(box);
    QAction* toggle = voices_dock_->toggleViewAction();
    toggle->setText("&Voices and Level");
    name(toggle, ID_SHOW_VOICES);
    // The View menu goes before the bar's second action, between File and Track; it holds the
    // dock's own toggle action, named so that control() finds it.
    menuBar()->insertMenu(menuBar()->actions().at(1), new QMenu("&View", this))->menu()->addAction(toggle);
    return voices_dock_;
}

void SimulatorDlg::build_keys() {
    QShortcut* space = new QShortcut(Qt::Key_Space, this);
    // The space bar clicks Play only when it is enabled, so the click toggles the state and
    // reaches OnPlay.
    connect(space, &QShortcut::activated, this, [this] {
        if (play_->isEnabled())
            play_->click();
    });
    // WidgetShortcut makes Delete work only while the playlist has focus.
    QShortcut* remove = new QShortcut(QKeySequence::Delete, playlist_, nullptr, nullptr, Qt::WidgetShortcut);
    connect(remove, &QShortcut::activated, this, &SimulatorDlg::OnRemoveFromPlaylist);
}

void SimulatorDlg::update_commands() {
    const bool midi = model_.is_midi();
    // control() returns a QObject, and these ids name actions created in build_menus. Save
    // Modifier needs a MIDI file whose current path is itself a modifier file.
    static_cast<QAction*>(control(ID_SAVE_MODIFIER))
        ->setEnabled(midi && is_modifier_path(model_.current_path()));
    static_cast<QAction*>(control(ID_SAVE_MODIFIER_AS))->setEnabled(midi);
    static_cast<QAction*>(control(ID_EXPORT_WAV))->setEnabled(model_.loaded());
    // With nothing loaded, the voice data and view are emptied.
    if (!model_.loaded()) {
        voices_.reset();
        voice_view_->clear();
    }
}

void SimulatorDlg::show_sp_midi() {
    // Rebuilt from scratch each time; with priority 1, channel 10 and MIP 4 a row reads "1.
    // Channel 10   MIP 4", plus the muted note when the row is cut at the player's max voices.
    sp_midi_list_->clear();
    const MidiPlayer* midi = model_.player();
    if (!midi)
        return;
    for (const MipRow& row : mip_table_rows(model_.sp_midi_table(), midi->max_voices)) {
        QString text = QString("%1.  Channel %2   MIP %3").arg(row.priority).arg(row.channel).arg(row.mip);
        if (row.muted)
            text += QString("   muted at %1 voices").arg(midi->max_voices);
        sp_midi_list_->addItem(text);
    }
}

void SimulatorDlg::refresh_voices() {
    // Work is skipped while the dock is hidden.
    if (!voices_dock_->isVisible())
        return;
    voice_view_->show_slots(voices_, model_.max_voices());
    level_meter_->show_figures(meter_);
}

QString SimulatorDlg::folder(const QString& kind) const {
    // A kind never remembered starts at the startup folder.
    return folders_.value(kind, startup_dir_);
}

void SimulatorDlg::remember_folder(const QString& kind, const QString& path) {
    folders_[kind] = QFileInfo(path).absolutePath();
}

// Entries are absolute and unique, newest first; reopening the third file moves it to the top, and
// a ninth new file pushes out the last.
void SimulatorDlg::add_recent(const QString& path) {
    const QString absolute = QFileInfo(path).absoluteFilePath();
    recent_.removeAll(absolute);
    recent_.prepend(absolute);
    while (recent_.size() > RECENT_FILES_MAX)
        recent_.removeLast();
    show_recent();
}

void SimulatorDlg::show_recent() {
    recent_menu_->clear();
    for (int i = 0; i < recent_.size(); i++) {
        const QString path = recent_[i];
        QAction* action =
            recent_menu_->addAction(QString("&%1 %2").arg(i + 1).arg(QFileInfo(path).fileName()));
        action->setToolTip(path);
        action->setStatusTip(path);
        // Going through AddDroppedFiles expands playlists and asks about unsaved modifications, as
        // a drop would.
        connect(action, &QAction::triggered, this, [this, path] { AddDroppedFiles({path}); });
    }
    recent_menu_->setEnabled(!recent_.isEmpty());
}

// When set, the answer function replaces the message box in ConfirmModifierSave; an empty function
// brings the box back.
void SimulatorDlg::set_question_answer(std::function<bool(const QString&, const QString&)> answer) {
    question_answer_ = std::move(answer);
}

void SimulatorDlg::ConfirmModifierSave() {
    if (!model_.modifier_changed())
        return;
    const QString caption = "Modifications";
    const QString text = MODIFIER_QUESTION;
    // Cancel keeps the modifications unsaved and lets the caller go on; OK saves through
    // OnSaveModifier.
    const bool save = question_answer_
                          ? question_answer_(caption, text)
                          : QMessageBox::question(this, caption, text, QMessageBox::Ok | QMessageBox::Cancel,
                                                  QMessageBox::Ok) == QMessageBox::Ok;
    if (save)
        OnSaveModifier();
}

void SimulatorDlg::OnSaveModifier() {
    // Only a current path that is a modifier file is written; for a plain MIDI file this returns
    // silently.
    if (!is_modifier_path(model_.current_path()))
        return;
    std::string error;
    if (!model_.save_modifier(model_.current_path(), error))
        simulator_show_message(QMessageBox::Warning, "Save Modifier",
                               "The modifier file was not saved: " + QString::fromStdString(error));
}

void SimulatorDlg::OnSaveModifierAs() {
    if (!model_.is_midi())
        return;
    const std::string current = model_.current_path();
    // The suggestion is the current modifier file, or else a modifier path derived from the
    // content's path.
    const QString suggested =
        decode_path(is_modifier_path(current) ? current : modifier_path_for(model_.content_path()));
    const QString path = QFileDialog::getSaveFileName(this, "Save Modifier As", suggested, MODIFIER_FILTER);
    if (!path.isEmpty())
        SaveModifierAs(path);
}

bool SimulatorDlg::SaveModifierAs(const QString& chosen) {
    if (!model_.is_midi())
        return false;
    // For example, "song" becomes "song.mod", while a name that is_modifier_path accepts is kept.
    const QString path = is_modifier_path(encode_path(chosen)) ? chosen : chosen + ".mod";
    std::string error;
    if (!model_.save_modifier(encode_path(path), error)) {
        simulator_show_message(QMessageBox::Warning, "Save Modifier As",
                               "The modifier file was not saved: " + QString::fromStdString(error));
        return false;
    }
    // The new modifier file is current: it joins the playlist, selected, unless it is there.
    QTreeWidgetItem* item = nullptr;
    // Entries are compared by their exact path text.
    for (int i = 0; i < playlist_->topLevelItemCount() && !item; i++)
        if (playlist_->topLevelItem(i)->text(0) == path)
            item = playlist_->topLevelItem(i);
    if (!item) {
        // A new entry's size is MODIFIER_BLOCK_BYTES.
        item = new QTreeWidgetItem(playlist_, {path, QString::number(MODIFIER_BLOCK_BYTES)});
        item->setTextAlignment(1, Qt::AlignRight | Qt::AlignVCenter);
        item->setToolTip(0, path);
    }
    playlist_->setCurrentItem(item);
    add_recent(path);
    show_title();
    update_commands();
    return true;
}

void SimulatorDlg::OnLoadBank() {
    const QString path =
        QFileDialog::getOpenFileName(this, "Load DLS1 sound bank", folder("bank"), BANK_IMPORT_FILTER);
    if (path.isEmpty())
        return;
    remember_folder("bank", path);
    ImportBank(path);
}

bool SimulatorDlg::ImportBank(const QString& source) {
    // The converter runs outside the window; its progress texts become the dialog's label, and
    // Cancel stops it.
    BankImport import(startup_dir_, companion_program(BANK_CONVERTER_NAME));
    // A 0..0 range makes the dialog show a busy indicator instead of a percentage.
    QProgressDialog progress("Converting " + QFileInfo(source).fileName() + "...", "Cancel", 0, 0, this);
    progress.setWindowTitle("CUI DLS1 Sound Bank Tool");
    progress.setWindowModality(Qt::WindowModal);
    progress.setMinimumDuration(0);
    progress.setMinimumWidth(units_.x(220));
    connect(&import, &BankImport::progress, &progress, &QProgressDialog::setLabelText);
    connect(&progress, &QProgressDialog::canceled, &import, &BankImport::cancel);
    bool ok = false;
    QString message;
    QEventLoop wait;
    // The local loop runs until finished arrives, which carries the result and its message out of
    // the lambda.
    connect(&import, &BankImport::finished, &wait, [&](bool done, const QString& why) {
        ok = done;
        message = why;
        wait.quit();
    });
    QString error;
    if (!import.start(source, error)) {
        simulator_show_message(QMessageBox::Warning, "Load DLS1 bank", error);
        return false;
    }
    // The window keeps painting and playing while the converter runs.
    progress.show();
    wait.exec();
    progress.reset();
    if (!ok) {
        if (!progress.wasCanceled())
            simulator_show_message(QMessageBox::Warning, "Load DLS1 bank", message);
        return false;
    }
    // The old content is torn down as in LoadContent before the model swaps banks; then playback
    // stops, Play is disabled and no playlist entry stays selected.
    ConfirmModifierSave();
    driver_->set_instance(nullptr);
    destroy_lines();
    remove_pages();
    model_.replace_bank(import.take_image(), encode_path(import.bank_name()),
                        encode_path(import.bank_path()));
    stop_without_content();
    play_->setEnabled(false);
    playlist_->clearSelection();
    show_title();
    update_commands();
    return true;
}

void SimulatorDlg::OnExportWav() {
    if (!model_.loaded())
        return;
    const QFileInfo content(decode_path(model_.content_path()));
    // For example, content "a.b.mid" suggests "a.b.wav" in the export folder, because
    // completeBaseName keeps everything before the last dot.
    const QString suggested = QDir(folder("export")).filePath(content.completeBaseName() + ".wav");
    QString path = QFileDialog::getSaveFileName(this, "Export WAV", suggested, WAV_EXPORT_FILTER);
    if (path.isEmpty())
        return;
    // ".wav" is appended unless the name already ends with it, in any case.
    if (!path.endsWith(".wav", Qt::CaseInsensitive))
        path += ".wav";
    remember_folder("export", path);
    ExportWav(path);
}

bool SimulatorDlg::ExportWav(const QString& path) {
    if (!model_.loaded())
        return false;
    // The export reads the content and bank paths, the duration and, for MIDI content, the
    // player's settings; an external render tool does the work.
    ExportSettings settings;
    settings.content = decode_path(model_.content_path());
    settings.bank = decode_path(model_.bank_path());
    settings.duration_ms = model_.duration_ms();
    if (MidiPlayer* midi = model_.player())
        export_settings_from_player(midi, settings);
    WavExport exporter(companion_program(RENDER_TOOL_NAME));
    QProgressDialog progress(
        "Exporting " + QFileInfo(path).fileName() + "...", "Cancel", 0,
        settings.duration_ms > 0 ? (int)std::min<uint32_t>(settings.duration_ms, INT32_MAX) : 0, this);
    progress.setWindowTitle("Export WAV");
    progress.setWindowModality(Qt::WindowModal);
    progress.setMinimumDuration(0);
    connect(&exporter, &WavExport::progress, &progress, [&](uint32_t rendered_ms, uint32_t duration_ms) {
        // The reported time is clamped to the duration, so the bar never goes past its maximum.
        if (duration_ms > 0)
            progress.setValue((int)std::min(rendered_ms, duration_ms));
    });
    connect(&progress, &QProgressDialog::canceled, &exporter, &WavExport::cancel);
    bool ok = false;
    QString message;
    QEventLoop wait;
    connect(&exporter, &WavExport::finished, &wait, [&](bool done, const QString& why) {
        ok = done;
        message = why;
        wait.quit();
    });
    QString error;
    if (!exporter.start(settings, path, error)) {
        simulator_show_message(QMessageBox::Warning, "Export WAV", error);
        return false;
    }
    progress.show();
    wait.exec();
    // A cancelled export shows no message, but the function still returns false.
    const bool cancelled = progress.wasCanceled();
    progress.reset();
    if (!ok && !cancelled)
        simulator_show_message(QMessageBox::Warning, "Export WAV", message);
    return ok;
}

void SimulatorDlg::OnLoadPlaylist() {
    const QString path =
        QFileDialog::getOpenFileName(this, "Load Playlist", folder("playlist"), PLAYLIST_FILTER);
    if (path.isEmpty())
        return;
    remember_folder("playlist", path);
    LoadPlaylist(path);
}

bool SimulatorDlg::LoadPlaylist(const QString& path) {
    std::vector<std::string> entries;
    std::string error;
    // If the file cannot be read, the playlist and the loaded content stay as they were.
    if (!playlist_load(encode_path(path), entries, error)) {
        simulator_show_message(QMessageBox::Warning, "Load Playlist", QString::fromStdString(error));
        return false;
    }
    ConfirmModifierSave();
    playlist_->clear();
    QStringList files;
    for (const std::string& entry : entries)
        files << decode_path(entry);
    // A playlist file with no entries leaves the list empty and loads nothing.
    AddFilesToPlaylist(files);
    return true;
}

void SimulatorDlg::OnSavePlaylist() {
    QString path = QFileDialog::getSaveFileName(this, "Save Playlist", folder("playlist"), PLAYLIST_FILTER);
    if (path.isEmpty())
        return;
    // ".m3u" is appended unless the name already ends in .m3u or .m3u8.
    if (!is_playlist_path(path))
        path += ".m3u";
    remember_folder("playlist", path);
    SavePlaylist(path);
}

bool SimulatorDlg::SavePlaylist(const QString& path) {
    std::vector<std::string> entries;
    // The entries are written in list order, as the paths shown in column 0.
    for (int i = 0; i < playlist_->topLevelItemCount(); i++)
        entries.push_back(encode_path(playlist_->topLevelItem(i)->text(0)));
    std::string error;
    if (!playlist_save(encode_path(path), entries, error)) {
        simulator_show_message(QMessageBox::Warning, "Save Playlist", QString::fromStdString(error));
        return false;
    }
    return true;
}

void SimulatorDlg::AddDroppedFiles(const QStringList& paths) {
    QStringList files;
    for (const QString& path : paths) {
        // Playlists are expanded in place; for example a.mid, list.m3u holding b and c, then d.mod
        // give a, b, c, d, and a is loaded.
        if (!is_playlist_path(path)) {
            files << path;
            continue;
        }
        std::vector<std::string> entries;
        std::string error;
        // An unreadable playlist is reported and skipped, and the other paths are still added.
        if (!playlist_load(encode_path(path), entries, error)) {
            simulator_show_message(QMessageBox::Warning, "Load Playlist", QString::fromStdString(error));
            continue;
        }
        for (const std::string& entry : entries)
            files << decode_path(entry);
    }
    // With nothing to add, the question about modifications is not asked.
    if (files.isEmpty())
        return;
    ConfirmModifierSave();
    AddFilesToPlaylist(files);
}

bool SimulatorDlg::eventFilter(QObject* watched, QEvent* event) {
    if (watched == playlist_->viewport()) {
        // Returning true consumes the drag; drags with no local file fall through to the base
        // filter.
        if (event->type() == QEvent::DragEnter || event->type() == QEvent::DragMove) {
            QDropEvent* drag = static_cast<QDropEvent*>(event);
            if (!dropped_files(drag->mimeData()).isEmpty()) {
                drag->acceptProposedAction();
                return true;
            }
        } else if (event->type() == QEvent::Drop) {
            QDropEvent* drop = static_cast<QDropEvent*>(event);
            const QStringList files = dropped_files(drop->mimeData());
            if (!files.isEmpty()) {
                drop->acceptProposedAction();
                AddDroppedFiles(files);
                return true;
            }
        }
    }
    return QMainWindow::eventFilter(watched, event);
}

void SimulatorDlg::restore_settings(const QSettings& settings) {
    // Missing keys give empty data, and the window then keeps the size set by the constructor.
    restoreGeometry(settings.value("window/geometry").toByteArray());
    restoreState(settings.value("window/state").toByteArray());
    repeat_->setChecked(settings.value("playback/repeat", false).toBool());
    for (const char* kind : {"content", "bank", "playlist", "export"}) {
        // Empty values are skipped, so those kinds keep the startup folder.
        const QString path = settings.value(QString("folders/") + kind).toString();
        if (!path.isEmpty())
            folders_[kind] = path;
    }
    // The stored list is cut to RECENT_FILES_MAX before it is shown.
    recent_ = settings.value("recent/files").toStringList().mid(0, RECENT_FILES_MAX);
    show_recent();
}

void SimulatorDlg::save_settings(QSettings& settings) const {
    settings.setValue("window/geometry", saveGeometry());
    settings.setValue("window/state", saveState());
    settings.setValue("playback/repeat", repeat_->isChecked());
    // Each folder is written under "folders/" plus its kind, the keys that restore_settings reads
    // back.
    for (auto it = folders_.begin(); it != folders_.end(); ++it)
        settings.setValue("folders/" + it.key(), it.value());
    settings.setValue("recent/files", recent_);
}

} // namespace kestrel
