// JPEG variants made with libjpeg itself: progressive, greyscale, CMYK and YCCK with and without
// an Adobe marker, and a progressive file with more scans than any real one, which the decoder
// must refuse; EXIF orientations, well and badly formed, and ICC profiles through a scale.

#include <UtilGif/kit/ximage.h>
#include <UtilGif/kit/xmemfile.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include <jpeglib.h>

namespace {

enum class Kind { Baseline, Progressive, Grey, AdobeCmyk, PlainCmyk, AdobeYcck, PlainYcck, ManyScans };

// libjpeg's compressor of a 32x16 picture into memory, which both fixtures below fill.
struct MemoryJpeg {
    jpeg_compress_struct c {};
    jpeg_error_mgr err {};
    unsigned char* buffer = nullptr;
    unsigned long size = 0;

    MemoryJpeg()
    {
        c.err = jpeg_std_error(&err);
        jpeg_create_compress(&c);
        jpeg_mem_dest(&c, &buffer, &size);
        c.image_width = 32;
        c.image_height = 16;
    }
    ~MemoryJpeg()
    {
        jpeg_destroy_compress(&c);
        std::free(buffer);
    }
    MemoryJpeg(const MemoryJpeg&) = delete;
    MemoryJpeg& operator=(const MemoryJpeg&) = delete;

    std::vector<uint8_t> Finish()
    {
        jpeg_finish_compress(&c);
        return std::vector<uint8_t>(buffer, buffer + size);
    }
};

// A 32x16 picture, left half one colour and right half another, in the given variant. CMYK
// samples are written as Adobe stores them (inverted: 255 is no ink); YCCK files are libjpeg's
// transform of those samples, which a reader without the Adobe marker cannot know of.
std::vector<uint8_t> MakeJpeg(Kind kind)
{
    MemoryJpeg jpeg;
    jpeg_compress_struct& c = jpeg.c;
    const bool grey = kind == Kind::Grey;
    const bool ycck = kind == Kind::AdobeYcck || kind == Kind::PlainYcck;
    const bool cmyk = ycck || kind == Kind::AdobeCmyk || kind == Kind::PlainCmyk;
    c.input_components = grey ? 1 : (cmyk ? 4 : 3);
    c.in_color_space = grey ? JCS_GRAYSCALE : (cmyk ? JCS_CMYK : JCS_RGB);
    jpeg_set_defaults(&c);
    jpeg_set_quality(&c, 95, TRUE);
    if (ycck)
        jpeg_set_colorspace(&c, JCS_YCCK);
    if (cmyk)
        c.write_Adobe_marker = kind == Kind::AdobeCmyk || kind == Kind::AdobeYcck;
    if (kind == Kind::Progressive)
        jpeg_simple_progression(&c);
    std::vector<jpeg_scan_info> scans;
    if (kind == Kind::ManyScans) {
        // A legal progressive script of 1 + 3 x 63 scans: the DC, then every AC coefficient of
        // every component on its own.
        scans.push_back(jpeg_scan_info { 3, { 0, 1, 2, 0 }, 0, 0, 0, 0 });
        for (int comp = 0; comp < 3; ++comp)
            for (int k = 1; k < 64; ++k)
                scans.push_back(jpeg_scan_info { 1, { comp, 0, 0, 0 }, k, k, 0, 0 });
        c.scan_info = scans.data();
        c.num_scans = int(scans.size());
    }
    jpeg_start_compress(&c, TRUE);
    std::vector<uint8_t> row(32 * size_t(c.input_components));
    for (int y = 0; y < 16; ++y) {
        for (int x = 0; x < 32; ++x) {
            uint8_t* p = &row[size_t(x) * size_t(c.input_components)];
            const bool left = x < 16;
            if (grey) {
                p[0] = left ? 40 : 220;
            } else if (cmyk) {
                // Left: no cyan, full magenta and yellow, no black -> red. Right: inks 200, 0,
                // 100 and 60 of 255.
                const uint8_t ink[2][4] = { { 0, 255, 255, 0 }, { 200, 0, 100, 60 } };
                for (int i = 0; i < 4; ++i)
                    p[i] = uint8_t(255 - ink[left ? 0 : 1][i]);
            } else {
                p[0] = left ? 200 : 10, p[1] = left ? 30 : 120, p[2] = left ? 60 : 240;
            }
        }
        JSAMPROW rows[1] = { row.data() };
        jpeg_write_scanlines(&c, rows, 1);
    }
    return jpeg.Finish();
}

TEST(Jpeg, VariantsDecodeToTheirColours)
{
    struct Row {
        Kind kind;
        bool ok;
        RGBQUAD left, right;
        uint32_t bpp;
    };
    const Row rows[] = {
        { Kind::Baseline, true, { 60, 30, 200, 255 }, { 240, 120, 10, 255 }, 24 },
        { Kind::Progressive, true, { 60, 30, 200, 255 }, { 240, 120, 10, 255 }, 24 },
        { Kind::Grey, true, { 40, 40, 40, 255 }, { 220, 220, 220, 255 }, 8 },
        // Chromium's colours: R = C * K / 255 on the stored (inverted) samples, marker or not.
        { Kind::AdobeCmyk, true, { 0, 0, 255, 255 }, { 118, 195, 42, 255 }, 24 },
        { Kind::PlainCmyk, true, { 0, 0, 255, 255 }, { 118, 195, 42, 255 }, 24 },
        { Kind::AdobeYcck, true, { 0, 0, 255, 255 }, { 118, 195, 42, 255 }, 24 },
        // Without the marker the Y, Cb and Cr samples are read as C, M and Y.
        { Kind::PlainYcck, true, { 0, 171, 179, 255 }, { 168, 110, 54, 255 }, 24 },
        { Kind::ManyScans, false, {}, {}, 0 },
    };
    for (const Row& r : rows) {
        const std::vector<uint8_t> file = MakeJpeg(r.kind);
        CxMemFile mem(file.data(), uint32_t(file.size()));
        CxImage im;
        ASSERT_EQ(im.Decode(&mem, 0), r.ok) << int(r.kind) << ": " << CxStatusName(im.GetLastStatus());
        if (!r.ok) {
            EXPECT_EQ(im.GetDIB(), nullptr);
            continue;
        }
        EXPECT_EQ(im.GetBpp(), r.bpp);
        const RGBQUAD got[2] = { im.GetPixelColor(4, 8), im.GetPixelColor(28, 8) };
        const RGBQUAD want[2] = { r.left, r.right };
        for (int side = 0; side < 2; ++side) {
            EXPECT_NEAR(got[side].rgbRed, want[side].rgbRed, 4) << int(r.kind) << " side " << side;
            EXPECT_NEAR(got[side].rgbGreen, want[side].rgbGreen, 4) << int(r.kind) << " side " << side;
            EXPECT_NEAR(got[side].rgbBlue, want[side].rgbBlue, 4) << int(r.kind) << " side " << side;
        }
    }
}

// A 32x16 picture of four 16x8 blocks, red and green over blue and white, with the given APP1
// blocks and ICC profile.
std::vector<uint8_t> MakeQuadrants(const std::vector<std::vector<uint8_t>>& app1, const std::vector<uint8_t>& icc)
{
    MemoryJpeg jpeg;
    jpeg_compress_struct& c = jpeg.c;
    c.input_components = 3;
    c.in_color_space = JCS_RGB;
    jpeg_set_defaults(&c);
    jpeg_set_quality(&c, 95, TRUE);
    jpeg_start_compress(&c, TRUE);
    for (const std::vector<uint8_t>& block : app1)
        jpeg_write_marker(&c, JPEG_APP0 + 1, block.data(), unsigned(block.size()));
    if (!icc.empty())
        jpeg_write_icc_profile(&c, icc.data(), unsigned(icc.size()));
    const uint8_t colours[4][3] = { { 255, 0, 0 }, { 0, 255, 0 }, { 0, 0, 255 }, { 255, 255, 255 } };
    std::vector<uint8_t> row(32 * 3);
    for (int y = 0; y < 16; ++y) {
        for (int x = 0; x < 32; ++x)
            std::memcpy(&row[size_t(x) * 3], colours[(y < 8 ? 0 : 2) + (x < 16 ? 0 : 1)], 3);
        JSAMPROW rows[1] = { row.data() };
        jpeg_write_scanlines(&c, rows, 1);
    }
    return jpeg.Finish();
}

// An EXIF block whose first directory holds one entry: tag, type, count and a short value.
std::vector<uint8_t> Exif(bool bigEndian, uint16_t tag, uint16_t type, uint32_t count, uint16_t value)
{
    std::vector<uint8_t> b = { 'E', 'x', 'i', 'f', 0, 0 };
    const auto u16 = [&](uint32_t v) {
        if (bigEndian)
            b.insert(b.end(), { uint8_t(v >> 8), uint8_t(v) });
        else
            b.insert(b.end(), { uint8_t(v), uint8_t(v >> 8) });
    };
    const auto u32 = [&](uint32_t v) { bigEndian ? (u16(v >> 16), u16(v & 0xFFFF)) : (u16(v & 0xFFFF), u16(v >> 16)); };
    b.insert(
        b.end(), bigEndian ? std::initializer_list<uint8_t> { 'M', 'M' } : std::initializer_list<uint8_t> { 'I', 'I' });
    u16(42);
    u32(8);
    u16(1);
    u16(tag);
    u16(type);
    u32(count);
    u16(value);
    u16(0);
    u32(0);
    return b;
}

std::vector<uint8_t> Orientation(uint16_t value, bool bigEndian = false)
{
    return Exif(bigEndian, 0x0112, 3, 1, value);
}

// The colours of the shown picture's corners, as letters: R, G, B, W, or ? for none of them.
std::string Corners(const CxImage& im)
{
    const int32_t w = int32_t(im.GetWidth()), h = int32_t(im.GetHeight());
    std::string out;
    const int32_t at[4][2] = { { 2, 2 }, { w - 3, 2 }, { 2, h - 3 }, { w - 3, h - 3 } };
    for (const auto& p : at) {
        const RGBQUAD c = im.GetPixelColor(p[0], p[1]);
        const bool r = c.rgbRed > 200, g = c.rgbGreen > 200, b = c.rgbBlue > 200;
        out += r && g && b ? 'W' : (r && !g && !b ? 'R' : (g && !r && !b ? 'G' : (b && !r && !g ? 'B' : '?')));
    }
    return out;
}

CxImage DecodeBytes(const std::vector<uint8_t>& file)
{
    CxMemFile mem(file.data(), uint32_t(file.size()));
    CxImage im;
    EXPECT_TRUE(im.Decode(&mem, 0)) << CxStatusName(im.GetLastStatus());
    return im;
}

TEST(Jpeg, ExifOrientationIsAppliedAsBrowsersShowIt)
{
    // Stored: R G over B W. Corners shown: top-left, top-right, bottom-left, bottom-right.
    struct Row {
        std::vector<std::vector<uint8_t>> app1;
        uint32_t width, height;
        const char* corners;
    };
    const Row rows[] = {
        { {}, 32, 16, "RGBW" },
        { { Orientation(1) }, 32, 16, "RGBW" },
        { { Orientation(2) }, 32, 16, "GRWB" },
        { { Orientation(3) }, 32, 16, "WBGR" },
        { { Orientation(4) }, 32, 16, "BWRG" },
        { { Orientation(5) }, 16, 32, "RBGW" },
        { { Orientation(6) }, 16, 32, "BRWG" },
        { { Orientation(7) }, 16, 32, "WGBR" },
        { { Orientation(8) }, 16, 32, "GWRB" },
        { { Orientation(6, true) }, 16, 32, "BRWG" },
        // The first EXIF block counts, as in Chromium, even when it gives no orientation.
        { { { 'X', 'M', 'P', 0 }, Orientation(8), Orientation(6) }, 16, 32, "GWRB" },
        { { Exif(false, 0x0100, 3, 1, 6), Orientation(6) }, 32, 16, "RGBW" },
    };
    for (const Row& r : rows) {
        const CxImage im = DecodeBytes(MakeQuadrants(r.app1, {}));
        const std::string name = r.app1.empty() ? "none" : std::to_string(r.app1.back()[r.app1.back().size() - 6]);
        EXPECT_EQ(im.GetWidth(), r.width) << name;
        EXPECT_EQ(im.GetHeight(), r.height) << name;
        EXPECT_EQ(Corners(im), r.corners) << name;
    }
}

TEST(Jpeg, MalformedExifIsIgnored)
{
    std::vector<uint8_t> cut = Orientation(6);
    cut.resize(20); // the directory's entry cut off
    std::vector<uint8_t> farDirectory = Orientation(6);
    farDirectory[10] = 0xF0; // directory offset past the block
    std::vector<uint8_t> badOrder = Orientation(6);
    badOrder[6] = 'X';
    std::vector<uint8_t> badMagic = Orientation(6);
    badMagic[8] = 43;
    const std::vector<uint8_t> cases[] = {
        cut,
        farDirectory,
        badOrder,
        badMagic,
        Orientation(0),
        Orientation(9),
        Orientation(0xFFFF),
        Exif(false, 0x0112, 4, 1, 6), // a LONG, not a SHORT
        Exif(false, 0x0112, 3, 2, 6), // two values
        { 'E', 'x', 'i', 'f', 0, 0 },
        { 'E', 'x', 'i', 'f' },
    };
    int i = 0;
    for (const std::vector<uint8_t>& block : cases) {
        const CxImage im = DecodeBytes(MakeQuadrants({ block }, {}));
        EXPECT_EQ(im.GetWidth(), 32u) << "case " << i;
        EXPECT_EQ(Corners(im), "RGBW") << "case " << i;
        ++i;
    }
}

// An RGB profile of n bytes: a header naming its size and colour space, then a counting pattern.
std::vector<uint8_t> FakeProfile(size_t n, const char* space = "RGB ")
{
    std::vector<uint8_t> icc(n);
    for (size_t i = 0; i < n; ++i)
        icc[i] = uint8_t(i * 7 + 3);
    icc[0] = uint8_t(n >> 24), icc[1] = uint8_t(n >> 16), icc[2] = uint8_t(n >> 8), icc[3] = uint8_t(n);
    std::memcpy(&icc[16], space, 4);
    return icc;
}

std::vector<uint8_t> EncodeBytes(CxImage& im, uint32_t type = CXIMAGE_FORMAT_JPG)
{
    CxMemFile mem;
    EXPECT_TRUE(im.Encode(&mem, type)) << CxStatusName(im.GetLastStatus());
    return mem.Data();
}

// Whether the file holds an APP1 marker before its image data.
bool HasApp1(const std::vector<uint8_t>& file)
{
    for (size_t at = 2; at + 4 <= file.size() && file[at] == 0xFF;) {
        const uint8_t marker = file[at + 1];
        if (marker == 0xE1)
            return true;
        if (marker == 0xDA)
            return false;
        at += 2 + (size_t(file[at + 2]) << 8 | file[at + 3]);
    }
    return false;
}

TEST(Jpeg, PortraitPhotoScalesUprightAndKeepsItsProfile)
{
    // Over one APP2 chunk's 65519 bytes, so the profile is joined and split again.
    const std::vector<uint8_t> icc = FakeProfile(70000);
    const CxImage decoded = DecodeBytes(MakeQuadrants({ Orientation(6) }, icc));
    ASSERT_EQ(decoded.GetWidth(), 16u);
    ASSERT_EQ(decoded.GetHeight(), 32u);
    EXPECT_EQ(decoded.GetIccProfile(), icc);

    // As GIFScale cuts and scales one picture: a crop into another picture, a resample in place.
    CxImage copy;
    copy.Copy(decoded, true, true, true);
    CxImage cut;
    ASSERT_TRUE(copy.Crop(0, 0, 16, 32, &cut));
    ASSERT_TRUE(cut.Resample(12, 24, 0, nullptr));
    const std::vector<uint8_t> file = EncodeBytes(cut);
    EXPECT_FALSE(HasApp1(file)) << "written upright, nothing left to turn";

    const CxImage again = DecodeBytes(file);
    EXPECT_EQ(again.GetWidth(), 12u);
    EXPECT_EQ(again.GetHeight(), 24u);
    EXPECT_EQ(Corners(again), "BRWG");
    EXPECT_EQ(again.GetIccProfile(), icc);

    // A profile of another colour space does not describe the RGB file written; a picture made
    // anew, or decoded from another format, has none.
    CxImage grey(decoded);
    grey.SetIccProfile(FakeProfile(200, "GRAY"));
    EXPECT_TRUE(DecodeBytes(EncodeBytes(grey)).GetIccProfile().empty());
    CxImage fresh;
    ASSERT_TRUE(fresh.Create(8, 8, 24));
    EXPECT_TRUE(DecodeBytes(EncodeBytes(fresh)).GetIccProfile().empty());
    CxImage reused(decoded);
    const std::vector<uint8_t> bmp = EncodeBytes(reused, CXIMAGE_FORMAT_BMP);
    CxMemFile bmpIn(bmp.data(), uint32_t(bmp.size()));
    ASSERT_TRUE(reused.Decode(&bmpIn, 0));
    EXPECT_TRUE(reused.GetIccProfile().empty());
}

} // namespace
