// Outside BMP and JPEG files beside their references: bmpsuite's questionable files (q/; the good
// ones are in conformance_tests.cpp) against the suite's renderings, and every JPEG of
// libjpeg-turbo's test images against the picture it was compressed from. Each folder's files all
// need a row. Skipped when the corpus folder is absent.

#include <UtilGif/kit/ximage.h>
#include <UtilGif/kit/xmemfile.h>

#include <PictureFiles.h>
#include <TestSupport.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <set>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

bool DecodePath(CxImage& im, const fs::path& p)
{
    const std::vector<uint8_t> bytes = ReadBytes(p);
    CxMemFile mem(bytes.data(), uint32_t(bytes.size()));
    return im.Decode(&mem, CXIMAGE_FORMAT_UNKNOWN);
}

// Every file of `dir` with the extension, by name.
std::set<std::string> FilesIn(const fs::path& dir, const char* extension)
{
    std::set<std::string> names;
    for (const auto& entry : fs::directory_iterator(dir))
        if (entry.path().extension() == extension)
            names.insert(entry.path().filename().string());
    return names;
}

struct Questionable {
    const char* file;
    const char* reference; // in upstream-2.8/html; null when refused
    CxStatus status;
    bool swapRedGreen; // the file stores red and green swapped
};
const Questionable kQuestionable[] = {
    { "pal1p1.bmp", "pal1p1", CxStatus::Ok, false },
    { "pal2.bmp", "pal2", CxStatus::Ok, false },
    { "pal2color.bmp", "pal2color", CxStatus::Ok, false },
    // Pixels that RLE skips are transparent: the first of the suite's three renderings.
    { "pal4rlecut.bmp", "pal4rlecut", CxStatus::Ok, false },
    { "pal4rletrns.bmp", "pal4rletrns", CxStatus::Ok, false },
    { "pal8rletrns.bmp", "pal8rletrns", CxStatus::Ok, false },
    { "pal8offs.bmp", "pal8", CxStatus::Ok, false },
    { "pal8os2-hs.bmp", "pal8", CxStatus::Ok, false },
    { "pal8os2-sz.bmp", "pal8", CxStatus::Ok, false },
    { "pal8os2sp.bmp", "pal8", CxStatus::Ok, false },
    { "pal8os2v2.bmp", "pal8", CxStatus::Ok, false },
    { "pal8os2v2-16.bmp", "pal8", CxStatus::Ok, false },
    { "pal8oversizepal.bmp", "pal8", CxStatus::Ok, false },
    { "rgb16-231.bmp", "rgb16-231", CxStatus::Ok, false },
    { "rgb24jpeg.bmp", nullptr, CxStatus::Unsupported, false },
    { "rgb24png.bmp", nullptr, CxStatus::Unsupported, false },
    { "rgb24largepal.bmp", "rgb24", CxStatus::Ok, false },
    { "rgb24lprof.bmp", "rgb24", CxStatus::Ok, false },
    { "rgb24prof.bmp", "rgb24", CxStatus::Ok, false },
    // Its colour profile swaps red and green back; the kit applies no colour profiles.
    { "rgb24prof2.bmp", "rgb24", CxStatus::Ok, true },
    // OS/2 RLE24 in pal8's colours.
    { "rgb24rle24.bmp", "pal8", CxStatus::Ok, false },
    { "rgb32-111110.bmp", "rgb24", CxStatus::Ok, false },
    { "rgb32bf-xbgr.bmp", "rgb24", CxStatus::Ok, false },
    // The fourth byte of 32-bit BI_RGB under a 40-byte header is not alpha.
    { "rgb32fakealpha.bmp", "rgb24", CxStatus::Ok, false },
    { "rgb32h52.bmp", "rgb24", CxStatus::Ok, false },
    { "rgba16-4444.bmp", "rgba16-4444", CxStatus::Ok, false },
    { "rgba32.bmp", "rgba32", CxStatus::Ok, false },
    { "rgba32-2.bmp", "rgba32", CxStatus::Ok, false },
    { "rgba32-61754.bmp", "rgba32-61754", CxStatus::Ok, false },
    { "rgba32abf.bmp", "rgba32", CxStatus::Ok, false },
    { "rgba32h56.bmp", "rgba32", CxStatus::Ok, false },
};

TEST(PictureCorpus, BmpsuiteQuestionableFilesMatchTheSuitesRenderings)
{
    const fs::path suite = CorpusDir() / "bmpsuite";
    UTILGIF_REQUIRE_DIR(suite / "q");
    std::set<std::string> listed;
    for (const Questionable& r : kQuestionable) {
        SCOPED_TRACE(r.file);
        listed.insert(r.file);
        CxImage im;
        EXPECT_EQ(DecodePath(im, suite / "q" / r.file), r.status == CxStatus::Ok);
        EXPECT_EQ(im.GetLastStatus(), r.status) << CxStatusName(im.GetLastStatus());
        if (r.reference == nullptr || !im.IsValid())
            continue;
        uint32_t w = 0, h = 0;
        std::vector<uint8_t> ref;
        ASSERT_TRUE(ReadPng(suite / "upstream-2.8" / "html" / (std::string(r.reference) + ".png"), w, h, ref));
        if (im.GetWidth() != w || im.GetHeight() != h) {
            ADD_FAILURE() << im.GetWidth() << "x" << im.GetHeight() << ", the rendering " << w << "x" << h;
            continue;
        }
        int worst = 0;
        uint32_t wrongAlpha = 0;
        for (uint32_t y = 0; y < h; ++y)
            for (uint32_t x = 0; x < w; ++x) {
                const RGBQUAD c = im.GetPixelColor(int32_t(x), int32_t(y), true);
                const uint8_t* p = &ref[(size_t(y) * w + x) * 4];
                wrongAlpha += c.rgbReserved != p[3];
                if (c.rgbReserved == 0 || p[3] == 0)
                    continue; // a transparent pixel's colour shows nowhere
                const uint8_t red = r.swapRedGreen ? c.rgbGreen : c.rgbRed;
                const uint8_t green = r.swapRedGreen ? c.rgbRed : c.rgbGreen;
                worst = std::max({ worst, std::abs(red - p[0]), std::abs(green - p[1]), std::abs(c.rgbBlue - p[2]) });
            }
        EXPECT_EQ(wrongAlpha, 0u);
        // The renderings round odd bit fields their own way.
        EXPECT_LE(worst, 1);
    }
    for (const std::string& name : FilesIn(suite / "q", ".bmp"))
        EXPECT_EQ(listed.count(name), 1u) << name << " has no row in kQuestionable";
}

struct JpegFile {
    const char* file;
    CxStatus status;
};
// Compressed from testorig.ppm at their own qualities, arithmetic coding and integer DCT.
const JpegFile kJpegs[] = {
    { "testorig.jpg", CxStatus::Ok }, { "testimgint.jpg", CxStatus::Ok }, { "testimgari.jpg", CxStatus::Ok },
    { "monkey12.jpg", CxStatus::Unsupported }, // 12-bit samples
};

TEST(PictureCorpus, LibjpegTurboJpegsShowThePictureTheyWereMadeFrom)
{
    const fs::path dir = CorpusDir() / "libjpeg-turbo";
    UTILGIF_REQUIRE_DIR(dir);
    uint32_t w = 0, h = 0;
    std::vector<uint8_t> ref;
    ASSERT_TRUE(ReadPpm(dir / "testorig.ppm", w, h, ref));
    std::set<std::string> listed;
    for (const JpegFile& r : kJpegs) {
        SCOPED_TRACE(r.file);
        listed.insert(r.file);
        CxImage im;
        EXPECT_EQ(DecodePath(im, dir / r.file), r.status == CxStatus::Ok);
        EXPECT_EQ(im.GetLastStatus(), r.status) << CxStatusName(im.GetLastStatus());
        if (!im.IsValid())
            continue;
        if (im.GetWidth() != w || im.GetHeight() != h) {
            ADD_FAILURE() << im.GetWidth() << "x" << im.GetHeight() << ", the picture " << w << "x" << h;
            continue;
        }
        double squares = 0;
        for (uint32_t y = 0; y < h; ++y)
            for (uint32_t x = 0; x < w; ++x) {
                const RGBQUAD c = im.GetPixelColor(int32_t(x), int32_t(y), false);
                const uint8_t* p = &ref[(size_t(y) * w + x) * 3];
                for (const int d : { c.rgbRed - p[0], c.rgbGreen - p[1], c.rgbBlue - p[2] })
                    squares += double(d) * d;
            }
        // A wrong colour space, upsampling or IDCT costs far more than the compression does.
        const double psnr = 10 * std::log10(255.0 * 255.0 * 3 * w * h / std::max(squares, 1.0));
        EXPECT_GE(psnr, 40.0);
    }
    for (const std::string& name : FilesIn(dir, ".jpg"))
        EXPECT_EQ(listed.count(name), 1u) << name << " has no row in kJpegs";
}

} // namespace
