#pragma once

// The UTF-16 and UTF-32 halves of ZuText::WideToUtf8 (UtilGif/host/ZuText.h).

#include <cstddef>
#include <string>

#include <UtilGif/host/ZuText.h>

namespace ZuText {

bool Utf16ToUtf8(const char16_t* text, size_t length, std::string& out);
bool Utf32ToUtf8(const char32_t* text, size_t length, std::string& out);

} // namespace ZuText
