// JPEG variants made with libjpeg itself: progressive, greyscale, CMYK and YCCK with and without
// an Adobe marker, and a progressive file with more scans than any real one, which the decoder
// must refuse.

#include <UtilGif/kit/ximage.h>
#include <UtilGif/kit/xmemfile.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <vector>

#include <jpeglib.h>

namespace {

enum class Kind { Baseline, Progressive, Grey, AdobeCmyk, PlainCmyk, AdobeYcck, PlainYcck, ManyScans };

// A 32x16 picture, left half one colour and right half another, in the given variant. CMYK
// samples are written as Adobe stores them (inverted: 255 is no ink); YCCK files are libjpeg's
// transform of those samples, which a reader without the Adobe marker cannot know of.
std::vector<uint8_t> MakeJpeg(Kind kind)
{
    jpeg_compress_struct c {};
    jpeg_error_mgr err {};
    c.err = jpeg_std_error(&err);
    jpeg_create_compress(&c);
    unsigned char* buffer = nullptr;
    unsigned long size = 0;
    jpeg_mem_dest(&c, &buffer, &size);
    c.image_width = 32;
    c.image_height = 16;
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
    jpeg_finish_compress(&c);
    std::vector<uint8_t> out(buffer, buffer + size);
    jpeg_destroy_compress(&c);
    std::free(buffer);
    return out;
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

} // namespace
