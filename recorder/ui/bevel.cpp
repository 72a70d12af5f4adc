/*
 * Tints are made by shifting each colour channel by a fixed amount, and the raised panel is built
 * from one-pixel lines and points in five shades of the base colour. The panel is drawn from the
 * inside out, so each later pen overwrites the pixels it shares with an earlier one. The two
 * palette shadow columns go last, outside the face. The painter's state is saved and restored
 * around all of it.
 */
#include "bevel.h"

#include <QPainter>
#include <QPalette>

#include <initializer_list>

namespace vexa::ui {

namespace {

// Both lightening steps use this amount, so the face (c2) sits up to 54 above the base on each
// channel.
constexpr int kLightStep = 27;

void polyline(QPainter& painter, std::initializer_list<QPoint> points) {
    painter.drawPolyline(points.begin(), static_cast<int>(points.size()));
}

}  // namespace

QColor lighten(QColor colour, int amount) {
    // A channel that would pass 255 keeps its value rather than being clamped. For example, 240
    // stays 240, while 200 becomes 227 with amount 27.
    const auto up = [amount](int v) { return v + amount > 255 ? v : v + amount; };
    return QColor(up(colour.red()), up(colour.green()), up(colour.blue()));
}

QColor darken(QColor colour, int amount) {
    // Likewise, with amount 27 a channel of 20 stays 20 rather than dropping to 0.
    const auto down = [amount](int v) { return v - amount < 0 ? v : v - amount; };
    return QColor(down(colour.red()), down(colour.green()), down(colour.blue()));
}

QPen thin_pen(QColor colour) { return QPen(colour, 1, Qt::SolidLine, Qt::FlatCap, Qt::MiterJoin); }

QColor mid_shadow(const QPalette& palette) {
    const QColor a = palette.color(QPalette::Dark);
    const QColor b = palette.color(QPalette::Shadow);
    // Integer division rounds down: a Dark of 101 and a Shadow of 0 give 50.
    return QColor((a.red() + b.red()) / 2, (a.green() + b.green()) / 2, (a.blue() + b.blue()) / 2);
}

void draw_bevel_panel(QPainter& painter, const QPalette& palette, QColor base, int left, int top, int right,
                      int bottom, int darken_step) {
    if (right <= left) return;
    const int l = left;
    const int t = top;
    const int r = right;
    const int b = bottom;
    const QColor c1 = lighten(base, kLightStep);
    const QColor c2 = lighten(c1, kLightStep);
    const QColor d1 = darken(base, darken_step);
    const QColor d2 = darken(d1, darken_step);

    painter.save();
    painter.setRenderHint(QPainter::Antialiasing, false);
    // A QRect built from two corner points includes both, so the fill covers columns l..r-1 and
    // rows t..b-1.
    painter.fillRect(QRect(QPoint(l, t), QPoint(r - 1, b - 1)), c2);

    painter.setPen(thin_pen(c1));
    painter.drawLine(l + 2, b - 4, r - 2, b - 4);
    painter.drawLine(l + 2, t + 2, r - 2, t + 2);
    painter.drawPoint(l + 1, b - 3);
    painter.drawPoint(l + 1, t + 1);

    painter.setPen(thin_pen(c2));
    polyline(painter, {{l + 2, b - 5}, {r - 3, b - 5}, {r - 3, t + 3}, {l + 1, t + 3}});
    painter.drawPoint(l + 1, b - 4);
    painter.drawPoint(l + 1, t + 2);

    painter.setPen(thin_pen(base));
    polyline(painter, {{l, b - 1}, {l, t}, {l + 2, t}});
    painter.drawPoint(l + 1, b - 2);
    painter.drawLine(l + 2, b - 3, r - 2, b - 3);
    painter.drawLine(l + 2, t + 1, r - 1, t + 1);

    // The darker pens come after the lighter ones, so the lower and right edges end up over the
    // rows and columns the lighter strokes also touched.
    painter.setPen(thin_pen(d1));
    polyline(painter, {{l + 2, b - 2}, {r - 2, b - 2}, {r - 2, t + 1}});
    painter.drawPoint(l + 1, b - 1);
    painter.drawLine(l + 2, t, r, t);

    painter.setPen(thin_pen(d2));
    polyline(painter, {{l + 2, b - 1}, {r - 1, b - 1}, {r - 1, t}});

    // Columns r and r+1 lie outside the filled face.
    painter.setPen(thin_pen(mid_shadow(palette)));
    painter.drawLine(r, t, r, b);
    painter.setPen(thin_pen(palette.color(QPalette::Dark)));
    painter.drawLine(r + 1, t, r + 1, b);
    painter.restore();
}

}  // namespace vexa::ui
