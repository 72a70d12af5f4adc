// The idle banner: what the display area shows while nothing records, three
// lines of text over one of three backgrounds, drawn one frame at a time as
// the window's status timer moves it. And the raised panel that one of those
// backgrounds is.
//
// Pure drawing into an image of the display area's size (pixels); the
// window shows it. Any thread may draw into its own image.
#ifndef VEXA_DISPLAY_BANNER_H
#define VEXA_DISPLAY_BANNER_H

#include <QColor>
#include <QFont>
#include <QPalette>
#include <QString>

class QImage;

namespace vexa::display {

struct BannerLook {
    int colour_set = 1;  // 1 the display style's shaded bands, 2 a raised panel with a grid, 3 black with a grid
    int style = 1;       // the display style, 1..4 (colour set 1)
    QColor second_colour{0, 0, 255};   // the second display colour (colour sets 2 and 3)
    QColor third_colour{255, 255, 0};  // the third display colour (the text)
    QFont font;                        // the window's font, 12 pixels high
    QPalette palette;                  // its button shadows edge the raised panel
};

// Draws one banner frame over the whole of `area`: the background of
// look.colour_set (any other value draws as set 1) and the three lines at
// (x, y), (x, y + 12) and (x, y + 24), each with a black shadow one pixel up
// and left and clipped to the area. Negative x or y count as 0.
void DrawBanner(QImage& area, const BannerLook& look, int x, int y, const QString& line1, const QString& line2,
                const QString& line3);

// Where the idle banner goes, one step per tick of the window's status
// timer. Six phases: 1 and 2 rise along the left edge from the bottom, 3 and
// 4 move right to left along the top edge, 5 and 6 move from the bottom-right
// corner towards the top-left; odd phases show the first set of lines, even
// phases the second. After phase 6 the colour set advances 1 -> 2 -> 3 -> 1.
class IdleBanner {
public:
    struct Step {
        int x = 2;           // where to draw, never under 2
        int y = 2;
        int line_set = 1;    // 1 or 2: which three lines
        int colour_set = 1;  // 1..3: DrawBanner's background
    };

    // Advances one tick for a display area of width w and height h.
    Step tick(int w, int h);

    int ticks() const { return tick_; }
    int phase() const { return phase_; }
    int colour_set() const { return colour_set_; }

private:
    int tick_ = 0;
    int phase_ = 1;
    int colour_set_ = 1;
};

// A raised panel of `base` colour over columns x0..x1 - 1 and rows
// y0..y1 - 1, with two shadow columns x1 and x1 + 1 from `palette`: a face
// lightened twice by 27, edges lightened and darkened in steps of 27.
// Nothing when x1 <= x0.
void DrawBevelPanel(QImage& image, const QPalette& palette, QColor base, int x0, int y0, int x1, int y1);

}  // namespace vexa::display

#endif
