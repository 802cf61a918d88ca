#pragma once

// A GIF whose first frame the kit holds as 24-bit colour with an alpha plane, the rarer form of a
// decoded frame: its image uses all 256 entries of the table and leaves the screen's top row
// uncovered, so no entry is free for the transparent pixels there.

#include <cstdint>
#include <numeric>
#include <vector>

#include "GifFiles.h"

namespace TrueColourGif {

constexpr int32_t kWidth = 16;
constexpr int32_t kHeight = 17; // row 0 uncovered

inline std::vector<uint8_t> Bytes(int frames = 1)
{
    std::vector<GifFixtures::Rgb> table;
    for (int i = 0; i < 256; ++i)
        table.push_back(GifFixtures::Rgb { uint8_t(i), uint8_t(255 - i), uint8_t(128 + i / 2) });
    GifFixtures::Bytes pixels(256);
    std::iota(pixels.begin(), pixels.end(), uint8_t(0));
    GifFixtures::GifBuilder gif;
    gif.Screen(kWidth, kHeight, table).Loops(0);
    for (int k = 0; k < frames; ++k)
        gif.Control(1, 10).Image(0, 1, kWidth, kHeight - 1, pixels);
    return gif.Trailer().Data();
}

} // namespace TrueColourGif
