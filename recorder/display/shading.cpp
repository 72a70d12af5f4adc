/*
 * Colours the live display's backgrounds. A style and a distance from the midline give a shade.
 * fill_shaded_bands paints the rows in four-row bands of those shades, and sixths_grid lists the
 * grid's lines for the caller to draw.
 */
#include "shading.h"

#include <QPainter>

#include <algorithm>
#include <cstdlib>

namespace vexa::display {

namespace {

constexpr int kBandRows = 4;

// Styles 1 and 3 are bright where `distance` is small, 2 and 4 where it is
// large.
int shade_value(int style, int distance, double factor) {
    // The value is clamped to 0..255. For example, style 1 with distance 20 and factor 8 gives 255
    // - 160 = 95.
    const double v = (style == 1 || style == 3) ? 255.0 - distance * factor : distance * factor;
    return std::clamp(static_cast<int>(v), 0, 255);
}

}  // namespace

int drawn_style(int style) { return style >= 1 && style <= 4 ? style : 1; }

QColor band_shade(int style, int distance, double factor) {
    style = drawn_style(style);
    const int v = shade_value(style, distance, factor);
    switch (style) {
    case 1: return QColor(v / 4, v / 4, v);
    case 2: return QColor(v, v / 2, 0);
    case 3: return QColor(v, v / 3, v / 3);
    default: return QColor(v, v, v);
    }
}

void fill_shaded_bands(QPainter& painter, int width, int height, int style, double factor) {
    style = drawn_style(style);
    const int mid = height / 2;
    const auto band_colour = [&](int end) { return band_shade(style, std::abs(end - mid), factor); };
    int top = 0;
    // Bands end at every multiple of four and at the last row. For example, height 10 fills rows
    // 0-3 and 4-7, then row 8 in band end 9's colour, and the fill after the loop paints row 9 in
    // that colour too.
    for (int i = 1; i < height; ++i) {
        if (i % kBandRows != 0 && i != height - 1) continue;
        painter.fillRect(QRect(0, top, width, i - top), band_colour(i));
        top = i;
    }
    // The last row lies below the last band and takes its colour.
    painter.fillRect(QRect(0, top, width, height - top), band_colour(height - 1));
}

std::vector<QLine> sixths_grid(int width, int height, int column_step) {
    std::vector<QLine> lines;
    lines.reserve(static_cast<size_t>(width / column_step) + 8);
    const int step = height / 6;
    for (int k = 0; k < 6; ++k) {
        // The midline uses height / 2 rather than 3 * step. For height 100 that puts it at row 50
        // instead of 48.
        const int y = k == 3 ? height / 2 : k * step;
        lines.emplace_back(1, y, width - 2, y);
    }
    lines.emplace_back(1, height - 2, width - 2, height - 2);
    for (int j = 0; j < width / column_step; ++j) lines.emplace_back(j * column_step, 1, j * column_step, height - 1);
    lines.emplace_back(width - 2, 1, width - 2, height - 1);
    return lines;
}

}  // namespace vexa::display
