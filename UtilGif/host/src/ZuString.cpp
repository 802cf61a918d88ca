/*
 * Keeps a wide string in a new[] buffer owned by one object, with its length beside it. Copies go
 * through Assign, which builds a fresh buffer, while moves hand the buffer over and leave the
 * source null with length 0. Assigning zero characters stores a null buffer.
 */
#include <UtilGif/host/ZuString.h>

#include <cwchar>
#include <utility>

CZuStringW::CZuStringW() = default;

CZuStringW::CZuStringW(const wchar_t* text)
{
    if (text != nullptr)
        Assign(text, std::wcslen(text));
}

CZuStringW::CZuStringW(const CZuStringW& other)
{
    Assign(other.m_text, other.m_length);
}

CZuStringW::CZuStringW(CZuStringW&& other) noexcept
    : m_text(std::exchange(other.m_text, nullptr))
    , m_length(std::exchange(other.m_length, 0))
{
}

CZuStringW& CZuStringW::operator=(const CZuStringW& other)
{
    if (this != &other)
        Assign(other.m_text, other.m_length);
    return *this;
}

CZuStringW& CZuStringW::operator=(CZuStringW&& other) noexcept
{
    if (this != &other) {
        delete[] m_text;
        m_text = std::exchange(other.m_text, nullptr);
        m_length = std::exchange(other.m_length, 0);
    }
    return *this;
}

CZuStringW::~CZuStringW()
{
    delete[] m_text;
}

void CZuStringW::Assign(const wchar_t* text, size_t length)
{
    wchar_t* copy = nullptr;
    if (length > 0) {
        copy = new wchar_t[length + 1];
        std::wmemcpy(copy, text, length);
        copy[length] = L'\0';
    }
    // Freed only after the copy is complete, so text may point into the old buffer and a throwing
    // new leaves the string unchanged.
    delete[] m_text;
    m_text = copy;
    m_length = length;
}

CZuStringW& CZuStringW::operator+=(const wchar_t* text)
{
    const size_t extra = text != nullptr ? std::wcslen(text) : 0;
    if (extra == 0)
        return *this;
    // Appending "cd" to "ab" allocates 2 + 2 + 1 and terminates at index 4; the old buffer stays
    // alive meanwhile, as text may lie in it.
    wchar_t* joined = new wchar_t[m_length + extra + 1];
    if (m_length > 0)
        std::wmemcpy(joined, m_text, m_length);
    std::wmemcpy(joined + m_length, text, extra);
    joined[m_length + extra] = L'\0';
    delete[] m_text;
    m_text = joined;
    m_length += extra;
    return *this;
}

CZuStringW operator+(const CZuStringW& left, const wchar_t* right)
{
    CZuStringW joined(left);
    joined += right;
    return joined;
}

bool operator==(const CZuStringW& left, const wchar_t* right)
{
    // A null right compares as an empty string.
    const wchar_t* other = right != nullptr ? right : L"";
    return std::wcslen(other) == left.GetLength() && std::wmemcmp(left.GetString(), other, left.GetLength()) == 0;
}
