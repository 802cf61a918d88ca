// BMP and JPEG: round trips, format detection, hand-made malformed files, single-write encoding.

#include <UtilGif/kit/ximage.h>
#include <UtilGif/kit/xmemfile.h>

#include <gtest/gtest.h>

#include <array>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "RecordingFile.h"

namespace {

// Arguments come in the order RGBQUAD stores them, blue first. Alpha is opaque unless given.
RGBQUAD Bgra(uint8_t b, uint8_t g, uint8_t r, uint8_t a = 255)
{
    return RGBQUAD { b, g, r, a };
}

// A smooth gradient that gives each channel its own direction, so swapped axes or channels show up
// as differences. At width 4 the blue values are 0, 63, 127 and 191. EXPECT is used because ASSERT
// cannot return from a function that has a result.
CxImage Pattern(int32_t w, int32_t h)
{
    CxImage im;
    EXPECT_TRUE(im.Create(w, h, 24));
    for (int32_t y = 0; y < h; ++y)
        for (int32_t x = 0; x < w; ++x)
            im.SetPixelColor(x, y, Bgra(uint8_t(x * 255 / w), uint8_t(y * 255 / h), uint8_t((x + y) * 2)));
    return im;
}

// Returns the encoded bytes and also checks, for each caller, that they arrived in a single write.
std::vector<uint8_t> EncodeTo(CxImage& im, uint32_t type)
{
    CxMemFile mem;
    EXPECT_TRUE(im.Encode(&mem, type)) << CxStatusName(im.GetLastStatus());
    EXPECT_EQ(mem.WriteCalls(), 1u) << "the encoder writes the file in one go";
    return mem.Data();
}

// Type 0 leaves the format to detection. The status stays in im, so a caller can ask for the
// reason after a false.
bool DecodeFrom(CxImage& im, const std::vector<uint8_t>& bytes, uint32_t type = 0)
{
    CxMemFile mem(bytes.data(), uint32_t(bytes.size()));
    return im.Decode(&mem, type);
}

// Largest difference in any colour channel of any pixel; alpha is not compared. It walks the size
// of a, so b has to be at least as large. The channels are subtracted as int, so 10 - 20 gives 10
// after abs and does not wrap.
int MaxDiff(const CxImage& a, const CxImage& b)
{
    int worst = 0;
    for (uint32_t y = 0; y < a.GetHeight(); ++y)
        for (uint32_t x = 0; x < a.GetWidth(); ++x) {
            const RGBQUAD p = a.GetPixelColor(int32_t(x), int32_t(y), false),
                          q = b.GetPixelColor(int32_t(x), int32_t(y), false);
            worst = std::max({ worst, std::abs(p.rgbRed - q.rgbRed), std::abs(p.rgbGreen - q.rgbGreen),
                std::abs(p.rgbBlue - q.rgbBlue) });
        }
    return worst;
}

TEST(Bmp, RoundTripsColourAndIndexedAtOddWidths)
{
    // BMP rows are padded to 4 bytes, and each of these widths needs padding in both depths: 17
    // pixels take 51 bytes padded to 52 in colour, and 17 padded to 20 as indices.
    for (int32_t w : { 1, 2, 3, 5, 17 }) {
        CxImage colour = Pattern(w, 3);
        CxImage back;
        ASSERT_TRUE(DecodeFrom(back, EncodeTo(colour, CXIMAGE_FORMAT_BMP)));
        EXPECT_EQ(back.GetType(), uint32_t(CXIMAGE_FORMAT_BMP));
        EXPECT_EQ(MaxDiff(colour, back), 0) << w;

        CxImage indexed = Pattern(w, 3);
        ASSERT_TRUE(indexed.DecreaseBpp(8, false));
        CxImage back8;
        ASSERT_TRUE(DecodeFrom(back8, EncodeTo(indexed, CXIMAGE_FORMAT_BMP), CXIMAGE_FORMAT_BMP));
        ASSERT_TRUE(back8.IsIndexed());
        // Compares the indices themselves, one byte per pixel without padding. A reordered palette
        // with matching indices would show the same colours and slip past MaxDiff alone.
        EXPECT_EQ(std::memcmp(back8.GetDIB(), indexed.GetDIB(), size_t(w) * 3), 0);
        EXPECT_EQ(MaxDiff(indexed, back8), 0);
    }
}

TEST(Bmp, TransparentPixelsAreWrittenOverWhite)
{
    CxImage im = Pattern(4, 4);
    // The transparent pixel is black underneath, so a green of 255 after the round trip can come
    // only from the white background.
    im.SetPixelColor(1, 1, Bgra(0, 0, 0, 0), true);
    CxImage back;
    ASSERT_TRUE(DecodeFrom(back, EncodeTo(im, CXIMAGE_FORMAT_BMP)));
    EXPECT_EQ(back.GetPixelColor(1, 1).rgbGreen, 255);
    EXPECT_FALSE(back.AlphaIsValid());
}

TEST(Jpeg, RoundTripsCloselyAndCompositesAlphaOverWhite)
{
    CxImage im = Pattern(64, 48);
    CxImage back;
    ASSERT_TRUE(DecodeFrom(back, EncodeTo(im, CXIMAGE_FORMAT_JPG)));
    EXPECT_EQ(back.GetType(), uint32_t(CXIMAGE_FORMAT_JPG));
    ASSERT_EQ(back.GetWidth(), 64u);
    // JPEG loses detail, so the test sets a bound on the worst channel instead of asking for
    // equality.
    EXPECT_LE(MaxDiff(im, back), 24) << "quality 90";

    CxImage clear;
    ASSERT_TRUE(clear.Create(16, 16, 24));
    ASSERT_TRUE(clear.AlphaCreate());
    // One alpha byte per pixel, 16 x 16 = 256, all fully transparent. The whole picture should
    // therefore come out white, with a little room for JPEG's rounding.
    std::memset(clear.AlphaGetPointer(), 0, 256);
    ASSERT_TRUE(DecodeFrom(back, EncodeTo(clear, CXIMAGE_FORMAT_JPG)));
    EXPECT_GE(back.GetPixelColor(8, 8).rgbRed, 250);
}

// A minimal BMP with an info header of `infoSize` bytes (40 = BITMAPINFOHEADER; 52, 56, 108 and
// 124 hold the red, green, blue and alpha masks from byte 40 on, as far as they reach; 16 and 64
// are OS/2 2.x, whose first fields are laid out alike), the given palette and rows as given.
std::vector<uint8_t> BmpWith(uint32_t infoSize, const std::array<uint32_t, 4>& masks, int32_t w, int32_t h,
    uint16_t bpp, uint32_t compression, const std::vector<uint8_t>& palette, const std::vector<uint8_t>& pixels,
    uint32_t colours = 0)
{
    std::vector<uint8_t> f;
    // Little-endian, as BMP stores numbers: 0x1234 becomes 34 12. Higher bits are dropped, which
    // u32 relies on when it sends its two halves.
    auto u16 = [&](uint32_t v) {
        f.push_back(uint8_t(v));
        f.push_back(uint8_t(v >> 8));
    };
    auto u32 = [&](uint32_t v) {
        u16(v & 0xFFFF);
        u16(v >> 16);
    };
    // Where the pixels start: the 14-byte file header, the info header and the palette. A 40-byte
    // header with two colours gives 14 + 40 + 8 = 62.
    const uint32_t offset = 14 + infoSize + uint32_t(palette.size());
    f.push_back('B');
    f.push_back('M');
    u32(uint32_t(offset + pixels.size()));
    u32(0);
    u32(offset);
    u32(infoSize);
    u32(uint32_t(w));
    // The cast keeps the bit pattern, so a height of -2 is stored as 0xFFFFFFFE, which marks a
    // top-down picture.
    u32(uint32_t(h));
    u16(1);
    u16(bpp);
    u32(compression);
    u32(uint32_t(pixels.size()));
    u32(0);
    u32(0);
    u32(colours);
    u32(0);
    for (uint32_t m : masks)
        u32(m);
    // The common fields end at byte 54 and the four masks at 70. Resizing cuts or fills to the
    // header asked for: size 40 drops all masks, 56 keeps all four, and 124 adds zeros up to 138.
    f.resize(14 + infoSize, 0);
    f.insert(f.end(), palette.begin(), palette.end());
    f.insert(f.end(), pixels.begin(), pixels.end());
    return f;
}

// With bit fields the masks follow the 40-byte header, just where a palette would be, so callers
// pass them as the palette argument.
std::vector<uint8_t> Bmp(int32_t w, int32_t h, uint16_t bpp, uint32_t compression, const std::vector<uint8_t>& palette,
    const std::vector<uint8_t>& pixels, uint32_t colours = 0)
{
    return BmpWith(40, {}, w, h, bpp, compression, palette, pixels, colours);
}

// Entries are stored blue, green, red and a spare byte: index 0 is red, index 1 is blue.
const std::vector<uint8_t> kTwoColours = { 0, 0, 255, 0, 255, 0, 0, 0 }; // red, blue

// Feeds small files, most of them with one defect, and checks the exact status, so that a refusal
// for the wrong reason fails too.
TEST(Bmp, HandMadeFilesDecodeOrAreRefused)
{
    struct Row {
        const char* name;
        std::vector<uint8_t> file;
        bool ok;
        CxStatus status;
    };
    // The meaning of a compression number depends on the header: 4 is a JPEG payload after 40
    // bytes but RLE24 after the 64-byte OS/2 header. Sizes are chosen at the edge: 4 x 4 at 24
    // bits needs 4 rows of 12 bytes, so 47 is one short. The overlapping masks 0xF800 and 0xFFE0
    // share their top five bits, and a palette of 200 entries would need 800 bytes where only 12
    // follow the header.
    const Row rows[] = {
        { "1-bit, 2x2", Bmp(2, 2, 1, 0, kTwoColours, { 0x40, 0, 0, 0, 0x80, 0, 0, 0 }, 2), true, CxStatus::Ok },
        { "1-bit top-down", Bmp(2, -2, 1, 0, kTwoColours, { 0x40, 0, 0, 0, 0x80, 0, 0, 0 }, 2), true, CxStatus::Ok },
        { "rle8", Bmp(4, 1, 8, 1, kTwoColours, { 3, 1, 1, 0, 0, 0, 0, 1 }, 2), true, CxStatus::Ok },
        { "rle8 delta past the last row", Bmp(2, 1, 8, 1, kTwoColours, { 0, 2, 0, 5, 0, 1 }, 2), false,
            CxStatus::Corrupt },
        { "rle8 top-down", Bmp(2, -1, 8, 1, kTwoColours, { 2, 1, 0, 1 }, 2), false, CxStatus::Corrupt },
        { "rle4 absolute", Bmp(3, 1, 4, 2, kTwoColours, { 0, 3, 0x10, 0x10, 0, 1 }, 2), true, CxStatus::Ok },
        { "height INT32_MIN", Bmp(2, INT32_MIN, 24, 0, {}, std::vector<uint8_t>(16)), false, CxStatus::Corrupt },
        { "zero width", Bmp(0, 2, 24, 0, {}, std::vector<uint8_t>(16)), false, CxStatus::Corrupt },
        { "pixels cut short", Bmp(4, 4, 24, 0, {}, std::vector<uint8_t>(47)), false, CxStatus::Truncated },
        { "too large", Bmp(70000, 2, 24, 0, {}, std::vector<uint8_t>(16)), false, CxStatus::TooLarge },
        // Limits are memory: 72 Mpixel of indices fit, 144 Mpixel of colour do not.
        { "9000 x 8000 RLE8", Bmp(9000, 8000, 8, 1, kTwoColours, { 0, 1 }, 2), true, CxStatus::Ok },
        { "12000 x 12000 at 24 bits", Bmp(12000, 12000, 24, 0, {}, std::vector<uint8_t>(16)), false,
            CxStatus::TooLarge },
        { "mask past 16 bits", Bmp(1, 1, 16, 3, { 0, 0, 1, 0, 0xE0, 7, 0, 0, 0x1F, 0, 0, 0 }, { 0, 0, 0, 0 }), false,
            CxStatus::Corrupt },
        { "overlapping masks", Bmp(1, 1, 16, 3, { 0, 0xF8, 0, 0, 0xE0, 0xFF, 0, 0, 0x1F, 0, 0, 0 }, { 0, 0, 0, 0 }),
            false, CxStatus::Corrupt },
        { "palette past the end", Bmp(1, 1, 8, 0, kTwoColours, { 0, 0, 0, 0 }, 200), false, CxStatus::Corrupt },
        { "jpeg payload", Bmp(1, 1, 0, 4, {}, { 0xFF, 0xD8 }), false, CxStatus::Unsupported },
        { "bad bit count", Bmp(1, 1, 7, 0, {}, { 0, 0, 0, 0 }), false, CxStatus::Corrupt },
        { "os/2 huffman 1d", BmpWith(64, {}, 1, 1, 1, 3, kTwoColours, { 0, 0, 0, 0 }, 2), false,
            CxStatus::Unsupported },
        { "os/2 rle24 at 8 bits", BmpWith(64, {}, 1, 1, 8, 4, kTwoColours, { 0, 1 }, 2), false, CxStatus::Corrupt },
        { "rle24 cut inside a run", BmpWith(64, {}, 2, 1, 24, 4, {}, { 2, 1, 2 }), false, CxStatus::Truncated },
    };
    for (const Row& r : rows) {
        CxImage im;
        EXPECT_EQ(DecodeFrom(im, r.file), r.ok) << r.name;
        EXPECT_EQ(im.GetLastStatus(), r.status) << r.name << ": " << CxStatusName(im.GetLastStatus());
        // A refused file must leave the image empty, with neither pixels nor a type.
        if (!r.ok) {
            EXPECT_EQ(im.GetDIB(), nullptr) << r.name;
            EXPECT_EQ(im.GetType(), 0u) << r.name;
        }
    }
}

TEST(Bmp, PixelValuesOfHandMadeFiles)
{
    CxImage im;
    // Bottom-up: the first stored row is the bottom one. Row bits 01 and 10.
    ASSERT_TRUE(DecodeFrom(im, Bmp(2, 2, 1, 0, kTwoColours, { 0x40, 0, 0, 0, 0x80, 0, 0, 0 }, 2)));
    // y counts from the top, so row 0 is the second stored one, 0x80 with bits 1 and 0. The first
    // stored byte, 0x40, gives the 0 and 1 of row 1.
    EXPECT_EQ(im.GetPixelIndex(0, 0), 1);
    EXPECT_EQ(im.GetPixelIndex(1, 0), 0);
    EXPECT_EQ(im.GetPixelIndex(0, 1), 0);
    EXPECT_EQ(im.GetPixelIndex(1, 1), 1);
    EXPECT_EQ(im.GetPixelColor(0, 0).rgbBlue, 255);

    // Index 5 past a two-colour palette shows black.
    ASSERT_TRUE(DecodeFrom(im, Bmp(1, 1, 8, 0, kTwoColours, { 5, 0, 0, 0 }, 2)));
    // The index is kept as stored and not clamped to the palette; only the colour lookup falls
    // back to black.
    EXPECT_EQ(im.GetPixelIndex(0, 0), 5);
    const RGBQUAD c = im.GetPixelColor(0, 0);
    EXPECT_EQ(c.rgbRed | c.rgbGreen | c.rgbBlue, 0);

    // 32-bit with an alpha mask (56-byte-header masks follow a 40-byte header as ALPHABITFIELDS).
    ASSERT_TRUE(DecodeFrom(im,
        Bmp(1, 1, 32, 6, { 0, 0, 0xFF, 0, 0, 0xFF, 0, 0, 0xFF, 0, 0, 0, 0, 0, 0, 0xFF }, { 0x30, 0x20, 0x10, 0x80 })));
    EXPECT_TRUE(im.AlphaIsValid());
    // The bytes 30 20 10 80 form the number 0x80102030. The red mask 0x00FF0000 picks 0x10 and the
    // alpha mask 0xFF000000 picks 0x80.
    const RGBQUAD p = im.GetPixelColor(0, 0, true);
    EXPECT_EQ(p.rgbRed, 0x10);
    EXPECT_EQ(p.rgbBlue, 0x30);
    EXPECT_EQ(p.rgbReserved, 0x80);
}

// Red with alpha 0x80, then opaque green, as 32-bit pixels (blue, green, red, fourth byte).
const std::vector<uint8_t> kHalfRedGreen = { 0, 0, 255, 0x80, 0, 255, 0, 255 };

// 16 rows of 16 pixels through every index of a 256-colour palette (row r holds 16r..16r+15),
// then an end of bitmap that skips the 17th row.
std::vector<uint8_t> Rle8AllIndices()
{
    std::vector<uint8_t> rle;
    for (int r = 0; r < 16; ++r) {
        // 0 followed by 16 starts an absolute run of 16 literal indices. The count is even, so no
        // padding byte follows. The later pair 0, 0 ends the line and 0, 1 the bitmap.
        rle.insert(rle.end(), { 0, 16 });
        for (int i = 0; i < 16; ++i)
            rle.push_back(uint8_t(r * 16 + i));
        rle.insert(rle.end(), { 0, 0 });
    }
    rle.insert(rle.end(), { 0, 1 });
    return rle;
}

// Entry i is (red 255 - i, green 0, blue i).
std::vector<uint8_t> Palette256()
{
    // All 256 entries differ, so a colour identifies its index. Bytes go in as blue, green, red,
    // spare, which puts i first.
    std::vector<uint8_t> pal;
    for (int i = 0; i < 256; ++i)
        pal.insert(pal.end(), { uint8_t(i), 0, uint8_t(255 - i), 0 });
    return pal;
}

// Checks which files get an alpha channel and that pixels an RLE stream jumps over come out
// transparent. The image depth is checked too: two-colour RLE files stay at 8 bits even with
// skipped pixels, while the one that uses all 256 indices becomes 24-bit.
TEST(Bmp, AlphaChannelsAndPixelsThatRleSkips)
{
    struct Pixel {
        int32_t x, y; // y from the top
        RGBQUAD c; // colour checked only where alpha is not 0
    };
    struct Row {
        const char* name;
        std::vector<uint8_t> file;
        uint32_t bpp;
        std::vector<Pixel> pixels;
    };
    // Written as blue, green, red, alpha.
    const RGBQUAD clear = { 0, 0, 0, 0 }, red = { 0, 0, 255, 255 }, blue = { 255, 0, 0, 255 },
                  halfRed = { 0, 0, 255, 0x80 }, green = { 0, 255, 0, 255 };
    // Bottom row: two blue, then end of line skips two pixels. Top row: one red, a delta one to
    // the right, one blue, then the end of the bitmap skips the last pixel.
    const std::vector<uint8_t> rle8 = { 2, 1, 0, 0, 1, 0, 0, 2, 1, 0, 1, 1, 0, 1 };
    // The same picture with two pixels to a byte: 0x11 is index 1 twice.
    const std::vector<uint8_t> rle4 = { 2, 0x11, 0, 0, 1, 0x00, 0, 2, 1, 0, 1, 0x11, 0, 1 };
    // Bottom row: an absolute run of three colours and a run of one; top row: a run of two,
    // then the end of the bitmap.
    const std::vector<uint8_t> rle24 = { 0, 3, 1, 2, 3, 4, 5, 6, 7, 8, 9, 0, 1, 10, 11, 12, 0, 0, 2, 20, 21, 22, 0, 1 };
    // Both lists describe the bytes of kHalfRedGreen, here with the fourth byte read as alpha and
    // in the next list with it ignored.
    const std::vector<Pixel> halfRedThenGreen = { { 0, 0, halfRed }, { 1, 0, green } };
    const std::vector<Pixel> opaque = { { 0, 0, red }, { 1, 0, green } };
    const std::vector<Pixel> skipped = { { 0, 0, red }, { 1, 0, clear }, { 2, 0, blue }, { 3, 0, clear },
        { 0, 1, blue }, { 1, 1, blue }, { 2, 1, clear }, { 3, 1, clear } };
    // Narrow alpha masks are scaled to 0..255: pixel 0x5F00 under mask 0xF000 has alpha 5 of 15,
    // which becomes 0x55, and a 1-bit alpha becomes 0 or 255. Alpha that is 0 in every 32-bit
    // BI_RGB pixel is taken as unused, so that picture is opaque.
    const Row rows[] = {
        { "V3 header, 16-bit bit fields with a 1-bit alpha mask",
            BmpWith(56, { 0x7C00, 0x03E0, 0x001F, 0x8000 }, 2, 1, 16, 3, {}, { 0x00, 0x7C, 0xE0, 0x83 }), 24,
            { { 0, 0, { 0, 0, 255, 0 } }, { 1, 0, green } } },
        { "V3 header, top-down, 16-bit bit fields with a 4-bit alpha mask",
            BmpWith(
                56, { 0x0F00, 0x00F0, 0x000F, 0xF000 }, 2, -2, 16, 3, {}, { 0x00, 0x5F, 0xF0, 0xF0, 0x0F, 0x00, 0, 0 }),
            24, { { 0, 0, { 0, 0, 255, 0x55 } }, { 1, 0, green }, { 0, 1, { 255, 0, 0, 0 } }, { 1, 1, clear } } },
        { "V5 header, 32-bit bit fields with an alpha mask",
            BmpWith(124, { 0xFF0000, 0xFF00, 0xFF, 0xFF000000 }, 2, 1, 32, 3, {}, kHalfRedGreen), 24,
            halfRedThenGreen },
        { "V4 header, 32-bit BI_RGB with an alpha mask: the fourth byte is alpha",
            BmpWith(108, { 0, 0, 0, 0xFF000000 }, 2, 1, 32, 0, {}, kHalfRedGreen), 24, halfRedThenGreen },
        { "V5 header, 32-bit BI_RGB with an alpha mask: the fourth byte is alpha",
            BmpWith(124, { 0, 0, 0, 0xFF000000 }, 2, 1, 32, 0, {}, kHalfRedGreen), 24, halfRedThenGreen },
        { "V5 header, 32-bit BI_RGB without an alpha mask: opaque", BmpWith(124, {}, 2, 1, 32, 0, {}, kHalfRedGreen),
            24, opaque },
        { "40-byte header, 32-bit BI_RGB: the fourth byte is not alpha", Bmp(2, 1, 32, 0, {}, kHalfRedGreen), 24,
            opaque },
        { "V5 header, 32-bit BI_RGB whose alpha is 0 everywhere: opaque",
            BmpWith(124, { 0, 0, 0, 0xFF000000 }, 2, 1, 32, 0, {}, { 0, 0, 255, 0, 0, 255, 0, 0 }), 24, opaque },
        { "RLE8 delta, end of line and end of bitmap skip transparent pixels", Bmp(4, 2, 8, 1, kTwoColours, rle8, 2), 8,
            skipped },
        { "RLE4 delta, end of line and end of bitmap skip transparent pixels", Bmp(4, 2, 4, 2, kTwoColours, rle4, 2), 8,
            skipped },
        { "RLE8 that uses all 256 indices and skips a row: colour with alpha",
            Bmp(16, 17, 8, 1, Palette256(), Rle8AllIndices()), 24,
            { { 0, 0, clear }, { 15, 0, clear }, { 5, 16, { 5, 0, 250, 255 } }, { 15, 1, { 255, 0, 0, 255 } } } },
        // As ImageMagick 6 pads rows, and as Chromium and Pillow show them: the rest of a run is
        // dropped and the next row is read where it starts.
        { "RLE8 runs past the row's end are clipped",
            Bmp(2, 2, 8, 1, kTwoColours, { 3, 1, 0, 0, 0, 3, 0, 1, 0, 0, 0, 1 }, 2), 8,
            { { 0, 1, blue }, { 1, 1, blue }, { 0, 0, red }, { 1, 0, blue } } },
        { "RLE24 run past the row's end is clipped",
            BmpWith(64, {}, 1, 2, 24, 4, {}, { 2, 1, 2, 3, 0, 0, 1, 4, 5, 6, 0, 1 }), 24,
            { { 0, 1, { 1, 2, 3, 255 } }, { 0, 0, { 4, 5, 6, 255 } } } },
        { "OS/2 RLE24", BmpWith(64, {}, 4, 2, 24, 4, {}, rle24), 24,
            { { 0, 1, { 1, 2, 3, 255 } }, { 2, 1, { 7, 8, 9, 255 } }, { 3, 1, { 10, 11, 12, 255 } },
                { 1, 0, { 20, 21, 22, 255 } }, { 2, 0, clear }, { 3, 0, clear } } },
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        CxImage im;
        ASSERT_TRUE(DecodeFrom(im, r.file)) << CxStatusName(im.GetLastStatus());
        EXPECT_EQ(im.GetBpp(), r.bpp);
        for (const Pixel& p : r.pixels) {
            const RGBQUAD got = im.GetPixelColor(p.x, p.y, true);
            EXPECT_EQ(got.rgbReserved, p.c.rgbReserved) << p.x << "," << p.y;
            // A fully transparent pixel shows no colour, so what is stored beneath it is left
            // open.
            if (p.c.rgbReserved != 0) {
                EXPECT_EQ(got.rgbBlue, p.c.rgbBlue) << p.x << "," << p.y;
                EXPECT_EQ(got.rgbGreen, p.c.rgbGreen) << p.x << "," << p.y;
                EXPECT_EQ(got.rgbRed, p.c.rgbRed) << p.x << "," << p.y;
            }
        }
    }
}

TEST(Decode, DetectsFormatsAndHonoursAGivenType)
{
    CxImage im = Pattern(8, 8);
    const std::vector<uint8_t> bmp = EncodeTo(im, CXIMAGE_FORMAT_BMP);
    const std::vector<uint8_t> jpg = EncodeTo(im, CXIMAGE_FORMAT_JPG);
    struct Row {
        // Points at the vectors declared around the table, which must outlive the rows.
        const std::vector<uint8_t>* file;
        uint32_t ask;
        bool ok;
        uint32_t type;
    };
    const std::vector<uint8_t> junk = { 'x', 'y', 'z', 0, 1, 2 };
    const std::vector<uint8_t> empty;
    // A given type is binding: a BMP asked for as JPEG is refused, with no fallback to detection.
    // Type 0 tries to recognise the file, and unknown or empty data is refused.
    const Row rows[] = {
        { &bmp, 0, true, CXIMAGE_FORMAT_BMP },
        { &jpg, 0, true, CXIMAGE_FORMAT_JPG },
        { &bmp, CXIMAGE_FORMAT_BMP, true, CXIMAGE_FORMAT_BMP },
        { &bmp, CXIMAGE_FORMAT_JPG, false, 0 },
        { &jpg, CXIMAGE_FORMAT_GIF, false, 0 },
        { &junk, 0, false, 0 },
        { &empty, 0, false, 0 },
    };
    for (const Row& r : rows) {
        // Starts with a picture in it, so the checks below also show that a refused decode clears
        // what was there before.
        CxImage out = Pattern(2, 2);
        EXPECT_EQ(DecodeFrom(out, *r.file, r.ask), r.ok);
        EXPECT_EQ(out.GetType(), r.type);
        EXPECT_EQ(out.GetDIB() != nullptr, r.ok);
    }
    EXPECT_FALSE(im.Decode(nullptr, 0));
}

TEST(Decode, TruncatedJpegIsRefused)
{
    CxImage im = Pattern(64, 64);
    std::vector<uint8_t> jpg = EncodeTo(im, CXIMAGE_FORMAT_JPG);
    // From just the first 3 bytes to everything but the last 2, which are the end-of-image marker.
    // Even that smallest loss counts as truncated.
    for (size_t keep : { size_t(3), size_t(200), jpg.size() / 2, jpg.size() - 2 }) {
        CxImage out;
        EXPECT_FALSE(DecodeFrom(out, std::vector<uint8_t>(jpg.begin(), jpg.begin() + long(keep)))) << keep;
        EXPECT_EQ(out.GetDIB(), nullptr);
    }
}

TEST(Encode, FailuresWriteNothingOrReport)
{
    CxImage empty;
    CxMemFile mem;
    // This and the unknown type 9 below go to the same mem, so the later count of 0 writes covers
    // both refusals.
    EXPECT_FALSE(empty.Encode(&mem, CXIMAGE_FORMAT_BMP));
    EXPECT_EQ(empty.GetLastStatus(), CxStatus::NoImage);
    CxImage im = Pattern(4, 4);
    EXPECT_FALSE(im.Encode(&mem, 9));
    EXPECT_EQ(mem.WriteCalls(), 0u);
    RecordingFile refusing(0);
    EXPECT_FALSE(im.Encode(&refusing, CXIMAGE_FORMAT_JPG));
    EXPECT_EQ(im.GetLastStatus(), CxStatus::WriteFailed);
    // The write that was refused is the only one: the encoder neither retries nor goes on after a
    // failure.
    EXPECT_EQ(refusing.writes.size(), 1u);
}

} // namespace
