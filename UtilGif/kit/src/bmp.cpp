// BMP, by hand.
//
// Decodes: BITMAPCOREHEADER (OS/2 1.x, 12 bytes), OS/2 2.x (16 and 64 bytes), BITMAPINFOHEADER
// (40) and its V2, V3, V4 and V5 extensions (52, 56, 108, 124); 1, 2, 4 and 8 bits through a
// palette (widened to 8-bit indices; indices past the colour count show black), 16 and 32 bits
// with the default or explicit bit fields (alpha from the alpha mask of a V3, V4 or V5 header or
// of BI_ALPHABITFIELDS, and from the fourth byte of 32-bit BI_RGB under a V4 or V5 header that
// has an alpha mask; an alpha channel that is zero everywhere is taken as opaque), 24 bits, RLE8,
// RLE4 and OS/2 RLE24 (pixels the stream skips are transparent; a run past its row's end is
// clipped there, as Chromium and Pillow show the padding that ImageMagick 6 writes), bottom-up and
// top-down.
// Refuses: bad signature, unknown header sizes, planes other than 1, other bit counts,
// JPEG/PNG/Huffman payloads (Unsupported), palettes or pixel offsets past the end, masks that
// overlap, have holes or reach past the bit count, RLE runs past the last row or top-down RLE, zero or
// negative widths, zero or INT32_MIN heights, pictures over the kit's size limits, and pixel
// data cut short.
// Encodes: 24-bit, or 8-bit with a palette when the picture is indexed; bottom-up, 40-byte
// header. BMP has no transparency, so transparent pixels are written as white (as over a page).

#include <UtilGif/kit/src/codecs.h>

#include <algorithm>
#include <cstring>
#include <limits>

#include <UtilGif/kit/src/access.h>
#include <UtilGif/kit/src/pixels.h>

namespace xkit {

namespace {

constexpr uint32_t kFileHeaderBytes = 14;
constexpr uint32_t kInfoHeaderBytes = 40;
enum : uint32_t {
    kBiRgb = 0,
    kBiRle8 = 1,
    kBiRle4 = 2,
    kBiBitfields = 3,
    kBiJpeg = 4,
    kBiPng = 5,
    kBiAlphaBitfields = 6,
    // OS/2 2.x's meanings of 3 and 4; RLE24 is stored as kRle24, a value no header carries.
    kOs2Huffman = 3,
    kOs2Rle24 = 4,
    kRle24 = 0x100
};

uint16_t U16(const uint8_t* p)
{
    return static_cast<uint16_t>(p[0] | p[1] << 8);
}
uint32_t U32(const uint8_t* p)
{
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}
int32_t I32(const uint8_t* p)
{
    return static_cast<int32_t>(U32(p));
}

// One colour channel of a bit-field pixel: where it sits and how to widen it to 8 bits.
struct Channel {
    uint32_t mask = 0;
    uint32_t shift = 0;
    uint32_t bits = 0;

    bool Set(uint32_t m)
    {
        mask = m;
        if (m == 0)
            return true;
        shift = 0;
        while (((m >> shift) & 1) == 0)
            ++shift;
        const uint32_t v = m >> shift;
        bits = 0;
        while (bits < 32 && ((v >> bits) & 1))
            ++bits;
        // Contiguous: nothing above the run of ones.
        return bits == 32 || (v >> bits) == 0;
    }
    uint8_t Get(uint32_t px) const
    {
        if (mask == 0)
            return 0;
        const uint32_t v = (px & mask) >> shift;
        if (bits >= 8)
            return static_cast<uint8_t>(v >> (bits - 8));
        const uint32_t max = (1u << bits) - 1;
        return static_cast<uint8_t>((v * 255 + max / 2) / max);
    }
};

struct Header {
    int32_t width = 0;
    int32_t height = 0; // rows, always positive here
    bool topDown = false;
    uint32_t bpp = 0;
    uint32_t compression = kBiRgb;
    uint32_t colorsUsed = 0;
    bool os2Core = false; // 3-byte palette entries
    Channel r, g, b, a;
};

class BmpDecoder {
public:
    BmpDecoder(const uint8_t* data, size_t size, CxImage& out)
        : m_data(data)
        , m_size(size)
        , m_out(out)
    {
    }

    CxStatus Run()
    {
        const CxStatus head = ReadHeaders();
        if (head != CxStatus::Ok)
            return head;
        const CxStatus size = CheckSize(m_h.width, m_h.height);
        if (size != CxStatus::Ok)
            return size;
        if (m_pixelOffset >= m_size)
            return CxStatus::Truncated;
        if (IsRle())
            return DecodeRle();
        // Unpacked rows are all in the file before the picture is allocated for them: a header
        // alone must not cost a 64 Mpixel allocation.
        if (FileStride() * uint64_t(m_h.height) > m_size - m_pixelOffset)
            return CxStatus::Truncated;

        if (m_h.bpp <= 8) {
            if (!m_out.Create(m_h.width, m_h.height, 8, 0))
                return m_out.GetLastStatus();
            DecodeIndexed();
            FinishPalette();
            return CxStatus::Ok;
        }
        if (!m_out.Create(m_h.width, m_h.height, 24, 0))
            return m_out.GetLastStatus();
        return DecodeDirect();
    }

private:
    CxStatus ReadHeaders()
    {
        const size_t n = m_size;
        if (n < kFileHeaderBytes + 4)
            return CxStatus::Truncated;
        const uint8_t* d = m_data;
        if (d[0] != 'B' || d[1] != 'M')
            return CxStatus::UnknownFormat;
        m_pixelOffset = U32(d + 10);
        const uint32_t infoSize = U32(d + 14);
        switch (infoSize) {
        case 12:
        case 16:
        case 40:
        case 52:
        case 56:
        case 64:
        case 108:
        case 124:
            break;
        default:
            return CxStatus::Corrupt;
        }
        if (n < kFileHeaderBytes + infoSize)
            return CxStatus::Truncated;
        const uint8_t* h = d + kFileHeaderBytes;
        int64_t height = 0;
        uint32_t planes = 0;
        if (infoSize == 12) {
            m_h.os2Core = true;
            m_h.width = U16(h + 4);
            height = U16(h + 6);
            planes = U16(h + 8);
            m_h.bpp = U16(h + 10);
        } else {
            m_h.width = I32(h + 4);
            height = I32(h + 8);
            planes = U16(h + 12);
            m_h.bpp = U16(h + 14);
            if (infoSize >= 20)
                m_h.compression = U32(h + 16);
            if (infoSize >= 36)
                m_h.colorsUsed = U32(h + 32);
        }
        if (planes != 1)
            return CxStatus::Corrupt;
        if (height == std::numeric_limits<int32_t>::min() || height == 0 || m_h.width <= 0)
            return CxStatus::Corrupt;
        m_h.topDown = height < 0;
        m_h.height = static_cast<int32_t>(height < 0 ? -height : height);

        const bool os2v2 = infoSize == 16 || infoSize == 64;
        if (os2v2 && m_h.compression == kOs2Huffman)
            return CxStatus::Unsupported;
        if (os2v2 && m_h.compression > kOs2Rle24)
            return CxStatus::Corrupt;
        if (os2v2 && m_h.compression == kOs2Rle24) {
            if (m_h.bpp != 24)
                return CxStatus::Corrupt;
            m_h.compression = kRle24;
        }
        if (m_h.compression == kBiJpeg || m_h.compression == kBiPng)
            return CxStatus::Unsupported;
        if (m_h.compression > kBiAlphaBitfields && m_h.compression != kRle24)
            return CxStatus::Corrupt;

        switch (m_h.bpp) {
        case 1:
        case 2:
        case 4:
        case 8:
            if (m_h.compression != kBiRgb && !(m_h.compression == kBiRle8 && m_h.bpp == 8)
                && !(m_h.compression == kBiRle4 && m_h.bpp == 4))
                return CxStatus::Corrupt;
            break;
        case 16:
        case 24:
        case 32:
            if (m_h.compression == kBiRle8 || m_h.compression == kBiRle4
                || (m_h.bpp == 24 && m_h.compression != kBiRgb && m_h.compression != kRle24))
                return CxStatus::Corrupt;
            break;
        default:
            return CxStatus::Corrupt;
        }
        if (IsRle() && m_h.topDown)
            return CxStatus::Corrupt;

        size_t cursor = kFileHeaderBytes + infoSize;
        if (m_h.compression == kBiBitfields || m_h.compression == kBiAlphaBitfields) {
            uint32_t masks[4] = { 0, 0, 0, 0 };
            const uint32_t count = m_h.compression == kBiAlphaBitfields ? 4 : 3;
            if (infoSize >= 52) {
                for (uint32_t i = 0; i < 4 && 40 + i * 4 + 4 <= infoSize; ++i)
                    masks[i] = U32(h + 40 + i * 4);
            } else {
                if (n < cursor + count * 4)
                    return CxStatus::Truncated;
                for (uint32_t i = 0; i < count; ++i)
                    masks[i] = U32(d + cursor + i * 4);
                cursor += count * 4;
            }
            if (m_h.compression == kBiBitfields && infoSize < 56)
                masks[3] = 0;
            const uint64_t limit = m_h.bpp == 32 ? 0xFFFFFFFFull : (1ull << m_h.bpp) - 1;
            uint32_t seen = 0;
            for (uint32_t i = 0; i < 4; ++i) {
                if (masks[i] > limit || (masks[i] & seen) != 0)
                    return CxStatus::Corrupt;
                seen |= masks[i];
            }
            if (!m_h.r.Set(masks[0]) || !m_h.g.Set(masks[1]) || !m_h.b.Set(masks[2]) || !m_h.a.Set(masks[3]))
                return CxStatus::Corrupt;
        } else if (m_h.bpp == 16) {
            m_h.r.Set(0x7C00);
            m_h.g.Set(0x03E0);
            m_h.b.Set(0x001F);
        } else if (m_h.bpp == 32) {
            m_h.r.Set(0x00FF0000);
            m_h.g.Set(0x0000FF00);
            m_h.b.Set(0x000000FF);
            // BI_RGB leaves the fourth byte undefined. As in Chromium, a V4 or V5 header with a
            // nonzero alpha mask makes it alpha, whatever the mask's bits; smaller headers never
            // do, as writers leave junk there (bmpsuite's rgb32fakealpha).
            if (infoSize >= 108 && U32(h + 52) != 0)
                m_h.a.Set(0xFF000000);
        }

        if (m_h.bpp <= 8) {
            const uint32_t maxColors = 1u << m_h.bpp;
            const uint32_t entry = m_h.os2Core ? 3 : 4;
            uint64_t count = m_h.colorsUsed == 0 ? maxColors : m_h.colorsUsed;
            // The palette ends where the pixels start, when the offset says so.
            if (m_pixelOffset > cursor && m_h.colorsUsed == 0)
                count = std::min<uint64_t>(count, (m_pixelOffset - cursor) / entry);
            if (cursor + count * entry > n)
                return CxStatus::Corrupt;
            m_paletteCount = static_cast<uint32_t>(std::min<uint64_t>(count, maxColors));
            m_palette.assign(256, RGBQUAD { 0, 0, 0, 0 });
            for (uint32_t i = 0; i < m_paletteCount; ++i) {
                const uint8_t* p = d + cursor + size_t(i) * entry;
                m_palette[i] = RGBQUAD { p[0], p[1], p[2], 0 };
            }
            cursor += size_t(count) * entry;
        }
        if (m_pixelOffset < kFileHeaderBytes + infoSize)
            return CxStatus::Corrupt;
        return CxStatus::Ok;
    }

    // The picture row that holds a row of the file.
    int32_t Y(int32_t fileRow) const { return m_h.topDown ? fileRow : m_h.height - 1 - fileRow; }

    uint8_t* Row(int32_t fileRow) const { return m_out.GetDIB() + size_t(Y(fileRow)) * m_out.GetEffWidth(); }

    uint64_t FileStride() const { return ((uint64_t(m_h.width) * m_h.bpp + 31) / 32) * 4; }

    void DecodeIndexed()
    {
        const uint64_t stride = FileStride();
        const uint32_t bpp = m_h.bpp;
        const uint32_t perByte = 8 / bpp;
        const uint8_t mask = static_cast<uint8_t>((1u << bpp) - 1);
        for (int32_t r = 0; r < m_h.height; ++r) {
            const uint8_t* s = m_data + m_pixelOffset + size_t(r) * stride;
            uint8_t* dst = Row(r);
            if (bpp == 8) {
                std::memcpy(dst, s, size_t(m_h.width));
                continue;
            }
            for (int32_t x = 0; x < m_h.width; ++x) {
                const uint32_t shift = 8 - bpp * (1 + uint32_t(x) % perByte);
                dst[x] = static_cast<uint8_t>((s[uint32_t(x) / perByte] >> shift) & mask);
            }
        }
    }

    bool IsRle() const { return m_h.compression == kBiRle8 || m_h.compression == kBiRle4 || m_h.compression == kRle24; }

    // One pixel of an RLE stream at p: for RLE8 and RLE4 its index (pixel i of the bytes at p),
    // for RLE24 its colour as 0xRRGGBB.
    uint32_t RleValue(const uint8_t* p, uint32_t i) const
    {
        switch (m_h.compression) {
        case kBiRle4:
            return (i & 1) ? (p[i / 2] & 0x0F) : (p[i / 2] >> 4);
        case kRle24:
            return uint32_t(p[i * 3]) | uint32_t(p[i * 3 + 1]) << 8 | uint32_t(p[i * 3 + 2]) << 16;
        default:
            return p[i];
        }
    }

    // Pixels of a run of count at x that fall inside the row; the rest are dropped.
    uint32_t Clipped(int32_t x, uint32_t count) const
    {
        return static_cast<uint32_t>(std::min<int64_t>(count, int64_t(m_h.width) - x));
    }

    // Walks the RLE stream, calling put(fileRow, x, value) for every pixel it sets (values as
    // RleValue gives them). The cursor only moves forward, so no pixel is set twice.
    template <typename Put> CxStatus WalkRle(Put put) const
    {
        const uint8_t* p = m_data + m_pixelOffset;
        const uint8_t* end = m_data + m_size;
        const bool four = m_h.compression == kBiRle4;
        // Bytes of one pixel value: an encoded run repeats them, an absolute run lists them.
        const size_t valueBytes = m_h.compression == kRle24 ? 3 : 1;
        int32_t x = 0, row = 0;
        for (;;) {
            if (end - p < 2)
                return CxStatus::Truncated;
            const uint32_t count = p[0];
            if (count > 0) {
                if (size_t(end - p) < 1 + valueBytes)
                    return CxStatus::Truncated;
                if (row >= m_h.height)
                    return CxStatus::Corrupt;
                // An RLE4 run alternates the byte's two nibbles; the others repeat one value.
                const uint32_t shown = Clipped(x, count);
                for (uint32_t i = 0; i < shown; ++i)
                    put(row, x + int32_t(i), RleValue(p + 1, four ? (i & 1) : 0));
                x += int32_t(shown);
                p += 1 + valueBytes;
                continue;
            }
            const uint32_t value = p[1];
            p += 2;
            if (value == 0) { // end of line
                x = 0;
                ++row;
            } else if (value == 1) { // end of bitmap
                return CxStatus::Ok;
            } else if (value == 2) { // delta
                if (end - p < 2)
                    return CxStatus::Truncated;
                x += p[0];
                row += p[1];
                p += 2;
                if (x > m_h.width || row > m_h.height)
                    return CxStatus::Corrupt;
            } else { // absolute run of `value` pixels, padded to a 16-bit boundary
                const uint32_t n = value;
                const size_t bytes = four ? (n + 1) / 2 : n * valueBytes;
                const size_t padded = (bytes + 1) & ~size_t(1);
                if (size_t(end - p) < padded)
                    return CxStatus::Truncated;
                if (row >= m_h.height)
                    return CxStatus::Corrupt;
                const uint32_t shown = Clipped(x, n);
                for (uint32_t i = 0; i < shown; ++i)
                    put(row, x + int32_t(i), RleValue(p, i));
                x += int32_t(shown);
                p += padded;
            }
            if (row >= m_h.height)
                return CxStatus::Ok; // every row done; the end marker is optional then
        }
    }

    // Pixels the stream skips (delta, end of line, end of bitmap) are transparent. An indexed
    // picture shows them through an index no set pixel uses; when the stream uses all 256, or
    // for RLE24, the picture is colour with an alpha plane.
    CxStatus DecodeRle()
    {
        // The first walk checks the stream and learns what it sets; the second writes.
        bool used[256] = {};
        uint64_t set = 0;
        const CxStatus walk = WalkRle([&](int32_t, int32_t, uint32_t v) {
            used[v & 0xFF] = true;
            ++set;
        });
        if (walk != CxStatus::Ok)
            return walk;
        const bool skips = set < uint64_t(m_h.width) * uint64_t(m_h.height);
        const int32_t clear = skips ? FreeIndex(used) : -1;
        const bool indexed = m_h.compression != kRle24;
        if (indexed && (!skips || clear >= 0)) {
            if (!m_out.Create(m_h.width, m_h.height, 8, 0))
                return m_out.GetLastStatus();
            std::vector<uint8_t>& px = CxImageAccess::Pixels(m_out);
            if (clear >= 0)
                std::fill(px.begin(), px.end(), uint8_t(clear));
            WalkRle([&](int32_t row, int32_t x, uint32_t v) { Row(row)[x] = uint8_t(v); });
            FinishPalette();
            CxImageAccess::TransIndex(m_out) = clear;
            return CxStatus::Ok;
        }
        if (!m_out.Create(m_h.width, m_h.height, 24, 0))
            return m_out.GetLastStatus();
        std::vector<uint8_t> alpha;
        if (skips)
            alpha.assign(size_t(m_h.width) * size_t(m_h.height), 0);
        WalkRle([&](int32_t row, int32_t x, uint32_t v) {
            uint8_t* dst = Row(row) + size_t(x) * 3;
            if (indexed) {
                const RGBQUAD& c = m_palette[v];
                v = uint32_t(c.rgbBlue) | uint32_t(c.rgbGreen) << 8 | uint32_t(c.rgbRed) << 16;
            }
            dst[0] = uint8_t(v);
            dst[1] = uint8_t(v >> 8);
            dst[2] = uint8_t(v >> 16);
            if (skips)
                alpha[size_t(Y(row)) * size_t(m_h.width) + size_t(x)] = 255;
        });
        CxImageAccess::Alpha(m_out).swap(alpha);
        return CxStatus::Ok;
    }

    // An index no pixel uses, past the palette when one is free there so the palette keeps
    // every entry; -1 when all 256 are used.
    int32_t FreeIndex(const bool (&used)[256]) const
    {
        for (uint32_t i = m_paletteCount; i < 256; ++i)
            if (!used[i])
                return int32_t(i);
        for (uint32_t i = 0; i < m_paletteCount; ++i)
            if (!used[i])
                return int32_t(i);
        return -1;
    }

    void FinishPalette()
    {
        // Indices past the palette read its zeroed (black) entries; count them in use so the
        // picture says what it shows.
        uint32_t used = std::max<uint32_t>(m_paletteCount, 1);
        const std::vector<uint8_t>& px = CxImageAccess::Pixels(m_out);
        uint8_t top = 0;
        for (uint8_t v : px)
            top = std::max(top, v);
        used = std::max<uint32_t>(used, uint32_t(top) + 1);
        CxImageAccess::Palette(m_out) = m_palette;
        CxImageAccess::NumColors(m_out) = used;
    }

    CxStatus DecodeDirect()
    {
        const uint64_t stride = FileStride();
        const bool alpha = m_h.a.mask != 0;
        std::vector<uint8_t> alphaPlane;
        if (alpha)
            alphaPlane.resize(size_t(m_h.width) * size_t(m_h.height));
        bool anyAlpha = false;
        for (int32_t r = 0; r < m_h.height; ++r) {
            const uint8_t* s = m_data + m_pixelOffset + size_t(r) * stride;
            uint8_t* dst = Row(r);
            const int32_t y = Y(r);
            if (m_h.bpp == 24) {
                std::memcpy(dst, s, size_t(m_h.width) * 3);
                continue;
            }
            for (int32_t x = 0; x < m_h.width; ++x, dst += 3) {
                const uint32_t px = m_h.bpp == 16 ? U16(s + size_t(x) * 2) : U32(s + size_t(x) * 4);
                dst[0] = m_h.b.Get(px);
                dst[1] = m_h.g.Get(px);
                dst[2] = m_h.r.Get(px);
                if (alpha) {
                    const uint8_t a = m_h.a.Get(px);
                    alphaPlane[size_t(y) * m_h.width + x] = a;
                    anyAlpha |= a != 0;
                }
            }
        }
        // Many writers declare an alpha mask and leave it zero: that is an opaque picture, where
        // Chromium would show nothing at all.
        if (anyAlpha)
            CxImageAccess::Alpha(m_out).swap(alphaPlane);
        return CxStatus::Ok;
    }

    const uint8_t* m_data;
    size_t m_size;
    CxImage& m_out;
    Header m_h;
    uint32_t m_pixelOffset = 0;
    std::vector<RGBQUAD> m_palette;
    uint32_t m_paletteCount = 0;
};

void Put16(std::vector<uint8_t>& o, uint32_t v)
{
    o.push_back(uint8_t(v));
    o.push_back(uint8_t(v >> 8));
}
void Put32(std::vector<uint8_t>& o, uint32_t v)
{
    Put16(o, v & 0xFFFF);
    Put16(o, v >> 16);
}

inline uint8_t OverWhite(uint8_t c, uint8_t a)
{
    return static_cast<uint8_t>((c * a + 255 * (255 - a) + 127) / 255);
}

} // namespace

CxStatus DecodeBmp(const uint8_t* data, size_t size, CxImage& out)
{
    return BmpDecoder(data, size, out).Run();
}

CxStatus EncodeBmp(const CxImage& image, std::vector<uint8_t>& out)
{
    const uint8_t* px = image.GetDIB();
    if (px == nullptr)
        return CxStatus::NoImage;
    const bool indexed = image.IsIndexed();
    const uint32_t w = image.GetWidth();
    const uint32_t h = image.GetHeight();
    const uint32_t bpp = indexed ? 8 : 24;
    const uint64_t stride = ((uint64_t(w) * bpp + 31) / 32) * 4;
    const uint32_t paletteBytes = indexed ? image.GetNumColors() * 4 : 0;
    const uint64_t offset = kFileHeaderBytes + kInfoHeaderBytes + paletteBytes;
    const uint64_t total = offset + stride * h;
    if (total > std::numeric_limits<int32_t>::max())
        return CxStatus::TooLarge;

    const size_t start = out.size();
    out.reserve(start + size_t(total));
    out.push_back('B');
    out.push_back('M');
    Put32(out, uint32_t(total));
    Put32(out, 0);
    Put32(out, uint32_t(offset));
    Put32(out, kInfoHeaderBytes);
    Put32(out, w);
    Put32(out, h); // positive: bottom-up, which every reader takes
    Put16(out, 1);
    Put16(out, bpp);
    Put32(out, kBiRgb);
    Put32(out, uint32_t(stride * h));
    Put32(out, 2835); // 72 dpi in pixels per metre
    Put32(out, 2835);
    Put32(out, indexed ? image.GetNumColors() : 0);
    Put32(out, 0);
    if (indexed) {
        const RGBQUAD* pal = image.GetPalette();
        for (uint32_t i = 0; i < image.GetNumColors(); ++i) {
            const bool clear = int32_t(i) == image.GetTransIndex();
            out.push_back(clear ? 255 : pal[i].rgbBlue);
            out.push_back(clear ? 255 : pal[i].rgbGreen);
            out.push_back(clear ? 255 : pal[i].rgbRed);
            out.push_back(0);
        }
    }
    const uint8_t* alpha = image.AlphaGetPointer();
    const size_t rowBytes = indexed ? w : size_t(w) * 3;
    for (uint32_t r = 0; r < h; ++r) {
        const uint32_t y = h - 1 - r;
        const uint8_t* s = px + size_t(y) * image.GetEffWidth();
        const size_t at = out.size();
        out.insert(out.end(), s, s + rowBytes);
        if (alpha != nullptr) {
            const uint8_t* a = alpha + size_t(y) * w;
            for (uint32_t x = 0; x < w; ++x)
                for (int c = 0; c < 3; ++c)
                    out[at + x * 3 + c] = OverWhite(out[at + x * 3 + c], a[x]);
        }
        out.resize(at + size_t(stride), 0);
    }
    return CxStatus::Ok;
}

} // namespace xkit
