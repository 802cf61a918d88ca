/*
 * Checks that the stream factory hands back an open stream or null, and that it passes path and
 * mode to the host unchanged. The table rows run against the fake namespace, whose log shows
 * whether the host was asked, with what, and whether the file was released. The remaining tests
 * cover a null out pointer, a real file on disk and, outside Windows, a FIFO.
 */
#include <gtest/gtest.h>

#include <cctype>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <ostream>
#include <string>

#include <unistd.h>
#if !defined(_WIN32)
#include <sys/stat.h>
#include <sys/wait.h>
#endif

#include <UtilGif/UtilGif.h>
#include <UtilGif/streams/CxHostFile.h>

#include "FakeHost.h"

namespace {

struct FactoryRow {
    const char* name;
    const wchar_t* path;
    unsigned long mode;
    bool refuse;
    bool opened; // *out non-null
    int opens; // calls that reached the test namespace
    const wchar_t* seen; // the path the namespace was given, when it was asked
};

// Zero opens means the request was turned down before it reached the namespace, as with the empty
// path and mode 0x7. The row refused by the host has one open instead, because the fake counts the
// call before it refuses.
const FactoryRow kFactoryRows[] = {
    { "empty path", L"", 0x20, false, false, 0, nullptr },
    { "host path, unchanged", L"Test:dir/a.gif", 0x20, false, true, 1, L"Test:dir/a.gif" },
    { "mode passed unchanged", L"Test:out.gif", 0x1001, false, true, 1, L"Test:out.gif" },
    { "refused by the host", L"Test:missing.gif", 0x20, true, false, 1, L"Test:missing.gif" },
    { "mode the host does not know", L"Test:a.gif", 0x7, false, false, 0, nullptr },
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of
// FactoryRow; failures then print the row's name instead of its raw bytes.
void PrintTo(const FactoryRow& row, std::ostream* os)
{
    *os << row.name;
}

class Factory : public ::testing::TestWithParam<FactoryRow> {
protected:
    FakeNamespace host;
};

TEST_P(Factory, Opens)
{
    const FactoryRow& row = GetParam();
    ASSERT_TRUE(host.Mounted());
    host.script.refuseOpen = row.refuse;
    CxHostFile unset(nullptr, 0);
    CxFile* out = &unset; // must be overwritten, with null when nothing opened
    Util::GIF::CreatexFile(&out, row.path, row.mode);
    // This has to stop the test before the unique_ptr takes the pointer, since deleting the stack
    // object would be undefined behaviour.
    ASSERT_NE(out, &unset);
    std::unique_ptr<CxFile> stream(out);
    EXPECT_EQ(out != nullptr, row.opened);
    EXPECT_EQ(host.log.opens, row.opens);
    if (row.seen != nullptr) {
        EXPECT_EQ(host.log.path, row.seen);
        EXPECT_EQ(host.log.mode, row.mode);
    }
    // Deleting the stream closes it, releasing the file object.
    stream.reset();
    EXPECT_EQ(host.log.releases, row.opened ? 1 : 0);
}

INSTANTIATE_TEST_SUITE_P(Table, Factory, ::testing::ValuesIn(kFactoryRows), [](const auto& info) {
    std::string name = info.param.name;
    // GoogleTest accepts only letters, digits and underscores in a parameter name, and the names
    // must be unique: "empty path" becomes "empty_path". The cast matters because isalnum is
    // undefined for negative char values.
    for (char& c : name)
        c = isalnum(static_cast<unsigned char>(c)) ? c : '_';
    return name;
});

TEST(FactoryOut, NullOutOpensNothing)
{
    FakeNamespace host;
    ASSERT_TRUE(host.Mounted());
    Util::GIF::CreatexFile(nullptr, L"Test:a.gif", 0x20);
    EXPECT_EQ(host.log.opens, 0);
}

// A plain OS path is reached through "OSRoot:": the stream reads the real file.
TEST(FactoryOut, PlainOsPathOpensTheOsFile)
{
    const std::filesystem::path path
        = std::filesystem::temp_directory_path() / ("utilgif-factory-" + std::to_string(::getpid()) + ".bin");
    {
        FILE* fp = std::fopen(path.string().c_str(), "wb");
        ASSERT_NE(fp, nullptr);
        std::fputs("GIF89a", fp);
        std::fclose(fp);
    }
    EXPECT_EQ(FS::IsFileSystemFile(path.wstring().c_str()), 0);
    CxFile* out = nullptr;
    Util::GIF::CreatexFile(&out, path.wstring().c_str(), 0x20);
    ASSERT_NE(out, nullptr);
    std::unique_ptr<CxFile> stream(out);
    char head[6] = {};
    EXPECT_EQ(stream->Read(head, 1, 6), 6u);
    EXPECT_EQ(std::string(head, 6), "GIF89a");
    // The size is that of the whole file, even with the position at its end after the read.
    EXPECT_EQ(stream->Size(), 6);
    stream.reset();

    CxFile* missing = nullptr;
    Util::GIF::CreatexFile(&missing, (path.wstring() + L".none").c_str(), 0x20);
    EXPECT_EQ(missing, nullptr);
    std::filesystem::remove(path);
}

#if !defined(_WIN32)
// A FIFO waits for a writer; the factory must refuse it at once, for sources and outputs alike.
TEST(FactoryOut, AFifoOpensNothingAndDoesNotWait)
{
    const std::filesystem::path fifo
        = std::filesystem::temp_directory_path() / ("utilgif-factory-" + std::to_string(::getpid()) + ".fifo");
    ASSERT_EQ(mkfifo(fifo.c_str(), 0666), 0);
    for (unsigned long mode : { 0x20ul, 0x1001ul }) {
        const pid_t child = fork();
        // The open runs in a child so that a blocking one cannot hang the test run. SIGALRM would
        // kill the child after 5 seconds, WIFEXITED would then be false and the check below would
        // fail. _exit skips the exit handlers and stdio buffers inherited from the parent.
        if (child == 0) {
            alarm(5);
            CxFile* out = nullptr;
            Util::GIF::CreatexFile(&out, fifo.wstring().c_str(), mode);
            _exit(out == nullptr ? 0 : 1);
        }
        int status = 0;
        ASSERT_EQ(waitpid(child, &status, 0), child);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "mode " << mode << ", status " << status;
    }
    // The output mode must not have replaced the FIFO with a regular file.
    EXPECT_TRUE(std::filesystem::is_fifo(fifo));
    std::filesystem::remove(fifo);
}
#endif

} // namespace
