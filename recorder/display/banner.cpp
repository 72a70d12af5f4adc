/*
 * Draws the idle banner one frame at a time. IdleBanner::tick turns its saved tick count, phase
 * and colour set into a position, a line set and a background. DrawBanner then paints that
 * background and three shadowed text lines into an image at the given position. tick keeps state
 * between calls and must be called once per timer tick; DrawBanner keeps none.
 */
#include "banner.h"

#include "bevel.h"
#include "shading.h"

#include <QImage>
#include <QLine>
#include <QPainter>

#include <algorithm>
#include <vector>

namespace vexa::display {

namespace {

constexpr int kBevelStep = 27;
constexpr int kTextShade = 27;   // lines 1 and 3 are this much darker than line 2
constexpr int kLineHeight = 12;

void draw_grid(QPainter& painter, QColor colour, const std::vector<QLine>& lines) {
    painter.setPen(ui::thin_pen(colour));
    painter.drawLines(lines.data(), static_cast<int>(lines.size()));
}

}  // namespace

IdleBanner::Step IdleBanner::tick(int w, int h) {
    ++tick_;
    Step step;
    step.line_set = phase_ % 2 == 1 ? 1 : 2;
    step.colour_set = colour_set_;
    int last_tick = 0;  // the phase advances after the tick that reaches this
    if (phase_ <= 2) {
        step.x = 2;
        // With h = 100, tick 10 gives y = 100 - 1000/25 = 60. y reaches 0 at tick 25, and the
        // clamp below holds it at 2 until tick 30 ends the phase.
        step.y = h - h * tick_ / 25;
        last_tick = 30;
    } else if (phase_ <= 4) {
        step.x = w - w * tick_ / 100;
        step.y = 2;
        last_tick = 105;
    } else {
        step.x = w - w * tick_ / 100;
        step.y = h - h * tick_ / 100;
        last_tick = 105;
    }
    step.x = std::max(step.x, 2);
    step.y = std::max(step.y, 2);
    // The reset comes after the step is computed, so a phase's last tick is drawn at its clamped
    // end and the next call starts the new phase at tick 1. The step already holds the old colour
    // set, so the tick that closes phase 6 still reports it.
    if (tick_ >= last_tick) {
        tick_ = 0;
        if (++phase_ > 6) {
            phase_ = 1;
            colour_set_ = colour_set_ % 3 + 1;
        }
    }
    return step;
}

void DrawBevelPanel(QImage& image, const QPalette& palette, QColor base, int x0, int y0, int x1, int y1) {
    QPainter painter(&image);
    ui::draw_bevel_panel(painter, palette, base, x0, y0, x1, y1, kBevelStep);
}

void DrawBanner(QImage& area, const BannerLook& look, int x, int y, const QString& line1, const QString& line2,
                const QString& line3) {
    const int w = area.width();
    const int h = area.height();
    if (w <= 0 || h <= 0) return;
    const QColor grid_colour = ui::darken(look.second_colour, 112);
    switch (look.colour_set) {
    case 2: {
        DrawBevelPanel(area, look.palette, ui::darken(look.second_colour, 96), 0, 0, w, h);
        std::vector<QLine> grid;
        for (int y_line : {0, h / 4, 3 * h / 4}) grid.emplace_back(1, y_line, w, y_line);
        grid.emplace_back(1, h / 2, w - 2, h / 2);
        grid.emplace_back(1, h - 2, w - 2, h - 2);
        // Vertical lines run every 16 pixels while j < w/16. With w = 100 they fall at x = 0, 16,
        // ..., 80, and a last one is added at 98.
        for (int j = 0; j < w / 16; ++j) grid.emplace_back(16 * j, 1, 16 * j, h - 1);
        grid.emplace_back(w - 2, 1, w - 2, h - 1);
        // Each case opens its painter inside its own block, after DrawBevelPanel's painter has
        // ended. This keeps one painter on the image at a time, and the text painter below opens
        // only after these have closed.
        QPainter painter(&area);
        draw_grid(painter, grid_colour, grid);
        break;
    }
    case 3: {
        area.fill(Qt::black);
        QPainter painter(&area);
        draw_grid(painter, grid_colour, sixths_grid(w, h, 8));
        break;
    }
    default: {
        // The waveform's bands, a little softer; no grid.
        QPainter painter(&area);
        const int style = drawn_style(look.style);
        fill_shaded_bands(painter, w, h, style, (style == 1 || style == 3) ? 8 : 7);
        break;
    }
    }

    x = std::max(x, 0);
    y = std::max(y, 0);
    QPainter painter(&area);
    painter.setFont(look.font);
    const QColor dim = ui::darken(look.third_colour, kTextShade);
    const struct {
        const QString& text;
        QColor colour;
    } lines[] = {{line1, dim}, {line2, look.third_colour}, {line3, dim}};
    // Each drawing is clipped to the rectangle from where it starts to the
    // area's bottom-right corner.
    const auto draw_clipped = [&painter, w, h](QPoint start, QColor colour, const QString& text) {
        const QRect box(start, QPoint(w - 1, h - 1));
        // A start to the right of or below the bottom-right corner makes an inverted rectangle, so
        // that line is skipped.
        if (!box.isValid()) return;
        painter.setPen(colour);
        painter.drawText(box, Qt::AlignLeft | Qt::AlignTop | Qt::TextSingleLine, text);
    };
    for (int i = 0; i < 3; ++i) {
        const QPoint start(x, y + i * kLineHeight);
        // The black shadow is drawn first, one pixel up and left, so the coloured text lands over
        // it.
        draw_clipped(start - QPoint(1, 1), Qt::black, lines[i].text);
        draw_clipped(start, lines[i].colour, lines[i].text);
    }
}

}  // namespace vexa::display
