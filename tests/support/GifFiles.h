#pragma once

// GIF files made by hand, block by block, for the codec tests, and what the kit makes of them:
// frame arrays and RGBA views of pictures. Colour tables are lists of GifFixtures::Rgb.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <initializer_list>
#include <memory>
#include <vector>

#include <UtilGif/kit/ximage.h>
#include <UtilGif/kit/ximagehelper.h>
#include <UtilGif/kit/xmemfile.h>

#include "GifFixtures.h"

namespace GifFixtures {

using Bytes = std::vector<uint8_t>;

// LoadGif's result, released as one array.
struct FrameArray {
    std::unique_ptr<CxImage[]> frames;
    int count = -1;
};

inline FrameArray Load(const Bytes& file)
{
    CxMemFile in(file.data(), static_cast<uint32_t>(file.size()));
    FrameArray a;
    a.frames.reset(CxImageHelper::LoadGif(&in, a.count));
    return a;
}

// The picture as 8-bit RGBA rows, a transparent pixel as (0, 0, 0, 0).
inline Bytes Rgba(const CxImage& image)
{
    Bytes out;
    out.reserve(size_t(image.GetWidth()) * image.GetHeight() * 4);
    for (int32_t y = 0; y < int32_t(image.GetHeight()); ++y)
        for (int32_t x = 0; x < int32_t(image.GetWidth()); ++x) {
            const RGBQUAD c = image.GetPixelColor(x, y, true);
            if (c.rgbReserved < 128) {
                out.insert(out.end(), { 0, 0, 0, 0 });
            } else {
                out.insert(out.end(), { c.rgbRed, c.rgbGreen, c.rgbBlue, 255 });
            }
        }
    return out;
}

// --- Hand-made files ----------------------------------------------------------------------

// An image's data: the code size byte, the packed codes in sub-blocks, and their terminator.
inline Bytes DataBlocks(int codeSize, const Bytes& packed)
{
    Bytes out { static_cast<uint8_t>(codeSize) };
    for (size_t i = 0; i < packed.size(); i += 255) {
        const size_t n = std::min<size_t>(255, packed.size() - i);
        out.push_back(static_cast<uint8_t>(n));
        out.insert(out.end(), packed.begin() + static_cast<long>(i), packed.begin() + static_cast<long>(i + n));
    }
    out.push_back(0);
    return out;
}

// LZW data as an encoder with no dictionary writes it: a clear code before the table would grow,
// so every pixel is one code of codeSize + 1 bits. Returns the code size byte, the sub-blocks and
// their terminator. extraCodes are written after the pixels, before the end code.
inline Bytes Lzw(const Bytes& pixels, int codeSize, const std::vector<uint32_t>& extraCodes = {}, bool endCode = true)
{
    const uint32_t clear = 1u << codeSize;
    const int bits = codeSize + 1;
    std::vector<uint32_t> codes { clear };
    uint32_t sinceClear = 0;
    for (uint8_t p : pixels) {
        if (sinceClear == clear - 2) {
            codes.push_back(clear);
            sinceClear = 0;
        }
        codes.push_back(p);
        ++sinceClear;
    }
    codes.insert(codes.end(), extraCodes.begin(), extraCodes.end());
    if (endCode)
        codes.push_back(clear + 1);
    Bytes packed;
    uint32_t acc = 0;
    int nbits = 0;
    for (uint32_t c : codes) {
        acc |= c << nbits;
        nbits += bits;
        while (nbits >= 8) {
            packed.push_back(static_cast<uint8_t>(acc));
            acc >>= 8;
            nbits -= 8;
        }
    }
    if (nbits > 0)
        packed.push_back(static_cast<uint8_t>(acc));
    return DataBlocks(codeSize, packed);
}

// Builds a GIF block by block. Tables are padded to a power of two with black.
class GifBuilder {
public:
    GifBuilder& Screen(int w, int h, const std::vector<Rgb>& table)
    {
        Put("GIF89a");
        Word(w);
        Word(h);
        m_b.push_back(table.empty() ? 0x70 : static_cast<uint8_t>(0xF0 | Bits(table)));
        m_b.push_back(0);
        m_b.push_back(0);
        Table(table);
        return *this;
    }
    GifBuilder& Control(int disposal, int delay, int trans = -1)
    {
        m_b.insert(m_b.end(), { 0x21, 0xF9, 4, static_cast<uint8_t>((disposal << 2) | (trans >= 0 ? 1 : 0)) });
        Word(delay);
        m_b.push_back(static_cast<uint8_t>(trans >= 0 ? trans : 0));
        m_b.push_back(0);
        return *this;
    }
    GifBuilder& Loops(int n)
    {
        m_b.insert(m_b.end(), { 0x21, 0xFF, 11 });
        Put("NETSCAPE2.0");
        m_b.insert(m_b.end(), { 3, 1 });
        Word(n);
        m_b.push_back(0);
        return *this;
    }
    // pixels in the order the file stores them; the code size follows the table.
    GifBuilder& Image(
        int x, int y, int w, int h, const Bytes& pixels, const std::vector<Rgb>& local = {}, bool interlace = false)
    {
        Descriptor(x, y, w, h, local, interlace);
        return Raw(Lzw(pixels, 8));
    }
    GifBuilder& Descriptor(int x, int y, int w, int h, const std::vector<Rgb>& local = {}, bool interlace = false)
    {
        m_b.push_back(0x2C);
        Word(x);
        Word(y);
        Word(w);
        Word(h);
        m_b.push_back(static_cast<uint8_t>((local.empty() ? 0 : 0x80 | Bits(local)) | (interlace ? 0x40 : 0)));
        Table(local);
        return *this;
    }
    GifBuilder& Raw(const Bytes& bytes)
    {
        m_b.insert(m_b.end(), bytes.begin(), bytes.end());
        return *this;
    }
    GifBuilder& Trailer()
    {
        m_b.push_back(0x3B);
        return *this;
    }
    const Bytes& Data() const { return m_b; }

private:
    static uint8_t Bits(const std::vector<Rgb>& t)
    {
        uint8_t bits = 0;
        while ((2u << bits) < t.size())
            ++bits;
        return bits;
    }
    void Table(const std::vector<Rgb>& t)
    {
        if (t.empty())
            return;
        const size_t n = 2u << Bits(t);
        for (size_t i = 0; i < n; ++i) {
            const Rgb c = i < t.size() ? t[i] : Rgb { 0, 0, 0 };
            m_b.insert(m_b.end(), { c.r, c.g, c.b });
        }
    }
    void Put(const char* s) { m_b.insert(m_b.end(), s, s + std::strlen(s)); }
    void Word(int v)
    {
        m_b.push_back(static_cast<uint8_t>(v & 0xFF));
        m_b.push_back(static_cast<uint8_t>((v >> 8) & 0xFF));
    }
    Bytes m_b;
};

inline Bytes Px(std::initializer_list<uint32_t> rgba) // 0xRRGGBBAA per pixel, to RGBA bytes
{
    Bytes out;
    for (uint32_t v : rgba)
        out.insert(out.end(), { uint8_t(v >> 24), uint8_t(v >> 16), uint8_t(v >> 8), uint8_t(v) });
    return out;
}

} // namespace GifFixtures
