#include <UtilGif/host/src/Utf8.h>

#include <cstdint>
#include <cstring>
#include <cwchar>
#include <vector>

namespace ZuText {
namespace {

constexpr char32_t kMaxCodePoint = 0x10FFFF;

bool IsSurrogate(char32_t c)
{
    return c >= 0xD800 && c <= 0xDFFF;
}

bool Append(char32_t c, std::string& out)
{
    if (c > kMaxCodePoint || IsSurrogate(c))
        return false;
    if (c < 0x80) {
        out += static_cast<char>(c);
    } else if (c < 0x800) {
        out += static_cast<char>(0xC0 | (c >> 6));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
        out += static_cast<char>(0xE0 | (c >> 12));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (c >> 18));
        out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    }
    return true;
}

} // namespace

bool Utf16ToUtf8(const char16_t* text, size_t length, std::string& out)
{
    out.clear();
    for (size_t i = 0; i < length; ++i) {
        char32_t c = text[i];
        if (c >= 0xD800 && c <= 0xDBFF && i + 1 < length && text[i + 1] >= 0xDC00 && text[i + 1] <= 0xDFFF) {
            c = 0x10000 + ((c - 0xD800) << 10) + (static_cast<char32_t>(text[i + 1]) - 0xDC00);
            ++i;
        }
        if (!Append(c, out))
            return false;
    }
    return true;
}

bool Utf32ToUtf8(const char32_t* text, size_t length, std::string& out)
{
    out.clear();
    for (size_t i = 0; i < length; ++i) {
        if (!Append(text[i], out))
            return false;
    }
    return true;
}

bool WideToUtf8(const wchar_t* text, std::string& out)
{
    out.clear();
    if (text == nullptr)
        return false;
    const size_t length = std::wcslen(text);
    // Copy into the fixed-width type rather than alias wchar_t storage as char16_t/char32_t.
    if constexpr (sizeof(wchar_t) == 2) {
        std::vector<char16_t> units(length);
        if (length > 0)
            std::memcpy(units.data(), text, length * sizeof(wchar_t));
        return Utf16ToUtf8(units.data(), length, out);
    } else {
        static_assert(sizeof(wchar_t) == 2 || sizeof(wchar_t) == 4, "wchar_t is UTF-16 or UTF-32");
        std::vector<char32_t> units(length);
        if (length > 0)
            std::memcpy(units.data(), text, length * sizeof(wchar_t));
        return Utf32ToUtf8(units.data(), length, out);
    }
}

} // namespace ZuText
