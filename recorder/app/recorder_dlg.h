// The main recorder window: the input source and its volume, the two
// settings pages (WAV recording and audio EXE recording), Record, Pause,
// Stop and Exit, and the status line that counts the seconds.
//
// States: Idle (sources found), No device (none found: Record disabled),
// Recording and Paused (source, volume and pages locked; Exit refused),
// and Stopping while a recording is being closed. A recording runs through
// a CaptureSession into the take file of the private take folder; one that
// ends by itself (disk full, source or sound server gone, size limit) stops
// as Stop would, and the status line says why. Stop opens the review and
// save window on the take; what it leaves (saved, given up) shows in the
// status line. At start-up a take left by a run that ended without saving
// is offered back: the user opens it in the review window or gives it up.
//
// While recording, the live display draws each captured buffer on its own
// thread; the window shows the newest waveform in the display area and the
// spectrum in the box in the top-left corner. While idle the status timer
// moves a banner through the display area. Display cycles the four looks;
// Hide puts the window into the notification area (refused, with a
// message, where the desktop has none); About opens the information box and
// the window menu (right click, the menu key, or the caption) the short
// About box. The window wears the skin when the desktop allows it.
//
// Threads: everything runs on the window thread. The sound layer's change
// notices and the capture session's end notice only set flags that the
// 300 ms status timer reads; closing a recording (which may wait for the
// disk) runs on a worker thread with a progress dialog after half a second.
#ifndef VEXA_APP_RECORDER_DLG_H
#define VEXA_APP_RECORDER_DLG_H

#include "banner.h"
#include "capture_session.h"
#include "display_thread.h"
#include "record_save_dlg.h"
#include "skinned_dialog.h"
#include "sources.h"
#include "take_file.h"

#include <QDialog>
#include <QPointer>
#include <QString>
#include <QSystemTrayIcon>
#include <QTimer>

#include <atomic>
#include <cstdint>
#include <future>
#include <memory>
#include <string>
#include <thread>
#include <vector>

class QMessageBox;
class QProgressDialog;
class QSlider;

namespace vexa::ui {
class ColourComboBox;
class ColourLabel;
class CPageTab;
class IconButton;
class PictureLabel;
}  // namespace vexa::ui

namespace vexa::app {

class CFormatPage;
class COutputPage;

class CRecorderDlg : public ui::SkinnedDialog {
    Q_OBJECT
public:
    static constexpr int kResourceId = 102;
    static constexpr int kStatusTimerId = 101;
    static constexpr int kStatusTimerMs = 300;

    enum class State { kIdle, kNoDevice, kRecording, kPaused, kStopping, kReviewing };

    explicit CRecorderDlg(QWidget* parent = nullptr);
    ~CRecorderDlg() override;

    // The start-up sequence. false when the window cannot work (no sound
    // server, the take folder unusable); the user has been told why and the
    // window should close.
    bool start_up();

    State state() const;
    const QString& status_text() const;
    // The take kept at start-up from a run that ended without saving;
    // empty when there was none.
    const std::string& kept_leftover() const { return kept_leftover_; }
    // The review window while it is open; nullptr otherwise.
    review::CRecordSaveDlg* review_window() const { return review_; }
    const vexa::capture::TakeFolder& take_folder() const { return take_folder_; }
    // The live display of the recording running or last run.
    const display::DisplayThread& live_display() const { return display_; }
    // The notification-area icon once Hide has made it; nullptr before.
    QSystemTrayIcon* tray_icon() const { return tray_; }

protected:
    void contextMenuEvent(QContextMenuEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void reject() override;

private:
    void build_controls();
    void on_record();
    void on_pause();
    void on_stop();
    void on_exit();
    void on_display();
    void on_hide();
    void on_about();
    void on_window_about();
    void on_tray_activated(QSystemTrayIcon::ActivationReason reason);
    void show_window_menu(const QPoint& global);
    void show_display_frame();
    void banner_tick();
    void on_volume_moved(int value);
    void on_source_chosen(int index);
    void on_status_tick();

    // Fills the source list from g_sources. The source chosen before (when
    // given, and still there) stays chosen with its format; otherwise the
    // first is chosen with the start-up preset, as `preset` always does.
    void fill_source_list(bool preset, const sound::SourceEntry* chosen_before);
    void refresh_sources();
    void show_no_sources();
    void start_reconnect();
    void finish_reconnect();
    void show_source_volume();
    int selected_source_record() const;  // index into g_sources, -1 when none
    void apply_state(State state);
    void set_status(const QString& text);
    void message(const QString& text, const QString& detail = {});
    void begin_stop();
    void stop_finished();
    void maybe_show_free_notice(double seconds);
    void open_review(const review::ReviewTake& take, const QString& prefix);
    void review_finished();
    void offer_kept_takes();
    bool leave_allowed();

    // Controls.
    ui::IconButton* record_button_ = nullptr;
    ui::IconButton* pause_button_ = nullptr;
    ui::IconButton* stop_button_ = nullptr;
    ui::IconButton* display_button_ = nullptr;
    ui::IconButton* about_button_ = nullptr;
    ui::IconButton* exit_button_ = nullptr;
    ui::IconButton* contact_button_ = nullptr;
    ui::IconButton* support_button_ = nullptr;
    ui::IconButton* hide_button_ = nullptr;
    ui::ColourComboBox* source_list_ = nullptr;
    QSlider* volume_slider_ = nullptr;
    ui::CPageTab* tabs_ = nullptr;
    CFormatPage* format_page_ = nullptr;
    COutputPage* output_page_ = nullptr;
    ui::ColourLabel* status_line_ = nullptr;
    ui::PictureLabel* display_area_ = nullptr;  // 1017: the waveform, or the idle banner
    ui::PictureLabel* picture_ = nullptr;       // 1000: the picture behind the spectrum box
    ui::PictureLabel* banner_ = nullptr;        // 1018: the spectrum box, inside the picture
    QSystemTrayIcon* tray_ = nullptr;
    QTimer status_timer_;

    // Window state.
    State state_ = State::kIdle;
    QString status_text_;
    std::vector<int> listed_;   // list position -> index into g_sources
    int selected_source_ = -1;  // list position, -1 when none
    bool recorded_this_session_ = false;
    int display_width_ = 0;
    int display_height_ = 0;
    int64_t free_notice_minute_ = 0;  // last whole minute the notice was shown for
    QPointer<QMessageBox> free_notice_;
    int reconnect_ticks_ = 0;
    display::IdleBanner idle_banner_;

    // Sound and the take.
    sound::SoundServer server_;
    // A connection being made on a worker while the server is away (a hung
    // server takes seconds to give up on); the status timer collects it.
    std::future<std::unique_ptr<sound::SoundServer>> reconnect_;
    capture::TakeFolder take_folder_;
    capture::TakeFile take_;
    // Draws each captured buffer on its own thread, which the session starts
    // and joins; a drawn frame is posted to the window at most once until
    // the window has taken it.
    display::DisplayThread display_;
    std::atomic<bool> frame_posted_{false};
    std::unique_ptr<capture::CaptureSession> session_;
    std::thread stop_worker_;
    QPointer<QProgressDialog> stop_progress_;
    std::atomic<bool> sources_changed_{false};
    std::string kept_leftover_;
    QPointer<review::CRecordSaveDlg> review_;
    QString review_prefix_;            // said before the review window's result text
    std::vector<std::string> offers_;  // kept takes still to offer, oldest first
    exe::ScrambleKey exe_key_{};       // drawn when an audio EXE recording starts
};

}  // namespace vexa::app

#endif
