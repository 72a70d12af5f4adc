// The skin: the bitmaps that the recorder's own windows draw their caption
// band and borders from, the tiling limits fixed when they are loaded, and
// the drawing of edges, frame, caption band and background from them.
// Pure black pixels of the caption strip and of the side edges' top rows
// are transparent: they round the window's top corners.
// Window thread only (the process-wide instance and everything drawn from
// it).
#ifndef VEXA_UI_SKIN_H
#define VEXA_UI_SKIN_H

#include "edge_tiling.h"

#include <QFont>
#include <QIcon>
#include <QImage>
#include <QRegion>
#include <QRgb>
#include <QSize>
#include <QString>

class QPainter;

namespace vexa::ui {

// The colour that stands for "not part of the window" in the skin bitmaps.
inline constexpr QRgb kSkinTransparent = 0xFF000000;

// The region of every pixel of `image` whose red, green and blue differ
// from those of `colour` (alpha is ignored), built from one rectangle per
// horizontal run; rows with the same runs share a rectangle.
QRegion region_from_image(const QImage& image, QRgb colour);

// The seven skin bitmaps, by role. Those with two states hold state 0 in
// their first half (top or left) and state 1 in the second.
struct SkinImages {
    QImage background;  // 136: tiled behind a window's controls
    QImage caption;     // 137: caption strip, states stacked vertically
    QImage left;        // 138: left edge, states side by side
    QImage right;       // 139: right edge, states side by side
    QImage bottom;      // 140: bottom edge, states stacked vertically
    QImage spare;       // 141: loaded with the others, never drawn
    QImage picture;     // 142: the main window's picture
};

class Skin {
public:
    enum class HorizontalEdge { Caption, Bottom };
    enum class VerticalEdge { Left, Right };

    // Loads the bitmaps from the program's resources (":/skin/136.png" ..
    // ":/skin/142.png"); see load_from. Registers the resources first.
    bool load();
    // Takes the given bitmaps and fixes the caption height, edge widths,
    // bottom height and tiling limits from their sizes. Any earlier load is
    // dropped first. Fails (and the skin stays unloaded) when a bitmap is
    // missing or a two-state bitmap is under 2 pixels in the stacked
    // direction. Returns loaded().
    bool load_from(SkinImages images);
    void unload();
    bool loaded() const { return loaded_; }

    int caption_height() const { return caption_height_; }  // H: caption strip height / 2
    int left_width() const { return left_width_; }          // L: left edge width / 2
    int right_width() const { return right_width_; }        // R: right edge width / 2
    int bottom_height() const { return bottom_height_; }    // bottom edge height / 2
    const EdgeTiling& caption_tiling() const { return caption_tiling_; }
    const EdgeTiling& left_tiling() const { return left_tiling_; }
    const EdgeTiling& right_tiling() const { return right_tiling_; }
    const EdgeTiling& bottom_tiling() const { return bottom_tiling_; }
    const SkinImages& images() const { return images_; }
    // Bitmap 142, for the main window's picture control (stretched there).
    const QImage& picture() const { return images_.picture; }

    // Draw one edge of `length` pixels (see layout_edge) with its top-left
    // at (x, y), in `state` (0 or 1; anything else draws state 0). Nothing
    // is drawn while the skin is not loaded.
    void draw_horizontal_edge(QPainter& painter, HorizontalEdge edge, int x, int y, int length, int state) const;
    void draw_vertical_edge(QPainter& painter, VerticalEdge edge, int x, int y, int length, int state) const;

    // The frame of a window whose outer rectangle is (x, y, width, height):
    // the caption strip (only `with_caption`) at x + L, length width - L -
    // R + 1; the left edge at (x, y) and the right edge at (x + width - R,
    // y), both `height` long; the bottom edge at (x + L, y + height -
    // bottom height), length width - L - R. Black pixels are drawn as
    // black: transparency comes from the window's mask.
    void draw_frame(QPainter& painter, int x, int y, int width, int height, int state, bool with_caption) const;

    // Whole copies of the background bitmap, row by row and column by
    // column from (0, 0), until `area` is covered.
    void tile_background(QPainter& painter, QSize area) const;

    // The caption band of a window `width` wide: an image width x H with
    // the caption strip at x = L (length width - L - R + 1) and both side
    // edges at full bitmap height over it (state 0), the icon at (L, 5) in
    // a 16 x 18 box, and the title in white, one line, vertically centred
    // between x = 70 and x = width - (caption width - middle end), cut
    // with an ellipsis when it does not fit.
    struct CaptionBand {
        QImage image;
        // The band's visible pixels: those of the frame bitmaps that are
        // not black. Taken before the icon and title are drawn, so that a
        // black pixel in an icon never makes a hole in the window.
        QRegion visible;
    };
    CaptionBand compose_caption_band(int width, const QIcon& icon, const QString& title) const;
    // The shape of a window of `size` with that band: the rectangle below
    // the caption band plus the band's visible pixels.
    QRegion window_shape(const CaptionBand& band, QSize size) const;

    // Left end of the title and the space kept free at the band's right
    // end (where the caption buttons go).
    static constexpr int kTitleLeft = 70;
    int caption_right_reserve() const { return caption_tiling_.extent - caption_tiling_.middle_end; }
    static constexpr QSize kCaptionIconBox{16, 18};
    static constexpr int kCaptionIconTop = 5;

    // The title's font: a bold sans-serif face that holds Chinese.
    static QFont caption_font();

private:
    SkinImages images_;
    EdgeTiling caption_tiling_;
    EdgeTiling left_tiling_;
    EdgeTiling right_tiling_;
    EdgeTiling bottom_tiling_;
    int caption_height_ = 0;
    int left_width_ = 0;
    int right_width_ = 0;
    int bottom_height_ = 0;
    bool loaded_ = false;
};

// The process-wide skin that the windows draw from.
Skin& skin();

}  // namespace vexa::ui

#endif
