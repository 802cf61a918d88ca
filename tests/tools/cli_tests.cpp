/*
 * Checks the command line tool's helpers on input they must take and input they must refuse, then,
 * except on Windows, runs the built tool itself. The argument tests are plain calls on short
 * tables. The file tests work in a folder under the system's temporary one and remove it at their
 * end.
 */
#include <gtest/gtest.h>

#include <climits>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#if !defined(_WIN32)
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>
// POSIX leaves this declaration to the program. The spawned tool gets it, and so runs in the
// test's own environment.
extern char** environ;
#else
#include <process.h>
#define getpid _getpid
#endif

#include "TinyBmp.h"
#include "cli.h"

using utilgif::ParseCount;
using utilgif::ParseSize;
using utilgif::Utf8ToWide;
using utilgif::WideToUtf8;

namespace {

struct Utf8Case {
    const char* name;
    std::string bytes;
    std::optional<std::u32string> code; // nullopt: must be refused
};

// The expected text in the platform's wide form. Where wchar_t has 16 bits, a code point from
// 0x10000 up becomes a surrogate pair: U+1F600 less 0x10000 is 0xF600, whose upper ten bits 0x3D
// give 0xD83D and whose lower ten bits 0x200 give 0xDE00.
std::wstring Wide(const std::u32string& cps)
{
    std::wstring w;
    for (char32_t c : cps) {
        if (sizeof(wchar_t) == 2 && c >= 0x10000) {
            w.push_back(static_cast<wchar_t>(0xD800 + ((c - 0x10000) >> 10)));
            w.push_back(static_cast<wchar_t>(0xDC00 + ((c - 0x10000) & 0x3FF)));
        } else {
            w.push_back(static_cast<wchar_t>(c));
        }
    }
    return w;
}

TEST(ToolArgs, Utf8DecodesEveryLengthAndRefusesMalformedBytes)
{
    // The refused rows sit just past a rule: C0 AF would decode to '/', ED A0 80 to the surrogate
    // U+D800, and F4 90 80 80 to 0x110000, one past the highest code point.
    const Utf8Case cases[] = {
        { "ascii", "a/b.gif", U"a/b.gif" },
        { "two bytes", "\xC3\xA9", U"\u00E9" },
        { "three bytes", "\xE2\x82\xAC", U"\u20AC" },
        { "four bytes", "\xF0\x9F\x98\x80", U"\U0001F600" },
        { "highest code point", "\xF4\x8F\xBF\xBF", U"\U0010FFFF" },
        { "mixed", "x\xC3\xA9\xF0\x9F\x98\x80y", U"x\u00E9\U0001F600y" },
        { "lone continuation", "\x80", std::nullopt },
        { "truncated at end", "ab\xE2\x82", std::nullopt },
        { "bad continuation", "\xC3\x28", std::nullopt },
        { "overlong slash", "\xC0\xAF", std::nullopt },
        { "overlong three bytes", "\xE0\x80\xAF", std::nullopt },
        { "surrogate", "\xED\xA0\x80", std::nullopt },
        { "beyond U+10FFFF", "\xF4\x90\x80\x80", std::nullopt },
        { "five-byte lead", "\xF8\x88\x80\x80\x80", std::nullopt },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto got = Utf8ToWide(c.bytes);
        // Fatal on purpose: past this line a decoded value implies an expected one, so c.code can
        // be dereferenced below.
        ASSERT_EQ(got.has_value(), c.code.has_value());
        if (got) {
            EXPECT_EQ(*got, Wide(*c.code));
            // The way back must give the very bytes that went in.
            EXPECT_EQ(WideToUtf8(*got), c.bytes);
        }
    }
}

TEST(ToolArgs, SizesAndCounts)
{
    struct Row {
        const char* text;
        // The check below looks at w alone to tell a refused row, so a refused row needs w at 0.
        int32_t w, h; // 0, 0: refused
    } rows[] = {
        { "150x100", 150, 100 },
        { "1X1", 1, 1 },
        { "16384x16384", 16384, 16384 },
        { "65535x1", 65535, 1 },
        { "65536x1", 0, 0 },
        { "0x10", 0, 0 },
        { "10x0", 0, 0 },
        { "x10", 0, 0 },
        { "10x", 0, 0 },
        { "-1x10", 0, 0 },
        { "+1x10", 0, 0 },
        { "10x10x10", 0, 0 },
        { " 10x10", 0, 0 },
        { "99999999999x1", 0, 0 },
    };
    // "0x10" is a zero width and a height of 10, not a hexadecimal number. "10x10x10" splits at
    // its first x and fails on the second part, "10x10".
    for (const auto& r : rows) {
        SCOPED_TRACE(r.text);
        const auto s = ParseSize(r.text);
        ASSERT_EQ(s.has_value(), r.w != 0);
        if (s) {
            EXPECT_EQ(s->width, r.w);
            EXPECT_EQ(s->height, r.h);
        }
    }
    EXPECT_EQ(ParseCount("65535", 65535), 65535u);
    EXPECT_FALSE(ParseCount("65536", 65535));
    EXPECT_FALSE(ParseCount("", 10));
    // Ten digits long, so it passes the length check. It is 2^32, which 32-bit arithmetic would
    // wrap to 0.
    EXPECT_FALSE(ParseCount("4294967296", UINT32_MAX));
}

} // namespace

namespace {

using utilgif::Extension;
using utilgif::ParseOffset;
using utilgif::SameFile;

TEST(ToolArgs, OffsetsAreSigned32BitDecimals)
{
    EXPECT_EQ(ParseOffset("3"), 3);
    EXPECT_EQ(ParseOffset("-1"), -1);
    EXPECT_EQ(ParseOffset("2147483647"), INT32_MAX);
    EXPECT_EQ(ParseOffset("-2147483648"), INT32_MIN);
    // "-" leaves no digits once its sign is off, and "--1" leaves "-1", whose dash is no digit.
    for (const char* bad : { "", "-", "2147483648", "-2147483649", "+1", "1x", "--1", " 1" })
        EXPECT_EQ(ParseOffset(bad), std::nullopt) << bad;
}

TEST(ToolArgs, ExtensionsAreTheFileNamesLastPartInLowerCase)
{
    EXPECT_EQ(Extension("a/b.GIF"), "gif");
    EXPECT_EQ(Extension("a.b/c"), "");
    EXPECT_EQ(Extension("x.tar.bmp"), "bmp");
    EXPECT_EQ(Extension(".hidden"), "");
    EXPECT_EQ(Extension("name."), "");
}

// The same file whatever names lead to it: the path itself, another spelling, a symbolic link, a
// hard link. A missing output is no input.
TEST(ToolArgs, SameFileByDeviceAndInode)
{
    namespace fs = std::filesystem;
    // The process id keeps test programs that run at the same time out of each other's folder.
    const fs::path dir = fs::temp_directory_path() / ("utilgif-same-" + std::to_string(getpid()));
    fs::create_directories(dir / "sub");
    const fs::path a = dir / "a.gif";
    const fs::path b = dir / "b.gif";
    // The temporary stream closes at the end of the statement, so the file is complete before it
    // is compared.
    std::ofstream(a) << "a";
    std::ofstream(b) << "b";
    EXPECT_TRUE(SameFile(a.string(), a.string()));
    EXPECT_TRUE(SameFile(a.string(), (dir / "sub" / ".." / "a.gif").string()));
    EXPECT_FALSE(SameFile(a.string(), b.string()));
    EXPECT_FALSE(SameFile(a.string(), (dir / "missing.gif").string()));
    // Making a link may fail, for want of a privilege or of support in the file system. The check
    // on that link is then left out and the test goes on.
    std::error_code ec;
    fs::create_symlink(a, dir / "soft.gif", ec);
    if (!ec) {
        EXPECT_TRUE(SameFile(a.string(), (dir / "soft.gif").string()));
    }
    fs::create_hard_link(a, dir / "hard.gif", ec);
    if (!ec) {
        EXPECT_TRUE(SameFile((dir / "hard.gif").string(), a.string()));
    }
    fs::remove_all(dir);
}

#if !defined(_WIN32)
// The verdict is the library's result: one output written many times in a row, within the file
// system's clock tick more often than not, is reported written every time.
TEST(ToolRuns, BackToBackWritesOfOneOutputAllSucceed)
{
    namespace fs = std::filesystem;
    const fs::path dir = fs::temp_directory_path() / ("utilgif-runs-" + std::to_string(getpid()));
    fs::create_directories(dir);
    const fs::path src = dir / "small.bmp";
    const std::vector<uint8_t> bmp = TinyBmp::Picture(8, 8);
    std::ofstream(src, std::ios::binary).write(reinterpret_cast<const char*>(bmp.data()), std::streamsize(bmp.size()));
    const std::string out = (dir / "out.bmp").string();
    const std::string in = src.string();
    int failures = 0;
    for (int run = 0; run < 200; ++run) {
        // The array borrows the text of in and out, which must therefore outlive the loop. By
        // convention the first entry is the program's name, and the null pointer ends the list.
        const char* argv[] = { UTILGIF_TOOL, "scale", in.c_str(), "4x4", "-o", out.c_str(), nullptr };
        pid_t pid = 0;
        ASSERT_EQ(posix_spawn(&pid, UTILGIF_TOOL, nullptr, nullptr, const_cast<char* const*>(argv), environ), 0);
        int status = 0;
        // Waiting here ends one run before the next starts, so no two runs write the output at
        // once.
        ASSERT_EQ(waitpid(pid, &status, 0), pid);
        // An exit code means something only after a normal exit, so a run killed by a signal
        // counts as a failure too.
        failures += WIFEXITED(status) && WEXITSTATUS(status) == 0 ? 0 : 1;
    }
    // Failed runs are counted and checked once, so the message tells how many of the 200 failed.
    EXPECT_EQ(failures, 0);
    fs::remove_all(dir);
}
#endif

} // namespace
