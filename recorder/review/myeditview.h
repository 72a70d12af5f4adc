// The waveform selection view of the review window: the whole take as one
// vertical bar per column (a fiftieth of a second, one pixel wide), a time
// scale below, the selection between a start and an end marker, markers that
// can be dragged or placed by double-click in edit mode, and a progress bar
// along the midline while the take plays.
//
// The view owns the level table (level_table.h). It scrolls horizontally;
// x in the view is the column: client x = column - scroll position. Only
// the columns in sight are drawn, so a take of hours paints as fast as one
// of seconds.
//
// Threads: window thread only. The playback engine's position reports reach
// notify() on the window thread (a blocking queued call).
#ifndef VEXA_REVIEW_MYEDITVIEW_H
#define VEXA_REVIEW_MYEDITVIEW_H

#include "level_table.h"

#include <QAbstractScrollArea>
#include <QColor>
#include <QFont>
#include <QString>

#include <cstdint>

class QPainter;
class QPalette;

namespace vexa::review {

// A colour given as 0x00BBGGRR (red in the low byte).
constexpr QColor colorref(uint32_t bgr) {
    return QColor(static_cast<int>(bgr & 0xFF), static_cast<int>((bgr >> 8) & 0xFF),
                  static_cast<int>((bgr >> 16) & 0xFF));
}

// Draws a raised bar of `base` colour over columns left..right - 1 and rows
// top..bottom - 1: the bevel panel of ui/bevel.h with its lower and right
// edges darkened in steps of 51. Draws nothing when right <= left.
void raised_bar(QPainter& painter, const QPalette& palette, QColor base, int left, int top, int right,
                int bottom);

// The time-scale label of `column`: the seconds from the start of the take
// to the start of the column with one decimal, "0秒" below one second.
QString time_label(const LevelTable& table, int32_t column);

// The private message between the review window, its view and the playback
// engine: a code and a column.
inline constexpr int WM_VIEW_NOTIFY = 0x9999;
enum ViewNotifyCode : int {
    VIEW_LEVELS_READY = 7777,   // review window -> view; column 0
    VIEW_PLAY_POSITION = 8888,  // playback -> view; the column now playing
    VIEW_START_MOVED = 9991,    // view -> review window; the new start marker
    VIEW_END_MOVED = 9992,      // view -> review window; the new end marker
};

class myeditview : public QAbstractScrollArea {
    Q_OBJECT
public:
    explicit myeditview(QWidget* parent = nullptr);
    ~myeditview() override;

    // Empties the table, leaves edit mode, ends any drag.
    void reset_display_state();
    // Replaces the level table (and with it the recording format). Markers
    // are kept within the new table. A table whose vectors hold fewer
    // entries than its count is shown only as far as they reach.
    void set_levels(LevelTable table);
    const LevelTable& levels() const { return table_; }
    int column_count() const { return table_.count; }

    void set_label_font(const QFont& font);

    // Markers, in columns. Setters clamp to the table (0..count - 1; 0 for
    // an empty table) and repaint.
    int start_marker() const { return start_marker_; }
    int end_marker() const { return end_marker_; }
    void set_start_marker(int column);
    void set_end_marker(int column);

    bool edit_mode() const { return edit_mode_; }
    void set_edit_mode(bool on);
    // Set by the review window's marker choices: a double-click moves this
    // marker.
    bool start_choice() const { return start_choice_; }
    bool end_choice() const { return end_choice_; }
    void set_start_choice(bool on) { start_choice_ = on; }
    void set_end_choice(bool on) { end_choice_ = on; }

    int scroll_position() const;      // first column in sight
    void scroll_to(int column);       // as far as the scroll range allows
    int client_width() const;         // width of the visible area in pixels
    int wave_height() const;          // H: height of the waveform band; the time scale lies below

    // The private message, received: VIEW_LEVELS_READY (shows the end of a
    // take longer than the view) and VIEW_PLAY_POSITION (scrolls to keep
    // the position in sight and shows the progress bar from the start
    // marker to it). Other codes are ignored.
    void notify(int code, int column);
    // Removes the progress bar (the playback ended).
    void clear_play_position();
    int play_position() const { return play_position_; }  // -1 when none

    // Draws the view as it looks with `scroll` as the scroll position into
    // a client area of `size` (for the paint event, tests and benchmarks).
    void render(QPainter& painter, QSize size, int scroll) const;

signals:
    // VIEW_START_MOVED or VIEW_END_MOVED with the new column, after a drag
    // or a double-click placed a marker.
    void view_notify(int code, int column);

protected:
    // The mouse acts in edit mode on the waveform band only (0 < y < H).
    // A press within four pixels of a marker drags it; the release places it
    // on the column under the mouse (clamped to the table) when the markers
    // stay at least three columns apart, and reports it with view_notify. A
    // release off the band drops the drag. A double-click on the band places
    // the chosen marker (start_choice first) by the same rule.
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void scrollContentsBy(int dx, int dy) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;

private:
    // Which marker client x is within four pixels of: 1 start, 2 end, 0 none.
    int marker_near(int x) const;
    // The mouse acts only on the waveform band, strictly inside it.
    bool in_wave_band(int y) const;
    // x + scroll position, clamped to the table's columns.
    int column_at(int x) const;
    // Moves the start (1) or end (2) marker to `column` and reports it, when
    // that keeps the markers at least three columns apart; repaints either way.
    void place_marker(int which, int column);
    void end_drag();
    void update_scroll_range();

    LevelTable table_;
    QFont label_font_;
    int start_marker_ = 0;
    int end_marker_ = 0;
    bool edit_mode_ = false;
    bool start_choice_ = false;
    bool end_choice_ = false;
    int drag_target_ = 0;    // 0 none, 1 start marker, 2 end marker
    int drag_x_ = -1;        // client x of the drag cursor; -1 when none is drawn
    int play_position_ = -1;
    // The largest level of each channel over the whole table, at least 1
    // for 8-bit takes and 100 for 16-bit ones: the bars' full height, so
    // the scale does not change as the view scrolls and a faint take is
    // not blown up to full height.
    int scale_max0_ = 1;
    int scale_max1_ = 1;
};

}  // namespace vexa::review

#endif
