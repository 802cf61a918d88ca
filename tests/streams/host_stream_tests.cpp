/*
 * Checks how CxHostFile turns stdio-like calls into calls on a host file, using the scripted host
 * from FakeHost.h. A table row gives a script, one operation, its result and the number of host
 * reads and writes it may cost. HostStream opens a stream under that script, runs the operation
 * and compares the result with the host's log, then checks the release once the stream is gone.
 * The script has to be set before the stream is constructed, because the fake file takes its own
 * copy at open. Two further tests look at the stored open result and at the arguments that reach
 * the host.
 */
#include <gtest/gtest.h>

#include <cctype>
#include <cerrno>
#include <cstdint>
#include <functional>
#include <ostream>
#include <string>
#include <vector>

#include <UtilGif/streams/CxHostFile.h>

#include "FakeHost.h"

namespace {

// The pattern wraps at 256: byte 15 is 0xFF, byte 16 is 0x00 and byte 39 is 0x17.
std::vector<uint8_t> Bytes(size_t n)
{
    std::vector<uint8_t> bytes(n);
    for (size_t i = 0; i < n; ++i)
        bytes[i] = static_cast<uint8_t>(0xF0 + i); // 0xFF among them: GetC must not take it for -1
    return bytes;
}

// Results are widened to int64_t so that one column holds them all: bools become 0 or 1, and the
// -1 of Size and GetC stays distinct from a byte of 255.
struct HostRow {
    const char* name;
    bool open;
    FakeScript script;
    std::function<int64_t(CxHostFile&)> op;
    int64_t expected;
    int reads; // ReadBuffer calls the operation makes
    int writes; // WriteBuffer calls
};

// Shared by the rows, which check only counts and never its content. The largest request is 4 x 10
// = 40 bytes, so it fits.
uint8_t g_buffer[64];
const uint8_t kPayload[40] = {};

// With report left at -1 the fake gives the count it really copied. Serving(40, 38) copies 40
// bytes but claims 38, and Serving(60, 60) claims 60 for a 40-byte request.
FakeScript Serving(size_t bytes, int32_t report = -1)
{
    FakeScript s;
    s.data = Bytes(bytes);
    s.reportCount = report;
    return s;
}
// Starts from the default script, in which everything succeeds, so a row names only what differs.
FakeScript With(std::function<void(FakeScript&)> edit)
{
    FakeScript s;
    edit(s);
    return s;
}

// Size comes before count, as in fread: items of 4 bytes, 10 of them. The result counts items, so
// 12 bytes served give 3.
int64_t Read10x4(CxHostFile& f)
{
    return f.Read(g_buffer, 4, 10);
}
int64_t Write10x4(CxHostFile& f)
{
    return f.Write(kPayload, 4, 10);
}

// For 4 x 10 reads, a claim of 38 bytes is no multiple of 4 and gives 0, not 9, while a claim of
// 60 is cut to 40 and gives 10. Some rows fold several answers into one number: 10 + 0 shows that
// Eof stays false after a full read, and Close() * 10 + Close() is 0 only if both calls fail.
const HostRow kHostRows[] = {
    // A closed stream never calls the host.
    { "closed Close", false, {}, [](CxHostFile& f) { return f.Close(); }, 1, 0, 0 },
    { "closed Read", false, {}, Read10x4, 0, 0, 0 },
    { "closed Write", false, {}, Write10x4, 0, 0, 0 },
    { "closed Seek", false, {}, [](CxHostFile& f) { return f.Seek(0, 0); }, 0, 0, 0 },
    { "closed Tell", false, {}, [](CxHostFile& f) { return f.Tell(); }, 0, 0, 0 },
    { "closed Size", false, {}, [](CxHostFile& f) { return f.Size(); }, -1, 0, 0 },
    { "closed Flush", false, {}, [](CxHostFile& f) { return f.Flush(); }, 0, 0, 0 },
    { "closed Eof", false, {}, [](CxHostFile& f) { return f.Eof(); }, 0, 0, 0 },
    { "closed Error", false, {}, [](CxHostFile& f) { return f.Error(); }, 0, 0, 0 },
    { "closed PutC", false, {}, [](CxHostFile& f) { return f.PutC('x'); }, 0, 0, 0 },
    { "closed GetC", false, {}, [](CxHostFile& f) { return f.GetC(); }, -1, 0, 0 },

    // Reads: whole items only, clipped to the request, one host call each.
    { "read 40 of 40 bytes", true, Serving(40), Read10x4, 10, 1, 0 },
    { "read ends inside an item", true, Serving(40, 38), Read10x4, 0, 1, 0 },
    { "host reports more than asked", true, Serving(60, 60), Read10x4, 10, 1, 0 },
    { "short read of whole items", true, Serving(12), Read10x4, 3, 1, 0 },
    { "read at the end", true, Serving(0), Read10x4, 0, 1, 0 },
    { "failed read", true, With([](FakeScript& s) { s.failRead = true; }), Read10x4, 0, 1, 0 },
    { "read size 0", true, Serving(40), [](CxHostFile& f) { return f.Read(g_buffer, 0, 10); }, 0, 0, 0 },
    { "read count 0", true, Serving(40), [](CxHostFile& f) { return f.Read(g_buffer, 4, 0); }, 0, 0, 0 },

    // Writes give bytes, not items; an empty write still reaches the host.
    { "write 10x4", true, {}, Write10x4, 40, 0, 1 },
    { "failed write", true, With([](FakeScript& s) { s.failWrite = true; }), Write10x4, 0, 0, 1 },
    { "write of 0 bytes", true, {}, [](CxHostFile& f) { return f.Write(kPayload, 4, 0); }, 0, 0, 1 },
    { "PutC", true, {}, [](CxHostFile& f) { return f.PutC(0xFF); }, 1, 0, 1 },
    { "PutC, write fails", true, With([](FakeScript& s) { s.failWrite = true; }),
        [](CxHostFile& f) { return f.PutC('x'); }, 0, 0, 1 },

    // Seek goes by the status alone, whatever the result code.
    { "seek, status 0", true, {}, [](CxHostFile& f) { return f.Seek(5, 1); }, 1, 0, 0 },
    { "seek, nonzero status", true, With([](FakeScript& s) { s.seekStatus = 7; }),
        [](CxHostFile& f) { return f.Seek(5, 1); }, 0, 0, 0 },
    { "seek, status 0, failing result", true, With([](FakeScript& s) { s.seekResult = ZU_E_FAIL; }),
        [](CxHostFile& f) { return f.Seek(5, 1); }, 1, 0, 0 },
    { "Tell gives the low 32 bits", true, With([](FakeScript& s) { s.position = 0x100000005ull; }),
        [](CxHostFile& f) { return f.Tell(); }, 5, 0, 0 },
    { "Size", true, With([](FakeScript& s) { s.size = 1234; }), [](CxHostFile& f) { return f.Size(); }, 1234, 0, 0 },

    // No state: Flush false, Eof false even at the end, Error 0.
    { "Flush", true, {}, [](CxHostFile& f) { return f.Flush(); }, 0, 0, 0 },
    { "Eof after the last byte", true, Serving(40), [](CxHostFile& f) { return f.Read(g_buffer, 4, 10) + f.Eof(); }, 10,
        1, 0 },
    { "Error", true, {}, [](CxHostFile& f) { return f.Error(); }, 0, 0, 0 },
    { "GetC of 0xFF", true, With([](FakeScript& s) { s.data = { 0xFF }; }), [](CxHostFile& f) { return f.GetC(); }, 255,
        1, 0 },
    { "GetC at the end", true, Serving(0), [](CxHostFile& f) { return f.GetC(); }, -1, 1, 0 },
    { "GetC, failed read", true, With([](FakeScript& s) { s.failRead = true; }), [](CxHostFile& f) { return f.GetC(); },
        -1, 1, 0 },
    { "Close twice", true, {}, [](CxHostFile& f) { return f.Close() + f.Close(); }, 2, 0, 0 },
    // Close passes on the file object's answer: a commit that failed is false, and stays so.
    { "Close, commit fails", true, With([](FakeScript& s) { s.closeResult = ZuFromErrno(ENOSPC); }),
        [](CxHostFile& f) { return f.Close() * 10 + f.Close(); }, 0, 0, 0 },
    { "CloseResult after a failed commit", true, With([](FakeScript& s) { s.closeResult = ZuFromErrno(ENOSPC); }),
        [](CxHostFile& f) {
            // The answer is dropped here on purpose: the failure must still be readable from
            // CloseResult afterwards, with its errno intact.
            f.Close();
            return ZuErrnoOf(f.CloseResult());
        },
        ENOSPC, 0, 0 },
    { "closed after Close", true, Serving(40),
        [](CxHostFile& f) {
            f.Close();
            // Adds 0 + 0 - 1 + 0 - 1 = -2: Size and GetC give -1 and the others 0, just as on a
            // stream that never opened.
            return int64_t { f.Read(g_buffer, 4, 10) } + f.Tell() + f.Size() + f.Seek(0, 0) + f.GetC();
        },
        -2, 0, 0 },
};

// GoogleTest finds this by argument-dependent lookup, so it has to stay in HostRow's namespace;
// failures then show the row's name.
void PrintTo(const HostRow& row, std::ostream* os)
{
    *os << row.name;
}

class HostStream : public ::testing::TestWithParam<HostRow> {
protected:
    // Mounted anew for each row, so counts start at zero. It must outlive the stream, whose fake
    // file writes to host.log until it is released.
    FakeNamespace host;
};

TEST_P(HostStream, Operation)
{
    const HostRow& row = GetParam();
    ASSERT_TRUE(host.Mounted());
    host.script = row.script;
    // Comes after the copy above, which would otherwise overwrite it.
    host.script.refuseOpen = !row.open;
    {
        // The path is not in host.files, so the open follows the script. The block ends the
        // stream's life before releases are counted, as the fake counts them in its destructor.
        CxHostFile stream(L"Test:picture.gif", 0x20);
        ASSERT_EQ(stream.GetZuFile() != nullptr, row.open);
        EXPECT_EQ(row.op(stream), row.expected);
        EXPECT_EQ(host.log.readCalls, row.reads);
        EXPECT_EQ(host.log.writeCalls, row.writes);
    }
    // The stream drops the host's one reference exactly once.
    EXPECT_EQ(host.log.releases, row.open ? 1 : 0);
}

// The host's answer to the open stays with the stream, for a caller to say why it is closed.
TEST(HostStreamCalls, KeepsTheOpensAnswer)
{
    FakeNamespace host;
    ASSERT_TRUE(host.Mounted());
    CxHostFile open(L"Test:a", 0);
    EXPECT_EQ(open.OpenResult(), ZU_S_OK);
    // Affects later opens only; the first stream's file already has its own copy of the script.
    host.script.refuseOpen = true;
    CxHostFile refused(L"Test:b", 0);
    EXPECT_EQ(refused.OpenResult(), ZU_E_NOTFOUND);
    CxHostFile empty(L"", 0);
    EXPECT_EQ(empty.OpenResult(), ZU_E_INVALIDARG);
    // Closing a stream that never opened succeeds, since there was nothing to commit.
    EXPECT_TRUE(empty.Close());
}

INSTANTIATE_TEST_SUITE_P(Table, HostStream, ::testing::ValuesIn(kHostRows), [](const auto& info) {
    // GoogleTest accepts only letters, digits and underscores here, and the names must stay unique
    // after the replacement: "read 40 of 40 bytes" becomes "read_40_of_40_bytes".
    std::string name = info.param.name;
    for (char& c : name)
        c = isalnum(static_cast<unsigned char>(c)) ? c : '_';
    return name;
});

// What the host sees: the caller's own memory (no copy), the byte count, the seek arguments.
TEST(HostStreamCalls, LendsCallerMemoryAndPassesArgumentsUnchanged)
{
    FakeNamespace host;
    ASSERT_TRUE(host.Mounted());
    host.script = Serving(40);
    CxHostFile stream(L"Test:a", 0);
    uint8_t buffer[40] = {};
    EXPECT_EQ(stream.Read(buffer, 8, 5), 5u);
    // Equal addresses prove that the host filled the caller's array directly; equal content alone
    // would not.
    EXPECT_EQ(host.log.readData, static_cast<void*>(buffer));
    EXPECT_EQ(host.log.readLength, 40);
    // The last byte shows that the full 8 x 5 = 40 bytes arrived.
    EXPECT_EQ(buffer[39], Bytes(40)[39]);

    const uint8_t data[] = { 1, 2, 3, 4, 5, 6 };
    EXPECT_EQ(stream.Write(data, 3, 2), 6u);
    EXPECT_EQ(stream.Write(data, 2, 0), 0u);
    EXPECT_TRUE(stream.PutC(9));
    // Three separate entries show that the stream neither merges writes nor skips the empty one.
    EXPECT_EQ(host.log.writeLengths, (std::vector<int32_t> { 6, 0, 1 }));
    EXPECT_EQ(host.log.written, (std::vector<uint8_t> { 1, 2, 3, 4, 5, 6, 9 }));

    // The fake only records the arguments and answers status 0, so a negative offset from the end
    // must arrive with its sign kept.
    EXPECT_TRUE(stream.Seek(-3, 2));
    EXPECT_EQ(host.log.seekOffset, -3);
    EXPECT_EQ(host.log.seekOrigin, 2);
}

} // namespace
