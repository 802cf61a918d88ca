/*
 * Checks the conversion of UTF-16, UTF-32 and the platform's wide strings to UTF-8. The first two
 * tests walk tables whose rows hold the input, whether it must be accepted, and the expected
 * bytes. Malformed input has to make the whole conversion fail instead of being replaced by a
 * substitute character.
 */
#include <gtest/gtest.h>

#include <string>

#include <UtilGif/host/src/Utf8.h>

namespace {

struct Utf16Row {
    std::u16string in;
    bool ok;
    std::string out;
};

struct Utf32Row {
    std::u32string in;
    bool ok;
    std::string out;
};

TEST(Utf8, FromUtf16)
{
    const Utf16Row rows[] = {
        { u"", true, "" }, { u"a/b.gif", true, "a/b.gif" }, { u"\u00e9", true, "\xC3\xA9" },
        { u"\u07ff\u0800", true, "\xDF\xBF\xE0\xA0\x80" }, { u"\uffff", true, "\xEF\xBF\xBF" },
        { { 0xD83D, 0xDE00 }, true, "\xF0\x9F\x98\x80" }, // U+1F600, a surrogate pair
        { { 0xDBFF, 0xDFFF }, true, "\xF4\x8F\xBF\xBF" }, // U+10FFFF
        { { 0xD83D }, false, "" }, // high surrogate at the end
        { { 0xD83D, u'a' }, false, "" }, // high surrogate without its low half
        { { 0xDE00, 0xD83D }, false, "" }, // the halves swapped
        { { 0xD83D, 0xD83D }, false, "" }, // two high surrogates
        { { u'a', 0xDE00 }, false, "" }, // lone low surrogate
    };
    for (const Utf16Row& row : rows) {
        std::string out;
        EXPECT_EQ(ZuText::Utf16ToUtf8(row.in.data(), row.in.size(), out), row.ok) << row.out;
        // After a failure the content of out is not checked, so callers should rely on the return
        // value alone.
        if (row.ok) {
            EXPECT_EQ(out, row.out);
        }
    }
}

TEST(Utf8, FromUtf32)
{
    // Rows sit at the edges: 0x7F is the last one-byte code and 0x80 the first of two bytes,
    // 0x10FFFF the last valid code, and 0xD800 and 0xDFFF bound the surrogates.
    const Utf32Row rows[] = {
        { U"", true, "" },
        { U"x", true, "x" },
        { { 0x7F, 0x80 }, true, "\x7F\xC2\x80" },
        { { 0x20AC }, true, "\xE2\x82\xAC" },
        { { 0x10000 }, true, "\xF0\x90\x80\x80" },
        { { 0x10FFFF }, true, "\xF4\x8F\xBF\xBF" },
        { { 0x110000 }, false, "" },
        { { 0xD800 }, false, "" },
        { { 0xDFFF }, false, "" },
        { { 0xFFFFFFFF }, false, "" },
    };
    for (const Utf32Row& row : rows) {
        std::string out;
        EXPECT_EQ(ZuText::Utf32ToUtf8(row.in.data(), row.in.size(), out), row.ok) << row.out;
        if (row.ok) {
            EXPECT_EQ(out, row.out);
        }
    }
}

TEST(Utf8, FromWideOfThisPlatform)
{
    std::string out;
    // The emoji is one unit where wchar_t has 32 bits and a surrogate pair where it has 16; both
    // must give the same four bytes.
    EXPECT_TRUE(ZuText::WideToUtf8(L"/tmp/\u00fcber-\u65e5\u672c-\U0001F600.gif", out));
    // The literal is split after \xBC because a hex escape would otherwise swallow the letters b
    // and e as further digits.
    EXPECT_EQ(out,
        "/tmp/\xC3\xBC"
        "ber-\xE6\x97\xA5\xE6\x9C\xAC-\xF0\x9F\x98\x80.gif");
    EXPECT_FALSE(ZuText::WideToUtf8(nullptr, out));
}

} // namespace
