// Backgrounds that the live display and the idle banner share: the shaded
// bands of a display style and the grid of sixths. Pixels; drawn with
// QPainter on an image.
#ifndef VEXA_DISPLAY_SHADING_H
#define VEXA_DISPLAY_SHADING_H

#include <QColor>
#include <QLine>

#include <vector>

class QPainter;

namespace vexa::display {

// The display style to draw: 1 to 4; any other value draws as 1.
int drawn_style(int style);

// Rows in bands of four, the colour of each from the distance of the band's
// end to the midline, scaled by `factor`: styles 1 and 3 bright in the
// middle and dark at the edges, 2 and 4 the reverse. Covers columns
// 0..width - 1 and every row of `height` (the last row in the last band's
// colour).
void fill_shaded_bands(QPainter& painter, int width, int height, int style, double factor);

// The colour of a band `distance` pixels from the centre, the distance
// scaled by `factor`, as fill_shaded_bands colours its rows.
QColor band_shade(int style, int distance, double factor);

// Lines of a grid `width` wide (its right edge at width - 2) and `height`
// high: rows at 0, H/6, 2H/6, the midline, 4H/6, 5H/6 and H - 2 from column
// 1, and columns every `column_step` (width / column_step of them) from
// row 1. Lines leave out their last point.
std::vector<QLine> sixths_grid(int width, int height, int column_step);

}  // namespace vexa::display

#endif
