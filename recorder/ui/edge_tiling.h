// How one edge of a skinned window frame is laid out from its bitmap: a
// head copied once at the start, a middle range repeated, and a tail
// copied so that it ends exactly where the edge ends. Plain copies, never
// stretched. Positions and extents are in pixels along the edge (columns
// for the caption strip and the bottom edge, rows for the side edges).
// Pure arithmetic: any thread.
#ifndef VEXA_UI_EDGE_TILING_H
#define VEXA_UI_EDGE_TILING_H

#include <vector>

namespace vexa::ui {

// The fixed layout of the skin bitmaps; the bitmaps are drawn to match
// these numbers, so they change together.
// Caption strip: head columns 0..75, middle 76..W-85, tail W-84..W-2
// (the last column W-1 is never drawn).
inline constexpr int kCaptionHeadColumns = 76;
inline constexpr int kCaptionTailColumns = 84;  // counted from the right, including the unused last column
// Side edges: head rows 0..32, middle 33..Hb-14, tail Hb-13..Hb-1.
inline constexpr int kSideHeadRows = 33;
inline constexpr int kSideTailRows = 13;

// Where the parts of one bitmap lie along the edge. Ranges are half-open:
// the head is [0, middle_start), the middle [middle_start, middle_end),
// the tail [tail_start, tail_end). middle_end > middle_start always, so
// the middle has at least one pixel to repeat.
struct EdgeTiling {
    int extent = 0;  // the bitmap's size along the edge (for one state)
    int middle_start = 0;
    int middle_end = 1;
    int tail_start = 0;
    int tail_end = 0;

    int middle_width() const { return middle_end - middle_start; }
    bool operator==(const EdgeTiling&) const = default;
};

// The limits for a bitmap of the given size along the edge. Where the
// bitmap is too small for its head and tail, the middle becomes the one
// pixel after the head (its end is its start + 1) and the tail keeps the
// bitmap's last columns or rows, starting no earlier than 0.
EdgeTiling caption_tiling(int width);
EdgeTiling side_tiling(int height);
// The bottom edge has no head and no tail: its whole width repeats.
EdgeTiling bottom_tiling(int width);

// One copy from the bitmap to the window: `extent` pixels from `source`
// (a position within the bitmap) to `destination` (a position on the
// window, along the edge).
struct EdgeCopy {
    int source = 0;
    int destination = 0;
    int extent = 0;
    bool operator==(const EdgeCopy&) const = default;
};

// The copies that draw an edge of `length` pixels starting at `position`,
// in drawing order (later copies cover earlier ones):
//  - the head at `position`;
//  - n + 1 middle tiles, n = max(0, (length - extent) / middle width + 1)
//    with the division truncating toward zero; the first at position +
//    middle_start, each next one a middle width further. A tile that would
//    reach past position + length is shortened by the overshoot, and the
//    shortened width is kept for the tiles after it; a tile whose width
//    would be 0 or less is left out;
//  - the tail, placed so that it ends at position + length.
// A length shorter than head and tail still gives both (the tail then lies
// over the head). Parts of zero extent (the bottom edge's head and tail)
// are left out.
std::vector<EdgeCopy> layout_edge(const EdgeTiling& tiling, int position, int length);

}  // namespace vexa::ui

#endif
