/*
 * Loads the seven skin bitmaps and derives the frame sizes and tiling limits from them. It draws
 * edges, whole frames, the tiled background and a window's caption band, and turns the band's
 * non-black pixels into the region that shapes the window. load or load_from must succeed first,
 * because every drawing method returns early while loaded_ is false. The instance returned by
 * skin() holds all of this state.
 */
#include "skin.h"

#include "resources.h"

#include <QFont>
#include <QFontMetrics>
#include <QPainter>
#include <QRect>
#include <QVarLengthArray>

#include <utility>
#include <vector>

namespace vexa::ui {

QRegion region_from_image(const QImage& image, QRgb colour) {
    // The 32-bit formats are read in place. Any other format is converted first, so that each
    // scanline can be read as an array of QRgb.
    const QImage rgb = image.format() == QImage::Format_RGB32 || image.format() == QImage::Format_ARGB32
                           ? image
                           : image.convertToFormat(QImage::Format_ARGB32);
    // Alpha is masked off both the key and each pixel, so only red, green and blue decide whether
    // a pixel is transparent.
    const QRgb key = colour & RGB_MASK;

    // QRegion::setRects wants bands sorted by y then x, with no rectangles
    // abutting in a row and every rectangle of a band the same height. Runs
    // are maximal, so they never abut; a row whose runs equal the previous
    // row's extends that band instead of opening a new one.
    std::vector<QRect> rects;
    // The index in rects of the first rectangle of the band that is still open. The band runs from
    // there to the end of rects.
    std::size_t band_begin = 0;
    // The current row's opaque runs, as (start, width) pairs.
    QVarLengthArray<std::pair<int, int>, 16> runs;
    // The runs of the row that opened the current band. A later row may extend that band only if
    // its runs match these exactly.
    QVarLengthArray<std::pair<int, int>, 16> band_runs;
    for (int y = 0; y < rgb.height(); ++y) {
        const auto* line = reinterpret_cast<const QRgb*>(rgb.constScanLine(y));
        runs.clear();
        int x = 0;
        // The scan skips key pixels, then takes the next stretch of non-key pixels as one run.
        // Example: a row of width 8 with key pixels at 0, 1 and 5 gives the runs {2,3} and {6,2}.
        while (x < rgb.width()) {
            while (x < rgb.width() && (line[x] & RGB_MASK) == key) ++x;
            const int start = x;
            while (x < rgb.width() && (line[x] & RGB_MASK) != key) ++x;
            if (x > start) runs.append({start, x - start});
        }
        // The row extends the open band only when it has runs, they match the band's runs, and the
        // band ends on the row just above.
        if (!runs.isEmpty() && runs == band_runs && band_begin < rects.size() &&
            rects[band_begin].bottom() == y - 1) {
            // Every rectangle of the band grows by one row, so all rectangles in a band keep the
            // same height.
            for (std::size_t i = band_begin; i < rects.size(); ++i) rects[i].setBottom(y);
            continue;
        }
        // A row with no runs also lands here. It leaves band_begin at the end of rects, so no band
        // can stretch across that gap.
        band_begin = rects.size();
        band_runs = runs;
        for (const auto& [start, width] : runs) rects.emplace_back(start, y, width, 1);
    }
    QRegion region;
    // An image that is entirely key colour gives an empty region.
    if (!rects.empty()) region.setRects(rects.data(), static_cast<int>(rects.size()));
    return region;
}

bool Skin::load() {
    // The resources are registered before any ":/skin/..." path is read. A bitmap that cannot be
    // read comes back as a null QImage, and load_from then fails.
    res::init_resources();
    const auto bitmap = [](int number) { return QImage(QStringLiteral(":/skin/%1.png").arg(number)); };
    return load_from({bitmap(136), bitmap(137), bitmap(138), bitmap(139), bitmap(140), bitmap(141), bitmap(142)});
}

bool Skin::load_from(SkinImages images) {
    // Resetting first means that a failed check below leaves the skin unloaded rather than
    // half-replaced. The argument is a separate object, so the reset does not affect it.
    unload();
    const SkinImages& i = images;
    if (i.background.isNull() || i.caption.isNull() || i.left.isNull() || i.right.isNull() || i.bottom.isNull() ||
        i.spare.isNull() || i.picture.isNull())
        return false;
    // Each two-state bitmap is halved below, so it needs at least 2 pixels in that direction to
    // give a half of at least 1.
    if (i.caption.height() < 2 || i.left.width() < 2 || i.right.width() < 2 || i.bottom.height() < 2) return false;

    images_ = std::move(images);
    // The frame bitmaps are compared with black pixel by pixel and copied
    // without blending, so they are kept as opaque 32-bit pixels.
    for (QImage* frame : {&images_.caption, &images_.left, &images_.right, &images_.bottom})
        *frame = frame->convertToFormat(QImage::Format_RGB32);
    images_.background = images_.background.convertToFormat(QImage::Format_ARGB32_Premultiplied);

    // Each size is half of the bitmap's extent. Example: a caption strip 60 pixels high gives
    // caption_height_ 30.
    caption_height_ = images_.caption.height() / 2;
    left_width_ = images_.left.width() / 2;
    right_width_ = images_.right.width() / 2;
    bottom_height_ = images_.bottom.height() / 2;
    // The ui:: qualifier is needed because Skin has member functions of the same name, and
    // unqualified lookup inside a member would find those instead.
    caption_tiling_ = ui::caption_tiling(images_.caption.width());
    left_tiling_ = side_tiling(images_.left.height());
    right_tiling_ = side_tiling(images_.right.height());
    bottom_tiling_ = ui::bottom_tiling(images_.bottom.width());
    // loaded_ is set last, only after every size and tiling value is in place.
    loaded_ = true;
    return true;
}

// Assigning a default Skin releases the images, zeroes every size and tiling, and clears loaded_.
void Skin::unload() { *this = Skin{}; }

void Skin::draw_horizontal_edge(QPainter& painter, HorizontalEdge edge, int x, int y, int length, int state) const {
    if (!loaded_) return;
    const bool caption = edge == HorizontalEdge::Caption;
    const QImage& image = caption ? images_.caption : images_.bottom;
    const int height = caption ? caption_height_ : bottom_height_;
    // State 1 reads the lower half of the bitmap. Example: with height 30, the rows read are 30 to
    // 59.
    const int top = state == 1 ? height : 0;
    // layout_edge turns the length into copies along the edge. Each copy is drawn at the edge's
    // full half-height.
    for (const EdgeCopy& c : layout_edge(caption ? caption_tiling_ : bottom_tiling_, x, length))
        painter.drawImage(QPoint(c.destination, y), image, QRect(c.source, top, c.extent, height));
}

void Skin::draw_vertical_edge(QPainter& painter, VerticalEdge edge, int x, int y, int length, int state) const {
    if (!loaded_) return;
    const bool left = edge == VerticalEdge::Left;
    const QImage& image = left ? images_.left : images_.right;
    const int width = left ? left_width_ : right_width_;
    // State 1 reads the right half of the bitmap.
    const int first = state == 1 ? width : 0;
    for (const EdgeCopy& c : layout_edge(left ? left_tiling_ : right_tiling_, y, length))
        painter.drawImage(QPoint(x, c.destination), image, QRect(first, c.source, width, c.extent));
}

void Skin::draw_frame(QPainter& painter, int x, int y, int width, int height, int state, bool with_caption) const {
    if (!loaded_) return;
    // inner is the span between the two side edges. Example: width 400 with L = R = 4 gives 392,
    // so the caption is 393 pixels long and the bottom 392.
    const int inner = width - left_width_ - right_width_;
    if (with_caption) draw_horizontal_edge(painter, HorizontalEdge::Caption, x + left_width_, y, inner + 1, state);
    // The side edges are drawn after the caption. The right edge therefore covers the caption's
    // extra column.
    draw_vertical_edge(painter, VerticalEdge::Left, x, y, height, state);
    draw_vertical_edge(painter, VerticalEdge::Right, x + width - right_width_, y, height, state);
    draw_horizontal_edge(painter, HorizontalEdge::Bottom, x + left_width_, y + height - bottom_height_, inner, state);
}

void Skin::tile_background(QPainter& painter, QSize area) const {
    if (!loaded_) return;
    const QImage& tile = images_.background;
    // load_from rejects a null background, so each step is at least one pixel. The last tiles may
    // run past area and are cut by the painter.
    for (int y = 0; y < area.height(); y += tile.height())
        for (int x = 0; x < area.width(); x += tile.width()) painter.drawImage(QPoint(x, y), tile);
}

QFont Skin::caption_font() {
    QFont font;
    // The families are listed in order of preference, and the first one available is used.
    font.setFamilies({QStringLiteral("Noto Sans CJK SC"), QStringLiteral("Noto Sans SC"),
                      QStringLiteral("WenQuanYi Micro Hei"), QStringLiteral("Microsoft YaHei")});
    font.setPointSize(10);
    font.setBold(true);
    return font;
}

Skin::CaptionBand Skin::compose_caption_band(int width, const QIcon& icon, const QString& title) const {
    CaptionBand band;
    // This returns a null image and an empty region.
    if (!loaded_ || width <= 0) return band;
    band.image = QImage(width, caption_height_, QImage::Format_RGB32);
    // Pixels that no bitmap covers stay black and so count as transparent.
    band.image.fill(Qt::black);
    QPainter painter(&band.image);
    draw_horizontal_edge(painter, HorizontalEdge::Caption, left_width_, 0, width - left_width_ - right_width_ + 1, 0);
    draw_vertical_edge(painter, VerticalEdge::Left, 0, 0, images_.left.height(), 0);
    // The side edges are drawn after the caption strip, at the bitmap's full height, and the image
    // cuts them to H rows.
    draw_vertical_edge(painter, VerticalEdge::Right, width - right_width_, 0, images_.right.height(), 0);
    band.visible = region_from_image(band.image, kSkinTransparent);

    painter.setRenderHint(QPainter::Antialiasing);
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    if (!icon.isNull())
        icon.paint(&painter, QRect(QPoint(left_width_, kCaptionIconTop), kCaptionIconBox), Qt::AlignCenter);

    // Example: reserve 80 at width 400 gives a title box 250 pixels wide.
    const QRect title_box(kTitleLeft, 0, width - caption_right_reserve() - kTitleLeft, caption_height_);
    if (title_box.width() > 0 && !title.isEmpty()) {
        const QFont font = caption_font();
        painter.setFont(font);
        painter.setPen(Qt::white);
        QString line = title;
        // The title is drawn on one line, so line breaks become spaces.
        line.replace(QLatin1Char('\n'), QLatin1Char(' '));
        const QString shown = QFontMetrics(font).elidedText(line, Qt::ElideRight, title_box.width());
        // The clip keeps glyph overhang out of the button area.
        painter.setClipRect(title_box);
        painter.drawText(title_box, Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine, shown);
    }
    return band;
}

QRegion Skin::window_shape(const CaptionBand& band, QSize size) const {
    // Example: size 400x300 with H 30 gives the rectangle (0, 30, 400, 270).
    QRegion shape(0, caption_height_, size.width(), size.height() - caption_height_);
    return shape.united(band.visible);
}

Skin& skin() {
    // The instance is built on first call and stays unloaded until load succeeds.
    static Skin instance;
    return instance;
}

}  // namespace vexa::ui
