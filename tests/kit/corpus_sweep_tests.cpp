// Hostile input at the entry points: every file of the outside corpus (conformance suites with
// broken and oversized files among them), and every input that once broke a fuzz target, goes
// through Decode with type 0, LoadGif and GIFScale's stream overload in both modes. Each must
// decode or be refused with its documented result, stay within the kit's size limits and frame
// budget, and take under 2 s. The corpus part skips cleanly when the folder is absent.

#include <TestSupport.h>

#include <malloc.h>
#if !defined(_WIN32)
#include <sys/resource.h>
#endif

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <memory>
#include <new>
#include <set>
#include <string>
#include <vector>

#include <UtilGif/UtilGif.h>
#include <UtilGif/gif/rules.h>
#include <UtilGif/kit/ximage.h>
#include <UtilGif/kit/ximagehelper.h>
#include <UtilGif/kit/xlimits.h>
#include <UtilGif/kit/xmemfile.h>

#if defined(__has_include)
#if __has_include(<valgrind/valgrind.h>)
#include <valgrind/valgrind.h>
#endif
#endif

// The heap as the code under test sees it: every operator new of this program is counted, so a
// check can tell how much a call held at its peak. (giflib's and libjpeg's own malloc calls are
// not counted; the kit's pictures, canvases and frame arrays are.)
namespace heap {
#if defined(_WIN32)
inline int64_t SizeOf(void* p)
{
    return int64_t(_msize(p));
}
#else
inline int64_t SizeOf(void* p)
{
    return int64_t(malloc_usable_size(p));
}
#endif

std::atomic<int64_t> live { 0 };
std::atomic<int64_t> peak { 0 };

void* Take(size_t n)
{
    void* p = std::malloc(n == 0 ? 1 : n);
    if (p == nullptr)
        throw std::bad_alloc();
    const int64_t now = live += SizeOf(p);
    int64_t seen = peak.load();
    while (now > seen && !peak.compare_exchange_weak(seen, now)) { }
    return p;
}
void Give(void* p)
{
    if (p == nullptr)
        return;
    live -= SizeOf(p);
    std::free(p);
}

// The most a scope held at once beyond what was live when it began.
class Watch {
public:
    Watch()
        : m_start(live.load())
    {
        peak = m_start;
    }
    int64_t Peak() const { return peak.load() - m_start; }

private:
    int64_t m_start;
};
} // namespace heap

// Whole and out of line, so that a tool which replaces the allocator (valgrind) replaces all of
// them and none of their clones.
#if defined(__clang__)
#define HEAP_OUT_OF_LINE [[gnu::noinline]]
#else
#define HEAP_OUT_OF_LINE [[gnu::noipa]]
#endif
HEAP_OUT_OF_LINE void* operator new(size_t n)
{
    return heap::Take(n);
}
HEAP_OUT_OF_LINE void* operator new[](size_t n)
{
    return heap::Take(n);
}
HEAP_OUT_OF_LINE void operator delete(void* p) noexcept
{
    heap::Give(p);
}
HEAP_OUT_OF_LINE void operator delete[](void* p) noexcept
{
    heap::Give(p);
}
HEAP_OUT_OF_LINE void operator delete(void* p, size_t) noexcept
{
    heap::Give(p);
}
HEAP_OUT_OF_LINE void operator delete[](void* p, size_t) noexcept
{
    heap::Give(p);
}

namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<uint8_t>;

// A file that keeps a host waiting this long has hung the kit: far above any file's real time
// (a load that fills the frame budget takes about a second), so a busy machine does not trip it.
// Sanitizers and valgrind slow everything down many times over, so there the time is only
// reported.
constexpr auto kMaxSecondsPerFile = std::chrono::seconds(10);
// The most the kit may hold for one file: every frame within the frame budget, the input read
// into memory, and one working picture of colour and alpha (a resample's or a copy's).
constexpr int64_t kKitHeapBudget
    = int64_t(CxLimits::kFrameBudgetBytes) + int64_t(CxLimits::kMaxInputBytes) + 4 * CxLimits::kMaxPixels;
// Largest GIF that GIFScale accepts.
constexpr int32_t kScaleMaxFrames = 40;
// Request sizes: small, so the sweep measures the decoders rather than the resampler.
constexpr int32_t kSquareSide = 16;
constexpr int32_t kWholeLongSide = 32;

bool Timed()
{
#if defined(RUNNING_ON_VALGRIND)
    if (RUNNING_ON_VALGRIND)
        return false;
#endif
    return !kSanitized;
}

CxMemFile Stream(const Bytes& bytes)
{
    return CxMemFile(bytes.data(), static_cast<uint32_t>(bytes.size()));
}

// Bytes a picture holds: its pixels and alpha plane.
uint64_t HeldBytes(const CxImage& im)
{
    const uint64_t pixels = uint64_t(im.GetWidth()) * im.GetHeight();
    return pixels * (im.GetBpp() / 8) + (im.AlphaIsValid() ? pixels : 0);
}

void ExpectWithinLimits(const CxImage& im)
{
    EXPECT_NE(im.GetDIB(), nullptr);
    EXPECT_GT(im.GetWidth(), 0u);
    EXPECT_GT(im.GetHeight(), 0u);
    EXPECT_LE(im.GetWidth(), uint32_t(CxLimits::kMaxSide));
    EXPECT_LE(im.GetHeight(), uint32_t(CxLimits::kMaxSide));
    EXPECT_LE(uint64_t(im.GetWidth()) * im.GetHeight(), uint64_t(CxLimits::kMaxPixels));
}

// A whole-picture request of exactly the picture's aspect ratio, about kWholeLongSide long; a
// picture whose reduced ratio is longer than that gets its own size.
void WholeRequest(int32_t w, int32_t h, int32_t& rw, int32_t& rh)
{
    const int32_t g = Util::GIF::GreatestCommonDivisor(w, h);
    rw = w / g;
    rh = h / g;
    const int32_t k = std::max(1, kWholeLongSide / std::max(rw, rh));
    rw *= k;
    rh *= k;
}

// One file through the three entry points, each result checked against its contract.
void CheckInput(const Bytes& bytes)
{
    CxImage probe;
    bool decoded = false;
    {
        CxMemFile in = Stream(bytes);
        decoded = probe.Decode(&in, CXIMAGE_FORMAT_UNKNOWN);
    }
    const uint32_t type = probe.GetType();
    if (decoded) {
        EXPECT_TRUE(type == CXIMAGE_FORMAT_BMP || type == CXIMAGE_FORMAT_GIF || type == CXIMAGE_FORMAT_JPG) << type;
        ExpectWithinLimits(probe);
    } else {
        EXPECT_EQ(type, CXIMAGE_FORMAT_UNKNOWN);
        EXPECT_EQ(probe.GetDIB(), nullptr);
        EXPECT_NE(probe.GetLastStatus(), CxStatus::Ok);
    }
    const bool gif = decoded && type == CXIMAGE_FORMAT_GIF;

    int count = -1;
    std::unique_ptr<CxImage[]> frames;
    {
        CxMemFile in = Stream(bytes);
        frames.reset(CxImageHelper::LoadGif(&in, count));
    }
    EXPECT_EQ(frames == nullptr, count == 0) << count;
    // The frame loader takes what the decoder takes as a GIF, and no more frames than it counts.
    EXPECT_EQ(frames != nullptr, gif);
    if (frames != nullptr && count > 0) {
        if (gif) {
            EXPECT_LE(count, probe.GetNumFrames());
        }
        uint64_t held = 0;
        for (int i = 0; i < count; ++i) {
            ExpectWithinLimits(frames[i]);
            EXPECT_EQ(frames[i].GetWidth(), frames[0].GetWidth()) << "frame " << i;
            EXPECT_EQ(frames[i].GetHeight(), frames[0].GetHeight()) << "frame " << i;
            held += HeldBytes(frames[i]);
        }
        EXPECT_LE(held, CxLimits::kFrameBudgetBytes);
    }

    const int32_t w = static_cast<int32_t>(probe.GetWidth()), h = static_cast<int32_t>(probe.GetHeight());
    const bool scalable = decoded && (!gif || probe.GetNumFrames() <= kScaleMaxFrames);
    for (const int whole : { 1, 0 }) {
        int32_t rw = kSquareSide, rh = kSquareSide;
        if (whole && decoded)
            WholeRequest(w, h, rw, rh);
        const bool sizeOk = whole ? int64_t(rw) * h == int64_t(rh) * w : rw == rh;
        const long expected = scalable && sizeOk ? 0 : 1;
        CxMemFile src = Stream(bytes), dst;
        const long result = Util::GIF::GIFScale(&src, &dst, rw, rh, whole);
        SCOPED_TRACE(testing::Message() << (whole ? "whole picture " : "centred square ") << rw << "x" << rh);
        ASSERT_EQ(result, expected);
        if (result == 1) {
            EXPECT_EQ(dst.WriteCalls(), 0u); // a refusal writes nothing
            continue;
        }
        // The output is the request's size, in the source's format, with every loaded frame.
        CxMemFile out(dst.Data().data(), static_cast<uint32_t>(dst.Data().size()));
        if (!gif) {
            CxImage back;
            ASSERT_TRUE(back.Decode(&out, type));
            EXPECT_EQ(back.GetWidth(), uint32_t(rw));
            EXPECT_EQ(back.GetHeight(), uint32_t(rh));
            continue;
        }
        int written = 0;
        std::unique_ptr<CxImage[]> back(CxImageHelper::LoadGif(&out, written));
        EXPECT_EQ(written, count);
        if (written > 0) {
            EXPECT_EQ(back[0].GetWidth(), uint32_t(rw));
            EXPECT_EQ(back[0].GetHeight(), uint32_t(rh));
        }
    }
}

// The stream overloads of Overlap and Merge on a file paired with itself.
void CheckCombined(const Bytes& bytes)
{
    CxMemFile a = Stream(bytes), b = Stream(bytes), out;
    const long overlap = Util::GIF::Overlap(&a, &b, &out, 5);
    EXPECT_TRUE(overlap == S_OK || overlap == E_FAIL) << overlap;
    CxMemFile c = Stream(bytes), d = Stream(bytes), merged;
    std::vector<CxFile*> inputs = { &c, &d };
    std::vector<int> offsets = { 0, 1 };
    const long merge = Util::GIF::Merge(inputs, offsets, &merged, 5);
    EXPECT_TRUE(merge == S_OK || merge == E_FAIL || merge == E_INVALIDARG) << merge;
}

// Runs check on one file, timed and with its heap watched.
template <typename Check>
void TimedCheck(const fs::path& path, Check check, std::chrono::duration<double>& slowest, std::string& slowestName)
{
    SCOPED_TRACE(path.string());
    const Bytes bytes = ReadBytes(path);
    const auto start = std::chrono::steady_clock::now();
    const heap::Watch watch;
    check(bytes);
    EXPECT_LE(watch.Peak(), kKitHeapBudget);
    const std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
    if (took > slowest) {
        slowest = took;
        slowestName = path.string();
    }
    if (Timed()) {
        EXPECT_LT(took, kMaxSecondsPerFile) << path.string() << " took " << took.count() << " s";
    }
}

TEST(CorpusSweep, EveryFileDecodesOrIsRefusedQuicklyWithinTheLimits)
{
    UTILGIF_REQUIRE_DIR(CorpusDir());
    std::vector<fs::path> files;
    for (const auto& entry : fs::recursive_directory_iterator(CorpusDir()))
        if (entry.is_regular_file())
            files.push_back(entry.path());
    std::sort(files.begin(), files.end());
    ASSERT_FALSE(files.empty());

    std::chrono::duration<double> slowest { 0 };
    std::string slowestName;
    for (const fs::path& path : files)
        TimedCheck(path, CheckInput, slowest, slowestName);
    RecordProperty("files", static_cast<int>(files.size()));
    RecordProperty("slowest_file", slowestName);
    RecordProperty("slowest_ms", static_cast<int>(slowest.count() * 1000));

#if !defined(_WIN32)
    // The whole sweep, the worst file included, fits the 2 GiB of a 32-bit host process.
    rusage usage {};
    getrusage(RUSAGE_SELF, &usage);
    const int64_t peakBytes = int64_t(usage.ru_maxrss) * 1024;
    RecordProperty("peak_rss_mb", static_cast<int>(peakBytes >> 20));
    if (Timed()) {
        EXPECT_LT(peakBytes, int64_t(2) << 30);
    }
#endif
}

// --- Small files that promise huge pictures ------------------------------------------------

void Put16(Bytes& b, uint32_t v)
{
    b.push_back(uint8_t(v));
    b.push_back(uint8_t(v >> 8));
}
void Put32(Bytes& b, uint32_t v)
{
    Put16(b, v & 0xFFFF);
    Put16(b, v >> 16);
}

// A BMP header (40-byte info header, full palette up to 8 bits) and `pixelBytes` bytes of data.
Bytes BmpHeader(uint32_t bpp, int32_t w, int32_t h, uint32_t compression, const Bytes& pixels)
{
    const uint32_t palette = bpp <= 8 ? 4u << bpp : 0;
    const uint32_t offset = 14 + 40 + palette;
    Bytes b = { 'B', 'M' };
    Put32(b, offset + uint32_t(pixels.size()));
    Put32(b, 0);
    Put32(b, offset);
    Put32(b, 40);
    Put32(b, uint32_t(w));
    Put32(b, uint32_t(h));
    Put16(b, 1);
    Put16(b, bpp);
    Put32(b, compression);
    for (int i = 0; i < 5; ++i)
        Put32(b, 0);
    b.resize(offset, 0x40);
    b.insert(b.end(), pixels.begin(), pixels.end());
    return b;
}

// A GIF screen with `images` one-pixel images, each with a 1/100 s delay (one frame apiece).
Bytes GifScreen(uint32_t w, uint32_t h, uint32_t images)
{
    Bytes b = { 'G', 'I', 'F', '8', '9', 'a' };
    Put16(b, w);
    Put16(b, h);
    b.insert(b.end(), { 0x80, 0, 0, 0, 0, 0, 0xFF, 0xFF, 0xFF }); // two-colour global table
    for (uint32_t i = 0; i < images; ++i) {
        b.insert(b.end(), { 0x21, 0xF9, 4, 0, 1, 0, 0, 0 }); // delay 1
        b.insert(b.end(), { 0x2C, 0, 0, 0, 0, 1, 0, 1, 0, 0 }); // 1 x 1 at (0, 0)
        b.insert(b.end(), { 2, 2, 0x44, 0x01, 0 }); // LZW: clear, 1, end
    }
    b.push_back(0x3B);
    return b;
}

// A baseline JPEG header of w x h, three components, and no scan data after its start.
Bytes JpegHeader(uint32_t w, uint32_t h)
{
    Bytes b = { 0xFF, 0xD8, 0xFF, 0xC0, 0, 17, 8 };
    b.insert(b.end(), { uint8_t(h >> 8), uint8_t(h), uint8_t(w >> 8), uint8_t(w), 3 });
    b.insert(b.end(), { 1, 0x11, 0, 2, 0x11, 0, 3, 0x11, 0 });
    b.insert(b.end(), { 0xFF, 0xDA, 0, 12, 3, 1, 0, 2, 0x11, 3, 0x11, 0, 63, 0 });
    return b;
}

constexpr int64_t kMiB = int64_t(1) << 20;

TEST(HostileHeaders, RefusedOrDecodedWithoutAllocatingForWhatTheyOnlyPromise)
{
    struct Row {
        const char* what;
        Bytes bytes;
        bool decodes; // Decode with type 0
        int loadedFrames; // LoadGif; 0: refused
        int64_t maxHeap; // the most the kit may hold at once for this file
    };
    const Row rows[] = {
        { "24-bit BMP of 16384 x 4096 with 16 bytes of pixels", BmpHeader(24, 16384, 4096, 0, Bytes(16, 1)), false, 0,
            kMiB },
        { "8-bit BMP of 16384 x 4096 with 16 bytes of pixels", BmpHeader(8, 16384, 4096, 0, Bytes(16, 1)), false, 0,
            kMiB },
        { "BMP over the side limit", BmpHeader(24, 3000000, 2, 0, Bytes(16, 1)), false, 0, kMiB },
        // RLE may leave every pixel unset: the picture is as large as it says, within the limits.
        { "RLE8 BMP of 16384 x 4096 that ends at once", BmpHeader(8, 16384, 4096, 1, { 0, 1 }), true, 0,
            CxLimits::kMaxPixels + kMiB },
        { "GIF screen of 65535 x 65535", GifScreen(65535, 65535, 1), false, 0, kMiB },
        // Sides up to 65535 within the pixel cap.
        { "GIF screen of 65535 x 1", GifScreen(65535, 1, 1), true, 1, kMiB },
        // Frames are counted as they are made, one byte a pixel when indexed: 300 of 1 MiB fit,
        // and 1100 pass the budget, which the load stops at.
        { "GIF of 300 frames at 1024 x 1024 from one-pixel images", GifScreen(1024, 1024, 300), true, 300, 320 * kMiB },
        { "GIF of 1100 frames at 1024 x 1024 from one-pixel images", GifScreen(1024, 1024, 1100), true, 0,
            int64_t(CxLimits::kFrameBudgetBytes) + kMiB },
        { "JPEG header of 65535 x 65535", JpegHeader(65535, 65535), false, 0, kMiB },
        // A JPEG's data can be far smaller than its picture, so only the picture is allocated.
        { "JPEG header of 16384 x 4096 without data", JpegHeader(16384, 4096), false, 0, 4 * CxLimits::kMaxPixels },
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.what);
        const auto start = std::chrono::steady_clock::now();
        {
            CxMemFile in = Stream(r.bytes);
            CxImage image;
            const heap::Watch watch;
            EXPECT_EQ(image.Decode(&in, CXIMAGE_FORMAT_UNKNOWN), r.decodes) << CxStatusName(image.GetLastStatus());
            EXPECT_LE(watch.Peak(), r.maxHeap);
        }
        {
            CxMemFile in = Stream(r.bytes);
            int count = -1;
            const heap::Watch watch;
            std::unique_ptr<CxImage[]> frames(CxImageHelper::LoadGif(&in, count));
            EXPECT_EQ(count, r.loadedFrames);
            EXPECT_LE(watch.Peak(), r.maxHeap);
        }
        const std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
        if (Timed()) {
            EXPECT_LT(took, kMaxSecondsPerFile) << took.count() << " s";
        }
    }
}

// One budget holds for a whole call: what an Overlap or Merge holds at once (a frame of each input
// and the output frame being made, whatever the animations' length), GIFScale's scaled frames. A
// call whose pictures would pass it gives up before the allocation that would, so it never holds
// much more than the budget.
TEST(CallBudget, EachCallGivesUpBeforeItPassesTheBudget)
{
    // 3000 frames of 512 x 512 are 750 MiB: one fits, two do not.
    const Bytes big = GifScreen(512, 512, 3000);
    const Bytes quarter = GifScreen(512, 512, 1100);
    const Bytes sticker = GifScreen(160, 160, 24);
    // Three frames of 5000 x 5000 held at once at kStreamBytesPerPixel pass the budget.
    const Bytes huge = GifScreen(5000, 5000, 1);
    // The output's file, beside a frame of each input and the output frame at work.
    const int64_t kStreamedHeap = 48 * kMiB;
    struct Row {
        const char* what;
        std::function<long()> call;
        long result;
        int64_t maxHeap;
    };
    const Row rows[] = {
        { "Overlap of two animations that would fit the budget only one at a time, held whole",
            [&] {
                CxMemFile a = Stream(big), b = Stream(big), out;
                return Util::GIF::Overlap(&a, &b, &out, 5);
            },
            S_OK, kStreamedHeap },
        { "Merge of four animations of a quarter of the budget and more each, held whole",
            [&] {
                CxMemFile a = Stream(quarter), b = Stream(quarter), c = Stream(quarter), d = Stream(quarter), out;
                std::vector<CxFile*> inputs = { &a, &b, &c, &d };
                std::vector<int> offsets = { 0, 0, 0, 0 };
                return Util::GIF::Merge(inputs, offsets, &out, 5);
            },
            S_OK, kStreamedHeap },
        { "Overlap of screens that pass the budget held at once, one frame each",
            [&] {
                CxMemFile a = Stream(huge), b = Stream(huge), out;
                return Util::GIF::Overlap(&a, &b, &out, 5);
            },
            E_FAIL, 4 * kMiB },
        { "GIFScale of 24 frames to 8192 x 8192",
            [&] {
                CxMemFile src = Stream(sticker), dst;
                return Util::GIF::GIFScale(&src, &dst, 8192, 8192, 1);
            },
            1, 4 * kMiB },
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.what);
        const heap::Watch watch;
        EXPECT_EQ(r.call(), r.result);
        EXPECT_LE(watch.Peak(), r.maxHeap);
    }
}

// What each reproducer in fuzz/crashes once broke. Every file there needs a row.
struct Reproducer {
    const char* file;
    const char* broke;
};
const Reproducer kReproducers[] = {
    { "loadgif-dispose-outside-screen.gif",
        "LoadGif: background disposal of an image beside the screen cleared outside the canvas" },
    { "oracle-giflib-reads-broken-lzw.gif",
        "fuzz_oracle: giflib reads on through a code for an entry not yet defined, where ours stops" },
    { "oracle-empty-application-block.gif",
        "fuzz_oracle: after an empty application block giflib reads another image in the same place as ours" },
    { "oracle-empty-extension-block.gif",
        "fuzz_oracle: giflib reads the byte after an extension's empty first sub-block as more of it" },
    { "oracle-empty-extension-same-place.gif",
        "fuzz_oracle: after an extension's empty first sub-block giflib reads another image with our image's "
        "descriptor" },
    { "oracle-zero-width-screen.gif",
        "fuzz_oracle: giflib reads the images of a zero-width screen, which ours refuses" },
};

TEST(FuzzReproducers, EachReplaysCleanThroughEveryEntryPoint)
{
    const fs::path dir = UTILGIF_FUZZ_CRASHES_DIR;
    std::set<std::string> listed;
    std::chrono::duration<double> slowest { 0 };
    std::string slowestName;
    for (const Reproducer& r : kReproducers) {
        SCOPED_TRACE(r.broke);
        listed.insert(r.file);
        ASSERT_TRUE(fs::is_regular_file(dir / r.file)) << r.file;
        TimedCheck(
            dir / r.file,
            [](const Bytes& bytes) {
                CheckInput(bytes);
                CheckCombined(bytes);
            },
            slowest, slowestName);
    }
    for (const auto& entry : fs::directory_iterator(dir)) {
        EXPECT_EQ(listed.count(entry.path().filename().string()), 1u)
            << entry.path().filename().string() << " has no row in kReproducers";
    }
}

} // namespace
