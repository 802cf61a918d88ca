/*
 * Runs the tool's text parsers over tables of accepted and refused arguments. The UTF-8 table is
 * checked in both directions, from bytes to wide text and back to the same bytes. Refusals are
 * marked in the data, by nullopt in one table and by 0, 0 in the other, so one loop serves both
 * outcomes.
 */
#include <gtest/gtest.h>

#include <optional>
#include <string>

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

std::wstring Wide(const std::u32string& cps)
{
    std::wstring w;
    for (char32_t c : cps) {
        if (sizeof(wchar_t) == 2 && c >= 0x10000) {
            // Where wchar_t has 16 bits, a code point past U+FFFF becomes a surrogate pair:
            // U+1F600 less 0x10000 is 0xF600, which gives 0xD83D and 0xDE00.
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
        // Both sides must agree on refusal before either optional is read below.
        ASSERT_EQ(got.has_value(), c.code.has_value());
        if (got) {
            EXPECT_EQ(*got, Wide(*c.code));
            EXPECT_EQ(WideToUtf8(*got), c.bytes);
        }
    }
}

TEST(ToolArgs, SizesAndCounts)
{
    struct Row {
        const char* text;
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
    for (const auto& r : rows) {
        SCOPED_TRACE(r.text);
        const auto s = ParseSize(r.text);
        // A width of 0 marks a refused row, as no accepted size has a zero side.
        ASSERT_EQ(s.has_value(), r.w != 0);
        if (s) {
            EXPECT_EQ(s->width, r.w);
            EXPECT_EQ(s->height, r.h);
        }
    }
    EXPECT_EQ(ParseCount("65535", 65535), 65535u);
    EXPECT_FALSE(ParseCount("65536", 65535));
    EXPECT_FALSE(ParseCount("", 10));
    // One past UINT32_MAX still has ten digits, so it passes the length check and must be caught
    // by comparing the 64-bit value.
    EXPECT_FALSE(ParseCount("4294967296", UINT32_MAX));
}

} // namespace
