#pragma once

// The GIF decoder's canvas: the logical screen as browsers keep it, each pixel with the colour
// table entry it was drawn with.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <vector>

#include <UtilGif/kit/src/gif_decode/block_walk.h>

namespace xkit::gif {

// Each pixel remembers the colour table and index it was drawn with, as one tag: table id << 8 |
// index. A frame drawn from one table is then stored indexed without searching its palette.
constexpr uint32_t kNoTag = kNoTable << 8;

// The logical screen as browsers keep it.
struct Canvas {
    int32_t width = 0;
    int32_t height = 0;
    std::vector<uint32_t> rgba; // 0 is transparent; otherwise 0xFF000000 | r << 16 | g << 8 | b
    std::vector<uint32_t> tag;
    bool empty = true; // every pixel is known to be transparent

    void Reset(int32_t w, int32_t h)
    {
        width = w;
        height = h;
        const size_t n = static_cast<size_t>(w) * static_cast<size_t>(h);
        rgba.assign(n, 0);
        tag.assign(n, kNoTag);
        empty = true;
    }
    void Clear(int32_t left, int32_t top, int32_t w, int32_t h)
    {
        const int32_t x0 = std::max(left, 0), x1 = std::min(left + w, width);
        const int32_t y0 = std::max(top, 0), y1 = std::min(top + h, height);
        // A frame beside or below the screen clears nothing, and neither does any over nothing.
        if (x0 >= x1 || y0 >= y1 || empty)
            return;
        empty |= x0 == 0 && y0 == 0 && x1 == width && y1 == height;
        for (int32_t y = y0; y < y1; ++y) {
            const size_t row = static_cast<size_t>(y) * static_cast<size_t>(width);
            std::fill(rgba.begin() + row + x0, rgba.begin() + row + x1, 0u);
            std::fill(tag.begin() + row + x0, tag.begin() + row + x1, kNoTag);
        }
    }
    // Table ids are about to be reused: no pixel may claim one any more.
    void ForgetTables() { std::fill(tag.begin(), tag.end(), kNoTag); }
};

// Draws one row of an image, clipped to the canvas.
void DrawRow(
    Canvas& cv, const Table& t, int32_t transIndex, int32_t left, int32_t y, const uint8_t* line, int32_t width);

} // namespace xkit::gif
