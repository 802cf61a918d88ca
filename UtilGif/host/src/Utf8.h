#pragma once

// Wide text to UTF-8, the native form of paths on POSIX. wchar_t is UTF-16 where it has 2 bytes
// (surrogate pairs) and UTF-32 where it has 4. Text that is not valid Unicode (a lone surrogate,
// a value past U+10FFFF) is refused rather than replaced: a path with U+FFFD in it would name a
// different file.

#include <cstddef>
#include <string>

namespace ZuText {

bool Utf16ToUtf8(const char16_t* text, size_t length, std::string& out);
bool Utf32ToUtf8(const char32_t* text, size_t length, std::string& out);
// text NUL-terminated; null gives false.
bool WideToUtf8(const wchar_t* text, std::string& out);

} // namespace ZuText
