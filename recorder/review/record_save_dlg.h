// The review and save window: shown after a recording stops (or for a take
// left by an earlier run). It shows the whole take in the waveform view,
// plays the take or the selected stretch, lets the user choose the stretch
// with the view's markers or the slider, saves the stretch as a WAV file,
// or gives the take up. When it closes it leaves a result text for the main
// window's status line.
//
// The take is never lost by this window: it is disposed of only after a
// save has completed, or after the user confirmed giving it up. A failed
// save says why and keeps the take and the window.
//
// Threads: window thread. The level table is read and the WAV file written
// on worker threads (a progress dialog shows when they take longer than
// half a second); playback runs on the playback engine's worker, whose
// reports are posted to the window thread.
#ifndef VEXA_REVIEW_RECORD_SAVE_DLG_H
#define VEXA_REVIEW_RECORD_SAVE_DLG_H

#include "exe_scramble.h"
#include "level_table.h"
#include "playback_engine.h"
#include "session.h"
#include "skinned_dialog.h"

#include <QDialog>
#include <QPointer>
#include <QString>

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <thread>

class QCheckBox;
class QProgressDialog;
class QSlider;

namespace vexa::capture {
class TakeFolder;
}

namespace vexa::ui {
class ColourLabel;
class IconButton;
class IconCheckBox;
}  // namespace vexa::ui

namespace vexa::review {

class myeditview;

// The take the window reviews.
struct ReviewTake {
    std::string path;        // the take file: raw PCM, no header
    int32_t rate = 44100;    // Hz
    int32_t channels = 2;    // 1 or 2
    int32_t bits = 16;       // 8 or 16
    int32_t mode = 0;        // 0 WAV recording, 1 audio EXE recording
    int32_t buffer_size = 4096;  // the capture buffer size of the recording (playback blocks)
    uint64_t bytes = 0;      // the take's recorded length
    // Audio EXE recordings: the settings and the scramble key material of
    // the recording, for the audio EXE it is saved as.
    capture::ExeRecordingSettings exe;
    exe::ScrambleKey key{};
};

class CRecordSaveDlg : public ui::SkinnedDialog, private PlaybackListener {
    Q_OBJECT
public:
    static constexpr int kResourceId = 155;

    enum class Outcome {
        kOpen,       // still open, or closed without a decision
        kSaved,      // saved; the take is gone
        kDiscarded,  // given up; the take is gone
        kKept,       // kept in the take folder for a later run
    };

    // `folder` disposes of the take and must outlive the window.
    CRecordSaveDlg(ReviewTake take, const capture::TakeFolder& folder, QWidget* parent = nullptr);
    ~CRecordSaveDlg() override;

    const QString& result_text() const { return result_text_; }
    Outcome outcome() const { return outcome_; }
    const QString& status_text() const;
    int start_column() const { return start_column_; }
    int end_column() const { return end_column_; }
    myeditview* view() const { return view_; }
    // The level table is being read.
    bool scanning() const { return scan_thread_.joinable(); }

    // A saved file is handed back at once and written to the disk in the
    // background; the take it was saved from is kept (and offered at the
    // next start, should the program end first) until the file is on disk.
    // Waits until every such file is on disk and its take is gone: call it
    // before the take folder goes.
    static void wait_for_saves_on_disk();

    // Where playback goes (tests play into a sink of their own); empty:
    // the server's default sink.
    void set_playback_sink(std::string sink) { playback_sink_ = std::move(sink); }

protected:
    void showEvent(QShowEvent* event) override;
    void reject() override;  // Escape and the close box ask as Return does

private:
    void build_controls();
    void start_scan();
    void scan_finished();
    void on_play();
    void on_pause();
    void on_stop();
    void on_save();
    void on_return();
    void on_edit(bool checked);
    void on_start_choice(bool checked);
    void on_end_choice(bool checked);
    void on_slider(int value);
    void on_view_notify(int code, int column);
    void save_take();
    void save_finished();
    void dispose_take();
    void set_status(const QString& text);
    void set_slider_range(int low, int high, int position);
    void scroll_to_start_marker();
    void scroll_to_end_marker();
    void show_selection(int decimals);
    double seconds_of(int column) const;
    void message(const QString& text, const QString& detail = {});
    void set_controls_for_playback(bool playing);
    void close_with(Outcome outcome, const QString& result);

    // PlaybackListener: on the playback worker; posted to the window thread.
    void playback_status(const std::string& text) override;
    void playback_position(int32_t column) override;
    void playback_ended() override;
    void on_playback_ended();

    ReviewTake take_;
    const capture::TakeFolder& folder_;
    QString result_text_;
    Outcome outcome_ = Outcome::kOpen;
    int start_column_ = 0;
    int end_column_ = 0;
    std::string playback_sink_;

    // Controls.
    ui::IconButton* play_button_ = nullptr;
    ui::IconButton* pause_button_ = nullptr;
    ui::IconButton* stop_button_ = nullptr;
    ui::IconButton* save_button_ = nullptr;
    ui::IconButton* return_button_ = nullptr;
    ui::IconButton* edit_button_ = nullptr;
    ui::IconCheckBox* start_choice_ = nullptr;
    ui::IconCheckBox* end_choice_ = nullptr;
    QSlider* slider_ = nullptr;
    ui::ColourLabel* status_line_ = nullptr;
    myeditview* view_ = nullptr;
    QString status_text_;
    bool setting_slider_ = false;  // the slider is being set by the window, not moved by the user

    // Reading the level table.
    std::thread scan_thread_;
    LevelScan scan_;
    std::atomic<uint64_t> scan_done_{0};
    QPointer<QProgressDialog> scan_progress_;

    // Saving.
    std::thread save_thread_;
    std::string save_path_;
    std::atomic<uint64_t> save_done_{0};
    std::atomic<bool> save_cancel_{false};
    bool save_ok_ = false;
    bool save_cancelled_ = false;
    bool save_open_failed_ = false;
    std::string save_error_;
    QPointer<QProgressDialog> save_progress_;

    // Playback: the view's flags while a playback runs, put back after it.
    bool saved_edit_mode_ = false;
    bool saved_start_choice_ = false;
    bool saved_end_choice_ = false;
    std::atomic<int32_t> pending_position_{-1};
    std::unique_ptr<PlaybackEngine> engine_;  // last member: its worker ends first
};

}  // namespace vexa::review

#endif
