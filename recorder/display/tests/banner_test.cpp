// The idle banner: the raised panel's tints, the three backgrounds with
// their grids, and where and in which colours the three lines go. Also
// saves a picture of each colour set under screenshots/ in the build tree.
#include "banner.h"
#include "display_test_support.h"

#include <QDir>
#include <QImage>

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <vector>

namespace {

using namespace vexa::display;

// Colours of style 1 (second and third display colour).
const QColor kSecond(0, 128, 196);
const QColor kThird(255, 195, 60);

BannerLook look_of(int colour_set, int style = 1) {
    BannerLook look;
    look.colour_set = colour_set;
    look.style = style;
    look.second_colour = kSecond;
    look.third_colour = kThird;
    look.font.setPixelSize(12);
    look.font.setStyleStrategy(QFont::NoAntialias);  // glyphs in exactly the line's colour
    return look;
}

QImage banner(const BannerLook& look, int x = 0, int y = 0, const QString& text = QString()) {
    QImage image(200, 100, QImage::Format_RGB32);
    image.fill(Qt::magenta);
    DrawBanner(image, look, x, y, text, text, text);
    return image;
}

// Lighten by 27 keeps a channel that would pass 255, darken by 27 one that
// would go below 0.
TEST(Banner, BevelPanelTintsInStepsOf27) {
    QPalette palette;
    palette.setColor(QPalette::Dark, QColor(160, 160, 160));
    palette.setColor(QPalette::Shadow, QColor(105, 105, 105));
    QImage image(40, 20, QImage::Format_RGB32);
    image.fill(Qt::gray);
    DrawBevelPanel(image, palette, QColor(10, 100, 240), 2, 2, 30, 18);
    EXPECT_EQ(image.pixelColor(15, 10), QColor(64, 154, 240));  // face: lightened twice
    EXPECT_EQ(image.pixelColor(15, 2), QColor(10, 73, 213));    // top row: darkened once
    EXPECT_EQ(image.pixelColor(15, 17), QColor(10, 46, 186));   // bottom row: twice
    EXPECT_EQ(image.pixelColor(2, 10), QColor(10, 100, 240));   // left edge: the base
    EXPECT_EQ(image.pixelColor(30, 10), QColor(132, 132, 132)); // between the two shadows
    EXPECT_EQ(image.pixelColor(31, 10), QColor(160, 160, 160));
    EXPECT_EQ(image.pixelColor(32, 10), QColor(Qt::gray));

    QImage untouched(40, 20, QImage::Format_RGB32);
    untouched.fill(Qt::gray);
    const QImage before = untouched.copy();
    DrawBevelPanel(untouched, palette, QColor(10, 100, 240), 5, 2, 5, 18);
    EXPECT_EQ(untouched, before);
}

// 200 x 100. Set 2: a panel of the second colour darkened by 96, grid in
// the second colour darkened by 112 at rows 0, H/4, H/2, 3H/4, H - 2 and
// every 16 columns. Set 3: black, the same grid pen, rows every H/6 and
// every 8 columns. Set 1: the style's bands without a grid; an unknown set
// draws as set 1.
TEST(Banner, Backgrounds) {
    struct Case {
        const char* name;
        BannerLook look;
        QPoint at;
        QColor expected;
    };
    const QColor grid(0, 16, 84);
    const QColor face(54, 86, 154);
    const Case cases[] = {
        {"set 2 face", look_of(2), QPoint(8, 10), face},
        {"set 2 row H/4", look_of(2), QPoint(8, 25), grid},
        {"set 2 row H/2", look_of(2), QPoint(8, 50), grid},
        {"set 2 row 3H/4", look_of(2), QPoint(8, 75), grid},
        {"set 2 column 16", look_of(2), QPoint(16, 10), grid},
        {"set 2 column W - 2", look_of(2), QPoint(198, 10), grid},
        {"set 2 not column 8", look_of(2), QPoint(8, 40), face},
        {"set 3 black", look_of(3), QPoint(4, 10), QColor(0, 0, 0)},
        {"set 3 row H/6", look_of(3), QPoint(4, 16), grid},
        {"set 3 row H/2", look_of(3), QPoint(4, 50), grid},
        {"set 3 column 8", look_of(3), QPoint(8, 10), grid},
        {"set 1 style 1 middle", look_of(1), QPoint(16, 49), QColor(59, 59, 239)},
        {"set 1 style 1 top", look_of(1), QPoint(16, 1), QColor(0, 0, 0)},
        {"set 1 style 2 middle", look_of(1, 2), QPoint(16, 49), QColor(14, 7, 0)},
        {"set 1 style 2 top", look_of(1, 2), QPoint(16, 1), QColor(255, 127, 0)},
        {"unknown set", look_of(7), QPoint(16, 49), QColor(59, 59, 239)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(banner(c.look).pixelColor(c.at), c.expected);
    }
}

// Lines 1 and 3 in the third colour darkened by 27, line 2 in the third
// colour, each starting 12 rows below the one before, from (x, y); each
// with a black shadow.
TEST(Banner, ThreeLinesInTheirColours) {
    const QColor dim(228, 168, 33);
    const QString text = QStringLiteral("HHHHHHHH");
    for (int line = 0; line < 3; ++line) {
        SCOPED_TRACE(line);
        const QString lines[3] = {line == 0 ? text : QString(), line == 1 ? text : QString(),
                                  line == 2 ? text : QString()};
        QImage image(200, 100, QImage::Format_RGB32);
        DrawBanner(image, look_of(2), 20, 30, lines[0], lines[1], lines[2]);
        const QColor colour = line == 1 ? kThird : dim;
        const QColor other = line == 1 ? dim : kThird;
        int count = 0;
        int others = 0;
        int black = 0;
        int top = image.height();
        int left = image.width();
        for (int y = 0; y < image.height(); ++y) {
            for (int x = 0; x < image.width(); ++x) {
                const QColor c = image.pixelColor(x, y);
                black += c == QColor(0, 0, 0);
                others += c == other;
                if (c != colour) continue;
                ++count;
                top = std::min(top, y);
                left = std::min(left, x);
            }
        }
        EXPECT_GT(count, 0);
        EXPECT_EQ(others, 0);
        EXPECT_GT(black, 0);
        EXPECT_GE(left, 20);
        EXPECT_GE(top, 30 + 12 * line);
        EXPECT_LT(top, 30 + 12 * line + 12);
    }
}

TEST(Banner, NegativePositionDrawsAtTheEdge) {
    const QString text = QStringLiteral("HHHH");
    EXPECT_EQ(banner(look_of(2), -40, -3, text), banner(look_of(2), 0, 0, text));
    EXPECT_NE(banner(look_of(2), 0, 0, text), banner(look_of(2)));
}

// Pictures for the eye: one banner per colour set in a display area of the
// window's size, under screenshots/ in the build tree.
TEST(Banner, SavesAPicturePerColourSet) {
    const QString folder = QStringLiteral(VEXA_SCREENSHOT_DIR);
    ASSERT_TRUE(QDir().mkpath(folder));
    for (int set = 1; set <= 3; ++set) {
        SCOPED_TRACE(set);
        BannerLook look = look_of(set);
        look.font = QFont();
        look.font.setPixelSize(12);
        QImage image(438, 122, QImage::Format_RGB32);
        DrawBanner(image, look, 60, 40, QStringLiteral("欢迎使用岚溪声海免费绿色的声海录音机"),
                   QStringLiteral("不限时录音并保存WAV/声海音频EXE功能"), QStringLiteral("同时提供噪音过滤、回放、裁减"));
        const QString path = folder + QStringLiteral("/display-banner-set%1.png").arg(set);
        EXPECT_TRUE(image.save(path)) << path.toStdString();
    }
}

}  // namespace

namespace {

// The idle banner's path over a 400 x 120 area: for each phase the steps at
// a few ticks, the length of the phase, and which lines and background show.
TEST(IdleBannerPath, SixPhasesThenTheNextColourSet) {
    IdleBanner banner;
    constexpr int w = 400;
    constexpr int h = 120;
    struct Phase {
        int ticks;       // ticks the phase lasts
        int line_set;
        // (tick within the phase, x, y)
        std::vector<std::array<int, 3>> points;
    };
    const Phase phases[] = {
        {30, 1, {{1, 2, 116}, {10, 2, 72}, {25, 2, 2}, {30, 2, 2}}},                 // rises at the left
        {30, 2, {{1, 2, 116}, {30, 2, 2}}},
        {105, 1, {{1, 396, 2}, {50, 200, 2}, {100, 2, 2}, {105, 2, 2}}},            // right to left at the top
        {105, 2, {{1, 396, 2}, {105, 2, 2}}},
        {105, 1, {{1, 396, 119}, {50, 200, 60}, {99, 4, 2}, {105, 2, 2}}},          // bottom-right to top-left
        {105, 2, {{1, 396, 119}, {105, 2, 2}}},
    };
    for (int colour_set : {1, 2, 3, 1}) {
        for (int p = 0; p < 6; ++p) {
            const Phase& phase = phases[p];
            size_t next = 0;
            for (int t = 1; t <= phase.ticks; ++t) {
                SCOPED_TRACE(testing::Message() << "colour set " << colour_set << ", phase " << p + 1 << ", tick " << t);
                ASSERT_EQ(banner.phase(), p + 1);
                const IdleBanner::Step step = banner.tick(w, h);
                EXPECT_EQ(step.line_set, phase.line_set);
                EXPECT_EQ(step.colour_set, colour_set);
                EXPECT_GE(step.x, 2);
                EXPECT_GE(step.y, 2);
                if (next < phase.points.size() && phase.points[next][0] == t) {
                    EXPECT_EQ(step.x, phase.points[next][1]);
                    EXPECT_EQ(step.y, phase.points[next][2]);
                    ++next;
                }
            }
            EXPECT_EQ(next, phase.points.size());
            EXPECT_EQ(banner.ticks(), 0);
        }
    }
}

}  // namespace
