// Overlap: frame pairing over the least common multiple, the size rule, centring of a smaller
// second input, the per-frame settings, and failures that must leave the output alone.

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <iterator>
#include <limits>
#include <stdexcept>
#include <string>
#include <vector>

#include <UtilGif/UtilGif.h>
#include <UtilGif/gif/outcome.h>
#include <UtilGif/gif/rules.h>
#include <UtilGif/gif/src/StreamedAnimation.h>
#include <UtilGif/host/ZuFile.h>

#include "FakeHost.h"
#include "GifFixtures.h"

using namespace GifFixtures;
using Util::GIF::Overlap;

namespace {

const RGBQUAD kWhite = Rgb(255, 255, 255);

// First input: frame k shows Distinct(k) on its right half and is transparent on its left half.
std::unique_ptr<CxMemFile> HalfClearAnimation(int32_t w, int32_t h, int frames)
{
    std::vector<FrameSpec> patterns;
    for (int k = 0; k < frames; ++k)
        patterns.push_back(SolidWithHoles(Distinct(k), [w](int32_t x, int32_t) { return x < w / 2; }));
    return EncodeAnimation(w, h, patterns);
}

TEST(GreatestCommonDivisor, EuclidOnSignedCounts)
{
    const int32_t kMin = std::numeric_limits<int32_t>::min();
    const int32_t kMax = std::numeric_limits<int32_t>::max();
    struct Row {
        int32_t a, b, gcd;
    } rows[] = {
        { 0, 0, 0 }, { 0, 7, 7 }, { 7, 0, 7 }, { 12, 18, 6 }, { 18, 12, 6 }, { 1, 1, 1 }, { 5, 5, 5 }, { 4, 6, 2 },
        { kMax, kMax, kMax }, { kMax, 1, 1 }, { kMin, -1, -1 }, // the one pair whose remainder overflows in plain C++
    };
    for (const Row& r : rows)
        EXPECT_EQ(Util::GIF::GreatestCommonDivisor(r.a, r.b), r.gcd) << r.a << ", " << r.b;
}

TEST(GreatestCommonDivisor, MultipleIsFormedIn64Bits)
{
    struct Row {
        int32_t a, b;
        int64_t lcm;
    } rows[] = {
        { 1, 1, 1 },
        { 2, 3, 6 },
        { 4, 6, 12 },
        { 5, 5, 5 },
        { 6, 2, 6 },
        { 46341, 46340, int64_t(46341) * 46340 }, // past INT32_MAX: must not wrap
        { std::numeric_limits<int32_t>::max(), std::numeric_limits<int32_t>::max() - 1,
            int64_t(std::numeric_limits<int32_t>::max()) * (std::numeric_limits<int32_t>::max() - 1) },
    };
    for (const Row& r : rows)
        EXPECT_EQ(Util::GIF::LeastCommonMultiple(r.a, r.b), r.lcm) << r.a << ", " << r.b;
}

// What one call holds follows the frames' size, not the animation's length: rows at the edge of
// the budget, and counts whose file could pass 4 GiB.
TEST(Overlap, RulesCountWhatIsHeldAtOnce)
{
    using Util::GIF::AnimationInput;
    using Util::GIF::CheckOverlap;
    using Util::GIF::OverlapRefusal;
    constexpr uint64_t kPerPixel = Util::GIF::kStreamBytesPerPixel;
    constexpr uint64_t kFixed = 2 * Util::GIF::kStreamInputBytes + Util::GIF::kStreamOutputBytes;
    // Square sides whose three screens (two inputs, one output) are the last to fit and the first not to.
    uint32_t side = 1;
    while (3 * uint64_t(side + 1) * (side + 1) * kPerPixel + kFixed <= Util::GIF::kFrameBudgetBytes)
        ++side;
    struct Row {
        AnimationInput first, second;
        OverlapRefusal refusal;
    } rows[] = {
        { { 2, side, side }, { 3, side, side }, OverlapRefusal::None },
        { { 2, side + 1, side + 1 }, { 3, side + 1, side + 1 }, OverlapRefusal::OverBudget },
        // 997 and 701 frames of 1x1 make 698,897, held one at a time.
        { { 997, 1, 1 }, { 701, 1, 1 }, OverlapRefusal::None },
        { { 46341, 1, 1 }, { 46340, 1, 1 }, OverlapRefusal::TooManyFrames },
        // Fewer than 2^31 frames, but each of a million pixels: the file could pass 4 GiB.
        { { 5000, 1000, 1000 }, { 1, 1000, 1000 }, OverlapRefusal::TooManyFrames },
        { { 2000, 1000, 1000 }, { 1, 1000, 1000 }, OverlapRefusal::None },
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(testing::Message() << r.first.frames << " of " << r.first.width << "x" << r.first.height);
        EXPECT_EQ(CheckOverlap(r.first, r.second), r.refusal);
    }
    EXPECT_EQ(
        Util::GIF::OverlapBytes({ 2, side, side }, { 3, side, side }), 3 * uint64_t(side) * side * kPerPixel + kFixed);
}

// Output frame i pairs first-input frame i mod F1 with second-input frame i mod F2, and every
// frame carries the delay, no transparency and exact colours.
TEST(Overlap, PairsFramesOverTheLeastCommonMultiple)
{
    struct Row {
        int f1, f2, frames;
    } rows[] = { { 1, 1, 1 }, { 2, 3, 6 }, { 4, 6, 12 }, { 5, 5, 5 } };
    const int32_t w = 8, h = 4;
    const uint32_t delay = 7;
    for (const Row& r : rows) {
        SCOPED_TRACE(testing::Message() << r.f1 << " over " << r.f2);
        auto first = HalfClearAnimation(w, h, r.f1);
        auto second = CountedAnimation(w, h, r.f2, 32);
        ASSERT_TRUE(first && second);
        CxMemFile out;
        ASSERT_EQ(Overlap(first.get(), second.get(), &out, delay), S_OK);
        EXPECT_EQ(out.WriteCalls(), 1u);

        const GifInfo info = InspectGif(out.Data());
        ASSERT_TRUE(info.ok);
        ASSERT_EQ(info.frames.size(), size_t(r.frames));
        for (const GifFrameInfo& f : info.frames) {
            EXPECT_EQ(f.delay, delay);
            EXPECT_FALSE(f.transparent);
        }
        const std::vector<CxImage> frames = DecodeAll(out);
        ASSERT_EQ(frames.size(), size_t(r.frames));
        for (int i = 0; i < r.frames; ++i) {
            SCOPED_TRACE(testing::Message() << "output frame " << i);
            ASSERT_EQ(frames[i].GetWidth(), uint32_t(w));
            ASSERT_EQ(frames[i].GetHeight(), uint32_t(h));
            EXPECT_FALSE(IsClear(frames[i], 0, 0));
            EXPECT_TRUE(PixelIs(frames[i], 0, 0, Distinct(32 + i % r.f2)));
            EXPECT_TRUE(PixelIs(frames[i], w / 2 - 1, h - 1, Distinct(32 + i % r.f2)));
            EXPECT_TRUE(PixelIs(frames[i], w / 2, 0, Distinct(i % r.f1)));
            EXPECT_TRUE(PixelIs(frames[i], w - 1, h - 1, Distinct(i % r.f1)));
        }
    }
}

// A second input wider or higher than the first is refused before anything is written.
TEST(Overlap, RefusesASecondInputThatDoesNotFitInside)
{
    struct Row {
        int32_t w1, h1, w2, h2;
    } rows[] = {
        { 4, 10, 6, 6 }, // narrower but taller
        { 10, 4, 6, 6 }, // wider but lower
        { 5, 5, 6, 6 },
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(testing::Message() << r.w1 << "x" << r.h1 << " over " << r.w2 << "x" << r.h2);
        auto first = CountedAnimation(r.w1, r.h1, 2);
        auto second = CountedAnimation(r.w2, r.h2, 3, 10);
        ASSERT_TRUE(first && second);
        CxMemFile out;
        EXPECT_EQ(Overlap(first.get(), second.get(), &out, 5), E_FAIL);
        EXPECT_EQ(out.WriteCalls(), 0u);
        EXPECT_TRUE(out.Data().empty());
        EXPECT_EQ(Util::GIF::CheckOverlap({ 2, uint32_t(r.w1), uint32_t(r.h1) }, { 3, uint32_t(r.w2), uint32_t(r.h2) }),
            Util::GIF::OverlapRefusal::SecondLarger);
    }
}

// 11 over 4 pixels: dx = 3. The second lands centred, the first is drawn over everything at the
// origin, and what neither covers shows the second's transparent colour (white without one).
TEST(Overlap, CentresASmallerSecondInput)
{
    const RGBQUAD a = Distinct(5), b = Distinct(40);
    // Opaque only in its last column.
    auto first = EncodeAnimation(11, 6, { SolidWithHoles(a, [](int32_t x, int32_t) { return x != 10; }) });
    auto second = SolidAnimation(4, 2, { b });
    ASSERT_TRUE(first && second);
    CxMemFile out;
    ASSERT_EQ(Overlap(first.get(), second.get(), &out, 3), S_OK);
    const std::vector<CxImage> frames = DecodeAll(out);
    ASSERT_EQ(frames.size(), 1u);
    const CxImage& f = frames[0];
    ASSERT_EQ(f.GetWidth(), 11u);
    ASSERT_EQ(f.GetHeight(), 6u);

    struct Probe {
        int32_t x, y;
        RGBQUAD colour;
    } probes[] = {
        { 3, 2, b }, { 6, 2, b }, { 3, 3, b }, { 6, 3, b }, // the second, at dx = 3, dy = 2
        { 2, 2, kWhite }, { 7, 3, kWhite }, { 3, 1, kWhite }, { 6, 4, kWhite }, { 0, 0, kWhite }, { 10, 0, a },
        { 10, 5, a }, // the first, over everything
    };
    for (const Probe& p : probes) {
        EXPECT_TRUE(PixelIs(f, p.x, p.y, p.colour));
        EXPECT_FALSE(IsClear(f, p.x, p.y));
    }
}

// With transparency dropped, a transparent pixel of the second input shows its stored colour; the
// ground of a larger first input shows that same colour, and equal sizes show it at the holes.
TEST(Overlap, UncoveredGroundMatchesTheSecondInputsTransparentPixels)
{
    const RGBQUAD b = Distinct(40);
    auto clearFirst = [](int32_t w, int32_t h) {
        return EncodeAnimation(w, h, { SolidWithHoles(Distinct(1), [](int32_t, int32_t) { return true; }) });
    };
    auto holed
        = [&] { return EncodeAnimation(4, 4, { SolidWithHoles(b, [](int32_t x, int32_t) { return x == 0; }) }); };

    auto firstEqual = clearFirst(4, 4);
    auto secondEqual = holed();
    CxMemFile outEqual;
    ASSERT_EQ(Overlap(firstEqual.get(), secondEqual.get(), &outEqual, 3), S_OK);
    const std::vector<CxImage> equal = DecodeAll(outEqual);
    ASSERT_EQ(equal.size(), 1u);
    const RGBQUAD hole = equal[0].GetPixelColor(0, 1, true);
    EXPECT_FALSE(IsClear(equal[0], 0, 1));
    EXPECT_FALSE(InspectGif(outEqual.Data()).frames.at(0).transparent);
    EXPECT_TRUE(PixelIs(equal[0], 1, 1, b));

    auto firstLarge = clearFirst(8, 8);
    auto secondLarge = holed();
    CxMemFile outLarge;
    ASSERT_EQ(Overlap(firstLarge.get(), secondLarge.get(), &outLarge, 3), S_OK);
    const std::vector<CxImage> large = DecodeAll(outLarge);
    ASSERT_EQ(large.size(), 1u);
    EXPECT_TRUE(PixelIs(large[0], 0, 0, hole)); // uncovered
    EXPECT_TRUE(PixelIs(large[0], 2, 3, hole)); // the second's hole column at dx = 2
    EXPECT_TRUE(PixelIs(large[0], 3, 3, b));
    EXPECT_FALSE(IsClear(large[0], 0, 0));
}

// A second frame held as 24-bit with alpha: its transparent pixels and the ground around it show
// the same colour, not white.
TEST(Overlap, UncoveredGroundFollowsATrueColourSecondFrame)
{
    auto first = EncodeAnimation(20, 21, { SolidWithHoles(Distinct(1), [](int32_t, int32_t) { return true; }) });
    const std::vector<uint8_t> second = TrueColourGif::Bytes();
    ASSERT_EQ(DecodeAll(second).at(0).GetBpp(), 24u);
    CxMemFile secondFile(second.data(), static_cast<uint32_t>(second.size()));
    CxMemFile out;
    ASSERT_EQ(Overlap(first.get(), &secondFile, &out, 3), S_OK);
    const std::vector<CxImage> frames = DecodeAll(out);
    ASSERT_EQ(frames.size(), 1u);
    const RGBQUAD hole = frames[0].GetPixelColor(2 + 5, 2, true); // the second's uncovered row, at dx = dy = 2
    EXPECT_FALSE(SameRgb(hole, kWhite));
    EXPECT_TRUE(PixelIs(frames[0], 0, 0, hole));
    EXPECT_TRUE(PixelIs(frames[0], 19, 20, hole));
}

// More than 256 colours in a composed frame still give a frame of the right size, every frame
// going through the quantiser.
TEST(Overlap, ManyColoursAreReducedNotRefused)
{
    auto first = EncodeAnimation(20, 20, { SolidWithHoles(Distinct(3), [](int32_t x, int32_t) { return x < 15; }) });
    auto second = EncodeAnimation(20, 20,
        { Pattern([](int32_t x, int32_t y) { return Rgb(uint8_t(x * 12), uint8_t(y * 12), uint8_t((x + y) * 6)); }) });
    ASSERT_TRUE(first && second);
    CxMemFile out;
    ASSERT_EQ(Overlap(first.get(), second.get(), &out, 4), S_OK);
    const std::vector<CxImage> frames = DecodeAll(out);
    ASSERT_EQ(frames.size(), 1u);
    EXPECT_EQ(frames[0].GetWidth(), 20u);
    EXPECT_TRUE(PixelIs(frames[0], 17, 5, Distinct(3)));
}

TEST(Overlap, StreamFailuresWriteNothing)
{
    auto gif = [] { return CountedAnimation(4, 4, 2); };
    auto a = gif(), b = gif();
    CxMemFile notGif(reinterpret_cast<const uint8_t*>("not a picture"), 13);
    CxMemFile empty;
    CxMemFile out;
    struct Row {
        const char* name;
        CxFile* first;
        CxFile* second;
        CxFile* output;
    } rows[] = {
        { "null first", nullptr, b.get(), &out },
        { "null second", a.get(), nullptr, &out },
        { "null output", a.get(), b.get(), nullptr },
        { "first not a GIF", &notGif, b.get(), &out },
        { "second empty", a.get(), &empty, &out },
    };
    for (const Row& r : rows) {
        EXPECT_EQ(Overlap(r.first, r.second, r.output, 5), E_FAIL) << r.name;
        EXPECT_EQ(out.WriteCalls(), 0u) << r.name;
        a->Seek(0, 0);
        b->Seek(0, 0);
    }
}

// The forms that say why: each refusal's reason, and which input it is about.
TEST(Overlap, OutcomeCarriesTheReason)
{
    using Util::GIF::Failure;
    auto small = CountedAnimation(4, 4, 2), big = CountedAnimation(6, 6, 3, 10), same = CountedAnimation(4, 4, 2);
    CxMemFile notGif(reinterpret_cast<const uint8_t*>("not a picture"), 13);
    CxMemFile out;
    struct Row {
        const char* name;
        CxFile* first;
        CxFile* second;
        CxFile* output;
        Failure failure;
        int32_t input;
    } rows[] = {
        { "null output", big.get(), small.get(), nullptr, Failure::BadArgument, -1 },
        { "first not a GIF", &notGif, small.get(), &out, Failure::NotAPicture, 0 },
        { "second not a GIF", big.get(), &notGif, &out, Failure::NotAPicture, 1 },
        { "one stream twice", same.get(), same.get(), &out, Failure::NotAPicture, 1 },
        { "second larger", small.get(), big.get(), &out, Failure::SecondLarger, -1 },
        { "done", big.get(), small.get(), &out, Failure::None, -1 },
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        for (CxFile* f : { static_cast<CxFile*>(small.get()), static_cast<CxFile*>(big.get()),
                 static_cast<CxFile*>(same.get()), static_cast<CxFile*>(&notGif) })
            f->Seek(0, 0);
        const Util::GIF::Outcome o = Util::GIF::OverlapStream(r.first, r.second, r.output, 5);
        EXPECT_EQ(o.failure, r.failure);
        EXPECT_EQ(o.input, r.input);
    }
    TempDir dir;
    ASSERT_FALSE(dir.Path().empty());
    const std::wstring missing = (dir / "missing.gif").wstring(), target = (dir / "out.gif").wstring();
    const Util::GIF::Outcome o = Util::GIF::OverlapFile(missing.c_str(), missing.c_str(), target.c_str(), 5);
    EXPECT_EQ(o.failure, Failure::CannotOpen);
    EXPECT_EQ(o.error, ENOENT);
    EXPECT_EQ(o.input, 0);
}

// Overlap and Merge write their output as its frames are made: a path's output written part-way
// and then failed, or left by an exception, leaves the destination as it was.
TEST(Overlap, OutputWrittenPartWayIsNotCommitted)
{
    TempDir dir;
    ASSERT_FALSE(dir.Path().empty());
    const auto target = dir / "out.gif";
    const std::vector<uint8_t> before = { 'o', 'l', 'd' };
    const uint8_t part[] = { 'G', 'I', 'F', '8', '9', 'a' };
    for (const bool thrown : { false, true }) {
        SCOPED_TRACE(thrown ? "thrown" : "failed");
        ASSERT_TRUE(WriteBytes(target, before));
        try {
            Util::GIF::OutputStream out(target.wstring().c_str(), FS::kOpenWrite);
            ASSERT_NE(out.Stream(), nullptr);
            ASSERT_NE(out.Stream()->Write(part, 1, sizeof part), 0u);
            if (thrown)
                throw std::runtime_error("mid-way");
            EXPECT_EQ(out.Close({ Util::GIF::Failure::NotAPicture }).failure, Util::GIF::Failure::NotAPicture);
        } catch (const std::runtime_error&) {
        }
        EXPECT_EQ(ReadBytes(target), before);
    }
    Util::GIF::OutputStream out(target.wstring().c_str(), FS::kOpenWrite);
    ASSERT_NE(out.Stream()->Write(part, 1, sizeof part), 0u);
    EXPECT_TRUE(out.Close({}).Done());
    EXPECT_EQ(ReadBytes(target), std::vector<uint8_t>(std::begin(part), std::end(part)));
}

// Through paths: S_OK writes the file; a failed call leaves an existing output file as it was.
TEST(Overlap, PathOverload)
{
    TempDir dir;
    ASSERT_FALSE(dir.Path().empty());
    const auto small = dir / "small.gif", big = dir / "big.gif", text = dir / "text.gif", out = dir / "out.gif";
    ASSERT_TRUE(WriteBytes(small, CountedAnimation(4, 4, 2)->Data()));
    ASSERT_TRUE(WriteBytes(big, CountedAnimation(6, 6, 3, 10)->Data()));
    ASSERT_TRUE(WriteBytes(text, { 'h', 'e', 'l', 'l', 'o' }));

    ASSERT_EQ(Overlap(big.wstring().c_str(), small.wstring().c_str(), out.wstring().c_str(), 9), S_OK);
    EXPECT_EQ(DecodeFile(out).size(), 6u);

    const std::vector<uint8_t> before = { 'k', 'e', 'e', 'p' };
    const std::wstring missing = (dir / "missing.gif").wstring();
    struct Row {
        const char* name;
        std::wstring first, second;
    } rows[] = {
        { "first cannot be opened", missing, small.wstring() },
        { "second cannot be opened", big.wstring(), missing },
        { "second larger", small.wstring(), big.wstring() },
        { "first not a GIF", text.wstring(), small.wstring() },
    };
    for (const Row& r : rows) {
        ASSERT_TRUE(WriteBytes(out, before));
        EXPECT_EQ(Overlap(r.first.c_str(), r.second.c_str(), out.wstring().c_str(), 9), E_FAIL) << r.name;
        EXPECT_EQ(ReadBytes(out), before) << r.name;
    }

    const std::wstring o = out.wstring(), s = small.wstring();
    EXPECT_EQ(Overlap(nullptr, s.c_str(), o.c_str(), 9), E_FAIL);
    EXPECT_EQ(Overlap(s.c_str(), nullptr, o.c_str(), 9), E_FAIL);
    EXPECT_EQ(Overlap(s.c_str(), s.c_str(), nullptr, 9), E_FAIL);
    EXPECT_EQ(ReadBytes(out), before);
}

// The path overload through the host: the three streams opened in order without looking in
// between, and deleted first, second, output, whatever the result.
TEST(Overlap, OpensAndReleasesInOrder)
{
    FakeNamespace host;
    ASSERT_TRUE(host.Mounted());
    host.script.refuseOpen = true; // a file not in host.files does not exist
    host.files["big.gif"] = CountedAnimation(6, 6, 3)->Data();
    host.files["small.gif"] = CountedAnimation(4, 4, 2)->Data();
    struct Row {
        const char* first;
        const char* second;
        long result;
        std::vector<std::string> events;
    } rows[] = {
        { "big.gif", "small.gif", S_OK,
            { "open big.gif 32", "open small.gif 32", "open out 4097", "flag out 0", "write out", "release big.gif",
                "release small.gif", "flag out 1", "release out" } },
        { "small.gif", "big.gif", E_FAIL,
            { "open small.gif 32", "open big.gif 32", "open out 4097", "flag out 0", "release small.gif",
                "release big.gif", "release out" } },
        { "none.gif", "small.gif", E_FAIL,
            { "open none.gif 32", "open small.gif 32", "open out 4097", "flag out 0", "release small.gif",
                "release out" } },
        { "big.gif", "none.gif", E_FAIL,
            { "open big.gif 32", "open none.gif 32", "open out 4097", "flag out 0", "release big.gif",
                "release out" } },
    };
    const std::wstring prefix = FakeNamespace::kPrefix;
    for (const Row& r : rows) {
        SCOPED_TRACE(std::string(r.first) + " over " + r.second);
        host.log.events.clear();
        host.files["out"].clear();
        const std::wstring first = prefix + std::wstring(r.first, r.first + std::strlen(r.first));
        const std::wstring second = prefix + std::wstring(r.second, r.second + std::strlen(r.second));
        EXPECT_EQ(Overlap(first.c_str(), second.c_str(), (prefix + L"out").c_str(), 5), r.result);
        EXPECT_EQ(host.log.events, r.events);
        EXPECT_EQ(DecodeAll(host.files["out"]).size(), r.result == S_OK ? 6u : 0u);
    }
}

} // namespace
