// The C interface against the C++ one: every C form (UTF-8 paths, callbacks, memory, the picture
// handle) must write the bytes the C++ exports write, and its own argument checks must answer
// with their codes before any work starts.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include <UtilGif/UtilGif.h>
#include <UtilGif/host/ZuText.h>
#include <utilgif.h>

#include "GifFixtures.h"
#include "TestSupport.h"
#include "TinyBmp.h"

using namespace GifFixtures;

namespace {

using Bytes = std::vector<uint8_t>;

// Turns UTF-8 into the wide text the C++ exports take. The check is EXPECT rather than ASSERT
// because ASSERT can't be used in a function that returns a value, so after a failed conversion
// the test goes on with whatever is in out.
std::wstring Wide(const std::string& utf8)
{
    std::wstring out;
    EXPECT_TRUE(ZuText::Utf8ToWide(utf8.data(), utf8.size(), out));
    return out;
}

// Returns the bytes by value, so callers don't depend on the object CountedAnimation made. Tests
// that combine several animations pass different values for first.
Bytes Animation(int32_t w, int32_t h, int frames, int first = 0)
{
    return CountedAnimation(w, h, frames, first)->Data();
}

// A caller's stream over bytes in memory, which hands out at most `chunk` bytes a read, as a
// pipe might.
struct Buffer {
    Bytes bytes;
    // One position serves both reading and writing, like a file's. Each input and output therefore
    // needs a Buffer of its own.
    size_t pos = 0;
    // Limits Read alone; Write takes whatever it is given. The default means no limit.
    size_t chunk = SIZE_MAX;

    // Returns the number of bytes copied, which may be fewer than asked, and 0 at the end. With 10
    // bytes, pos 8 and chunk 7, a request for 7 copies the last 2.
    static size_t Read(void* user, void* to, size_t size)
    {
        auto& b = *static_cast<Buffer*>(user);
        // Seek may leave pos past the end, and the inner min keeps the unsigned subtraction from
        // wrapping then: with 10 bytes and pos 12 it gives 10 - 10 = 0, so nothing is copied.
        const size_t n = std::min({ size, b.chunk, b.bytes.size() - std::min(b.pos, b.bytes.size()) });
        std::memcpy(to, b.bytes.data() + b.pos, n);
        b.pos += n;
        return n;
    }
    // Writes at pos and reports everything as written. A writer that seeks back overwrites in
    // place, as a file would, which lets an encoder go back and patch what it wrote earlier.
    static size_t Write(void* user, const void* from, size_t size)
    {
        auto& b = *static_cast<Buffer*>(user);
        const auto* p = static_cast<const uint8_t*>(from);
        // Grows just far enough for this write: 10 bytes, pos 8 and size 5 give 13 bytes, with the
        // last two old ones overwritten. After a seek past the end, resize fills the gap with
        // zeros.
        if (b.pos + size > b.bytes.size())
            b.bytes.resize(b.pos + size);
        std::copy(p, p + size, b.bytes.begin() + std::ptrdiff_t(b.pos));
        b.pos += size;
        return size;
    }
    // Origin 0 counts from the start, 1 from the current position and other values from the end. A
    // target before the start is refused with -1 and leaves pos as it was; one past the end is
    // accepted.
    static int32_t Seek(void* user, int64_t offset, int32_t origin)
    {
        auto& b = *static_cast<Buffer*>(user);
        const int64_t base = origin == 0 ? 0 : origin == 1 ? int64_t(b.pos) : int64_t(b.bytes.size());
        if (base + offset < 0)
            return -1;
        b.pos = size_t(base + offset);
        return 0;
    }
    static int64_t Tell(void* user) { return int64_t(static_cast<Buffer*>(user)->pos); }

    // The stream carries this object's address and hands it back to each callback as user, so the
    // Buffer must outlive the stream and must not be moved or copied in its place while the stream
    // is in use.
    utilgif_stream Stream() { return utilgif_stream { this, Read, Write, Seek, Tell }; }
};

// GoogleTest makes a new fixture object for each test, so each test has a TempDir of its own and
// file names can repeat between tests. The ASSERT in SetUp keeps the test body from running
// without a folder.
class CInterface : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_FALSE(m_dir.Path().empty()); }

    // Writes an input file and returns its path as narrow text, ready for the C functions or for
    // Wide. A failed write is reported here, but the test continues.
    std::string Put(const std::string& name, const Bytes& bytes)
    {
        EXPECT_TRUE(WriteBytes(m_dir / name, bytes));
        return (m_dir / name).string();
    }
    // Builds a path and creates nothing, so it serves both for outputs and for files that have to
    // be missing.
    std::string Name(const std::string& name) const { return (m_dir / name).string(); }

    TempDir m_dir;
};

// The C++ path export runs first and its file is the reference; then the path, memory and stream
// forms of the C interface have to give the same bytes for the same request.
TEST_F(CInterface, ScaleFormsWriteTheCxxBytes)
{
    // Rows with whole 1 keep the source's proportions (30 x 20 to 15 x 10, 24 x 16 to 12 x 8), and
    // rows with whole 0 ask for a square. Other shapes are refused, as
    // OperationsRefuseWithTheirReasons checks, so a new row has to follow the same rule.
    struct Row {
        const char* name;
        Bytes source;
        int32_t w, h, whole;
    } rows[] = {
        { "bmp.bmp", TinyBmp::Picture(30, 20), 15, 10, 1 },
        { "bmp-square.bmp", TinyBmp::Picture(30, 20), 8, 8, 0 },
        { "gif.gif", Animation(24, 16, 5), 12, 8, 1 },
        { "gif-square.gif", Animation(24, 16, 3), 10, 10, 0 },
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        const std::string src = Put(r.name, r.source);
        const std::string cxxOut = Name(std::string("cxx-") + r.name);
        ASSERT_EQ(Util::GIF::GIFScale(Wide(src).c_str(), Wide(cxxOut).c_str(), r.w, r.h, r.whole), 0);
        const Bytes expected = ReadBytes(cxxOut);
        // Without this, empty results on both sides would compare equal and the row would prove
        // nothing.
        ASSERT_FALSE(expected.empty());

        const std::string cOut = Name(std::string("c-") + r.name);
        ASSERT_EQ(utilgif_scale(src.c_str(), cOut.c_str(), r.w, r.h, r.whole), UTILGIF_OK);
        EXPECT_EQ(ReadBytes(cOut), expected) << "path";

        void* out = nullptr;
        size_t size = 0;
        ASSERT_EQ(utilgif_scale_memory(r.source.data(), r.source.size(), r.w, r.h, r.whole, &out, &size), UTILGIF_OK);
        // The comparison copies the result into a vector, so the library's block can be released
        // right after it. The caller owns that block and hands it back through utilgif_free.
        EXPECT_EQ(Bytes(static_cast<uint8_t*>(out), static_cast<uint8_t*>(out) + size), expected) << "memory";
        utilgif_free(out);

        Buffer in { r.source };
        // Short reads make the library ask again until it has what it needs: a 14-byte BMP file
        // header takes at least two reads here. A reader that took the first short count for the
        // end of the data would fail this row.
        in.chunk = 7;
        Buffer written;
        const utilgif_stream src_stream = in.Stream();
        const utilgif_stream dst_stream = written.Stream();
        ASSERT_EQ(utilgif_scale_stream(&src_stream, &dst_stream, r.w, r.h, r.whole), UTILGIF_OK);
        EXPECT_EQ(written.bytes, expected) << "stream";
    }
}

// Works like the scale test, for the two operations with several inputs: one reference file from
// C++, then three C forms compared with it. The last number (7 for overlap, 9 for merge) must be
// the same in each form of an operation.
TEST_F(CInterface, OverlapAndMergeFormsWriteTheCxxBytes)
{
    // The sizes are chosen so that both operations accept them. Overlap needs a second picture no
    // larger than the first, here 12 x 12 on 16 x 16. Merge needs equal heights, 16 and 16, and
    // frame counts that divide, 6 by 2.
    const Bytes top = Animation(16, 16, 2, 0);
    const Bytes bottom = Animation(12, 12, 3, 5);
    const Bytes third = Animation(10, 16, 6, 9);
    const std::string a = Put("a.gif", top), b = Put("b.gif", bottom), c = Put("c.gif", third);

    const std::string overCxx = Name("over-cxx.gif");
    ASSERT_EQ(Util::GIF::Overlap(Wide(a).c_str(), Wide(b).c_str(), Wide(overCxx).c_str(), 7), S_OK);
    const Bytes over = ReadBytes(overCxx);
    ASSERT_FALSE(over.empty());
    ASSERT_EQ(utilgif_overlap(a.c_str(), b.c_str(), Name("over-c.gif").c_str(), 7), UTILGIF_OK);
    EXPECT_EQ(ReadBytes(Name("over-c.gif")), over) << "path";
    void* out = nullptr;
    size_t size = 0;
    ASSERT_EQ(utilgif_overlap_memory(top.data(), top.size(), bottom.data(), bottom.size(), 7, &out, &size), UTILGIF_OK);
    EXPECT_EQ(Bytes(static_cast<uint8_t*>(out), static_cast<uint8_t*>(out) + size), over) << "memory";
    utilgif_free(out);
    // The inputs are separate Buffers because each keeps its own read position, and written starts
    // empty so that it ends up holding just the output.
    Buffer first { top }, second { bottom }, written;
    const utilgif_stream s1 = first.Stream(), s2 = second.Stream(), s3 = written.Stream();
    ASSERT_EQ(utilgif_overlap_stream(&s1, &s2, &s3, 7), UTILGIF_OK);
    EXPECT_EQ(written.bytes, over) << "stream";

    std::vector<std::wstring> wide = { Wide(a), Wide(c) };
    // These pointers lead into the strings of wide, so they are taken after that vector is
    // complete. Adding to it later could move the strings and leave the pointers dangling.
    std::vector<const wchar_t*> widePaths = { wide[0].c_str(), wide[1].c_str() };
    std::vector<int> cxxOffsets = { 1, 4 };
    const std::string stripCxx = Name("strip-cxx.gif");
    ASSERT_EQ(Util::GIF::Merge(widePaths, cxxOffsets, Wide(stripCxx).c_str(), 9), S_OK);
    const Bytes strip = ReadBytes(stripCxx);
    ASSERT_FALSE(strip.empty());
    const char* paths[] = { a.c_str(), c.c_str() };
    // The same values as cxxOffsets, in the same order as the inputs. The path, memory and stream
    // calls below share this array.
    const int32_t offsets[] = { 1, 4 };
    ASSERT_EQ(utilgif_merge(paths, offsets, 2, Name("strip-c.gif").c_str(), 9), UTILGIF_OK);
    EXPECT_EQ(ReadBytes(Name("strip-c.gif")), strip) << "path";
    const void* inputs[] = { top.data(), third.data() };
    const size_t sizes[] = { top.size(), third.size() };
    // Reuses out and size from the overlap part. That block was freed above; otherwise its address
    // would be lost here.
    ASSERT_EQ(utilgif_merge_memory(inputs, sizes, offsets, 2, 9, &out, &size), UTILGIF_OK);
    EXPECT_EQ(Bytes(static_cast<uint8_t*>(out), static_cast<uint8_t*>(out) + size), strip) << "memory";
    utilgif_free(out);
    Buffer m1 { top }, m2 { third }, mergedOut;
    // Just the second input is slowed down, so one merge has to deal with full reads from one
    // stream and short reads from the other.
    m2.chunk = 5;
    const utilgif_stream t1 = m1.Stream(), t2 = m2.Stream(), t3 = mergedOut.Stream();
    const utilgif_stream* streams[] = { &t1, &t2 };
    ASSERT_EQ(utilgif_merge_stream(streams, offsets, 2, &t3, 9), UTILGIF_OK);
    EXPECT_EQ(mergedOut.bytes, strip) << "stream";
}

// A name outside ASCII reaches the file that the same name in wide text reaches.
TEST_F(CInterface, Utf8PathsNameTheirFiles)
{
    // The literal is split because a hex escape takes in as many hex digits as follow it. Written
    // in one piece, the letter e after \x9F would become part of the escape.
    const std::string name = "gr\xC3\xB6\xC3\x9F"
                             "e-\xE2\x9C\x93.bmp";
    // u8path reads the bytes as UTF-8 on every platform, so the source file gets its name without
    // help from the library's own conversion, which is what is being tested.
    const auto src = m_dir.Path() / std::filesystem::u8path(name);
    ASSERT_TRUE(WriteBytes(src, TinyBmp::Picture(20, 20)));
    // Joining the path with an empty name adds the trailing separator, and the UTF-8 bytes are
    // then appended unchanged, so the C function receives exactly the bytes of name.
    const std::string srcUtf8 = (m_dir.Path() / "").string() + name;
    const std::string outUtf8 = (m_dir.Path() / "").string() + "\xE2\x9C\x93-out.bmp";
    ASSERT_EQ(utilgif_scale(srcUtf8.c_str(), outUtf8.c_str(), 10, 10, 1), UTILGIF_OK);
    ASSERT_EQ(Util::GIF::GIFScale(Wide(srcUtf8).c_str(), Wide(Name("cxx.bmp")).c_str(), 10, 10, 1), 0);
    // Looking the output up through u8path checks its name as well as its content: a file written
    // under a wrongly converted name would not be found here.
    EXPECT_EQ(ReadBytes(m_dir.Path() / std::filesystem::u8path("\xE2\x9C\x93-out.bmp")), ReadBytes(Name("cxx.bmp")));
}

// The checks made before any work: nothing is opened, nothing is written, outputs are cleared.
TEST_F(CInterface, RefusesBrokenArgumentsItself)
{
    const Bytes gif = Animation(8, 8, 2);
    const std::string src = Put("src.gif", gif);
    const std::string out = Name("out.gif");
    const char* broken = "\xC3(.gif"; // a lead byte without its continuation
    const char* paths[] = { src.c_str(), nullptr };
    // Both entries are valid, so a refusal in the rows that use this array comes from the one
    // argument that is broken there.
    const char* twoPaths[] = { src.c_str(), src.c_str() };
    const int32_t offsets[] = { 0, 0 };
    const void* bytes[] = { gif.data(), nullptr };
    const size_t sizes[] = { gif.size(), 4 };
    // Both outputs start with values no refusal should leave behind, so the checks at the end can
    // tell cleared from untouched. The memory rows share them, and what is checked is the state
    // after the last of those calls.
    void* result = reinterpret_cast<void*>(uintptr_t(1));
    size_t size = 99;
    Buffer buffer;
    const utilgif_stream stream = buffer.Stream();
    const utilgif_stream* streams[] = { &stream, nullptr };
    // Copies of the complete stream with one callback taken away each. They still point to the
    // same Buffer, so a write through one of them would show up in the final check on buffer.
    utilgif_stream unseekable = stream;
    unseekable.seek = nullptr;
    utilgif_stream unwritable = stream;
    unwritable.write = nullptr;
    const utilgif_stream* someUnseekable[] = { &stream, &unseekable };

    // The calls run while the array is being built, from top to bottom, and the loop afterwards
    // just compares codes. Each row therefore runs even when an earlier one gives the wrong
    // answer.
    struct Row {
        const char* what;
        int32_t code, expected;
    } rows[] = {
        { "scale null source", utilgif_scale(nullptr, out.c_str(), 4, 4, 1), UTILGIF_E_BAD_ARGUMENT },
        { "scale null output", utilgif_scale(src.c_str(), nullptr, 4, 4, 1), UTILGIF_E_BAD_ARGUMENT },
        { "scale broken UTF-8", utilgif_scale(broken, out.c_str(), 4, 4, 1), UTILGIF_E_BAD_TEXT },
        { "overlap null", utilgif_overlap(src.c_str(), nullptr, out.c_str(), 1), UTILGIF_E_BAD_ARGUMENT },
        { "overlap broken UTF-8", utilgif_overlap(src.c_str(), src.c_str(), broken, 1), UTILGIF_E_BAD_TEXT },
        { "merge no inputs", utilgif_merge(twoPaths, offsets, 0, out.c_str(), 1), UTILGIF_E_BAD_ARGUMENT },
        { "merge null input", utilgif_merge(paths, offsets, 2, out.c_str(), 1), UTILGIF_E_BAD_ARGUMENT },
        { "merge null offsets", utilgif_merge(twoPaths, nullptr, 2, out.c_str(), 1), UTILGIF_E_BAD_ARGUMENT },
        { "merge broken UTF-8", utilgif_merge(twoPaths, offsets, 2, broken, 1), UTILGIF_E_BAD_TEXT },
        { "scale_stream null", utilgif_scale_stream(&stream, nullptr, 4, 4, 1), UTILGIF_E_BAD_ARGUMENT },
        { "overlap_stream null", utilgif_overlap_stream(nullptr, &stream, &stream, 1), UTILGIF_E_BAD_ARGUMENT },
        { "merge_stream null input", utilgif_merge_stream(streams, offsets, 2, &stream, 1), UTILGIF_E_BAD_ARGUMENT },
        { "scale_stream source without seek", utilgif_scale_stream(&unseekable, &stream, 4, 4, 1),
            UTILGIF_E_BAD_ARGUMENT },
        { "overlap_stream output without write", utilgif_overlap_stream(&stream, &stream, &unwritable, 1),
            UTILGIF_E_BAD_ARGUMENT },
        { "merge_stream source without seek", utilgif_merge_stream(someUnseekable, offsets, 2, &stream, 1),
            UTILGIF_E_BAD_ARGUMENT },
        { "scale_memory null bytes", utilgif_scale_memory(nullptr, 10, 4, 4, 1, &result, &size),
            UTILGIF_E_BAD_ARGUMENT },
        { "scale_memory null out", utilgif_scale_memory(gif.data(), gif.size(), 4, 4, 1, nullptr, &size),
            UTILGIF_E_BAD_ARGUMENT },
        { "overlap_memory null size",
            utilgif_overlap_memory(gif.data(), gif.size(), gif.data(), gif.size(), 1, &result, nullptr),
            UTILGIF_E_BAD_ARGUMENT },
        { "merge_memory null input", utilgif_merge_memory(bytes, sizes, offsets, 2, 1, &result, &size),
            UTILGIF_E_BAD_ARGUMENT },
    };
    for (const Row& r : rows)
        EXPECT_EQ(r.code, r.expected) << r.what;
    EXPECT_EQ(result, nullptr);
    EXPECT_EQ(size, 0u);
    // The rows that are given an output path share this one, so a single look at the end covers
    // them together. The same holds for buffer and the stream rows.
    EXPECT_FALSE(std::filesystem::exists(out));
    EXPECT_TRUE(buffer.bytes.empty());
}

// Every refusal the operations make reaches the caller as its own code, through paths, bytes and
// callbacks alike.
TEST_F(CInterface, OperationsRefuseWithTheirReasons)
{
    // Two kinds of unusable input: plain text with no signature, and the start of a PNG, a real
    // picture format that still has to be answered as not a picture.
    const Bytes junk = { 'n', 'o', 't', ' ', 'a', ' ', 'p', 'i', 'c', 't', 'u', 'r', 'e' };
    const Bytes png = { 0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n', 0, 0, 0, 13, 'I', 'H', 'D', 'R' };
    const Bytes bmp = TinyBmp::Picture(30, 20);
    Bytes huge = TinyBmp::Picture(2, 2);
    // The BMP width is a little-endian number starting at offset 18: 0x70 + 0x11 * 256 + 0x01 *
    // 65536 = 112 + 4352 + 65536 = 70000.
    huge[18] = 0x70; // 70000 wide: past what the kit reads, though the header is sound
    huge[19] = 0x11;
    huge[20] = 0x01;
    // Each partner differs from gif (24 x 16, 2 frames) in what its merge row is about. three has
    // the same height but 3 frames, which 2 does not divide; low has the same frame count but is
    // 12 high instead of 16.
    const Bytes gif = Animation(24, 16, 2), small = Animation(12, 12, 2), three = Animation(10, 16, 3);
    const Bytes low = Animation(24, 12, 2), longGif = Animation(8, 8, 41), square = Animation(8, 8, 8);
    // A 1x1 image on a 40000-pixel-wide screen: two of them make a strip wider than a GIF.
    const Bytes wide
        = GifBuilder().Screen(40000, 1, { Rgb(1, 2, 3), Rgb(4, 5, 6) }).Image(0, 0, 1, 1, { 0 }).Trailer().Data();
    // A 1x1 image on an 8000x8000 screen: an input that Overlap and Merge hold as a whole screen.
    const Bytes vast
        = GifBuilder().Screen(8000, 8000, { Rgb(1, 2, 3), Rgb(4, 5, 6) }).Image(0, 0, 1, 1, { 0 }).Trailer().Data();
    const std::string junkPath = Put("junk.gif", junk), bmpPath = Put("p.bmp", bmp), gifPath = Put("g.gif", gif);
    const std::string smallPath = Put("s.gif", small), threePath = Put("t.gif", three), lowPath = Put("l.gif", low);
    // Neither file is created here: missing has to fail on opening, and out has to be still absent
    // after the refusals.
    const std::string missing = Name("missing.gif"), out = Name("out.gif");
    // The parent folder is never made, so the output can't be opened even though the inputs and
    // the request are fine. There is one name for each format, because BMP and GIF sources both
    // get such a row.
    const std::string nowhere = Name("no-such-folder/out.gif"), nowhereBmp = Name("no-such-folder/out.bmp");

    // Reduces a memory call to its code so that it fits in a table row. The result is released
    // whatever the code is, so a row that succeeds by mistake doesn't leak its block.
    const auto scaleMemory = [](const Bytes& src, int32_t w, int32_t h, int32_t whole) {
        void* result = nullptr;
        size_t size = 0;
        const int32_t code = utilgif_scale_memory(src.data(), src.size(), w, h, whole, &result, &size);
        utilgif_free(result);
        return code;
    };
    const auto scaleStream = [](const Bytes& src, int32_t w, int32_t h, int32_t whole, bool writable = true) {
        Buffer in { src }, written;
        utilgif_stream from = in.Stream(), to = written.Stream();
        // Swaps in a callback that accepts no bytes, which the library has to report as
        // UTILGIF_E_CANNOT_WRITE. The lambda captures nothing, so it converts to the plain
        // function pointer the struct holds.
        if (!writable)
            to.write = [](void*, const void*, size_t) -> size_t { return 0; };
        return utilgif_scale_stream(&from, &to, w, h, whole);
    };
    const auto overlapMemory = [](const Bytes& a, const Bytes& b) {
        void* result = nullptr;
        size_t size = 0;
        const int32_t code = utilgif_overlap_memory(a.data(), a.size(), b.data(), b.size(), 5, &result, &size);
        utilgif_free(result);
        return code;
    };
    // Each call builds new Buffers from copies of the bytes, so reading starts at position 0 and
    // no row is affected by the one before it.
    const auto overlapStream = [](const Bytes& a, const Bytes& b) {
        Buffer first { a }, second { b }, written;
        const utilgif_stream s1 = first.Stream(), s2 = second.Stream(), s3 = written.Stream();
        return utilgif_overlap_stream(&s1, &s2, &s3, 5);
    };
    // The merge helpers pass zero offsets and the same last value, so the rows differ just in
    // their inputs and, for paths, in the output.
    const auto mergePaths = [](const std::string& a, const std::string& b, const std::string& to) {
        const char* paths[] = { a.c_str(), b.c_str() };
        const int32_t offsets[] = { 0, 0 };
        return utilgif_merge(paths, offsets, 2, to.c_str(), 5);
    };
    const auto mergeMemory = [](const Bytes& a, const Bytes& b) {
        const void* inputs[] = { a.data(), b.data() };
        const size_t sizes[] = { a.size(), b.size() };
        const int32_t offsets[] = { 0, 0 };
        void* result = nullptr;
        size_t size = 0;
        const int32_t code = utilgif_merge_memory(inputs, sizes, offsets, 2, 5, &result, &size);
        utilgif_free(result);
        return code;
    };
    const auto mergeStream = [](const Bytes& a, const Bytes& b) {
        Buffer first { a }, second { b }, written;
        const utilgif_stream s1 = first.Stream(), s2 = second.Stream(), s3 = written.Stream();
        const utilgif_stream* inputs[] = { &s1, &s2 };
        const int32_t offsets[] = { 0, 0 };
        return utilgif_merge_stream(inputs, offsets, 2, &s3, 5);
    };
    // The handle starts as null and is freed either way. Freeing null is allowed, as
    // PictureHelpersMatchTheCxxOnes also relies on.
    const auto loadMemory = [](const Bytes& bytes) {
        utilgif_picture* picture = nullptr;
        const int32_t code = utilgif_picture_load_memory(bytes.data(), bytes.size(), &picture);
        utilgif_picture_free(picture);
        return code;
    };

    // Rows aim to break one rule while keeping the others. 70000 x 46667 keeps the 30 x 20 shape
    // (70000 / 1.5 rounds to 46667), so size is the reason and not shape. Eight frames of 8000 x
    // 8000 come to 512 million pixels, which is over the budget. Two 40000-wide screens make 80000
    // columns, more than the 65535 that a GIF's 16-bit width can hold.
    struct Row {
        const char* what;
        int32_t code, expected;
    } rows[] = {
        { "scale junk", utilgif_scale(junkPath.c_str(), out.c_str(), 4, 4, 1), UTILGIF_E_NOT_A_PICTURE },
        { "scale_memory junk", scaleMemory(junk, 4, 4, 1), UTILGIF_E_NOT_A_PICTURE },
        { "scale_stream PNG", scaleStream(png, 4, 4, 1), UTILGIF_E_NOT_A_PICTURE },
        { "overlap junk", utilgif_overlap(gifPath.c_str(), junkPath.c_str(), out.c_str(), 5), UTILGIF_E_NOT_A_PICTURE },
        { "merge_memory junk", mergeMemory(gif, junk), UTILGIF_E_NOT_A_PICTURE },
        // A picture of another format is the wrong type for the animations, not junk.
        { "overlap BMP", utilgif_overlap(bmpPath.c_str(), gifPath.c_str(), out.c_str(), 5), UTILGIF_E_WRONG_TYPE },
        { "overlap_memory BMP", overlapMemory(gif, bmp), UTILGIF_E_WRONG_TYPE },
        { "overlap_stream BMP", overlapStream(bmp, gif), UTILGIF_E_WRONG_TYPE },
        { "merge_memory BMP", mergeMemory(gif, bmp), UTILGIF_E_WRONG_TYPE },
        { "merge_stream BMP", mergeStream(bmp, gif), UTILGIF_E_WRONG_TYPE },
        { "overlap_stream GIF signature of its own", overlapStream(gif, Bytes { 'G', 'I', 'F', '8', '8', 'a' }),
            UTILGIF_E_NOT_A_PICTURE },
        { "scale width 0", utilgif_scale(bmpPath.c_str(), out.c_str(), 0, 4, 1), UTILGIF_E_SIZE_BELOW_ONE },
        { "scale_stream height -1", scaleStream(bmp, 4, -1, 0), UTILGIF_E_SIZE_BELOW_ONE },
        { "scale 70000 wide", scaleMemory(bmp, 70000, 46667, 1), UTILGIF_E_TOO_LARGE },
        { "scale wrong shape", utilgif_scale(bmpPath.c_str(), out.c_str(), 10, 10, 1), UTILGIF_E_WRONG_SHAPE },
        { "scale_memory wrong shape", scaleMemory(gif, 12, 12, 1), UTILGIF_E_WRONG_SHAPE },
        { "scale not square", utilgif_scale(gifPath.c_str(), out.c_str(), 12, 8, 0), UTILGIF_E_NOT_SQUARE },
        { "scale_stream not square", scaleStream(bmp, 15, 10, 0), UTILGIF_E_NOT_SQUARE },
        { "scale_memory 41 frames", scaleMemory(longGif, 4, 4, 1), UTILGIF_E_TOO_MANY_FRAMES },
        { "scale_memory over budget", scaleMemory(square, 8000, 8000, 1), UTILGIF_E_OVER_BUDGET },
        { "scale_memory source too large", scaleMemory(huge, 4, 4, 0), UTILGIF_E_SOURCE_TOO_LARGE },
        { "scale_stream source too large", scaleStream(huge, 4, 4, 0), UTILGIF_E_SOURCE_TOO_LARGE },
        { "picture_load_memory source too large", loadMemory(huge), UTILGIF_E_SOURCE_TOO_LARGE },
        { "overlap_memory over budget", overlapMemory(vast, small), UTILGIF_E_OVER_BUDGET },
        { "merge_stream over budget", mergeStream(vast, vast), UTILGIF_E_OVER_BUDGET },
        { "overlap second larger", utilgif_overlap(smallPath.c_str(), gifPath.c_str(), out.c_str(), 5),
            UTILGIF_E_SECOND_LARGER },
        { "overlap_memory second larger", overlapMemory(small, gif), UTILGIF_E_SECOND_LARGER },
        { "overlap_stream second larger", overlapStream(small, gif), UTILGIF_E_SECOND_LARGER },
        { "merge counts do not divide", mergePaths(gifPath, threePath, out), UTILGIF_E_COUNTS_DO_NOT_DIVIDE },
        { "merge_stream counts do not divide", mergeStream(gif, three), UTILGIF_E_COUNTS_DO_NOT_DIVIDE },
        { "merge height differs", mergePaths(gifPath, lowPath, out), UTILGIF_E_HEIGHT_DIFFERS },
        { "merge_memory height differs", mergeMemory(gif, low), UTILGIF_E_HEIGHT_DIFFERS },
        { "merge_memory too wide", mergeMemory(wide, wide), UTILGIF_E_TOO_WIDE },
        { "scale missing", utilgif_scale(missing.c_str(), out.c_str(), 4, 4, 1), UTILGIF_E_CANNOT_OPEN },
        { "overlap missing", utilgif_overlap(gifPath.c_str(), missing.c_str(), out.c_str(), 5), UTILGIF_E_CANNOT_OPEN },
        { "merge missing", mergePaths(missing, gifPath, out), UTILGIF_E_CANNOT_OPEN },
        { "scale BMP into no folder", utilgif_scale(bmpPath.c_str(), nowhereBmp.c_str(), 15, 10, 1),
            UTILGIF_E_CANNOT_WRITE },
        { "scale GIF into no folder", utilgif_scale(gifPath.c_str(), nowhere.c_str(), 12, 8, 1),
            UTILGIF_E_CANNOT_WRITE },
        { "scale_stream refusing writes", scaleStream(gif, 12, 8, 1, false), UTILGIF_E_CANNOT_WRITE },
        { "overlap into no folder", utilgif_overlap(gifPath.c_str(), smallPath.c_str(), nowhere.c_str(), 5),
            UTILGIF_E_CANNOT_WRITE },
        { "merge into no folder", mergePaths(gifPath, gifPath, nowhere), UTILGIF_E_CANNOT_WRITE },
    };
    // The message adds the text of the code that came back, so a failure shows which reason was
    // given in place of the expected one.
    for (const Row& r : rows)
        EXPECT_EQ(r.code, r.expected) << r.what << ": " << utilgif_reason(r.code);
    EXPECT_FALSE(std::filesystem::exists(out));
}

// A plain TEST, since it touches no files and needs no folder.
TEST(CInterfaceText, VersionAndReasons)
{
    EXPECT_EQ(utilgif_version(), uint32_t(UTILGIF_VERSION_NUMBER));
    std::set<std::string> texts;
    // This list is kept by hand: a new code is not covered by the checks below until it is added
    // here.
    const int32_t codes[] = { UTILGIF_OK, UTILGIF_E_BAD_ARGUMENT, UTILGIF_E_SAME_FILE, UTILGIF_E_CANNOT_OPEN,
        UTILGIF_E_NOT_A_PICTURE, UTILGIF_E_WRONG_TYPE, UTILGIF_E_SIZE_BELOW_ONE, UTILGIF_E_TOO_LARGE,
        UTILGIF_E_NOT_SQUARE, UTILGIF_E_WRONG_SHAPE, UTILGIF_E_TOO_MANY_FRAMES, UTILGIF_E_OVER_BUDGET,
        UTILGIF_E_NO_FRAMES, UTILGIF_E_SECOND_LARGER, UTILGIF_E_COUNTS_DO_NOT_DIVIDE, UTILGIF_E_HEIGHT_DIFFERS,
        UTILGIF_E_TOO_WIDE, UTILGIF_E_CANNOT_WRITE, UTILGIF_E_SOURCE_TOO_LARGE, UTILGIF_E_BAD_TEXT, UTILGIF_E_NO_MEMORY,
        UTILGIF_E_INTERNAL };
    // A number that is no code gets the fallback text. The loop uses it to notice a listed code
    // for which utilgif_reason has no text of its own.
    const std::string unknown = utilgif_reason(-5);
    for (int32_t code : codes) {
        const std::string text = utilgif_reason(code);
        EXPECT_NE(text, unknown) << code;
        // insert reports false when the text is already in the set, which means two codes share
        // one explanation.
        EXPECT_TRUE(texts.insert(text).second) << code << " shares its text";
    }
    // A positive number without a meaning has to get the same fallback as a negative one. Giving a
    // new code the value 19 would break this line.
    EXPECT_EQ(std::string(utilgif_reason(19)), unknown);
}

// The handle's helpers give what the C++ helpers give on the same picture.
TEST_F(CInterface, PictureHelpersMatchTheCxxOnes)
{
    // The predicate is true on the diagonals where x + y is a multiple of 5, for example at (2,
    // 3).
    std::vector<FrameSpec> frames
        = { SolidWithHoles(Rgb(200, 10, 10), [](int32_t x, int32_t y) { return (x + y) % 5 == 0; }) };
    // Replaces the single colour with six, laid out in blocks 3 wide and 4 high, so that the
    // palette has several entries to compare. At (4, 9) the number is (4 / 3 + 9 / 4) % 6 = 1 + 2
    // = 3.
    frames[0].colour = [](int32_t x, int32_t y) { return Distinct((x / 3 + y / 4) % 6); };
    const Bytes gif = EncodeAnimation(18, 12, frames)->Data();
    const std::string path = Put("pal.gif", gif);

    utilgif_picture* fromPath = nullptr;
    utilgif_picture* picture = nullptr;
    ASSERT_EQ(utilgif_picture_load(path.c_str(), &fromPath), UTILGIF_OK);
    ASSERT_EQ(utilgif_picture_load_memory(gif.data(), gif.size(), &picture), UTILGIF_OK);

    // The reference is the same GIF decoded directly with CxImage; both handles are measured
    // against it.
    CxImage image;
    CxMemFile in(gif.data(), uint32_t(gif.size()));
    ASSERT_TRUE(image.Decode(&in, CXIMAGE_FORMAT_UNKNOWN));
    // The palette and index comparisons below mean something just for a picture that has a
    // palette.
    ASSERT_TRUE(image.IsIndexed());

    // The handle loaded from a path and the one loaded from memory go through the same checks, so
    // the two ways of loading can't drift apart unnoticed.
    for (const utilgif_picture* p : { fromPath, picture }) {
        uint32_t w = 0, h = 0, count = 0;
        ASSERT_EQ(utilgif_picture_size(p, &w, &h), UTILGIF_OK);
        EXPECT_EQ(w, image.GetWidth());
        EXPECT_EQ(h, image.GetHeight());
        // Room for the largest 8-bit palette: 256 colours of 3 bytes each.
        uint8_t rgb[768] = {};
        ASSERT_EQ(utilgif_picture_palette(p, rgb, &count), UTILGIF_OK);
        // Stops the test on a mismatch, because count bounds the loop below and decides how many
        // entries of rgb were filled.
        ASSERT_EQ(count, image.GetNumColors());
        for (uint32_t i = 0; i < count; ++i) {
            const RGBQUAD c = image.GetPaletteColor(uint8_t(i));
            // The C form packs each colour as red, green, blue, so entry 2 sits at bytes 6 to 8.
            // The fields of RGBQUAD are named one by one because that struct stores blue first.
            // The outer parentheses keep the macro from splitting its arguments at the commas
            // inside the braces.
            EXPECT_EQ((std::vector<uint8_t> { rgb[3 * i], rgb[3 * i + 1], rgb[3 * i + 2] }),
                (std::vector<uint8_t> { c.rgbRed, c.rgbGreen, c.rgbBlue }))
                << i;
        }
        int32_t trans = 0;
        ASSERT_EQ(utilgif_picture_transparent_index(p, &trans), UTILGIF_OK);
        EXPECT_EQ(trans, image.GetTransIndex());
    }

    // Distinct(2) is one of the colours drawn above. Whatever the C++ search answers for a probe,
    // the C form has to give the same index and the same result value.
    const RGBQUAD probes[] = { Distinct(2), Rgb(255, 0, 0), Rgb(1, 2, 3), HoleColour() };
    for (const RGBQUAD& c : probes) {
        unsigned char cxxIndex = 0;
        const int cxxExact = Util::GIF::GetPaletteIndex(image, c.rgbRed, c.rgbGreen, c.rgbBlue, cxxIndex);
        uint8_t index = 0;
        int32_t exact = -1;
        ASSERT_EQ(utilgif_picture_palette_index(picture, c.rgbRed, c.rgbGreen, c.rgbBlue, &index, &exact), UTILGIF_OK);
        EXPECT_EQ(index, cxxIndex) << ToString(c);
        EXPECT_EQ(exact, cxxExact) << ToString(c);
    }

    // The two copies are compared through their encoded GIF bytes, since the handle doesn't expose
    // its pixels to the caller.
    CxImage cxxCopy;
    ASSERT_EQ(Util::GIF::CreateCompatibleImage(image, 7, 9, &cxxCopy), 0);
    CxMemFile cxxBytes;
    ASSERT_TRUE(cxxCopy.Encode(&cxxBytes, CXIMAGE_FORMAT_GIF));
    utilgif_picture* copy = nullptr;
    ASSERT_EQ(utilgif_picture_compatible(picture, 7, 9, &copy), UTILGIF_OK);
    void* out = nullptr;
    size_t size = 0;
    ASSERT_EQ(utilgif_picture_encode(copy, &out, &size), UTILGIF_OK);
    EXPECT_EQ(Bytes(static_cast<uint8_t*>(out), static_cast<uint8_t*>(out) + size), cxxBytes.Data());
    utilgif_free(out);

    // Starts as a non-null value so that the check below proves the refused call cleared it,
    // leaving the caller no stale handle to free.
    utilgif_picture* none = reinterpret_cast<utilgif_picture*>(uintptr_t(1));
    EXPECT_EQ(utilgif_picture_compatible(picture, 0, 9, &none), UTILGIF_E_SIZE_BELOW_ONE);
    EXPECT_EQ(none, nullptr);
    EXPECT_EQ(utilgif_picture_compatible(picture, 7, 9, nullptr), UTILGIF_E_BAD_ARGUMENT);
    EXPECT_EQ(utilgif_picture_load(Name("missing.gif").c_str(), &none), UTILGIF_E_CANNOT_OPEN);
    const uint8_t junk[] = { 'n', 'o', 't', ' ', 'a', ' ', 'p', 'i', 'c' };
    EXPECT_EQ(utilgif_picture_load_memory(junk, sizeof junk, &none), UTILGIF_E_NOT_A_PICTURE);
    // Also covers the two failed loads just above: neither may leave a handle behind.
    EXPECT_EQ(none, nullptr);

    // The compatible copy is a handle of its own and has to be freed separately from the picture
    // it was made from.
    utilgif_picture_free(copy);
    utilgif_picture_free(picture);
    utilgif_picture_free(fromPath);
    // Freeing null has to do nothing, which lets callers clean up without first checking whether a
    // load succeeded.
    utilgif_picture_free(nullptr);
}

// The benchmark pictures, when present: the demo's kind of work on real animations.
TEST_F(CInterface, BenchPicturesThroughMemory)
{
    UTILGIF_REQUIRE_DIR(BenchDir());
    const auto a = BenchDir() / "ovl_a.gif";
    const auto b = BenchDir() / "ovl_b.gif";
    const Bytes first = ReadBytes(a), second = ReadBytes(b);
    // The C++ result goes to a file and the C call works on the same two inputs read into memory,
    // so both paths process identical bytes.
    ASSERT_EQ(Util::GIF::Overlap(a.wstring().c_str(), b.wstring().c_str(), Wide(Name("cxx.gif")).c_str(), 6), S_OK);
    void* out = nullptr;
    size_t size = 0;
    ASSERT_EQ(
        utilgif_overlap_memory(first.data(), first.size(), second.data(), second.size(), 6, &out, &size), UTILGIF_OK);
    EXPECT_EQ(Bytes(static_cast<uint8_t*>(out), static_cast<uint8_t*>(out) + size), ReadBytes(Name("cxx.gif")));
    // Released before the scale call below stores a new block in the same variable.
    utilgif_free(out);
    // With whole 1 the request has to match the source's proportions, so 50 x 50 relies on
    // ovl_b.gif being square in shape. Replacing that picture with an oblong one would make both
    // calls refuse.
    ASSERT_EQ(utilgif_scale_memory(second.data(), second.size(), 50, 50, 1, &out, &size), UTILGIF_OK);
    ASSERT_EQ(Util::GIF::GIFScale(b.wstring().c_str(), Wide(Name("cxx-s.gif")).c_str(), 50, 50, 1), 0);
    EXPECT_EQ(Bytes(static_cast<uint8_t*>(out), static_cast<uint8_t*>(out) + size), ReadBytes(Name("cxx-s.gif")));
    utilgif_free(out);
}

} // namespace
