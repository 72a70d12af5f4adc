/*
 * Runs the modal review window that follows a recording. It reads the take on a thread into a
 * level table for the waveform view and lets the user mark a start and an end column. It plays
 * that stretch through a PlaybackEngine and saves it as a WAV or audio EXE file on another thread.
 * Worker threads never touch widgets: they post lambdas back with queued invokeMethod calls, and
 * each finishing handler joins its thread on the window thread. Play, save, edit and return are
 * disabled while a scan, playback or save runs. The take is disposed of after a confirmed Return,
 * or once a saved file has been made durable.
 */
#include "record_save_dlg.h"

#include "controls.h"
#include "exe_writer.h"
#include "fileio.h"
#include "myeditview.h"
#include "pulse_playback.h"
#include "take_file.h"
#include "wav_writer.h"

#include <QDir>
#include <QFrame>
#include <QPalette>
#include <QFileDialog>
#include <QFileInfo>
#include <QFontDatabase>
#include <QHBoxLayout>
#include <QMessageBox>
#include <QMetaObject>
#include <QProgressDialog>
#include <QPushButton>
#include <QShowEvent>
#include <QVBoxLayout>

#include <algorithm>
#include <mutex>
#include <vector>
#include <ctime>

namespace vexa::review {

namespace {

// The caption of the window's message boxes.
const char* const kCaption = "声海录音机 录音保存";
// The folder the last WAV file was saved in, offered again for the next.
QString g_lastSaveFolder;

// Colours of the window's controls (0xRRGGBB).
constexpr QRgb kPanel = 0x2020F2;
constexpr QRgb kButtonActive = 0x0F37FF;
constexpr QRgb kStatusBackground = 0x2084F2;
constexpr QRgb kStatusText = 0x080808;

// The three arguments fill %1, %2 and %3 in order: panel colour for the normal and disabled
// background, the active colour when hovered, pressed, checked or focused, and a lighter panel
// shade as the border.
QString button_style() {
    return QStringLiteral(
               "QToolButton { background: %1; color: #FFFFFF; border: 1px solid %3; border-radius: 4px; padding: 2px; }"
               "QToolButton:hover, QToolButton:pressed, QToolButton:checked, QToolButton:focus"
               " { background: %2; color: #FF0000; border-color: #FFFFFF; }"
               "QToolButton:disabled { background: %1; border-color: %1; }")
        .arg(QColor(kPanel).name(), QColor(kButtonActive).name(), QColor(kPanel).lighter(140).name());
}

// Saved files on their way to the disk, each with the take it was saved
// from, which goes once the file is there.
std::mutex g_durableMutex;
// Guarded by g_durableMutex; each thread is joined by wait_for_saves_on_disk, not by the dialog,
// so these saves outlive the window.
std::vector<std::thread> g_durableSaves;

// The TakeFolder is captured by reference, so it has to stay alive until these threads are joined.
// The file paths are moved in by value.
void make_durable_then_discard(std::string saved, std::string kept_take, const capture::TakeFolder& folder) {
    std::lock_guard lock(g_durableMutex);
    g_durableSaves.emplace_back([saved = std::move(saved), kept_take = std::move(kept_take), &folder] {
        std::string error;
        // A file the disk refuses now leaves the take kept: the next start
        // offers it again.
        if (fileio::make_durable(saved, error)) folder.discard_kept(kept_take);
    });
}

}  // namespace

// The list is swapped out under the lock and joined outside it. A save registered during the joins
// goes into the fresh list and is not waited for by this call.
void CRecordSaveDlg::wait_for_saves_on_disk() {
    std::vector<std::thread> saves;
    {
        std::lock_guard lock(g_durableMutex);
        saves.swap(g_durableSaves);
    }
    for (std::thread& t : saves) t.join();
}

CRecordSaveDlg::CRecordSaveDlg(ReviewTake take, const capture::TakeFolder& folder, QWidget* parent)
    : ui::SkinnedDialog(parent), take_(std::move(take)), folder_(folder) {
    setWindowTitle(QStringLiteral("录音文件保存"));
    setObjectName(QStringLiteral("CRecordSaveDlg"));
    setProperty("dialogResource", kResourceId);
    setWindowFlag(Qt::WindowContextHelpButtonHint, false);
    build_controls();
    // The main window's skin, when it has loaded one. The window is modal:
    // no minimise button, only close (which asks as Return does).
    ui::SkinnedDialog::Options look;
    look.minimise_button = false;
    enable_skin(look);
    // The factory makes a new PulsePlayback on playback_sink_ for each playback; the dialog itself
    // is the listener. So the engine must go before the dialog's members it posts to, which the
    // destructor ensures.
    engine_ = std::make_unique<PlaybackEngine>(
        [this]() -> std::unique_ptr<sound::PlaybackDevice> { return std::make_unique<sound::PulsePlayback>(playback_sink_); },
        static_cast<PlaybackListener&>(*this));
    set_status(QStringLiteral("录音停止  可以播放、保存或编辑录音内容"));
}

CRecordSaveDlg::~CRecordSaveDlg() {
    // Reset first so the playback worker is joined before the widgets it posts to are destroyed.
    engine_.reset();  // stops playback and waits for its worker
    // The scan has no cancel; the destructor waits for the read to finish.
    if (scan_thread_.joinable()) scan_thread_.join();
    if (save_thread_.joinable()) {
        // The cancel flag is what progress_report returns, so the writer stops at its next
        // progress call before the join.
        save_cancel_ = true;
        save_thread_.join();
    }
}

void CRecordSaveDlg::build_controls() {
    // The coloured panel behind the buttons.
    auto* panel = new QFrame(this);
    ui::set_control_id(panel, 1000);
    panel->setFrameShape(QFrame::StyledPanel);
    panel->setAutoFillBackground(true);
    QPalette panel_palette = panel->palette();
    panel_palette.setColor(QPalette::Window, QColor(kPanel));
    panel_palette.setColor(QPalette::WindowText, Qt::white);
    panel->setPalette(panel_palette);

    play_button_ = new ui::IconButton(ui::resource_icon(156), QStringLiteral("播放声海录音机录音内容"), panel);
    pause_button_ = new ui::IconButton(ui::resource_icon(159), QStringLiteral("暂停播放录音内容"), panel);
    stop_button_ = new ui::IconButton(ui::resource_icon(131), QStringLiteral("停止播放录音内容"), panel);
    save_button_ = new ui::IconButton(ui::resource_icon(157), QStringLiteral("保存录音编辑信息"), panel);
    return_button_ = new ui::IconButton(ui::resource_icon(135), QStringLiteral("返回声海录音主界面"), panel);
    edit_button_ = new ui::IconButton(ui::resource_icon(158), QStringLiteral("编辑录音保存/播放的开始结束时间"), panel);
    // Checkable so that on_edit gets the new state through toggled.
    edit_button_->setCheckable(true);
    ui::set_control_id(play_button_, 1008);
    ui::set_control_id(pause_button_, 1009);
    ui::set_control_id(stop_button_, 1010);
    ui::set_control_id(save_button_, 1011);
    ui::set_control_id(return_button_, 1012);
    ui::set_control_id(edit_button_, 1023);
    for (ui::IconButton* b : {play_button_, pause_button_, stop_button_, save_button_, return_button_, edit_button_}) {
        b->setIconSize(QSize(30, 30));
        b->setStyleSheet(button_style());
    }

    start_choice_ = new ui::IconCheckBox(QStringLiteral("开始"), ui::resource_icon(148), ui::resource_icon(149), panel);
    end_choice_ = new ui::IconCheckBox(QStringLiteral("结束"), ui::resource_icon(148), ui::resource_icon(149), panel);
    ui::set_control_id(start_choice_, 1024);
    ui::set_control_id(end_choice_, 1025);
    start_choice_->setToolTip(QStringLiteral("编辑选择录音的播放/保存起始位置"));
    end_choice_->setToolTip(QStringLiteral("编辑选择录音的播放/保存结束位置"));
    start_choice_->setAccessibleName(start_choice_->toolTip());
    end_choice_->setAccessibleName(end_choice_->toolTip());
    start_choice_->setStyleSheet(QStringLiteral("QCheckBox { color: #FFFF00; } QCheckBox:hover { color: #FF0000; }"));
    end_choice_->setStyleSheet(QStringLiteral("QCheckBox { color: #FFFFFF; } QCheckBox:hover { color: #FF0000; }"));
    // The marker choices only work in edit mode; on_edit enables them.
    start_choice_->setEnabled(false);
    end_choice_->setEnabled(false);

    slider_ = new ui::ColourSlider(QColor(0xFF, 0x05, 0x05), QColor(0xFF, 0xFF, 0x37), panel);
    ui::set_control_id(slider_, 1006);
    slider_->setAccessibleName(QStringLiteral("选择的开始或结束位置"));
    // Empty range until scan_finished knows the number of columns.
    slider_->setRange(0, 0);
    slider_->setValue(0);
    slider_->setMinimumWidth(150);

    auto* choices = new QHBoxLayout;
    choices->setSpacing(10);
    choices->addWidget(start_choice_);
    choices->addWidget(end_choice_);
    choices->addStretch(1);
    auto* marker_box = new QVBoxLayout;
    marker_box->setSpacing(2);
    marker_box->addLayout(choices);
    marker_box->addWidget(slider_);

    auto* row = new QHBoxLayout(panel);
    row->setContentsMargins(6, 5, 8, 5);
    row->setSpacing(4);
    for (ui::IconButton* b : {play_button_, pause_button_, stop_button_, save_button_, return_button_}) row->addWidget(b);
    row->addSpacing(18);
    row->addWidget(edit_button_);
    row->addSpacing(8);
    row->addLayout(marker_box, 1);

    status_line_ = new ui::ColourLabel(QString(), this);
    ui::set_control_id(status_line_, 1045);
    status_line_->set_colours(QColor(kStatusText), QColor(kStatusBackground));
    status_line_->setFont(ui::kai_font(12));
    status_line_->setAlignment(Qt::AlignCenter);
    status_line_->setWordWrap(true);
    status_line_->setMinimumHeight(30);
    status_line_->setAccessibleName(QStringLiteral("状态"));

    view_ = new myeditview(this);
    ui::set_control_id(view_, 1044);
    view_->setObjectName(QStringLiteral("myeditview"));
    view_->setAccessibleName(QStringLiteral("录音波形"));
    view_->setMinimumSize(560, 170);
    view_->reset_display_state();

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(8, 8, 8, 8);
    layout->setSpacing(6);
    layout->addWidget(panel);
    layout->addWidget(status_line_);
    layout->addWidget(view_, 1);
    resize(720, 340);

    setTabOrder(play_button_, pause_button_);
    setTabOrder(pause_button_, stop_button_);
    setTabOrder(stop_button_, save_button_);
    setTabOrder(save_button_, return_button_);
    setTabOrder(return_button_, edit_button_);
    setTabOrder(edit_button_, start_choice_);
    setTabOrder(start_choice_, end_choice_);
    setTabOrder(end_choice_, slider_);
    setTabOrder(slider_, view_);

    // Play, pause, stop, save and return act on a click; edit reacts to toggled so it receives the
    // checked state.
    connect(play_button_, &QToolButton::clicked, this, &CRecordSaveDlg::on_play);
    connect(pause_button_, &QToolButton::clicked, this, &CRecordSaveDlg::on_pause);
    connect(stop_button_, &QToolButton::clicked, this, &CRecordSaveDlg::on_stop);
    connect(save_button_, &QToolButton::clicked, this, &CRecordSaveDlg::on_save);
    connect(return_button_, &QToolButton::clicked, this, &CRecordSaveDlg::on_return);
    connect(edit_button_, &QToolButton::toggled, this, &CRecordSaveDlg::on_edit);
    connect(start_choice_, &QCheckBox::toggled, this, &CRecordSaveDlg::on_start_choice);
    connect(end_choice_, &QCheckBox::toggled, this, &CRecordSaveDlg::on_end_choice);
    connect(slider_, &QSlider::valueChanged, this, &CRecordSaveDlg::on_slider);
    connect(view_, &myeditview::view_notify, this, &CRecordSaveDlg::on_view_notify);
}

const QString& CRecordSaveDlg::status_text() const { return status_text_; }

void CRecordSaveDlg::set_status(const QString& text) {
    // Kept beside the label so status_text() returns exactly what was last set.
    status_text_ = text;
    status_line_->setText(text);
}

void CRecordSaveDlg::message(const QString& text, const QString& detail) {
    QMessageBox box(QMessageBox::Information, QString::fromUtf8(kCaption), text, QMessageBox::Ok, this);
    box.setObjectName(QStringLiteral("messageBox"));
    if (!detail.isEmpty()) box.setInformativeText(detail);
    box.exec();
    // Repaints the window once the modal box has closed.
    update();
}

double CRecordSaveDlg::seconds_of(int column) const { return view_->levels().seconds(column); }

// --- The level table -------------------------------------------------------

void CRecordSaveDlg::showEvent(QShowEvent* event) {
    ui::SkinnedDialog::showEvent(event);
    // Spontaneous show events come from the window system, for instance a restore; only the
    // program's own show starts a read.
    if (!event->spontaneous()) start_scan();
}

void CRecordSaveDlg::start_scan() {
    // A second show while the thread is joinable starts nothing. The thread is joined only in
    // scan_finished.
    if (scan_thread_.joinable()) return;  // already reading
    start_column_ = 0;
    end_column_ = 0;
    view_->set_start_marker(0);
    for (QWidget* w : std::initializer_list<QWidget*>{play_button_, save_button_, edit_button_}) w->setEnabled(false);
    // An empty take needs no thread: an empty, successful scan is finished at once.
    if (take_.bytes == 0) {
        scan_ = LevelScan{};
        scan_.ok = true;
        scan_finished();
        return;
    }
    set_status(QStringLiteral("正在读取录音内容……"));
    // A long take takes a moment to read: the window stays responsive and a
    // progress dialog shows after half a second.
    auto* progress = new QProgressDialog(QStringLiteral("正在读取录音内容……"), QString(), 0, 1000, this);
    progress->setWindowTitle(QString::fromUtf8(kCaption));
    progress->setMinimumDuration(500);
    progress->setCancelButton(nullptr);
    progress->setAutoClose(false);
    progress->setValue(0);
    scan_progress_ = progress;
    // The thread gets its own copy of the take, so it never reads take_ while the window thread
    // may use it.
    const ReviewTake take = take_;
    scan_thread_ = std::thread([this, take] {
        LevelScan scan = build_level_table(take.path, take.rate, take.channels, take.bits, take.bytes,
                                           [this](uint64_t done, uint64_t total) {
                                               // Progress is in thousandths: 250 MB of 1000 MB
                                               // gives 250.
                                               const int value = total > 0 ? static_cast<int>(done * 1000 / total) : 0;
                                               QMetaObject::invokeMethod(this, [this, value] {
                                                   if (scan_progress_) scan_progress_->setValue(value);
                                               }, Qt::QueuedConnection);
                                               // Always true: the read is never asked to stop.
                                               return true;
                                           });
        // The scan result is moved into the posted call, so scan_ is written only on the window
        // thread.
        QMetaObject::invokeMethod(this, [this, scan = std::move(scan)]() mutable {
            scan_ = std::move(scan);
            scan_finished();
        }, Qt::QueuedConnection);
    });
}

void CRecordSaveDlg::scan_finished() {
    // The thread posts this call just before it returns, so the join waits for at most that short
    // remainder.
    if (scan_thread_.joinable()) scan_thread_.join();
    if (scan_progress_) scan_progress_->deleteLater();
    const bool ok = scan_.ok;
    const QString error = QString::fromStdString(scan_.error);
    LevelTable table = std::move(scan_.table);
    table.rate = take_.rate;
    table.channels = take_.channels;
    table.bits = take_.bits;
    // A table with no offsets gets a single offset 0, so column 0 always exists for the markers.
    if (table.offset.empty()) table.offset.assign(1, 0);
    view_->set_levels(std::move(table));
    const int count = view_->column_count();
    // Markers cover the whole take by default: the last column, or 0 when there are fewer than two
    // columns.
    end_column_ = std::max(count - 1, 0);
    view_->set_start_marker(0);
    view_->set_end_marker(end_column_);
    set_slider_range(0, end_column_, 0);
    view_->notify(VIEW_LEVELS_READY, 0);
    for (QWidget* w : std::initializer_list<QWidget*>{play_button_, save_button_, edit_button_}) w->setEnabled(true);
    // A failed read still installs the table and enables the buttons. The message keeps the take
    // where it is.
    if (!ok) {
        set_status(QStringLiteral("无法读取录音文件"));
        message(QStringLiteral("无法读取录音文件，录音仍保留在原处。"), error);
    } else if (count < 2) {
        set_status(QStringLiteral("录音太短，没有可以播放或保存的内容"));
    } else {
        // Length in seconds: 1,764,000 bytes at 176,400 bytes per second gives 10.00.
        set_status(QStringLiteral("录音长度%1秒  可以播放、保存或编辑录音内容")
                       .arg(static_cast<double>(take_.bytes) / static_cast<double>(view_->levels().bytes_per_second()), 0,
                            'f', 2));
    }
}

// --- Selection -------------------------------------------------------------

void CRecordSaveDlg::set_slider_range(int low, int high, int position) {
    // setting_slider_ makes on_slider ignore the valueChanged signals raised by these two calls,
    // so changing the range never moves a marker.
    setting_slider_ = true;
    // When high is below low the range collapses to low..low; with end_column_ 3 a start choice
    // gets 0..0.
    slider_->setRange(low, std::max(low, high));
    slider_->setValue(position);
    setting_slider_ = false;
}

void CRecordSaveDlg::scroll_to_start_marker() {
    // Keeps ten columns before the start marker in view: start 50 scrolls to 40, and anything up
    // to 10 scrolls to 0.
    view_->scroll_to(start_column_ <= 10 ? 0 : start_column_ - 10);
}

void CRecordSaveDlg::scroll_to_end_marker() {
    const int d = end_column_ - view_->client_width();
    // Puts the end marker ten columns short of the right edge: end 700 with width 560 gives d 140
    // and scroll 150, leaving the marker at 550.
    view_->scroll_to(d <= 10 ? 0 : d + 10);
}

// The slider shows two decimals and dragging in the view shows three.
void CRecordSaveDlg::show_selection(int decimals) {
    set_status(QStringLiteral("选择起点%1秒 终点%2")
                   .arg(seconds_of(start_column_), 0, 'f', decimals)
                   .arg(seconds_of(end_column_), 0, 'f', decimals));
}

void CRecordSaveDlg::on_edit(bool checked) {
    view_->set_edit_mode(checked);
    start_choice_->setEnabled(checked);
    end_choice_->setEnabled(checked);
    // Entering and leaving edit mode both clear the choices, so no marker is selected until the
    // user picks one.
    start_choice_->setChecked(false);
    end_choice_->setChecked(false);
    view_->set_start_choice(false);
    view_->set_end_choice(false);
    view_->viewport()->update();
}

void CRecordSaveDlg::on_start_choice(bool checked) {
    // Unchecking is ignored: a choice is cleared by checking the other one or by leaving edit
    // mode.
    if (!checked) return;
    // The start can move at most to five columns before the end marker, so the stretch keeps at
    // least five columns.
    set_slider_range(0, end_column_ - 5, start_column_);
    end_choice_->setChecked(false);
    view_->set_start_choice(true);
    view_->set_end_choice(false);
    scroll_to_start_marker();
    view_->viewport()->update();
}

void CRecordSaveDlg::on_end_choice(bool checked) {
    if (!checked) return;
    // The end can move no nearer than five columns after the start marker, up to the last column.
    set_slider_range(start_column_ + 5, view_->column_count() - 1, end_column_);
    start_choice_->setChecked(false);
    view_->set_start_choice(false);
    view_->set_end_choice(true);
    scroll_to_end_marker();
    view_->viewport()->update();
}

void CRecordSaveDlg::on_slider(int value) {
    // Slider moves count only in edit mode and not while set_slider_range is adjusting it.
    if (setting_slider_ || !edit_button_->isChecked()) return;
    const int last = std::max(view_->column_count() - 1, 0);
    if (start_choice_->isChecked()) {
        // Clamped to the table's columns in case the slider range exceeds them.
        start_column_ = std::clamp(value, 0, last);
        view_->set_start_marker(start_column_);
        scroll_to_start_marker();
        show_selection(2);
    }
    if (end_choice_->isChecked()) {
        end_column_ = std::clamp(value, 0, last);
        view_->set_end_marker(end_column_);
        scroll_to_end_marker();
        show_selection(2);
    }
}

void CRecordSaveDlg::on_view_notify(int code, int column) {
    switch (code) {
    case VIEW_START_MOVED:
        start_column_ = column;
        // Scrolls only when the moved marker has left the visible width.
        if (column - view_->scroll_position() > view_->client_width()) scroll_to_start_marker();
        show_selection(3);
        break;
    case VIEW_END_MOVED:
        end_column_ = column;
        if (column - view_->scroll_position() > view_->client_width()) scroll_to_end_marker();
        show_selection(3);
        break;
    default:
        break;
    }
    view_->viewport()->update();
}

// --- Playback --------------------------------------------------------------

void CRecordSaveDlg::set_controls_for_playback(bool playing) {
    // Play, pause and stop stay enabled, so the running playback can still be paused or stopped.
    edit_button_->setEnabled(!playing);
    save_button_->setEnabled(!playing);
    return_button_->setEnabled(!playing);
    start_choice_->setEnabled(!playing && edit_button_->isChecked());
    end_choice_->setEnabled(!playing && edit_button_->isChecked());
}

void CRecordSaveDlg::on_play() {
    // While scanning, view_->levels() may be replaced, and the worker reads the table through a
    // pointer.
    if (engine_->busy() || scanning()) return;
    PlaybackRequest request;
    request.take_path = take_.path;
    // Points at the view's table, which stays unchanged while the worker runs because a scan
    // cannot start during playback.
    request.table = &view_->levels();
    request.start_column = start_column_;
    request.end_column = end_column_;
    request.mode = take_.mode;
    request.buffer_size = take_.buffer_size;
    const PlaybackRefusal refusal = engine_->start(request);
    // A busy engine is refused silently; only an empty stretch gets a status text.
    if (refusal == PlaybackRefusal::kBusy) return;
    if (refusal == PlaybackRefusal::kNoStretch) {
        set_status(QStringLiteral("选择的录音内容太短，没有可以播放的内容"));
        return;
    }
    // While it plays the stretch cannot change: out of edit mode, no
    // choices; they come back when the playback ends.
    saved_edit_mode_ = view_->edit_mode();
    saved_start_choice_ = view_->start_choice();
    saved_end_choice_ = view_->end_choice();
    view_->set_edit_mode(false);
    view_->set_start_choice(false);
    view_->set_end_choice(false);
    view_->set_start_marker(start_column_);
    view_->set_end_marker(end_column_);
    view_->scroll_to(0);
    set_controls_for_playback(true);
    update();
}

void CRecordSaveDlg::on_pause() {
    if (!engine_->playing()) return;
    // Only pausing sets a text; on resume the status line keeps showing what the worker reports
    // next.
    if (engine_->pause_or_resume()) set_status(QStringLiteral("暂停播放选择的录音内容"));
}

void CRecordSaveDlg::on_stop() {
    engine_->stop();
    update();
}

void CRecordSaveDlg::playback_status(const std::string& text) {
    // Runs on the worker thread; the text is converted before posting so the call owns its own
    // copy.
    QMetaObject::invokeMethod(this, [this, text = QString::fromStdString(text)] { set_status(text); },
                              Qt::QueuedConnection);
}

void CRecordSaveDlg::playback_position(int32_t column) {
    // Only the newest position matters; one posted call at a time.
    if (pending_position_.exchange(column) >= 0) return;
    QMetaObject::invokeMethod(this, [this] {
        const int32_t latest = pending_position_.exchange(-1);
        // Positions that arrive after the playback ended are dropped.
        if (latest >= 0 && engine_->busy()) view_->notify(VIEW_PLAY_POSITION, latest);
    }, Qt::QueuedConnection);
}

void CRecordSaveDlg::playback_ended() {
    QMetaObject::invokeMethod(this, &CRecordSaveDlg::on_playback_ended, Qt::QueuedConnection);
}

void CRecordSaveDlg::on_playback_ended() {
    // The worker posts this just before returning. A busy engine here means start already launched
    // a new worker, whose own end will restore the controls.
    if (engine_->busy()) return;  // a new playback started meanwhile
    engine_->join();
    view_->clear_play_position();
    view_->set_edit_mode(saved_edit_mode_);
    view_->set_start_choice(saved_start_choice_);
    view_->set_end_choice(saved_end_choice_);
    set_controls_for_playback(false);
    update();
}

// --- Save and return -------------------------------------------------------

void CRecordSaveDlg::on_save() {
    if (engine_->busy() || scanning() || save_thread_.joinable()) return;
    const LevelTable& table = view_->levels();
    // The same stretch checks start() makes for playback: two distinct columns, the end within the
    // table.
    if (table.count < 1 || start_column_ >= end_column_ || end_column_ >= table.count) {
        set_status(QStringLiteral("选择的录音内容太短，没有可以保存的内容"));
        return;
    }
    save_take();
}

namespace {

// What saving looks like for each kind of take: WAV recordings are saved as
// WAV files, audio EXE recordings as audio EXE files.
struct SaveLook {
    QString title;
    QString filter;
    QString suffix;
    QString default_name;
    QString busy;
    QString done;    // the result text, %1 the saved file
    QString failed;  // the message when saving failed
    QString failed_status;
};

SaveLook save_look(int mode) {
    // Mode 1 is an audio EXE take; any other mode is saved as WAV.
    if (mode == 1) {
        return {QStringLiteral("选择保存的声海音频EXE文件"),
                QStringLiteral("声海音频EXE File (*.EXE *.exe);;All files (*.*)"),
                QStringLiteral("EXE"),
                QStringLiteral("a.EXE"),
                QStringLiteral("正在保存音频EXE文件……"),
                QStringLiteral("EXE录音停止，文件保存在%1"),
                QStringLiteral("保存音频EXE文件出错，录音仍然保留，可以重新保存。"),
                QStringLiteral("保存音频EXE文件出错，录音仍然保留")};
    }
    return {QStringLiteral("选择保存的WAVE文件"),
            QStringLiteral("WAVE File (*.WAV *.wav);;All files (*.*)"),
            QStringLiteral("WAV"),
            QStringLiteral("a.WAV"),
            QStringLiteral("正在保存WAV文件……"),
            QStringLiteral("WAV录音停止，文件保存在%1"),
            QStringLiteral("保存WAV文件出错，录音仍然保留，可以重新保存。"),
            QStringLiteral("保存WAV文件出错，录音仍然保留")};
}

}  // namespace

void CRecordSaveDlg::save_take() {
    // Repaints before the modal file dialog opens.
    update();
    const SaveLook look = save_look(take_.mode);
    QString folder = g_lastSaveFolder.isEmpty() ? QDir::homePath() : g_lastSaveFolder;
    QFileDialog dialog(this, look.title, folder, look.filter);
    dialog.setObjectName(QStringLiteral("saveDialog"));
    dialog.setAcceptMode(QFileDialog::AcceptSave);
    dialog.setFileMode(QFileDialog::AnyFile);
    dialog.setDefaultSuffix(look.suffix);
    dialog.setOption(QFileDialog::DontUseNativeDialog, true);
    dialog.selectFile(look.default_name);
    // Cancelling the dialog returns with nothing written and no state changed.
    if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty()) return;  // nothing written
    const QString path = dialog.selectedFiles().first();
    g_lastSaveFolder = QFileInfo(path).absolutePath();

    const LevelTable& table = view_->levels();
    // The stretch is saved as the byte range between the two markers' offsets.
    const uint64_t start = table.offset[static_cast<size_t>(start_column_)];
    const uint64_t end = table.offset[static_cast<size_t>(end_column_)];
    save_path_ = path.toStdString();
    save_done_ = 0;
    save_cancel_ = false;
    for (QWidget* w : std::initializer_list<QWidget*>{play_button_, save_button_, return_button_, edit_button_})
        w->setEnabled(false);
    set_status(look.busy);
    auto* progress = new QProgressDialog(look.busy, QStringLiteral("取消"), 0, 1000, this);
    progress->setWindowTitle(QString::fromUtf8(kCaption));
    progress->setMinimumDuration(500);
    progress->setAutoClose(false);
    progress->setAutoReset(false);
    progress->setValue(0);
    connect(progress, &QProgressDialog::canceled, this, [this] { save_cancel_ = true; });
    save_progress_ = progress;
    // The worker reports progress by posting; the window shows the newest.
    auto progress_report = [this](uint64_t done, uint64_t total) {
        // Reported in thousandths; a zero total counts as complete. Returning false asks the
        // writer to stop, which the progress dialog's cancel sets up.
        const int value = total > 0 ? static_cast<int>(done * 1000 / total) : 1000;
        QMetaObject::invokeMethod(this, [this, value] {
            if (save_progress_) save_progress_->setValue(value);
        }, Qt::QueuedConnection);
        return !save_cancel_.load();
    };
    // Runs on the save thread. The fields are read by save_finished only after it has joined this
    // thread, so the join orders the writes before the reads.
    auto finished = [this](bool ok, bool cancelled, bool open_failed, std::string error) {
        save_ok_ = ok;
        save_cancelled_ = cancelled;
        save_open_failed_ = open_failed;
        save_error_ = std::move(error);
        QMetaObject::invokeMethod(this, &CRecordSaveDlg::save_finished, Qt::QueuedConnection);
    };
    if (take_.mode == 1) {
        ExeWriterInput input;
        input.take_path = take_.path;
        input.start = start;
        input.end = end;
        input.rate = take_.rate;
        input.channels = take_.channels;
        input.recorded_bytes = take_.bytes;
        input.password_on = take_.exe.password_on;
        input.variable_speed = take_.exe.variable_speed;
        input.password = take_.exe.password;
        input.description = take_.exe.description;
        input.encode_rate = take_.exe.encode_rate;
        input.key = take_.key;
        // The input is copied into the thread. kLater leaves making the file durable to
        // save_finished, which arranges it afterwards.
        save_thread_ = std::thread([input, out = save_path_, progress_report, finished] {
            const ExeWriteResult r = write_audio_exe(out, input, encoder_library(), player_stub_library(),
                                                     progress_report, fileio::Durability::kLater);
            finished(r.ok, r.cancelled, r.output_unopened, r.error);
        });
        return;
    }
    const capture::WavFormat format{take_.rate, take_.channels, take_.bits};
    save_thread_ = std::thread([format, start, end, take_path = take_.path, out = save_path_, progress_report, finished] {
        const capture::WavWriteResult r =
            capture::write_wav(out, format, take_path, start, end, progress_report, fileio::Durability::kLater);
        finished(r.ok, r.cancelled, r.output_unopened, r.error);
    });
}

void CRecordSaveDlg::save_finished() {
    if (save_thread_.joinable()) save_thread_.join();
    if (save_progress_) save_progress_->deleteLater();
    for (QWidget* w : std::initializer_list<QWidget*>{play_button_, save_button_, return_button_, edit_button_})
        w->setEnabled(true);
    const QString path = QString::fromStdString(save_path_);
    if (save_ok_) {
        // The file is complete; until it is on disk the take stays, under a
        // name of its own so that the next recording cannot touch it.
        const std::string kept = take_.path == folder_.take_path()
                                     ? folder_.keep_take(static_cast<int64_t>(std::time(nullptr)))
                                     : take_.path;
        // An empty name means the take could not be put aside: the file is made durable here, and
        // the take is disposed of only if that succeeds.
        if (kept.empty()) {
            // It cannot be put aside: wait for the disk here.
            std::string error;
            if (fileio::make_durable(save_path_, error)) dispose_take();
        } else {
            make_durable_then_discard(save_path_, kept, folder_);
        }
        // The window closes as soon as the file is written; durability may still be in progress on
        // a background thread.
        close_with(Outcome::kSaved, save_look(take_.mode).done.arg(path));
        return;
    }
    if (save_cancelled_) {
        // Cancelling leaves the window open and the take in place.
        set_status(QStringLiteral("已取消保存，录音仍然保留"));
        return;
    }
    const QString detail = QString::fromStdString(save_error_);
    if (save_open_failed_) {
        // The chosen file cannot be created: say so and ask for another.
        set_status(QStringLiteral("文件打开出错"));
        message(QStringLiteral("文件打开出错"), detail);
        // Opens the file dialog again; a new save thread starts if another file is chosen.
        save_take();
        return;
    }
    const SaveLook look = save_look(take_.mode);
    set_status(look.failed_status);
    message(look.failed, detail);
}

void CRecordSaveDlg::dispose_take() {
    // The current take is disposed of through the folder; a kept take is discarded by its own
    // path.
    if (take_.path == folder_.take_path()) {
        folder_.dispose_take();
    } else {
        folder_.discard_kept(take_.path);
    }
}

void CRecordSaveDlg::close_with(Outcome outcome, const QString& result) {
    outcome_ = outcome;
    result_text_ = result;
    // accept() ends the modal run; the caller reads outcome_ and result_text_.
    accept();
}

void CRecordSaveDlg::on_return() {
    // Ignored while playing or saving, which also makes Escape and the close box do nothing then.
    if (engine_->busy() || save_thread_.joinable()) return;
    QMessageBox box(QMessageBox::Question, QStringLiteral("声海录音机 录音保存"),
                    QStringLiteral("声海录音机录音内容没有保存 是否放弃保存"), QMessageBox::Yes | QMessageBox::No, this);
    box.setObjectName(QStringLiteral("questionBox"));
    // No is the default, so a stray Return keeps the take.
    box.setDefaultButton(QMessageBox::No);
    if (box.exec() != QMessageBox::Yes) {
        update();
        return;
    }
    dispose_take();
    close_with(Outcome::kDiscarded, QStringLiteral("没有保存录音数据 请重新选择录音功能"));
}

void CRecordSaveDlg::reject() {
    // Escape and the close box: the same question as Return, so the take is
    // never left without a decision. While playing or saving, nothing.
    on_return();
}

}  // namespace vexa::review
