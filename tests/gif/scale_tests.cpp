// GIFScale: the size and type rules, the frame limit, the centred-square cut, the animated
// output's palette, transparency, delays and loops, and what both overloads do with their
// streams, files and the host's file service.

#include <UtilGif/UtilGif.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <cwchar>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <vector>

#if !defined(_WIN32)
#include <sys/stat.h>
#include <unistd.h>
#endif

#include <UtilGif/gif/outcome.h>
#include <UtilGif/gif/rules.h>
#include <UtilGif/host/ZuNamespace.h>
#include <UtilGif/kit/ximage.h>
#include <UtilGif/kit/xmemfile.h>
#include <UtilGif/streams/CxHostFile.h>

#include "FakeHost.h"
#include "GifFixtures.h"
#include "RecordingFile.h"
#include "TestSupport.h"

using namespace GifFixtures;
using Util::GIF::Failure;
using Util::GIF::GIFScale;
using Util::GIF::ScaleRefusal;

namespace {

// GIFScale reports only two outcomes to these tests. 1 covers both a request refused by the rules
// and one that was accepted but could not be carried out, so tests that care which it was also
// look at the writes or at CheckScale.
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
    // The source is built as 24-bit without alpha, so the encoder for the type gets the exact
    // colours of the callback. The checks are EXPECT, since ASSERT cannot be used in a function
    // that returns a value. After a failure the caller still gets whatever bytes were written.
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
    // EncodeAnimation hands back an owning pointer that may be null. The failure is recorded and
    // an empty vector returned, so the calling test goes on to a failed expectation rather than a
    // null dereference.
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
        // Two equal frames make the source an animation. SizeRulesOn300x200 tells CheckScale that
        // a GIF source has 2 frames, so the two counts must change together.
        return GifBytes(width, height, { Pattern(colour), Pattern(colour) });
    }
    // Reached only by a value outside the enumeration; each named kind has returned by now.
    return {};
}

RGBQUAD Stripes(int32_t x, int32_t y)
{
    // Cells of 10 x 10 pixels, coloured along the diagonals: pixel (25, 13) lies in cell (2, 1)
    // and gets Distinct(3). At most eight colours occur, so a GIF palette holds them all without
    // reduction.
    return Distinct((x / 10 + y / 10) % 8);
}

// Within a step or two of rounding of each other, channel by channel.
bool Near(RGBQUAD a, RGBQUAD b, int tolerance = 2)
{
    // The byte channels are promoted to int before the subtraction, so a negative difference does
    // not wrap. With the default tolerance 100 and 102 match, while 100 and 103 do not. The
    // reserved byte is not looked at.
    return std::abs(a.rgbRed - b.rgbRed) <= tolerance && std::abs(a.rgbGreen - b.rgbGreen) <= tolerance
        && std::abs(a.rgbBlue - b.rgbBlue) <= tolerance;
}

// --- Running both overloads -----------------------------------------------------------------

struct StreamRun {
    // Starts as neither kDone nor kRefused, so a run that was never filled in cannot pass for a
    // result.
    long result = -1;
    std::vector<uint8_t> out;
    uint32_t writeCalls = 0;
    // Whether GIFScale left the output stream open for its caller, which differs between
    // animations and single pictures.
    bool dstOpen = false;
};

StreamRun ScaleStreams(CxFile& src, int width, int height, int whole)
{
    CxMemFile dst;
    StreamRun run;
    run.result = GIFScale(&src, &dst, width, height, whole);
    // An animation's stream is closed by the time GIFScale returns, so the bytes and the write
    // count have to be available from a closed memory file as well.
    run.out = dst.Data();
    run.writeCalls = dst.WriteCalls();
    // A closed memory file reports a negative position; an open one gives 0 or more, even when
    // nothing was written.
    run.dstOpen = dst.Tell() >= 0;
    return run;
}

StreamRun ScaleBytes(const std::vector<uint8_t>& bytes, int width, int height, int whole)
{
    // A new stream for each call, standing at its start. Tests that need another start position or
    // another stream class call ScaleStreams directly.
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
        // The lead byte tells how many continuation bytes follow: none below 0x80, one below 0xE0,
        // two below 0xF0, else three.
        const int extra = lead < 0x80 ? 0 : lead < 0xE0 ? 1 : lead < 0xF0 ? 2 : 3;
        // The mask keeps the payload bits of the lead byte: 0x1F, 0x0F or 0x07 for one, two or
        // three continuation bytes. For E6 97 A5 the lead gives 6, the next byte makes it 0x197
        // and the last one 0x65E5.
        uint32_t code = extra == 0 ? lead : lead & (0x3F >> extra);
        for (int k = 1; k <= extra && i + k < utf8.size(); ++k)
            code = (code << 6) | (static_cast<uint8_t>(utf8[i + k]) & 0x3F);
        // A sequence cut off at the end of the string may move i past the size; the loop condition
        // then ends the walk, and the bound in the inner loop has already kept the reads inside.
        i += 1 + extra;
        // A 16-bit wchar_t needs a surrogate pair above 0xFFFF. U+1F600 less 0x10000 is 0xF600,
        // whose upper ten bits give 0xD83D and lower ten bits 0xDE00. With a wider wchar_t the
        // code point is stored as one unit.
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
    // The result of Decode is not checked here; a failure shows in the type and size that the
    // caller compares. Type 0 names no format, so the decoder has to find it from the bytes, which
    // makes the type returned evidence of what was really written.
    CxMemFile file(bytes.data(), static_cast<uint32_t>(bytes.size()));
    CxImage image;
    image.Decode(&file, 0);
    return Decoded { image.GetType(), image.GetWidth(), image.GetHeight() };
}

CxImage DecodePicture(const std::vector<uint8_t>& bytes)
{
    // For single pictures, where the pixels are wanted. Animations go through DecodeAll, which
    // gives every frame.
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
    // The first row needs 40 x 4096 x 4096 x 4 = 2684354560 bytes and the second 40 x 6000 x 6000
    // = 1440000000; the third needs only 134217728 and fits. The last row is tiny, so the number
    // of frames alone refuses it.
    const Row rows[] = {
        { 40, 4096, 1, R::OverBudget }, // 40 x 16 Mpixel at 4 bytes
        { 40, 6000, 0, R::OverBudget }, // 40 x 36 Mpixel at 1 byte
        { 2, 4096, 1, R::None },
        { 41, 4, 1, R::TooManyFrames },
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(std::to_string(row.frames) + " frames to " + std::to_string(row.side));
        // A square source satisfies the shape rule for whole pictures and centred squares alike,
        // leaving only the budget and the frame count to decide.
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

// The budget's edge, for one picture and for animations in both modes: the largest side the rule
// takes and the next one, which the library refuses as over the budget before any work, as the
// rule says. Once, a 40-frame GIF to 2528x2528 ... 2590x2590 and a 20-frame one to 4096x4096 in
// centred squares passed the rule and were then refused as unwritten.
TEST(GifScaleRequest, TheBudgetsEdgeIsTheRulesAndTheLibrarys)
{
    using Util::GIF::ScaleBytes;
    using Util::GIF::ScaleSource;
    struct Row {
        const char* what;
        ScaleSource source;
        int whole;
    };
    const Row rows[] = {
        { "40 frames, whole", { 8, 8, CXIMAGE_FORMAT_GIF, 40, 0 }, 1 },
        { "40 frames, square", { 8, 8, CXIMAGE_FORMAT_GIF, 40, 0 }, 0 },
        { "20 frames, square", { 8, 8, CXIMAGE_FORMAT_GIF, 20, 0 }, 0 },
        { "a BMP of 8000x8000", { 8000, 8000, CXIMAGE_FORMAT_BMP, 0, 0 }, 0 },
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        int32_t side = 1;
        while (side < Util::GIF::kMaxRequestSide
            && ScaleBytes(row.source, side + 1, side + 1) <= Util::GIF::kFrameBudgetBytes)
            ++side;
        ASSERT_LT(int64_t(side + 1) * (side + 1), Util::GIF::kMaxRequestPixels) << "the pixel limit comes first";
        EXPECT_EQ(Util::GIF::CheckScale(row.source, side, side, row.whole != 0), ScaleRefusal::None);
        EXPECT_EQ(Util::GIF::CheckScale(row.source, side + 1, side + 1, row.whole != 0), ScaleRefusal::OverBudget);
        if (row.source.type != CXIMAGE_FORMAT_GIF)
            continue;
        // Each scaled frame is counted at 4 bytes a pixel in either mode.
        EXPECT_GE(ScaleBytes(row.source, side, side), uint64_t(row.source.frames) * side * side * 4);
        const auto source = CountedAnimation(8, 8, row.source.frames);
        ASSERT_NE(source, nullptr);
        CxMemFile dst;
        const Util::GIF::Outcome over = Util::GIF::ScaleStream(source.get(), &dst, side + 1, side + 1, row.whole != 0);
        EXPECT_EQ(over.failure, Failure::OverBudget);
        EXPECT_EQ(dst.WriteCalls(), 0u);
    }
    // The sizes the old rule let through.
    const ScaleSource forty { 8, 8, CXIMAGE_FORMAT_GIF, 40, 0 };
    for (int32_t side : { 2529, 2560, 2590 })
        EXPECT_EQ(Util::GIF::CheckScale(forty, side, side, true), ScaleRefusal::OverBudget) << side;
    const ScaleSource twenty { 8, 8, CXIMAGE_FORMAT_GIF, 20, 0 };
    EXPECT_EQ(Util::GIF::CheckScale(twenty, 4096, 4096, false), ScaleRefusal::OverBudget);
}

TEST(GifScaleRequest, FortyFramesAreScaledFortyOneRefused)
{
    for (int whole : { 1, 0 }) {
        // Both sides of the limit, in both modes. The output is so small that memory cannot be the
        // reason for the refusal.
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
    // The last three rows begin like a GIF, a BMP and a JPEG but end before any picture data, so
    // recognising the first bytes must not be enough. The PNG row has a full signature and only
    // the start of its header chunk.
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
    // The casts pick the stream overload, as a bare nullptr would fit the path overload equally
    // well. With no output the source must not even be read, which is why its position is still 0
    // afterwards.
    EXPECT_EQ(GIFScale(static_cast<CxFile*>(nullptr), &dst, 15, 10, 1), kRefused);
    EXPECT_EQ(GIFScale(&src, static_cast<CxFile*>(nullptr), 15, 10, 1), kRefused);
    EXPECT_EQ(src.Tell(), 0);
    EXPECT_EQ(dst.WriteCalls(), 0u);
}

// The headers of a 24-bit BMP of width x height, with one row of pixels at most.
std::vector<uint8_t> TinyBmpHeader(uint32_t width, uint32_t height)
{
    std::vector<uint8_t> out;
    auto put = [&out](uint32_t v, int bytes) {
        for (int b = 0; b < bytes; ++b)
            out.push_back(uint8_t(v >> (8 * b)));
    };
    const uint32_t stride = (width * 3 + 3) & ~3u;
    out.push_back('B');
    out.push_back('M');
    put(54 + stride * height, 4);
    put(0, 4);
    put(54, 4);
    put(40, 4);
    put(width, 4);
    put(height, 4);
    put(1, 2);
    put(24, 2);
    put(0, 4);
    put(stride * height, 4);
    put(2835, 4);
    put(2835, 4);
    put(0, 4);
    put(0, 4);
    out.resize(out.size() + std::min<uint32_t>(stride, 4096), 0x80);
    return out;
}

// A BMP whose RLE stream skips pixels: 4x2, palette red and blue; the lower row is four red
// pixels, the upper one two blue ones and then the end of the line, which leaves two unset.
std::vector<uint8_t> RleBmpWithSkippedPixels()
{
    const std::vector<uint8_t> rle = { 4, 0, 0, 0, 2, 1, 0, 0, 0, 1 };
    std::vector<uint8_t> out;
    auto put = [&out](uint32_t v, int bytes) {
        for (int b = 0; b < bytes; ++b)
            out.push_back(uint8_t(v >> (8 * b)));
    };
    const uint32_t offset = 14 + 40 + 2 * 4;
    out.push_back('B');
    out.push_back('M');
    put(offset + uint32_t(rle.size()), 4);
    put(0, 4);
    put(offset, 4);
    put(40, 4);
    put(4, 4); // width
    put(2, 4); // height, bottom-up
    put(1, 2);
    put(8, 2);
    put(1, 4); // RLE8
    put(uint32_t(rle.size()), 4);
    put(2835, 4);
    put(2835, 4);
    put(2, 4); // colours used
    put(0, 4);
    put(0x00FF0000, 4); // red, as blue, green, red, reserved
    put(0x000000FF, 4); // blue
    out.insert(out.end(), rle.begin(), rle.end());
    return out;
}

// A single picture's transparent entry comes out white, in both modes, and without transparency.
TEST(GifScaleSingle, TransparentPixelsComeOutWhite)
{
    const std::vector<uint8_t> source = RleBmpWithSkippedPixels();
    const CxImage decoded = DecodePicture(source);
    ASSERT_EQ(decoded.GetWidth(), 4u);
    ASSERT_GE(decoded.GetTransIndex(), 0) << "the skipped pixels are transparent";
    for (int whole : { 1, 0 }) {
        SCOPED_TRACE(whole ? "whole" : "square");
        const int side = whole ? 4 : 2;
        const StreamRun run = ScaleBytes(source, side == 4 ? 4 : 2, 2, whole);
        ASSERT_EQ(run.result, kDone);
        const CxImage out = DecodePicture(run.out);
        ASSERT_EQ(out.GetWidth(), uint32_t(side));
        EXPECT_LT(out.GetTransIndex(), 0);
        // Top-down rows: row 0 is the upper one, whose right half was skipped.
        const RGBQUAD white { 255, 255, 255, 0 };
        const RGBQUAD red { 0, 0, 255, 0 };
        EXPECT_TRUE(Near(out.GetPixelColor(side - 1, 0, false), white, 0));
        EXPECT_TRUE(Near(out.GetPixelColor(side - 1, 1, false), red, 0));
    }
}

// A namespace whose source changes after it was first opened, as a file replaced between the
// probe and the load; "out" is kept in `written`.
class ReplacedSource final : public IZuNamespace {
public:
    static constexpr const wchar_t* kPrefix = L"Swap:";
    ReplacedSource(std::vector<uint8_t> first, std::vector<uint8_t> later)
        : m_first(std::move(first))
        , m_later(std::move(later))
    {
        m_mounted = FS::MountNamespace(kPrefix, this);
    }
    ~ReplacedSource() override
    {
        if (m_mounted)
            FS::UnmountNamespace(kPrefix);
    }
    bool Mounted() const { return m_mounted; }
    int32_t CreateFile(const wchar_t* path, unsigned long mode, IZuFile** file) override
    {
        const bool writing = (mode & FS::kOpenWrite) == FS::kOpenWrite;
        if (writing) {
            *file = new MemoryFile({}, true, m_log, "out", written);
            return ZU_S_OK;
        }
        (void)path;
        *file = new MemoryFile(m_opens++ == 0 ? m_first : m_later, false, m_log, "src", m_unused);
        return ZU_S_OK;
    }
    std::vector<uint8_t> written;

private:
    std::vector<uint8_t> m_first, m_later, m_unused;
    FakeLog m_log;
    int m_opens = 0;
    bool m_mounted = false;
};

// A stream whose bytes change when it is sought back to its start, as a file replaced between
// the probe and the load.
class ReplacedStream final : public CxFile {
public:
    ReplacedStream(std::vector<uint8_t> first, std::vector<uint8_t> later)
        : m_later(std::move(later))
        , m_inner(std::make_unique<CxMemFile>(first.data(), uint32_t(first.size())))
    {
    }
    bool Close() override { return m_inner->Close(); }
    uint32_t Read(void* buffer, uint32_t size, uint32_t count) override { return m_inner->Read(buffer, size, count); }
    uint32_t Write(const void*, uint32_t, uint32_t) override { return 0; }
    bool Seek(int32_t offset, int32_t origin) override
    {
        m_inner = std::make_unique<CxMemFile>(m_later.data(), uint32_t(m_later.size()));
        return m_inner->Seek(offset, origin);
    }
    int32_t Tell() override { return m_inner->Tell(); }
    int32_t Size() override { return m_inner->Size(); }
    bool Flush() override { return false; }
    bool Eof() override { return m_inner->Eof(); }
    int32_t Error() override { return 0; }
    int32_t GetC() override { return m_inner->GetC(); }

private:
    std::vector<uint8_t> m_later;
    std::unique_ptr<CxMemFile> m_inner;
};

// The frame limit holds for the frames that are scaled, not only for those the probe counted.
TEST(GifScaleRequest, TheFrameLimitHoldsForTheFramesLoaded)
{
    const std::vector<uint8_t> two = CountedAnimation(8, 8, 2)->Data();
    const std::vector<uint8_t> many = CountedAnimation(8, 8, 41)->Data();
    for (int whole : { 1, 0 }) {
        SCOPED_TRACE(whole ? "whole" : "square");
        ReplacedSource host(two, many);
        ASSERT_TRUE(host.Mounted());
        const std::wstring src = std::wstring(ReplacedSource::kPrefix) + L"src.gif";
        const std::wstring out = std::wstring(ReplacedSource::kPrefix) + L"out.gif";
        EXPECT_EQ(GIFScale(src.c_str(), out.c_str(), 4, 4, whole), kRefused);
        EXPECT_TRUE(host.written.empty());

        ReplacedStream stream(two, many);
        CxMemFile dst;
        EXPECT_EQ(Util::GIF::ScaleStream(&stream, &dst, 4, 4, whole != 0).failure, Failure::TooManyFrames);
        EXPECT_EQ(dst.WriteCalls(), 0u);
    }
    // The other way round the frames loaded are taken.
    ReplacedSource host(many, two);
    EXPECT_EQ(GIFScale(L"Swap:src.gif", L"Swap:out.gif", 4, 4, 1), kRefused);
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
    // The start is half the excess, rounded down. For 301 x 200 the excess is 101, so 50 columns
    // go on the left and 51 on the right; for 31 x 20 it is 11, giving 5 and 6.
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
            // Only the longer side is cut, so the colour depends on the position along that side
            // alone. In the first row columns 0 to 49 are red, 50 to 249 green and 250 to 300
            // blue.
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
            // The largest distance from pure green in any channel of any pixel. A cut that is off
            // by one line brings in a full line of red or blue and drives this to about 255, far
            // above the small allowance for rounding.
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
    // JPEG coding is lossy, so a comparison pixel by pixel suits only these two kinds.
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
            // ASSERT stops at the first wrong pixel; otherwise one shifted picture could report up
            // to 620 failures for each frame.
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
    // Tell still gives a true position, so a caller can note where it started; only the attempt to
    // return there fails.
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
        // 20 x 20 to 10 x 10 satisfies the size rules in both modes, so the 1 below can only come
        // from the load that follows the probe.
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
    // These hold the test to the case it is meant for: an indexed first frame would send the
    // squares through the palette route and still pass.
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
            // 30 x 20 goes to 15 x 10 as a whole and to 10 x 10 as a square. Both requests are
            // valid, so the refusal has to come from the failed writing.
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

    // Each test gets a fresh fixture object and so a directory of its own. The tests that count
    // directory entries depend on that.
    TempDir m_dir;
};

TEST_F(GifScalePaths, RefusalsLeaveTheOutputAsItWas)
{
    const std::filesystem::path bmp = Put("still.bmp", SourceBytes(Kind::Bmp, 300, 200, Stripes));
    const std::filesystem::path gif41 = Put("many.gif", CountedAnimation(4, 4, 41)->Data());
    const std::filesystem::path text = Put("notes.txt", { 'G', 'I', 'F', '?', '\n' });
    const std::filesystem::path missing = m_dir / "missing.gif";
    // Holds a zero byte and 0xFF, so the comparison covers the exact bytes and not just text.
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
    // The three sources and the output. The count shows that no refused call created the missing
    // source or left a temporary file behind.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(m_dir.Path()), {}), 4);
}

// Nothing written is not success: the encoder's writes go nowhere and it says so.
TEST_F(GifScalePaths, AnOutputThatCannotBeOpenedGivesOne)
{
    for (Kind kind : { Kind::Bmp, Kind::Gif }) {
        SCOPED_TRACE(KindName(kind));
        const std::wstring src = Wide(Put("src.pic", SourceBytes(kind, 30, 20, Stripes)));
        // The first call has no output path at all, the second one in a directory that does not
        // exist. Both sizes are valid for the 30 x 20 source.
        EXPECT_EQ(GIFScale(src.c_str(), static_cast<const wchar_t*>(nullptr), 15, 10, 1), kRefused);
        EXPECT_EQ(GIFScale(src.c_str(), Wide(m_dir / "no-such-dir" / "out.pic").c_str(), 10, 10, 0), kRefused);
    }
    // Only the source, which both rounds write under the same name: neither an output nor the
    // missing directory was created.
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
        // The bytes from the path overload are the reference; both stream runs below have to match
        // them exactly.
        const std::vector<uint8_t> byPath = ReadBytes(dst);
        ASSERT_FALSE(byPath.empty());
        EXPECT_EQ(ScaleBytes(bytes, row.width, row.height, row.whole).out, byPath);

        // A source stream that starts inside a larger file is read again from where it started.
        std::vector<uint8_t> padded(37 + bytes.size(), 0xEE);
        std::copy(bytes.begin(), bytes.end(), padded.begin() + 37);
        CxMemFile offset(padded.data(), static_cast<uint32_t>(padded.size()));
        // The probe moves the stream on, and the second read must return to 37 and not to 0, where
        // it would meet only filler bytes.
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
            // Made absolute because the prefix is put directly in front of it, so the rest must
            // name the file without help from the current directory.
            const std::filesystem::path hosted = std::filesystem::absolute(m_dir / "hosted.pic");
            const int width = whole ? 15 : 10;
            ASSERT_EQ(GIFScale(Wide(src).c_str(), Wide(plain).c_str(), width, 10, whole), kDone);
            ASSERT_EQ(GIFScale((L"OSRoot:" + Wide(src)).c_str(), (L"OSRoot:" + Wide(hosted)).c_str(), width, 10, whole),
                kDone);
            // Guards the comparison after it, which two empty or missing files would also pass.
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

// --- A commit that fails ---------------------------------------------------------------------

#if !defined(_WIN32)
// A path of exactly length bytes under dir, through folders of long names: its temporary's path
// is 14 bytes longer than the path, past PATH_MAX, while a plain create of the path works.
std::filesystem::path PathOfLength(const std::filesystem::path& dir, size_t length)
{
    std::string path = dir.string();
    while (path.size() + 1 + 200 + 1 + 16 < length) {
        path += "/" + std::string(200, 'd');
        std::filesystem::create_directory(path);
    }
    path += "/";
    path += std::string(length - path.size() - 4, 'f') + ".gif";
    return path;
}
#endif

TEST_F(GifScalePaths, ADestinationNearThePathLimitIsWritten)
{
#if defined(_WIN32)
    GTEST_SKIP() << "PATH_MAX is POSIX's";
#else
    const std::wstring src = Wide(Put("src.gif", SourceBytes(Kind::Gif, 30, 20, Stripes)));
    for (size_t length : { size_t(4082), size_t(4095) }) {
        SCOPED_TRACE(length);
        const std::filesystem::path base = m_dir / std::to_string(length);
        std::filesystem::create_directory(base);
        const std::filesystem::path dst = PathOfLength(base, length);
        ASSERT_EQ(dst.string().size(), length);
        EXPECT_EQ(GIFScale(src.c_str(), Wide(dst).c_str(), 15, 10, 1), kDone);
        EXPECT_EQ(DecodeInfo(ReadBytes(dst)).width, 15u);
    }
#endif
}

// "Trap:" + an OS path: the OS file, whose folder is removed when its writer marks the content
// complete, after the last write and before the close that commits it.
class FolderRemovedBeforeTheCommit final : public IZuNamespace {
public:
    static constexpr const wchar_t* kPrefix = L"Trap:";
    explicit FolderRemovedBeforeTheCommit(std::filesystem::path folder)
        : m_folder(std::move(folder))
    {
        m_mounted = FS::MountNamespace(kPrefix, this);
    }
    ~FolderRemovedBeforeTheCommit() override
    {
        if (m_mounted)
            FS::UnmountNamespace(kPrefix);
    }
    bool Mounted() const { return m_mounted; }
    int32_t CreateFile(const wchar_t* path, unsigned long mode, IZuFile** file) override
    {
        IZuFile* real = nullptr;
        const std::wstring os = std::wstring(FS::kOSRoot) + (path + std::wcslen(kPrefix));
        const int32_t result = FS::CreateFileW(os.c_str(), mode, &real);
        if (real != nullptr)
            *file = (mode & FS::kOpenWrite) == FS::kOpenWrite ? new Trapped(real, m_folder) : real;
        return result;
    }

private:
    class Trapped final : public CZuObject<IZuFile> {
    public:
        Trapped(IZuFile* real, std::filesystem::path folder)
            : m_real(real)
            , m_folder(std::move(folder))
        {
        }
        int32_t GetPosition(uint64_t* position) override { return m_real->GetPosition(position); }
        int32_t SetPosition(int32_t offset, int32_t origin, int32_t* status) override
        {
            return m_real->SetPosition(offset, origin, status);
        }
        int32_t GetSize(int32_t* size) override { return m_real->GetSize(size); }
        int32_t ReadBuffer(IZuBuffer* buffer, int32_t* count) override { return m_real->ReadBuffer(buffer, count); }
        int32_t WriteBuffer(IZuBuffer* buffer) override { return m_real->WriteBuffer(buffer); }
        int32_t SetFlag(int32_t flag) override
        {
            if (flag == 1)
                std::filesystem::remove_all(m_folder);
            return m_real->SetFlag(flag);
        }
        int32_t Close() override { return m_real->Close(); }

    private:
        ~Trapped() override = default;
        CZuPtr<IZuFile> m_real;
        std::filesystem::path m_folder;
    };

    std::filesystem::path m_folder;
    bool m_mounted = false;
};

TEST_F(GifScalePaths, AFolderRemovedWhileTheCallRunsGivesOne)
{
#if defined(_WIN32)
    GTEST_SKIP() << "Windows does not remove a folder that holds an open file";
#else
    const std::filesystem::path folder = m_dir / "out";
    FolderRemovedBeforeTheCommit trap(folder);
    ASSERT_TRUE(trap.Mounted());
    for (Kind kind : { Kind::Bmp, Kind::Gif }) {
        SCOPED_TRACE(KindName(kind));
        const std::wstring src = Wide(Put("src.pic", SourceBytes(kind, 30, 20, Stripes)));
        ASSERT_TRUE(std::filesystem::create_directory(folder));
        const std::wstring dst = std::wstring(FolderRemovedBeforeTheCommit::kPrefix) + Wide(folder / "o.pic");
        EXPECT_EQ(GIFScale(src.c_str(), dst.c_str(), 15, 10, 1), kRefused);
        EXPECT_FALSE(std::filesystem::exists(folder));

        ASSERT_TRUE(std::filesystem::create_directory(folder));
        const Util::GIF::Outcome outcome = Util::GIF::ScaleFile(src.c_str(), dst.c_str(), 15, 10, true);
        EXPECT_EQ(outcome.failure, Failure::CannotWrite);
        EXPECT_EQ(outcome.error, ENOENT);
    }
#endif
}

#if defined(__linux__)
// A folder's size on disk, which grows by whole blocks as entries are added.
off_t FolderBytes(const std::filesystem::path& folder)
{
    struct stat info;
    return stat(folder.c_str(), &info) == 0 ? info.st_size : -1;
}

// Writes 1 KiB blocks to new files in dir until the volume takes no more.
void FillVolume(const std::filesystem::path& dir)
{
    const std::vector<char> block(1024, 'x');
    for (int k = 0; k < 8; ++k) {
        FILE* f = std::fopen((dir / ("filler" + std::to_string(k))).string().c_str(), "wb");
        if (f == nullptr)
            return;
        std::setvbuf(f, nullptr, _IONBF, 0);
        while (std::fwrite(block.data(), 1, block.size(), f) == block.size()) { }
        std::fclose(f);
        sync();
    }
}

// A folder whose one block is full of entries as long as the temporary's name, on a volume that
// has room for the output's bytes and no block more: the output is written, but its name needs a
// new folder block at the commit (cp of the same file fails at its create).
TEST_F(GifScalePaths, AVolumeFullOnlyAtTheCommitGivesOne)
{
    if (geteuid() != 0)
        GTEST_SKIP() << "mounting a volume needs root";
    namespace fs = std::filesystem;
    const fs::path image = m_dir / "volume.img";
    const fs::path mount = m_dir / "volume";
    fs::create_directory(mount);
    WriteBytes(image, {});
    fs::resize_file(image, 4 << 20);
    const std::string quiet = " >/dev/null 2>&1";
    if (std::system(("mkfs.ext4 -q -F -b 1024 -m 0 -O ^has_journal '" + image.string() + "'" + quiet).c_str()) != 0)
        GTEST_SKIP() << "mkfs.ext4 is not installed";
    if (std::system(("mount -o loop '" + image.string() + "' '" + mount.string() + "'" + quiet).c_str()) != 0)
        GTEST_SKIP() << "this machine does not let the test mount a loop device";
    struct Unmount {
        std::string at;
        ~Unmount() { (void)std::system(("umount '" + at + "' >/dev/null 2>&1").c_str()); }
    } unmount { mount.string() };

    const std::vector<uint8_t> source = SourceBytes(Kind::Gif, 30, 20, Stripes);
    const std::wstring src = Wide(Put("src.gif", source));
    const size_t outputBytes = ScaleBytes(source, 15, 10, 1).out.size();
    ASSERT_GT(outputBytes, 0u);
    // The temporary of "o.gif" is named ".o.gif.XXXXXXXX.tmp": 19 bytes, as these.
    auto entry = [](int i) {
        const std::string digits = std::to_string(i);
        return "f" + std::string(18 - digits.size(), '0') + digits;
    };
    const fs::path probe = mount / "probe";
    const fs::path folder = mount / "out";
    fs::create_directory(probe);
    fs::create_directory(folder);
    const off_t oneBlock = FolderBytes(probe);
    int fit = 0;
    while (WriteBytes(probe / entry(fit), {}) && FolderBytes(probe) == oneBlock)
        ++fit;
    for (int i = 0; i < fit; ++i)
        ASSERT_TRUE(WriteBytes(folder / entry(i), {}));
    ASSERT_EQ(FolderBytes(folder), oneBlock);
    const fs::path reserve = mount / "reserve";
    WriteBytes(reserve, std::vector<uint8_t>((outputBytes + 1023) / 1024 * 1024, 1));
    sync();
    FillVolume(mount);
    fs::remove(reserve);
    sync();

    const fs::path dst = folder / "o.gif";
    EXPECT_EQ(GIFScale(src.c_str(), Wide(dst).c_str(), 15, 10, 1), kRefused);
    const Util::GIF::Outcome outcome = Util::GIF::ScaleFile(src.c_str(), Wide(dst).c_str(), 15, 10, true);
    EXPECT_EQ(outcome.failure, Failure::CannotWrite);
    EXPECT_EQ(outcome.error, ENOSPC);
    EXPECT_FALSE(fs::exists(dst));
    EXPECT_EQ(std::distance(fs::directory_iterator(folder), {}), fit) << "a temporary was left";
}
#endif

// A caller's output stream that closes without committing: the animation, whose stream the call
// closes, is not done, and the host's reason comes out; a single picture's stays open for the
// caller, whose own Close tells.
TEST(GifScaleHost, ACallersStreamThatFailsToCommitGivesOne)
{
    FakeNamespace host;
    ASSERT_TRUE(host.Mounted());
    host.script.closeResult = ZuFromErrno(ENOSPC);
    for (Kind kind : { Kind::Gif, Kind::Bmp }) {
        SCOPED_TRACE(KindName(kind));
        const std::vector<uint8_t> bytes = SourceBytes(kind, 30, 20, Stripes);
        CxMemFile src(bytes.data(), static_cast<uint32_t>(bytes.size()));
        CxHostFile dst(L"Test:out", FS::kOpenWrite);
        const Util::GIF::Outcome outcome = Util::GIF::ScaleStream(&src, &dst, 15, 10, true);
        if (kind == Kind::Gif) {
            EXPECT_EQ(outcome.failure, Failure::CannotWrite);
            EXPECT_EQ(outcome.error, ENOSPC);
        } else {
            EXPECT_TRUE(outcome.Done());
            EXPECT_FALSE(dst.Close());
        }
    }
}

// A picture past the kit's limits is one, and is named so: a BMP that says it is 70000 wide.
TEST(GifScaleRequest, ASourcePastTheKitsLimitsIsNamedSo)
{
    std::vector<uint8_t> bmp = TinyBmpHeader(70000, 1);
    CxMemFile src(bmp.data(), static_cast<uint32_t>(bmp.size()));
    CxMemFile dst;
    EXPECT_EQ(Util::GIF::ScaleStream(&src, &dst, 10, 10, false).failure, Failure::SourceTooLarge);
    EXPECT_EQ(dst.WriteCalls(), 0u);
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
    // Each source is opened once for the probe and again for the work. A single picture stays open
    // until the output is released, whereas an animation is fully loaded and released before the
    // output is opened. A refused size ends after the probe, and a source that cannot be opened
    // has nothing to release.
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
        // The log and the output are shared by all rows, so both are emptied; otherwise a row
        // could be judged by the events or the picture of the one before it.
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
        // Put back for each kind, because the open in the previous round made the host forget it.
        // The probe finds the file and the second open does not.
        host.files["once"] = SourceBytes(kind, 30, 20, Stripes);
        host.log.events.clear();
        EXPECT_EQ(GIFScale((prefix + L"once").c_str(), (prefix + L"out").c_str(), 15, 10, 1), kRefused);
        // rfind with position 0 tests for a prefix: it gives 0 only if the event begins with these
        // words, whatever flags follow them.
        for (const std::string& event : host.log.events)
            EXPECT_NE(event.rfind("open out", 0), 0u) << "the output was opened";
    }
}

} // namespace
