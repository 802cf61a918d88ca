// GIFScale: the size and type rules, the frame limit, the centred-square cut, the animated
// output's palette, transparency, delays and loops, and what both overloads do with their
// streams, files and the host's file service.

#include <UtilGif/UtilGif.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <cwchar>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include <UtilGif/gif/rules.h>
#include <UtilGif/host/ZuNamespace.h>
#include <UtilGif/kit/ximage.h>
#include <UtilGif/kit/xmemfile.h>

#include "FakeHost.h"
#include "GifFixtures.h"
#include "RecordingFile.h"
#include "TestSupport.h"

using namespace GifFixtures;
using Util::GIF::GIFScale;
using Util::GIF::ScaleRefusal;

namespace {

constexpr long kDone = 0;
constexpr long kRefused = 1;

enum class Kind { Bmp, Jpeg, Gif };

const char* KindName(Kind kind)
{
    return kind == Kind::Bmp ? "BMP" : kind == Kind::Jpeg ? "JPEG" : "GIF";
}

// --- Sources --------------------------------------------------------------------------------

std::vector<uint8_t> StillBytes(int32_t width, int32_t height, uint32_t type, const ColourFn& colour)
{
    CxImage picture;
    EXPECT_TRUE(picture.Create(width, height, 24, 0));
    for (int32_t y = 0; y < height; ++y)
        for (int32_t x = 0; x < width; ++x)
            picture.SetPixelColor(x, y, colour(x, y), false);
    CxMemFile file;
    EXPECT_TRUE(picture.Encode(&file, type));
    return file.Data();
}

std::vector<uint8_t> GifBytes(
    int32_t width, int32_t height, const std::vector<FrameSpec>& frames, const EncodeOptions& options = {})
{
    const auto file = EncodeAnimation(width, height, frames, options);
    EXPECT_NE(file, nullptr);
    return file ? file->Data() : std::vector<uint8_t>();
}

// A picture of the kind, width x height, in colours that vary across it.
std::vector<uint8_t> SourceBytes(Kind kind, int32_t width, int32_t height, const ColourFn& colour)
{
    switch (kind) {
    case Kind::Bmp:
        return StillBytes(width, height, CXIMAGE_FORMAT_BMP, colour);
    case Kind::Jpeg:
        return StillBytes(width, height, CXIMAGE_FORMAT_JPG, colour);
    case Kind::Gif:
        return GifBytes(width, height, { Pattern(colour), Pattern(colour) });
    }
    return {};
}

RGBQUAD Stripes(int32_t x, int32_t y)
{
    return Distinct((x / 10 + y / 10) % 8);
}

// Within a step or two of rounding of each other, channel by channel.
bool Near(RGBQUAD a, RGBQUAD b, int tolerance = 2)
{
    return std::abs(a.rgbRed - b.rgbRed) <= tolerance && std::abs(a.rgbGreen - b.rgbGreen) <= tolerance
        && std::abs(a.rgbBlue - b.rgbBlue) <= tolerance;
}

// --- Running both overloads -----------------------------------------------------------------

struct StreamRun {
    long result = -1;
    std::vector<uint8_t> out;
    uint32_t writeCalls = 0;
    bool dstOpen = false;
};

StreamRun ScaleStreams(CxFile& src, int width, int height, int whole)
{
    CxMemFile dst;
    StreamRun run;
    run.result = GIFScale(&src, &dst, width, height, whole);
    run.out = dst.Data();
    run.writeCalls = dst.WriteCalls();
    run.dstOpen = dst.Tell() >= 0;
    return run;
}

StreamRun ScaleBytes(const std::vector<uint8_t>& bytes, int width, int height, int whole)
{
    CxMemFile src(bytes.data(), static_cast<uint32_t>(bytes.size()));
    return ScaleStreams(src, width, height, whole);
}

// Wide path from the UTF-8 one that std::filesystem holds on POSIX: the standard library's own
// conversion follows the C locale and refuses non-ASCII there.
std::wstring Wide(const std::filesystem::path& path)
{
#if defined(_WIN32)
    return path.wstring();
#else
    const std::string utf8 = path.string();
    std::wstring wide;
    for (size_t i = 0; i < utf8.size();) {
        const uint8_t lead = static_cast<uint8_t>(utf8[i]);
        const int extra = lead < 0x80 ? 0 : lead < 0xE0 ? 1 : lead < 0xF0 ? 2 : 3;
        uint32_t code = extra == 0 ? lead : lead & (0x3F >> extra);
        for (int k = 1; k <= extra && i + k < utf8.size(); ++k)
            code = (code << 6) | (static_cast<uint8_t>(utf8[i + k]) & 0x3F);
        i += 1 + extra;
        if (sizeof(wchar_t) == 2 && code > 0xFFFF) {
            code -= 0x10000;
            wide.push_back(static_cast<wchar_t>(0xD800 + (code >> 10)));
            wide.push_back(static_cast<wchar_t>(0xDC00 + (code & 0x3FF)));
        } else {
            wide.push_back(static_cast<wchar_t>(code));
        }
    }
    return wide;
#endif
}

// --- Reading results ------------------------------------------------------------------------

struct Decoded {
    uint32_t type = 0;
    uint32_t width = 0;
    uint32_t height = 0;
};

Decoded DecodeInfo(const std::vector<uint8_t>& bytes)
{
    CxMemFile file(bytes.data(), static_cast<uint32_t>(bytes.size()));
    CxImage image;
    image.Decode(&file, 0);
    return Decoded { image.GetType(), image.GetWidth(), image.GetHeight() };
}

CxImage DecodePicture(const std::vector<uint8_t>& bytes)
{
    CxMemFile file(bytes.data(), static_cast<uint32_t>(bytes.size()));
    CxImage image;
    image.Decode(&file, 0);
    return image;
}

// --- Size, type and frame rules -------------------------------------------------------------

// GIFScale and the rules in rules.h give the same answer: 0 exactly when the rules see nothing
// to refuse, and then nothing is refused.
TEST(GifScaleRequest, SizeRulesOn300x200)
{
    using R = ScaleRefusal;
    struct Row {
        int width, height, whole;
        ScaleRefusal why;
    };
    const Row rows[] = {
        { 150, 100, 1, R::None },
        { 600, 400, 1, R::None },
        { 300, 200, 1, R::None },
        { 100, 100, 1, R::WrongShape },
        { 151, 100, 1, R::WrongShape },
        { 150, 101, 1, R::WrongShape },
        { 100, 100, 0, R::None },
        { 300, 300, 0, R::None },
        { 100, 120, 0, R::NotSquare },
        { 0, 0, 1, R::SizeBelowOne }, // 0 x 200 == 0 x 300
        { -150, -100, 1, R::SizeBelowOne }, // the products match
        { 0, 100, 1, R::SizeBelowOne },
        { 0, 0, 0, R::SizeBelowOne },
        { -5, -5, 0, R::SizeBelowOne },
        // 536871062 x 200 and 100 x 300 agree in their low 32 bits.
        { 536871062, 100, 1, R::TooLarge },
        // Past the kit's limits the resize cannot be made: refused rather than written unscaled.
        { 98304, 65536, 1, R::TooLarge }, // a side past 65535
        { 18432, 12288, 1, R::TooLarge }, // more than 128 Mpixel
        { 40000, 40000, 0, R::TooLarge },
        { 12000, 12000, 0, R::TooLarge },
    };
    for (Kind kind : { Kind::Bmp, Kind::Jpeg, Kind::Gif }) {
        const std::vector<uint8_t> source = SourceBytes(kind, 300, 200, Stripes);
        const Util::GIF::ScaleSource probe { 300, 200,
            kind == Kind::Bmp        ? CXIMAGE_FORMAT_BMP
                : kind == Kind::Jpeg ? CXIMAGE_FORMAT_JPG
                                     : CXIMAGE_FORMAT_GIF,
            kind == Kind::Gif ? 2 : 0 };
        for (const Row& row : rows) {
            SCOPED_TRACE(std::string(KindName(kind)) + " " + std::to_string(row.width) + "x"
                + std::to_string(row.height) + (row.whole ? " whole" : " square"));
            EXPECT_EQ(Util::GIF::CheckScale(probe, row.width, row.height, row.whole != 0), row.why);
            const StreamRun run = ScaleBytes(source, row.width, row.height, row.whole);
            ASSERT_EQ(run.result, row.why == R::None ? kDone : kRefused);
            if (row.why != R::None) {
                EXPECT_EQ(run.writeCalls, 0u);
                EXPECT_TRUE(run.dstOpen);
                continue;
            }
            const Decoded out = DecodeInfo(run.out);
            EXPECT_EQ(out.type, probe.type);
            EXPECT_EQ(out.width, uint32_t(row.width));
            EXPECT_EQ(out.height, uint32_t(row.height));
            // An animation's stream is closed after encoding; a single picture's is left open.
            EXPECT_EQ(run.dstOpen, kind != Kind::Gif);
        }
    }
}

// Scaled frames are all held at once: past the frame budget a GIF is refused before any work.
TEST(GifScaleRequest, ScaledFramesPastTheBudgetAreRefused)
{
    using R = ScaleRefusal;
    struct Row {
        int frames, side, whole;
        ScaleRefusal why;
    };
    const Row rows[] = {
        { 40, 4096, 1, R::OverBudget }, // 40 x 16 Mpixel at 4 bytes
        { 40, 6000, 0, R::OverBudget }, // 40 x 36 Mpixel at 1 byte
        { 2, 4096, 1, R::None },
        { 41, 4, 1, R::TooManyFrames },
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(std::to_string(row.frames) + " frames to " + std::to_string(row.side));
        const Util::GIF::ScaleSource probe { 8, 8, CXIMAGE_FORMAT_GIF, row.frames };
        EXPECT_EQ(Util::GIF::CheckScale(probe, row.side, row.side, row.whole != 0), row.why);
        if (row.why == R::None)
            continue; // the rule's own arithmetic; scaling that far is for the bench
        const auto source = CountedAnimation(8, 8, row.frames);
        ASSERT_NE(source, nullptr);
        const StreamRun run = ScaleStreams(*source, row.side, row.side, row.whole);
        EXPECT_EQ(run.result, kRefused);
        EXPECT_EQ(run.writeCalls, 0u);
    }
}

TEST(GifScaleRequest, FortyFramesAreScaledFortyOneRefused)
{
    for (int whole : { 1, 0 }) {
        for (int frames : { 40, 41 }) {
            SCOPED_TRACE(std::to_string(frames) + (whole ? " frames, whole" : " frames, square"));
            const auto source = CountedAnimation(8, 8, frames, 0, 5);
            ASSERT_NE(source, nullptr);
            const StreamRun run = ScaleStreams(*source, 4, 4, whole);
            if (frames == 41) {
                EXPECT_EQ(run.result, kRefused);
                EXPECT_EQ(run.writeCalls, 0u);
                continue;
            }
            ASSERT_EQ(run.result, kDone);
            const std::vector<CxImage> out = DecodeAll(run.out);
            ASSERT_EQ(out.size(), 40u);
            for (int k = 0; k < 40; ++k) {
                EXPECT_EQ(out[k].GetWidth(), 4u);
                // Centred squares are reduced onto the first frame's palette, so only whole
                // pictures keep their own colour.
                if (whole) {
                    EXPECT_TRUE(Near(out[k].GetPixelColor(2, 2, true), Distinct(k))) << "frame " << k;
                }
            }
        }
    }
}

TEST(GifScaleRequest, StreamsThatHoldNoPictureAreRefused)
{
    const std::vector<uint8_t> gif = GifBytes(30, 20, { Solid(Distinct(1)) });
    const std::vector<uint8_t> png = { 0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A, 0, 0, 0, 13, 'I', 'H', 'D', 'R' };
    const std::vector<uint8_t> rows[] = {
        {},
        std::vector<uint8_t> { 'h', 'e', 'l', 'l', 'o', '\n' },
        png,
        std::vector<uint8_t>(gif.begin(), gif.begin() + 13), // header and screen only
        std::vector<uint8_t> { 'B', 'M', 0, 0 },
        std::vector<uint8_t> { 0xFF, 0xD8, 0xFF, 0xE0, 0, 16 },
    };
    for (const auto& bytes : rows)
        for (int whole : { 1, 0 }) {
            SCOPED_TRACE(std::to_string(bytes.size()) + " bytes, whole " + std::to_string(whole));
            const StreamRun run = ScaleBytes(bytes, 30, 30, whole);
            EXPECT_EQ(run.result, kRefused);
            EXPECT_EQ(run.writeCalls, 0u);
            EXPECT_TRUE(run.dstOpen);
        }

    CxMemFile src(gif.data(), static_cast<uint32_t>(gif.size()));
    CxMemFile dst;
    EXPECT_EQ(GIFScale(static_cast<CxFile*>(nullptr), &dst, 15, 10, 1), kRefused);
    EXPECT_EQ(GIFScale(&src, static_cast<CxFile*>(nullptr), 15, 10, 1), kRefused);
    EXPECT_EQ(src.Tell(), 0);
    EXPECT_EQ(dst.WriteCalls(), 0u);
}

// --- The centred square ---------------------------------------------------------------------

TEST(GifScaleCut, CentredSquareTakesTheMiddleByPixels)
{
    const RGBQUAD before = Rgb(255, 0, 0); // left of or above the square
    const RGBQUAD inside = Rgb(0, 255, 0);
    const RGBQUAD after = Rgb(0, 0, 255); // right of or below it, the odd line included
    struct Row {
        Kind kind;
        int32_t width, height;
        int32_t left, top, side; // the square expected
    };
    const Row rows[] = {
        { Kind::Bmp, 301, 200, 50, 0, 200 },
        { Kind::Bmp, 200, 301, 0, 50, 200 },
        { Kind::Bmp, 300, 200, 50, 0, 200 },
        { Kind::Gif, 301, 200, 50, 0, 200 },
        { Kind::Gif, 200, 301, 0, 50, 200 },
        { Kind::Gif, 300, 200, 50, 0, 200 },
        { Kind::Gif, 31, 20, 5, 0, 20 },
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(
            std::string(KindName(row.kind)) + " " + std::to_string(row.width) + "x" + std::to_string(row.height));
        const ColourFn colour = [&](int32_t x, int32_t y) {
            const int32_t along = row.width > row.height ? x : y;
            const int32_t start = row.width > row.height ? row.left : row.top;
            return along < start ? before : along < start + row.side ? inside : after;
        };
        const std::vector<uint8_t> source = SourceBytes(row.kind, row.width, row.height, colour);
        // At the square's own size a line of the wrong colour at an edge stays a whole line.
        const int32_t out = row.side;
        const StreamRun run = ScaleBytes(source, out, out, 0);
        ASSERT_EQ(run.result, kDone);
        std::vector<CxImage> frames;
        if (row.kind == Kind::Gif)
            frames = DecodeAll(run.out);
        else
            frames.push_back(DecodePicture(run.out));
        ASSERT_FALSE(frames.empty());
        for (const CxImage& frame : frames) {
            ASSERT_EQ(frame.GetWidth(), uint32_t(out));
            ASSERT_EQ(frame.GetHeight(), uint32_t(out));
            int worst = 0;
            for (int32_t y = 0; y < out; ++y)
                for (int32_t x = 0; x < out; ++x) {
                    const RGBQUAD c = frame.GetPixelColor(x, y, true);
                    worst = std::max({ worst, int(c.rgbRed), 255 - int(c.rgbGreen), int(c.rgbBlue) });
                }
            EXPECT_LE(worst, 2);
        }
    }
}

TEST(GifScaleCut, WholePictureAtItsOwnSizeComesBackUnchanged)
{
    for (Kind kind : { Kind::Bmp, Kind::Gif }) {
        SCOPED_TRACE(KindName(kind));
        const StreamRun run = ScaleBytes(SourceBytes(kind, 31, 20, Stripes), 31, 20, 1);
        ASSERT_EQ(run.result, kDone);
        std::vector<CxImage> frames;
        if (kind == Kind::Gif)
            frames = DecodeAll(run.out);
        else
            frames.push_back(DecodePicture(run.out));
        ASSERT_FALSE(frames.empty());
        for (const CxImage& frame : frames) {
            ASSERT_EQ(frame.GetWidth(), 31u);
            ASSERT_EQ(frame.GetHeight(), 20u);
            for (int32_t y = 0; y < 20; ++y)
                for (int32_t x = 0; x < 31; ++x)
                    ASSERT_TRUE(Near(frame.GetPixelColor(x, y, true), Stripes(x, y))) << x << ", " << y;
        }
    }
}

// --- Animations -----------------------------------------------------------------------------

TEST(GifScaleAnimation, CentredSquareFramesTakeTheFirstFramesPaletteAndTransparency)
{
    // Three frames in their own colours, each with a hole in the square's middle.
    const MaskFn hole = [](int32_t x, int32_t y) { return x >= 14 && x < 26 && y >= 4 && y < 16; };
    const std::vector<FrameSpec> plan = {
        FrameSpec { [](int32_t x, int32_t) { return x < 20 ? Distinct(1) : Distinct(2); }, hole, 10 },
        SolidWithHoles(Distinct(5), hole, 10),
        FrameSpec { [](int32_t, int32_t y) { return y < 10 ? Distinct(9) : Distinct(2); }, hole, 10 },
    };
    const std::vector<uint8_t> source = GifBytes(40, 20, plan, EncodeOptions { 0, 2, true });
    const std::vector<CxImage> loaded = DecodeAll(source);
    ASSERT_EQ(loaded.size(), 3u);
    const CxImage& first = loaded[0];
    ASSERT_TRUE(first.IsIndexed());
    ASSERT_GE(first.GetTransIndex(), 0);

    const StreamRun run = ScaleBytes(source, 10, 10, 0);
    ASSERT_EQ(run.result, kDone);
    const GifInfo info = InspectGif(run.out);
    ASSERT_TRUE(info.ok);
    ASSERT_EQ(info.frames.size(), 3u);
    // One palette for all: the first frame's, as one global table.
    ASSERT_GE(info.globalTable.size(), first.GetNumColors());
    for (uint32_t i = 0; i < first.GetNumColors(); ++i)
        EXPECT_TRUE(SameRgb(info.globalTable[i], first.GetPalette()[i])) << "entry " << i;
    for (size_t k = 0; k < info.frames.size(); ++k) {
        EXPECT_FALSE(info.frames[k].localTable) << "frame " << k;
        EXPECT_EQ(info.frames[k].transIndex, first.GetTransIndex()) << "frame " << k;
    }
    const std::vector<CxImage> out = DecodeAll(run.out);
    ASSERT_EQ(out.size(), 3u);
    for (size_t k = 0; k < out.size(); ++k) {
        EXPECT_TRUE(IsClear(out[k], 5, 5)) << "frame " << k;
        EXPECT_FALSE(IsClear(out[k], 0, 0)) << "frame " << k;
    }
}

TEST(GifScaleAnimation, KeepsTransparencyDelaysAndLoops)
{
    const MaskFn hole = [](int32_t x, int32_t y) { return x >= 16 && x < 32 && y >= 8 && y < 24; };
    const uint32_t delays[] = { 7, 13, 21 };
    std::vector<FrameSpec> plan;
    for (int k = 0; k < 3; ++k)
        plan.push_back(SolidWithHoles(Distinct(k + 1), hole, delays[k]));
    // -1: the source has no loop block and plays once, and so does its copy.
    for (int loops : { -1, 0, 3 }) {
        const std::vector<uint8_t> source = GifBytes(48, 32, plan, EncodeOptions { loops, 1, false });
        ASSERT_EQ(InspectGif(source).loops, loops);
        struct Mode {
            int whole, width, height;
            int32_t holeX, holeY; // the hole's middle in the output
        };
        for (const Mode& mode : { Mode { 1, 24, 16, 12, 8 }, Mode { 0, 16, 16, 8, 8 } }) {
            SCOPED_TRACE("loops " + std::to_string(loops) + (mode.whole ? " whole" : " square"));
            const StreamRun run = ScaleBytes(source, mode.width, mode.height, mode.whole);
            ASSERT_EQ(run.result, kDone);
            const GifInfo info = InspectGif(run.out);
            ASSERT_TRUE(info.ok);
            EXPECT_EQ(info.loops, loops);
            ASSERT_EQ(info.frames.size(), 3u);
            const std::vector<CxImage> out = DecodeAll(run.out);
            ASSERT_EQ(out.size(), 3u);
            for (int k = 0; k < 3; ++k) {
                EXPECT_EQ(info.frames[k].delay, delays[k]) << "frame " << k;
                EXPECT_EQ(info.frames[k].disposal, 2) << "frame " << k;
                EXPECT_TRUE(IsClear(out[k], mode.holeX, mode.holeY)) << "frame " << k;
                if (mode.whole) {
                    EXPECT_TRUE(Near(out[k].GetPixelColor(1, 1, true), Distinct(k + 1))) << "frame " << k;
                }
            }
        }
    }
}

// A stream that cannot go back: the probe takes all of it, and the frame load finds nothing.
class ForwardOnlyFile final : public CxFile {
public:
    explicit ForwardOnlyFile(const std::vector<uint8_t>& bytes)
        : m_inner(bytes.data(), uint32_t(bytes.size()))
    {
    }
    bool Close() override { return m_inner.Close(); }
    uint32_t Read(void* buffer, uint32_t size, uint32_t count) override { return m_inner.Read(buffer, size, count); }
    uint32_t Write(const void*, uint32_t, uint32_t) override { return 0; }
    bool Seek(int32_t, int32_t) override { return false; }
    int32_t Tell() override { return m_inner.Tell(); }
    int32_t Size() override { return m_inner.Size(); }
    bool Flush() override { return false; }
    bool Eof() override { return m_inner.Eof(); }
    int32_t Error() override { return 0; }
    int32_t GetC() override { return m_inner.GetC(); }

private:
    CxMemFile m_inner;
};

// Accepted, but not carried out: 1, and the output is neither written nor closed.
TEST(GifScaleAnimation, NoFramesLoadedGivesOne)
{
    for (int whole : { 1, 0 }) {
        ForwardOnlyFile src(GifBytes(20, 20, { Solid(Distinct(1)), Solid(Distinct(2)) }));
        const StreamRun run = ScaleStreams(src, 10, 10, whole);
        EXPECT_EQ(run.result, kRefused);
        EXPECT_TRUE(run.out.empty());
        EXPECT_TRUE(run.dstOpen);
    }
}

// A first frame held as 24-bit with alpha has no palette to give the squares: each keeps its own
// transparency.
TEST(GifScaleAnimation, CentredSquareKeepsATrueColourFirstFramesTransparency)
{
    const std::vector<uint8_t> source = TrueColourGif::Bytes(2);
    const std::vector<CxImage> loaded = DecodeAll(source);
    ASSERT_EQ(loaded.size(), 2u);
    ASSERT_EQ(loaded[0].GetBpp(), 24u);
    ASSERT_TRUE(loaded[0].AlphaIsValid());

    const StreamRun run = ScaleBytes(source, 16, 16, 0);
    ASSERT_EQ(run.result, kDone);
    const std::vector<CxImage> out = DecodeAll(run.out);
    ASSERT_EQ(out.size(), 2u);
    for (size_t k = 0; k < out.size(); ++k) {
        EXPECT_TRUE(IsClear(out[k], 5, 0)) << "frame " << k; // the uncovered row
        EXPECT_FALSE(IsClear(out[k], 5, 8)) << "frame " << k;
    }
}

TEST(GifScaleAnimation, AnOutputThatTakesNothingGivesOne)
{
    for (Kind kind : { Kind::Bmp, Kind::Jpeg, Kind::Gif })
        for (int whole : { 1, 0 }) {
            SCOPED_TRACE(std::string(KindName(kind)) + (whole ? " whole" : " square"));
            const std::vector<uint8_t> bytes = SourceBytes(kind, 30, 20, Stripes);
            CxMemFile src(bytes.data(), static_cast<uint32_t>(bytes.size()));
            RecordingFile dst(0); // takes nothing
            EXPECT_EQ(GIFScale(&src, &dst, whole ? 15 : 10, 10, whole), kRefused);
        }
}

// --- Paths ----------------------------------------------------------------------------------

class GifScalePaths : public ::testing::Test {
protected:
    std::filesystem::path Put(const std::string& name, const std::vector<uint8_t>& bytes)
    {
        const std::filesystem::path path = m_dir / name;
        EXPECT_TRUE(WriteBytes(path, bytes));
        return path;
    }

    TempDir m_dir;
};

TEST_F(GifScalePaths, RefusalsLeaveTheOutputAsItWas)
{
    const std::filesystem::path bmp = Put("still.bmp", SourceBytes(Kind::Bmp, 300, 200, Stripes));
    const std::filesystem::path gif41 = Put("many.gif", CountedAnimation(4, 4, 41)->Data());
    const std::filesystem::path text = Put("notes.txt", { 'G', 'I', 'F', '?', '\n' });
    const std::filesystem::path missing = m_dir / "missing.gif";
    const std::vector<uint8_t> existing = { 'k', 'e', 'e', 'p', 0, 1, 2, 0xFF };
    const std::filesystem::path out = Put("out.bin", existing);
    struct Row {
        const char* what;
        std::wstring src;
        int width, height, whole;
    };
    const Row rows[] = {
        { "aspect", Wide(bmp), 100, 100, 1 },
        { "not square", Wide(bmp), 100, 120, 0 },
        { "zero size", Wide(bmp), 0, 0, 0 },
        { "41 frames", Wide(gif41), 2, 2, 0 },
        { "no picture", Wide(text), 10, 10, 0 },
        { "no picture, whole", Wide(text), 10, 10, 1 },
        { "missing source", Wide(missing), 10, 10, 0 },
        { "missing source, whole", Wide(missing), 10, 10, 1 },
        { "empty source path", L"", 10, 10, 0 },
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        EXPECT_EQ(GIFScale(row.src.c_str(), Wide(out).c_str(), row.width, row.height, row.whole), kRefused);
        EXPECT_EQ(ReadBytes(out), existing);
    }
    EXPECT_EQ(GIFScale(static_cast<const wchar_t*>(nullptr), Wide(out).c_str(), 10, 10, 0), kRefused);
    EXPECT_EQ(ReadBytes(out), existing);
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(m_dir.Path()), {}), 4);
}

// Nothing written is not success: the encoder's writes go nowhere and it says so.
TEST_F(GifScalePaths, AnOutputThatCannotBeOpenedGivesOne)
{
    for (Kind kind : { Kind::Bmp, Kind::Gif }) {
        SCOPED_TRACE(KindName(kind));
        const std::wstring src = Wide(Put("src.pic", SourceBytes(kind, 30, 20, Stripes)));
        EXPECT_EQ(GIFScale(src.c_str(), static_cast<const wchar_t*>(nullptr), 15, 10, 1), kRefused);
        EXPECT_EQ(GIFScale(src.c_str(), Wide(m_dir / "no-such-dir" / "out.pic").c_str(), 10, 10, 0), kRefused);
    }
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(m_dir.Path()), {}), 1);
}

TEST_F(GifScalePaths, OverloadsAgree)
{
    struct Row {
        Kind kind;
        int width, height, whole;
    };
    const Row rows[] = {
        { Kind::Bmp, 150, 100, 1 },
        { Kind::Bmp, 64, 64, 0 },
        { Kind::Jpeg, 150, 100, 1 },
        { Kind::Gif, 150, 100, 1 },
        { Kind::Gif, 64, 64, 0 },
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(std::string(KindName(row.kind)) + (row.whole ? " whole" : " square"));
        const std::vector<uint8_t> bytes = SourceBytes(row.kind, 300, 200, Stripes);
        const std::filesystem::path src = Put("src.pic", bytes);
        const std::filesystem::path dst = m_dir / "dst.pic";
        ASSERT_EQ(GIFScale(Wide(src).c_str(), Wide(dst).c_str(), row.width, row.height, row.whole), kDone);
        const std::vector<uint8_t> byPath = ReadBytes(dst);
        ASSERT_FALSE(byPath.empty());
        EXPECT_EQ(ScaleBytes(bytes, row.width, row.height, row.whole).out, byPath);

        // A source stream that starts inside a larger file is read again from where it started.
        std::vector<uint8_t> padded(37 + bytes.size(), 0xEE);
        std::copy(bytes.begin(), bytes.end(), padded.begin() + 37);
        CxMemFile offset(padded.data(), static_cast<uint32_t>(padded.size()));
        offset.Seek(37, 0);
        EXPECT_EQ(ScaleStreams(offset, row.width, row.height, row.whole).out, byPath);
    }
}

// A path in the host's own namespace reaches the same file, and gives the same bytes.
TEST_F(GifScalePaths, OSRootPathGivesThePlainPathsBytes)
{
    for (Kind kind : { Kind::Bmp, Kind::Gif })
        for (int whole : { 1, 0 }) {
            SCOPED_TRACE(std::string(KindName(kind)) + (whole ? " whole" : " square"));
            const std::filesystem::path src
                = std::filesystem::absolute(Put("src.pic", SourceBytes(kind, 30, 20, Stripes)));
            const std::filesystem::path plain = m_dir / "plain.pic";
            const std::filesystem::path hosted = std::filesystem::absolute(m_dir / "hosted.pic");
            const int width = whole ? 15 : 10;
            ASSERT_EQ(GIFScale(Wide(src).c_str(), Wide(plain).c_str(), width, 10, whole), kDone);
            ASSERT_EQ(GIFScale((L"OSRoot:" + Wide(src)).c_str(), (L"OSRoot:" + Wide(hosted)).c_str(), width, 10, whole),
                kDone);
            EXPECT_FALSE(ReadBytes(plain).empty());
            EXPECT_EQ(ReadBytes(hosted), ReadBytes(plain));
        }
}

TEST_F(GifScalePaths, NonAsciiPaths)
{
    const std::filesystem::path dir = m_dir / u8"Bilder-\u00fc\u00df-\u65e5\u672c-\U0001F600";
    ASSERT_TRUE(std::filesystem::create_directory(dir));
    for (Kind kind : { Kind::Bmp, Kind::Gif }) {
        SCOPED_TRACE(KindName(kind));
        const std::filesystem::path src = dir / u8"Gr\u00fc\u00dfe.pic";
        const std::filesystem::path dst = dir / u8"\u043a\u043e\u0442-\U0001F431.pic";
        ASSERT_TRUE(WriteBytes(src, SourceBytes(kind, 40, 20, Stripes)));
        ASSERT_EQ(GIFScale(Wide(src).c_str(), Wide(dst).c_str(), 20, 10, 1), kDone);
        const Decoded out = DecodeInfo(ReadBytes(dst));
        EXPECT_EQ(out.width, 20u);
        EXPECT_EQ(out.height, 10u);
    }
}

// --- The host's file service ----------------------------------------------------------------

TEST(GifScaleHost, OpensFlagsAndReleasesInOrder)
{
    FakeNamespace host;
    ASSERT_TRUE(host.Mounted());
    host.script.refuseOpen = true; // a file not in host.files does not exist
    const std::wstring prefix = FakeNamespace::kPrefix;
    host.files["still.bmp"] = SourceBytes(Kind::Bmp, 30, 20, Stripes);
    // A host namespace is out of standard I/O's reach: the frames come through the host too.
    host.files["anim.gif"] = SourceBytes(Kind::Gif, 30, 20, Stripes);

    struct Row {
        const wchar_t* src;
        int width, height, whole;
        long result;
        std::vector<std::string> log;
    };
    const Row rows[] = {
        { L"still.bmp", 15, 10, 1, kDone,
            { "open still.bmp 0", "release still.bmp", "open still.bmp 0", "open out 36865", "flag out 0", "write out",
                "flag out 1", "release out", "release still.bmp" } },
        { L"still.bmp", 10, 10, 0, kDone,
            { "open still.bmp 0", "release still.bmp", "open still.bmp 0", "open out 36865", "flag out 0", "write out",
                "flag out 1", "release out", "release still.bmp" } },
        { L"anim.gif", 15, 10, 1, kDone,
            { "open anim.gif 0", "release anim.gif", "open anim.gif 0", "release anim.gif", "open out 36865",
                "flag out 0", "write out", "flag out 1", "release out" } },
        { L"still.bmp", 10, 11, 1, kRefused, { "open still.bmp 0", "release still.bmp" } },
        { L"none.gif", 10, 10, 0, kRefused, { "open none.gif 0" } },
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(std::string(row.src, row.src + std::wcslen(row.src)));
        host.log.events.clear();
        host.files["out"].clear();
        EXPECT_EQ(GIFScale((prefix + row.src).c_str(), (prefix + L"out").c_str(), row.width, row.height, row.whole),
            row.result);
        EXPECT_EQ(host.log.events, row.log);
        if (row.result == kDone) {
            const Decoded out = DecodeInfo(host.files["out"]);
            EXPECT_EQ(out.type, row.src == std::wstring(L"still.bmp") ? CXIMAGE_FORMAT_BMP : CXIMAGE_FORMAT_GIF);
            EXPECT_EQ(out.width, uint32_t(row.width));
        }
    }
}

// The source is gone when the frames or the picture are read again: 1, and the output is never
// opened.
TEST(GifScaleHost, ASourceGoneAfterTheProbeGivesOne)
{
    FakeNamespace host;
    ASSERT_TRUE(host.Mounted());
    host.script.refuseOpen = true;
    host.forgetOnOpen = true;
    const std::wstring prefix = FakeNamespace::kPrefix;
    for (Kind kind : { Kind::Bmp, Kind::Gif }) {
        SCOPED_TRACE(KindName(kind));
        host.files["once"] = SourceBytes(kind, 30, 20, Stripes);
        host.log.events.clear();
        EXPECT_EQ(GIFScale((prefix + L"once").c_str(), (prefix + L"out").c_str(), 15, 10, 1), kRefused);
        for (const std::string& event : host.log.events)
            EXPECT_NE(event.rfind("open out", 0), 0u) << "the output was opened";
    }
}

} // namespace
