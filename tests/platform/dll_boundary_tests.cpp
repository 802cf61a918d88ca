// An allocation failure inside the modules reaches the caller as std::bad_alloc, across the
// module boundaries a host has: the program calls UtilGif, which calls the kit, which runs out
// of memory. Built against the shared modules, not the static archives.

#include <gtest/gtest.h>

#include <new>
#include <vector>

#if defined(_WIN32)
#include <windows.h>
#endif

#include <UtilGif/UtilGif.h>

namespace {

#if defined(_WIN32)
// Reserves every free stretch of the address space of one chunk or more, so that any larger
// block fails to allocate while small ones still come from pages the heap already has.
class AddressSpaceHog {
public:
    AddressSpaceHog()
    {
        m_blocks.reserve(kMaxBlocks);
        while (m_blocks.size() < kMaxBlocks) {
            void* block = VirtualAlloc(nullptr, kChunk, MEM_RESERVE, PAGE_NOACCESS);
            if (block == nullptr)
                break;
            m_blocks.push_back(block);
        }
    }
    ~AddressSpaceHog()
    {
        for (void* block : m_blocks)
            VirtualFree(block, 0, MEM_RELEASE);
    }
    AddressSpaceHog(const AddressSpaceHog&) = delete;
    AddressSpaceHog& operator=(const AddressSpaceHog&) = delete;

private:
    static constexpr SIZE_T kChunk = SIZE_T(16) << 20;
    static constexpr size_t kMaxBlocks = 256; // 4 GiB: all a 32-bit process can have
    std::vector<void*> m_blocks;
};
#endif

TEST(DllBoundary, AllocationFailureReachesTheCaller)
{
#if !defined(_WIN32)
    GTEST_SKIP() << "shared objects share one unwinder; the question is the DLLs'";
#else
    CxImage source;
    ASSERT_TRUE(source.Create(16, 16, 8));
    CxImage copy;
    ASSERT_EQ(Util::GIF::CreateCompatibleImage(source, 32, 32, &copy), 0);

    bool caught = false;
    {
        const AddressSpaceHog hog;
        try {
            // 64 MiB for the resized frame: within the kit's limits, beyond what is left.
            Util::GIF::CreateCompatibleImage(source, 8192, 8192, &copy);
        } catch (const std::bad_alloc&) {
            caught = true;
        }
    }
    EXPECT_TRUE(caught);
    // The modules are still usable after the failure.
    EXPECT_EQ(Util::GIF::CreateCompatibleImage(source, 24, 24, &copy), 0);
    EXPECT_EQ(copy.GetWidth(), 24u);
#endif
}

} // namespace
