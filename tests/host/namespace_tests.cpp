/*
 * Checks the registry of path prefixes and the open call that routes through it, with two stub
 * providers in place of real files. Each test mounts a stub that lives on its own stack, calls the
 * FS functions and unmounts the stub before it ends. The mounts are not tied to a test, so one
 * left behind would make the next mount of the same prefix fail and would leave a dead object
 * registered.
 */
#include <gtest/gtest.h>

#include <UtilGif/host/ZuFile.h>
#include <UtilGif/host/ZuNamespace.h>

namespace {

// Serves nothing; only its being asked is recorded.
class Nothing final : public IZuNamespace {
public:
    int32_t CreateFile(const wchar_t*, unsigned long mode, IZuFile**) override
    {
        // Counts before failing, so that a test can tell a provider that was asked and refused
        // from one that was not reached.
        ++asked;
        lastMode = mode;
        return ZU_E_NOTFOUND;
    }
    int asked = 0;
    unsigned long lastMode = 0;
};

// Claims success but leaves no object: the service must not pass that on as an open file.
class Liar final : public IZuNamespace {
public:
    int32_t CreateFile(const wchar_t*, unsigned long, IZuFile**) override { return ZU_S_OK; }
};

TEST(Namespaces, MountRules)
{
    Nothing provider;
    struct Row {
        const wchar_t* prefix;
        bool mounts;
    };
    // A prefix needs a name and one colon, at its end: "Mem" has no colon, ":" no name and "Me:m:"
    // one too many. The drive form "C:" and the built-in "OSRoot:" are refused although they fit
    // that shape.
    const Row rows[] = {
        { L"Mem:", true },
        { L"Mem", false },
        { L"C:", false },
        { L":", false },
        { L"Me:m:", false },
        { L"OSRoot:", false },
        { nullptr, false },
    };
    for (const Row& row : rows) {
        EXPECT_EQ(FS::MountNamespace(row.prefix, &provider), row.mounts) << (row.prefix ? "" : "null");
        if (row.mounts) {
            // Mounts are not counted: after the refused second mount one unmount is enough, and
            // the next finds nothing.
            EXPECT_FALSE(FS::MountNamespace(row.prefix, &provider)) << "mounted twice";
            EXPECT_TRUE(FS::UnmountNamespace(row.prefix));
            EXPECT_FALSE(FS::UnmountNamespace(row.prefix));
        }
    }
    // "Mem:" is free again here, so the refusal can only come from the null provider.
    EXPECT_FALSE(FS::MountNamespace(L"Mem:", nullptr));
    EXPECT_FALSE(FS::UnmountNamespace(L"OSRoot:"));
    EXPECT_FALSE(FS::UnmountNamespace(nullptr));
}

TEST(Namespaces, IsFileSystemFile)
{
    Nothing provider;
    ASSERT_TRUE(FS::MountNamespace(L"Mem:", &provider));
    struct Row {
        const wchar_t* path;
        int known;
    };
    // The prefix is matched with its case, at the start of the path only, and may stand alone with
    // nothing after it.
    const Row rows[] = {
        { L"OSRoot:/tmp/a.gif", 1 },
        { L"OSRoot:", 1 },
        { L"Mem:a", 1 },
        { L"/tmp/a.gif", 0 },
        { L"a.gif", 0 },
        { L"C:\\a.gif", 0 },
        { L"osroot:/a.gif", 0 },
        { L"Other:a", 0 },
        { L"/tmp/OSRoot:a", 0 },
        { L"", 0 },
        { nullptr, 0 },
    };
    for (const Row& row : rows)
        EXPECT_EQ(FS::IsFileSystemFile(row.path) != 0, row.known != 0) << (row.path ? "" : "null");
    EXPECT_TRUE(FS::UnmountNamespace(L"Mem:"));
    EXPECT_EQ(FS::IsFileSystemFile(L"Mem:a"), 0);
}

TEST(Namespaces, OnlyTheFourModesReachAProvider)
{
    Nothing provider;
    ASSERT_TRUE(FS::MountNamespace(L"Mem:", &provider));
    struct Row {
        unsigned long mode;
        bool asked;
    };
    const Row rows[] = {
        { FS::kOpenRead, true },
        { FS::kOpenReadShared, true },
        { FS::kOpenWrite, true },
        { FS::kOpenWriteFlagged, true },
        { 0x1, false },
        { 0x21, false },
        { 0x1000, false },
        { 0x8001, false },
        { 0x9000, false },
        { 0xFFFFFFFFul, false },
    };
    for (const Row& row : rows) {
        provider.asked = 0;
        // Starting from a non-null value shows that the call itself clears the pointer on failure.
        IZuFile* file = reinterpret_cast<IZuFile*>(&provider); // must come back null
        // Even the accepted modes fail, because the stub answers not found; the counter below is
        // what separates the rows.
        EXPECT_LT(FS::CreateFileW(L"Mem:a", row.mode, &file), 0);
        EXPECT_EQ(file, nullptr);
        EXPECT_EQ(provider.asked, row.asked ? 1 : 0) << std::hex << row.mode;
        if (row.asked) {
            EXPECT_EQ(provider.lastMode, row.mode);
        }
    }
    EXPECT_TRUE(FS::UnmountNamespace(L"Mem:"));

    IZuFile* file = nullptr;
    EXPECT_LT(FS::CreateFileW(L"Mem:a", FS::kOpenReadShared, &file), 0) << "unmounted";
    EXPECT_LT(FS::CreateFileW(L"/tmp/plain", FS::kOpenReadShared, &file), 0) << "a plain path is not a host path";
    EXPECT_LT(FS::CreateFileW(nullptr, FS::kOpenReadShared, &file), 0);
    EXPECT_EQ(file, nullptr);
    EXPECT_EQ(FS::CreateFileW(L"OSRoot:/tmp", FS::kOpenReadShared, nullptr), ZU_E_POINTER);

    Liar liar;
    ASSERT_TRUE(FS::MountNamespace(L"Liar:", &liar));
    EXPECT_LT(FS::CreateFileW(L"Liar:a", FS::kOpenReadShared, &file), 0);
    EXPECT_TRUE(FS::UnmountNamespace(L"Liar:"));
}

} // namespace
