// Drawing one picture into another: blended over it, or its pixels copied in.

#include <UtilGif/kit/ximage.h>

#include <algorithm>
#include <cstring>
#include <unordered_map>
#include <vector>

#include <UtilGif/kit/src/nearest.h>

namespace {

// Exact colour -> index of an indexed picture's opaque entries (lowest index for duplicates).
class PaletteLookup {
public:
    PaletteLookup(const RGBQUAD* palette, uint32_t count, int32_t transIndex)
    {
        for (uint32_t i = count; i-- > 0;)
            if (static_cast<int32_t>(i) != transIndex)
                m_map[Key(palette[i])] = static_cast<uint8_t>(i);
    }
    bool Find(RGBQUAD c, uint8_t& index) const
    {
        const auto it = m_map.find(Key(c));
        if (it == m_map.end())
            return false;
        index = it->second;
        return true;
    }

private:
    static uint32_t Key(RGBQUAD c) { return uint32_t(c.rgbRed) << 16 | uint32_t(c.rgbGreen) << 8 | c.rgbBlue; }
    std::unordered_map<uint32_t, uint8_t> m_map;
};

// The part of a destination that a picture drawn with its top-left corner at (x, y) covers.
struct DrawnArea {
    DrawnArea(int32_t x, int32_t y, int32_t srcWidth, int32_t srcHeight, int32_t dstWidth, int32_t dstHeight)
        : x0(std::max(x, 0))
        , y0(std::max(y, 0))
        , x1(static_cast<int32_t>(std::clamp<int64_t>(int64_t(x) + srcWidth, 0, dstWidth)))
        , y1(static_cast<int32_t>(std::clamp<int64_t>(int64_t(y) + srcHeight, 0, dstHeight)))
    {
    }
    bool Empty() const { return x0 >= x1 || y0 >= y1; }

    int32_t x0, y0, x1, y1;
};

} // namespace

bool CxImage::MixFrom(const CxImage& src, int32_t x, int32_t y)
{
    m_status = CxStatus::Ok;
    if (&src == this) {
        // Drawing a picture into itself reads pixels it has just written: draw from a copy.
        const CxImage copy(src);
        return MixFrom(copy, x, y);
    }
    if (!IsValid() || !src.IsValid()) {
        m_status = CxStatus::NoImage;
        return false;
    }
    const DrawnArea area(x, y, src.m_width, src.m_height, m_width, m_height);
    if (area.Empty())
        return true; // nothing of src lands on this picture
    const int32_t x0 = area.x0, y0 = area.y0, x1 = area.x1, y1 = area.y1;

    if (m_bpp == 8) {
        // Stay indexed only when every drawn pixel is opaque and already in the palette.
        const PaletteLookup lookup(m_palette.data(), m_numColors, m_transIndex);
        // Looked up once: the drawn area's new indices, or the old ones where src is transparent.
        std::vector<uint8_t> drawn(static_cast<size_t>(x1 - x0) * static_cast<size_t>(y1 - y0));
        bool fits = true;
        size_t k = 0;
        for (int32_t dy = y0; dy < y1 && fits; ++dy)
            for (int32_t dx = x0; dx < x1 && fits; ++dx, ++k) {
                const RGBQUAD c = src.GetPixelColor(dx - x, dy - y, true);
                const uint8_t old = m_pixels[static_cast<size_t>(dy) * m_width + dx];
                drawn[k] = old;
                fits = c.rgbReserved == 0 || (c.rgbReserved == 255 && lookup.Find(c, drawn[k]));
            }
        if (fits) {
            k = 0;
            for (int32_t dy = y0; dy < y1; ++dy)
                for (int32_t dx = x0; dx < x1; ++dx)
                    m_pixels[static_cast<size_t>(dy) * m_width + dx] = drawn[k++];
            return true;
        }
        IncreaseBpp(24);
        m_status = CxStatus::Ok;
    }

    for (int32_t dy = y0; dy < y1; ++dy)
        for (int32_t dx = x0; dx < x1; ++dx) {
            const RGBQUAD c = src.GetPixelColor(dx - x, dy - y, true);
            const uint32_t a = c.rgbReserved;
            if (a == 0)
                continue;
            const size_t pos = static_cast<size_t>(dy) * m_width + dx;
            uint8_t* p = &m_pixels[pos * 3];
            if (a == 255) {
                p[0] = c.rgbBlue;
                p[1] = c.rgbGreen;
                p[2] = c.rgbRed;
                if (!m_alpha.empty())
                    m_alpha[pos] = 255;
                continue;
            }
            // Source over destination, straight (not premultiplied) colours.
            const uint32_t da = m_alpha.empty() ? 255 : m_alpha[pos];
            const uint32_t outA255 = a * 255 + da * (255 - a); // alpha x 255
            auto blend = [&](uint32_t s, uint32_t d) {
                return static_cast<uint8_t>((s * a * 255 + d * da * (255 - a) + outA255 / 2) / outA255);
            };
            p[0] = blend(c.rgbBlue, p[0]);
            p[1] = blend(c.rgbGreen, p[1]);
            p[2] = blend(c.rgbRed, p[2]);
            if (!m_alpha.empty())
                m_alpha[pos] = static_cast<uint8_t>((outA255 + 127) / 255);
        }
    return true;
}

bool CxImage::CopyPixelsFrom(const CxImage& src, int32_t x, int32_t y)
{
    m_status = CxStatus::Ok;
    if (&src == this) {
        // Drawing a picture into itself reads pixels it has just written: draw from a copy.
        const CxImage copy(src);
        return CopyPixelsFrom(copy, x, y);
    }
    if (!IsValid() || !src.IsValid()) {
        m_status = CxStatus::NoImage;
        return false;
    }
    const DrawnArea area(x, y, src.m_width, src.m_height, m_width, m_height);
    if (area.Empty())
        return true;
    const int32_t x0 = area.x0, y0 = area.y0, x1 = area.x1, y1 = area.y1;
    const int32_t w = static_cast<int32_t>(x1 - x0);
    const int32_t sx0 = x0 - x;

    if (m_bpp == 24) {
        for (int32_t dy = y0; dy < y1; ++dy) {
            uint8_t* d = &m_pixels[(static_cast<size_t>(dy) * m_width + x0) * 3];
            const size_t srow = static_cast<size_t>(dy - y) * src.m_width + sx0;
            if (src.m_bpp == 24) {
                std::memcpy(d, &src.m_pixels[srow * 3], static_cast<size_t>(w) * 3);
            } else {
                const uint8_t* s = &src.m_pixels[srow];
                for (int32_t i = 0; i < w; ++i, d += 3) {
                    const RGBQUAD& q = src.m_palette[s[i]];
                    d[0] = q.rgbBlue;
                    d[1] = q.rgbGreen;
                    d[2] = q.rgbRed;
                }
            }
        }
        return true;
    }

    // Indexed destination: the nearest entry of each colour, remembered per source index, or
    // for a 24-bit source found by one finder over the destination's palette.
    if (src.m_bpp == 8) {
        uint8_t map[256];
        for (int32_t i = 0; i < 256; ++i)
            map[i] = GetNearestIndex(src.m_palette[static_cast<size_t>(i)]);
        for (int32_t dy = y0; dy < y1; ++dy) {
            uint8_t* d = &m_pixels[static_cast<size_t>(dy) * m_width + x0];
            const uint8_t* s = &src.m_pixels[static_cast<size_t>(dy - y) * src.m_width + sx0];
            for (int32_t i = 0; i < w; ++i)
                d[i] = map[s[i]];
        }
        return true;
    }
    if (m_numColors == 0)
        return true; // no entry to choose: pixels stay 0, as GetNearestIndex gives
    xkit::NearestFinder finder(m_palette.data(), m_numColors, -1);
    for (int32_t dy = y0; dy < y1; ++dy) {
        uint8_t* d = &m_pixels[static_cast<size_t>(dy) * m_width + x0];
        const uint8_t* s = &src.m_pixels[(static_cast<size_t>(dy - y) * src.m_width + sx0) * 3];
        for (int32_t i = 0; i < w; ++i, s += 3)
            d[i] = finder.Find(s[2], s[1], s[0]);
    }
    return true;
}
