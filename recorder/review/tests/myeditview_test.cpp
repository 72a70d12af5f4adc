// The waveform selection view: what a paint shows (background, bar
// colours, scale, markers, progress, time scale), the marker drag and
// double-click rules, and the scrolling on the review window's and the
// playback's notifications. Pictures are rendered into images and read back
// pixel by pixel; the mouse is driven on a shown view. Also saves pictures
// of a realistic take under screenshots/ in the build tree.
#include "myeditview.h"
#include "offscreen_qt.h"

#include <QApplication>
#include <QDir>
#include <QImage>
#include <QPainter>
#include <QScrollBar>
#include <QTest>

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <memory>
#include <ostream>
#include <utility>
#include <vector>

void PrintTo(const QColor& c, std::ostream* os) {
    *os << "RGB(" << c.red() << ", " << c.green() << ", " << c.blue() << ")";
}

void PrintTo(const QString& s, std::ostream* os) { *os << '"' << s.toStdString() << '"'; }

namespace {

using namespace vexa::review;

[[maybe_unused]] const auto* const qt_environment =
    ::testing::AddGlobalTestEnvironment(new vexa::ui::testing::OffscreenQt<QApplication>("review_view_tests"));

using LevelFn = std::function<uint16_t(int)>;

// A table of `count` columns whose levels come from `level0` and `level1`
// (level1 is 0 for one channel), laid out as build_level_table lays it out.
LevelTable make_table(int count, int rate, int channels, int bits, const LevelFn& level0,
                      const LevelFn& level1 = {}) {
    LevelTable t;
    t.count = count;
    t.rate = rate;
    t.channels = channels;
    t.bits = bits;
    const uint64_t bytes = column_layout(rate, channels, bits).column_bytes;
    for (int k = 0; k <= count; ++k) t.offset.push_back(static_cast<uint64_t>(k) * bytes);
    for (int k = 0; k < count; ++k) {
        t.level0.push_back(level0(k));
        t.level1.push_back(channels == 2 ? (level1 ? level1(k) : level0(k)) : uint16_t{0});
    }
    return t;
}

LevelFn constant(uint16_t level) {
    return [level](int) { return level; };
}

QImage render_view(const myeditview& view, QSize size, int scroll) {
    QImage image(size, QImage::Format_RGB32);
    image.fill(Qt::gray);
    QPainter painter(&image);
    view.render(painter, size, scroll);
    return image;
}

// A client area 400 wide and 112 high: half height 50, so the midline is
// row 50 and the waveform band H is 101 rows.
const QSize kSize(400, 112);
constexpr int kMid = 50;
constexpr int kWave = 101;

const QColor kYellow(255, 255, 0);
const QColor kRed(255, 0, 0);
const QColor kGreen(0, 255, 0);
const QColor kMagenta(255, 0, 255);

int count_pixels(const QImage& image, QRect area, const std::function<bool(QColor)>& match) {
    int n = 0;
    for (int y = area.top(); y <= area.bottom(); ++y)
        for (int x = area.left(); x <= area.right(); ++x)
            if (match(image.pixelColor(x, y))) ++n;
    return n;
}

int count_pixels(const QImage& image, QRect area, QColor colour) {
    return count_pixels(image, area, [colour](QColor c) { return c == colour; });
}

// The cores of white text: the background below the waveform is dark.
int count_text(const QImage& image, QRect area) {
    return count_pixels(image, area, [](QColor c) { return c.red() > 200 && c.green() > 200 && c.blue() > 200; });
}

TEST(ViewColours, ColourrefIsRedInTheLowByte) {
    EXPECT_EQ(colorref(0x0000FF), QColor(255, 0, 0));
    EXPECT_EQ(colorref(0x0505FF), QColor(255, 5, 5));
    EXPECT_EQ(colorref(0x240100), QColor(0, 1, 0x24));
}

// Lighten leaves a channel that would pass 255 as it is; darken leaves one
// below 51 as it is. The face is two tints lighter than the base.
TEST(ViewColours, RaisedBarTintsSaturatePerChannel) {
    struct Case {
        uint32_t base;
        QColor face;    // C2, inside the bar
        QColor top;     // D1 along the top row
        QColor bottom;  // D2 along the bottom row
    };
    const Case cases[] = {
        {0x802000, QColor(54, 86, 182), QColor(0, 32, 77), QColor(0, 32, 26)},
        {0xFF0000, QColor(54, 54, 255), QColor(0, 0, 204), QColor(0, 0, 153)},
        {0x00FF00, QColor(54, 255, 54), QColor(0, 204, 0), QColor(0, 153, 0)},
        {0xE0F0FA, QColor(250, 240, 251), QColor(199, 189, 173), QColor(148, 138, 122)},
    };
    QPalette palette;
    palette.setColor(QPalette::Dark, QColor(160, 160, 160));
    palette.setColor(QPalette::Shadow, QColor(105, 105, 105));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.base);
        QImage image(40, 20, QImage::Format_RGB32);
        image.fill(Qt::gray);
        QPainter painter(&image);
        raised_bar(painter, palette, colorref(c.base), 2, 2, 30, 18);
        painter.end();
        EXPECT_EQ(image.pixelColor(15, 10), c.face);
        EXPECT_EQ(image.pixelColor(15, 2), c.top);
        EXPECT_EQ(image.pixelColor(15, 17), c.bottom);
        EXPECT_EQ(image.pixelColor(2, 10), colorref(c.base));  // left edge
        // Right of the bar: halfway between the two shadows (rounded
        // down), then the button shadow, then nothing.
        EXPECT_EQ(image.pixelColor(30, 10), QColor(132, 132, 132));
        EXPECT_EQ(image.pixelColor(31, 10), QColor(160, 160, 160));
        EXPECT_EQ(image.pixelColor(32, 10), QColor(Qt::gray));
    }
}

TEST(ViewColours, RaisedBarOfNoWidthDrawsNothing) {
    QImage image(20, 20, QImage::Format_RGB32);
    image.fill(Qt::gray);
    QPainter painter(&image);
    raised_bar(painter, QPalette(), colorref(0x00FF00), 5, 2, 5, 18);
    painter.end();
    EXPECT_EQ(count_pixels(image, image.rect(), QColor(Qt::gray)), 400);
}

TEST(ViewTimeLabels, SecondsFromTheColumnOffset) {
    struct Case {
        int rate, channels, bits, column;
        const char* text;
    };
    const Case cases[] = {
        {44100, 2, 16, 0, "0秒"},   {44100, 2, 16, 50, "1.0"}, {44100, 2, 16, 100, "2.0"},
        {44100, 2, 16, 175, "3.5"}, {22050, 1, 8, 50, "0秒"},  // 440-byte columns: 0.998 s
        {22050, 1, 8, 100, "2.0"},  // 1.996 s, rounded to one decimal
    };
    for (const Case& c : cases) {
        const LevelTable table = make_table(200, c.rate, c.channels, c.bits, constant(0));
        EXPECT_EQ(time_label(table, c.column), QString::fromUtf8(c.text))
            << c.rate << "/" << c.bits << "/" << c.channels << " column " << c.column;
    }
}

TEST(ViewPaint, EmptyTakeIsOneRaisedBar) {
    myeditview view;
    const QImage image = render_view(view, kSize, 0);
    EXPECT_EQ(image.pixelColor(200, 56), QColor(54, 86, 182));
    EXPECT_EQ(image.pixelColor(0, 56), colorref(0x802000));
    EXPECT_EQ(count_pixels(image, QRect(10, 10, 380, 90), Qt::white), 0);
}

// Blue bands four rows high, brightest next to the midline and black
// towards the top and bottom.
TEST(ViewPaint, BackgroundIsBrightestAtTheMidline) {
    myeditview view;
    view.set_levels(make_table(300, 44100, 2, 16, constant(0)));
    const QImage image = render_view(view, kSize, 0);
    struct Row {
        int y;
        QColor colour;
    };
    const Row rows[] = {
        {2, QColor(0, 0, 0)},           {30, QColor(18, 18, 75)},  {42, QColor(48, 48, 195)},
        {48, QColor(58, 58, 235)},      {kMid, kGreen},            {53, QColor(48, 48, 195)},
        {80, QColor(0, 0, 0)},          {kWave - 1, QColor(0, 0, 0)},  // the black base line
        {kWave, kGreen},
    };
    for (const Row& r : rows) EXPECT_EQ(image.pixelColor(13, r.y), r.colour) << "row " << r.y;
}

// Levels of 200 against a loudest column of 400: bars reach half way up.
TEST(ViewPaint, SelectedBarsAreRedInEditModeAndMagentaOtherwise) {
    myeditview view;
    view.set_levels(make_table(300, 44100, 2, 16, [](int k) { return uint16_t(k == 250 ? 400 : 200); }));
    view.set_start_marker(20);
    view.set_end_marker(40);
    struct Case {
        bool edit;
        int x, y;
        QColor colour;
    };
    const Case cases[] = {
        {true, 33, kMid - 10, kRed},        {false, 33, kMid - 10, kMagenta},
        {true, 63, kMid - 10, kYellow},     {false, 63, kMid - 10, kYellow},
        {true, 33, kMid + 10, kRed},        {false, 63, kMid + 10, kYellow},
        {true, 33, 10, QColor(54, 54, 255)},  // the selection's blue bar above the bars
        {false, 33, 10, QColor(0, 0, 0)},     // background band
        {true, 63, 10, QColor(0, 0, 0)},
    };
    for (const Case& c : cases) {
        view.set_edit_mode(c.edit);
        const QImage image = render_view(view, kSize, 0);
        EXPECT_EQ(image.pixelColor(c.x, c.y), c.colour) << (c.edit ? "edit " : "") << c.x << "," << c.y;
    }
}

// Bars are scaled to the loudest column of the whole take, never less than
// 100 for 16-bit or 1 for 8-bit; the loud column here lies out of sight.
TEST(ViewPaint, BarsScaleToTheWholeTakeWithAFloor) {
    struct Case {
        const char* name;
        int bits, channels;
        uint16_t level;
        uint16_t loudest;  // at column 280, out of sight; 0 for none
        int rows;          // bar rows above the midline
    };
    const Case cases[] = {
        {"faint 16-bit take stays faint", 16, 2, 10, 0, 5},
        {"loud 16-bit take", 16, 2, 1000, 0, 50},
        {"16-bit against a loud column", 16, 2, 200, 400, 25},
        {"8-bit floor of 1", 8, 1, 1, 0, 50},
        {"8-bit against a loud column", 8, 2, 3, 12, 12},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        myeditview view;
        view.set_levels(make_table(300, 22050, c.channels, c.bits,
                                   [&](int k) { return k == 280 && c.loudest ? c.loudest : c.level; }));
        const QImage image = render_view(view, QSize(200, 112), 0);
        const int x = 63;
        int rows = 0;
        while (rows < kMid && image.pixelColor(x, kMid - 1 - rows) == kYellow) ++rows;
        EXPECT_EQ(rows, c.rows);
        if (c.rows < kMid) {
            EXPECT_EQ(image.pixelColor(x, kMid - c.rows - 1), QColor(Qt::white));  // upper envelope
        }
        if (c.channels == 2) {
            EXPECT_EQ(image.pixelColor(x, kMid + 1), kYellow);
            if (c.rows < kMid - 1) {
                EXPECT_EQ(image.pixelColor(x, kMid + c.rows + 1), QColor(Qt::black));  // lower envelope
            }
        } else {
            EXPECT_EQ(image.pixelColor(x, kMid + 1), QColor(Qt::black));  // no second channel: envelope on the midline
        }
    }
}

TEST(ViewPaint, TimeLabelsAreDrawnUnderTheirSecond) {
    myeditview view;
    view.set_levels(make_table(300, 44100, 2, 16, constant(50)));
    const QImage image = render_view(view, kSize, 0);
    EXPECT_GT(count_text(image, QRect(0, kWave + 1, 45, 10)), 0);   // "0秒"
    EXPECT_GT(count_text(image, QRect(50, kWave + 1, 45, 10)), 0);  // "1.0"
    EXPECT_EQ(count_text(image, QRect(40, kWave + 1, 9, 10)), 0);   // the gap between them
    EXPECT_EQ(image.pixelColor(49, kWave + 7), colorref(0x0505FF)); // the second's tick
    // Scrolled past the start of a label, what is left of it still shows.
    const QImage scrolled = render_view(view, kSize, 56);
    EXPECT_GT(count_text(scrolled, QRect(0, kWave + 1, 12, 10)), 0);
}

TEST(ViewPaint, MarkersShowWhileInSight) {
    myeditview view;
    view.set_levels(make_table(1000, 44100, 2, 16, constant(0)));
    view.set_start_marker(20);
    view.set_end_marker(60);
    const QImage image = render_view(view, kSize, 0);
    EXPECT_EQ(image.pixelColor(20, 60), kRed);
    EXPECT_EQ(image.pixelColor(21, 60), QColor(Qt::black));  // the shadow line
    EXPECT_EQ(image.pixelColor(60, 60), kGreen);
    EXPECT_EQ(image.pixelColor(61, 60), QColor(Qt::black));

    // The start marker is out of sight; the end marker at client x 1 still shows.
    const QImage scrolled = render_view(view, kSize, 59);
    EXPECT_EQ(count_pixels(scrolled, QRect(0, 10, 400, 80), kRed), 0);
    EXPECT_EQ(scrolled.pixelColor(1, 60), kGreen);
    // An end marker on the first column in sight is not drawn.
    const QImage at_end = render_view(view, kSize, 60);
    EXPECT_EQ(count_pixels(at_end, QRect(0, 10, 5, 30), kGreen), 0);
}

// A one-hour take paints only what is in sight, and the columns at its end
// read the last entries of the table.
TEST(ViewPaint, LongTakeAtTheEnd) {
    myeditview view;
    view.set_levels(make_table(180000, 44100, 2, 16, [](int k) { return uint16_t(k % 1000); }));
    const QImage image = render_view(view, kSize, 180000 - kSize.width());
    EXPECT_EQ(image.pixelColor(kSize.width() - 3, kMid - 10), kYellow);  // column 179997, level 997
    EXPECT_GT(count_text(image, QRect(0, kWave + 1, kSize.width(), 10)), 0);
}

// A table whose vectors are shorter than its count is drawn only as far as
// they reach.
TEST(ViewPaint, ShortVectorsLimitTheColumns) {
    myeditview view;
    LevelTable table = make_table(100, 44100, 2, 16, constant(50));
    table.count = 5000;
    view.set_levels(std::move(table));
    EXPECT_EQ(view.column_count(), 100);
    const QImage image = render_view(view, kSize, 0);
    EXPECT_EQ(image.pixelColor(63, kMid - 10), kYellow);
}

// A view shown 400 pixels wide on a take of 1000 columns, in edit mode,
// with the selection from column 150 to 250 and the signals it sends
// recorded.
class ShownView : public ::testing::Test {
protected:
    void SetUp() override {
        view.setFrameShape(QFrame::NoFrame);
        view.resize(400, 160);
        view.set_levels(make_table(1000, 44100, 2, 16, constant(0)));
        view.set_start_marker(150);
        view.set_end_marker(250);
        view.set_edit_mode(true);
        view.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&view));
        ASSERT_EQ(view.client_width(), 400);
        QObject::connect(&view, &myeditview::view_notify,
                         [this](int code, int column) { sent.emplace_back(code, column); });
    }

    // Back to the selection 150..250 with nothing sent.
    void restore_markers() {
        view.set_start_marker(150);
        view.set_end_marker(250);
        sent.clear();
    }
    void expect_markers(int start, int end, const std::vector<std::pair<int, int>>& reports) {
        EXPECT_EQ(view.start_marker(), start);
        EXPECT_EQ(view.end_marker(), end);
        EXPECT_EQ(sent, reports);
    }

    QWidget* area() { return view.viewport(); }
    int band_y() { return view.wave_height() / 2; }
    QImage shot() { return render_view(view, area()->size(), view.scroll_position()); }

    myeditview view;
    std::vector<std::pair<int, int>> sent;
};

TEST_F(ShownView, DragRules) {
    struct Case {
        const char* name;
        bool edit;
        int scroll;
        int press_x;
        int release_x;
        int release_y;  // 0: the middle of the band
        int start, end;
        std::vector<std::pair<int, int>> sent;
    };
    const int below = 1000;  // replaced by a row under the band
    const Case cases[] = {
        {"start moves", true, 0, 150, 200, 0, 200, 250, {{VIEW_START_MOVED, 200}}},
        {"grabbed four pixels off", true, 0, 154, 100, 0, 100, 250, {{VIEW_START_MOVED, 100}}},
        {"start three columns before the end", true, 0, 150, 247, 0, 247, 250, {{VIEW_START_MOVED, 247}}},
        {"start two columns before the end stays", true, 0, 150, 248, 0, 150, 250, {}},
        {"end moves", true, 0, 250, 380, 0, 150, 380, {{VIEW_END_MOVED, 380}}},
        {"end three columns after the start", true, 0, 246, 153, 0, 150, 153, {{VIEW_END_MOVED, 153}}},
        {"end two columns after the start stays", true, 0, 250, 152, 0, 150, 250, {}},
        {"released past the last column", true, 0, 250, 1500, 0, 150, 999, {{VIEW_END_MOVED, 999}}},
        {"released left of the first column", true, 100, 50, -150, 0, 0, 250, {{VIEW_START_MOVED, 0}}},
        {"scrolled view", true, 100, 50, 120, 0, 220, 250, {{VIEW_START_MOVED, 220}}},
        {"five pixels off grabs nothing", true, 0, 155, 200, 0, 150, 250, {}},
        {"released under the band", true, 0, 150, 200, below, 150, 250, {}},
        {"outside edit mode", false, 0, 150, 200, 0, 150, 250, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        restore_markers();
        view.set_edit_mode(c.edit);
        view.scroll_to(c.scroll);
        ASSERT_EQ(view.scroll_position(), c.scroll);
        const int release_y = c.release_y == below ? view.wave_height() + 2 : band_y();
        QTest::mousePress(area(), Qt::LeftButton, {}, QPoint(c.press_x, band_y()));
        QTest::mouseMove(area(), QPoint((c.press_x + c.release_x) / 2, band_y()));
        QTest::mouseRelease(area(), Qt::LeftButton, {}, QPoint(c.release_x, release_y));
        expect_markers(c.start, c.end, c.sent);
        EXPECT_EQ(area()->cursor().shape(), Qt::ArrowCursor);
    }
}

TEST_F(ShownView, PressOutsideTheBandGrabsNothing) {
    for (const int y : {0, view.wave_height(), view.wave_height() + 4}) {
        QTest::mousePress(area(), Qt::LeftButton, {}, QPoint(150, y));
        QTest::mouseRelease(area(), Qt::LeftButton, {}, QPoint(200, band_y()));
        EXPECT_EQ(view.start_marker(), 150) << "row " << y;
    }
    EXPECT_TRUE(sent.empty());
}

TEST_F(ShownView, CursorIsACrossOverAMarker) {
    QTest::mouseMove(area(), QPoint(152, band_y()));
    EXPECT_EQ(area()->cursor().shape(), Qt::CrossCursor);
    QTest::mouseMove(area(), QPoint(200, band_y()));
    EXPECT_EQ(area()->cursor().shape(), Qt::ArrowCursor);
    QTest::mouseMove(area(), QPoint(250, view.wave_height() + 3));
    EXPECT_EQ(area()->cursor().shape(), Qt::ArrowCursor);
    view.set_edit_mode(false);
    QTest::mouseMove(area(), QPoint(250, band_y()));
    EXPECT_EQ(area()->cursor().shape(), Qt::ArrowCursor);
}

// The drag cursor is drawn inverting the green of what lies beneath it, so
// it shows on every colour and disappears with the drag.
TEST_F(ShownView, DragCursorFollowsTheMouse) {
    QTest::mousePress(area(), Qt::LeftButton, {}, QPoint(150, band_y()));
    QTest::mouseMove(area(), QPoint(203, band_y()));
    const QImage dragging = shot();
    QTest::mouseRelease(area(), Qt::LeftButton, {}, QPoint(203, view.wave_height() + 3));  // dropped
    const QImage idle = shot();
    const int row = band_y() - 6;  // a band row above the midline; the take is silent
    const QColor before = idle.pixelColor(203, row);
    EXPECT_EQ(dragging.pixelColor(203, row), QColor(before.red(), 255 - before.green(), before.blue()));
    EXPECT_EQ(dragging.pixelColor(207, row), idle.pixelColor(207, row));
}

TEST_F(ShownView, DoubleClickPlacesTheChosenMarker) {
    struct Case {
        const char* name;
        bool start_choice, end_choice;
        int x;
        bool in_band;
        int start, end;
        std::vector<std::pair<int, int>> sent;
    };
    const Case cases[] = {
        {"start", true, false, 100, true, 100, 250, {{VIEW_START_MOVED, 100}}},
        {"start past the end stays", true, false, 260, true, 150, 250, {}},
        {"end", false, true, 390, true, 150, 390, {{VIEW_END_MOVED, 390}}},
        {"end before the start stays", false, true, 140, true, 150, 250, {}},
        {"end past the last column", false, true, 1500, true, 150, 999, {{VIEW_END_MOVED, 999}}},
        {"start choice wins", true, true, 100, true, 100, 250, {{VIEW_START_MOVED, 100}}},
        {"no choice", false, false, 100, true, 150, 250, {}},
        {"under the band", true, false, 100, false, 150, 250, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        restore_markers();
        view.set_start_choice(c.start_choice);
        view.set_end_choice(c.end_choice);
        QTest::mouseDClick(area(), Qt::LeftButton, {}, QPoint(c.x, c.in_band ? band_y() : view.wave_height() + 3));
        expect_markers(c.start, c.end, c.sent);
    }
}

TEST_F(ShownView, LevelsReadyShowsTheEndOfALongTake) {
    struct Case {
        int count;
        int scroll;
    };
    for (const Case c : {Case{1000, 600}, Case{400, 0}, Case{300, 0}}) {
        view.scroll_to(0);
        view.set_levels(make_table(c.count, 44100, 2, 16, constant(0)));
        view.notify(VIEW_LEVELS_READY, 0);
        EXPECT_EQ(view.scroll_position(), c.scroll) << c.count << " columns";
        EXPECT_EQ(view.horizontalScrollBar()->maximum(), std::max(0, c.count - 400));
    }
}

TEST_F(ShownView, PlayPositionScrollsAndDrawsTheProgressBar) {
    const auto greenish = [](QColor c) { return c.green() > 150 && c.red() < 100 && c.blue() < 100; };
    const int row = view.wave_height() / 2 - 2;

    view.notify(VIEW_PLAY_POSITION, 300);
    EXPECT_EQ(view.scroll_position(), 0);
    EXPECT_EQ(view.play_position(), 300);
    QImage image = shot();
    EXPECT_TRUE(greenish(image.pixelColor(200, row)));
    EXPECT_FALSE(greenish(image.pixelColor(320, row)));

    view.notify(VIEW_PLAY_POSITION, 450);  // past the right edge
    EXPECT_EQ(view.scroll_position(), 440);
    image = shot();
    EXPECT_TRUE(greenish(image.pixelColor(5, row)));
    EXPECT_FALSE(greenish(image.pixelColor(33, row)));

    view.clear_play_position();
    EXPECT_EQ(view.play_position(), -1);
    EXPECT_FALSE(greenish(shot().pixelColor(5, row)));
    view.notify(12345, 0);  // unknown codes are ignored
    EXPECT_EQ(view.scroll_position(), 440);
}

TEST_F(ShownView, ResetEmptiesTheViewAndLeavesEditMode) {
    QTest::mousePress(area(), Qt::LeftButton, {}, QPoint(150, band_y()));
    view.notify(VIEW_PLAY_POSITION, 200);
    view.reset_display_state();
    EXPECT_EQ(view.column_count(), 0);
    EXPECT_FALSE(view.edit_mode());
    EXPECT_EQ(view.play_position(), -1);
    EXPECT_EQ(view.horizontalScrollBar()->maximum(), 0);
    QTest::mouseRelease(area(), Qt::LeftButton, {}, QPoint(200, band_y()));
    EXPECT_TRUE(sent.empty());
    EXPECT_EQ(view.start_marker(), 0);
}

// Syllables of a voice: bursts a fifth to half a second long with pauses
// between, the right channel a little quieter.
LevelTable realistic_take(int columns) {
    return make_table(
        columns, 44100, 2, 16,
        [](int k) {
            const double phrase = 0.5 + 0.5 * std::sin(k * 0.013);
            const double syllable = std::max(0.0, std::sin(k * 0.21) + 0.3 * std::sin(k * 0.57));
            const double noise = 40.0 + static_cast<double>((static_cast<uint32_t>(k) * 2654435761u) >> 27);
            return static_cast<uint16_t>(noise + 5200.0 * phrase * syllable);
        },
        [](int k) {
            const double phrase = 0.5 + 0.5 * std::sin(k * 0.013 + 0.4);
            const double syllable = std::max(0.0, std::sin(k * 0.21 + 0.2) + 0.3 * std::sin(k * 0.61));
            return static_cast<uint16_t>(35.0 + 4300.0 * phrase * syllable);
        });
}

TEST(ViewPictures, SavesPicturesOfARealisticTake) {
    const QString dir = QStringLiteral(VEXA_SCREENSHOT_DIR);
    ASSERT_TRUE(QDir().mkpath(dir));
    myeditview view;
    view.set_levels(realistic_take(1500));
    view.set_start_marker(240);
    view.set_end_marker(610);
    const QSize size(800, 200);

    const QImage selection = render_view(view, size, 100);
    EXPECT_TRUE(selection.save(dir + QStringLiteral("/view-selection.png")));

    view.set_edit_mode(true);
    view.notify(VIEW_PLAY_POSITION, 430);
    const QImage edit = render_view(view, size, 100);
    EXPECT_TRUE(edit.save(dir + QStringLiteral("/view-edit.png")));

    myeditview short_take;  // ends inside the view
    short_take.set_levels(realistic_take(330));
    short_take.set_end_marker(329);
    EXPECT_TRUE(render_view(short_take, QSize(400, 120), 0).save(dir + QStringLiteral("/view-short.png")));

    myeditview empty;
    EXPECT_TRUE(render_view(empty, QSize(400, 120), 0).save(dir + QStringLiteral("/view-empty.png")));
}

}  // namespace
