// Outside conformance files: bmpsuite against its reference renderings, libjpeg-turbo's test
// images. Skipped when the corpus folder is absent.

#include <UtilGif/kit/ximage.h>
#include <UtilGif/kit/xmemfile.h>

#include <PictureFiles.h>
#include <TestSupport.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

bool DecodeFile(CxImage& im, const fs::path& p)
{
    // The whole file is read first and decoded from memory. The type 0 names no format, so the
    // decoder has to recognise the file by its bytes, not by its extension.
    const std::vector<uint8_t> bytes = ReadBytes(p);
    CxMemFile mem(bytes.data(), uint32_t(bytes.size()));
    return im.Decode(&mem, 0);
}

// Which reference rendering each good file shows (several files encode the same picture).
std::string ReferenceFor(const std::string& stem)
{
    // Maps a test file's stem to the stem of the PNG that shows the same picture.
    struct Row {
        const char* file;
        const char* png;
    };
    static const Row rows[] = {
        { "pal1wb", "pal1" },
        { "pal4rle", "pal4" },
        { "pal8-0", "pal8" },
        { "pal8os2", "pal8" },
        { "pal8rle", "pal8" },
        { "pal8topdown", "pal8" },
        { "pal8v4", "pal8" },
        { "pal8v5", "pal8" },
        { "pal8nonsquare", "pal8nonsquare-e" },
        { "rgb16-565pal", "rgb16-565" },
        { "rgb24pal", "rgb24" },
        { "rgb32", "rgb24" },
        { "rgb32bf", "rgb24" },
    };
    for (const Row& r : rows)
        if (stem == r.file)
            return r.png;
    // A stem without a row is its own reference: "pal8rle" gives "pal8" from the table, and "pal8"
    // falls through to here.
    return stem;
}

TEST(Conformance, BmpsuiteGoodFilesMatchTheirReferences)
{
    const fs::path suite = CorpusDir() / "bmpsuite";
    UTILGIF_REQUIRE_DIR(suite / "g");
    int checked = 0;
    for (const auto& entry : fs::directory_iterator(suite / "g")) {
        if (entry.path().extension() != ".bmp")
            continue;
        const std::string stem = entry.path().stem().string();
        CxImage im;
        // An ASSERT ends the whole test, so after one file that fails here the rest of the folder
        // goes unchecked. The EXPECT lines let the loop carry on.
        ASSERT_TRUE(DecodeFile(im, entry.path())) << stem << ": " << CxStatusName(im.GetLastStatus());
        EXPECT_EQ(im.GetType(), uint32_t(CXIMAGE_FORMAT_BMP));
        uint32_t w = 0, h = 0;
        std::vector<uint8_t> ref;
        const fs::path png = suite / "html" / (ReferenceFor(stem) + ".png");
        ASSERT_TRUE(ReadPng(png, w, h, ref)) << png;
        // The non-square reference is drawn at double height, as a viewer honouring the
        // file's pixel density would.
        const uint32_t yScale = h / im.GetHeight();
        ASSERT_EQ(im.GetWidth(), w) << stem;
        // Multiplying back catches a height that does not divide evenly: 64 rows against 127 give
        // yScale 1, and 64 is not 127. A reference shorter than the picture gives yScale 0 and
        // also stops here, before y / yScale below could divide by zero.
        ASSERT_EQ(im.GetHeight() * yScale, h) << stem;
        int worst = 0;
        for (uint32_t y = 0; y < h; ++y)
            for (uint32_t x = 0; x < w; ++x) {
                // With yScale 2, reference rows 0 and 1 both compare with picture row 0.
                const RGBQUAD c = im.GetPixelColor(int32_t(x), int32_t(y / yScale), true);
                // The reference holds four bytes a pixel, row by row: at w 127, pixel (3, 2)
                // starts at (2 * 127 + 3) * 4 = 1028.
                const uint8_t* r = &ref[(size_t(y) * w + x) * 4];
                // Alpha must match exactly; only the colours get a tolerance.
                ASSERT_EQ(c.rgbReserved, r[3]) << stem << " at " << x << "," << y;
                // Keeps the largest difference of any single channel, not a sum over the three.
                worst = std::max(
                    { worst, std::abs(c.rgbRed - r[0]), std::abs(c.rgbGreen - r[1]), std::abs(c.rgbBlue - r[2]) });
            }
        // The references were rendered with their own rounding of palettes and 5-bit fields.
        EXPECT_LE(worst, 1) << stem;
        ++checked;
    }
    // Without this, a folder holding no .bmp file would pass with nothing compared.
    EXPECT_GT(checked, 0);
}

TEST(Conformance, BmpsuiteBadAndQuestionableFilesDoNoHarm)
{
    const fs::path suite = CorpusDir() / "bmpsuite";
    UTILGIF_REQUIRE_DIR(suite / "b");
    // These break rules the decoder checks; the rest of b/ carries wrong but unused fields.
    const std::vector<std::string> mustRefuse = { "badbitcount", "badheadersize", "badpalettesize", "badplanes",
        "badrle", "badwidth", "reallybig", "rletopdown", "shortfile" };
    for (const char* dir : { "b", "q" })
        for (const auto& entry : fs::directory_iterator(suite / dir)) {
            const std::string stem = entry.path().stem().string();
            CxImage im;
            const bool ok = DecodeFile(im, entry.path());
            // Only the listed files in b/ have to fail. Any other file may decode or be refused,
            // as long as the result is consistent below.
            if (std::string(dir) == "b" && std::find(mustRefuse.begin(), mustRefuse.end(), stem) != mustRefuse.end()) {
                EXPECT_FALSE(ok) << stem;
            }
            if (ok) {
                // A decoded picture is whole: every pixel readable.
                uint32_t sum = 0;
                // The sum is never checked. It is there to make the reads happen, so a bad one can
                // show up as a crash or a sanitizer report.
                for (uint32_t y = 0; y < im.GetHeight(); ++y)
                    for (uint32_t x = 0; x < im.GetWidth(); ++x)
                        sum += im.GetPixelColor(int32_t(x), int32_t(y), true).rgbGreen;
                (void)sum;
                // A picture without columns would get through the loop above with no pixel read.
                EXPECT_GT(im.GetWidth(), 0u);
            } else {
                // A refusal must leave the image empty, with neither pixels nor a type from the
                // failed attempt.
                EXPECT_EQ(im.GetDIB(), nullptr) << stem;
                EXPECT_EQ(im.GetType(), 0u) << stem;
            }
        }
}

// Reads a binary PPM (P6) with 8-bit samples into three bytes a pixel. w and h may be set even
// when it returns false; rgb is filled only on success.
bool ReadPpm(const fs::path& p, uint32_t& w, uint32_t& h, std::vector<uint8_t>& rgb)
{
    const std::vector<uint8_t> f = ReadBytes(p);
    std::string header;
    size_t pos = 0;
    int fields = 0;
    uint32_t vals[3] = { 0, 0, 0 };
    if (f.size() < 2 || f[0] != 'P' || f[1] != '6')
        return false;
    pos = 2;
    while (fields < 3 && pos < f.size()) {
        // Stops on the newline, which the ++pos at the end of the loop then steps over.
        if (f[pos] == '#') {
            while (pos < f.size() && f[pos] != '\n')
                ++pos;
        } else if (std::isdigit(f[pos])) {
            uint32_t v = 0;
            while (pos < f.size() && std::isdigit(f[pos]))
                v = v * 10 + (f[pos++] - '0');
            vals[fields++] = v;
            // pos is already just past the number. Falling through would step once more, and after
            // maxval the samples would then start one byte late. In "P6\n2 1\n255\n" the loop ends
            // with pos 10, and the samples start at 11.
            continue;
        }
        ++pos;
    }
    ++pos; // the single whitespace after maxval
    w = vals[0];
    h = vals[1];
    // A header that ends before its third number leaves vals[2] at 0, so it is refused here too.
    if (vals[2] != 255 || f.size() < pos + size_t(w) * h * 3)
        return false;
    rgb.assign(f.begin() + long(pos), f.begin() + long(pos + size_t(w) * h * 3));
    return true;
}

TEST(Conformance, LibjpegTurboReferenceAndRefusals)
{
    const fs::path dir = CorpusDir() / "libjpeg-turbo";
    UTILGIF_REQUIRE_DIR(dir);
    CxImage im;
    ASSERT_TRUE(DecodeFile(im, dir / "testorig.jpg")) << CxStatusName(im.GetLastStatus());
    uint32_t w = 0, h = 0;
    std::vector<uint8_t> ref;
    ASSERT_TRUE(ReadPpm(dir / "testorig.ppm", w, h, ref));
    ASSERT_EQ(im.GetWidth(), w);
    ASSERT_EQ(im.GetHeight(), h);
    int worst = 0;
    for (uint32_t y = 0; y < h; ++y)
        for (uint32_t x = 0; x < w; ++x) {
            const RGBQUAD c = im.GetPixelColor(int32_t(x), int32_t(y), false);
            const uint8_t* r = &ref[(size_t(y) * w + x) * 3];
            worst = std::max(
                { worst, std::abs(c.rgbRed - r[0]), std::abs(c.rgbGreen - r[1]), std::abs(c.rgbBlue - r[2]) });
        }
    // The reference is the picture the file was compressed from, at a quality that keeps every
    // sample within 3; smoothing (fancy upsampling) is needed to get there.
    EXPECT_LE(worst, 4);

    // A fresh image, so that the status and the missing pixels come from this file and not from
    // the picture decoded above.
    CxImage twelve;
    EXPECT_FALSE(DecodeFile(twelve, dir / "monkey12.jpg"));
    EXPECT_EQ(twelve.GetLastStatus(), CxStatus::Unsupported);
    EXPECT_EQ(twelve.GetDIB(), nullptr);

    CxImage arith;
    // Only success is checked here; no pixels are compared.
    EXPECT_TRUE(DecodeFile(arith, dir / "testimgari.jpg")) << CxStatusName(arith.GetLastStatus());
}

} // namespace
