// What the README promises a host about threads: calls that share no stream and no picture may
// run at once, each giving the bytes it gives alone, and namespaces may be mounted and unmounted
// meanwhile. Built against the shared modules, as a host is.

#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include <UtilGif/UtilGif.h>
#include <UtilGif/host/ZuNamespace.h>
#include <UtilGif/kit/xmemfile.h>

#include "TinyGif.h"

namespace {

using Bytes = std::vector<uint8_t>;

// One job per operation, each on streams of its own.
struct Inputs {
    Bytes scaleSource = TinyGif::Animation(64, 64, 6);
    Bytes top = TinyGif::Animation(48, 48, 2), bottom = TinyGif::Animation(40, 40, 3);
    Bytes left = TinyGif::Animation(30, 20, 2), right = TinyGif::Animation(20, 20, 4);
};

Bytes ScaleJob(const Inputs& in)
{
    CxMemFile src(in.scaleSource.data(), static_cast<uint32_t>(in.scaleSource.size()));
    CxMemFile dst;
    return Util::GIF::GIFScale(&src, &dst, 32, 32, 1) == 0 ? dst.Data() : Bytes();
}

Bytes OverlapJob(const Inputs& in)
{
    CxMemFile top(in.top.data(), static_cast<uint32_t>(in.top.size()));
    CxMemFile bottom(in.bottom.data(), static_cast<uint32_t>(in.bottom.size()));
    CxMemFile out;
    return Util::GIF::Overlap(&top, &bottom, &out, 5) == S_OK ? out.Data() : Bytes();
}

Bytes MergeJob(const Inputs& in)
{
    CxMemFile left(in.left.data(), static_cast<uint32_t>(in.left.size()));
    CxMemFile right(in.right.data(), static_cast<uint32_t>(in.right.size()));
    CxMemFile out;
    std::vector<CxFile*> inputs = { &left, &right };
    std::vector<int> offsets = { 0, 1 };
    return Util::GIF::Merge(inputs, offsets, &out, 5) == S_OK ? out.Data() : Bytes();
}

// A namespace whose provider opens nothing: mounting it is what is tested, not its files.
class EmptyNamespace final : public IZuNamespace {
public:
    int32_t CreateFile(const wchar_t*, unsigned long, IZuFile**) override { return ZU_E_NOTFOUND; }
};

TEST(Concurrency, CallsAtOnceGiveTheBytesTheyGiveAlone)
{
    const Inputs in;
    const std::vector<std::function<Bytes(const Inputs&)>> jobs = { ScaleJob, OverlapJob, MergeJob };
    std::vector<Bytes> alone;
    for (const auto& job : jobs) {
        alone.push_back(job(in));
        ASSERT_FALSE(alone.back().empty());
    }

    // Paths as well: each thread scales an OS file of its own, through the host's file service,
    // while another thread mounts and unmounts a namespace.
    const std::filesystem::path dir = std::filesystem::path(::testing::TempDir()) / "utilgif-concurrency";
    std::filesystem::remove_all(dir);
    std::filesystem::create_directories(dir);
    const std::filesystem::path source = dir / "source.gif";
    std::ofstream(source, std::ios::binary)
        .write(
            reinterpret_cast<const char*>(in.scaleSource.data()), static_cast<std::streamsize>(in.scaleSource.size()));

    constexpr int kThreads = 8, kRounds = 20;
    std::atomic<int> ready { 0 };
    std::atomic<bool> done { false };
    std::vector<std::string> faults(kThreads);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] {
            ++ready;
            while (ready < kThreads + 1)
                std::this_thread::yield();
            const std::wstring output = (dir / ("out-" + std::to_string(t) + ".gif")).wstring();
            for (int round = 0; round < kRounds; ++round) {
                for (size_t j = 0; j < jobs.size(); ++j)
                    if (jobs[j](in) != alone[j])
                        faults[t] += " job " + std::to_string(j) + " in round " + std::to_string(round) + ";";
                if (Util::GIF::GIFScale(source.wstring().c_str(), output.c_str(), 32, 32, 1) != 0)
                    faults[t] += " the path overload refused in round " + std::to_string(round) + ";";
            }
        });
    }
    int mounts = 0;
    std::thread mounter([&] {
        EmptyNamespace provider;
        auto mountOnce = [&] {
            if (FS::MountNamespace(L"Busy:", &provider) && FS::UnmountNamespace(L"Busy:"))
                ++mounts;
        };
        mountOnce();
        ++ready;
        while (!done)
            mountOnce();
    });
    for (auto& thread : threads)
        thread.join();
    done = true;
    mounter.join();

    for (int t = 0; t < kThreads; ++t) {
        EXPECT_EQ(faults[t], "") << "thread " << t << " got other bytes:" << faults[t];
        const Bytes written = [&] {
            std::ifstream file(dir / ("out-" + std::to_string(t) + ".gif"), std::ios::binary);
            return Bytes(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
        }();
        EXPECT_EQ(written, alone[0]) << "thread " << t << "'s file";
    }
    EXPECT_GT(mounts, 0);
    EXPECT_EQ(FS::IsFileSystemFile(L"Busy:x"), 0) << "the namespace stayed mounted";
    std::filesystem::remove_all(dir);
}

} // namespace
