/*
 * Runs the main recorder window. It lists the sound server's sources, reads the two settings pages
 * at Record, runs at most one capture session at a time into a take file, and hands each finished
 * take to a review window. A State value set only by apply_state decides which controls are
 * usable. A status timer shows progress while recording, starts the stop when the session reports
 * an automatic stop, and while idle picks up source changes and reconnects to the server. Other
 * threads reach the window only through atomic flags and queued calls; stopping runs on a worker
 * and comes back through stop_finished. Takes kept from earlier runs are offered one by one
 * whenever nothing else is under way.
 */
#include "recorder_dlg.h"

#include "about_dlg.h"
#include "branding.h"
#include "controls.h"
#include "format_page.h"
#include "input_mixer.h"
#include "outside_libraries.h"
#include "output_page.h"
#include "pulse_capture.h"
#include "record_save_dlg.h"
#include "session.h"
#include "take_info.h"

#include <QCloseEvent>
#include <QContextMenuEvent>
#include <QDateTime>
#include <QDesktopServices>
#include <QDir>
#include <QFileInfo>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QMenu>
#include <QMessageBox>
#include <QPalette>
#include <QProgressDialog>
#include <QSignalBlocker>
#include <QSlider>
#include <QTimer>
#include <QUrl>
#include <QVBoxLayout>

#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstring>
#include <ctime>

namespace vexa::app {

using capture::g_bitsPerSample;
using capture::g_capturedBytes;
using capture::g_channels;
using capture::g_sampleRate;
using capture::g_sources;

namespace {

// Colours of the source list's items by position.
struct ItemColours {
    QColor text;
    QColor background;
};
// Positions 0 to 2 have their own colours; every later position shares the last pair. For example,
// the fifth listed source gets the same colours as the fourth.
ItemColours source_item_colours(int k) {
    switch (k) {
    case 0: return {QColor(25, 25, 255), QColor(255, 128, 60)};
    case 1: return {QColor(255, 255, 255), QColor(255, 128, 0)};
    case 2: return {QColor(0, 0, 255), QColor(128, 192, 0)};
    default: return {QColor(255, 255, 0), QColor(192, 32, 255)};
    }
}

const QString kNoDeviceText = QStringLiteral("没有发现录音设备 无法使用");

// Gives the wording for an automatic stop. For a write failure the errno chooses the text: ENOSPC,
// EDQUOT and EFBIG have their own, and any other error shows strerror's text. An enumerator not
// listed falls through to the generic text after the switch.
QString reason_text(capture::CaptureStop why, int error_number) {
    switch (why) {
    case capture::CaptureStop::kNone: return {};
    case capture::CaptureStop::kWriteFailed:
        if (error_number == ENOSPC) return QStringLiteral("磁盘已满");
        if (error_number == EDQUOT) return QStringLiteral("磁盘配额已用完");
        if (error_number == EFBIG) return QStringLiteral("录音文件超过了系统允许的大小");
        return QStringLiteral("写入录音文件出错（%1）").arg(QString::fromLocal8Bit(std::strerror(error_number)));
    case capture::CaptureStop::kTakeFull: return QStringLiteral("录音已达到WAV文件的最大长度");
    case capture::CaptureStop::kQueueOverrun: return QStringLiteral("磁盘长时间没有响应");
    case capture::CaptureStop::kSourceGone: return QStringLiteral("录音设备已被移除");
    case capture::CaptureStop::kServerGone: return QStringLiteral("声音服务器已断开");
    case capture::CaptureStop::kStreamFailed: return QStringLiteral("声音服务器中止了录音");
    }
    return QStringLiteral("录音意外结束");
}

// Gives the detail for a session that failed to open. kOk and any enumerator not listed give an
// empty detail, so the message box shows only its headline. The refused-format text says mono for
// 1 channel and stereo for any other count.
QString open_failure_detail(sound::OpenResult why, int32_t rate, int32_t bits, int32_t channels) {
    switch (why) {
    case sound::OpenResult::kNoServer: return QStringLiteral("无法连接声音服务器。");
    case sound::OpenResult::kNoSource: return QStringLiteral("所选的录音设备已不存在。");
    case sound::OpenResult::kFormatRefused:
        return QStringLiteral("声音服务器不接受 %1 Hz、%2 位、%3 的录音格式。")
            .arg(rate)
            .arg(bits)
            .arg(channels == 1 ? QStringLiteral("单通道") : QStringLiteral("双通道"));
    case sound::OpenResult::kNoMemory: return QStringLiteral("内存不足。");
    case sound::OpenResult::kOk: break;
    }
    return {};
}

// Compares the lists position by position on server name, port name, display name and channel
// count, so a reordered list counts as changed. Volume is not compared, so a volume-only notice
// leaves the lists equal.
bool same_sources(const std::vector<capture::SourceRecord>& a, const std::vector<capture::SourceRecord>& b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i) {
        if (a[i].entry.server_name != b[i].entry.server_name || a[i].entry.port_name != b[i].entry.port_name ||
            a[i].name != b[i].name || a[i].channels != b[i].channels)
            return false;
    }
    return true;
}

}  // namespace

// The status timer is only configured here; start_up starts it after the server, the pages and the
// source list are ready.
CRecorderDlg::CRecorderDlg(QWidget* parent) : ui::SkinnedDialog(parent) {
    setProperty("dialogResource", kResourceId);
    setWindowTitle(QString::fromUtf8(kWindowTitle));
    setWindowIcon(ui::resource_icon(128));
    setWindowFlag(Qt::WindowMinimizeButtonHint, true);
    build_controls();
    status_timer_.setInterval(kStatusTimerMs);
    status_timer_.setProperty("timerId", kStatusTimerId);
    connect(&status_timer_, &QTimer::timeout, this, &CRecorderDlg::on_status_tick);
}

// The change observer is cleared first, so server callbacks stop touching this window. Both worker
// threads are then awaited before the session and the take they may use are finished and closed.
// The review window goes before the saves are awaited.
CRecorderDlg::~CRecorderDlg() {
    status_timer_.stop();
    server_.set_change_observer({});
    if (reconnect_.valid()) reconnect_.wait();
    if (stop_worker_.joinable()) stop_worker_.join();
    if (session_) session_->finish();
    take_.close();
    delete review_;  // its playback and its reading end before the take folder goes
    review::CRecordSaveDlg::wait_for_saves_on_disk();
}

void CRecorderDlg::build_controls() {
    // Live display: the spectrum box (1018) in the top-left corner, over a
    // picture (1000) that shows where the box shrinks to the spectrum's
    // width, and the display area (1017) beside it. Both boxes show their
    // text until the first picture.
    picture_ = new ui::PictureLabel(QString(), this);
    ui::set_control_id(picture_, 1000);
    picture_->set_colours(QColor(16, 128, 194), QColor(12, 36, 96));
    // The picture has a fixed 190 by 124 size, and the spectrum box is its child, placed inside
    // its contents rectangle.
    picture_->setFixedSize(190, 124);
    picture_->setFrameStyle(QFrame::Panel | QFrame::Sunken);
    picture_->setAccessibleName(QStringLiteral("频谱"));

    banner_ = new ui::PictureLabel(QStringLiteral("\n   声海录音机  \n\n  免费版 V5.00  \n"), picture_);
    ui::set_control_id(banner_, 1018);
    banner_->set_colours(QColor(22, 2, 2), QColor(16, 128, 194));
    banner_->setFont(ui::kai_font(16));
    banner_->setAlignment(Qt::AlignCenter);
    // At first the box covers the whole picture; show_display_frame later resizes it to each
    // spectrum's size.
    banner_->setGeometry(picture_->contentsRect());
    banner_->setAccessibleName(QStringLiteral("频谱"));

    display_area_ = new ui::PictureLabel(
        QStringLiteral("岚溪声海 · 声海录音机 免费版\n录音时这里显示声音的波形和频谱"), this);
    ui::set_control_id(display_area_, 1017);
    display_area_->set_colours(QColor(8, 8, 8), QColor(16, 161, 155));
    QFont display_font = font();
    display_font.setPointSize(12);
    display_area_->setFont(display_font);
    display_area_->setAlignment(Qt::AlignCenter);
    display_area_->setMinimumSize(360, 124);
    display_area_->setFrameStyle(QFrame::Panel | QFrame::Sunken);
    display_area_->setAccessibleName(QStringLiteral("波形"));

    // Source and volume.
    auto* source_group = new QGroupBox(QStringLiteral("录音声音源选择"), this);
    ui::set_control_id(source_group, 1032);
    QPalette group_palette = source_group->palette();
    group_palette.setColor(QPalette::WindowText, QColor(25, 25, 125));
    source_group->setPalette(group_palette);
    source_list_ = new ui::ColourComboBox(source_group);
    ui::set_control_id(source_list_, 1021);
    source_list_->setAccessibleName(QStringLiteral("录音声音源选择"));
    source_list_->setMinimumWidth(260);
    source_list_->setSizeAdjustPolicy(QComboBox::AdjustToMinimumContentsLengthWithIcon);
    auto* volume_text = new QLabel(QStringLiteral("录音音量"), source_group);
    ui::set_control_id(volume_text, 1031);
    volume_text->setPalette(group_palette);
    volume_slider_ = new ui::ColourSlider(QColor(200, 200, 225), QColor(25, 25, 125), source_group);
    ui::set_control_id(volume_slider_, 1022);
    volume_slider_->setAccessibleName(QStringLiteral("录音音量"));
    volume_slider_->setRange(0, 32000);
    // The range 0..32000 holds only until show_source_volume replaces it with the selected
    // source's mixer range.
    volume_slider_->setValue(8000);
    volume_slider_->setMinimumWidth(150);
    volume_text->setBuddy(volume_slider_);
    auto* source_row = new QHBoxLayout(source_group);
    source_row->addWidget(source_list_, 3);
    source_row->addSpacing(12);
    source_row->addWidget(volume_text);
    source_row->addWidget(volume_slider_, 2);

    // The settings pages.
    tabs_ = new ui::CPageTab({ui::resource_icon(154), ui::resource_icon(153)}, this);
    ui::set_control_id(tabs_, 1034);
    format_page_ = new CFormatPage(tabs_);
    output_page_ = new COutputPage(tabs_);

    // Status line.
    status_line_ = new ui::ColourLabel(QString(), this);
    ui::set_control_id(status_line_, 1013);
    status_line_->set_colours(QColor(1, 1, 1), QColor(49, 110, 236));
    status_line_->setFont(ui::kai_font(12));
    status_line_->setWordWrap(true);
    status_line_->setMinimumHeight(52);
    status_line_->setTextInteractionFlags(Qt::TextSelectableByMouse);
    status_line_->setAccessibleName(QStringLiteral("状态"));

    // Buttons.
    record_button_ = new ui::IconButton(ui::resource_icon(129), QStringLiteral("开始WAV/EXE录音"), this);
    pause_button_ = new ui::IconButton(ui::resource_icon(130), QStringLiteral("暂停WAV/EXE录音"), this);
    stop_button_ = new ui::IconButton(ui::resource_icon(131), QStringLiteral("停止WAV/EXE录音"), this);
    display_button_ = new ui::IconButton(ui::resource_icon(144), QStringLiteral("录音频谱及波形显示效果切换"), this);
    about_button_ = new ui::IconButton(ui::resource_icon(134), QStringLiteral("关于岚溪声海录音机"), this);
    exit_button_ = new ui::IconButton(ui::resource_icon(135), QStringLiteral("退出声海录音机"), this);
    contact_button_ = new ui::LinkButton(ui::resource_icon(132), QStringLiteral("向岚溪声海反馈声海录音机产品使用存在的问题"),
                                         QUrl(QString::fromUtf8(kSupportMail)), this);
    support_button_ = new ui::LinkButton(ui::resource_icon(133), QStringLiteral("访问岚溪声海网站了解并下载最新产品"),
                                         QUrl(QString::fromUtf8(kMakerSite)), this);
    hide_button_ = new ui::IconButton(QIcon(), QStringLiteral("声海录音机隐藏成小图标"), this);
    hide_button_->set_text(QStringLiteral("隐藏"));
    ui::set_control_id(record_button_, 1008);
    ui::set_control_id(pause_button_, 1009);
    ui::set_control_id(stop_button_, 1010);
    ui::set_control_id(display_button_, 1014);
    ui::set_control_id(about_button_, 1011);
    ui::set_control_id(exit_button_, 1016);
    ui::set_control_id(contact_button_, 1015);
    ui::set_control_id(support_button_, 1012);
    ui::set_control_id(hide_button_, 1019);
    // Only the three recording buttons get 36-pixel icons; the hide button, which has no icon, is
    // given the same height instead.
    for (ui::IconButton* b : {record_button_, pause_button_, stop_button_}) b->setIconSize(QSize(36, 36));
    hide_button_->setMinimumHeight(36);

    auto* top = new QHBoxLayout;
    top->addWidget(picture_);
    top->addWidget(display_area_, 1);

    auto* buttons = new QHBoxLayout;
    buttons->addWidget(record_button_);
    buttons->addWidget(pause_button_);
    buttons->addWidget(stop_button_);
    buttons->addSpacing(14);
    buttons->addWidget(display_button_);
    buttons->addStretch(1);
    buttons->addWidget(contact_button_);
    buttons->addWidget(support_button_);
    buttons->addWidget(about_button_);
    buttons->addSpacing(14);
    buttons->addWidget(hide_button_);
    buttons->addWidget(exit_button_);

    setMinimumWidth(660);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(10, 10, 10, 10);
    layout->setSpacing(8);
    layout->addLayout(top);
    layout->addWidget(source_group);
    layout->addWidget(tabs_, 1);
    layout->addWidget(status_line_);
    layout->addLayout(buttons);

    // Tab order follows the layout: source, volume, the pages, then the
    // buttons from left to right.
    setTabOrder(source_list_, volume_slider_);
    setTabOrder(volume_slider_, tabs_);
    setTabOrder(tabs_, record_button_);
    setTabOrder(record_button_, pause_button_);
    setTabOrder(pause_button_, stop_button_);
    setTabOrder(stop_button_, display_button_);
    setTabOrder(display_button_, contact_button_);
    setTabOrder(contact_button_, support_button_);
    setTabOrder(support_button_, about_button_);
    setTabOrder(about_button_, hide_button_);
    setTabOrder(hide_button_, exit_button_);

    connect(record_button_, &QToolButton::clicked, this, &CRecorderDlg::on_record);
    connect(pause_button_, &QToolButton::clicked, this, &CRecorderDlg::on_pause);
    connect(stop_button_, &QToolButton::clicked, this, &CRecorderDlg::on_stop);
    connect(exit_button_, &QToolButton::clicked, this, &CRecorderDlg::on_exit);
    connect(display_button_, &QToolButton::clicked, this, &CRecorderDlg::on_display);
    connect(hide_button_, &QToolButton::clicked, this, &CRecorderDlg::on_hide);
    connect(about_button_, &QToolButton::clicked, this, &CRecorderDlg::on_about);
    connect(volume_slider_, &QSlider::valueChanged, this, &CRecorderDlg::on_volume_moved);
    connect(source_list_, &QComboBox::activated, this, &CRecorderDlg::on_source_chosen);

    // The display thread only says that a frame is ready; the window takes
    // the newest when it gets round to it.
    display_.set_frame_ready([this] {
        // frame_posted_ stays true while a call is queued, so only the first frame after
        // show_display_frame clears it posts one. Three frames ready before the window runs give
        // one call, which shows the newest.
        if (!frame_posted_.exchange(true, std::memory_order_acq_rel)) {
            QMetaObject::invokeMethod(this, &CRecorderDlg::show_display_frame, Qt::QueuedConnection);
        }
    });
}

bool CRecorderDlg::start_up() {
    // The sound server's sources. Without a server the window cannot
    // record at all: say so, and close.
    if (!server_.connect() || !capture::enumerate_sources(server_)) {
        message(QStringLiteral("无法连接声音服务器，声海录音机无法录音。"), QString::fromStdString(server_.error_text()));
        return false;
    }

    // The window's own frame and the picture behind the spectrum box, from
    // the skin (the system frame where the desktop cannot take it).
    if (ui::skin().load()) {
        enable_skin();
        connect(this, &ui::SkinnedDialog::caption_menu_requested, this, &CRecorderDlg::show_window_menu);
        picture_->set_picture(ui::skin().picture().scaled(picture_->contentsRect().size(), Qt::IgnoreAspectRatio,
                                                          Qt::SmoothTransformation));
    }

    // The take folder. A take left by a run that ended without saving is
    // kept under a name of its own, never deleted.
    if (!take_folder_.acquire(QDir::tempPath().toStdString())) {
        if (take_folder_.in_use()) {
            message(QStringLiteral("声海录音机已经在运行，请使用已打开的窗口。"));
        } else {
            message(QStringLiteral("无法使用录音临时文件夹。"), QString::fromStdString(take_folder_.error()));
        }
        return false;
    }
    // The current time is passed to keep_leftover_take, which uses it for the take left behind.
    kept_leftover_ = take_folder_.keep_leftover_take(static_cast<int64_t>(std::time(nullptr)));

    // The MP3 encoder and the player libraries, which the audio EXE writer
    // needs: without either the program cannot work as it should, so it
    // says which is missing and closes. Both are tried, so both failures
    // are told at once.
    review::BindResult stub_failure;
    // The second failure is reported through stub_failure, so both messages can be shown before
    // returning.
    const review::BindResult bound = review::bind_outside_libraries(&stub_failure);
    if (bound.code != 0) {
        message(QString::fromStdString(bound.message));
        if (stub_failure.code != 0) message(QString::fromStdString(stub_failure.message));
        return false;
    }

    tabs_->add_page(QStringLiteral("WAV录音"), CFormatPage::kResourceId, format_page_);
    tabs_->add_page(QStringLiteral("音频EXE文件录音"), COutputPage::kResourceId, output_page_);

    // Session defaults.
    capture::g_mode = 0;
    g_channels = 0;
    g_bitsPerSample = 0;
    g_sampleRate = 8000;
    capture::g_recording = false;
    capture::g_paused = false;
    capture::g_bufferSize = 2048;
    capture::g_highPassCut = 300;
    capture::g_lowPassCut = 3200;
    capture::g_filterOn = false;

    set_status(QStringLiteral("欢迎使用声海录音机，不限时录音，保存WAV及声海音频EXE文件\n%1  %2")
                   .arg(QUrl(QString::fromUtf8(kMakerSite)).host(), QString::fromUtf8(kMakerNotice)));

    // Passing true picks the first listed source, applies the start-up preset to the WAV page and
    // moves to kIdle. If no source has a volume, it moves to kNoDevice instead.
    fill_source_list(true, nullptr);

    // The display size is taken once, after the layout has run inside start_up.
    display_width_ = display_area_->width();
    display_height_ = display_area_->height();
    capture::g_displayStyle = 1;
    capture::g_displayColour1 = 0x1E78FF;
    capture::g_displayColour2 = 0x0000FF;
    capture::g_displayColour3 = 0xFFFF00;
    capture::g_windowShown = true;

    // Sources plugged in or removed: the server's notice only sets a flag
    // (it runs on the sound layer's thread); the status timer reads it.
    server_.set_change_observer([this] { sources_changed_.store(true, std::memory_order_relaxed); });
    status_timer_.start();
    // Takes left by earlier runs are offered once the window shows.
    offers_ = take_folder_.kept_takes();
    // Queued at 0 ms, so the first offer comes from the event loop after run() has shown the
    // window.
    if (!offers_.empty()) QTimer::singleShot(0, this, &CRecorderDlg::offer_kept_takes);
    return true;
}

// listed_ maps list positions to g_sources indices. For example, if source 1 of three has no
// volume control, listed_ is {0, 2}, and list position 1 stands for g_sources[2].
void CRecorderDlg::fill_source_list(bool preset, const sound::SourceEntry* chosen_before) {
    // The entry chosen before, to choose it again when it is still there.
    const std::string kept_server = chosen_before != nullptr ? chosen_before->server_name : std::string();
    const std::string kept_port = chosen_before != nullptr ? chosen_before->port_name : std::string();
    const bool had_sources = !listed_.empty();

    // Signals are blocked while the list is rebuilt, so clearing and refilling it does not reach
    // any handler.
    const QSignalBlocker quiet(source_list_);
    source_list_->clear();
    listed_.clear();
    for (size_t i = 0; i < g_sources.size(); ++i) {
        capture::CInputMixer mixer(server_, static_cast<int>(i));
        // Only sources whose mixer has a volume control are listed.
        if (!mixer.has_volume()) continue;
        // Colours follow the position in the list, not the index in g_sources.
        const ItemColours c = source_item_colours(static_cast<int>(listed_.size()));
        source_list_->add_coloured_item(QString::fromStdString(g_sources[i].name), c.text, c.background);
        listed_.push_back(static_cast<int>(i));
    }
    // Reset, so that selected_source_record returns -1 until a position is chosen below.
    selected_source_ = -1;

    if (listed_.empty()) {
        source_list_->show_placeholder(kNoDeviceText);
        format_page_->set_source_channels(0);
        apply_state(State::kNoDevice);
        return;
    }
    int position = 0;
    bool same = false;
    // The search runs only when a previous entry was given, and matches it by server name and port
    // name.
    for (size_t k = 0; k < listed_.size() && !kept_server.empty(); ++k) {
        const auto& e = g_sources[static_cast<size_t>(listed_[k])].entry;
        if (e.server_name == kept_server && e.port_name == kept_port) {
            position = static_cast<int>(k);
            same = true;
            break;
        }
    }
    source_list_->setCurrentIndex(position);
    selected_source_ = position;
    const int channels = g_sources[static_cast<size_t>(listed_[static_cast<size_t>(position)])].channels;
    // The chosen source is still there: its format stays. Otherwise (start-
    // up, the chosen one was removed, or the list had been empty) the first
    // source is chosen with the start-up preset.
    if (preset || !same || !had_sources) format_page_->preset_for_source(channels);
    show_source_volume();
    // Only the move out of kNoDevice, or start-up, sets kIdle; any other state is left as it is.
    if (state_ == State::kNoDevice || preset) apply_state(State::kIdle);
}

void CRecorderDlg::refresh_sources() {
    // g_sources is replaced below: keep what the list stands for now.
    const std::vector<capture::SourceRecord> before = g_sources;
    const int chosen = selected_source_record();
    const sound::SourceEntry* chosen_before =
        chosen >= 0 && chosen < static_cast<int>(before.size()) ? &before[static_cast<size_t>(chosen)].entry : nullptr;
    if (!server_.connected() || !capture::enumerate_sources(server_)) {
        // The server went away or hangs: nothing can be recorded until it
        // is reached again (a restarted server, for instance).
        show_no_sources();
        start_reconnect();
        return;
    }
    // The list is rebuilt even when the sources are the same, as long as nothing was listed, so
    // that recovery from kNoDevice fills the list again.
    if (same_sources(before, g_sources) && !listed_.empty()) {
        // Only a volume or a port changed: follow the volume.
        show_source_volume();
        return;
    }
    fill_source_list(false, chosen_before);
}

void CRecorderDlg::show_no_sources() {
    g_sources.clear();
    // Controls change only once. A repeated call while already empty and in kNoDevice only clears
    // g_sources.
    if (!listed_.empty() || state_ != State::kNoDevice) {
        listed_.clear();
        selected_source_ = -1;
        source_list_->show_placeholder(kNoDeviceText);
        format_page_->set_source_channels(0);
        apply_state(State::kNoDevice);
    }
}

void CRecorderDlg::start_reconnect() {
    // Only one attempt runs at a time. The future stays valid until finish_reconnect has taken its
    // result.
    if (reconnect_.valid()) return;
    // Connecting waits for the server's answer, up to the sound layer's
    // time-out when it hangs: on a worker, so that the window stays live.
    reconnect_ = std::async(std::launch::async, [] {
        auto server = std::make_unique<sound::SoundServer>();
        server->connect();
        return server;
    });
}

void CRecorderDlg::finish_reconnect() {
    using namespace std::chrono_literals;
    // Polls without blocking and does nothing until the attempt has finished.
    if (!reconnect_.valid() || reconnect_.wait_for(0s) != std::future_status::ready) return;
    std::unique_ptr<sound::SoundServer> fresh = reconnect_.get();
    // After get() the future is no longer valid, so on_status_tick can start the next attempt
    // after another 10 idle ticks.
    if (!fresh->connected()) return;  // tried again a few ticks later
    // The observer is cleared before the move and installed again afterwards, so the notice always
    // refers to the current server_ and this window.
    server_.set_change_observer({});
    server_ = std::move(*fresh);
    server_.set_change_observer([this] { sources_changed_.store(true, std::memory_order_relaxed); });
    reconnect_ticks_ = 0;
    refresh_sources();
}

// Returns the g_sources index of the selected list position, or -1 when nothing is selected or the
// position is out of range.
int CRecorderDlg::selected_source_record() const {
    if (selected_source_ < 0 || selected_source_ >= static_cast<int>(listed_.size())) return -1;
    return listed_[static_cast<size_t>(selected_source_)];
}

void CRecorderDlg::show_source_volume() {
    const int record = selected_source_record();
    if (record < 0) return;
    if (volume_slider_->isSliderDown()) return;  // the user is moving it
    capture::CInputMixer mixer(server_, record);
    const QSignalBlocker quiet(volume_slider_);
    // The slider takes the mixer's range first, so the value set next is within it. A negative
    // volume from get_volume leaves the slider value as it was.
    volume_slider_->setRange(mixer.volume_minimum(), mixer.volume_maximum());
    const int volume = mixer.get_volume();
    if (volume >= 0) volume_slider_->setValue(volume);
}

CRecorderDlg::State CRecorderDlg::state() const { return state_; }

const QString& CRecorderDlg::status_text() const { return status_text_; }

void CRecorderDlg::set_status(const QString& text) {
    status_text_ = text;
    status_line_->setText(text);
}

void CRecorderDlg::message(const QString& text, const QString& detail) {
    QMessageBox box(QMessageBox::Information, QString::fromUtf8(kMessageCaption), text, QMessageBox::Ok, this);
    box.setObjectName(QStringLiteral("messageBox"));
    if (!detail.isEmpty()) box.setInformativeText(detail);
    update();
    box.exec();
    update();
}

// Record is usable only in kIdle, Pause and Stop only while recording or paused. Exit, the source
// list, the volume and the pages are locked from recording until the review ends; kNoDevice also
// disables the source list and volume.
void CRecorderDlg::apply_state(State state) {
    state_ = state;
    const bool idle = state == State::kIdle;
    const bool recording = state == State::kRecording || state == State::kPaused;
    const bool locked = recording || state == State::kStopping || state == State::kReviewing;
    record_button_->setEnabled(idle);
    pause_button_->setEnabled(recording);
    stop_button_->setEnabled(recording);
    exit_button_->setEnabled(!locked);
    source_list_->setEnabled(!locked && state != State::kNoDevice);
    volume_slider_->setEnabled(!locked && state != State::kNoDevice);
    tabs_->setEnabled(!locked);
}

void CRecorderDlg::on_record() {
    // Refused while another session exists, even if the state says idle.
    if (state_ != State::kIdle || session_) return;
    // The previous take is closed and deleted before a new one is created at the same take path.
    take_.close();
    take_folder_.delete_takes();

    // Tab 1 is the audio EXE page; any other tab records a WAV.
    const int mode = tabs_->currentIndex() == 1 ? 1 : 0;
    capture::g_mode = mode;
    const int record = selected_source_record();
    int32_t channels = 0;
    int32_t bits = 0;
    int32_t rate = 0;
    // An audio EXE recording ignores the WAV page: 16 bits, at most 2 channels (a 6-channel source
    // gives 2), and 44100 Hz, or 32000 Hz when the encode rate is below 128. Of the three rates
    // that only happens for 96.
    if (mode == 1) {
        bits = 16;
        rate = 44100;
        if (record >= 0) channels = std::min(g_sources[static_cast<size_t>(record)].channels, 2);
        capture::g_encodeRate = output_page_->encode_rate();
        if (capture::g_encodeRate < 128) rate = 32000;
        capture::ExeRecordingSettings& exe = capture::g_exeSettings;
        exe.password_on = output_page_->password_on();
        exe.variable_speed = output_page_->variable_speed();
        exe.password = output_page_->password().toStdString();
        exe.description = output_page_->description().toStdString();
        exe.encode_rate = capture::g_encodeRate;
        // Fresh scramble key material for each audio EXE recording.
        exe_key_ = exe::draw_scramble_key();
    } else {
        channels = format_page_->channels();
        bits = format_page_->bits();
        rate = format_page_->sample_rate();
        capture::g_highPassCut = format_page_->low_cut();
        capture::g_lowPassCut = format_page_->high_cut();
        capture::g_filterOn = format_page_->noise_filter();
    }

    // These checks come after the globals above are written, so a refused Record still leaves the
    // page values in them.
    if (record < 0) {
        message(QStringLiteral("请选择录音声音 包括话筒、线路及抓取播放器声音"));
        return;
    }
    // A WAV recording with no format radio chosen reaches this check with channels and bits both
    // 0.
    if (channels < 1 || bits < 1) {
        message(QStringLiteral("请选择录音方式 包括通道、采样值"));
        return;
    }

    raise();
    activateWindow();
    {
        // The mixer is kept in its own scope, so volume and source selection are applied before
        // the session opens.
        capture::CInputMixer mixer(server_, record);
        mixer.set_volume(volume_slider_->value());
        mixer.select_as_recording_source();
    }
    const std::string source = g_sources[static_cast<size_t>(record)].entry.server_name;

    if (!take_.create(take_folder_.take_path())) {
        message(QStringLiteral("无法创建录音临时文件"), QString::fromLocal8Bit(std::strerror(errno)));
        return;
    }
    // The take's description beside it lets a later run offer the take
    // back with its format if this one ends without saving it. Without it
    // the take is still offered, as 16-bit stereo 44100 Hz.
    capture::write_take_info(capture::info_path_for(take_folder_.take_path()),
                             capture::TakeInfo{rate, channels, bits, mode, static_cast<int64_t>(std::time(nullptr))});

    capture::CaptureSettings settings;
    settings.rate = rate;
    settings.channels = channels;
    settings.bits = bits;
    settings.mode = mode;
    settings.filter_on = capture::g_filterOn;
    settings.low_pass_cut = capture::g_lowPassCut;
    settings.high_pass_cut = capture::g_highPassCut;
    // The session owns the capture of the chosen source, found by its server name, and writes into
    // take_.
    session_ = std::make_unique<capture::CaptureSession>(std::make_unique<sound::PulseCapture>(source), take_, settings);
    session_->set_display(display_.session_starter(display_area_->contentsRect().size(), banner_->contentsRect().size()));
    // The shared byte counter is zeroed before open, so the first tick counts from 0.
    g_capturedBytes = 0;
    const int opened = session_->open();
    // open returns -1 for lack of memory; any other nonzero value is explained by open_result.
    if (opened != 0) {
        const QString detail = opened == -1 ? QStringLiteral("内存不足。")
                                            : open_failure_detail(session_->open_result(), rate, bits, channels);
        // On failure nothing is kept: the session is dropped and the empty take deleted.
        session_.reset();
        take_.close();
        take_folder_.delete_takes();
        message(QStringLiteral("打开录音设备失败"), detail);
        return;
    }
    // Set only once a session has opened; on_exit reads it.
    recorded_this_session_ = true;
    free_notice_minute_ = 0;
    status_line_->set_blinking(false);
    apply_state(State::kRecording);
    // An immediate tick shows the recording status without waiting for the timer.
    on_status_tick();
}

void CRecorderDlg::on_pause() {
    if (state_ == State::kRecording) {
        session_->set_paused(true);
        apply_state(State::kPaused);
        set_status(QStringLiteral("暂停WAV/exe录音"));
        status_line_->set_blinking(true);
    } else if (state_ == State::kPaused) {
        session_->set_paused(false);
        apply_state(State::kRecording);
        status_line_->set_blinking(false);
        on_status_tick();
    } else {
        // Outside recording, Pause only clears the shared pause flag and the blinking.
        capture::g_paused = false;
        status_line_->set_blinking(false);
    }
}

void CRecorderDlg::on_stop() {
    if (state_ == State::kRecording || state_ == State::kPaused) begin_stop();
}

void CRecorderDlg::begin_stop() {
    apply_state(State::kStopping);
    status_line_->set_blinking(false);
    set_status(QStringLiteral("正在停止录音……"));
    // Closing the recording waits for the device to hand over its last
    // sound and for the disk to take what is queued; that runs on a worker
    // so the window stays responsive, with a progress dialog when it takes
    // longer than half a second.
    auto* progress = new QProgressDialog(QStringLiteral("正在保存录音数据……"), QString(), 0, 0, this);
    progress->setWindowTitle(QString::fromUtf8(kMessageCaption));
    progress->setMinimumDuration(500);
    progress->setCancelButton(nullptr);
    progress->setAutoClose(false);
    progress->setValue(0);
    stop_progress_ = progress;
    // The worker gets a raw pointer. session_ keeps owning the session until stop_finished resets
    // it after joining the worker.
    capture::CaptureSession* session = session_.get();
    stop_worker_ = std::thread([this, session] {
        session->finish();
        QMetaObject::invokeMethod(this, &CRecorderDlg::stop_finished, Qt::QueuedConnection);
    });
}

void CRecorderDlg::stop_finished() {
    // The worker is joined first; by the time this queued call runs, the worker has already posted
    // it, so the join is short.
    if (stop_worker_.joinable()) stop_worker_.join();
    if (stop_progress_) stop_progress_->deleteLater();
    const uint64_t bytes = session_->captured_bytes();
    const capture::CaptureStop why = session_->stop_reason();
    const int error_number = session_->error_number();
    session_.reset();
    take_.close();

    // The length uses the capture globals; for example 16 bits, 2 channels and 44100 Hz give
    // 176400 bytes a second, so 1,764,000 bytes show as 10.000 seconds.
    const double bytes_per_second = static_cast<double>(g_bitsPerSample) * g_channels * g_sampleRate / 8.0;
    const double seconds = bytes_per_second > 0 ? static_cast<double>(bytes) / bytes_per_second : 0.0;
    QString reason;
    if (why != capture::CaptureStop::kNone) reason = QStringLiteral("录音已自动停止：%1。").arg(reason_text(why, error_number));
    apply_state(listed_.empty() ? State::kNoDevice : State::kIdle);
    // An empty take is deleted and no review window opens.
    if (bytes == 0) {
        take_folder_.delete_takes();
        set_status(reason + QStringLiteral("录音停止，没有录到声音"));
    } else {
        set_status(reason + QStringLiteral("%1录音停止  已录音[%2]秒")
                                .arg(capture::g_mode == 1 ? QStringLiteral("音频EXE文件") : QStringLiteral("WAV"))
                                .arg(seconds, 0, 'f', 3));
        // The review gets the take's format from the same globals used for the length, plus this
        // recording's audio EXE settings and key.
        review::ReviewTake take;
        take.path = take_folder_.take_path();
        take.rate = g_sampleRate;
        take.channels = g_channels;
        take.bits = g_bitsPerSample;
        take.mode = capture::g_mode;
        take.buffer_size = capture::g_bufferSize;
        take.bytes = bytes;
        take.exe = capture::g_exeSettings;
        take.key = exe_key_;
        // The automatic-stop reason is passed on, so review_finished can place it in front of the
        // review's result.
        open_review(take, reason);
    }
    update();
    // Sources that changed while recording are listed now.
    if (sources_changed_.exchange(false)) refresh_sources();
}

void CRecorderDlg::open_review(const review::ReviewTake& take, const QString& prefix) {
    review_prefix_ = prefix;
    auto* window = new review::CRecordSaveDlg(take, take_folder_, this);
    // Not deleted on close: review_finished reads result_text first and then deletes it, and the
    // destructor deletes one still open.
    window->setAttribute(Qt::WA_DeleteOnClose, false);
    window->setWindowModality(Qt::ApplicationModal);
    review_ = window;
    apply_state(State::kReviewing);
    connect(window, &QDialog::finished, this, &CRecorderDlg::review_finished);
    // open() returns at once; the result arrives through finished, while application modality
    // keeps the main window from taking input.
    window->open();
}

void CRecorderDlg::review_finished() {
    if (!review_) return;
    review::CRecordSaveDlg* window = review_;
    review_ = nullptr;
    set_status(review_prefix_ + window->result_text());
    review_prefix_.clear();
    window->deleteLater();
    // After a review the state follows the list: kNoDevice if nothing is listed, kIdle otherwise.
    apply_state(listed_.empty() ? State::kNoDevice : State::kIdle);
    update();
    // The next kept take is offered only after this review has closed.
    if (!offers_.empty()) QTimer::singleShot(0, this, &CRecorderDlg::offer_kept_takes);
}

void CRecorderDlg::offer_kept_takes() {
    // While busy the queue is kept; review_finished calls this again once a review ends.
    if (offers_.empty() || state_ == State::kReviewing || state_ == State::kRecording || state_ == State::kPaused ||
        state_ == State::kStopping)
        return;
    const std::string path = offers_.front();
    offers_.erase(offers_.begin());
    const QFileInfo file(QString::fromStdString(path));
    if (!file.exists()) {
        // A take that no longer exists is skipped, and the next one is offered.
        offer_kept_takes();
        return;
    }
    const std::optional<capture::TakeInfo> info = capture::read_take_info(capture::info_path_for(path));
    review::ReviewTake take;
    take.path = path;
    take.bytes = static_cast<uint64_t>(file.size());
    if (info) {
        take.rate = info->rate;
        take.channels = info->channels;
        take.bits = info->bits;
        take.mode = info->mode;
    }  // else the review window's defaults: 16-bit stereo 44100 Hz
    // The buffer size is recomputed from the take's own format, not taken from this session's
    // globals.
    take.buffer_size = capture::capture_buffer_size(take.rate, take.bits, take.channels, take.mode);
    // An audio EXE take from an earlier run is saved with this session's
    // audio EXE settings and fresh key material.
    take.exe = capture::g_exeSettings;
    take.key = exe::draw_scramble_key();
    // For example, 1,764,000 bytes at 44100 Hz, 16 bits and 2 channels give 10.0 seconds.
    const double seconds = static_cast<double>(take.bytes) * 8.0 /
                           (static_cast<double>(take.rate) * take.bits * take.channels);
    const QDateTime when = info ? QDateTime::fromSecsSinceEpoch(info->started) : file.lastModified();
    QString text = QStringLiteral("发现上次未保存的录音。\n录制于 %1，长 %2 秒。\n是否现在打开它，播放并保存？选择“否”将删除这段录音。")
                       .arg(when.toString(QStringLiteral("yyyy-MM-dd HH:mm:ss")))
                       .arg(seconds, 0, 'f', 1);
    if (!info) text += QStringLiteral("\n（录音的格式说明已丢失，将按16位立体声44100Hz打开。）");
    QMessageBox box(QMessageBox::Question, QString::fromUtf8(kMessageCaption), text, QMessageBox::Yes | QMessageBox::No,
                    this);
    box.setObjectName(QStringLiteral("recoveryBox"));
    box.setDefaultButton(QMessageBox::Yes);
    const bool open_it = box.exec() == QMessageBox::Yes;
    update();
    if (open_it) {
        open_review(take, QString());
    } else {
        // Declining deletes the take, then moves on to the next offer.
        take_folder_.discard_kept(path);
        set_status(QStringLiteral("上次未保存的录音已删除"));
        offer_kept_takes();
    }
}

void CRecorderDlg::on_status_tick() {
    // The idle banner runs only when no recording is running and the window is shown, not while
    // hidden to the notification area.
    if (!capture::g_recording.load() && capture::g_windowShown.load()) banner_tick();
    if (state_ == State::kRecording || state_ == State::kPaused) {
        // An automatic stop found by the session is handled like pressing Stop.
        if (session_->stop_reason() != capture::CaptureStop::kNone) {
            begin_stop();
            return;
        }
        const double bytes_per_second = static_cast<double>(g_bitsPerSample) * g_channels * g_sampleRate / 8.0;
        // While paused, the status keeps the pause text that on_pause set.
        if (bytes_per_second > 0 && state_ == State::kRecording) {
            const double seconds = static_cast<double>(g_capturedBytes.load()) / bytes_per_second;
            const QString format = capture::g_mode == 1
                                       ? QStringLiteral("正在音频EXE文件录音.......  已录音[%1]秒")
                                       : QStringLiteral("正在WAV录音.........  已录音[%1]秒");
            set_status(format.arg(seconds, 0, 'f', 3));
            // The free notice applies only to WAV recordings.
            if (capture::g_mode == 0) maybe_show_free_notice(seconds);
        }
        return;
    }
    // During a stop or a review, source changes wait; stop_finished checks the flag again itself.
    if (state_ == State::kStopping || state_ == State::kReviewing) return;
    finish_reconnect();
    if (sources_changed_.exchange(false)) {
        refresh_sources();
    } else if (!server_.connected()) {
        // Shown at once; a new connection is tried every few seconds.
        if (state_ != State::kNoDevice) {
            refresh_sources();
        } else if (++reconnect_ticks_ >= 10) {
            reconnect_ticks_ = 0;
            start_reconnect();
        }
    }
}

void CRecorderDlg::maybe_show_free_notice(double seconds) {
    // Once per whole minute recorded. The count can jump by more than a
    // tick's worth when the server delivers sound in bursts, so a minute
    // mark passed between two ticks still counts.
    const auto minute = static_cast<int64_t>(seconds) / 60;
    if (minute < 1 || minute <= free_notice_minute_) return;
    free_notice_minute_ = minute;
    // Once per minute mark, and never modal: Pause and Stop stay usable
    // while it is shown, and a box still open is raised, not stacked.
    if (free_notice_) {
        free_notice_->raise();
        return;
    }
    auto* box = new QMessageBox(QMessageBox::Information, QString::fromUtf8(kMessageCaption),
                                QStringLiteral("这是岚溪声海免费的录音产品，谢谢使用"), QMessageBox::Ok, this);
    box->setObjectName(QStringLiteral("freeNotice"));
    box->setWindowModality(Qt::NonModal);
    box->setAttribute(Qt::WA_DeleteOnClose);
    free_notice_ = box;
    box->show();
}

void CRecorderDlg::on_volume_moved(int value) {
    const int record = selected_source_record();
    if (record < 0) return;
    capture::CInputMixer mixer(server_, record);
    mixer.set_volume(value);
}

// A negative index or one past the list is ignored.
void CRecorderDlg::on_source_chosen(int index) {
    if (index < 0 || index >= static_cast<int>(listed_.size())) return;
    selected_source_ = index;
    capture::g_mode = tabs_->currentIndex() == 1 ? 1 : 0;
    // Choosing a source clears the WAV format (set_source_channels), so a format must be chosen
    // again for it.
    format_page_->set_source_channels(g_sources[static_cast<size_t>(listed_[static_cast<size_t>(index)])].channels);
    show_source_volume();
}

void CRecorderDlg::on_display() {
    // Cycles the live display's four looks; the display draws with them.
    static constexpr uint32_t kColours[4][3] = {{0x1E78FF, 0x0080C4, 0xFFC33C},
                                                {0xB95F00, 0xA8A800, 0x40FE80},
                                                {0xE16428, 0xC48000, 0xFFFF00},
                                                {0x808080, 0x404040, 0xFFFFFF}};
    // The style counts 1 to 4 and then wraps: after style 4, style 1 and its colour row are used
    // again.
    int style = capture::g_displayStyle.load() + 1;
    if (style > 4) style = 1;
    capture::g_displayStyle = style;
    capture::g_displayColour1 = kColours[style - 1][0];
    capture::g_displayColour2 = kColours[style - 1][1];
    capture::g_displayColour3 = kColours[style - 1][2];
}

void CRecorderDlg::on_hide() {
    // Without a notification area a hidden window could not be brought
    // back: say so and stay. VEXA_ASSUME_TRAY=1 says there is one where Qt
    // cannot tell (the window tests, some desktops).
    const char* assume = std::getenv("VEXA_ASSUME_TRAY");
    // A value of exactly "1" in VEXA_ASSUME_TRAY counts; any other value does not.
    const bool tray_exists = QSystemTrayIcon::isSystemTrayAvailable() || (assume != nullptr && *assume == '1');
    if (!tray_exists) {
        message(QStringLiteral("桌面没有通知区域（系统托盘），声海录音机无法隐藏成小图标。"),
                QStringLiteral("可以把窗口最小化到任务栏。"));
        return;
    }
    // The icon is created on the first hide and reused after that.
    if (tray_ == nullptr) {
        tray_ = new QSystemTrayIcon(ui::resource_icon(128), this);
        tray_->setToolTip(QString::fromUtf8(kProgramName));
        connect(tray_, &QSystemTrayIcon::activated, this, &CRecorderDlg::on_tray_activated);
    }
    tray_->show();
    hide();
    capture::g_windowShown = false;
}

void CRecorderDlg::on_tray_activated(QSystemTrayIcon::ActivationReason reason) {
    // Only a double click acts, and it toggles: it hides the window if it is shown and brings it
    // back if hidden.
    if (reason != QSystemTrayIcon::DoubleClick) return;
    if (capture::g_windowShown.load()) {
        hide();
        capture::g_windowShown = false;
    } else {
        showNormal();
        raise();
        activateWindow();
        capture::g_windowShown = true;
    }
}

void CRecorderDlg::on_about() {
    update();
    CInfoDlg box(this);
    box.exec();
    update();
}

void CRecorderDlg::on_window_about() {
    CAboutDlg box(this);
    box.exec();
}

void CRecorderDlg::contextMenuEvent(QContextMenuEvent* event) {
    show_window_menu(event->globalPos());
    event->accept();
}

void CRecorderDlg::show_window_menu(const QPoint& global) {
    // The window menu: Qt windows have no system menu to carry the About
    // item, so it is here (right click, or the menu key).
    QMenu menu(this);
    menu.setObjectName(QStringLiteral("windowMenu"));
    QAction* about = menu.addAction(ui::resource_icon(128), QStringLiteral("关于 vexarecord(&A)..."));
    about->setProperty("commandId", 16);
    // Queued, so the About dialog opens after the menu's own exec has returned.
    connect(about, &QAction::triggered, this, &CRecorderDlg::on_window_about, Qt::QueuedConnection);
    menu.exec(global);
}

void CRecorderDlg::show_display_frame() {
    // The flag is cleared before the frame is taken, so a frame that becomes ready meanwhile posts
    // another call instead of being missed.
    frame_posted_.store(false, std::memory_order_release);
    std::optional<display::DisplayFrame> frame = display_.take_frame();
    if (!frame) return;
    if (!frame->waveform.isNull()) display_area_->set_picture(frame->waveform);
    if (!frame->spectrum.isNull()) {
        // The box takes the spectrum's size, at the picture's top-left
        // corner; where it shrank the picture behind it shows.
        const QSize frame_extra = banner_->size() - banner_->contentsRect().size();
        const QSize wanted = frame->spectrum.size() + frame_extra;
        if (banner_->size() != wanted) banner_->setGeometry(QRect(picture_->contentsRect().topLeft(), wanted));
        banner_->set_picture(frame->spectrum);
    }
}

void CRecorderDlg::banner_tick() {
    static const QString kLines[2][3] = {
        {QStringLiteral("欢迎使用岚溪声海免费绿色的声海录音机 该软件实现话筒/线路/任意播放器声音抓取等"),
         QStringLiteral("不限时录音并保存WAV/声海音频EXE功能，同时提供噪音过滤、回放、裁减及采样率通道"),
         QStringLiteral("等录音格式设置。岚溪声海还有更多免费软件，欢迎访问岚溪声海网站下载使用。")},
        {QStringLiteral("岚溪声海其他免费产品：声海音频转换器 支持WAV/MP3/声海音频EXE相互转换"),
         QStringLiteral("声海MP3剪辑器 无损剪切合并MP3  声海变速播放器 不变调变速播放"),
         QStringLiteral("声海屏幕录像机 录制屏幕与声音  更多产品请访问岚溪声海网站")},
    };
    const QSize size = display_area_->contentsRect().size();
    // Nothing is drawn before the area has a size.
    if (size.width() <= 0 || size.height() <= 0) return;
    const display::IdleBanner::Step step = idle_banner_.tick(size.width(), size.height());
    display::BannerLook look;
    look.colour_set = step.colour_set;
    look.style = capture::g_displayStyle.load();
    look.second_colour = QColor(QRgb(capture::g_displayColour2.load()));
    look.third_colour = QColor(QRgb(capture::g_displayColour3.load()));
    // Lines are 12 pixels apart. The CJK faces draw their ideographs nearly
    // as tall as the pixel size, so 11 leaves the lines a pixel apart.
    look.font = font();
    look.font.setPixelSize(11);
    look.palette = palette();
    QImage image(size, QImage::Format_RGB32);
    // line_set counts from 1, so 1 picks the first group of three lines and 2 the second.
    const QString(&lines)[3] = kLines[step.line_set - 1];
    display::DrawBanner(image, look, step.x, step.y, lines[0], lines[1], lines[2]);
    display_area_->set_picture(image);
}

bool CRecorderDlg::leave_allowed() {
    // During a review, leaving is refused without a message.
    if (state_ == State::kReviewing) return false;
    if (state_ == State::kRecording || state_ == State::kPaused || state_ == State::kStopping) {
        message(QStringLiteral("现在正在录音，请停止录音后退出应用程序"));
        return false;
    }
    return true;
}

void CRecorderDlg::on_exit() {
    // Before leaving, the display is told the window is gone, the timer stopped, the take deleted,
    // and pending saves awaited.
    if (!leave_allowed()) return;
    capture::g_windowShown = false;
    status_timer_.stop();
    take_.close();
    take_folder_.delete_takes();
    review::CRecordSaveDlg::wait_for_saves_on_disk();
    // The product page opens only if a recording has been opened during this run.
    if (recorded_this_session_) QDesktopServices::openUrl(QUrl(QString::fromUtf8(kProductPage)));
    accept();
}

void CRecorderDlg::keyPressEvent(QKeyEvent* event) {
    // Escape must not close the recorder (and with it a recording).
    if (event->key() == Qt::Key_Escape) {
        event->accept();
        return;
    }
    ui::SkinnedDialog::keyPressEvent(event);
}

void CRecorderDlg::reject() {
    // Closing the window goes through the same check and cleanup as Exit, without opening the
    // product page.
    if (!leave_allowed()) return;
    status_timer_.stop();
    take_.close();
    take_folder_.delete_takes();
    review::CRecordSaveDlg::wait_for_saves_on_disk();
    ui::SkinnedDialog::reject();
}

}  // namespace vexa::app
