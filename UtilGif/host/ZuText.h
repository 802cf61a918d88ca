#pragma once

// Wide text and UTF-8, the native form of paths on POSIX and of a shell's arguments. wchar_t is
// UTF-16 where it has 2 bytes (surrogate pairs) and UTF-32 where it has 4. Text that is not valid
// Unicode (a lone surrogate, a value past U+10FFFF, an overlong or broken UTF-8 sequence) is
// refused rather than replaced: a path with U+FFFD in it would name a different file.

#include <cstddef>
#include <string>

#include <UtilGif/host/CommonExport.h>

namespace ZuText {

// text NUL-terminated; null gives false.
COMMON_API bool WideToUtf8(const wchar_t* text, std::string& out);
// length bytes of text, code point for code point.
COMMON_API bool Utf8ToWide(const char* text, size_t length, std::wstring& out);

} // namespace ZuText
