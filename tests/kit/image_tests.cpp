// Pictures: lifetime, pixel and palette access, geometry, drawing and colour reduction.

#include <UtilGif/kit/ximage.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstring>
#include <functional>
#include <set>
#include <utility>

namespace {

// Arguments follow the byte order in memory, blue first, so pure red is Bgra(0, 0, 255). Alpha
// defaults to opaque; palette entries in these tests pass 0 there, because that is what the
// palette getters give back.
RGBQUAD Bgra(uint8_t b, uint8_t g, uint8_t r, uint8_t a = 255)
{
    return RGBQUAD { b, g, r, a };
}

// The fourth byte counts too. An expected value must therefore carry alpha 255 or 0 to suit how
// the pixel was read: palette entries and reads without alpha give 0, reads with alpha give 255
// for an opaque pixel.
bool Same(RGBQUAD a, RGBQUAD b)
{
    return a.rgbBlue == b.rgbBlue && a.rgbGreen == b.rgbGreen && a.rgbRed == b.rgbRed && a.rgbReserved == b.rgbReserved;
}

// A 24-bit picture filled by fn(x, y); with alpha when any pixel is not opaque.
CxImage MakeRgb(int32_t w, int32_t h, const std::function<RGBQUAD(int32_t, int32_t)>& fn)
{
    CxImage im;
    // EXPECT rather than ASSERT, since a gtest ASSERT returns without a value and only compiles in
    // a void function. After a failed Create the helper still runs on.
    EXPECT_TRUE(im.Create(w, h, 24));
    // Calls fn row by row from the top, once per pixel. A caller whose fn draws from a running
    // random state gets a repeatable picture only while this order stands.
    for (int32_t y = 0; y < h; ++y)
        for (int32_t x = 0; x < w; ++x)
            im.SetPixelColor(x, y, fn(x, y), true);
    return im;
}

// An indexed picture of four colours, index (x + y) % 4, index 3 transparent. The other 252
// entries repeat entry 0, so they never win a nearest search (ties go to the lowest index).
CxImage MakeIndexed(int32_t w, int32_t h)
{
    CxImage im;
    EXPECT_TRUE(im.Create(w, h, 8));
    RGBQUAD pal[256];
    // Entry 0 is red, 1 green, 2 blue and 3 magenta. Far-apart primaries make the expected nearest
    // entry easy to work out by hand. Row 0 then reads 0, 1, 2, 3, 0 and row 1 starts at 1.
    std::fill(pal, pal + 256, Bgra(0, 0, 255, 0));
    pal[1] = Bgra(0, 255, 0, 0);
    pal[2] = Bgra(255, 0, 0, 0);
    pal[3] = Bgra(255, 0, 255, 0);
    im.SetPalette(pal, 256);
    for (int32_t y = 0; y < h; ++y)
        for (int32_t x = 0; x < w; ++x)
            im.SetPixelIndex(x, y, uint8_t((x + y) % 4));
    im.SetTransIndex(3);
    return im;
}

// Peak signal-to-noise ratio in dB over the three colour channels; higher is closer. The size is
// taken from a, so b must be of the same size. An error of one step in every channel gives a mean
// square of 1 and about 48.1 dB.
double Psnr(const CxImage& a, const CxImage& b)
{
    double se = 0;
    for (uint32_t y = 0; y < a.GetHeight(); ++y)
        for (uint32_t x = 0; x < a.GetWidth(); ++x) {
            const RGBQUAD p = a.GetPixelColor(int32_t(x), int32_t(y), false);
            const RGBQUAD q = b.GetPixelColor(int32_t(x), int32_t(y), false);
            se += std::pow(p.rgbRed - q.rgbRed, 2) + std::pow(p.rgbGreen - q.rgbGreen, 2)
                + std::pow(p.rgbBlue - q.rgbBlue, 2);
        }
    const double mse = se / (3.0 * a.GetWidth() * a.GetHeight());
    // Equal pictures would divide by zero, so they score a fixed 99, above every threshold used
    // here.
    return mse == 0 ? 99.0 : 10 * std::log10(255.0 * 255.0 / mse);
}

// A smooth photo-like field: gradients with a ripple, far more than 256 colours.
RGBQUAD Photo(int32_t x, int32_t y)
{
    // The green ramp reaches 255 at x = 199 and the red one at y = 149, so a 200 by 150 picture
    // spans both in full. At x = 200 the green value would be 256 and wrap to 0, leaving a hard
    // edge. Blue stays between 28 and 228.
    return Bgra(uint8_t(128 + 100 * std::sin(x * 0.05) * std::cos(y * 0.03)), uint8_t((x * 255) / 199),
        uint8_t((y * 255) / 149));
}

TEST(Image, CreateRefusesBadSizesAndDepths)
{
    struct Row {
        int32_t w, h;
        uint32_t bpp;
        bool ok;
        CxStatus status;
    };
    // The last two rows reach TooLarge by different ways: one side over the limit, and two sides
    // that are each allowed but whose product is too big.
    const Row rows[] = {
        { 1, 1, 24, true, CxStatus::Ok }, { 3, 2, 8, true, CxStatus::Ok },
        { 0, 5, 24, false, CxStatus::InvalidArgument }, { 5, -1, 24, false, CxStatus::InvalidArgument },
        { 5, 5, 16, false, CxStatus::InvalidArgument }, { CxImage::kMaxSide + 1, 1, 24, false, CxStatus::TooLarge },
        { CxImage::kMaxSide, CxImage::kMaxSide, 24, false, CxStatus::TooLarge }, // 256 Mpixel
    };
    for (const Row& r : rows) {
        CxImage im;
        // Each row starts from a valid 2 by 2 picture, so a refused Create can be seen to keep
        // both the old size and the old pixels.
        ASSERT_TRUE(im.Create(2, 2, 24));
        EXPECT_EQ(im.Create(r.w, r.h, r.bpp), r.ok) << r.w << "x" << r.h << "x" << r.bpp;
        EXPECT_EQ(im.GetLastStatus(), r.status);
        EXPECT_EQ(im.GetWidth(), r.ok ? uint32_t(r.w) : 2u) << "a refused Create leaves the picture";
        EXPECT_NE(im.GetDIB(), nullptr);
    }
}

TEST(Image, FreshPicturesAreZeroedAndGreyIndexed)
{
    CxImage im;
    ASSERT_TRUE(im.Create(3, 2, 8, CXIMAGE_FORMAT_GIF));
    EXPECT_TRUE(im.IsIndexed());
    EXPECT_EQ(im.GetType(), uint32_t(CXIMAGE_FORMAT_GIF));
    // Three bytes for three 8-bit pixels: rows are packed, without the padding to four bytes that
    // a Windows DIB has. Other tests rely on this when they compare whole buffers.
    EXPECT_EQ(im.GetEffWidth(), 3u);
    EXPECT_EQ(im.GetNumColors(), 256u);
    // A new 8-bit picture comes with a grey ramp, entry i holding grey i, and its pixels all start
    // at index 0.
    EXPECT_TRUE(Same(im.GetPaletteColor(200), Bgra(200, 200, 200, 0)));
    EXPECT_EQ(im.GetPixelIndex(2, 1), 0);
    im.Destroy();
    EXPECT_EQ(im.GetDIB(), nullptr);
    EXPECT_EQ(im.GetPalette(), nullptr);
    EXPECT_EQ(im.GetType(), uint32_t(CXIMAGE_FORMAT_GIF)) << "metadata survives Destroy";
}

TEST(Image, PixelAccessIsTopDownAndIgnoresOutsidePositions)
{
    CxImage im;
    ASSERT_TRUE(im.Create(4, 3, 24));
    im.SetPixelColor(0, 0, Bgra(1, 2, 3));
    // The picture is 4 by 3, so these three writes each miss by exactly one: left of the first
    // column, right of the last and below the last row.
    im.SetPixelColor(-1, 0, Bgra(9, 9, 9));
    im.SetPixelColor(4, 0, Bgra(9, 9, 9));
    im.SetPixelColor(0, 3, Bgra(9, 9, 9));
    // The first three bytes of the buffer are the top-left pixel as blue, green, red. A bottom-up
    // layout would put the last row here and fail.
    const uint8_t* dib = im.GetDIB();
    EXPECT_EQ(dib[0], 1);
    EXPECT_EQ(dib[1], 2);
    EXPECT_EQ(dib[2], 3);
    EXPECT_TRUE(Same(im.GetPixelColor(0, 0, true), Bgra(1, 2, 3, 255)));
    // A read outside the picture gives zero in all four bytes, alpha included, which tells it
    // apart from an opaque black pixel with alpha 255.
    EXPECT_TRUE(Same(im.GetPixelColor(7, 7, true), Bgra(0, 0, 0, 0)));
    EXPECT_FALSE(im.AlphaIsValid());
    im.SetPixelColor(1, 1, Bgra(5, 5, 5, 0), true);
    ASSERT_TRUE(im.AlphaIsValid()) << "a transparent write creates the alpha plane";
    EXPECT_EQ(im.GetPixelColor(1, 1, true).rgbReserved, 0);
    // The new alpha plane starts opaque, so pixels written before it existed keep their look.
    EXPECT_EQ(im.GetPixelColor(0, 0, true).rgbReserved, 255);
    im.SetTransIndex(-1);
    EXPECT_FALSE(im.AlphaIsValid()) << "SetTransIndex(-1) drops the alpha plane";
}

TEST(Image, IndexedPixelsUsePaletteAndTransparentIndex)
{
    CxImage im = MakeIndexed(4, 4);
    EXPECT_TRUE(Same(im.GetPixelColor(1, 0, true), Bgra(0, 255, 0, 255)));
    EXPECT_EQ(im.GetPixelColor(3, 0, true).rgbReserved, 0) << "index 3 is transparent";
    // The squared distance to green, entry 1, is 100 + 225 + 25 = 350, far below that to any other
    // entry. The next write has the same colour but alpha 0 with alpha honoured, and so goes to
    // index 3 instead.
    im.SetPixelColor(0, 0, Bgra(10, 240, 5), false);
    EXPECT_EQ(im.GetPixelIndex(0, 0), 1) << "nearest entry";
    im.SetPixelColor(0, 0, Bgra(10, 240, 5, 0), true);
    EXPECT_EQ(im.GetPixelIndex(0, 0), 3) << "transparent colour takes the transparent index";

    struct Row {
        RGBQUAD c;
        uint8_t nearest;
    };
    // The third row expects entry 3 although it is the transparent one: GetNearestIndex searches
    // the whole palette. Its distance is 55² + 65² = 7250, against 39125 for blue. In the fourth
    // row red and green both lie at 128² + 127² = 32513.
    const Row rows[] = {
        { Bgra(0, 0, 250), 0 },
        { Bgra(250, 0, 0), 2 },
        { Bgra(200, 0, 190), 3 },
        { Bgra(0, 128, 128), 0 } /* red and green tie: lowest */,
        { Bgra(0, 0, 0), 0 } /* equidistant from 0, 1, 2: lowest */,
    };
    for (const Row& r : rows)
        EXPECT_EQ(im.GetNearestIndex(r.c), r.nearest);

    im.SetPaletteColor(5, 0xFFFFFFu);
    EXPECT_TRUE(Same(im.GetPaletteColor(5), Bgra(255, 255, 255, 0)));
    im.SetPaletteColor(6, 0x0000FFu);
    EXPECT_TRUE(Same(im.GetPaletteColor(6), Bgra(0, 0, 255, 0))) << "COLORREF is 0x00BBGGRR";
    im.SetPalette(nullptr, 256); // ignored
    EXPECT_TRUE(Same(im.GetPaletteColor(5), Bgra(255, 255, 255, 0)));
}

TEST(Image, CopyAndIncreaseBppKeepEverything)
{
    CxImage im = MakeIndexed(5, 3);
    im.SetFrameDelay(7);
    CxImage copy;
    ASSERT_TRUE(copy.Copy(im, true, true, true));
    EXPECT_EQ(copy.GetFrameDelay(), 7u);
    EXPECT_EQ(copy.GetTransIndex(), 3);
    // 15 bytes are the whole 5 by 3 picture at one byte per pixel, with no gaps between rows.
    EXPECT_EQ(std::memcmp(copy.GetDIB(), im.GetDIB(), 15), 0);

    ASSERT_TRUE(copy.IncreaseBpp(24));
    EXPECT_EQ(copy.GetBpp(), 24u);
    ASSERT_TRUE(copy.AlphaIsValid());
    // The source still resolves its colours through palette and transparent index, the copy
    // through 24-bit pixels and an alpha plane. Reading both with alpha shows that the index 3
    // pixels became transparent ones.
    for (int32_t y = 0; y < 3; ++y)
        for (int32_t x = 0; x < 5; ++x)
            EXPECT_TRUE(Same(copy.GetPixelColor(x, y, true), im.GetPixelColor(x, y, true))) << x << "," << y;
}

TEST(Image, MovingHandsTheStorageOverAndLeavesTheSourceEmpty)
{
    // Column 0 is transparent, which forces an alpha plane into being, so the move has two buffers
    // to hand over as well as the frame data.
    const auto make = [] {
        CxImage im
            = MakeRgb(4, 2, [](int32_t x, int32_t y) { return Bgra(uint8_t(x), uint8_t(y), 9, x == 0 ? 0 : 255); });
        im.SetFrameDelay(7);
        im.SetGifDisposal(2);
        return im;
    };
    const auto check = [](const CxImage& moved, const CxImage& source, const uint8_t* pixels, const uint8_t* alpha) {
        EXPECT_EQ(moved.GetDIB(), pixels); // not copied
        EXPECT_EQ(moved.AlphaGetPointer(), alpha);
        EXPECT_EQ(moved.GetWidth(), 4u);
        EXPECT_EQ(moved.GetHeight(), 2u);
        EXPECT_EQ(moved.GetFrameDelay(), 7u);
        EXPECT_EQ(moved.GetGifDisposal(), 2);
        EXPECT_TRUE(Same(moved.GetPixelColor(0, 1, true), Bgra(0, 1, 9, 0)));
        // No size without pixels behind it: reading the source is safe and finds nothing.
        EXPECT_FALSE(source.IsValid());
        EXPECT_FALSE(source.AlphaIsValid());
        EXPECT_EQ(source.GetWidth(), 0u);
        EXPECT_EQ(source.GetHeight(), 0u);
        EXPECT_EQ(source.GetPixelIndex(0, 0), 0);
    };
    {
        CxImage im = make();
        // The addresses have to be taken before the move, as the source gives them up. The check
        // then compares addresses rather than contents, which is what tells a move from a copy.
        const uint8_t *pixels = im.GetDIB(), *alpha = im.AlphaGetPointer();
        const CxImage moved(std::move(im));
        check(moved, im, pixels, alpha);
    }
    {
        CxImage im = make();
        const uint8_t *pixels = im.GetDIB(), *alpha = im.AlphaGetPointer();
        // The target of the assignment already owns an indexed picture of another size. Its
        // palette, transparent index and pixels must all give way to those of the source.
        CxImage moved = MakeIndexed(3, 3);
        moved = std::move(im);
        check(moved, im, pixels, alpha);
    }
}

TEST(Geometry, CropClipsAndRefusesEmpty)
{
    struct Row {
        int32_t l, t, r, b;
        bool ok;
        uint32_t w, h;
        int32_t x0, y0;
    };
    // Right and bottom are exclusive: { 1, 1, 4, 3 } keeps columns 1 to 3 and rows 1 to 2, a 3 by
    // 2 picture whose pixel (0, 0) was (1, 1). Refused rows expect the full 7 by 5, since a crop
    // in place must then leave the picture as it was.
    const Row rows[] = {
        { 1, 1, 4, 3, true, 3, 2, 1, 1 }, { -5, -5, 2, 2, true, 2, 2, 0, 0 },
        { 5, 0, 100, 100, true, 2, 5, 5, 0 }, // clipped to the picture
        { 0, 0, 7, 5, true, 7, 5, 0, 0 }, { 3, 3, 3, 4, false, 7, 5, 0, 0 }, // empty
        { 7, 0, 9, 5, false, 7, 5, 0, 0 }, // outside
        { 4, 4, 2, 2, false, 7, 5, 0, 0 }, // reversed
    };
    // Each pixel encodes its own position, so a crop shifted by one shows at once. Column 2 is
    // transparent to prove that the alpha plane is cropped along with the colours.
    const auto fn = [](int32_t x, int32_t y) { return Bgra(uint8_t(x), uint8_t(y), 0, uint8_t(x == 2 ? 0 : 255)); };
    for (const Row& r : rows) {
        CxImage im = MakeRgb(7, 5, fn);
        CxImage into;
        EXPECT_EQ(im.Crop(r.l, r.t, r.r, r.b, &into), r.ok);
        EXPECT_EQ(im.GetWidth(), 7u) << "into dst leaves the source";
        CxImage inPlace = MakeRgb(7, 5, fn);
        EXPECT_EQ(inPlace.Crop(r.l, r.t, r.r, r.b), r.ok);
        EXPECT_EQ(inPlace.GetWidth(), r.w);
        EXPECT_EQ(inPlace.GetHeight(), r.h);
        // After a refusal there is no cropped picture to compare; the unchanged size was checked
        // above.
        if (!r.ok)
            continue;
        for (const CxImage* c : { &into, &inPlace })
            for (uint32_t y = 0; y < r.h; ++y)
                for (uint32_t x = 0; x < r.w; ++x)
                    ASSERT_TRUE(
                        Same(c->GetPixelColor(int32_t(x), int32_t(y)), fn(r.x0 + int32_t(x), r.y0 + int32_t(y))));
    }
}

TEST(Geometry, ResampleRefusesBadRequestsAndChangesNothing)
{
    // Width, height and mode. The first three rows have a bad size, tried in both the filtering
    // mode 0 and the nearest mode 1; the last has a good size and an unknown mode.
    const int32_t sizes[][3] = { { 0, 5, 0 }, { 5, -2, 1 }, { CxImage::kMaxSide + 1, 5, 0 }, { 4, 4, 7 } };
    for (const auto& s : sizes) {
        CxImage im = MakeIndexed(6, 4);
        EXPECT_FALSE(im.Resample(s[0], s[1], s[2]));
        EXPECT_EQ(im.GetWidth(), 6u);
        EXPECT_TRUE(im.IsIndexed());
    }
}

TEST(Geometry, ResampleNearestKeepsIndicesPaletteAndTransparency)
{
    CxImage im = MakeIndexed(4, 4);
    // Wider and lower at once, so both directions are sampled at pixel centres. Column 5 reads
    // source column 11 * 4 / 16 = 2 and row 1 reads source row 3, which gives index (2 + 3) % 4 =
    // 1.
    ASSERT_TRUE(im.Resample(8, 2, 1));
    ASSERT_TRUE(im.IsIndexed());
    EXPECT_EQ(im.GetTransIndex(), 3);
    EXPECT_TRUE(Same(im.GetPaletteColor(3), Bgra(255, 0, 255, 0)));
    // Output column x samples source column (2x + 1) * 4 / 16, row y samples (2y + 1) * 4 / 4.
    for (int32_t y = 0; y < 2; ++y)
        for (int32_t x = 0; x < 8; ++x)
            EXPECT_EQ(im.GetPixelIndex(x, y), ((2 * x + 1) / 4 + (2 * y + 1)) % 4) << x << "," << y;
}

TEST(Geometry, ResampleFilterKeepsFlatColourFlatAtManySizes)
{
    // The sizes cover a large shrink, uneven ratios both ways, a collapse to one pixel, growth
    // from one pixel and no change at all.
    const int32_t sizes[][4] = { { 1920, 1080, 480, 270 }, { 37, 23, 5, 3 }, { 5, 3, 37, 23 }, { 9, 9, 1, 1 },
        { 1, 1, 4, 4 }, { 10, 10, 10, 10 } };
    for (const auto& s : sizes) {
        CxImage im;
        ASSERT_TRUE(im.Create(s[0], s[1], 24));
        for (int32_t y = 0; y < s[1]; ++y)
            for (int32_t x = 0; x < s[0]; ++x)
                im.SetPixelColor(x, y, Bgra(17, 130, 250));
        ASSERT_TRUE(im.Resample(s[2], s[3], 0));
        ASSERT_EQ(im.GetWidth(), uint32_t(s[2]));
        EXPECT_FALSE(im.AlphaIsValid()) << "an opaque source stays without alpha";
        // The match is exact, not near: filter weights that summed to slightly less than one after
        // rounding would turn 250 into 249 somewhere.
        for (int32_t y = 0; y < s[3]; ++y)
            for (int32_t x = 0; x < s[2]; ++x)
                ASSERT_TRUE(Same(im.GetPixelColor(x, y), Bgra(17, 130, 250)))
                    << s[0] << "->" << s[2] << " at " << x << "," << y;
    }
}

TEST(Geometry, ResampleFilterLeavesNoHaloFromTransparentPixels)
{
    // A red square on a transparent field whose hidden colour is bright green.
    CxImage im = MakeRgb(40, 40, [](int32_t x, int32_t y) {
        const bool inside = x >= 10 && x < 30 && y >= 10 && y < 30;
        return inside ? Bgra(0, 0, 255, 255) : Bgra(0, 255, 0, 0);
    });
    // 40 to 15 is a ratio of 2.67, so the edge at source column 10 falls at output column 3.75.
    // Output pixels there blend red with hidden green unless colours are weighted by their alpha.
    ASSERT_TRUE(im.Resample(15, 15, 0));
    ASSERT_TRUE(im.AlphaIsValid());
    int visible = 0;
    for (int32_t y = 0; y < 15; ++y)
        for (int32_t x = 0; x < 15; ++x) {
            const RGBQUAD c = im.GetPixelColor(x, y, true);
            // The colour under a fully transparent output pixel has no effect on what is seen, so
            // only pixels with some alpha are held to the limits.
            if (c.rgbReserved == 0)
                continue;
            ++visible;
            EXPECT_LE(c.rgbGreen, 2) << "green bled in at " << x << "," << y;
            EXPECT_GE(c.rgbRed, 250);
        }
    // The square covers about 7.5 by 7.5 output pixels, some 56. This lower bound keeps the colour
    // checks from passing on an empty picture.
    EXPECT_GT(visible, 40);
    EXPECT_EQ(im.GetPixelColor(0, 0, true).rgbReserved, 0);

    CxImage indexed = MakeIndexed(8, 8);
    // Blended colours are in general not in the palette, so the filtering mode turns an indexed
    // picture into 24 bits, whereas the nearest mode keeps its indices.
    ASSERT_TRUE(indexed.Resample(4, 4, 0));
    EXPECT_FALSE(indexed.IsIndexed());
    EXPECT_TRUE(indexed.AlphaIsValid()) << "the transparent index becomes alpha";
}

TEST(Geometry, ResampleFilterShrinkAveragesFineDetail)
{
    // One-pixel stripes alias into bands under point sampling; a widened filter gives grey.
    CxImage im = MakeRgb(200, 20, [](int32_t x, int32_t) { return x % 2 ? Bgra(255, 255, 255) : Bgra(0, 0, 0); });
    ASSERT_TRUE(im.Resample(30, 3, 0));
    // Each output column spans 6.67 source stripes, so its mean lies near 127.5, while point
    // sampling could only give 0 or 255. Two columns at each side are left out, where the filter
    // reaches past the border.
    for (int32_t x = 2; x < 28; ++x)
        EXPECT_NEAR(im.GetPixelColor(x, 1).rgbGreen, 128, 6) << x;
}

TEST(Drawing, MixFromClipsBlendsAndSkipsTransparent)
{
    struct Row {
        int32_t x, y;
    };
    // The offsets lay the source fully inside, over the top-left corner, over the bottom-right
    // corner, and twice wholly outside. Drawing nothing still counts as success.
    const Row offsets[] = { { 0, 0 }, { -2, -1 }, { 4, 3 }, { -10, 0 }, { 6, 6 } };
    const auto srcFn = [](int32_t x, int32_t y) {
        // One column for each case of the blend: skipped at 0, mixed at 128, copied at 255.
        const uint8_t a = x == 0 ? 0 : (x == 1 ? 128 : 255);
        return Bgra(uint8_t(10 * x), uint8_t(10 * y), 200, a);
    };
    const CxImage src = MakeRgb(4, 3, srcFn);
    for (const Row& o : offsets) {
        CxImage dst = MakeRgb(6, 5, [](int32_t, int32_t) { return Bgra(0, 0, 0); });
        ASSERT_TRUE(dst.MixFrom(src, o.x, o.y));
        for (int32_t y = 0; y < 5; ++y)
            for (int32_t x = 0; x < 6; ++x) {
                const int32_t sx = x - o.x, sy = y - o.y;
                const bool inside = sx >= 0 && sy >= 0 && sx < 4 && sy < 3;
                const RGBQUAD got = dst.GetPixelColor(x, y, false);
                RGBQUAD want = Bgra(0, 0, 0, 0);
                // Over black the destination adds nothing, so the result is the source times
                // alpha, rounded by adding 127 before dividing by 255. Red 200 gives (25600 + 127)
                // / 255 = 100.
                if (inside && sx == 1)
                    want = Bgra(uint8_t((10 * sx * 128 + 127) / 255), uint8_t((10 * sy * 128 + 127) / 255),
                        uint8_t((200 * 128 + 127) / 255), 0);
                else if (inside && sx > 1)
                    want = Bgra(uint8_t(10 * sx), uint8_t(10 * sy), 200, 0);
                ASSERT_TRUE(Same(got, want)) << "offset " << o.x << "," << o.y << " pixel " << x << "," << y;
            }
    }
}

TEST(Drawing, MixFromPromotesIndexedOnlyForNewColours)
{
    CxImage sameColours = MakeIndexed(4, 4);
    CxImage dst = MakeIndexed(6, 6);
    // Shifted by one both ways, source (0, 0) with index 0 replaces index 2 at (1, 1), and source
    // (2, 0) replaces index 0 at (3, 1). Source (3, 0) is transparent, so (4, 1) keeps its own (4
    // + 1) % 4 = 1.
    ASSERT_TRUE(dst.MixFrom(sameColours, 1, 1));
    EXPECT_TRUE(dst.IsIndexed()) << "every drawn colour is in the palette";
    EXPECT_EQ(dst.GetPixelIndex(1, 1), 0);
    EXPECT_EQ(dst.GetPixelIndex(3, 1), 2);
    EXPECT_EQ(dst.GetPixelIndex(4, 1), 1) << "the source's transparent pixel left the destination alone";

    const CxImage fresh = MakeRgb(2, 2, [](int32_t, int32_t) { return Bgra(1, 2, 3); });
    // Only one source pixel lands inside, at (0, 0), yet its colour is not in the palette, so the
    // whole destination goes to 24 bits.
    ASSERT_TRUE(dst.MixFrom(fresh, -1, -1));
    EXPECT_EQ(dst.GetBpp(), 24u);
    EXPECT_TRUE(Same(dst.GetPixelColor(0, 0, true), Bgra(1, 2, 3, 255)));
    EXPECT_EQ(dst.GetPixelColor(3, 0, true).rgbReserved, 0) << "the destination's transparency became alpha";
    EXPECT_TRUE(Same(dst.GetPixelColor(1, 0, true), Bgra(0, 255, 0, 255)));
}

TEST(Drawing, CopyPixelsFromMatchesSetPixelColor)
{
    const auto fn
        = [](int32_t x, int32_t y) { return Bgra(uint8_t(x * 40), uint8_t(y * 50), 90, uint8_t(x == 1 ? 0 : 255)); };
    const CxImage sources[] = { MakeRgb(5, 4, fn), MakeIndexed(5, 4) };
    const int32_t offsets[][2] = { { 0, 0 }, { -2, 1 }, { 3, -1 }, { 9, 9 } };
    for (const CxImage& src : sources)
        for (int dstKind = 0; dstKind < 2; ++dstKind)
            for (const auto& o : offsets) {
                // The 24-bit destination starts with alpha 100, neither clear nor opaque, so any
                // difference in how the two ways treat alpha shows up.
                CxImage fast
                    = dstKind ? MakeIndexed(6, 5) : MakeRgb(6, 5, [](int32_t, int32_t) { return Bgra(7, 7, 7, 100); });
                CxImage slow = fast;
                ASSERT_TRUE(fast.CopyPixelsFrom(src, o[0], o[1]));
                // The slow way is the definition of the right result: one write per source pixel,
                // with those outside dropped by SetPixelColor itself. On an indexed destination it
                // also sets which palette entry each colour must take.
                for (uint32_t j = 0; j < src.GetHeight(); ++j)
                    for (uint32_t i = 0; i < src.GetWidth(); ++i)
                        slow.SetPixelColor(o[0] + int32_t(i), o[1] + int32_t(j),
                            src.GetPixelColor(int32_t(i), int32_t(j), true), false);
                for (int32_t y = 0; y < 5; ++y)
                    for (int32_t x = 0; x < 6; ++x)
                        ASSERT_TRUE(Same(fast.GetPixelColor(x, y, true), slow.GetPixelColor(x, y, true)))
                            << "src bpp " << src.GetBpp() << " dst kind " << dstKind << " offset " << o[0] << ","
                            << o[1];
            }
}

TEST(ColourReduction, ExactUpTo256ColoursTransparentCountedAsOne)
{
    struct Row {
        int colours;
        bool transparent;
    };
    const Row rows[] = { { 1, false }, { 256, false }, { 255, true }, { 17, true } };
    for (const Row& r : rows)
        for (bool diffuse : { false, true }) {
            const auto fn = [&](int32_t x, int32_t y) {
                // 272 pixels run through up to 256 colours. Green holds i itself, so the colours
                // stay distinct although blue wraps around. Transparent pixels of column 0 keep
                // differing hidden colours, which must still share one entry.
                const int i = (x + 16 * y) % r.colours;
                const bool clear = r.transparent && x == 0;
                return Bgra(uint8_t(i * 7), uint8_t(i), uint8_t(255 - i), clear ? 0 : 255);
            };
            CxImage im = MakeRgb(16, 17, fn);
            const CxImage before = im;
            // With a palette that holds every colour there is no error to spread, so diffusion
            // must give the same exact result as plain reduction.
            ASSERT_TRUE(im.DecreaseBpp(8, diffuse));
            ASSERT_TRUE(im.IsIndexed());
            EXPECT_EQ(im.GetTransIndex() >= 0, r.transparent);
            for (int32_t y = 0; y < 17; ++y)
                for (int32_t x = 0; x < 16; ++x) {
                    const RGBQUAD want = before.GetPixelColor(x, y, true);
                    const RGBQUAD got = im.GetPixelColor(x, y, true);
                    ASSERT_EQ(got.rgbReserved, want.rgbReserved);
                    if (want.rgbReserved) {
                        ASSERT_TRUE(Same(got, want)) << r.colours << " colours at " << x << "," << y;
                    }
                }
        }
}

TEST(ColourReduction, PhotoGradientReachesSoundQuality)
{
    for (bool diffuse : { false, true }) {
        CxImage im = MakeRgb(200, 150, Photo);
        const CxImage before = im;
        ASSERT_TRUE(im.DecreaseBpp(8, diffuse));
        ASSERT_TRUE(im.IsIndexed());
        EXPECT_EQ(im.GetTransIndex(), -1);
        // A dense 3-D gradient is the hard case (ImageMagick's -colors 256 reaches 31.8 dB
        // plain and 28.6 dB dithered on it); below these the quantiser has regressed.
        EXPECT_GT(Psnr(before, im), diffuse ? 30.5 : 32.3);
    }
}

TEST(ColourReduction, SmallFrameReachesSoundQuality)
{
    // A frame of a sticker's size takes a cheaper way to its palette than a large one (39.7 dB
    // on this gradient either way); below this it has regressed.
    for (bool diffuse : { false, true }) {
        // Only the corner of the gradient is used, with green up to 101 and red up to 135. 256
        // entries fit this smaller range more closely, hence the higher bar than for the full
        // picture.
        CxImage im = MakeRgb(80, 80, Photo);
        const CxImage before = im;
        ASSERT_TRUE(im.DecreaseBpp(8, diffuse));
        ASSERT_TRUE(im.IsIndexed());
        EXPECT_GT(Psnr(before, im), 38.5) << "diffuse " << diffuse;
    }
}

TEST(ColourReduction, TransparencyKeptWithRememberedIndex)
{
    const auto fn = [](int32_t x, int32_t y) { return x < 20 ? Bgra(0, 255, 0, 0) : Photo(x, y); };
    struct Row {
        int32_t remembered;
        int32_t expected;
    };
    const Row rows[] = { { -1, 255 }, { 0, 0 }, { 77, 77 } };
    for (const Row& r : rows) {
        CxImage im = MakeRgb(200, 150, fn);
        // On a 24-bit picture this only records a wish: DecreaseBpp then puts the transparent
        // entry at that index. With no wish the opaque colours fill 0 to 254 and transparency
        // takes 255.
        if (r.remembered >= 0)
            im.SetTransIndex(r.remembered);
        ASSERT_TRUE(im.DecreaseBpp(8, true));
        EXPECT_EQ(im.GetTransIndex(), r.expected) << "after the 255 colours unless one was asked for";
        std::set<uint8_t> opaque;
        for (int32_t y = 0; y < 150; ++y)
            for (int32_t x = 0; x < 200; ++x) {
                const uint8_t idx = im.GetPixelIndex(x, y);
                // Checks both directions at once: each transparent pixel has the index, and no
                // opaque pixel ever does, which would punch a hole in the picture.
                ASSERT_EQ(idx == r.expected, x < 20) << x << "," << y;
                if (x >= 20)
                    opaque.insert(idx);
            }
        EXPECT_GT(opaque.size(), 200u);
    }
}

TEST(ColourReduction, GivenPaletteMapsNearestAndTransparentToIndex)
{
    RGBQUAD pal[256] = {};
    for (int i = 0; i < 256; ++i)
        pal[i] = Bgra(uint8_t(i), uint8_t(i), uint8_t(i), 0);
    pal[9] = Bgra(200, 100, 0, 0);
    for (bool diffuse : { false, true }) {
        // Column 0 has alpha 10 rather than 0. An indexed picture has no partial alpha, and a
        // value this low has to end up as transparent.
        CxImage im = MakeRgb(8, 8, [](int32_t x, int32_t) { return x == 0 ? Bgra(1, 2, 3, 10) : Bgra(9, 9, 9, 255); });
        im.SetTransIndex(9);
        ASSERT_TRUE(im.DecreaseBpp(8, diffuse, pal));
        EXPECT_EQ(im.GetTransIndex(), 9);
        EXPECT_EQ(im.GetNumColors(), 256u);
        for (int32_t y = 0; y < 8; ++y) {
            EXPECT_EQ(im.GetPixelIndex(0, y), 9);
            // Grey 9 is nearest to entry 9, but that one is transparent: 8 and 10 tie, 8 wins;
            // diffusion mixes the two.
            for (int32_t x = 1; x < 8; ++x) {
                const uint8_t idx = im.GetPixelIndex(x, y);
                if (diffuse) {
                    EXPECT_TRUE(idx == 8 || idx == 10) << int(idx);
                } else {
                    EXPECT_EQ(idx, 8);
                }
            }
        }
    }
}

// Plain reduction onto a given palette is an exact nearest search: each pixel takes the entry at
// the least squared RGB distance, the lowest index on ties, never the transparent entry.
TEST(ColourReduction, GivenPaletteWithoutDiffusionPicksExactNearest)
{
    enum class Palette { Random, Clustered, Repeated, Greys };
    struct Case {
        const char* name;
        Palette palette;
        int32_t transIndex;
        uint32_t seed;
    };
    const Case cases[] = {
        { "random entries", Palette::Random, -1, 1 },
        { "random entries, one transparent", Palette::Random, 40, 2 },
        { "entries crowded in a few clusters", Palette::Clustered, -1, 3 },
        { "16 colours repeated in shuffled order", Palette::Repeated, -1, 4 },
        { "16 colours repeated, the first transparent", Palette::Repeated, 0, 5 },
        { "grey ramp", Palette::Greys, 255, 6 },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        uint32_t state = c.seed;
        // A small generator of its own gives each case the same sequence of numbers on every run.
        // The low eight bits are dropped, as in a generator of this kind they repeat after short
        // periods.
        const auto next = [&state](uint32_t n) {
            state = state * 1664525u + 1013904223u;
            return (state >> 8) % n;
        };
        RGBQUAD pal[256];
        RGBQUAD distinct[16];
        for (RGBQUAD& q : distinct)
            q = Bgra(uint8_t(next(256)), uint8_t(next(256)), uint8_t(next(256)), 0);
        for (uint32_t i = 0; i < 256; ++i) {
            const RGBQUAD& centre = distinct[i % 4];
            switch (c.palette) {
            case Palette::Random:
                pal[i] = Bgra(uint8_t(next(256)), uint8_t(next(256)), uint8_t(next(256)), 0);
                break;
            case Palette::Clustered:
                // Only the first four colours serve as centres, each with 64 entries up to 23
                // steps above it per channel. Many entries then lie almost equally near, which is
                // hard on a search that rules out entries early.
                pal[i] = Bgra(uint8_t(std::min<uint32_t>(255, centre.rgbBlue + next(24))),
                    uint8_t(std::min<uint32_t>(255, centre.rgbGreen + next(24))),
                    uint8_t(std::min<uint32_t>(255, centre.rgbRed + next(24))), 0);
                break;
            case Palette::Repeated:
                // Many entries share one colour here, so the answer depends on the tie rule: the
                // lowest index must win, or the next one when that index is transparent.
                pal[i] = distinct[next(16)];
                break;
            case Palette::Greys:
                pal[i] = Bgra(uint8_t(i), uint8_t(i), uint8_t(i), 0);
                break;
            }
        }
        // Colours anywhere, colours just off an entry, and midpoints of two entries (ties).
        const auto colour = [&](int32_t x, int32_t) {
            const RGBQUAD& p = pal[next(256)];
            const RGBQUAD& q = pal[next(256)];
            const auto off = [&](uint8_t v) { return uint8_t(std::clamp(int32_t(v) + int32_t(next(7)) - 3, 0, 255)); };
            switch (x % 3) {
            case 0:
                return Bgra(uint8_t(next(256)), uint8_t(next(256)), uint8_t(next(256)));
            case 1:
                return Bgra(off(p.rgbBlue), off(p.rgbGreen), off(p.rgbRed));
            default:
                return Bgra(uint8_t((p.rgbBlue + q.rgbBlue) / 2), uint8_t((p.rgbGreen + q.rgbGreen) / 2),
                    uint8_t((p.rgbRed + q.rgbRed) / 2));
            }
        };
        CxImage im = MakeRgb(48, 40, colour);
        const CxImage before = im;
        if (c.transIndex >= 0)
            im.SetTransIndex(c.transIndex);
        ASSERT_TRUE(im.DecreaseBpp(8, false, pal));
        int mismatches = 0;
        for (int32_t y = 0; y < 40; ++y)
            for (int32_t x = 0; x < 48; ++x) {
                const RGBQUAD v = before.GetPixelColor(x, y, false);
                int32_t best = -1, bestDist = INT32_MAX;
                for (int32_t i = 0; i < 256; ++i) {
                    const int32_t dr = pal[i].rgbRed - v.rgbRed, dg = pal[i].rgbGreen - v.rgbGreen,
                                  db = pal[i].rgbBlue - v.rgbBlue;
                    // This plain search is the reference. The strict comparison keeps the first of
                    // equal entries, and a transIndex of -1 equals no i, so nothing is skipped
                    // then. The largest distance, 3 * 255² = 195075, fits easily.
                    if (i != c.transIndex && dr * dr + dg * dg + db * db < bestDist) {
                        bestDist = dr * dr + dg * dg + db * db;
                        best = i;
                    }
                }
                // The counter goes up at every mismatch, but only the first three are printed; the
                // total is checked after the loops.
                if (im.GetPixelIndex(x, y) != best && mismatches++ < 3)
                    ADD_FAILURE() << "pixel " << x << "," << y << ": index " << int(im.GetPixelIndex(x, y))
                                  << ", nearest " << best;
            }
        EXPECT_EQ(mismatches, 0);
    }
}

TEST(ColourReduction, DiffusionNeverCrossesTransparentPixels)
{
    // A mid-grey that the palette cannot show, beside transparent columns. Without diffusion
    // crossing, the opaque columns dither identically whatever the transparent pixels hold.
    RGBQUAD pal[256] = {};
    // All other entries stay black, so grey 100 can only be shown as a mix of black and white.
    pal[1] = Bgra(255, 255, 255, 0);
    const auto make = [](uint8_t hidden) {
        return MakeRgb(12, 12, [hidden](int32_t x, int32_t) {
            // Columns 0, 4 and 8 are transparent and hide black in one picture and white in the
            // other. If error were taken from them, the greys next to them would dither
            // differently.
            return x % 4 == 0 ? Bgra(hidden, hidden, hidden, 0) : Bgra(100, 100, 100);
        });
    };
    CxImage a = make(0), b = make(255);
    a.SetTransIndex(2);
    b.SetTransIndex(2);
    ASSERT_TRUE(a.DecreaseBpp(8, true, pal));
    ASSERT_TRUE(b.DecreaseBpp(8, true, pal));
    int white = 0;
    for (int32_t y = 0; y < 12; ++y)
        for (int32_t x = 0; x < 12; ++x) {
            ASSERT_EQ(a.GetPixelIndex(x, y), b.GetPixelIndex(x, y)) << x << "," << y;
            white += a.GetPixelIndex(x, y) == 1;
        }
    // 108 pixels are opaque, and a mean of 100 needs about 42 of them white. The bound rules out a
    // flat black result, in which the two pictures would agree for no good reason.
    EXPECT_GT(white, 20) << "the grey is dithered";
}

TEST(ColourReduction, AFewColoursOverThePaletteStayNearlyExact)
{
    // 256 colours far apart and 44 that each lie one step from one of them, as when two indexed
    // pictures are composed: merging the near pairs costs one step; anything else costs more.
    const auto colour = [](int i) {
        // The base colours are 36 or 60 steps apart in some channel. Colour 256 repeats colour 0
        // with red 1 instead of 0, and so on up to 299. The 1200 pixels show each of the 300
        // colours four times.
        const int k = i < 256 ? i : i - 256;
        return Bgra(uint8_t((k % 8) * 36), uint8_t((k / 8 % 8) * 36), uint8_t((k / 64) * 60 + (i < 256 ? 0 : 1)));
    };
    for (bool diffuse : { false, true }) {
        CxImage im = MakeRgb(30, 40, [&](int32_t x, int32_t y) { return colour((x + 30 * y) % 300); });
        const CxImage before = im;
        ASSERT_TRUE(im.DecreaseBpp(8, diffuse));
        int worst = 0;
        for (int32_t y = 0; y < 40; ++y)
            for (int32_t x = 0; x < 30; ++x) {
                const RGBQUAD a = before.GetPixelColor(x, y, true), b = im.GetPixelColor(x, y, true);
                // The largest error of any channel at any pixel, not a mean: one badly merged
                // colour would vanish in an average over 1200 pixels.
                worst = std::max({ worst, std::abs(a.rgbRed - b.rgbRed), std::abs(a.rgbGreen - b.rgbGreen),
                    std::abs(a.rgbBlue - b.rgbBlue) });
            }
        EXPECT_LE(worst, 1) << "diffuse " << diffuse;
    }
}

TEST(ColourReduction, DiffusionLeavesNearColoursFlatAndDithersFarOnes)
{
    RGBQUAD pal[256] = {};
    pal[1] = Bgra(100, 100, 100, 0);
    pal[2] = Bgra(160, 160, 160, 0);
    struct Row {
        uint8_t grey;
        bool flat;
    };
    // Greys 102 and 97 lie two and three steps from entry 1 and must stay on it throughout. The
    // others lie 15 or more from both greys; 115, for example, needs about a quarter of its pixels
    // at 160 and the rest at 100.
    const Row rows[] = { { 102, true }, { 97, true }, { 115, false }, { 130, false }, { 145, false } };
    for (const Row& r : rows) {
        CxImage im = MakeRgb(24, 24, [&](int32_t, int32_t) { return Bgra(r.grey, r.grey, r.grey); });
        ASSERT_TRUE(im.DecreaseBpp(8, true, pal));
        double sum = 0;
        int other = 0;
        for (int32_t y = 0; y < 24; ++y)
            for (int32_t x = 0; x < 24; ++x) {
                sum += im.GetPixelColor(x, y, false).rgbRed;
                // Counts pixels that left entry 1: none may do so for a flat grey, and at least
                // one must for a dithered one.
                other += im.GetPixelIndex(x, y) != 1;
            }
        if (r.flat) {
            EXPECT_EQ(other, 0) << "grey " << int(r.grey) << ": a small step is left, not dithered";
        } else {
            EXPECT_GT(other, 0) << "grey " << int(r.grey);
            EXPECT_NEAR(sum / (24 * 24), r.grey, 8.0) << "grey " << int(r.grey) << ": the mean is kept";
        }
    }
}

} // namespace
