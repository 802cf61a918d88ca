#include <gtest/gtest.h>

#include <cctype>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <ostream>
#include <string>

#include <UtilGif/streams/CxStdioFile.h>

#include "GifFixtures.h"

namespace {

// Content of the FILE every row starts from, positioned at its start.
const char kContent[] = "GIF89a\xFF";

struct StdioRow {
    const char* name;
    std::function<int64_t(CxStdioFile&)> op;
    int64_t withFile;
    int64_t withoutFile;
};

// The largest request in the table, 8 items of 2 bytes, fills this exactly.
char g_buffer[16];

// A file of the test's own, open for update. Not std::tmpfile: the Windows C library takes a name
// that is free, frees it again and only then creates the file, so test programs running at once
// can meet on one file.
struct ScratchFile {
    GifFixtures::TempDir dir;
    FILE* const fp = std::fopen((dir / "scratch").string().c_str(), "w+b");
};

// Reads and writes count whole items: 7 bytes hold 3 items of 2, and writing 2 items of 2 gives 2,
// not 4 bytes. Seeking 2 back from the end of 7 bytes gives 5. Reading 8 single bytes gives 7, and
// the true Eof makes it 8; without a file only the Eof counts, giving 1. The -100 marks a Seek
// that failed, so it cannot be confused with a result of Tell or GetC.
const StdioRow kStdioRows[] = {
    { "Close", [](CxStdioFile& f) { return f.Close(); }, 1, 1 },
    { "Read 2x3", [](CxStdioFile& f) { return f.Read(g_buffer, 2, 3); }, 3, 0 },
    { "Read past the end", [](CxStdioFile& f) { return f.Read(g_buffer, 2, 8); }, 3, 0 },
    { "Write 2x2", [](CxStdioFile& f) { return f.Write("abcd", 2, 2); }, 2, 0 },
    { "Seek", [](CxStdioFile& f) { return f.Seek(2, 0); }, 1, 0 },
    { "Seek before the start", [](CxStdioFile& f) { return f.Seek(-1, 0); }, 0, 0 },
    { "Tell after a seek", [](CxStdioFile& f) { return f.Seek(-2, 2) ? f.Tell() : -100; }, 5, -100 },
    { "Size", [](CxStdioFile& f) { return f.Size(); }, 7, -1 },
    { "Flush", [](CxStdioFile& f) { return f.Flush(); }, 1, 0 },
    { "Eof at the start", [](CxStdioFile& f) { return f.Eof(); }, 0, 1 },
    { "Eof after reading past the end", [](CxStdioFile& f) { return f.Read(g_buffer, 1, 8) + f.Eof(); }, 8, 1 },
    { "Error", [](CxStdioFile& f) { return f.Error(); }, 0, -1 },
    { "PutC 0xFF", [](CxStdioFile& f) { return f.PutC(0xFF); }, 1, 0 },
    { "GetC", [](CxStdioFile& f) { return f.GetC(); }, 'G', -1 },
    { "GetC of 0xFF", [](CxStdioFile& f) { return f.Seek(6, 0) ? f.GetC() : -100; }, 255, -100 },
    { "GetC at the end", [](CxStdioFile& f) { return f.Seek(0, 2) ? f.GetC() : -100; }, -1, -100 },
};

void PrintTo(const StdioRow& row, std::ostream* os)
{
    *os << row.name;
}

class StdioStream : public ::testing::TestWithParam<StdioRow> { };

TEST_P(StdioStream, WithFile)
{
    ScratchFile scratch;
    FILE* fp = scratch.fp;
    ASSERT_NE(fp, nullptr);
    ASSERT_EQ(std::fwrite(kContent, 1, 7, fp), 7u);
    std::rewind(fp);
    {
        CxStdioFile stream(fp);
        EXPECT_EQ(GetParam().op(stream), GetParam().withFile);
    }
    std::fclose(fp);
}

TEST_P(StdioStream, WithoutFile)
{
    CxStdioFile stream(nullptr);
    EXPECT_EQ(GetParam().op(stream), GetParam().withoutFile);
}

INSTANTIATE_TEST_SUITE_P(Table, StdioStream, ::testing::ValuesIn(kStdioRows), [](const auto& info) {
    std::string name = info.param.name;
    for (char& c : name)
        c = isalnum(static_cast<unsigned char>(c)) ? c : '_';
    return name;
});

TEST(StdioStreamFile, SizeKeepsThePosition)
{
    ScratchFile scratch;
    FILE* fp = scratch.fp;
    ASSERT_NE(fp, nullptr);
    ASSERT_EQ(std::fwrite(kContent, 1, 7, fp), 7u);
    ASSERT_EQ(std::fseek(fp, 3, SEEK_SET), 0);
    CxStdioFile stream(fp);
    EXPECT_EQ(stream.Size(), 7);
    EXPECT_EQ(stream.Tell(), 3);
    EXPECT_EQ(stream.GetC(), '8');
    std::fclose(fp);
}

TEST(StdioStreamFile, CloseLeavesAFileItDoesNotOwnOpen)
{
    ScratchFile scratch;
    FILE* fp = scratch.fp;
    ASSERT_NE(fp, nullptr);
    {
        CxStdioFile stream(fp);
        EXPECT_TRUE(stream.Close());
        EXPECT_TRUE(stream.Close());
        EXPECT_EQ(stream.GetFile(), fp);
        EXPECT_TRUE(stream.PutC('a'));
    }
    // The owner can still use it after the stream is gone.
    EXPECT_EQ(std::fputc('b', fp), 'b');
    std::rewind(fp);
    char back[2] = {};
    EXPECT_EQ(std::fread(back, 1, 2, fp), 2u);
    EXPECT_EQ(std::string(back, 2), "ab");
    EXPECT_EQ(std::fclose(fp), 0);
}

TEST(StdioStreamFile, OwningCloseClosesOnceAndActsAsWithoutFile)
{
    ScratchFile scratch;
    FILE* fp = scratch.fp;
    ASSERT_NE(fp, nullptr);
    CxStdioFile stream(fp, true);
    EXPECT_TRUE(stream.Close());
    EXPECT_EQ(stream.GetFile(), nullptr);
    EXPECT_TRUE(stream.Close());
    EXPECT_TRUE(stream.Eof());
    EXPECT_EQ(stream.Size(), -1);
    // The destructor must not close it a second time (ASan would see the double fclose).
}

} // namespace
