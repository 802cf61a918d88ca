#pragma once

#include <cstddef>

#include <UtilGif/host/CommonExport.h>

// CZuStringW: the host's wide-character string. A value type: copies are deep, and a string
// always converts to a valid NUL-terminated const wchar_t* (never null; empty gives L"").
// A null const wchar_t* is taken as the empty string.
class COMMON_API CZuStringW {
public:
    CZuStringW();
    CZuStringW(const wchar_t* text); // NOLINT: implicit, as the host's callers expect
    CZuStringW(const CZuStringW& other);
    CZuStringW(CZuStringW&& other) noexcept;
    CZuStringW& operator=(const CZuStringW& other);
    CZuStringW& operator=(CZuStringW&& other) noexcept;
    ~CZuStringW();

    operator const wchar_t*() const { return m_text != nullptr ? m_text : L""; }
    const wchar_t* GetString() const { return *this; }
    size_t GetLength() const { return m_length; }
    bool IsEmpty() const { return m_length == 0; }

    CZuStringW& operator+=(const wchar_t* text);

private:
    void Assign(const wchar_t* text, size_t length);

    wchar_t* m_text = nullptr; // owned, length + 1 characters, or null while empty
    size_t m_length = 0;
};

COMMON_API CZuStringW operator+(const CZuStringW& left, const wchar_t* right);

// Compare the characters, so that s == L"x" never falls back to comparing pointers.
COMMON_API bool operator==(const CZuStringW& left, const wchar_t* right);
inline bool operator==(const CZuStringW& left, const CZuStringW& right)
{
    return left == right.GetString();
}
inline bool operator!=(const CZuStringW& left, const wchar_t* right)
{
    return !(left == right);
}
inline bool operator!=(const CZuStringW& left, const CZuStringW& right)
{
    return !(left == right);
}
