// CreateCompatibleImage and GetPaletteIndex: refusals, what survives the resize, exact and
// nearest palette matches, and pictures without a palette.

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include <UtilGif/UtilGif.h>

#include "GifFixtures.h"

using namespace GifFixtures;
using Util::GIF::CreateCompatibleImage;
using Util::GIF::GetPaletteIndex;

namespace {

// 4x4 indexed picture: entries 0..4 below, the rest black; pixel (x, y) holds index (x + y) % 5,
// index 4 transparent.
CxImage IndexedSource()
{
    CxImage image(CXIMAGE_FORMAT_GIF);
    EXPECT_TRUE(image.Create(4, 4, 8, CXIMAGE_FORMAT_GIF));
    std::vector<RGBQUAD> pal(256, RGBQUAD { 0, 0, 0, 0 });
    pal[1] = Rgb(255, 0, 0);
    pal[2] = Rgb(0, 255, 0);
    pal[3] = Rgb(0, 0, 255);
    pal[4] = Rgb(10, 20, 30);
    pal[4].rgbReserved = 77; // never compared
    image.SetPalette(pal.data(), 256);
    for (int32_t y = 0; y < 4; ++y)
        for (int32_t x = 0; x < 4; ++x)
            image.SetPixelIndex(x, y, uint8_t((x + y) % 5));
    image.SetTransIndex(4);
    image.SetTransColor(Rgb(10, 20, 30));
    return image;
}

void ExpectSamePalette(const CxImage& a, const CxImage& b)
{
    ASSERT_TRUE(a.IsIndexed() && b.IsIndexed());
    for (int i = 0; i < 256; ++i)
        EXPECT_TRUE(SameRgb(a.GetPaletteColor(uint8_t(i)), b.GetPaletteColor(uint8_t(i)))) << "entry " << i;
    EXPECT_EQ(a.GetTransIndex(), b.GetTransIndex());
    EXPECT_TRUE(SameRgb(a.GetTransColor(), b.GetTransColor()));
}

TEST(CreateCompatibleImage, RefusesWithoutTouchingTheDestination)
{
    CxImage src = IndexedSource();
    struct Row {
        const char* name;
        unsigned long w, h;
        bool nullDst;
    } rows[] = { { "null destination", 8, 8, true }, { "zero width", 0, 8, false }, { "zero height", 8, 0, false } };
    for (const Row& r : rows) {
        CxImage dst;
        ASSERT_TRUE(dst.Create(3, 2, 24));
        dst.SetPixelColor(1, 1, Rgb(1, 2, 3));
        EXPECT_EQ(CreateCompatibleImage(src, r.w, r.h, r.nullDst ? nullptr : &dst), 1) << r.name;
        EXPECT_EQ(dst.GetWidth(), 3u) << r.name;
        EXPECT_EQ(dst.GetBpp(), 24u) << r.name;
        EXPECT_TRUE(PixelIs(dst, 1, 1, Rgb(1, 2, 3))) << r.name;
    }
}

TEST(CreateCompatibleImage, EqualSizeIsAPlainCopyWithPaletteAndTransparency)
{
    CxImage src = IndexedSource();
    CxImage dst;
    ASSERT_EQ(CreateCompatibleImage(src, 4, 4, &dst), 0);
    ASSERT_EQ(dst.GetWidth(), 4u);
    ASSERT_EQ(dst.GetHeight(), 4u);
    ExpectSamePalette(src, dst);
    for (int32_t y = 0; y < 4; ++y)
        for (int32_t x = 0; x < 4; ++x)
            EXPECT_EQ(dst.GetPixelIndex(x, y), src.GetPixelIndex(x, y));
}

// Indices keep their meaning: every new pixel is one source pixel, under the source's palette.
TEST(CreateCompatibleImage, ResizedIndexedCopyKeepsIndicesAndPalette)
{
    CxImage src = IndexedSource();
    CxImage dst;
    dst.Create(2, 2, 24); // whatever the destination held before is replaced
    ASSERT_EQ(CreateCompatibleImage(src, 8, 2, &dst), 0);
    ASSERT_EQ(dst.GetWidth(), 8u);
    ASSERT_EQ(dst.GetHeight(), 2u);
    ExpectSamePalette(src, dst);
    for (int32_t y = 0; y < 2; ++y)
        for (int32_t x = 0; x < 8; ++x)
            EXPECT_EQ(dst.GetPixelIndex(x, y), src.GetPixelIndex(x / 2, y * 2 + 1)) << x << ", " << y;
}

TEST(CreateCompatibleImage, TrueColourSourceGivesAResizedTrueColourCopy)
{
    CxImage src;
    ASSERT_TRUE(src.Create(4, 4, 24));
    for (int32_t y = 0; y < 4; ++y)
        for (int32_t x = 0; x < 4; ++x)
            src.SetPixelColor(x, y, Distinct(x + 4 * y));
    CxImage dst;
    ASSERT_EQ(CreateCompatibleImage(src, 2, 6, &dst), 0);
    EXPECT_FALSE(dst.IsIndexed());
    EXPECT_EQ(dst.GetBpp(), 24u);
    EXPECT_EQ(dst.GetWidth(), 2u);
    EXPECT_EQ(dst.GetHeight(), 6u);
    EXPECT_TRUE(PixelIs(dst, 0, 0, src.GetPixelColor(1, 0)));
    EXPECT_TRUE(PixelIs(dst, 1, 5, src.GetPixelColor(3, 3)));
}

// A 24-bit source keeps its transparency in its alpha plane, and so does its copy.
TEST(CreateCompatibleImage, TrueColourSourceKeepsItsAlpha)
{
    CxImage src;
    ASSERT_TRUE(src.Create(4, 4, 24));
    ASSERT_TRUE(src.AlphaCreate());
    for (int32_t y = 0; y < 4; ++y)
        for (int32_t x = 0; x < 4; ++x) {
            RGBQUAD c = Distinct(x + 4 * y);
            c.rgbReserved = x < 2 ? 0 : 255; // the left half transparent
            src.SetPixelColor(x, y, c, true);
        }
    for (unsigned long size : { 4ul, 8ul }) {
        SCOPED_TRACE(size);
        CxImage dst;
        ASSERT_EQ(CreateCompatibleImage(src, size, size, &dst), 0);
        ASSERT_TRUE(dst.AlphaIsValid());
        EXPECT_TRUE(IsClear(dst, 0, 0));
        EXPECT_FALSE(IsClear(dst, int32_t(size) - 1, 0));
    }
}

TEST(GetPaletteIndex, ExactAndNearestEntries)
{
    CxImage image = IndexedSource();
    struct Row {
        uint8_t r, g, b;
        int result;
        uint8_t index;
    } rows[] = {
        { 255, 0, 0, 1, 1 },
        { 0, 0, 255, 1, 3 }, // the same bytes as red, in the blue channel
        { 0, 255, 0, 1, 2 },
        { 10, 20, 30, 1, 4 }, // the entry's reserved byte is not compared
        { 0, 0, 0, 1, 0 }, // black stands at 0 and again from 5 on: the lowest index
        { 250, 5, 5, 0, 1 }, // nearest, not exact
        { 30, 20, 10, 0, 4 },
        { 0, 0, 200, 0, 3 },
    };
    for (const Row& r : rows) {
        unsigned char index = 99;
        EXPECT_EQ(GetPaletteIndex(image, r.r, r.g, r.b, index), r.result)
            << int(r.r) << "," << int(r.g) << "," << int(r.b);
        EXPECT_EQ(index, r.index) << int(r.r) << "," << int(r.g) << "," << int(r.b);
    }
}

TEST(GetPaletteIndex, PictureWithoutPaletteGivesZero)
{
    CxImage truecolour;
    ASSERT_TRUE(truecolour.Create(2, 2, 24));
    CxImage empty;
    for (CxImage* image : { &truecolour, &empty })
        for (uint8_t v : { 0, 128, 255 }) {
            unsigned char index = 99;
            EXPECT_EQ(GetPaletteIndex(*image, v, v, v, index), 0);
            EXPECT_EQ(index, 0);
        }
}

} // namespace
