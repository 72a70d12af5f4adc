// Draws the skin bitmaps 136..142 and writes them as PNG files into the
// folder given on the command line (recorder/res/skin, where they are
// committed). Run it again after changing the look:
//   cmake --build <build> --target make_skin && <build>/recorder/res/make_skin recorder/res/skin
//
// The frame bitmaps are cut from one imagined window drawn pixel by pixel,
// so the caption strip, the side edges and the bottom edge meet without
// seams. Pure black marks the pixels outside the window (the rounded top
// corners) and is used nowhere else.
#include "edge_tiling.h"

#include <QColor>
#include <QDir>
#include <QImage>
#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>
#include <QRadialGradient>
#include <QString>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <functional>

namespace {

using vexa::ui::kCaptionHeadColumns;
using vexa::ui::kCaptionTailColumns;
using vexa::ui::kSideHeadRows;
using vexa::ui::kSideTailRows;

// The frame's measures; the program reads them back from the bitmap sizes.
constexpr int kCaption = 28;  // caption band height H
constexpr int kEdge = 5;      // side edge width L = R and bottom edge height
constexpr int kCaptionWidth = kCaptionHeadColumns + 40 + kCaptionTailColumns;
constexpr int kSideHeight = kSideHeadRows + 16 + kSideTailRows;
constexpr int kBottomWidth = 32;
constexpr int kCornerRadius = 7;

// The imagined window the frame bitmaps are cut from.
constexpr int kWindowWidth = 480;
constexpr int kWindowHeight = 320;

QColor mix(QColor a, QColor b, double t) {
    return QColor::fromRgbF(a.redF() + (b.redF() - a.redF()) * t, a.greenF() + (b.greenF() - a.greenF()) * t,
                            a.blueF() + (b.blueF() - a.blueF()) * t);
}

const QColor kTransparent(0, 0, 0);
const QColor kOutline(22, 62, 148);

// The caption's colour at row y (1..H-2): a deep blue falling from light
// to dark, with a sheen over the upper half.
QColor caption_colour(int y) {
    if (y == 1) return QColor(128, 178, 252);
    const double t = double(y - 2) / double(kCaption - 4);
    QColor c = mix(QColor(70, 136, 246), QColor(28, 88, 204), t);
    if (y < kCaption / 2) c = mix(c, Qt::white, 0.07 * (1.0 - double(y) / (kCaption / 2)));
    return c;
}

// The faint sound-wave mark in the caption head, between the icon and the
// title: bars centred on the caption's middle row.
bool in_wave_mark(int x, int y) {
    static const int heights[] = {4, 8, 13, 9, 16, 11, 6, 10, 5};
    const int first = kEdge + 25;
    const int bar = (x - first) / 4;
    if (x < first || bar >= int(std::size(heights)) || (x - first) % 4 >= 2) return false;
    const int half = heights[bar] / 2;
    return std::abs(y - kCaption / 2) <= half;
}

// Active (state 0) colour of a frame pixel of the imagined window.
QColor frame_colour(int x, int y) {
    const int w = kWindowWidth;
    const int h = kWindowHeight;
    // Rounded top corners: outside the arc is not window, on it is outline.
    for (const int cx : {kCornerRadius, w - kCornerRadius}) {
        const bool in_corner = y < kCornerRadius && (cx == kCornerRadius ? x < cx : x >= cx);
        if (!in_corner) continue;
        const double d = std::hypot(x + 0.5 - cx, y + 0.5 - kCornerRadius);
        if (d > kCornerRadius) return kTransparent;
        if (d > kCornerRadius - 1.2) return kOutline;
    }
    if (y < kCaption) {
        if (x == 0 || x == w - 1 || y == 0) return kOutline;
        if (y == kCaption - 1) return x >= kEdge && x < w - kEdge ? QColor(24, 74, 178) : caption_colour(y - 1);
        QColor c = caption_colour(y);
        if (in_wave_mark(x, y)) c = mix(c, QColor(190, 222, 255), 0.30);
        return c;
    }
    // Below the caption: a bevelled blue border, by depth from the outside.
    static const QColor shades[] = {kOutline, QColor(92, 150, 246), QColor(62, 124, 238), QColor(46, 106, 224),
                                    QColor(30, 82, 188)};
    const int depth = std::min({x, w - 1 - x, h - 1 - y});
    return shades[std::clamp(depth, 0, kEdge - 1)];
}

// State 1 (an inactive window): the same shapes, washed towards grey-blue.
QColor state_colour(int x, int y, int state) {
    const QColor active = frame_colour(x, y);
    if (state == 0 || active == kTransparent) return active;
    return mix(active, QColor(168, 182, 206), 0.62);
}

using Sample = std::function<QColor(int, int, int)>;  // (column, row, state)

QImage two_states(int width, int height, bool stacked, const Sample& sample) {
    QImage image(stacked ? width : 2 * width, stacked ? 2 * height : height, QImage::Format_RGB32);
    for (int state = 0; state < 2; ++state)
        for (int y = 0; y < height; ++y)
            for (int x = 0; x < width; ++x) {
                const QColor c = sample(x, y, state);
                image.setPixelColor(stacked ? x : x + state * width, stacked ? y + state * height : y, c);
            }
    return image;
}

QImage caption_strip() {
    const int w = kCaptionWidth;
    return two_states(w, kCaption, true, [w](int c, int y, int state) {
        int x;
        if (c < kCaptionHeadColumns) {
            x = kEdge + c;
        } else if (c < w - kCaptionTailColumns) {
            x = kWindowWidth / 2;  // the middle repeats, so it is one plain column
        } else {
            // The tail's column W-2 lands on the window's column w - R.
            x = kWindowWidth - kEdge - (w - 2 - std::min(c, w - 2));
        }
        return state_colour(x, y, state);
    });
}

QImage side_edge(bool left) {
    const int hb = kSideHeight;
    return two_states(kEdge, hb, false, [hb, left](int c, int r, int state) {
        const int x = left ? c : kWindowWidth - kEdge + c;
        int y;
        if (r < kSideHeadRows)
            y = r;
        else if (r < hb - kSideTailRows)
            y = kWindowHeight / 2;
        else
            y = kWindowHeight - (hb - r);
        return state_colour(x, y, state);
    });
}

QImage bottom_edge() {
    return two_states(kBottomWidth, kEdge, true, [](int, int r, int state) {
        return state_colour(kWindowWidth / 2, kWindowHeight - kEdge + r, state);
    });
}

// A light paper texture with fine diagonal lines, seamless in both
// directions (the line period divides the tile).
QImage background() {
    QImage image(64, 64, QImage::Format_RGB32);
    for (int y = 0; y < 64; ++y)
        for (int x = 0; x < 64; ++x) {
            const int k = (x + y) % 8;
            image.setPixelColor(x, y, k == 0 ? QColor(237, 242, 251) : k == 1 ? QColor(242, 246, 252)
                                                                             : QColor(247, 249, 253));
        }
    return image;
}

// Never drawn by the program; a plain blue tile.
QImage spare() {
    QImage image(16, 16, QImage::Format_RGB32);
    image.fill(QColor(49, 110, 236));
    QPainter p(&image);
    p.fillRect(4, 4, 8, 8, QColor(120, 170, 246));
    return image;
}

// The main window's picture: a dark blue field with a soft glow and a few
// overlaid sound waves.
QImage main_picture() {
    QImage image(190, 124, QImage::Format_RGB32);
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);
    QLinearGradient field(0, 0, 0, image.height());
    field.setColorAt(0, QColor(20, 52, 118));
    field.setColorAt(1, QColor(8, 22, 60));
    p.fillRect(image.rect(), field);

    QRadialGradient glow(QPointF(70, 56), 110);
    glow.setColorAt(0, QColor(60, 130, 236, 90));
    glow.setColorAt(1, QColor(60, 130, 236, 0));
    p.fillRect(image.rect(), glow);

    p.setPen(QPen(QColor(255, 255, 255, 14), 1));
    for (int y = 12; y < image.height(); y += 16) p.drawLine(0, y, image.width(), y);

    struct Wave {
        double amplitude, cycles, phase;
        QColor colour;
        double width;
    };
    const Wave waves[] = {{26, 2.0, 0.0, QColor(110, 180, 255, 150), 1.6},
                          {18, 3.0, 1.2, QColor(70, 210, 250, 110), 1.2},
                          {34, 1.5, 2.4, QColor(160, 200, 255, 70), 1.0}};
    const double mid = image.height() / 2.0;
    for (const Wave& wave : waves) {
        QPainterPath path;
        for (int x = 0; x <= image.width(); ++x) {
            const double u = double(x) / image.width();
            // The swell in the middle keeps the ends calm.
            const double envelope = 0.35 + 0.65 * std::sin(u * M_PI);
            const double y = mid + wave.amplitude * envelope * std::sin(2 * M_PI * wave.cycles * u + wave.phase);
            if (x == 0)
                path.moveTo(x, y);
            else
                path.lineTo(x, y);
        }
        p.setPen(QPen(wave.colour, wave.width));
        p.drawPath(path);
    }
    return image;
}

// Black stands for "not window" in the frame bitmaps: make sure nothing
// but the corners came out black.
// `corner_rows` is how many rows at the top of each state may hold black.
bool check_black_only_in_corners(const QImage& image, const char* name, int state_height, int corner_rows) {
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x) {
            if ((image.pixel(x, y) & RGB_MASK) != 0) continue;
            if (y % state_height >= corner_rows) {
                std::fprintf(stderr, "%s: stray black pixel at %d,%d\n", name, x, y);
                return false;
            }
        }
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s <output folder>\n", argv[0]);
        return 2;
    }
    const QDir folder(QString::fromLocal8Bit(argv[1]));
    if (!folder.exists()) {
        std::fprintf(stderr, "no such folder: %s\n", argv[1]);
        return 2;
    }
    const QImage caption = caption_strip();
    const QImage left = side_edge(true);
    const QImage right = side_edge(false);
    const QImage bottom = bottom_edge();
    if (!check_black_only_in_corners(caption, "137", kCaption, kCornerRadius) ||
        !check_black_only_in_corners(left, "138", left.height(), kCornerRadius) ||
        !check_black_only_in_corners(right, "139", right.height(), kCornerRadius) ||
        !check_black_only_in_corners(bottom, "140", kEdge, 0))
        return 1;

    const std::pair<int, QImage> bitmaps[] = {{136, background()}, {137, caption}, {138, left},       {139, right},
                                              {140, bottom},       {141, spare()}, {142, main_picture()}};
    for (const auto& [number, image] : bitmaps) {
        const QString path = folder.filePath(QStringLiteral("%1.png").arg(number));
        if (!image.save(path)) {
            std::fprintf(stderr, "cannot write %s\n", qPrintable(path));
            return 1;
        }
    }
    return 0;
}
