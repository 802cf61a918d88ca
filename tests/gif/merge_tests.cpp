// Merge: frame choice with offsets, the input-by-input count and height rules, the strip layout,
// failures that read or write nothing more than they must, and the row copy's equivalence with
// the per-pixel copy.

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include <UtilGif/UtilGif.h>
#include <UtilGif/gif/outcome.h>
#include <UtilGif/gif/rules.h>

#include "FakeHost.h"
#include "GifFixtures.h"

using namespace GifFixtures;
using Util::GIF::Merge;

namespace {

// Input k fills columns 4k to 4k + 3 of the strip, so with three inputs the third starts at column
// 8.
constexpr int32_t kInputWidth = 4;
constexpr int32_t kHeight = 3;

// Input k, frame j: solid Distinct(10 * k + j).
RGBQUAD InputColour(int k, int j)
{
    // The step of ten keeps the colours of two inputs apart as long as an input has at most ten
    // frames; the longest here has six. Frame 1 of input 2 is Distinct(21), a number no other
    // input reaches.
    return Distinct(10 * k + j);
}

// The last argument numbers the first frame's colour, and it has to stay 10 * k to agree with
// InputColour, which the tests use to work out what they expect. The returned vector owns the
// streams.
std::vector<std::unique_ptr<CxMemFile>> MakeInputs(const std::vector<int>& counts)
{
    std::vector<std::unique_ptr<CxMemFile>> inputs;
    for (size_t k = 0; k < counts.size(); ++k)
        inputs.push_back(CountedAnimation(kInputWidth, kHeight, counts[k], int(10 * k)));
    return inputs;
}
// The pointers are borrowed: the vector passed in must outlive every use of the result, which is
// why callers keep it in a named variable.
std::vector<CxFile*> Pointers(const std::vector<std::unique_ptr<CxMemFile>>& inputs)
{
    std::vector<CxFile*> out;
    for (const auto& f : inputs)
        out.push_back(f.get());
    return out;
}

// shown[k][i]: the frame of input k in output frame i.
TEST(Merge, ChoosesEachInputsFrameByItsOffset)
{
    // An offset moves the start of its input's cycle: output frame i shows frame (i + offset) mod
    // count, brought into the range from 0. With 3 frames and offset -7, frame 0 shows -7 + 9 = 2,
    // and then come 0 and 1. Plain C++ gives -7 % 3 = -1, which is no frame, so the negative rows
    // fail if the remainder is used as it comes.
    struct Row {
        const char* name;
        std::vector<int> counts, offsets;
        std::vector<std::vector<int>> shown;
    } rows[] = {
        { "rotated by 1", { 3 }, { 1 }, { { 1, 2, 0 } } },
        { "offset 5 acts as 2", { 3 }, { 5 }, { { 2, 0, 1 } } },
        { "offset -1 acts as 2", { 3 }, { -1 }, { { 2, 0, 1 } } },
        { "offset -7 acts as 2", { 3 }, { -7 }, { { 2, 0, 1 } } },
        { "4 and 2, offsets 0 and 1", { 4, 2 }, { 0, 1 }, { { 0, 1, 2, 3 }, { 1, 0, 1, 0 } } },
        { "1 and 5", { 1, 5 }, { 0, 0 }, { { 0, 0, 0, 0, 0 }, { 0, 1, 2, 3, 4 } } },
        { "6, 2, 3", { 6, 2, 3 }, { 0, 0, 2 }, { { 0, 1, 2, 3, 4, 5 }, { 0, 1, 0, 1, 0, 1 }, { 2, 0, 1, 2, 0, 1 } } },
    };
    const uint32_t delay = 6;
    for (Row& r : rows) {
        SCOPED_TRACE(r.name);
        auto inputs = MakeInputs(r.counts);
        auto streams = Pointers(inputs);
        // A copy taken before the call shows that Merge brings offsets into range for its own use
        // and leaves the caller's list alone, even for 5 or -7.
        const std::vector<int> offsetsBefore = r.offsets;
        CxMemFile out;
        ASSERT_EQ(Merge(streams, r.offsets, &out, delay), S_OK);
        EXPECT_EQ(r.offsets, offsetsBefore);
        EXPECT_EQ(out.WriteCalls(), 1u);

        const GifInfo info = InspectGif(out.Data());
        ASSERT_TRUE(info.ok);
        // Each row of shown has one entry per output frame, so its length is the expected count:
        // the largest of the inputs' counts. Shorter inputs repeat, as 2 frames do three times
        // against 6.
        const size_t n = r.shown[0].size();
        ASSERT_EQ(info.frames.size(), n);
        for (const GifFrameInfo& f : info.frames) {
            EXPECT_EQ(f.delay, delay);
            EXPECT_FALSE(f.transparent);
        }
        const std::vector<CxImage> frames = DecodeAll(out);
        ASSERT_EQ(frames.size(), n);
        for (size_t i = 0; i < n; ++i) {
            ASSERT_EQ(frames[i].GetWidth(), uint32_t(kInputWidth * r.counts.size()));
            ASSERT_EQ(frames[i].GetHeight(), uint32_t(kHeight));
            for (size_t k = 0; k < r.counts.size(); ++k) {
                // Two opposite corners of the input's cell are probed. For input 1 these are
                // columns 4 and 7, so a cell placed one column off, or one that spills into its
                // neighbour, shows the wrong colour at one of them.
                const int32_t x = int32_t(k) * kInputWidth;
                EXPECT_TRUE(PixelIs(frames[i], x, 0, InputColour(int(k), r.shown[k][i]))) << "frame " << i;
                EXPECT_TRUE(PixelIs(frames[i], x + kInputWidth - 1, kHeight - 1, InputColour(int(k), r.shown[k][i])))
                    << "frame " << i;
            }
        }
    }
}

// The rules are checked input by input: a refusal reads no later input and writes nothing.
TEST(Merge, RefusesInputsThatDoNotFitTogether)
{
    struct Input {
        int count;
        int32_t height;
    };
    using R = Util::GIF::MergeRefusal;
    // The order of the inputs matters. 2, 3, 6 is refused at the 3 although 6 is a multiple of
    // both, while the test above merges 6, 2, 3. The last row breaks both rules at its second
    // input, and E_INVALIDARG instead of E_FAIL shows that the counts were compared first.
    struct Row {
        const char* name;
        std::vector<Input> inputs;
        long result;
        size_t read; // inputs read before the refusal
        R why; // what the rules say of that input
    } rows[] = {
        { "2, 3, 6: refused at the second", { { 2, 3 }, { 3, 3 }, { 6, 3 } }, E_INVALIDARG, 2, R::CountsDoNotDivide },
        { "3, 2", { { 3, 3 }, { 2, 3 } }, E_INVALIDARG, 2, R::CountsDoNotDivide },
        { "heights 100 and 99", { { 1, 100 }, { 1, 99 } }, E_FAIL, 2, R::HeightDiffers },
        { "height refusal ends the loop", { { 2, 5 }, { 2, 4 }, { 2, 5 } }, E_FAIL, 2, R::HeightDiffers },
        { "count rule before height rule", { { 2, 5 }, { 3, 4 } }, E_INVALIDARG, 2, R::CountsDoNotDivide },
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        std::vector<std::unique_ptr<CxMemFile>> inputs;
        for (size_t k = 0; k < r.inputs.size(); ++k)
            inputs.push_back(CountedAnimation(2, r.inputs[k].height, r.inputs[k].count, int(10 * k)));
        auto streams = Pointers(inputs);
        std::vector<int> offsets(streams.size(), 0);
        CxMemFile out;
        EXPECT_EQ(Merge(streams, offsets, &out, 5), r.result);
        EXPECT_EQ(out.WriteCalls(), 0u);
        // A stream starts at position 0 and loading moves it, so a position other than 0 stands
        // for "was read". With read = 2, inputs 0 and 1 must have moved and input 2 must not.
        for (size_t k = 0; k < inputs.size(); ++k)
            EXPECT_EQ(inputs[k]->Tell() != 0, k < r.read) << "input " << k;

        // The rules refuse the same input for the same reason.
        Util::GIF::MergeTally tally;
        // The inputs before the refused one go into the tally first and must be accepted, since
        // the refusal depends on what has been gathered so far. With read = 2 that is input 0
        // alone; the refused input is then added below.
        for (size_t k = 0; k + 1 < r.read; ++k)
            ASSERT_EQ(AddMergeInput(tally, { r.inputs[k].count, 2, uint32_t(r.inputs[k].height) }), R::None);
        const Input& last = r.inputs[r.read - 1];
        EXPECT_EQ(AddMergeInput(tally, { last.count, 2, uint32_t(last.height) }), r.why);
    }
}

// A strip the kit cannot make is refused before any frame is made, as the rules say.
TEST(Merge, StripPastTheKitsLimits)
{
    using R = Util::GIF::MergeRefusal;
    // Each input is within the width limit by itself, but side by side they make 65,600 columns,
    // past the 65,535 that the rows below accept. So it is the sum that has to be checked.
    auto left = CountedAnimation(32800, 1, 1);
    auto right = CountedAnimation(32800, 1, 1, 3);
    std::vector<CxFile*> streams = { left.get(), right.get() };
    std::vector<int> offsets = { 0, 0 };
    CxMemFile out;
    EXPECT_EQ(Merge(streams, offsets, &out, 2), E_FAIL);
    EXPECT_EQ(out.WriteCalls(), 0u);

    // One input as wide as the strip: its screen and the strip's frame are what the call holds, at
    // any length. The last height to fit and the first not to:
    constexpr uint64_t kFixed = Util::GIF::kStreamInputBytes + Util::GIF::kStreamOutputBytes;
    // The search stops at the greatest height whose two 8192-wide pictures, plus the fixed stream
    // costs, still fit the budget. Deriving it from the constants keeps the edge rows exact if the
    // budget changes. The cast makes the product 64-bit, so it cannot wrap before the comparison.
    uint32_t high = 1;
    while (2 * uint64_t(8192) * (high + 1) * Util::GIF::kStreamBytesPerPixel + kFixed <= Util::GIF::kFrameBudgetBytes)
        ++high;
    // Length counts towards the file's size but not towards what is held. 1100 frames of 1024x1024
    // are about 1.15 thousand million pixels and pass; 5000 frames of a million pixels are 5
    // thousand million, more than 4 GiB at a byte each, and are refused.
    struct Row {
        int32_t frames;
        uint64_t width;
        uint32_t height;
        R why;
    } rows[] = {
        { 1, 65536, 1, R::TooWide },
        { 1, 65535, 1, R::None },
        { 1100, 1024, 1024, R::None }, // not held at once
        { 1, 8192, high, R::None },
        { 1, 8192, high + 1, R::OverBudget },
        { 5000, 1000, 1000, R::FileTooLarge },
    };
    for (const Row& r : rows) {
        // The tally is filled by hand, as a single input of this size would leave it, so that
        // CheckMergeStrip is tried without making huge files. With one input the common and the
        // largest count are the same, and the input's pixels equal the strip's.
        Util::GIF::MergeTally tally;
        tally.common = tally.largest = r.frames;
        tally.width = r.width;
        tally.height = r.height;
        tally.inputs = 1;
        tally.inputPixels = r.width * r.height;
        EXPECT_EQ(Util::GIF::CheckMergeStrip(tally), r.why) << r.frames << " of " << r.width << "x" << r.height;
    }
}

TEST(Merge, StripIsAsWideAsTheFirstFrames)
{
    // The widths differ, so the second input's place must come from the first one's width: 40 + 60
    // = 100 columns with the seam between 39 and 40. The left input has one frame, which must
    // appear again beside the right one's second.
    auto left = SolidAnimation(40, 5, { Distinct(1) });
    auto right = SolidAnimation(60, 5, { Distinct(2), Distinct(3) });
    std::vector<CxFile*> streams = { left.get(), right.get() };
    std::vector<int> offsets = { 0, 0 };
    CxMemFile out;
    ASSERT_EQ(Merge(streams, offsets, &out, 2), S_OK);
    const std::vector<CxImage> frames = DecodeAll(out);
    ASSERT_EQ(frames.size(), 2u);
    for (size_t i = 0; i < 2; ++i) {
        EXPECT_EQ(frames[i].GetWidth(), 100u);
        EXPECT_TRUE(PixelIs(frames[i], 39, 4, Distinct(1)));
        EXPECT_TRUE(PixelIs(frames[i], 40, 0, Distinct(2 + int(i))));
        EXPECT_TRUE(PixelIs(frames[i], 99, 4, Distinct(2 + int(i))));
    }
}

TEST(Merge, StreamFailures)
{
    auto inputs = MakeInputs({ 2, 2 });
    // The text begins with a valid signature, so the refusal has to come from what follows it. The
    // length of 21 leaves out the string's terminator.
    CxMemFile notGif(reinterpret_cast<const uint8_t*>("GIF89a but not really"), 21);
    CxMemFile out;
    struct Row {
        const char* name;
        std::vector<CxFile*> streams;
        std::vector<int> offsets;
        CxFile* output;
        // Whether the first input is loaded before the call fails. Faults in the arguments as a
        // whole are found before any reading, while a bad entry is found only when its turn comes.
        bool firstRead;
    } rows[] = {
        { "lists of different lengths", { inputs[0].get(), inputs[1].get() }, { 0 }, &out, false },
        { "null output", { inputs[0].get(), inputs[1].get() }, { 0, 0 }, nullptr, false },
        { "null entry after a loaded one", { inputs[0].get(), nullptr }, { 0, 0 }, &out, true },
        { "an input that is not a GIF", { inputs[0].get(), &notGif }, { 0, 0 }, &out, true },
        { "empty lists: the encoder refuses 0 frames", {}, {}, &out, false },
    };
    for (Row& r : rows) {
        EXPECT_EQ(Merge(r.streams, r.offsets, r.output, 5), E_FAIL) << r.name;
        EXPECT_EQ(out.WriteCalls(), 0u) << r.name;
        EXPECT_EQ(inputs[0]->Tell() != 0, r.firstRead) << r.name;
        EXPECT_EQ(inputs[1]->Tell(), 0) << r.name; // never the second valid input
        // The rows share this stream, so it goes back to the start; otherwise a position left by
        // one row would count as a read in the next.
        inputs[0]->Seek(0, 0);
    }
}

// The forms that say why: each refusal's reason, and which input it is about.
TEST(Merge, OutcomeCarriesTheReason)
{
    using Util::GIF::Failure;
    // The colour numbers start at 0, 10, 20 and 30, so the inputs' frames do not share colours.
    // Only the low one has height 2, and its count of 2 divides 6, so beside the six-frame input
    // the height is the one thing wrong.
    auto two = CountedAnimation(4, 3, 2), three = CountedAnimation(4, 3, 3, 10), six = CountedAnimation(4, 3, 6, 20);
    auto low = CountedAnimation(4, 2, 2, 30);
    CxMemFile notGif(reinterpret_cast<const uint8_t*>("not a picture"), 13);
    CxMemFile out;
    struct Row {
        const char* name;
        std::vector<CxFile*> inputs;
        Failure failure;
        int32_t input;
    } rows[] = {
        { "counts that do not divide", { two.get(), three.get() }, Failure::CountsDoNotDivide, 1 },
        { "heights that differ", { six.get(), low.get() }, Failure::HeightDiffers, 1 },
        { "not a GIF", { six.get(), two.get(), &notGif }, Failure::NotAPicture, 2 },
        { "one stream twice", { six.get(), six.get() }, Failure::NotAPicture, 1 },
        { "done", { six.get(), two.get(), three.get() }, Failure::None, -1 },
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        // Streams are shared between rows and must start at 0. Within a row nothing rewinds them:
        // in "one stream twice" the first load has already consumed the stream, so the second
        // finds no picture there and input 1 is blamed.
        for (CxFile* f : r.inputs)
            f->Seek(0, 0);
        const std::vector<int32_t> offsets(r.inputs.size(), 0);
        const Util::GIF::Outcome o = Util::GIF::MergeStream(r.inputs, offsets, &out, 5);
        EXPECT_EQ(o.failure, r.failure);
        EXPECT_EQ(o.input, r.input);
    }
    TempDir dir;
    ASSERT_FALSE(dir.Path().empty());
    const auto present = dir / "two.gif";
    ASSERT_TRUE(WriteBytes(present, CountedAnimation(4, 3, 2)->Data()));
    // The wide strings are kept in variables because the call takes bare pointers into them.
    const std::wstring a = present.wstring(), missing = (dir / "missing.gif").wstring(),
                       target = (dir / "out.gif").wstring();
    // The first file exists and the second does not, so the outcome must name index 1, counted
    // from 0, and carry the system's error code for a missing file.
    const Util::GIF::Outcome o = Util::GIF::MergeFile({ a.c_str(), missing.c_str() }, { 0, 0 }, target.c_str(), 5);
    EXPECT_EQ(o.failure, Failure::CannotOpen);
    EXPECT_EQ(o.error, ENOENT);
    EXPECT_EQ(o.input, 1);
}

// Through paths: success writes the strip; every failure leaves an existing output file as it was.
TEST(Merge, PathOverload)
{
    TempDir dir;
    ASSERT_FALSE(dir.Path().empty());
    const auto two = dir / "two.gif", three = dir / "three.gif", six = dir / "six.gif", low = dir / "low.gif",
               out = dir / "out.gif";
    ASSERT_TRUE(WriteBytes(two, CountedAnimation(4, 3, 2)->Data()));
    ASSERT_TRUE(WriteBytes(three, CountedAnimation(4, 3, 3, 10)->Data()));
    ASSERT_TRUE(WriteBytes(six, CountedAnimation(4, 3, 6, 20)->Data()));
    ASSERT_TRUE(WriteBytes(low, CountedAnimation(4, 2, 2, 30)->Data()));
    const std::wstring w2 = two.wstring(), w3 = three.wstring(), w6 = six.wstring(), wl = low.wstring();
    const std::wstring missing = (dir / "missing.gif").wstring();

    {
        // Output frame 0 shows frame 0 of the six, frame 1 of the two and frame 2 of the three.
        // The second cell starts at column 4 with colour 0 + 1, the third at column 8 with colour
        // 10 + 2.
        std::vector<const wchar_t*> paths = { w6.c_str(), w2.c_str(), w3.c_str() };
        std::vector<int> offsets = { 0, 1, 2 };
        ASSERT_EQ(Merge(paths, offsets, out.wstring().c_str(), 4), S_OK);
        const std::vector<CxImage> frames = DecodeFile(out);
        ASSERT_EQ(frames.size(), 6u);
        EXPECT_EQ(frames[0].GetWidth(), 12u);
        EXPECT_TRUE(PixelIs(frames[0], 4, 0, Distinct(1)));
        EXPECT_TRUE(PixelIs(frames[0], 8, 0, Distinct(12)));
    }

    const std::vector<uint8_t> before = { 'k', 'e', 'e', 'p' };
    struct Row {
        const char* name;
        std::vector<const wchar_t*> paths;
        std::vector<int> offsets;
        long result;
    } rows[] = {
        { "lists of different lengths", { w2.c_str() }, { 0, 0 }, E_FAIL },
        { "null entry", { w2.c_str(), nullptr }, { 0, 0 }, E_FAIL },
        { "missing input", { w2.c_str(), missing.c_str() }, { 0, 0 }, E_FAIL },
        { "count rule", { w2.c_str(), w3.c_str() }, { 0, 0 }, E_INVALIDARG },
        { "height rule", { w2.c_str(), wl.c_str() }, { 0, 0 }, E_FAIL },
        { "empty lists", {}, {}, E_FAIL },
    };
    for (Row& r : rows) {
        // The marker bytes are written again for each row, so a row that damaged the file cannot
        // affect the verdict on the next.
        ASSERT_TRUE(WriteBytes(out, before));
        EXPECT_EQ(Merge(r.paths, r.offsets, out.wstring().c_str(), 4), r.result) << r.name;
        EXPECT_EQ(ReadBytes(out), before) << r.name;
    }
    std::vector<const wchar_t*> paths = { w2.c_str() };
    std::vector<int> offsets = { 0 };
    // The input is valid here, which leaves the null output path as the sole reason to fail.
    EXPECT_EQ(Merge(paths, offsets, nullptr, 4), E_FAIL);
}

// The path overload through the host: the inputs opened in list order, then the output; the
// output deleted first, then the inputs from the last to the first, whatever the result.
TEST(Merge, OpensAndReleasesInOrder)
{
    FakeNamespace host;
    ASSERT_TRUE(host.Mounted());
    host.script.refuseOpen = true; // a file not in host.files does not exist
    host.files["two.gif"] = CountedAnimation(4, 3, 2)->Data();
    host.files["three.gif"] = CountedAnimation(4, 3, 3, 10)->Data();
    host.files["six.gif"] = CountedAnimation(4, 3, 6, 20)->Data();
    // The events are compared as a whole list, so an extra, missing or misplaced call fails the
    // row. "flag out 1" stands only in the successful row, after the write and before the release.
    // A failed open ends the opening: after none.gif neither six.gif nor the output is tried, and
    // a refused output still releases both inputs.
    struct Row {
        std::vector<const char*> inputs;
        const char* output;
        long result;
        std::vector<std::string> events;
    } rows[] = {
        { { "six.gif", "two.gif", "three.gif" }, "out", S_OK,
            { "open six.gif 32", "open two.gif 32", "open three.gif 32", "open out 4097", "flag out 0", "write out",
                "flag out 1", "release out", "release three.gif", "release two.gif", "release six.gif" } },
        // The count rule refuses at the second input; the third is opened but never read.
        { { "two.gif", "three.gif", "six.gif" }, "out", E_INVALIDARG,
            { "open two.gif 32", "open three.gif 32", "open six.gif 32", "open out 4097", "flag out 0", "release out",
                "release six.gif", "release three.gif", "release two.gif" } },
        { { "two.gif", "none.gif", "six.gif" }, "out", E_FAIL,
            { "open two.gif 32", "open none.gif 32", "release two.gif" } },
        { { "two.gif", "six.gif" }, "blocked", E_FAIL,
            { "open two.gif 32", "open six.gif 32", "open blocked 4097", "release six.gif", "release two.gif" } },
    };
    const std::wstring prefix = FakeNamespace::kPrefix;
    // Widens character by character, which is right only for plain ASCII names like these.
    const auto wide = [&prefix](const char* name) { return prefix + std::wstring(name, name + std::strlen(name)); };
    for (const Row& r : rows) {
        SCOPED_TRACE(std::string(r.inputs[0]) + ", " + r.inputs[1] + " to " + r.output);
        host.log.events.clear();
        // Indexing the map also creates the entry, and with refuseOpen set that is what lets "out"
        // be opened while "blocked" is refused. Clearing it removes the previous row's strip, so a
        // failed row must decode to 0 frames.
        host.files["out"].clear();
        std::vector<std::wstring> names;
        for (const char* input : r.inputs)
            names.push_back(wide(input));
        // Pointers are taken in a second loop, once names is complete: a push_back that
        // reallocates could move the strings and leave earlier c_str() pointers dangling.
        std::vector<const wchar_t*> paths;
        for (const std::wstring& name : names)
            paths.push_back(name.c_str());
        std::vector<int> offsets(paths.size(), 0);
        EXPECT_EQ(Merge(paths, offsets, wide(r.output).c_str(), 4), r.result);
        EXPECT_EQ(host.log.events, r.events);
        EXPECT_EQ(DecodeAll(host.files["out"]).size(), r.result == S_OK ? 6u : 0u);
    }
}

// The strip is built with the kit's row copy; it must give what the per-pixel copy gives, for
// transparent, indexed and true-colour sources, clipped at either edge.
TEST(Merge, RowCopyEqualsPerPixelCopy)
{
    // The factors keep every channel within a byte over 6x5 pixels: at most 5 * 40 = 200, 4 * 50 =
    // 200 and 5 * 4 * 9 = 180. Neighbouring pixels differ, so a copy shifted by a row or column is
    // noticed.
    auto pattern = [](int32_t x, int32_t y) { return Rgb(uint8_t(x * 40), uint8_t(y * 50), uint8_t(x * y * 9)); };
    CxImage indexed = MakeFrame(6, 5, SolidWithHoles(Distinct(9), [](int32_t x, int32_t y) { return x == y; }));
    CxImage holedPattern = MakeFrame(6, 5, FrameSpec { pattern, [](int32_t x, int32_t) { return x == 2; }, 1 });
    CxImage truecolour;
    ASSERT_TRUE(truecolour.Create(6, 5, 24));
    CxImage withAlpha;
    ASSERT_TRUE(withAlpha.Create(6, 5, 24));
    ASSERT_TRUE(withAlpha.AlphaCreate());
    for (int32_t y = 0; y < 5; ++y)
        for (int32_t x = 0; x < 6; ++x) {
            truecolour.SetPixelColor(x, y, pattern(x, y));
            // Swapping x and y gives this source other colours than the plain true-colour one. Its
            // alpha runs by column from 0 to 250, so clear, partly clear and nearly opaque pixels
            // are all copied.
            RGBQUAD c = pattern(y, x);
            c.rgbReserved = uint8_t(x * 50);
            withAlpha.SetPixelColor(x, y, c, true);
        }

    const CxImage* sources[] = { &indexed, &holedPattern, &truecolour, &withAlpha };
    // The target is 10x5 and the sources 6x5. At 4 the source just fits, at 9 one column is left
    // and the shift down drops a row, and negative offsets cut the left columns or the low rows.
    // At 10 and -6 nothing overlaps, so the target must stay as created.
    const int32_t offsets[][2] = { { 0, 0 }, { 4, 0 }, { 9, 1 }, { -3, 0 }, { 0, -2 }, { 10, 0 }, { -6, 0 } };
    for (size_t s = 0; s < std::size(sources); ++s)
        for (const auto& o : offsets) {
            SCOPED_TRACE(testing::Message() << "source " << s << " at " << o[0] << ", " << o[1]);
            CxImage byRows, byPixels;
            ASSERT_TRUE(byRows.Create(10, 5, 24, 0));
            ASSERT_TRUE(byPixels.Create(10, 5, 24, 0));
            byRows.CopyPixelsFrom(*sources[s], o[0], o[1]);
            const CxImage& src = *sources[s];
            // The reference copy visits every source pixel without a bounds test, leaving
            // coordinates off the target to SetPixelColor. Alpha is read with the colour but not
            // written, so the row copy must not carry it over either.
            for (int32_t x = 0; x < int32_t(src.GetWidth()); ++x)
                for (int32_t y = 0; y < int32_t(src.GetHeight()); ++y)
                    byPixels.SetPixelColor(o[0] + x, o[1] + y, src.GetPixelColor(x, y, true), false);
            // Equal row lengths are asserted first because the comparison below uses one length
            // for both buffers. It covers whole stored rows, padding included: 10 pixels take 30
            // bytes, stored as 32, so 160 bytes are compared.
            ASSERT_EQ(byRows.GetEffWidth(), byPixels.GetEffWidth());
            EXPECT_EQ(byRows.AlphaIsValid(), byPixels.AlphaIsValid());
            EXPECT_EQ(std::memcmp(byRows.GetDIB(), byPixels.GetDIB(), size_t(byRows.GetEffWidth()) * 5), 0);
        }
}

} // namespace
