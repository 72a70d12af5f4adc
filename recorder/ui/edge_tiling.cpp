#include "edge_tiling.h"

#include <algorithm>

namespace vexa::ui {

namespace {

EdgeTiling with_head_and_tail(int extent, int head, int middle_end, int tail_end) {
    EdgeTiling t;
    t.extent = extent;
    t.middle_start = head;
    // The tail starts where the middle ends in a bitmap of the intended
    // size; a bitmap too small for that still has a tail of its own last
    // pixels, and a middle of one pixel so that tiling always advances.
    t.tail_start = std::max(0, middle_end);
    t.tail_end = std::max(t.tail_start, tail_end);
    t.middle_end = middle_end > head ? middle_end : head + 1;
    return t;
}

}  // namespace

EdgeTiling caption_tiling(int width) {
    return with_head_and_tail(width, kCaptionHeadColumns, width - kCaptionTailColumns, width - 1);
}

EdgeTiling side_tiling(int height) {
    return with_head_and_tail(height, kSideHeadRows, height - kSideTailRows, height);
}

EdgeTiling bottom_tiling(int width) {
    EdgeTiling t;
    t.extent = width;
    t.middle_start = 0;
    t.middle_end = std::max(width, 1);
    t.tail_start = width;
    t.tail_end = width;
    return t;
}

std::vector<EdgeCopy> layout_edge(const EdgeTiling& tiling, int position, int length) {
    std::vector<EdgeCopy> copies;
    if (tiling.middle_start > 0) copies.push_back({0, position, tiling.middle_start});

    const int middle_width = tiling.middle_width();  // >= 1 by construction
    // C++ division truncates toward zero, as the layout wants: a length a
    // little short of the bitmap still gets the second tile.
    const int n = std::max(0, (length - tiling.extent) / middle_width + 1);
    const int end = position + length;
    int tile_width = middle_width;
    for (int i = 0; i <= n; ++i) {
        const int destination = position + tiling.middle_start + i * middle_width;
        if (destination + tile_width > end) tile_width -= destination + tile_width - end;
        // Once the edge's end is reached the width is 0 or negative:
        // there is nothing left to draw, and a negative copy is no copy.
        if (tile_width <= 0) break;
        copies.push_back({tiling.middle_start, destination, tile_width});
    }

    const int tail = tiling.tail_end - tiling.tail_start;
    if (tail > 0) copies.push_back({tiling.tail_start, end - tail, tail});
    return copies;
}

}  // namespace vexa::ui
