// The library keeps nothing from a call: the heap is back where it was once a call returns, on
// the calling thread and on a worker that lives on; the modules carry no thread-local storage;
// and the same job gives the same bytes however often and on whichever thread it runs. Built
// against the shared modules, as a host is.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#if defined(__GLIBC__)
#include <link.h>
#include <malloc.h>
#endif

#include <UtilGif/UtilGif.h>
#include <UtilGif/kit/ximagegif.h>
#include <UtilGif/kit/xmemfile.h>

#include "LingeringWorker.h"
#include "TestSupport.h"
#include "TinyGif.h"

namespace {

// Small frames take the encoder's small tables, large ones its direct table; both resample.
struct Job {
    const char* name;
    int width, height, frames; // the source
    int outWidth, outHeight;
};
const Job kJobs[] = {
    { "small frames", 64, 64, 6, 32, 32 },
    { "large frames", 100, 100, 3, 200, 200 },
};

std::vector<uint8_t> Scale(const Job& job, const std::vector<uint8_t>& gif)
{
    CxMemFile in(gif.data(), static_cast<uint32_t>(gif.size()));
    CxMemFile out;
    if (Util::GIF::GIFScale(&in, &out, job.outWidth, job.outHeight, 1) != 0)
        return {};
    return out.Data();
}

#if defined(__GLIBC__)
// What the kit does for a scale, without the colour reducer: indexed frames resampled, and
// indexed frames encoded, small and large.
void KitWork()
{
    const std::vector<uint8_t> gif = TinyGif::Animation(40, 40, 1);
    CxMemFile in(gif.data(), static_cast<uint32_t>(gif.size()));
    CxImage frame;
    ASSERT_TRUE(frame.Decode(&in, CXIMAGE_FORMAT_GIF));
    CxImage larger, smaller;
    ASSERT_TRUE(frame.Resample(160, 160, 0, &larger));
    ASSERT_TRUE(frame.Resample(20, 30, 0, &smaller));
    CxImage big, small;
    ASSERT_TRUE(frame.Resample(160, 160, 1, &big));
    ASSERT_TRUE(frame.Resample(40, 40, 1, &small));
    ASSERT_TRUE(big.IsIndexed());
    for (CxImage* picture : { &small, &big }) {
        CxImage* pages[] = { picture, picture };
        CxImageGIF encoder;
        CxMemFile out;
        ASSERT_TRUE(encoder.Encode(&out, pages, 2, false));
    }
}

// Bytes the heap has handed out and not had back. mallinfo2 sees the main arena only, which with
// one arena serves every thread.
size_t HeapInUse()
{
    return mallinfo2().uordblks;
}

// glibc keeps up to 7 freed small blocks of each size for the thread that freed them, and counts
// them as in use: with that cache full before a call, the call cannot grow it.
void FillThreadCache()
{
    constexpr size_t kLargest = 1032, kStep = 16, kEach = 7;
    void* blocks[(kLargest / kStep + 1) * kEach];
    size_t n = 0;
    for (size_t size = 8; size <= kLargest; size += kStep)
        for (size_t i = 0; i < kEach; ++i)
            blocks[n++] = std::malloc(size);
    for (size_t i = 0; i < n; ++i)
        std::free(blocks[i]);
}

// Runs `work` on a thread of its own (or this one) and returns how much more heap is in use
// after it than before, measured while that thread still lives.
size_t HeapLeftBy(const std::function<void()>& work, bool onWorker)
{
    size_t before = 0, after = 0;
    const auto measured = [&] {
        FillThreadCache();
        before = HeapInUse();
        work();
        after = HeapInUse();
    };
    if (onWorker)
        RunOnLingeringWorker(measured, [] {});
    else
        measured();
    return after > before ? after - before : 0;
}

constexpr size_t kSlack = 8 * 1024;

class HeapAfterCall : public ::testing::TestWithParam<bool> {
protected:
    void SetUp() override
    {
        if (kSanitized)
            GTEST_SKIP() << "the sanitizer's allocator is not the one mallinfo2 reports";
        mallopt(M_ARENA_MAX, 1);
    }
};

TEST_P(HeapAfterCall, KitLeavesNothing)
{
    const size_t left = HeapLeftBy([] { KitWork(); }, GetParam());
    EXPECT_LE(left, kSlack) << left << " bytes stayed allocated";
}

TEST_P(HeapAfterCall, ScaleLeavesNothing)
{
    for (const Job& job : kJobs) {
        const std::vector<uint8_t> gif = TinyGif::Animation(job.width, job.height, job.frames);
        size_t bytes = 0;
        const size_t left = HeapLeftBy([&] { bytes = Scale(job, gif).size(); }, GetParam());
        ASSERT_GT(bytes, 0u) << job.name;
        EXPECT_LE(left, kSlack) << job.name << ": " << left << " bytes stayed allocated";
    }
}

INSTANTIATE_TEST_SUITE_P(Threads, HeapAfterCall, ::testing::Values(false, true),
    [](const ::testing::TestParamInfo<bool>& info) { return info.param ? "Worker" : "CallingThread"; });

// Thread-local storage would be a PT_TLS program header in the module. Both modules must be
// among those loaded, or nothing was looked at.
TEST(NoThreadState, ModulesHaveNoTlsSegment)
{
    struct Seen {
        std::vector<std::string> loaded, withTls;
    } seen;
    dl_iterate_phdr(
        [](dl_phdr_info* info, size_t, void* data) {
            Seen& s = *static_cast<Seen*>(data);
            const std::string name = info->dlpi_name != nullptr ? info->dlpi_name : "";
            for (const char* module : { "libxImage.so", "libUtilGif.so" })
                if (name.find(module) != std::string::npos) {
                    s.loaded.push_back(module);
                    for (int i = 0; i < info->dlpi_phnum; ++i)
                        if (info->dlpi_phdr[i].p_type == PT_TLS)
                            s.withTls.push_back(name);
                }
            return 0;
        },
        &seen);
    for (const char* module : { "libxImage.so", "libUtilGif.so" })
        EXPECT_EQ(std::count(seen.loaded.begin(), seen.loaded.end(), module), 1) << module << " is not loaded once";
    EXPECT_TRUE(seen.withTls.empty()) << seen.withTls.front() << " has a TLS segment";
}
#endif

// However many calls ran before, and on whichever thread: the same bytes.
TEST(SameBytes, WhereverTheJobRuns)
{
    for (const Job& job : kJobs) {
        const std::vector<uint8_t> gif = TinyGif::Animation(job.width, job.height, job.frames);
        const std::vector<uint8_t> first = Scale(job, gif);
        ASSERT_FALSE(first.empty()) << job.name;
        EXPECT_EQ(Scale(job, gif), first) << job.name << ", again on the same thread";
        for (int t = 0; t < 2; ++t) {
            std::vector<uint8_t> fresh;
            std::thread([&] { fresh = Scale(job, gif); }).join();
            EXPECT_EQ(fresh, first) << job.name << ", on fresh thread " << t;
        }
    }
}

} // namespace
