/*
 * Builds a complete uncompressed BMP in memory: 54 bytes of headers, then padded rows of blue,
 * green and red samples.
 */
#pragma once

// A 24-bit BMP written without the kit: width x height of a smooth pattern.

#include <cstdint>
#include <vector>

namespace TinyBmp {

inline std::vector<uint8_t> Picture(int width, int height)
{
    // Rows are padded to a multiple of 4 bytes: width 5 needs 15 bytes, and (15 + 3) & ~3 gives
    // 16.
    const uint32_t stride = (uint32_t(width) * 3 + 3) & ~3u;
    const uint32_t pixels = stride * uint32_t(height);
    std::vector<uint8_t> out;
    auto put = [&out](uint32_t v, int bytes) {
        for (int b = 0; b < bytes; ++b)
            out.push_back(uint8_t(v >> (8 * b)));
    };
    out.push_back('B');
    out.push_back('M');
    // 54 is the 14-byte file header plus the 40-byte info header, so it is also the offset of the
    // pixels.
    put(54 + pixels, 4);
    put(0, 4);
    put(54, 4);
    put(40, 4);
    put(uint32_t(width), 4);
    put(uint32_t(height), 4);
    put(1, 2);
    put(24, 2);
    put(0, 4);
    put(pixels, 4);
    put(2835, 4);
    put(2835, 4);
    put(0, 4);
    put(0, 4);
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            out.push_back(uint8_t(x * 255 / (width > 1 ? width - 1 : 1)));
            out.push_back(uint8_t(y * 255 / (height > 1 ? height - 1 : 1)));
            out.push_back(uint8_t((x ^ y) * 8));
        }
        out.resize(out.size() + (stride - uint32_t(width) * 3));
    }
    return out;
}

} // namespace TinyBmp
