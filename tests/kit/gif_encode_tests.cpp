// GIF encoding: round trips through the decoder, tables, transparency, loop counts, refusals.

#include <gtest/gtest.h>

#include <gif_lib.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <functional>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include <TestSupport.h>

#include <UtilGif/kit/src/access.h>
#include <UtilGif/kit/ximage.h>
#include <UtilGif/kit/ximagegif.h>
#include <UtilGif/kit/ximagehelper.h>
#include <UtilGif/kit/xmemfile.h>

#include "GifFixtures.h"
#include "RecordingFile.h"

namespace {

using GifFixtures::Bytes;
using GifFixtures::FrameArray;
using GifFixtures::Load;
using GifFixtures::Rgba;

// Builds small synthetic frames, encodes them to GIF in memory, and checks the bytes or the frames
// decoded back from them. Frame builders turn a pattern function or a seeded generator into
// images. EncodeFrames then sets up an encoder and returns the result, the file and the number of
// writes, and Load decodes the file for comparison. Where decoding alone would hide a difference,
// the compressed data is also compared with what giflib writes for the same indices. The refusal
// tests pass a RecordingFile or an ArraySource to see what was written or asked for. Encoders take
// raw pointers, so the tests keep the owning images alive alongside.
constexpr int32_t kW = 6;
constexpr int32_t kH = 4;
using Pattern = std::function<uint8_t(int32_t x, int32_t y, int frame)>;

// An indexed frame: entry i is (i * 40, 255 - i * 40, palette * 10), pixel (x, y) = pattern.
std::unique_ptr<CxImage> Indexed(int frame, int palette, uint32_t colours, int32_t trans, const Pattern& pattern)
{
    // RGBQUAD is filled blue first, so `palette` changes just the blue byte: entry 2 of palette 1
    // is red 80, green 175, blue 10. Two frames with different `palette` values thus have the same
    // indices but tables that can't be shared.
    auto im = std::make_unique<CxImage>();
    // The gtest ASSERT macros return from the function without a value, so a helper that returns a
    // pointer has to use EXPECT.
    EXPECT_TRUE(im->Create(kW, kH, 8, 0));
    // All 256 entries are set although `colours` may be 3. The products wrap at a byte: entry 7
    // has red 280 - 256 = 24.
    for (uint32_t i = 0; i < 256; ++i)
        im->SetPaletteColor(uint8_t(i), RGBQUAD { uint8_t(palette * 10), uint8_t(255 - i * 40), uint8_t(i * 40), 0 });
    // The colour count is set directly, after the entries, so that the frame claims `colours`
    // entries. This is what the expected table sizes rest on: 3 colours need a 2-bit table of 4
    // entries.
    CxImageAccess::NumColors(*im) = colours;
    for (int32_t y = 0; y < kH; ++y)
        for (int32_t x = 0; x < kW; ++x)
            im->SetPixelIndex(x, y, pattern(x, y, frame));
    // A `trans` of -1 means that no index is transparent.
    im->SetTransIndex(trans);
    // Delays of 10, 20, 30 differ from frame to frame, so a delay attached to the wrong frame
    // shows up in the round trip.
    im->SetFrameDelay(uint32_t(10 * (frame + 1)));
    return im;
}

// A 24-bit frame with an alpha plane: colour from the pattern's value, transparent where it is 0.
std::unique_ptr<CxImage> Rgb24(int frame, const Pattern& pattern)
{
    auto im = std::make_unique<CxImage>();
    EXPECT_TRUE(im->Create(kW, kH, 24, 0));
    EXPECT_TRUE(im->AlphaCreate());
    for (int32_t y = 0; y < kH; ++y)
        for (int32_t x = 0; x < kW; ++x) {
            const uint8_t v = pattern(x, y, frame);
            // The final `true` makes the call store the alpha byte too. A pattern value of 3 gives
            // red 60, green 110, blue 150, opaque; 0 gives green 200 with alpha 0.
            im->SetPixelColor(
                x, y, RGBQUAD { uint8_t(v * 50), uint8_t(200 - v * 30), uint8_t(v * 20), uint8_t(v ? 255 : 0) }, true);
        }
    im->SetFrameDelay(uint32_t(5 + frame));
    return im;
}

struct Encoded {
    bool ok = false;
    Bytes file;
    uint32_t writes = 0;
};

// Runs the array form of Encode with a new encoder each time, so no setting carries over between
// calls. A `loops` of -1 leaves the count to the first frame, and a `forcedTrans` of -1 forces no
// transparent index. The result is returned in `ok`, not asserted, so callers must check it before
// they use `file`.
Encoded EncodeFrames(
    std::vector<CxImage*> frames, int32_t loops, int32_t disposal, bool local = false, int32_t forcedTrans = -1)
{
    CxImageGIF gif;
    gif.SetLoops(loops);
    gif.SetDisposalMethod(disposal);
    gif.SetTransIndex(forcedTrans);
    CxMemFile out;
    Encoded e;
    // data() of an empty vector need not be null, so the null array is passed explicitly.
    e.ok = gif.Encode(&out, frames.empty() ? nullptr : frames.data(), int32_t(frames.size()), local);
    e.file = out.Data();
    e.writes = out.WriteCalls();
    return e;
}

size_t LocalTables(const Bytes& gif)
{
    const GifFixtures::GifInfo info = GifFixtures::InspectGif(gif);
    return size_t(std::count_if(
        info.frames.begin(), info.frames.end(), [](const GifFixtures::GifFrameInfo& f) { return f.localTable; }));
}

// Indices stay in 0 to 2, which fits the 3-colour frames; adding `f` shifts the stripes so that
// successive frames differ.
const Pattern kStripes = [](int32_t x, int32_t y, int f) { return uint8_t((x + y + f) % 3); };
// Indices stay in 0 to 3, so frames drawn with this need 4 colours. Pixel (1, 2) of frame 0 is (7
// + 6) % 4 = 1, and pixel (0, 0) is 0, the value the tests use as transparent.
const Pattern kHoles = [](int32_t x, int32_t y, int f) { return uint8_t((x * 7 + y * 3 + f) % 4); };

TEST(GifEncode, RoundTripKeepsFrames)
{
    // One kind of animation with the layout its file must have: either a global table of
    // `tableBits` bits and no local ones, or a local table for each of the three frames and
    // `tableBits` 0.
    struct Row {
        const char* what;
        std::function<std::unique_ptr<CxImage>(int)> make;
        int32_t disposal;
        bool local;
        size_t localTables; // in the written file
        uint32_t tableBits; // of the global table, or 0 when there is none
        uint32_t decodedBpp;
    };
    // The second row differs from the first in `local` alone, and the third in its palettes (and
    // disposal), so both ways of ending up with local tables are covered. The 24-bit row also
    // expects 8-bit frames back, since GIF stores indices.
    const Row kRows[] = {
        { "shared palette: one global table", [](int f) { return Indexed(f, 0, 3, -1, kStripes); }, 1, false, 0, 2, 8 },
        { "shared palette, local tables asked", [](int f) { return Indexed(f, 0, 3, -1, kStripes); }, 1, true, 3, 0,
            8 },
        { "a palette per frame", [](int f) { return Indexed(f, f, 3, -1, kStripes); }, 0, false, 3, 0, 8 },
        { "transparent index", [](int f) { return Indexed(f, 0, 4, 0, kHoles); }, 2, false, 0, 2, 8 },
        { "24-bit with alpha", [](int f) { return Rgb24(f, kHoles); }, 2, false, 3, 0, 8 },
    };
    for (const Row& row : kRows) {
        SCOPED_TRACE(row.what);
        // Owns the images; `ptrs` borrows them for the encoder, and they are needed again below as
        // the expected values.
        std::vector<std::unique_ptr<CxImage>> frames;
        std::vector<CxImage*> ptrs;
        for (int f = 0; f < 3; ++f) {
            frames.push_back(row.make(f));
            ptrs.push_back(frames.back().get());
        }
        const Encoded e = EncodeFrames(ptrs, 4, row.disposal, row.local);
        ASSERT_TRUE(e.ok);
        EXPECT_EQ(e.writes, 1u);
        EXPECT_EQ(LocalTables(e.file), row.localTables);
        // Byte 10 is the packed field of the screen descriptor, after the 6-byte signature and two
        // 16-bit sizes. Bit 7 says a global table follows and the low three bits hold its size in
        // bits less one: low bits of 1 mean 2 bits, 4 entries.
        EXPECT_EQ((e.file[10] & 0x80) ? uint32_t(e.file[10] & 7) + 1 : 0u, row.tableBits);
        const FrameArray back = Load(e.file);
        ASSERT_EQ(back.count, 3);
        for (int f = 0; f < 3; ++f) {
            SCOPED_TRACE(f);
            const CxImage& got = back.frames[f];
            EXPECT_EQ(Rgba(got), Rgba(*frames[size_t(f)]));
            EXPECT_EQ(got.GetFrameDelay(), frames[size_t(f)]->GetFrameDelay());
            EXPECT_EQ(got.GetGifDisposal(), uint8_t(row.disposal));
            EXPECT_EQ(got.GetGifLoops(), 4);
            EXPECT_EQ(got.GetBpp(), row.decodedBpp);
        }
        // Decoding again and writing again changes nothing.
        std::vector<CxImage*> again;
        for (int f = 0; f < 3; ++f)
            again.push_back(&back.frames[f]);
        // Passing -1 takes the loop count from the first decoded frame, which carries the 4
        // written before. An equal file therefore also shows that the count survived decoding.
        const Encoded e2 = EncodeFrames(again, -1, row.disposal, row.local);
        ASSERT_TRUE(e2.ok);
        EXPECT_EQ(e2.file, e.file);
    }
}

TEST(GifEncode, PhotographicFramesAreReducedWithSmallError)
{
    const auto path = BenchDir() / "photo.gif";
    UTILGIF_REQUIRE_DIR(BenchDir());
    const FrameArray src = Load(ReadBytes(path));
    ASSERT_GE(src.count, 2);
    std::vector<std::unique_ptr<CxImage>> rgb;
    std::vector<CxImage*> ptrs;
    for (int f = 0; f < 2; ++f) {
        // The copies are widened to 24 bits so that the encoder has to choose a palette itself;
        // `src` stays as decoded and serves as the reference.
        rgb.push_back(std::make_unique<CxImage>(src.frames[f]));
        ASSERT_TRUE(rgb.back()->IncreaseBpp(24));
        ptrs.push_back(rgb.back().get());
    }
    const Encoded e = EncodeFrames(ptrs, 0, 0);
    ASSERT_TRUE(e.ok);
    const FrameArray back = Load(e.file);
    ASSERT_EQ(back.count, 2);
    for (int f = 0; f < 2; ++f) {
        const Bytes a = Rgba(src.frames[f]), b = Rgba(back.frames[f]);
        ASSERT_EQ(a.size(), b.size());
        double squared = 0;
        for (size_t i = 0; i < a.size(); ++i)
            squared += double(int(a[i]) - int(b[i])) * double(int(a[i]) - int(b[i]));
        // Peak signal-to-noise ratio over all bytes of the frame. The floor of 1.0 on the squared
        // error avoids a division by zero when the frames are identical. The limit of 30 dB below
        // allows a mean squared error of 255 * 255 / 1000, about 65, or roughly 8 levels a byte.
        const double psnr = 10 * std::log10(255.0 * 255.0 * double(a.size()) / std::max(squared, 1.0));
        EXPECT_GT(psnr, 30.0);
    }
}

TEST(GifEncode, LoopCount)
{
    // A `setLoops` of 0 or more overrides the frame's count, and -1 falls back to it. The first
    // row matters because 0 must count as a real setting, not as unset. 70000 doesn't fit the
    // 16-bit field of the loop block and is held at 65535, where plain truncation would give 4464.
    struct Row {
        int32_t setLoops, firstFrameLoops, decoded;
    };
    const Row kRows[] = {
        { 0, 5, 0 },
        { 7, 5, 7 },
        { -1, 5, 5 },
        { -1, 0, 0 },
        { -1, -1, -1 }, // no loop block in the source, none in the copy: it plays once
        { 70000, -1, 65535 },
    };
    for (const Row& row : kRows) {
        SCOPED_TRACE(testing::Message() << row.setLoops << " / " << row.firstFrameLoops);
        auto frame = Indexed(0, 0, 3, -1, kStripes);
        frame->SetGifLoops(row.firstFrameLoops);
        const Encoded e = EncodeFrames({ frame.get() }, row.setLoops, 0);
        ASSERT_TRUE(e.ok);
        const FrameArray back = Load(e.file);
        ASSERT_EQ(back.count, 1);
        EXPECT_EQ(back.frames[0].GetGifLoops(), row.decoded);
    }
}

TEST(GifEncode, EncoderTransIndexForcesTransparency)
{
    auto frame = Indexed(0, 0, 3, -1, kStripes);
    // The frame itself has no transparent index; the last argument sets index 1 on the encoder
    // instead.
    const Encoded e = EncodeFrames({ frame.get() }, 0, 0, false, 1);
    ASSERT_TRUE(e.ok);
    const FrameArray back = Load(e.file);
    ASSERT_EQ(back.count, 1);
    EXPECT_EQ(back.frames[0].GetTransIndex(), 1);
    // Pixels of index 1 must come back with alpha 0 and the rest with 255: (1, 0) is stripe 1 and
    // turns transparent, (0, 0) is stripe 0 and stays opaque.
    for (int32_t y = 0; y < kH; ++y)
        for (int32_t x = 0; x < kW; ++x)
            EXPECT_EQ(back.frames[0].GetPixelColor(x, y, true).rgbReserved, kStripes(x, y, 0) == 1 ? 0 : 255);
}

// A 256-colour frame of noise, which LZW cannot shrink: about 1.4 bytes a pixel.
std::unique_ptr<CxImage> Noise(int32_t w, int32_t h, uint32_t seed)
{
    auto im = std::make_unique<CxImage>();
    EXPECT_TRUE(im->Create(w, h, 8, 0));
    // The blue byte is the index itself, so all 256 entries differ and none can be merged with
    // another without changing the picture.
    for (uint32_t i = 0; i < 256; ++i)
        im->SetPaletteColor(uint8_t(i), RGBQUAD { uint8_t(i), uint8_t(i * 7), uint8_t(255 - i), 0 });
    CxImageAccess::NumColors(*im) = 256;
    for (uint8_t& v : CxImageAccess::Pixels(*im)) {
        // A linear congruential step with unsigned wraparound, so a given seed yields the same
        // picture on each run. The pixel comes from bits 16 to 23, because the low bits of such a
        // generator repeat after short periods.
        seed = seed * 1103515245u + 12345u;
        v = uint8_t(seed >> 16);
    }
    im->SetFrameDelay(4);
    return im;
}

TEST(GifEncode, RefusesWithoutWriting)
{
    auto good = Indexed(0, 0, 3, -1, kStripes);
    // Several chunks' worth of frames before the one that is refused.
    auto big = Noise(1200, 1200, 7);
    CxImage empty;
    CxImage grey;
    ASSERT_TRUE(grey.Create(2, 2, 8, 0));
    // `count` is kept apart from `frames` so that a row can pass a count that disagrees with the
    // array, such as 0 or -1 with a good frame, or 1 with a null array.
    struct Row {
        const char* what;
        std::vector<CxImage*> frames;
        int32_t count;
    };
    const Row kRows[] = {
        { "no frames", { good.get() }, 0 },
        { "negative count", { good.get() }, -1 },
        { "null array", {}, 1 },
        { "null frame", { good.get(), nullptr }, 2 },
        { "empty frame", { good.get(), &empty }, 2 },
        { "large frames, then a null one", { big.get(), big.get(), nullptr }, 3 },
        { "large frames, then an empty one", { big.get(), big.get(), &empty }, 3 },
    };
    for (const Row& row : kRows) {
        SCOPED_TRACE(row.what);
        CxImageGIF gif;
        RecordingFile out;
        // The row is const, so its vector yields pointers to const elements; the cast fits them to
        // Encode's parameter type.
        EXPECT_FALSE(
            gif.Encode(&out, row.frames.empty() ? nullptr : const_cast<CxImage**>(row.frames.data()), row.count));
        EXPECT_TRUE(out.writes.empty());
    }
    // The frame here is a valid picture, which leaves the null file as the reason for the refusal.
    CxImageGIF gif;
    CxImage* frames[] = { &grey };
    EXPECT_FALSE(gif.Encode(nullptr, frames, 1));
}

// Frames made one at a time from an array, counting what was asked for; null past `failAt`.
class ArraySource final : public CxGifFrameSource {
public:
    explicit ArraySource(const std::vector<CxImage*>& frames, int32_t failAt = INT32_MAX)
        : m_frames(frames)
        , m_failAt(failAt)
    {
    }
    // The index is logged before the bounds are tested, so refused requests count in `asked` as
    // well. Null is returned from `failAt` itself onwards: a `failAt` of 0 withholds the first
    // frame.
    const CxImage* Frame(int32_t index) override
    {
        asked.push_back(index);
        return index >= m_failAt || size_t(index) >= m_frames.size() ? nullptr : m_frames[size_t(index)];
    }
    std::vector<int32_t> asked;

private:
    // Held by reference, so the vector must outlive the source.
    const std::vector<CxImage*>& m_frames;
    const int32_t m_failAt;
};

TEST(GifEncode, FrameAtATimeWritesTheArrayFormsBytes)
{
    const Pattern solid = [](int32_t, int32_t, int) { return uint8_t(1); };
    std::vector<std::unique_ptr<CxImage>> own;
    // Hands ownership to `own` and returns the bare pointer. The pointer stays valid as `own`
    // grows, since a reallocation moves the unique_ptrs and not the images.
    auto keep = [&](std::unique_ptr<CxImage> im) {
        own.push_back(std::move(im));
        return own.back().get();
    };
    std::vector<CxImage*> shared, local, lateDiffer, rgb, oneFrame;
    // Frame 2 of `shared` has a transparent index while its neighbours have none, yet the palette
    // is the same. `lateDiffer` switches palette at frame 3, after three frames that could share a
    // table. `rgb` alternates fully opaque frames with ones that have transparent pixels.
    for (int f = 0; f < 5; ++f) {
        shared.push_back(keep(Indexed(f, 0, 3, f == 2 ? 1 : -1, kStripes)));
        local.push_back(keep(Indexed(f, f, 4, -1, kHoles)));
        lateDiffer.push_back(keep(Indexed(f, f < 3 ? 0 : 1, 3, -1, kStripes)));
        rgb.push_back(keep(Rgb24(f, f % 2 ? kHoles : solid)));
    }
    oneFrame.push_back(shared[0]);
    // Shared frames past the bytes held: the rest are looked at, then made again.
    std::vector<CxImage*> manyShared;
    // Nine frames of 1.1 million noise pixels come to roughly 14 MB of output, with a single
    // palette throughout.
    for (uint32_t f = 0; f < 9; ++f)
        manyShared.push_back(keep(Noise(1100, 1000, f + 1)));
    std::vector<CxImage*> manyThenDiffer = manyShared;
    manyThenDiffer.push_back(local[1]);
    auto differ = keep(Noise(1100, 1000, 99));
    // Entry 200 was blue 200, green 120, red 55. Changing this one entry in the tenth and last
    // frame means the tables can't be known to differ until that frame has been looked at.
    differ->SetPaletteColor(200, RGBQUAD { 1, 2, 3, 0 });
    manyThenDiffer.back() = differ;

    struct Row {
        const char* what;
        // A reference, not a copy: the check at the end of the loop identifies the large rows by
        // the address of their vector.
        const std::vector<CxImage*>& frames;
        int32_t loops;
        int32_t disposal;
        bool local;
        int32_t forcedTrans;
    };
    const Row kRows[] = {
        { "one table", shared, 0, 2, false, -1 },
        { "a table each", local, 3, 0, false, -1 },
        { "the fourth frame's table differs", lateDiffer, -1, 1, false, -1 },
        { "24-bit frames", rgb, 0, 2, false, 2 },
        { "local tables asked for", shared, 0, 2, true, -1 },
        { "one frame", oneFrame, 5, 0, false, -1 },
        { "shared past the bytes held", manyShared, 0, 2, false, -1 },
        { "shared past the bytes held, the last differs", manyThenDiffer, 0, 2, false, -1 },
    };
    for (const Row& row : kRows) {
        SCOPED_TRACE(row.what);
        // The array form's output is the reference; the encoder below must get the same four
        // settings or the bytes could differ for reasons unrelated to the source.
        const Encoded whole = EncodeFrames(row.frames, row.loops, row.disposal, row.local, row.forcedTrans);
        ASSERT_TRUE(whole.ok);
        CxImageGIF gif;
        gif.SetLoops(row.loops);
        gif.SetDisposalMethod(row.disposal);
        gif.SetTransIndex(row.forcedTrans);
        ArraySource source(row.frames);
        CxMemFile out;
        ASSERT_TRUE(gif.Encode(&out, source, int32_t(row.frames.size()), row.local));
        EXPECT_EQ(out.Data(), whole.file);
        // Made again only after the held bytes ran out.
        const bool again = &row.frames == &manyShared || &row.frames == &manyThenDiffer;
        // The seven smaller or shorter cases aside, a count above the number of frames proves that
        // some were requested twice. For the small rows the test requires no more requests than
        // there are frames, so a source that is costly to run isn't asked again needlessly.
        EXPECT_EQ(source.asked.size() > row.frames.size(), again);
    }
}

TEST(GifEncode, FrameAtATimeRefusals)
{
    auto good = Indexed(0, 0, 3, -1, kStripes);
    auto other = Indexed(1, 1, 3, -1, kStripes);
    // One pixel wider than the other two, which is enough to be a different size.
    CxImage wider;
    ASSERT_TRUE(wider.Create(kW + 1, kH, 8, 0));
    std::vector<CxImage*> frames { good.get(), other.get(), &wider };
    CxImageGIF gif;
    {
        SCOPED_TRACE("a first frame that is missing writes nothing");
        ArraySource source(frames, 0);
        RecordingFile out;
        EXPECT_FALSE(gif.Encode(&out, source, 2));
        EXPECT_TRUE(out.writes.empty());
    }
    {
        SCOPED_TRACE("no frames");
        ArraySource source(frames);
        RecordingFile out;
        EXPECT_FALSE(gif.Encode(&out, source, 0));
        // With a count of 0 the source must not be consulted at all.
        EXPECT_TRUE(source.asked.empty());
    }
    {
        SCOPED_TRACE("a frame of another size ends the encoding");
        ArraySource source(frames);
        CxMemFile out;
        // The third frame is the one of the wrong size. What was already written isn't checked
        // here, just the failure and its status.
        EXPECT_FALSE(gif.Encode(&out, source, 3));
        EXPECT_EQ(gif.GetLastStatus(), CxStatus::InvalidArgument);
    }
    {
        SCOPED_TRACE("a size bound past 4 GiB is refused before the first frame is written");
        ArraySource source(frames);
        RecordingFile out;
        // Confirms the premise first: for frames of just 24 pixels, this count takes the size
        // bound past what 32 bits can hold.
        EXPECT_GT(CxImageGIF::MaxFileBytes(INT32_MAX, kW, kH), uint64_t(UINT32_MAX));
        EXPECT_FALSE(gif.Encode(&out, source, INT32_MAX));
        EXPECT_TRUE(out.writes.empty());
    }
}

TEST(GifEncode, SinglePictureIsAOneFrameGif)
{
    struct Row {
        const char* what;
        std::function<std::unique_ptr<CxImage>()> make;
    };
    const Row kRows[] = {
        { "indexed", [] { return Indexed(0, 0, 3, -1, kStripes); } },
        { "indexed, transparent", [] { return Indexed(0, 0, 4, 0, kHoles); } },
        { "24-bit with alpha", [] { return Rgb24(0, kHoles); } },
    };
    for (const Row& row : kRows) {
        SCOPED_TRACE(row.what);
        auto image = row.make();
        CxMemFile out;
        // Goes through the image's own Encode, with no CxImageGIF to configure. The images never
        // had a loop count set, and the -1 checked below means the file has no loop block.
        ASSERT_TRUE(image->Encode(&out, CXIMAGE_FORMAT_GIF));
        EXPECT_EQ(out.WriteCalls(), 1u);
        const FrameArray back = Load(out.Data());
        ASSERT_EQ(back.count, 1);
        EXPECT_EQ(Rgba(back.frames[0]), Rgba(*image));
        EXPECT_EQ(back.frames[0].GetGifLoops(), -1);
    }
}

// The LZW data of image `which` (from 0) of a GIF: its minimum code size and sub-blocks, through
// the terminating empty block; empty when the file ends first.
Bytes ImageData(const Bytes& gif, int which = 0)
{
    const GifFixtures::GifInfo info = GifFixtures::InspectGif(gif);
    if (size_t(which) >= info.frames.size())
        return {};
    const GifFixtures::GifFrameInfo& f = info.frames[size_t(which)];
    return Bytes(gif.begin() + long(f.dataAt), gif.begin() + long(f.dataEnd));
}

// giflib's encoding of the indices, with a table of 2^minCodeSize entries.
Bytes GiflibImageData(const CxImage& im, int minCodeSize)
{
    Bytes out;
    int error = 0;
    GifFileType* gif = EGifOpen(
        &out,
        [](GifFileType* g, const GifByteType* data, int n) {
            Bytes& to = *static_cast<Bytes*>(g->UserData);
            to.insert(to.end(), data, data + n);
            return n;
        },
        &error);
    if (gif == nullptr)
        return {};
    // The colours can all be black since just the table's size affects the compressed data. The
    // size is a power of two, as GifMakeMapObject requires: a code size of 2 gives 4 entries, even
    // for a 2-colour frame.
    std::vector<GifColorType> colours(size_t(1) << minCodeSize, GifColorType { 0, 0, 0 });
    ColorMapObject* map = GifMakeMapObject(int(colours.size()), colours.data());
    std::vector<GifPixelType> pixels(size_t(im.GetWidth()) * im.GetHeight());
    for (int32_t y = 0; y < int32_t(im.GetHeight()); ++y)
        for (int32_t x = 0; x < int32_t(im.GetWidth()); ++x)
            pixels[size_t(y) * im.GetWidth() + size_t(x)] = im.GetPixelIndex(x, y);
    // The chain stops at the first call that fails. The whole picture goes to giflib as one run of
    // pixels, which it accepts in place of separate rows.
    bool ok = EGifPutScreenDesc(gif, int(im.GetWidth()), int(im.GetHeight()), 8, 0, map) == GIF_OK
        && EGifPutImageDesc(gif, 0, 0, int(im.GetWidth()), int(im.GetHeight()), false, nullptr) == GIF_OK
        && EGifPutLine(gif, pixels.data(), int(pixels.size())) == GIF_OK;
    // The close comes before `ok` in the condition so that it runs even after an earlier failure
    // and frees the handle. `map` is freed separately because giflib keeps its own copy.
    ok = EGifCloseFile(gif, &error) == GIF_OK && ok;
    GifFreeMapObject(map);
    return ok ? ImageData(out) : Bytes();
}

struct LzwRow {
    int32_t w, h;
    uint32_t colours;
    bool noise; // else long runs, which make long strings
};

// A frame of `row.colours` entries with indices that are noise or long runs.
std::unique_ptr<CxImage> LzwFrame(const LzwRow& row)
{
    uint32_t seed = 12345;
    auto im = std::make_unique<CxImage>();
    EXPECT_TRUE(im->Create(row.w, row.h, 8, 0));
    for (uint32_t i = 0; i < 256; ++i)
        im->SetPaletteColor(uint8_t(i), RGBQUAD { uint8_t(i), uint8_t(i * 7), uint8_t(255 - i), 0 });
    CxImageAccess::NumColors(*im) = row.colours;
    for (int32_t y = 0; y < row.h; ++y)
        for (int32_t x = 0; x < row.w; ++x) {
            seed = seed * 1103515245u + 12345u;
            // Without noise, the index steps up every 9 columns and every 5 rows: at (20, 7) it is
            // 2 + 1 = 3. The modulo keeps either kind within the colours the frame claims.
            const uint32_t v = row.noise ? seed >> 16 : uint32_t(x / 9 + y / 5);
            im->SetPixelIndex(x, y, uint8_t(v % row.colours));
        }
    return im;
}

// Small frames and large ones look strings up in different tables: each must give back every
// index, at each code width and through table-full clears, and write the very bytes giflib
// writes.
TEST(GifEncode, LzwRoundTripsEveryTableAndWidth)
{
    using Row = LzwRow;
    // The 256-colour noise adds close to one string per pixel, so 16384 pixels fill the 4096 codes
    // of LZW several times and force clears. The 7 x 3 frame covers data that ends long before
    // that.
    const Row kSmall[] = {
        { 128, 128, 256, true },
        { 128, 128, 2, true },
        { 128, 128, 16, false },
        { 7, 3, 4, true },
        { 128, 128, 128, false },
    };
    const Row kLarge[] = { { 200, 100, 256, true }, { 200, 100, 2, true }, { 200, 100, 16, false } };
    // An ASSERT inside the lambda leaves just the lambda, so the remaining rows still run.
    const auto roundTrip = [](const Row& row) {
        SCOPED_TRACE(std::to_string(row.w) + "x" + std::to_string(row.h) + ", " + std::to_string(row.colours));
        const std::unique_ptr<CxImage> frame = LzwFrame(row);
        const CxImage& im = *frame;
        const Encoded e = EncodeFrames({ frame.get() }, -1, 0);
        EXPECT_TRUE(e.ok);
        const FrameArray back = Load(e.file);
        EXPECT_EQ(back.count, 1);
        // EXPECT_EQ doesn't stop on failure, so the count is tested again before the frame is
        // indexed.
        if (back.count == 1) {
            EXPECT_EQ(Rgba(back.frames[0]), Rgba(im));
        }
        const Bytes data = ImageData(e.file);
        ASSERT_FALSE(data.empty());
        EXPECT_EQ(data, GiflibImageData(im, data[0]));
    };
    for (const Row& row : kSmall)
        roundTrip(row);
    for (const Row& row : kLarge)
        roundTrip(row);
}

// The small frames of one encoding share the coder's tables: each frame, whatever its code width
// and whether the last one filled the table, starts from none of the last one's strings yet
// finds all of its own, so that it is written as giflib writes it alone (a missed string would
// still decode).
TEST(GifEncode, LzwFramesOfOneEncodingForgetEachOther)
{
    // The order matters: noise that fills the table is followed by a narrow code size, then by
    // long runs at the wide one, so leftovers from either kind of frame would meet a different one
    // next.
    const LzwRow kRows[] = {
        { 96, 96, 256, true },
        { 96, 96, 4, false },
        { 96, 96, 256, false },
        { 96, 96, 16, true },
        { 96, 96, 256, true },
    };
    std::vector<std::unique_ptr<CxImage>> frames;
    std::vector<CxImage*> ptrs;
    for (const LzwRow& row : kRows) {
        frames.push_back(LzwFrame(row));
        ptrs.push_back(frames.back().get());
    }
    // Local tables are requested so that each frame is coded for its own number of colours, not
    // for a table shared by all five.
    const Encoded e = EncodeFrames(ptrs, 0, 0, true);
    ASSERT_TRUE(e.ok);
    const FrameArray back = Load(e.file);
    ASSERT_EQ(back.count, int(frames.size()));
    for (size_t f = 0; f < frames.size(); ++f) {
        SCOPED_TRACE(f);
        EXPECT_EQ(Rgba(back.frames[f]), Rgba(*frames[f]));
        const Bytes data = ImageData(e.file, int(f));
        ASSERT_FALSE(data.empty());
        EXPECT_EQ(data, GiflibImageData(*frames[f], data[0]));
    }
}

// A file of several MiB leaves in bounded chunks that add up to the whole animation; a failed
// Write ends the encoding and fails it.
TEST(GifEncode, LargeAnimationIsWrittenInChunks)
{
    std::vector<std::unique_ptr<CxImage>> frames;
    std::vector<CxImage*> ptrs;
    for (uint32_t f = 0; f < 4; ++f) {
        frames.push_back(Noise(700, 700, f + 1));
        ptrs.push_back(frames.back().get());
    }
    CxImageGIF gif;
    RecordingFile out;
    ASSERT_TRUE(gif.Encode(&out, ptrs.data(), int32_t(ptrs.size())));
    // Four frames of 490000 pixels come to about 2.7 MB, which must take at least three writes,
    // none above 2 MiB.
    EXPECT_GE(out.writes.size(), 3u);
    for (size_t bytes : out.writes)
        EXPECT_LE(bytes, size_t(1) << 21);
    const FrameArray back = Load(out.data);
    ASSERT_EQ(back.count, 4);
    for (int f = 0; f < 4; ++f)
        EXPECT_EQ(Rgba(back.frames[f]), Rgba(*frames[size_t(f)])) << f;
    // 256 colours mean a minimum code size of 8. Matching giflib here shows that splitting the
    // output into chunks leaves the first frame's data intact.
    EXPECT_EQ(ImageData(out.data), GiflibImageData(*frames[0], 8));

    RecordingFile failing(1);
    EXPECT_FALSE(gif.Encode(&failing, ptrs.data(), int32_t(ptrs.size())));
    EXPECT_EQ(gif.GetLastStatus(), CxStatus::WriteFailed);
    // The full run needed three writes or more; stopping at two shows that Write isn't called
    // again once it has failed.
    EXPECT_EQ(failing.writes.size(), 2u);
}

TEST(GifEncode, BenchAnimationsRoundTrip)
{
    UTILGIF_REQUIRE_DIR(BenchDir());
    for (const char* name : { "sticker.gif", "many40.gif", "ovl_a.gif" }) {
        SCOPED_TRACE(name);
        const FrameArray src = Load(ReadBytes(BenchDir() / name));
        ASSERT_GT(src.count, 1);
        // Borrows the decoded frames, so `src` has to stay alive through the encoding.
        std::vector<CxImage*> ptrs;
        for (int f = 0; f < src.count; ++f)
            ptrs.push_back(&src.frames[f]);
        // Every frame is a whole composite, so restoring to the background shows each exactly.
        const Encoded e = EncodeFrames(ptrs, -1, 2);
        ASSERT_TRUE(e.ok);
        const FrameArray back = Load(e.file);
        ASSERT_EQ(back.count, src.count);
        for (int f = 0; f < src.count; ++f) {
            EXPECT_EQ(Rgba(back.frames[f]), Rgba(src.frames[f])) << f;
            EXPECT_EQ(back.frames[f].GetFrameDelay(), src.frames[f].GetFrameDelay());
            EXPECT_EQ(back.frames[f].GetGifLoops(), src.frames[f].GetGifLoops());
        }
    }
}

} // namespace
