#include <gtest/gtest.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <random>
#include <string>
#include <vector>

#if !defined(_WIN32)
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

#include <UtilGif/host/ZuFile.h>
#include <UtilGif/host/ZuString.h>
#include <UtilGif/host/wfopen.h>

namespace fs = std::filesystem;

namespace {

const char kOld[] = "old picture, longer than the new one";

int32_t WriteText(IZuFile* file, const std::string& text)
{
    CZuPtr<IZuBuffer> buffer;
    Util::Data::CreateZuBuffer(&buffer);
    buffer->Attach(const_cast<char*>(text.data()), static_cast<int32_t>(text.size()));
    const int32_t result = file->WriteBuffer(buffer.Get());
    buffer->Detach(nullptr);
    return result;
}

int32_t ReadInto(IZuFile* file, std::string& text, int32_t length, int32_t* count)
{
    text.assign(static_cast<size_t>(length), '\0');
    CZuPtr<IZuBuffer> buffer;
    Util::Data::CreateZuBuffer(&buffer);
    buffer->Attach(&text[0], length);
    const int32_t result = file->ReadBuffer(buffer.Get(), count);
    buffer->Detach(nullptr);
    text.resize(*count > 0 ? static_cast<size_t>(*count) : 0);
    return result;
}

std::string Slurp(const fs::path& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void Spit(const fs::path& path, const std::string& text)
{
    std::ofstream(path, std::ios::binary) << text;
}

std::wstring Wide(const fs::path& path)
{
    return path.wstring();
}

CZuPtr<IZuFile> Open(const fs::path& path, unsigned long mode)
{
    CZuPtr<IZuFile> file;
    FS::CreateFileW(CZuStringW(L"OSRoot:") + Wide(path).c_str(), mode, &file);
    return file;
}

class OsFiles : public ::testing::Test {
protected:
    void SetUp() override
    {
        std::mt19937 rng(std::random_device {}());
        for (int attempt = 0; attempt < 64 && dir.empty(); ++attempt) {
            const fs::path candidate = fs::temp_directory_path() / ("utilgif-host-" + std::to_string(rng()));
            if (fs::create_directory(candidate))
                dir = candidate;
        }
        ASSERT_FALSE(dir.empty());
    }
    void TearDown() override { fs::remove_all(dir); }

    std::vector<std::string> Entries() const
    {
        std::vector<std::string> names;
        for (const auto& entry : fs::directory_iterator(dir))
            names.push_back(entry.path().filename().string());
        return names;
    }

    fs::path dir;
};

#if !defined(_WIN32)
// A write that the system refuses part-way: the file-size limit, with its signal ignored.
int32_t WriteBeyondFileSizeLimit(IZuFile* file)
{
    struct rlimit saved;
    getrlimit(RLIMIT_FSIZE, &saved);
    struct rlimit small = saved;
    small.rlim_cur = 8;
    auto previous = std::signal(SIGXFSZ, SIG_IGN);
    setrlimit(RLIMIT_FSIZE, &small);
    const int32_t result = WriteText(file, std::string(64, 'x'));
    setrlimit(RLIMIT_FSIZE, &saved);
    std::signal(SIGXFSZ, previous);
    return result;
}
#endif

struct WriteRow {
    const char* name;
    std::function<void(IZuFile*)> act;
    bool commits;
};

const WriteRow kWriteRows[] = {
    { "nothing written", [](IZuFile*) {}, false },
    { "one good write", [](IZuFile* f) { EXPECT_EQ(WriteText(f, "new"), ZU_S_OK); }, true },
    { "two writes",
        [](IZuFile* f) {
            WriteText(f, "ne");
            WriteText(f, "w");
        },
        true },
    { "only an empty write", [](IZuFile* f) { WriteText(f, ""); }, false },
    { "flagged incomplete",
        [](IZuFile* f) {
            f->SetFlag(0);
            WriteText(f, "new");
        },
        false },
    { "incomplete, then complete",
        [](IZuFile* f) {
            f->SetFlag(0);
            WriteText(f, "new");
            f->SetFlag(1);
        },
        true },
    { "other flags change nothing",
        [](IZuFile* f) {
            f->SetFlag(0);
            WriteText(f, "new");
            f->SetFlag(2);
        },
        false },
#if !defined(_WIN32) // Windows has no per-process file-size limit to make a write fail
    { "a write fails after a good one",
        [](IZuFile* f) {
            WriteText(f, "new");
            EXPECT_LT(WriteBeyondFileSizeLimit(f), 0);
        },
        false },
#endif
    { "a write without a buffer",
        [](IZuFile* f) {
            WriteText(f, "new");
            EXPECT_LT(f->WriteBuffer(nullptr), 0);
        },
        false },
};

TEST_F(OsFiles, WritingReplacesOnlyAfterACompleteWrite)
{
    for (unsigned long mode : { FS::kOpenWrite, FS::kOpenWriteFlagged }) {
        for (const WriteRow& row : kWriteRows) {
            for (bool existing : { true, false }) {
                SCOPED_TRACE(
                    std::string(row.name) + (existing ? ", existing" : ", new") + ", mode " + std::to_string(mode));
                const fs::path target = dir / "out.gif";
                fs::remove(target);
                if (existing)
                    Spit(target, kOld);
                {
                    CZuPtr<IZuFile> file = Open(target, mode);
                    ASSERT_TRUE(file);
                    row.act(file.Get());
                    // Nothing reaches the destination before the release.
                    EXPECT_EQ(fs::exists(target), existing);
                    if (existing) {
                        EXPECT_EQ(Slurp(target), kOld);
                    }
                }
                if (row.commits) {
                    EXPECT_EQ(Slurp(target), "new");
                } else if (existing) {
                    EXPECT_EQ(Slurp(target), kOld);
                } else {
                    EXPECT_FALSE(fs::exists(target));
                }
                // No temporary left behind, whatever happened.
                EXPECT_EQ(Entries().size(), fs::exists(target) ? 1u : 0u);
            }
        }
    }
}

TEST_F(OsFiles, PermissionsAreThoseOfAPlainCreate)
{
#if defined(_WIN32)
    GTEST_SKIP() << "POSIX permission bits and umask";
#else
    const mode_t savedMask = umask(027);
    const fs::path fresh = dir / "fresh.gif";
    const fs::path kept = dir / "kept.gif";
    Spit(kept, kOld);
    chmod(kept.c_str(), 0604);
    for (const fs::path& target : { fresh, kept }) {
        CZuPtr<IZuFile> file = Open(target, FS::kOpenWrite);
        ASSERT_TRUE(file);
        WriteText(file.Get(), "new");
    }
    umask(savedMask);
    struct stat info;
    ASSERT_EQ(stat(fresh.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0640u);
    ASSERT_EQ(stat(kept.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0604u);
    EXPECT_EQ(Slurp(kept), "new");
#endif
}

TEST_F(OsFiles, RefusedOpens)
{
    Spit(dir / "plain.gif", kOld);
    fs::create_directory(dir / "sub");
    Spit(dir / "readonly.gif", kOld);
    const fs::path readonly = dir / "readonly.gif";
    fs::permissions(readonly, fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read);
    struct Row {
        std::wstring path;
        unsigned long mode;
        bool opens;
    };
    const std::wstring d = Wide(dir);
    std::vector<Row> rows = {
        { L"OSRoot:" + d + L"/plain.gif", FS::kOpenRead, true },
        { L"OSRoot:" + d + L"/plain.gif", FS::kOpenReadShared, true },
        { L"OSRoot:" + d + L"/missing.gif", FS::kOpenRead, false },
        { L"OSRoot:" + d + L"/sub", FS::kOpenRead, false },
        { L"OSRoot:" + d + L"/sub", FS::kOpenWrite, false },
        { L"OSRoot:" + d + L"/sub/", FS::kOpenWrite, false },
        { L"OSRoot:" + d + L"/nodir/out.gif", FS::kOpenWrite, false },
        { L"OSRoot:", FS::kOpenRead, false },
        { L"OSRoot:" + d + L"/\xD800.gif", FS::kOpenWrite, false }, // not Unicode on either wchar_t
        { L"OSRoot:" + d + L"/plain.gif", 0x2, false },
    };
#if defined(_WIN32)
    const bool mayWriteAnything = false; // a read-only file stays read-only for everyone
#else
    const bool mayWriteAnything = geteuid() == 0;
#endif
    if (!mayWriteAnything)
        rows.push_back({ L"OSRoot:" + d + L"/readonly.gif", FS::kOpenWrite, false });
    for (const Row& row : rows) {
        CZuPtr<IZuFile> file;
        const int result = FS::CreateFileW(row.path.c_str(), row.mode, &file);
        EXPECT_EQ(static_cast<bool>(file), row.opens) << fs::path(row.path).string();
        EXPECT_EQ(ZuSucceeded(result), row.opens);
    }
    EXPECT_EQ(Entries().size(), 3u); // and no temporary from the refused writes
    fs::permissions(readonly, fs::perms::owner_write, fs::perm_options::add); // Windows deletes no read-only file
}

TEST_F(OsFiles, ReadModeOperations)
{
    Spit(dir / "ten", "0123456789");
    CZuPtr<IZuFile> file = Open(dir / "ten", FS::kOpenReadShared);
    ASSERT_TRUE(file);
    int32_t size = -1;
    file->GetSize(&size);
    EXPECT_EQ(size, 10);

    std::string text;
    int32_t count = -1;
    EXPECT_EQ(ReadInto(file.Get(), text, 4, &count), ZU_S_OK);
    EXPECT_EQ(text, "0123");

    struct SeekRow {
        int32_t offset;
        int32_t origin;
        bool moves;
        uint64_t at; // position afterwards
    };
    const SeekRow seeks[] = {
        { 2, 1, true, 6 },
        { -2, 2, true, 8 },
        { 3, 0, true, 3 },
        { -1, 0, false, 3 },
        { -11, 2, false, 3 },
        { 0, 3, false, 3 },
        { 0, -1, false, 3 },
        { 20, 0, true, 20 },
    };
    for (const SeekRow& row : seeks) {
        int32_t status = row.moves ? 99 : 0;
        file->SetPosition(row.offset, row.origin, &status);
        EXPECT_EQ(status == 0, row.moves) << row.offset << "," << row.origin;
        uint64_t position = 0;
        file->GetPosition(&position);
        EXPECT_EQ(position, row.at) << row.offset << "," << row.origin;
    }

    int32_t status = 1;
    file->SetPosition(-2, 2, &status);
    EXPECT_EQ(ReadInto(file.Get(), text, 4, &count), ZU_S_OK);
    EXPECT_EQ(text, "89");
    EXPECT_EQ(ReadInto(file.Get(), text, 4, &count), ZU_S_OK);
    EXPECT_EQ(count, 0) << "the end is a read of 0 bytes, not a failure";
    EXPECT_LT(WriteText(file.Get(), "x"), 0);
    EXPECT_EQ(Slurp(dir / "ten"), "0123456789");
}

TEST_F(OsFiles, WriteModeOperations)
{
    CZuPtr<IZuFile> file = Open(dir / "out", FS::kOpenWrite);
    ASSERT_TRUE(file);
    EXPECT_EQ(WriteText(file.Get(), "abcdef"), ZU_S_OK);
    int32_t size = 0;
    file->GetSize(&size);
    EXPECT_EQ(size, 6);
    int32_t status = 1;
    file->SetPosition(2, 0, &status); // an encoder may go back to patch a header
    EXPECT_EQ(status, 0);
    EXPECT_EQ(WriteText(file.Get(), "XY"), ZU_S_OK);
    uint64_t position = 0;
    file->GetPosition(&position);
    EXPECT_EQ(position, 4u);
    std::string text;
    int32_t count = -1;
    EXPECT_LT(ReadInto(file.Get(), text, 4, &count), 0);
    EXPECT_EQ(count, 0);
    file.Reset();
    EXPECT_EQ(Slurp(dir / "out"), "abXYef");
}

TEST_F(OsFiles, NonAsciiPathRoundTrip)
{
    const std::wstring name = L"\u00dcn\u00efc\u00f8d\u00e9-\u65e5\u672c-\U0001F600.gif";
    const fs::path native = dir
        / fs::u8path("\xC3\x9Cn\xC3\xAF"
                     "c\xC3\xB8"
                     "d\xC3\xA9-\xE6\x97\xA5\xE6\x9C\xAC-"
                     "\xF0\x9F\x98\x80.gif");
    const std::wstring hostPath = L"OSRoot:" + Wide(dir) + L"/" + name;
    {
        CZuPtr<IZuFile> file;
        FS::CreateFileW(hostPath.c_str(), FS::kOpenWrite, &file);
        ASSERT_TRUE(file);
        WriteText(file.Get(), "GIF89a");
    }
    EXPECT_EQ(Slurp(native), "GIF89a") << "the UTF-8 name on disk";

    CZuPtr<IZuFile> file;
    FS::CreateFileW(hostPath.c_str(), FS::kOpenRead, &file);
    ASSERT_TRUE(file);
    std::string text;
    int32_t count = 0;
    ReadInto(file.Get(), text, 16, &count);
    EXPECT_EQ(text, "GIF89a");

    FILE* fp = _wfopen((Wide(dir) + L"/" + name).c_str(), L"rb");
    ASSERT_NE(fp, nullptr);
    char head[6] = {};
    EXPECT_EQ(std::fread(head, 1, 6, fp), 6u);
    EXPECT_EQ(std::string(head, 6), "GIF89a");
    std::fclose(fp);
}

TEST(WideFopen, RefusesWhatItCannotConvert)
{
#if defined(_WIN32)
    GTEST_SKIP() << "the platform's own _wfopen";
#endif
    struct Row {
        const wchar_t* path;
        const wchar_t* mode;
    };
    const Row rows[] = { { nullptr, L"rb" }, { L"/tmp/x", nullptr }, { L"/tmp/\xDC00", L"wb" } };
    for (const Row& row : rows) {
        errno = 0;
        EXPECT_EQ(_wfopen(row.path, row.mode), nullptr);
        EXPECT_EQ(errno, EINVAL);
    }
}

} // namespace
