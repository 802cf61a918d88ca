/*
 * Converts text between wide strings and UTF-8, strictly: ill-formed input ends the conversion
 * with false instead of a replacement character. Both encoders pass code points to one shared
 * helper that checks and writes them, and WideToUtf8 chooses between them by the size of wchar_t.
 * Utf8ToWide goes the other way with its own checks. Each conversion clears its output first, and
 * after a failure part way the output still holds what came before the bad unit, so callers must
 * test the result.
 */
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

// Refuses surrogates and values past the last code point before writing, so a refused value adds
// no bytes to out.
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
        // U+20AC splits into 2, 0x02 and 0x2C, giving the bytes E2 82 AC.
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
        // An unpaired surrogate is not combined here; it goes on unchanged and Append refuses it.
        if (c >= 0xD800 && c <= 0xDBFF && i + 1 < length && text[i + 1] >= 0xDC00 && text[i + 1] <= 0xDFFF) {
            // D83D DE00 gives 0x10000 + 0xF400 + 0x200 = 0x1F600.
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

bool Utf8ToWide(const char* text, size_t length, std::wstring& out)
{
    out.clear();
    // Enough for any input, as no sequence yields more wide units than it has bytes.
    out.reserve(length);
    size_t i = 0;
    while (i < length) {
        const auto lead = static_cast<unsigned char>(text[i]);
        char32_t c = 0;
        size_t extra = 0;
        char32_t least = 0; // the smallest code point that needs this many bytes
        if (lead < 0x80) {
            c = lead;
        } else if ((lead & 0xE0) == 0xC0) {
            c = lead & 0x1F, extra = 1, least = 0x80;
        } else if ((lead & 0xF0) == 0xE0) {
            c = lead & 0x0F, extra = 2, least = 0x800;
        } else if ((lead & 0xF8) == 0xF0) {
            c = lead & 0x07, extra = 3, least = 0x10000;
        } else {
            return false;
        }
        // The lead byte counts too: with two bytes left, a three-byte sequence has extra 2 and is
        // refused before reading past the end.
        if (extra >= length - i)
            return false;
        for (size_t k = 1; k <= extra; ++k) {
            const auto next = static_cast<unsigned char>(text[i + k]);
            if ((next & 0xC0) != 0x80)
                return false;
            c = (c << 6) | (next & 0x3F);
        }
        // Overlong forms fail against least: C0 80 decodes to 0, below 0x80.
        if (c < least || c > kMaxCodePoint || IsSurrogate(c))
            return false;
        if (sizeof(wchar_t) == 2 && c >= 0x10000) {
            c -= 0x10000;
            // For U+1F600 the remainder is 0xF600, which gives D83D and DE00.
            out.push_back(static_cast<wchar_t>(0xD800 + (c >> 10)));
            out.push_back(static_cast<wchar_t>(0xDC00 + (c & 0x3FF)));
        } else {
            out.push_back(static_cast<wchar_t>(c));
        }
        i += extra + 1;
    }
    return true;
}

} // namespace ZuText
