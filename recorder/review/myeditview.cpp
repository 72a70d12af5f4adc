#include "myeditview.h"

#include "bevel.h"

#include <QFontMetrics>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QPalette>
#include <QScrollBar>

#include <algorithm>
#include <cstdlib>
#include <vector>

namespace vexa::review {

namespace {

using ui::thin_pen;

QPen wide_pen(QColor colour) {
    return QPen(colour, 3, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin);
}

// Columns and rows of the view's layout for a client area of `size`.
struct Geometry {
    int width = 0;
    int height = 0;
    int half = 0;  // half height of the waveform; also the midline's row
    int wave = 1;  // H: rows of the waveform band, 2 * half + 1

    explicit Geometry(QSize size)
        : width(size.width()), height(size.height()), half(std::max(0, (size.height() - 12) / 2)),
          wave(2 * half + 1) {}
};

constexpr int kGridStep = 10;    // columns between grid lines: a fifth of a second
constexpr int kSecondStep = 50;  // columns per second: ticks and time labels
constexpr int kMarkerReach = 4;  // pixels either side of a marker that grab it
constexpr int kRaisedBarDarkenStep = 51;  // the view's bars shade their lower edges more steeply than a panel

// The marker shape: two strokes on each side of the stem at top and bottom
// (left strokes only when `left`, right ones only when `right`), the stem,
// and a black shadow line to its right.
void draw_marker(QPainter& painter, int x, int wave, QColor colour, bool left, bool right) {
    painter.setPen(wide_pen(colour));
    if (left) {
        painter.drawLine(x - 3, 0, x, 5);
        painter.drawLine(x - 3, wave + 5, x, wave);
    }
    if (right) {
        painter.drawLine(x + 3, 0, x, 5);
        painter.drawLine(x + 3, wave + 5, x, wave);
    }
    painter.drawLine(x, 5, x, wave);
    painter.setPen(thin_pen(Qt::black));
    painter.drawLine(x + 1, 5, x + 1, wave);
    painter.drawLine(x + 4, 0, x + 1, 5);
    painter.drawLine(x - 2, wave + 5, x + 1, wave + 1);
}

// The drag cursor, inverted into what lies beneath so that it shows on
// every colour. One stroked path, so where strokes meet a pixel is
// inverted once and not twice.
void draw_drag_cursor(QPainter& painter, int x, int wave) {
    QPainterPath path;
    if (x > 2) {
        path.moveTo(x - 2, 0);
        path.lineTo(x, 3);
        path.moveTo(x - 2, wave + 3);
        path.lineTo(x, wave);
    }
    path.moveTo(x + 2, 0);
    path.lineTo(x, 3);
    path.moveTo(x + 2, wave + 3);
    path.lineTo(x, wave);
    path.moveTo(x, 3);
    path.lineTo(x, wave);
    painter.save();
    painter.setCompositionMode(QPainter::RasterOp_NotSourceXorDestination);
    painter.strokePath(path, wide_pen(colorref(0xFF00FF)));
    painter.restore();
}

// The time scale has 11 or 12 rows below the waveform band: the default
// label font is the widget's face with a line (ascent and descent) of at
// most 12 pixels, so digits are not cut off at the bottom.
QFont default_label_font(QFont font) {
    for (int pixels = 12; pixels > 6; --pixels) {
        font.setPixelSize(pixels);
        if (QFontMetrics(font).height() <= 12) break;
    }
    return font;
}

}  // namespace

void raised_bar(QPainter& painter, const QPalette& palette, QColor base, int left, int top, int right,
                int bottom) {
    ui::draw_bevel_panel(painter, palette, base, left, top, right, bottom, kRaisedBarDarkenStep);
}

QString time_label(const LevelTable& table, int32_t column) {
    const double seconds = table.seconds(column);
    if (seconds < 1.0) return QStringLiteral("0秒");
    return QString::asprintf("%.1f", seconds);
}

myeditview::myeditview(QWidget* parent) : QAbstractScrollArea(parent) {
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOn);  // a bar that came and went would change the width it depends on
    setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    horizontalScrollBar()->setSingleStep(kGridStep);
    viewport()->setMouseTracking(true);  // the cursor turns to a cross over a marker
    viewport()->setAttribute(Qt::WA_OpaquePaintEvent);  // every paint covers the whole client area
    label_font_ = default_label_font(font());
    update_scroll_range();
}

myeditview::~myeditview() = default;

void myeditview::reset_display_state() {
    table_ = LevelTable{};
    scale_max0_ = 1;
    scale_max1_ = 1;
    start_marker_ = 0;
    end_marker_ = 0;
    edit_mode_ = false;
    play_position_ = -1;
    end_drag();
    update_scroll_range();
    viewport()->update();
}

void myeditview::set_levels(LevelTable table) {
    table_ = std::move(table);
    // Every column drawn reads its levels and its offset.
    const size_t held = std::min({table_.level0.size(), table_.level1.size(),
                                  table_.offset.empty() ? size_t{0} : table_.offset.size() - 1});
    table_.count = static_cast<int32_t>(std::clamp<int64_t>(table_.count, 0, static_cast<int64_t>(held)));

    const int floor = table_.bits > 8 ? 100 : 1;
    scale_max0_ = floor;
    scale_max1_ = floor;
    for (int32_t k = 0; k < table_.count; ++k) {
        scale_max0_ = std::max<int>(scale_max0_, table_.level0[static_cast<size_t>(k)]);
        scale_max1_ = std::max<int>(scale_max1_, table_.level1[static_cast<size_t>(k)]);
    }
    const int last = std::max(0, table_.count - 1);
    start_marker_ = std::clamp(start_marker_, 0, last);
    end_marker_ = std::clamp(end_marker_, 0, last);
    update_scroll_range();
    viewport()->update();
}

void myeditview::set_label_font(const QFont& font) {
    label_font_ = font;
    viewport()->update();
}

void myeditview::set_start_marker(int column) {
    start_marker_ = std::clamp(column, 0, std::max(0, table_.count - 1));
    viewport()->update();
}

void myeditview::set_end_marker(int column) {
    end_marker_ = std::clamp(column, 0, std::max(0, table_.count - 1));
    viewport()->update();
}

void myeditview::set_edit_mode(bool on) {
    edit_mode_ = on;
    if (!on) end_drag();
    viewport()->update();
}

int myeditview::scroll_position() const { return horizontalScrollBar()->value(); }

void myeditview::scroll_to(int column) { horizontalScrollBar()->setValue(column); }

int myeditview::client_width() const { return viewport()->width(); }

int myeditview::wave_height() const { return Geometry(viewport()->size()).wave; }

void myeditview::notify(int code, int column) {
    switch (code) {
    case VIEW_LEVELS_READY:
        if (table_.count - scroll_position() >= client_width()) {
            update_scroll_range();
            scroll_to(horizontalScrollBar()->maximum());
        }
        viewport()->update();
        break;
    case VIEW_PLAY_POSITION:
        if (column > scroll_position() + client_width()) scroll_to(column - 10);
        play_position_ = column;
        viewport()->update();
        break;
    default:
        break;
    }
}

void myeditview::clear_play_position() {
    play_position_ = -1;
    viewport()->update();
}

void myeditview::render(QPainter& painter, QSize size, int scroll) const {
    const Geometry g(size);
    const QPalette& pal = palette();
    const int count = table_.count;
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing, false);
    if (count <= 0) {
        raised_bar(painter, pal, colorref(0x802000), 0, 0, g.width, g.height);
        painter.restore();
        return;
    }
    // Past the end of a take shorter than the view: the dark blue of the
    // empty view, so the view reads as one panel.
    painter.fillRect(QRect(QPoint(0, 0), size), colorref(0x401000));

    // The columns in sight, with two more on each side so that lines and
    // envelopes join those beyond the edges.
    const int first = std::clamp(scroll - 2, 0, count);
    const int end = std::clamp(scroll + g.width + 2, 0, count);
    const int mid = g.half;
    const int wave = g.wave;
    const double scale0 = static_cast<double>(g.half) / scale_max0_;
    const double scale1 = static_cast<double>(g.half) / scale_max1_;
    const auto top_of = [&](int x) { return mid - static_cast<int>(table_.level0[static_cast<size_t>(x)] * scale0); };
    const auto bottom_of = [&](int x) { return mid + static_cast<int>(table_.level1[static_cast<size_t>(x)] * scale1); };

    painter.translate(-scroll, 0);
    raised_bar(painter, pal, colorref(0x240100), 0, 0, count, g.height);

    // Bands of blue, brightest at the midline, four rows each.
    int band_top = 0;
    for (int y = 1; y <= 2 * g.half - 1; ++y) {
        if (y % 4 != 0 && y != 2 * g.half - 1) continue;
        const int c = std::clamp(255 - 10 * std::abs(y - g.half), 0, 255);
        painter.fillRect(QRect(first, band_top, end - first, y - band_top), QColor(c / 4, c / 4, c));
        band_top = y;
    }

    if (edit_mode_) raised_bar(painter, pal, colorref(0xFF0000), start_marker_, 0, end_marker_, wave);

    std::vector<QLine> lines;
    lines.reserve(static_cast<size_t>(end - first) + 1);
    painter.setPen(thin_pen(colorref(0x000F00)));
    for (int x = (first + kGridStep - 1) / kGridStep * kGridStep; x < end; x += kGridStep)
        lines.emplace_back(x, 0, x, wave);
    painter.drawLines(lines.data(), static_cast<int>(lines.size()));

    // Ticks a column before each second; labels reach 50 pixels right of
    // their second, so one that starts left of the view may still show.
    const int first_second = std::max(0, first - kSecondStep) / kSecondStep * kSecondStep;
    lines.clear();
    painter.setPen(thin_pen(colorref(0x0505FF)));
    for (int x = first_second; x < std::min(count, end + 1); x += kSecondStep)
        lines.emplace_back(x - 1, 0, x - 1, wave + 8);
    painter.drawLines(lines.data(), static_cast<int>(lines.size()));

    // Bars, one colour at a time.
    std::vector<QLine> selected;
    lines.clear();
    for (int x = first; x < end; ++x) {
        const QLine bar(x, top_of(x), x, bottom_of(x));
        if (bar.y1() == bar.y2()) continue;  // no level: a line of no length paints nothing
        (x >= start_marker_ && x < end_marker_ ? selected : lines).push_back(bar);
    }
    painter.setPen(thin_pen(colorref(0x00FFFF)));
    painter.drawLines(lines.data(), static_cast<int>(lines.size()));
    painter.setPen(thin_pen(colorref(edit_mode_ ? 0x0000FF : 0xFF00FF)));
    painter.drawLines(selected.data(), static_cast<int>(selected.size()));

    // Envelopes just outside the bars: channel 0 above in white, channel 1
    // below in black, both starting from the midline at column 0.
    QPolygon upper;
    QPolygon lower;
    upper.reserve(end - first + 1);
    lower.reserve(end - first + 1);
    if (first == 0) {
        upper << QPoint(0, mid);
        lower << QPoint(0, mid);
    }
    for (int x = first; x < end; ++x) {
        upper << QPoint(x, top_of(x) - 1);
        lower << QPoint(x, bottom_of(x) + 1);
    }
    painter.setPen(thin_pen(Qt::white));
    painter.drawPolyline(upper);
    painter.setPen(thin_pen(Qt::black));
    painter.drawPolyline(lower);

    painter.setPen(thin_pen(colorref(0x00FF00)));
    painter.drawLine(first, mid, end, mid);
    painter.drawLine(first, wave, end, wave);
    painter.setPen(thin_pen(Qt::black));
    painter.drawLine(first, wave - 1, end, wave - 1);

    painter.setFont(label_font_);
    const int label_height = std::max(0, g.height - wave);
    for (int x = first_second; x < std::min(count, end); x += kSecondStep) {
        const QString text = time_label(table_, x);
        painter.setPen(Qt::black);
        painter.drawText(QRect(x - 1, wave - 1, kSecondStep, label_height), Qt::AlignLeft | Qt::AlignTop, text);
        painter.setPen(Qt::white);
        painter.drawText(QRect(x, wave, kSecondStep, label_height), Qt::AlignLeft | Qt::AlignTop, text);
    }

    // Markers, progress and the drag cursor in client coordinates.
    painter.translate(scroll, 0);
    if (start_marker_ >= scroll) {
        const int x = start_marker_ - scroll;
        draw_marker(painter, x, wave, colorref(0x0000FF), x > 3, true);
    }
    if (end_marker_ > scroll) {
        const int x = end_marker_ - scroll;
        draw_marker(painter, x, wave, colorref(0x00FF00), x > 3, x > 3);
    }
    if (play_position_ >= 0)
        raised_bar(painter, pal, colorref(0x00FF00), start_marker_ - scroll, g.half - 3, play_position_ - scroll,
                   g.half + 3);
    if (drag_target_ != 0 && drag_x_ >= 0) draw_drag_cursor(painter, drag_x_, wave);
    painter.restore();
}

void myeditview::paintEvent(QPaintEvent*) {
    QPainter painter(viewport());
    render(painter, viewport()->size(), scroll_position());
}

void myeditview::resizeEvent(QResizeEvent* event) {
    QAbstractScrollArea::resizeEvent(event);
    update_scroll_range();
}

void myeditview::scrollContentsBy(int, int) { viewport()->update(); }

int myeditview::marker_near(int x) const {
    const int scroll = scroll_position();
    if (std::abs(x - (start_marker_ - scroll)) <= kMarkerReach) return 1;
    if (std::abs(x - (end_marker_ - scroll)) <= kMarkerReach) return 2;
    return 0;
}

bool myeditview::in_wave_band(int y) const { return y > 0 && y < wave_height(); }

int myeditview::column_at(int x) const {
    // A release or double-click past the last column places the marker on
    // the last column, never beyond the table.
    return std::clamp(x + scroll_position(), 0, std::max(0, table_.count - 1));
}

void myeditview::place_marker(int which, int column) {
    viewport()->update();
    if (which == 1 && column + 2 < end_marker_) {
        start_marker_ = column;
        emit view_notify(VIEW_START_MOVED, column);
    } else if (which == 2 && column > start_marker_ + 2) {
        end_marker_ = column;
        emit view_notify(VIEW_END_MOVED, column);
    }
}

void myeditview::end_drag() {
    drag_target_ = 0;
    drag_x_ = -1;
    viewport()->setCursor(Qt::ArrowCursor);
}

void myeditview::mousePressEvent(QMouseEvent* event) {
    const QPoint p = event->position().toPoint();
    if (event->button() != Qt::LeftButton || !edit_mode_ || !in_wave_band(p.y()) || table_.count <= 0) return;
    drag_target_ = marker_near(p.x());
    if (drag_target_ == 0) return;
    drag_x_ = p.x();
    viewport()->setCursor(Qt::CrossCursor);
    viewport()->update();
}

void myeditview::mouseMoveEvent(QMouseEvent* event) {
    const QPoint p = event->position().toPoint();
    if (!edit_mode_ || !in_wave_band(p.y())) {
        if (drag_target_ == 0) viewport()->setCursor(Qt::ArrowCursor);
        return;
    }
    if (drag_target_ != 0) {
        drag_x_ = p.x();
        viewport()->update();
        return;
    }
    viewport()->setCursor(marker_near(p.x()) != 0 ? Qt::CrossCursor : Qt::ArrowCursor);
}

void myeditview::mouseReleaseEvent(QMouseEvent* event) {
    if (event->button() != Qt::LeftButton || drag_target_ == 0) return;
    const QPoint p = event->position().toPoint();
    const int target = drag_target_;
    end_drag();
    // A release off the waveform band drops the drag and leaves the markers.
    if (edit_mode_ && in_wave_band(p.y()))
        place_marker(target, column_at(p.x()));
    else
        viewport()->update();
}

void myeditview::mouseDoubleClickEvent(QMouseEvent* event) {
    const QPoint p = event->position().toPoint();
    if (event->button() != Qt::LeftButton || !in_wave_band(p.y()) || table_.count <= 0) return;
    if (start_choice_)
        place_marker(1, column_at(p.x()));
    else if (end_choice_)
        place_marker(2, column_at(p.x()));
    if (start_choice_ || end_choice_) end_drag();
}

void myeditview::update_scroll_range() {
    QScrollBar* bar = horizontalScrollBar();
    const int width = client_width();
    bar->setPageStep(std::max(1, width));
    bar->setRange(0, std::max(0, table_.count - width));
}

}  // namespace vexa::review
