// Tints and the raised bevel panel that the windows' own painting shares:
// the waveform view's bars and markers, the live display's idle banner.
// Pure drawing on a QPainter (a widget or a QImage); any thread may draw
// on its own image.
#ifndef VEXA_UI_BEVEL_H
#define VEXA_UI_BEVEL_H

#include <QColor>
#include <QPen>

class QPainter;
class QPalette;

namespace vexa::ui {

// Each of red, green and blue `amount` lighter, or left as it is where
// that would pass 255.
QColor lighten(QColor colour, int amount);
// Each of red, green and blue `amount` darker, or left as it is where
// that would go below 0.
QColor darken(QColor colour, int amount);

// A one-pixel pen whose lines leave out their last point, and a polyline
// only its final one (a flat cap does exactly that).
QPen thin_pen(QColor colour);

// Halfway between the palette's button shadow (Dark) and its dark shadow
// (Shadow), rounding down.
QColor mid_shadow(const QPalette& palette);

// A raised panel of `base` colour over columns left..right - 1 and rows
// top..bottom - 1: a face lightened twice by 27, lighter upper and left
// edges, lower and right edges darkened once and twice by `darken_step`,
// and two shadow columns right and right + 1 from the palette. Draws
// nothing when right <= left. Uses and restores the painter's pen and
// brush; no antialiasing.
void draw_bevel_panel(QPainter& painter, const QPalette& palette, QColor base, int left, int top, int right,
                      int bottom, int darken_step);

}  // namespace vexa::ui

#endif
