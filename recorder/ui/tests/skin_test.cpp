// The skinned frame: how an edge is tiled from its bitmap, which pixels a
// transparent colour leaves out, the drawing from the skin bitmaps, the
// bitmaps as shipped, and a skinned dialog driven offscreen (its margins
// and mask, its caption buttons, dragging and the caption menu, the cases
// that keep the system frame). Saves pictures of the dialog under
// screenshots/.
#include "controls.h"
#include "edge_tiling.h"
#include "resources.h"
#include "skin.h"
#include "skinned_dialog.h"

#include <QApplication>
#include <QCheckBox>
#include <QCloseEvent>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QDir>
#include <QFormLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>
#include <QVBoxLayout>
#include <QWindow>

#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

namespace vexa::ui {
// GoogleTest looks up PrintTo through the argument's namespace, so defining it in vexa::ui makes
// failing comparisons print each EdgeCopy as its source column, destination and extent instead of
// raw bytes.
void PrintTo(const EdgeCopy& c, std::ostream* os) {
    *os << "{src " << c.source << ", dst " << c.destination << ", ext " << c.extent << "}";
}
// Prints a tiling as its extent and the middle and tail ranges; by kSmall's comment the ranges are
// half-open, so "middle 3..7" means columns 3 to 6.
void PrintTo(const EdgeTiling& t, std::ostream* os) {
    *os << "{extent " << t.extent << ", middle " << t.middle_start << ".." << t.middle_end << ", tail "
        << t.tail_start << ".." << t.tail_end << "}";
}
}  // namespace vexa::ui

namespace {

using namespace vexa::ui;

// Fixture for tests that need the real application and the shipped skin; the plain TEST cases
// build their own Skin from synthetic bitmaps and don't use it.
class SkinTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        // The platform must be chosen before QApplication is constructed. VEXA_SYSTEM_FRAME is
        // cleared so that every dialog here gets the skinned frame unless a test sets the variable
        // itself.
        qputenv("QT_QPA_PLATFORM", "offscreen");
        qunsetenv("VEXA_SYSTEM_FRAME");
        // QApplication keeps references to argc and argv for its whole life, so both are static
        // and outlive app_.
        static int argc = 1;
        static char name[] = "skin_tests";
        static char* argv[] = {name, nullptr};
        app_ = std::make_unique<QApplication>(argc, argv);
        apply_application_look();
        // Every TEST_F below relies on skin() holding the shipped bitmaps; if loading fails, the
        // failure is reported here.
        ASSERT_TRUE(skin().load());
    }
    static void TearDownTestSuite() {
        // Teardown runs in reverse order of setup: the skin's bitmaps go before the application
        // that made them.
        skin().unload();
        app_.reset();
    }
    static std::unique_ptr<QApplication> app_;
};

std::unique_ptr<QApplication> SkinTest::app_;

// ---------------------------------------------------------------------------
// Edge tiling

// A bitmap 10 pixels along the edge: head 0..2, middle 3..6, tail 7..9.
constexpr EdgeTiling kSmall{10, 3, 7, 7, 10};

// One expected layout: a tiling, where the edge starts and how long it is, and the exact copies
// layout_edge must return, in order.
struct LayoutCase {
    const char* what;
    EdgeTiling tiling;
    int position;
    int length;
    std::vector<EdgeCopy> expected;
};

TEST(EdgeLayout, CopiesForEdgeCases) {
    // With kSmall (head 3, middle 4, tail 3), n = (length - 10) / 4 + 1 and n + 1 middle tiles
    // follow the head. For length 9: (9 - 10) / 4 = 0, so n = 1 and there are two tiles, at 103
    // and at 107, the second cut to 2 at 109. The tail starts at 100 + 9 - 3 = 106. Below head
    // plus tail, copies leave the edge: for length 2 the head reaches 102 and the tail starts at
    // 99.
    const LayoutCase cases[] = {
        {"length equal to the bitmap: n = 1, two middle tiles, the second cut at the end",
         kSmall, 100, 10, {{0, 100, 3}, {3, 103, 4}, {3, 107, 3}, {7, 107, 3}}},
        {"a middle width shorter: n = 0, one middle tile", kSmall, 100, 6, {{0, 100, 3}, {3, 103, 3}, {7, 103, 3}}},
        {"more than a middle width shorter: n = 0", kSmall, 100, 5, {{0, 100, 3}, {3, 103, 2}, {7, 102, 3}}},
        {"a negative quotient truncates toward zero: (9 - 10) / 4 = 0, so n = 1",
         kSmall, 100, 9, {{0, 100, 3}, {3, 103, 4}, {3, 107, 2}, {7, 106, 3}}},
        {"narrower than head and tail: the tail lies over the head", kSmall, 100, 4,
         {{0, 100, 3}, {3, 103, 1}, {7, 101, 3}}},
        {"shorter than the head: no middle tile, head and tail still drawn", kSmall, 100, 2,
         {{0, 100, 3}, {7, 99, 3}}},
        {"whole tiles exactly: n = 3, none cut", kSmall, 100, 20,
         {{0, 100, 3}, {3, 103, 4}, {3, 107, 4}, {3, 111, 4}, {3, 115, 4}, {7, 117, 3}}},
        {"the last tile is cut by its overshoot", kSmall, 100, 22,
         {{0, 100, 3}, {3, 103, 4}, {3, 107, 4}, {3, 111, 4}, {3, 115, 4}, {3, 119, 3}, {7, 119, 3}}},
        {"no head or tail (bottom edge): the last tile is cut", bottom_tiling(8), 0, 20,
         {{0, 0, 8}, {0, 8, 8}, {0, 16, 4}}},
        {"no head or tail, length of the bitmap: the second tile has nothing left", bottom_tiling(8), 5, 8,
         {{0, 5, 8}}},
    };
    for (const LayoutCase& c : cases) {
        SCOPED_TRACE(c.what);
        // Whole vectors are compared, so the number of copies and their order both matter, not
        // only the pixels they cover.
        EXPECT_EQ(layout_edge(c.tiling, c.position, c.length), c.expected);
    }
}

// For the shipped layouts and every length that holds head and tail, the
// copies cover the edge exactly: every pixel from P to P + length, none
// outside, and nothing is read from outside the bitmap.
TEST(EdgeLayout, CoversTheEdgeExactlyForAnyLength) {
    // The three builders at the sizes the shipped bitmaps have, by this test's own comment.
    const std::pair<const char*, EdgeTiling> tilings[] = {
        {"caption 200", caption_tiling(200)}, {"side 62", side_tiling(62)}, {"bottom 32", bottom_tiling(32)}};
    for (const auto& [name, tiling] : tilings) {
        // The smallest length that holds head and tail, here 76 + 83 = 159 for caption 200 and 33
        // + 13 = 46 for side 62. Shorter edges can get copies outside the edge, as the length-2
        // case above shows, so they are left out.
        const int minimum = tiling.middle_start + (tiling.tail_end - tiling.tail_start);
        for (int length = minimum; length < 4 * tiling.extent; ++length) {
            SCOPED_TRACE(testing::Message() << name << ", length " << length);
            // A nonzero start makes any mix-up between source and destination coordinates show.
            const int position = 7;
            // Hits per edge pixel. Overlap is allowed, such as the tail lying over the last middle
            // tile, so only pixels hit zero times fail the test.
            std::vector<int> hits(length, 0);
            bool outside = false;
            for (const EdgeCopy& copy : layout_edge(tiling, position, length)) {
                EXPECT_GE(copy.source, 0);
                // Every copy must read inside the bitmap: from column 0 up to the extent.
                EXPECT_LE(copy.source + copy.extent, tiling.extent);
                for (int d = copy.destination; d < copy.destination + copy.extent; ++d) {
                    if (d < position || d >= position + length)
                        outside = true;
                    else
                        ++hits[d - position];
                }
            }
            EXPECT_FALSE(outside);
            // No pixel from position to position + length is left uncovered.
            EXPECT_EQ(std::count(hits.begin(), hits.end(), 0), 0);
        }
    }
}

TEST(EdgeLayout, LimitsFromBitmapSizes) {
    // What the builders derive from a bitmap size. The caption keeps a 76-column head and an
    // 84-column tail that stops one column short of the width: 200 gives 116..199. When the middle
    // would be empty (160 gives 76..76), it becomes one pixel, 76..77. A tail start that would
    // fall below zero is held at 0 (50 gives 0..49). Sides keep a 33-row head and a 13-row tail
    // that runs to the full height. The bottom edge is all middle.
    const std::pair<const char*, std::pair<EdgeTiling, EdgeTiling>> cases[] = {
        {"caption 200", {caption_tiling(200), {200, 76, 116, 116, 199}}},
        {"caption 160: middle empty, one pixel", {caption_tiling(160), {160, 76, 77, 76, 159}}},
        {"caption 120: middle inside head", {caption_tiling(120), {120, 76, 77, 36, 119}}},
        {"caption 50: narrower than the tail", {caption_tiling(50), {50, 76, 77, 0, 49}}},
        {"side 62", {side_tiling(62), {62, 33, 49, 49, 62}}},
        {"side 46: middle empty", {side_tiling(46), {46, 33, 34, 33, 46}}},
        {"side 20", {side_tiling(20), {20, 33, 34, 7, 20}}},
        {"bottom 32", {bottom_tiling(32), {32, 0, 32, 32, 32}}},
    };
    for (const auto& [what, pair] : cases) {
        SCOPED_TRACE(what);
        EXPECT_EQ(pair.first, pair.second);
    }
}

// ---------------------------------------------------------------------------
// Transparent colour

TEST(RegionFromImage, LeavesOutExactlyThePixelsOfTheColour) {
    // K black, o grey, n near-black (one step off in one channel), t fully
    // transparent black (alpha is ignored, so it counts as black).
    const char* rows[] = {
        "KoKooK",  // runs between and at both ends
        "KKKKKK",  // a row all black
        "oooooo",  // a row with none
        "KKKooo",  // a run at the row's end
        "KKKooo",  // the same again (rows share a rectangle)
        "nKnnKt",  // near-black is not black
    };
    // The rows are read as letters, mapped to colours below, and written pixel by pixel.
    const int width = 6;
    const int height = int(std::size(rows));
    QImage image(width, height, QImage::Format_ARGB32);
    const std::map<char, QRgb> colours = {
        {'K', 0xFF000000}, {'o', 0xFF808080}, {'n', 0xFF010000}, {'t', 0x00000000}};
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) image.setPixel(x, y, colours.at(rows[y][x]));
    // The 'n' pixels differ from black only in red; this one differs only in blue, so both
    // channels are tested.
    image.setPixel(0, 5, 0xFF000001);  // the other end of the near-black range

    // Converting to RGB32 makes the 't' pixel opaque. It must be left out in both formats, because
    // only the colour bits are compared.
    for (const QImage::Format format : {QImage::Format_ARGB32, QImage::Format_RGB32}) {
        const QImage input = image.convertToFormat(format);
        // Two keys: the skin's own, and the grey of the 'o' pixels, so that the runs being removed
        // change between the passes.
        for (const QRgb key : {kSkinTransparent, QRgb(0xFF808080)}) {
            SCOPED_TRACE(testing::Message() << "format " << format << ", key " << std::hex << key);
            const QRegion region = region_from_image(input, key);
            for (int y = 0; y < height; ++y)
                for (int x = 0; x < width; ++x) {
                    // The expected answer keeps only the RGB bits, which is why alpha never
                    // decides whether a pixel is keyed.
                    const bool keyed = (input.pixel(x, y) & RGB_MASK) == (key & RGB_MASK);
                    EXPECT_EQ(region.contains(QPoint(x, y)), !keyed) << "pixel " << x << "," << y;
                }
            // Neither key removes every pixel, so the region must touch the image and lie wholly
            // within its bounds.
            EXPECT_TRUE(region.boundingRect().intersects(QRect(0, 0, width, height)));
            EXPECT_TRUE(QRect(0, 0, width, height).contains(region.boundingRect()));
        }
    }
    // A null image yields an empty region rather than failing.
    EXPECT_TRUE(region_from_image(QImage(), kSkinTransparent).isEmpty());
}

// ---------------------------------------------------------------------------
// Drawing from bitmaps

// Synthetic bitmaps whose pixels say where they came from: red = column,
// green = row, blue = which bitmap.
QImage coded(int width, int height, int which) {
    // Each pixel encodes its own column in red, its row in green and its bitmap number in blue.
    // Columns and rows must stay below 256, and the widest bitmap is 200.
    QImage image(width, height, QImage::Format_RGB32);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) image.setPixel(x, y, qRgb(x, y, which));
    return image;
}

SkinImages coded_images() {
    // By the tests below: blue 1 is the background tile, 2 the caption, 3 the left edge, 4 the
    // right edge, 5 the bottom edge and 7 the picture. The two states share each edge bitmap,
    // stacked for the caption and bottom and side by side for the sides.
    return {coded(3, 2, 1), coded(200, 20, 2), coded(6, 62, 3), coded(8, 62, 4), coded(8, 4, 5), coded(2, 2, 6),
            coded(19, 12, 7)};
}

TEST(SkinBitmaps, LoadFromFixesMeasuresAndRejectsUnusableBitmaps) {
    Skin s;
    ASSERT_TRUE(s.load_from(coded_images()));
    // The measures are half the bitmap across the edge: caption 20 rows gives 10, left 6 columns
    // gives 3, right 8 gives 4, bottom 4 rows gives 2.
    EXPECT_EQ(s.caption_height(), 10);
    EXPECT_EQ(s.left_width(), 3);
    EXPECT_EQ(s.right_width(), 4);
    EXPECT_EQ(s.bottom_height(), 2);
    EXPECT_EQ(s.caption_tiling(), caption_tiling(200));
    EXPECT_EQ(s.left_tiling(), side_tiling(62));
    EXPECT_EQ(s.bottom_tiling(), bottom_tiling(8));
    EXPECT_EQ(s.picture().size(), QSize(19, 12));

    // Each entry damages one bitmap of an otherwise good set, and load_from must reject the whole
    // set.
    const std::pair<const char*, void (*)(SkinImages&)> broken[] = {
        {"missing picture", [](SkinImages& i) { i.picture = QImage(); }},
        {"missing spare", [](SkinImages& i) { i.spare = QImage(); }},
        {"caption one row tall", [](SkinImages& i) { i.caption = coded(200, 1, 2); }},
        {"left edge one column wide", [](SkinImages& i) { i.left = coded(1, 62, 3); }},
        {"bottom edge one row tall", [](SkinImages& i) { i.bottom = coded(8, 1, 5); }},
    };
    for (const auto& [what, damage] : broken) {
        SCOPED_TRACE(what);
        // A good load comes first, so the checks below show that a failed load also clears what
        // was loaded before.
        ASSERT_TRUE(s.load_from(coded_images()));
        SkinImages images = coded_images();
        damage(images);
        EXPECT_FALSE(s.load_from(images));
        // The earlier load is gone, not half kept.
        EXPECT_FALSE(s.loaded());
        EXPECT_EQ(s.caption_height(), 0);
    }
}

// The drawn pixels are the layout's copies, from the requested state's
// half of the bitmap, with nothing stretched.
TEST(SkinBitmaps, EdgesDrawTheLayoutsCopiesFromTheStatesHalf) {
    Skin s;
    ASSERT_TRUE(s.load_from(coded_images()));
    const QRgb untouched = qRgb(255, 255, 255);
    for (const int state : {0, 1}) {
        SCOPED_TRACE(testing::Message() << "state " << state);
        // Longer than the 200-column bitmap, so middle tiles repeat. The 360-pixel target leaves
        // columns beyond the edge to check for stray drawing.
        const int length = 331;
        QImage target(360, 80, QImage::Format_RGB32);
        target.fill(untouched);
        {
            QPainter p(&target);
            s.draw_horizontal_edge(p, Skin::HorizontalEdge::Caption, 4, 2, length, state);
        }
        // Later copies overwrite earlier ones here. Where the tail lies over middle tiles, the
        // expected pixel is the tail's, matching the order in which the edge is drawn.
        std::vector<int> source_of(target.width(), -1);
        for (const EdgeCopy& c : layout_edge(s.caption_tiling(), 4, length))
            for (int i = 0; i < c.extent; ++i) source_of[c.destination + i] = c.source + i;
        for (int x = 0; x < target.width(); ++x) {
            for (int y = 0; y < target.height(); ++y) {
                const bool inside = source_of[x] >= 0 && y >= 2 && y < 2 + s.caption_height();
                // Green is the row inside the band plus state times the caption height, because
                // the states are stacked in the caption bitmap; blue 2 names the caption bitmap.
                const QRgb expected = inside ? qRgb(source_of[x], y - 2 + state * s.caption_height(), 2) : untouched;
                if (target.pixel(x, y) != expected) {
                    // Stopping at the first wrong pixel keeps a broken layout from reporting
                    // thousands of failures. The return also skips the remaining state.
                    ADD_FAILURE() << "caption pixel " << x << "," << y;
                    return;
                }
            }
        }

        target.fill(untouched);
        {
            QPainter p(&target);
            // The right edge drawn at x = 9, from y = 1, 75 rows long. Its states lie side by
            // side, so the state moves red by right_width.
            s.draw_vertical_edge(p, Skin::VerticalEdge::Right, 9, 1, 75, state);
        }
        std::vector<int> row_of(target.height(), -1);
        for (const EdgeCopy& c : layout_edge(s.right_tiling(), 1, 75))
            for (int i = 0; i < c.extent; ++i) row_of[c.destination + i] = c.source + i;
        for (int y = 0; y < target.height(); ++y)
            for (int x = 0; x < 20; ++x) {
                const bool inside = row_of[y] >= 0 && x >= 9 && x < 9 + s.right_width();
                const QRgb expected = inside ? qRgb(x - 9 + state * s.right_width(), row_of[y], 4) : untouched;
                ASSERT_EQ(target.pixel(x, y), expected) << "right edge pixel " << x << "," << y;
            }
    }
}

TEST(SkinBitmaps, FramePutsEachEdgeInItsPlace) {
    Skin s;
    ASSERT_TRUE(s.load_from(coded_images()));
    const QRgb untouched = qRgb(255, 255, 255);
    // Blue tells which bitmap a drawn pixel came from.
    const auto bitmap_at = [](const QImage& image, int x, int y) { return qBlue(image.pixel(x, y)); };
    for (const bool with_caption : {true, false}) {
        SCOPED_TRACE(with_caption ? "with caption" : "without caption");
        QImage target(130, 90, QImage::Format_RGB32);
        target.fill(untouched);
        {
            QPainter p(&target);
            // Frame at (5, 3), 120 by 80, in state 0; with_caption decides whether the top band is
            // drawn.
            s.draw_frame(p, 5, 3, 120, 80, 0, with_caption);
        }
        const int right = 5 + 120 - 1;
        const int bottom = 3 + 80 - 1;
        EXPECT_EQ(bitmap_at(target, 5, 40), 3);                  // left edge
        EXPECT_EQ(bitmap_at(target, 5, bottom), 3);              // left edge down to the last row
        EXPECT_EQ(bitmap_at(target, right, 40), 4);              // right edge
        // The right edge is 4 columns wide, so right - 3 is its first column on the last row.
        EXPECT_EQ(bitmap_at(target, right - 3, bottom), 4);      // R = 4 columns wide
        EXPECT_EQ(bitmap_at(target, 5 + 3, bottom), 5);          // bottom edge from x + L
        EXPECT_EQ(bitmap_at(target, right - 4, bottom - 1), 5);  // to width - R, 2 rows tall
        // Nothing is drawn inside the frame: the pixel two rows above the bottom is still white.
        EXPECT_EQ(target.pixel(60, bottom - 2), untouched);
        EXPECT_EQ(target.pixel(4, 40), untouched);
        EXPECT_EQ(target.pixel(right + 1, 40), untouched);
        if (with_caption) {
            EXPECT_EQ(bitmap_at(target, 60, 3), 2);
            EXPECT_EQ(bitmap_at(target, 60, 3 + 9), 2);
            // The 10-row caption ends at row 12, so row 13 is still white.
            EXPECT_EQ(target.pixel(60, 3 + 10), untouched);
        } else {
            EXPECT_EQ(target.pixel(60, 3), untouched);
        }
    }
}

// The 3 by 2 tile is repeated unstretched from (0, 0), and the 7 by 5 target cuts the last copies,
// so each pixel shows (x mod 3, y mod 2).
TEST(SkinBitmaps, BackgroundTilesWholeCopiesFromTheTopLeft) {
    Skin s;
    ASSERT_TRUE(s.load_from(coded_images()));
    QImage target(7, 5, QImage::Format_RGB32);
    target.fill(Qt::white);
    {
        QPainter p(&target);
        s.tile_background(p, target.size());
    }
    for (int y = 0; y < target.height(); ++y)
        for (int x = 0; x < target.width(); ++x) EXPECT_EQ(target.pixel(x, y), qRgb(x % 3, y % 2, 1)) << x << "," << y;
}

// ---------------------------------------------------------------------------
// The bitmaps as shipped

TEST_F(SkinTest, ShippedSkinHasTheIntendedMeasures) {
    const Skin& s = skin();
    EXPECT_GE(s.caption_height(), 28);
    EXPECT_LE(s.caption_height(), 30);
    for (int edge : {s.left_width(), s.right_width(), s.bottom_height()}) {
        EXPECT_GE(edge, 4);
        EXPECT_LE(edge, 6);
    }
    // Head and tail fit with a middle of their own: no empty-middle fix-up.
    EXPECT_EQ(s.caption_tiling(), caption_tiling(s.images().caption.width()));
    EXPECT_GT(s.images().caption.width() - kCaptionTailColumns, kCaptionHeadColumns);
    EXPECT_GT(s.images().left.height() - kSideTailRows, kSideHeadRows);
    EXPECT_FALSE(s.images().spare.isNull());
    EXPECT_EQ(s.picture().size(), QSize(190, 124));
}

// The window has no holes: its only transparent pixels round the top
// corners, for any width.
TEST_F(SkinTest, ShippedSkinIsTransparentOnlyAtTheTopCorners) {
    const Skin& s = skin();
    // Transparent pixels are allowed only inside an 8 by 8 square at each top corner.
    const int corner = 8;
    for (const int width : {180, 333, 640}) {
        SCOPED_TRACE(testing::Message() << "width " << width);
        // With no icon and no title, the band's shape comes from the bitmaps alone.
        const Skin::CaptionBand band = s.compose_caption_band(width, QIcon(), QString());
        ASSERT_EQ(band.image.size(), QSize(width, s.caption_height()));
        EXPECT_FALSE(band.visible.contains(QPoint(0, 0)));
        EXPECT_FALSE(band.visible.contains(QPoint(width - 1, 0)));
        int stray = 0;
        for (int y = 0; y < s.caption_height(); ++y)
            for (int x = 0; x < width; ++x) {
                const bool in_corner = y < corner && (x < corner || x >= width - corner);
                if (!band.visible.contains(QPoint(x, y)) && !in_corner) ++stray;
            }
        EXPECT_EQ(stray, 0);

        // Below the band, the frame has no black at all.
        QImage frame(width, 200, QImage::Format_RGB32);
        frame.fill(Qt::white);
        {
            QPainter p(&frame);
            // The frame is drawn onto white without its caption, so keyed pixels below the band
            // could only come from the frame bitmaps.
            s.draw_frame(p, 0, 0, width, frame.height(), 0, false);
        }
        const QRegion below_band(0, s.caption_height(), width, frame.height() - s.caption_height());
        // Subtracting the non-keyed region leaves nothing, so no pixel below the band has the key
        // colour.
        EXPECT_TRUE(below_band.subtracted(region_from_image(frame, kSkinTransparent)).isEmpty());
    }
}

// A black icon must not make a hole in the caption: the band's shape is
// taken before the icon and title are drawn.
TEST_F(SkinTest, BlackIconPixelsStayPartOfTheWindow) {
    const Skin& s = skin();
    QPixmap black(16, 16);
    black.fill(Qt::black);
    const Skin::CaptionBand band = s.compose_caption_band(300, QIcon(black), QStringLiteral("录音"));
    // The icon's box starts after the left edge. The loop below clips it to the caption height.
    const QRect icon_box(QPoint(s.left_width(), Skin::kCaptionIconTop), Skin::kCaptionIconBox);
    int drawn_black = 0;
    for (int y = icon_box.top(); y <= std::min(icon_box.bottom(), s.caption_height() - 1); ++y)
        for (int x = icon_box.left(); x <= icon_box.right(); ++x) {
            EXPECT_TRUE(band.visible.contains(QPoint(x, y))) << x << "," << y;
            // Counting black pixels shows the icon was really drawn, while the check above shows
            // those pixels still belong to the window.
            if ((band.image.pixel(x, y) & RGB_MASK) == 0) ++drawn_black;
        }
    EXPECT_GE(drawn_black, 16 * 16);
}

// The title lies between x = 70 and the space kept for the caption
// buttons, however long it is.
TEST_F(SkinTest, TitleStaysInItsPlace) {
    const Skin& s = skin();
    const int width = 360;
    // A band without a title is the baseline; every pixel that differs from it was drawn by the
    // title.
    const Skin::CaptionBand empty = s.compose_caption_band(width, QIcon(), QString());
    const int title_right = width - s.caption_right_reserve();
    // A short title and one too long for the space. The long one must be cut before the area kept
    // for the caption buttons.
    for (const QString& title : {QStringLiteral("录音"), QStringLiteral("岚溪声海录音机 - 录音内容试听及保存 - 一个很长很长的标题会被截断")}) {
        SCOPED_TRACE(title.toStdString());
        const Skin::CaptionBand band = s.compose_caption_band(width, QIcon(), title);
        int changed = 0;
        for (int y = 0; y < s.caption_height(); ++y)
            for (int x = 0; x < width; ++x) {
                if (band.image.pixel(x, y) == empty.image.pixel(x, y)) continue;
                ++changed;
                EXPECT_GE(x, Skin::kTitleLeft);
                EXPECT_LT(x, title_right);
            }
        // At least 40 changed pixels prove the title was drawn at all.
        EXPECT_GT(changed, 40);
        // The title never changes the band's shape.
        EXPECT_EQ(band.visible, empty.visible);
    }
}

// A window narrower than the frame still gets a band of its own size (the
// edges are laid out with negative lengths there).
TEST_F(SkinTest, NarrowWindowsStillGetABand) {
    // Widths at or below head plus tail, where layout_edge gets lengths too short, or negative,
    // for the edges.
    for (const int width : {1, 6, 11, 75}) {
        SCOPED_TRACE(testing::Message() << "width " << width);
        const Skin::CaptionBand band = skin().compose_caption_band(width, QIcon(), QStringLiteral("录音"));
        EXPECT_EQ(band.image.size(), QSize(width, skin().caption_height()));
        EXPECT_TRUE(QRect(QPoint(), band.image.size()).contains(band.visible.boundingRect()));
    }
}

// ---------------------------------------------------------------------------
// The skinned dialog

// A settings-style dialog that asks before it closes: the first close
// request is refused.
class DemoDialog : public SkinnedDialog {
public:
    // The name field gets an object name so the tab test can find it and start focus there.
    explicit DemoDialog(const QString& title) {
        setWindowTitle(title);
        auto* layout = new QVBoxLayout(this);
        auto* form = new QFormLayout;
        auto* name = new QLineEdit(QStringLiteral("会议录音 2024-05-18"), this);
        name->setObjectName(QStringLiteral("name"));
        form->addRow(QStringLiteral("文件名:"), name);
        auto* format = new QComboBox(this);
        format->addItems({QStringLiteral("WAV 44.1kHz 16位 立体声"), QStringLiteral("MP3 128kbps")});
        form->addRow(QStringLiteral("录音格式:"), format);
        layout->addWidget(new QLabel(QStringLiteral("录音结束后自动保存到“我的录音”文件夹。"), this));
        layout->addLayout(form);
        layout->addWidget(new QCheckBox(QStringLiteral("录音时降低噪音"), this));
        auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
        buttons->button(QDialogButtonBox::Ok)->setText(QStringLiteral("确定"));
        buttons->button(QDialogButtonBox::Cancel)->setText(QStringLiteral("取消"));
        connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
        connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
        layout->addWidget(buttons);
    }
    // Counts every close request, refused or not, for the caption-button test.
    int close_requests = 0;

protected:
    void closeEvent(QCloseEvent* event) override {
        // The first request is ignored and the dialog stays open. From the second on, the base
        // class handles the close.
        if (++close_requests == 1) {
            event->ignore();
            return;
        }
        SkinnedDialog::closeEvent(event);
    }
};

// The grab composed onto a checkered ground through the window's mask, so
// that the transparent corners show.
void save_screenshot(const SkinnedDialog& dialog, const QString& name) {
    // The checker shows through a 12-pixel margin and through the masked-out corners.
    const int margin = 12;
    QImage canvas(dialog.size() + QSize(2 * margin, 2 * margin), QImage::Format_RGB32);
    {
        QPainter p(&canvas);
        for (int y = 0; y < canvas.height(); y += 8)
            for (int x = 0; x < canvas.width(); x += 8)
                p.fillRect(x, y, 8, 8, ((x + y) / 8) % 2 ? QColor(150, 150, 150) : QColor(196, 196, 196));
        // The mask is in window coordinates, so it is moved by the margin before clipping the
        // grab.
        p.setClipRegion(dialog.mask().translated(margin, margin));
        // grab() is not const, hence the cast.
        p.drawPixmap(margin, margin, const_cast<SkinnedDialog&>(dialog).grab());
    }
    // VEXA_SCREENSHOT_DIR comes from the build as a string literal; the folder is made if missing.
    QDir().mkpath(QStringLiteral(VEXA_SCREENSHOT_DIR));
    const QString path = QStringLiteral(VEXA_SCREENSHOT_DIR "/%1.png").arg(name);
    EXPECT_TRUE(canvas.save(path)) << path.toStdString();
}

std::unique_ptr<DemoDialog> shown_demo(const QString& title, bool tiled = true) {
    auto dialog = std::make_unique<DemoDialog>(title);
    // The skin is enabled before the size is set and the window shown, so the dialog is laid out
    // and shown with the skinned frame.
    dialog->enable_skin({.tiled_background = tiled});
    dialog->resize(420, 230);
    dialog->move(200, 150);
    dialog->show();
    // EXPECT rather than ASSERT, because an ASSERT cannot return from a function that returns a
    // value.
    EXPECT_TRUE(QTest::qWaitForWindowExposed(dialog.get()));
    return dialog;
}

TEST_F(SkinTest, DialogKeepsItsControlsInsideTheFrameAndItsCornersOut) {
    auto dialog = shown_demo(QStringLiteral("录音设置"));
    const Skin& s = skin();
    ASSERT_TRUE(dialog->skinned());
    EXPECT_TRUE(dialog->windowFlags().testFlag(Qt::FramelessWindowHint));
    // The window minus the frame widths on each side; contentsRect equal to it shows the skin set
    // the contents margins to the frame.
    const QRect inside = dialog->rect().adjusted(s.left_width(), s.caption_height(), -s.right_width(),
                                                 -s.bottom_height());
    EXPECT_EQ(dialog->contentsRect(), inside);
    for (QWidget* child : dialog->findChildren<QWidget*>(QString(), Qt::FindDirectChildrenOnly)) {
        // Caption buttons sit in the caption band, so only they may lie outside the contents.
        if (qobject_cast<CaptionButton*>(child) != nullptr) continue;
        SCOPED_TRACE(child->metaObject()->className());
        EXPECT_TRUE(inside.contains(child->geometry()));
    }

    const QRegion mask = dialog->mask();
    const int w = dialog->width();
    const int h = dialog->height();
    // Corner pixels and the next ones inward are cut away by the mask.
    EXPECT_FALSE(mask.contains(QPoint(0, 0)));
    EXPECT_FALSE(mask.contains(QPoint(1, 1)));
    EXPECT_FALSE(mask.contains(QPoint(w - 1, 0)));
    EXPECT_FALSE(mask.contains(QPoint(w - 2, 1)));
    for (const QPoint p : {QPoint(w / 2, 0), QPoint(0, s.caption_height() / 2), QPoint(w / 2, s.caption_height() / 2),
                           QPoint(0, h - 1), QPoint(w - 1, h - 1), QPoint(w / 2, h / 2)})
        EXPECT_TRUE(mask.contains(p)) << p.x() << "," << p.y();
    save_screenshot(*dialog, QStringLiteral("skin-dialog"));

    // The mask follows the size.
    dialog->resize(520, 300);
    // Processing events lets the resize be handled, so the mask and button positions are rebuilt
    // for 520 by 300.
    QCoreApplication::processEvents();
    const QRegion grown = dialog->mask();
    EXPECT_FALSE(grown.contains(QPoint(519, 0)));
    EXPECT_TRUE(grown.contains(QPoint(519, 299)));
    // x = 420 lay outside the old 420-wide window; it must be inside the grown one.
    EXPECT_TRUE(grown.contains(QPoint(w, h / 2)));
    // The close button moved with the right edge and still stays in the caption.
    EXPECT_LE(dialog->close_button()->geometry().right(), 520 - s.right_width() - 1);
    EXPECT_LT(dialog->close_button()->geometry().bottom(), s.caption_height());
}

TEST_F(SkinTest, TitleFollowsTheWindowAndALongOneIsCut) {
    auto dialog = shown_demo(QStringLiteral("岚溪声海录音机 - 录音内容试听及保存 - 会议录音 2024-05-18 第二部分"), false);
    ASSERT_TRUE(dialog->skinned());
    // A new title is composed into the band at once.
    const QImage before = dialog->grab().toImage();
    dialog->setWindowTitle(QStringLiteral("录音内容试听"));
    const QImage short_title = dialog->grab().toImage();
    EXPECT_NE(before, short_title);
    dialog->setWindowTitle(QStringLiteral("岚溪声海录音机 - 录音内容试听及保存 - 会议录音 2024-05-18 第二部分"));
    save_screenshot(*dialog, QStringLiteral("skin-dialog-long-title"));
}

TEST_F(SkinTest, CaptionButtonsMinimiseAndCloseThroughTheWindowsOwnPath) {
    auto dialog = shown_demo(QStringLiteral("录音设置"));
    CaptionButton* minimise = dialog->minimise_button();
    CaptionButton* close = dialog->close_button();
    ASSERT_NE(minimise, nullptr);
    ASSERT_NE(close, nullptr);
    EXPECT_EQ(minimise->toolTip(), QStringLiteral("最小化"));
    EXPECT_EQ(minimise->accessibleName(), QStringLiteral("最小化"));
    EXPECT_EQ(close->toolTip(), QStringLiteral("关闭"));
    EXPECT_EQ(close->accessibleName(), QStringLiteral("关闭"));
    EXPECT_LT(minimise->x(), close->x());

    // Tab never lands on them.
    dialog->activateWindow();
    dialog->findChild<QLineEdit*>(QStringLiteral("name"))->setFocus();
    // Twelve presses of Tab cycle through the dialog's focusable controls more than once.
    for (int i = 0; i < 12; ++i) {
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
        QWidget* focus = QApplication::focusWidget();
        EXPECT_NE(focus, minimise);
        EXPECT_NE(focus, close);
    }

    // The mouse over a button lights it (the picture shows the hover look).
    QTest::mouseMove(dialog->windowHandle(), QPoint(150, 120));
    QTest::mouseMove(dialog->windowHandle(), close->geometry().center());
    QCoreApplication::processEvents();
    EXPECT_TRUE(close->underMouse());
    save_screenshot(*dialog, QStringLiteral("skin-dialog-close-hover"));
    QTest::mouseMove(dialog->windowHandle(), QPoint(150, 120));

    // Close asks the window: the demo refuses once, then closes (rejected).
    QSignalSpy rejected(dialog.get(), &QDialog::rejected);
    // A click on close goes through closeEvent, which DemoDialog refuses the first time.
    QTest::mouseClick(close, Qt::LeftButton);
    EXPECT_EQ(dialog->close_requests, 1);
    EXPECT_TRUE(dialog->isVisible());
    QTest::mouseClick(close, Qt::LeftButton);
    EXPECT_EQ(dialog->close_requests, 2);
    EXPECT_FALSE(dialog->isVisible());
    // The second, accepted close rejects the dialog exactly once.
    EXPECT_EQ(rejected.count(), 1);

    auto other = shown_demo(QStringLiteral("录音设置"));
    QTest::mouseClick(other->minimise_button(), Qt::LeftButton);
    EXPECT_TRUE(other->isMinimized());
}

TEST_F(SkinTest, DraggingTheCaptionMovesTheWindow) {
    auto dialog = shown_demo(QStringLiteral("录音设置"));
    QWindow* window = dialog->windowHandle();
    ASSERT_NE(window, nullptr);
    const QPoint start = dialog->pos();

    // In the contents: nothing moves.
    QTest::mousePress(window, Qt::LeftButton, {}, QPoint(150, 120));
    QTest::mouseMove(window, QPoint(190, 150));
    QTest::mouseRelease(window, Qt::LeftButton, {}, QPoint(190, 150));
    EXPECT_EQ(dialog->pos(), start);

    // In the caption (the offscreen platform cannot move windows itself,
    // so the window follows the mouse).
    QTest::mousePress(window, Qt::LeftButton, {}, QPoint(150, 12));
    QTest::mouseMove(window, QPoint(180, 32));
    // The window moves by the mouse's offset from the press: (180, 32) - (150, 12) = (30, 20).
    EXPECT_EQ(dialog->pos(), start + QPoint(30, 20));
    // The window went with the mouse, so the mouse is over its press point
    // again (QTest places events by window coordinates).
    QTest::mouseRelease(window, Qt::LeftButton, {}, QPoint(150, 12));
    EXPECT_EQ(dialog->pos(), start + QPoint(30, 20));
    // Released: moving the mouse leaves the window where it is.
    QTest::mouseMove(window, QPoint(100, 100));
    EXPECT_EQ(dialog->pos(), start + QPoint(30, 20));
}

TEST_F(SkinTest, RightClickInTheCaptionAsksForTheCaptionMenu) {
    auto dialog = shown_demo(QStringLiteral("录音设置"));
    QSignalSpy spy(dialog.get(), &SkinnedDialog::caption_menu_requested);
    // A right click in the contents must not ask for the caption menu.
    QTest::mouseClick(dialog.get(), Qt::RightButton, {}, QPoint(150, 120));
    EXPECT_EQ(spy.count(), 0);
    QTest::mouseClick(dialog.get(), Qt::RightButton, {}, QPoint(120, 10));
    ASSERT_EQ(spy.count(), 1);
    // The signal carries the click point in global coordinates.
    EXPECT_EQ(spy.at(0).at(0).toPoint(), dialog->mapToGlobal(QPoint(120, 10)));
}

TEST_F(SkinTest, SystemFrameWhereTheSkinCannotBeUsed) {
    // Everything that shows the dialog kept the system frame: no frameless flag, no margins, no
    // mask, no caption buttons and no caption area.
    const auto expect_system_frame = [](const char* why) {
        SCOPED_TRACE(why);
        DemoDialog dialog(QStringLiteral("录音设置"));
        dialog.enable_skin({.tiled_background = true});
        EXPECT_FALSE(dialog.skinned());
        EXPECT_FALSE(dialog.windowFlags().testFlag(Qt::FramelessWindowHint));
        EXPECT_EQ(dialog.contentsMargins(), QMargins());
        EXPECT_TRUE(dialog.mask().isEmpty());
        EXPECT_EQ(dialog.minimise_button(), nullptr);
        EXPECT_EQ(dialog.close_button(), nullptr);
        EXPECT_TRUE(dialog.caption_rect().isEmpty());
    };
    // The variable is cleared again right away so later tests get the skin.
    qputenv("VEXA_SYSTEM_FRAME", "1");
    expect_system_frame("VEXA_SYSTEM_FRAME=1");
    qunsetenv("VEXA_SYSTEM_FRAME");

    // The skin is loaded again afterwards, because later TEST_F cases expect it.
    skin().unload();
    expect_system_frame("skin not loaded");
    ASSERT_TRUE(skin().load());
}

TEST(SkinnedDialogDecision, FramePossibleOnlyWhereItWorks) {
    struct Case {
        bool loaded;
        const char* platform;
        const char* setting;
        bool possible;
    };
    // By these cases: no frame without a loaded skin, none on either wayland platform, and none
    // when the setting is "1"; an empty setting or "0" keeps it.
    const Case cases[] = {
        {true, "xcb", "", true},          {true, "offscreen", "", true}, {true, "xcb", "0", true},
        {true, "xcb", "1", false},        {true, "wayland", "", false},  {true, "wayland-egl", "", false},
        {false, "xcb", "", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.loaded << " " << c.platform << " '" << c.setting << "'");
        EXPECT_EQ(SkinnedDialog::frame_possible(c.loaded, QString::fromLatin1(c.platform), QByteArray(c.setting)),
                  c.possible);
    }
}

}  // namespace
