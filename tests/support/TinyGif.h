#pragma once

// GIF files written without the kit, for tests that must not run the kit before the call they
// watch: an animation of `frames` frames of width x height in four colours, a pattern that moves
// from frame to frame, every code a literal (a clear code after each two keeps the codes 3 bits
// wide).

#include <cstdint>
#include <vector>

namespace TinyGif {

inline std::vector<uint8_t> Animation(int width, int height, int frames)
{
    std::vector<uint8_t> out = { 'G', 'I', 'F', '8', '9', 'a' };
    auto put16 = [&out](int v) {
        out.push_back(uint8_t(v));
        out.push_back(uint8_t(v >> 8));
    };
    put16(width);
    put16(height);
    out.insert(out.end(), { 0xF1, 0, 0 }); // a global table of 4 colours
    out.insert(out.end(), { 255, 0, 0, 0, 160, 0, 20, 40, 220, 250, 250, 250 });
    out.insert(out.end(), { 0x21, 0xFF, 11, 'N', 'E', 'T', 'S', 'C', 'A', 'P', 'E', '2', '.', '0', 3, 1, 0, 0, 0 });
    for (int f = 0; f < frames; ++f) {
        out.insert(out.end(), { 0x21, 0xF9, 4, 0x04, 10, 0, 0, 0 }); // 1/10 s, kept
        out.push_back(0x2C);
        put16(0);
        put16(0);
        put16(width);
        put16(height);
        out.push_back(0);
        out.push_back(2); // minimum code size: clear is 4, end 5
        std::vector<uint8_t> data;
        uint32_t pending = 0;
        int bits = 0;
        auto code = [&](uint32_t c) {
            pending |= c << bits;
            for (bits += 3; bits >= 8; bits -= 8, pending >>= 8)
                data.push_back(uint8_t(pending));
        };
        int n = 0;
        for (int y = 0; y < height; ++y)
            for (int x = 0; x < width; ++x, ++n) {
                if (n % 2 == 0)
                    code(4);
                code(uint32_t(((x + f * 3) / 5 + y / 7) % 4));
            }
        code(5);
        if (bits > 0)
            data.push_back(uint8_t(pending));
        for (size_t at = 0; at < data.size(); at += 255) {
            const size_t len = data.size() - at < 255 ? data.size() - at : 255;
            out.push_back(uint8_t(len));
            out.insert(out.end(), data.begin() + long(at), data.begin() + long(at + len));
        }
        out.push_back(0);
    }
    out.push_back(0x3B);
    return out;
}

} // namespace TinyGif
