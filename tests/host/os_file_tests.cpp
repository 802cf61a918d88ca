/*
 * Checks the files that FS::CreateFileW opens on "OSRoot:" paths, and the wide-character _wfopen,
 * against real folders, links, FIFOs and processes. What a writer is given stays away from the
 * destination until Close or the release commits it, so the tests look at the disk before, during
 * and after the life of a file object. The fixture gives a test an empty folder, in which counting
 * entries reveals a forgotten temporary. Cases that could hang or must die run in a child process.
 * The umask, the file-size limit and signal handling belong to the whole process and have to be
 * put back after use.
 */
#include <gtest/gtest.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <random>
#include <string>
#include <vector>

#if !defined(_WIN32)
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>
#else
#include <windows.h>
#endif

#include <UtilGif/host/ZuFile.h>
#include <UtilGif/host/ZuString.h>
#include <UtilGif/host/wfopen.h>

#include <TestSupport.h>

namespace fs = std::filesystem;

namespace {

// 36 bytes against the 3 of "new": overwriting in place without truncating would leave 33 old
// bytes behind and fail the comparisons.
const char kOld[] = "old picture, longer than the new one";

// Lends the string's memory to a buffer for one write. The string stays the owner, so Detach has
// to end the loan before the buffer is released.
int32_t WriteText(IZuFile* file, const std::string& text)
{
    CZuPtr<IZuBuffer> buffer;
    Util::Data::CreateZuBuffer(&buffer);
    buffer->Attach(const_cast<char*>(text.data()), static_cast<int32_t>(text.size()));
    const int32_t result = file->WriteBuffer(buffer.Get());
    buffer->Detach(nullptr);
    return result;
}

// Sizes text to length first, because the buffer reads straight into its memory, then trims it to
// what arrived. Asking for 4 bytes with 2 left gives a count of 2 and a text of two characters; a
// count of 0 or less gives an empty text. count must not be null.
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

// Goes through bytes rather than a C string, so zeros inside a file survive the comparison.
std::string Slurp(const fs::path& path)
{
    const std::vector<uint8_t> bytes = ReadBytes(path);
    return std::string(bytes.begin(), bytes.end());
}

void Spit(const fs::path& path, const std::string& text)
{
    WriteBytes(path, std::vector<uint8_t>(text.begin(), text.end()));
}

std::wstring Wide(const fs::path& path)
{
    return path.wstring();
}

// Drops the result code: a refused open shows as an empty pointer. Tests that need the code call
// FS::CreateFileW themselves. The caller's pointer decides when the file is released, and with it
// when a write is committed.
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
        // create_directory returns false for a name that is already taken, so another random name
        // is tried. After 64 misses dir is still empty and the assertion below stops the test.
        for (int attempt = 0; attempt < 64 && dir.empty(); ++attempt) {
            const fs::path candidate = fs::temp_directory_path() / ("utilgif-host-" + std::to_string(rng()));
            if (fs::create_directory(candidate))
                dir = candidate;
        }
        ASSERT_FALSE(dir.empty());
    }
    // remove_all cannot empty a folder it may not write to, so a test that takes permissions away
    // has to restore them before it ends.
    void TearDown() override { fs::remove_all(dir); }

    // Lists one level only: a subfolder or a link counts as one entry. The order is whatever the
    // system gives, so compare the number of names, not their positions.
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
    // The limit applies to the whole process, so it is lowered for a single write and restored
    // before anything else can write a file.
    struct rlimit saved;
    getrlimit(RLIMIT_FSIZE, &saved);
    struct rlimit small = saved;
    // Lowers the soft limit alone. The hard limit stays as saved, which lets an unprivileged
    // process raise the soft one again. With 3 bytes already in the file there is room for 5 of
    // the 64, so the write cannot complete.
    small.rlim_cur = 8;
    // SIGXFSZ ends the process by default. Ignored, it turns the write past the limit into an
    // ordinary EFBIG error. It must be ignored before the limit drops and restored after the limit
    // is back.
    auto previous = std::signal(SIGXFSZ, SIG_IGN);
    setrlimit(RLIMIT_FSIZE, &small);
    const int32_t result = WriteText(file, std::string(64, 'x'));
    setrlimit(RLIMIT_FSIZE, &saved);
    std::signal(SIGXFSZ, previous);
    return result;
}
#endif

// act is what a caller does with an open writer; commits says whether the destination must change.
// The test compares a committed file with the literal "new", so a row that commits has to write
// exactly that in total.
struct WriteRow {
    const char* name;
    std::function<void(IZuFile*)> act;
    bool commits;
};

// Together the rows say when a writer commits: at least one write that was not empty, no failed
// write, and no flag 0 still in force. Flag 1 lifts flag 0; flag 2 leaves it as it was.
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
            // The flag comes before the write to show that a successful write does not clear it.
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
            // This write alone would commit, as in the row "one good write"; the failure after it
            // must take that away.
            WriteText(f, "new");
            EXPECT_LT(WriteBeyondFileSizeLimit(f), 0);
        },
        false },
#endif
    { "a write without a buffer",
        [](IZuFile* f) {
            WriteText(f, "new");
            // A missing buffer counts as a failed write although no byte was offered, so the good
            // write before it is not committed either.
            EXPECT_LT(f->WriteBuffer(nullptr), 0);
        },
        false },
};

// Runs each row in both write modes, with and without an existing file, closed explicitly or just
// released: 9 rows give 72 cases, or 64 on Windows, which has one row fewer.
TEST_F(OsFiles, WritingReplacesOnlyAfterACompleteWrite)
{
    for (unsigned long mode : { FS::kOpenWrite, FS::kOpenWriteFlagged }) {
        for (const WriteRow& row : kWriteRows) {
            // Two bits hold the two choices: bit 0 is an existing destination, bit 1 an explicit
            // Close. Variant 2, for example, is a new file that is closed, variant 3 an existing
            // one that is closed.
            for (int variant = 0; variant < 4; ++variant) {
                const bool existing = (variant & 1) != 0;
                const bool closes = (variant & 2) != 0;
                SCOPED_TRACE(std::string(row.name) + (existing ? ", existing" : ", new")
                    + (closes ? ", closed" : ", released") + ", mode " + std::to_string(mode));
                const fs::path target = dir / "out.gif";
                // The case before may have committed "new" here, which would make a "new file"
                // variant start with an existing one.
                fs::remove(target);
                if (existing)
                    Spit(target, kOld);
                {
                    // The inner scope is part of the test: in the variants without Close, leaving
                    // it releases the file, and that release must do the commit or drop the data.
                    CZuPtr<IZuFile> file = Open(target, mode);
                    ASSERT_TRUE(file);
                    row.act(file.Get());
                    // Nothing reaches the destination before the close.
                    EXPECT_EQ(fs::exists(target), existing);
                    if (existing) {
                        EXPECT_EQ(Slurp(target), kOld);
                    }
                    // Closing says what the release would do silently; both come to the same.
                    if (closes) {
                        // For a row that does not commit, Close reports failure even where no
                        // system call failed, as when nothing was written. The outcome is settled
                        // by the first call: a second Close repeats it and later writes are
                        // refused.
                        const int32_t closed = file->Close();
                        EXPECT_EQ(ZuSucceeded(closed), row.commits);
                        EXPECT_EQ(file->Close(), closed);
                        EXPECT_LT(WriteText(file.Get(), "late"), 0);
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

#if !defined(_WIN32)
// A path of exactly length bytes under dir, through folders of long names: its temporary's path
// is 14 bytes longer, past PATH_MAX, while a plain create of the path itself works.
fs::path PathOfLength(const fs::path& dir, size_t length)
{
    std::string path = dir.string();
    // Stops once the rest fits in one file name. A folder is added only if more than 16 bytes then
    // remain for the name, so the name has 17 to 217 bytes, and 14 more still stay below the usual
    // 255-byte limit for a name. From a 30-byte dir to length 4082: 20 folders of 201 bytes reach
    // 4050, then a slash and a 31-byte name.
    while (path.size() + 1 + 200 + 1 + 16 < length) {
        path += "/" + std::string(200, 'd');
        fs::create_directory(path);
    }
    path += "/";
    // The 4 is the length of ".gif". In the example above the path is 4051 bytes with its slash,
    // so 27 letters and the extension end at 4082.
    path += std::string(length - path.size() - 4, 'f') + ".gif";
    return path;
}
#endif

TEST_F(OsFiles, ADestinationNearThePathLimitIsWritten)
{
#if defined(_WIN32)
    GTEST_SKIP() << "PATH_MAX is POSIX's";
#else
    // With a PATH_MAX of 4096, which counts the closing null, 4095 bytes is the longest usable
    // path. 4082 is the shortest whose temporary, at 4096, no longer fits.
    for (size_t length : { size_t(4082), size_t(4090), size_t(4095) }) {
        SCOPED_TRACE(length);
        // A folder of its own for each length, so the chains of long folders do not mix and the
        // last one holds a single file.
        const fs::path base = dir / std::to_string(length);
        fs::create_directory(base);
        const fs::path target = PathOfLength(base, length);
        ASSERT_EQ(target.string().size(), length);
        {
            CZuPtr<IZuFile> file = Open(target, FS::kOpenWrite);
            ASSERT_TRUE(file);
            EXPECT_EQ(WriteText(file.Get(), "new"), ZU_S_OK);
            EXPECT_EQ(file->Close(), ZU_S_OK);
        }
        EXPECT_EQ(Slurp(target), "new");
        // Only the destination in its folder: no temporary beside it.
        size_t entries = 0;
        // The destination lies many folders down, where Entries() does not look.
        for (const auto& entry : fs::directory_iterator(target.parent_path())) {
            (void)entry;
            ++entries;
        }
        EXPECT_EQ(entries, 1u);
    }
#endif
}

TEST_F(OsFiles, ACommitThatFailsIsReportedByClose)
{
#if defined(_WIN32)
    GTEST_SKIP() << "Windows does not remove a folder that holds an open file";
#else
    // The folder goes between the last write and the close: the temporary cannot be named there.
    const fs::path folder = dir / "gone";
    fs::create_directory(folder);
    CZuPtr<IZuFile> file = Open(folder / "out.gif", FS::kOpenWrite);
    ASSERT_TRUE(file);
    EXPECT_EQ(WriteText(file.Get(), "new"), ZU_S_OK);
    // POSIX lets an open file lose its folder, so the writer stays usable and the loss shows up
    // only at the commit.
    fs::remove_all(folder);
    const int32_t closed = file->Close();
    EXPECT_TRUE(ZuFailed(closed));
    // The system's own reason has to come through Close, not just a general failure.
    EXPECT_EQ(ZuErrnoOf(closed), ENOENT);
    // Close must not bring the missing folder back to make the commit work.
    EXPECT_FALSE(fs::exists(folder));

    // A write the system refused is the reason given, not a later step's.
    CZuPtr<IZuFile> limited = Open(dir / "limited.gif", FS::kOpenWrite);
    ASSERT_TRUE(limited);
    WriteText(limited.Get(), "new");
    EXPECT_LT(WriteBeyondFileSizeLimit(limited.Get()), 0);
    // The error of the refused write is kept until Close, which would otherwise have only "not
    // committed" to report.
    EXPECT_EQ(ZuErrnoOf(limited->Close()), EFBIG);
    EXPECT_FALSE(fs::exists(dir / "limited.gif"));
#endif
}

// ZuFromErrno and ZuErrnoOf undo each other for these numbers, and two named codes translate as
// well. ZuErrnoOf gives 0 both for success and for a failure without a system number, so 0 must
// not be read as success.
TEST(ZuErrors, CarryTheSystemsErrorNumber)
{
    for (int32_t error : { EACCES, ENOENT, ENOSPC, ENAMETOOLONG, EROFS, EIO }) {
        EXPECT_TRUE(ZuFailed(ZuFromErrno(error)));
        EXPECT_EQ(ZuErrnoOf(ZuFromErrno(error)), error);
    }
    EXPECT_EQ(ZuErrnoOf(ZU_E_ACCESSDENIED), EACCES);
    EXPECT_EQ(ZuErrnoOf(ZU_E_NOTFOUND), ENOENT);
    EXPECT_EQ(ZuErrnoOf(ZU_E_FAIL), 0);
    EXPECT_EQ(ZuErrnoOf(ZU_S_OK), 0);
}

TEST_F(OsFiles, PermissionsAreThoseOfAPlainCreate)
{
#if defined(_WIN32)
    GTEST_SKIP() << "POSIX permission bits and umask";
#else
    // Under this mask a plain create gives 0666 & ~027 = 0640, which is what the fresh file must
    // end up with.
    const mode_t savedMask = umask(027);
    const fs::path fresh = dir / "fresh.gif";
    const fs::path kept = dir / "kept.gif";
    Spit(kept, kOld);
    // 0604 differs from the 0640 of a new file, so the check can tell kept permissions from newly
    // made ones. chmod does not apply the umask.
    chmod(kept.c_str(), 0604);
    // The file is released at the end of each pass, so the commit too happens under the test's
    // umask. Restoring the mask has to wait until after the loop.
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

// Tries paths and modes that must not open, next to two plain reads that must, and checks that a
// refusal leaves nothing behind.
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
    // Permission bits do not stop root, for whom the read-only file would open.
    const bool mayWriteAnything = geteuid() == 0;
#endif
    // The folder itself is writable, so a rename over the file would succeed; the refusal has to
    // come from the read-only file's own permissions.
    if (!mayWriteAnything)
        rows.push_back({ L"OSRoot:" + d + L"/readonly.gif", FS::kOpenWrite, false });
    for (const Row& row : rows) {
        CZuPtr<IZuFile> file;
        // Pointer and result code are checked separately because they have to agree: a file with
        // success, or no file with a failure.
        const int result = FS::CreateFileW(row.path.c_str(), row.mode, &file);
        EXPECT_EQ(static_cast<bool>(file), row.opens) << fs::path(row.path).string();
        EXPECT_EQ(ZuSucceeded(result), row.opens);
    }
    // plain.gif, sub and readonly.gif.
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

    // Origin 0 counts from the start, 1 from the current position and 2 from the end.
    struct SeekRow {
        int32_t offset;
        int32_t origin;
        bool moves;
        uint64_t at; // position afterwards
    };
    // The rows build on each other, starting at 4 after the read above: 4 + 2 = 6, 10 - 2 = 8,
    // then 3. A target before the start or an unknown origin is refused and leaves the position at
    // 3. Going past the end, to 20 of 10, is allowed.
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
        // Starts with the opposite of the expected outcome, so a SetPosition that never touches
        // status fails the row.
        int32_t status = row.moves ? 99 : 0;
        file->SetPosition(row.offset, row.origin, &status);
        EXPECT_EQ(status == 0, row.moves) << row.offset << "," << row.origin;
        uint64_t position = 0;
        file->GetPosition(&position);
        EXPECT_EQ(position, row.at) << row.offset << "," << row.origin;
    }

    int32_t status = 1;
    // Two bytes before the end: the next read asks for 4, gets 2 and still succeeds.
    file->SetPosition(-2, 2, &status);
    EXPECT_EQ(ReadInto(file.Get(), text, 4, &count), ZU_S_OK);
    EXPECT_EQ(text, "89");
    EXPECT_EQ(ReadInto(file.Get(), text, 4, &count), ZU_S_OK);
    EXPECT_EQ(count, 0) << "the end is a read of 0 bytes, not a failure";
    // A file opened for reading refuses writes, and the content on disk stays as it was.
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
    // Writing two bytes at offset 2 leaves the position at 4.
    EXPECT_EQ(position, 4u);
    std::string text;
    int32_t count = -1;
    EXPECT_LT(ReadInto(file.Get(), text, 4, &count), 0);
    // The count was -1 before, so the refused read must itself have set it to 0.
    EXPECT_EQ(count, 0);
    // The release commits with the position at 4 of 6. The trailing "ef" must survive, so the
    // length is that of all written data and not the current position.
    file.Reset();
    EXPECT_EQ(Slurp(dir / "out"), "abXYef");
}

TEST_F(OsFiles, NonAsciiPathRoundTrip)
{
    // The last character lies outside the 16-bit range: a surrogate pair where wchar_t has 16
    // bits, one unit where it has 32. Both must give the same four UTF-8 bytes on disk.
    const std::wstring name = L"\u00dcn\u00efc\u00f8d\u00e9-\u65e5\u672c-\U0001F600.gif";
    // The literal is split because a hex escape takes in all hex digits that follow: \xAF directly
    // before "c" would be read as \xAFc.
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

    // _wfopen must turn the wide name into the same bytes on disk as the file object did.
    FILE* fp = _wfopen((Wide(dir) + L"/" + name).c_str(), L"rb");
    ASSERT_NE(fp, nullptr);
    char head[6] = {};
    EXPECT_EQ(std::fread(head, 1, 6, fp), 6u);
    EXPECT_EQ(std::string(head, 6), "GIF89a");
    std::fclose(fp);
}

#if !defined(_WIN32)
// Runs check in a child process that is stopped after a few seconds, so that a call which waits
// for ever fails the test instead of hanging it. The child's answer, or false when it hung.
bool AnswersInTime(const std::function<bool()>& check)
{
    // The child starts as a copy of this process, so check can use what it captured. Only the exit
    // status comes back: an EXPECT that fails inside check would not count in the parent, which is
    // why the checks return a bool.
    const pid_t child = fork();
    if (child == 0) {
        // SIGALRM ends a child that is still blocked after 5 seconds, and the parent sees an end
        // by signal.
        alarm(5);
        // _exit skips exit handlers and stream flushing, which would otherwise repeat the parent's
        // buffered test output.
        _exit(check() ? 0 : 1);
    }
    int status = 0;
    if (child < 0 || waitpid(child, &status, 0) != child)
        return false;
    EXPECT_FALSE(WIFSIGNALED(status)) << "still waiting after 5 s";
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// An open that must be refused; opens nothing, replaces nothing.
bool Refused(const fs::path& path, unsigned long mode)
{
    CZuPtr<IZuFile> file;
    const int result = FS::CreateFileW((L"OSRoot:" + Wide(path)).c_str(), mode, &file);
    return !file && result == ZU_E_ACCESSDENIED;
}

bool WfopenRefused(const fs::path& path, const wchar_t* mode, int error)
{
    // Cleared first, so an error number left from an earlier call cannot pass for this one's.
    errno = 0;
    FILE* fp = _wfopen(Wide(path).c_str(), mode);
    if (fp != nullptr)
        std::fclose(fp);
    return fp == nullptr && errno == error;
}

// Opening a FIFO normally waits for the other end, which never comes here, so each open runs under
// a time limit in a child.
TEST_F(OsFiles, WhatIsNoRegularFileIsRefusedWithoutWaiting)
{
    const fs::path fifo = dir / "fifo.gif";
    ASSERT_EQ(mkfifo(fifo.c_str(), 0666), 0);
    const fs::path socketPath = dir / "socket.gif";
    const int listener = socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un address {};
    address.sun_family = AF_UNIX;
    std::snprintf(address.sun_path, sizeof address.sun_path, "%s", socketPath.c_str());
    // bind is what creates the socket's entry in the folder; nobody needs to listen for the open
    // to be tried.
    ASSERT_EQ(bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    struct Row {
        const char* name;
        std::function<bool()> refused;
    };
    // The error number depends on what is found: ENXIO for FIFOs and devices, EISDIR for a folder.
    const Row rows[] = {
        { "FIFO, read", [&] { return Refused(fifo, FS::kOpenRead); } },
        { "FIFO, shared read", [&] { return Refused(fifo, FS::kOpenReadShared); } },
        { "FIFO, write", [&] { return Refused(fifo, FS::kOpenWrite); } },
        { "socket, read", [&] { return Refused(socketPath, FS::kOpenRead); } },
        { "socket, flagged write", [&] { return Refused(socketPath, FS::kOpenWriteFlagged); } },
        { "character device, read", [&] { return Refused("/dev/null", FS::kOpenRead); } },
        { "_wfopen FIFO rb", [&] { return WfopenRefused(fifo, L"rb", ENXIO); } },
        { "_wfopen FIFO r+b", [&] { return WfopenRefused(fifo, L"r+b", ENXIO); } },
        { "_wfopen FIFO ab", [&] { return WfopenRefused(fifo, L"ab", ENXIO); } },
        { "_wfopen device rb", [&] { return WfopenRefused("/dev/null", L"rb", ENXIO); } },
        { "_wfopen directory rb", [&] { return WfopenRefused(dir, L"rb", EISDIR); } },
    };
    for (const Row& row : rows) {
        EXPECT_TRUE(AnswersInTime(row.refused)) << row.name;
    }
    close(listener);
    struct stat info;
    ASSERT_EQ(lstat(fifo.c_str(), &info), 0);
    EXPECT_TRUE(S_ISFIFO(info.st_mode)) << "a refused write replaces nothing";
    // The FIFO and the socket.
    EXPECT_EQ(Entries().size(), 2u) << "and leaves no temporary";
}

TEST(WideFopen, OpensRegularFilesAsFopen)
{
    const fs::path path = fs::temp_directory_path() / ("utilgif-wfopen-" + std::to_string(getpid()));
    struct Row {
        const wchar_t* mode;
        const char* put; // written after opening, if not null
        bool opens;
        const char* after; // the file's content afterwards
    };
    // The rows share one file and their order matters: "ab" is created, "c" appended, then r+b
    // overwrites the first byte to give "Xbc". The exclusive wbx is refused because the file
    // exists, and w empties it.
    const Row rows[] = {
        { L"wb", "ab", true, "ab" },
        { L"rb", nullptr, true, "ab" },
        { L"ab", "c", true, "abc" },
        { L"r+b", "X", true, "Xbc" },
        { L"wbx", nullptr, false, "Xbc" },
        { L"w", "", true, "" },
        { L"q", nullptr, false, "" },
    };
    for (const Row& row : rows) {
        FILE* fp = _wfopen(Wide(path).c_str(), row.mode);
        EXPECT_EQ(fp != nullptr, row.opens) << fs::path(row.mode).string();
        if (fp != nullptr) {
            if (row.put != nullptr)
                std::fputs(row.put, fp);
            std::fclose(fp);
        }
        // Read after fclose, since the text may sit in the stream's buffer until then.
        EXPECT_EQ(Slurp(path), row.after) << fs::path(row.mode).string();
    }
    fs::remove(path);
}
#endif

TEST_F(OsFiles, LinkedDestinationReplacesTheFileItLeadsTo)
{
    const fs::path other = dir / "other";
    fs::create_directory(other);
    struct Row {
        const char* name;
        fs::path target; // the link leads here, through the chain below
        fs::path linkTo; // what the link itself holds
        bool existing;
    };
    // A relative link counts from the folder that holds it, here dir, not from the working
    // directory. The "to a link" row passes through d-link.gif and must replace other/d.gif at the
    // end of the chain.
    const Row rows[] = {
        { "relative, same folder", dir / "a.gif", "a.gif", true },
        { "absolute, other folder", other / "b.gif", other / "b.gif", true },
        { "relative, other folder", other / "c.gif", "other/c.gif", true },
        { "to a link", other / "d.gif", "d-link.gif", true },
        { "leading nowhere yet", other / "e.gif", other / "e.gif", false },
    };
    std::error_code error;
    // The error_code form does not throw, so a system without symbolic links leads to a skip in
    // the loop instead of a failure.
    fs::create_symlink(other / "d.gif", dir / "d-link.gif", error);
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        if (row.existing)
            Spit(row.target, kOld);
        const fs::path link = dir / "link.gif";
        // Removes the link itself and not the file it leads to, so the targets of earlier rows
        // remain for the count at the end.
        fs::remove(link);
        if (!error)
            fs::create_symlink(row.linkTo, link, error);
        if (error)
            GTEST_SKIP() << "no symbolic links here: " << error.message();
        {
            CZuPtr<IZuFile> file = Open(link, FS::kOpenWrite);
            ASSERT_TRUE(file);
            WriteText(file.Get(), "new");
        }
        EXPECT_TRUE(fs::is_symlink(link));
        EXPECT_EQ(fs::read_symlink(link), row.linkTo);
        EXPECT_EQ(Slurp(row.target), "new");
        EXPECT_EQ(Slurp(link), "new");
    }
    size_t files = 0;
    // Folder other, a.gif, d-link.gif, link.gif and four files in other make 8. A .tmp file counts
    // 100, so it cannot make up for a missing entry.
    for (const auto& entry : fs::recursive_directory_iterator(dir))
        files += entry.path().extension() == ".tmp" ? 100 : 1;
    EXPECT_EQ(files, 8u) << "the links, their targets and the folder, and no temporary";
}

TEST_F(OsFiles, LinkIntoAReadOnlyFolderIsRefusedAndStays)
{
#if defined(_WIN32)
    GTEST_SKIP() << "folders have no write permission to take away";
#else
    if (geteuid() == 0)
        GTEST_SKIP() << "root writes into read-only folders";
    const fs::path locked = dir / "locked";
    fs::create_directory(locked);
    Spit(locked / "a.gif", kOld);
    const fs::path link = dir / "link.gif";
    fs::create_symlink(locked / "a.gif", link);
    // The link's own folder stays writable, so an open that succeeded here would mean replacing
    // the link or writing the target in place.
    fs::permissions(locked, fs::perms::owner_read | fs::perms::owner_exec);
    EXPECT_FALSE(Open(link, FS::kOpenWrite));
    // Given back before the checks, because TearDown cannot remove a.gif from a folder without
    // write permission.
    fs::permissions(locked, fs::perms::owner_all);
    EXPECT_TRUE(fs::is_symlink(link));
    EXPECT_EQ(Slurp(locked / "a.gif"), kOld);
    EXPECT_EQ(Entries().size(), 2u);
#endif
}

// A writer that is killed after its write and before its release, in a process of its own.
[[noreturn]] void WriteAndDie(const fs::path& target)
{
    CZuPtr<IZuFile> file = Open(target, FS::kOpenWrite);
    WriteText(file.Get(), std::string(1 << 16, 'x'));
#if defined(_WIN32)
    TerminateProcess(GetCurrentProcess(), 9);
#else
    raise(SIGKILL);
#endif
    // Reached only if the kill did not work. It keeps the promise not to return, and it ends the
    // process in a way KilledWriter does not accept.
    std::abort();
}

// Whether a process that runs WriteAndDie(target) was killed so.
#if defined(_WIN32)
// Windows has no fork: the writer is this test again, in a new process that finds its target in
// the environment.
const wchar_t kKilledWriterTarget[] = L"UTILGIF_KILLED_WRITER_TARGET";

bool KilledWriter(const fs::path& target)
{
    wchar_t self[MAX_PATH] = {};
    GetModuleFileNameW(nullptr, self, MAX_PATH);
    // The filter names the test below; renaming that test without this string would start a
    // process that runs no test and never writes.
    std::wstring command
        = L"\"" + std::wstring(self) + L"\" --gtest_filter=OsFiles.AWriterKilledBeforeCommitLeavesNoTemporary";
    // The new process inherits this environment, so the variable is set just before the start and
    // removed right after it. If it stayed, the parent would look like the writer as well.
    SetEnvironmentVariableW(kKilledWriterTarget, Wide(target).c_str());
    STARTUPINFOW startup {};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION process {};
    const BOOL started
        = CreateProcessW(self, &command[0], nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup, &process);
    SetEnvironmentVariableW(kKilledWriterTarget, nullptr);
    if (!started)
        return false;
    WaitForSingleObject(process.hProcess, INFINITE);
    DWORD code = 0;
    GetExitCodeProcess(process.hProcess, &code);
    CloseHandle(process.hProcess);
    CloseHandle(process.hThread);
    // 9 is the code WriteAndDie passes to TerminateProcess; a test run that ends by itself returns
    // something else.
    return code == 9;
}
#else
bool KilledWriter(const fs::path& target)
{
    const pid_t child = fork();
    if (child == 0)
        WriteAndDie(target);
    int status = 0;
    // An ordinary exit or another signal does not count, so a writer that fails early cannot pass
    // for a killed one.
    return child > 0 && waitpid(child, &status, 0) == child && WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL;
}
#endif

TEST_F(OsFiles, AWriterKilledBeforeCommitLeavesNoTemporary)
{
#if defined(_WIN32)
    wchar_t target[MAX_PATH] = {};
    if (GetEnvironmentVariableW(kKilledWriterTarget, target, MAX_PATH) > 0) {
        // This is the child process. The kill skips TearDown, so its own fixture folder goes
        // first; the target lies in the parent's folder.
        fs::remove_all(dir);
        WriteAndDie(target);
    }
#elif !defined(O_TMPFILE)
    GTEST_SKIP() << "no unnamed temporaries on this system";
#else
    // Being killed leaves no time to clean up, so the promise rests on a temporary that has no
    // name. O_TMPFILE may be defined and still not be supported by the file system, hence the
    // trial in the same folder.
    const int probe = open(dir.c_str(), O_WRONLY | O_TMPFILE, 0600);
    if (probe < 0)
        GTEST_SKIP() << "no unnamed temporaries on this file system";
    close(probe);
#endif
    for (bool existing : { true, false }) {
        SCOPED_TRACE(existing ? "existing" : "new");
        const fs::path target = dir / "out.gif";
        fs::remove(target);
        if (existing)
            Spit(target, kOld);
        EXPECT_TRUE(KilledWriter(target));
        // With an existing file that file alone remains, otherwise nothing.
        EXPECT_EQ(Entries().size(), existing ? 1u : 0u);
        if (existing) {
            EXPECT_EQ(Slurp(target), kOld);
        }
    }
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
    // A null path, a null mode, and a lone low surrogate, which has no UTF-8 form.
    const Row rows[] = { { nullptr, L"rb" }, { L"/tmp/x", nullptr }, { L"/tmp/\xDC00", L"wb" } };
    for (const Row& row : rows) {
        errno = 0;
        EXPECT_EQ(_wfopen(row.path, row.mode), nullptr);
        EXPECT_EQ(errno, EINVAL);
    }
}

} // namespace
