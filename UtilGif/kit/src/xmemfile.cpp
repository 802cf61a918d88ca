/*
 * Serves stream calls from a byte vector and one position shared by reads, writes and seeks.
 * Writes overwrite at that position and extend the vector when they run past its end. Closing only
 * makes later stream calls fail; the bytes stay available through Data().
 */
#include <UtilGif/kit/xmemfile.h>

#include <algorithm>
#include <cstring>
#include <limits>
#include <utility>

namespace {
// Offsets and sizes travel as int32_t through CxFile, so the array may not grow past that.
constexpr size_t kMaxMemFileBytes = static_cast<size_t>(std::numeric_limits<int32_t>::max());
} // namespace

CxMemFile::CxMemFile(const void* data, uint32_t size)
    : m_data(static_cast<const uint8_t*>(data), static_cast<const uint8_t*>(data) + size)
{
}

CxMemFile::CxMemFile(std::vector<uint8_t>&& data)
    : m_data(std::move(data))
{
}

bool CxMemFile::Close()
{
    m_open = false;
    return true;
}

uint32_t CxMemFile::Read(void* buffer, uint32_t size, uint32_t count)
{
    if (!m_open || buffer == nullptr || size == 0 || count == 0)
        return 0;
    // A seek may leave the position past the end, where the unsigned subtraction would wrap.
    const size_t available = m_pos < m_data.size() ? m_data.size() - m_pos : 0;
    // Whole items only: with 10 bytes left, size 4 and count 5 give 2 items, and the last 2 bytes
    // stay unread.
    const size_t items = std::min<size_t>(count, available / size);
    if (items == 0)
        return 0;
    std::memcpy(buffer, m_data.data() + m_pos, items * size);
    m_pos += items * size;
    return static_cast<uint32_t>(items);
}

uint32_t CxMemFile::Write(const void* buffer, uint32_t size, uint32_t count)
{
    // Counted before the checks, so refused and empty writes count too.
    ++m_writeCalls;
    if (!m_open || buffer == nullptr)
        return 0;
    const uint64_t bytes = static_cast<uint64_t>(size) * count;
    if (bytes == 0 || m_pos + bytes > kMaxMemFileBytes)
        return 0;
    // After a seek past the end, resize fills the gap with zeros.
    if (m_pos + bytes > m_data.size())
        m_data.resize(static_cast<size_t>(m_pos + bytes));
    std::memcpy(m_data.data() + m_pos, buffer, static_cast<size_t>(bytes));
    m_pos += static_cast<size_t>(bytes);
    return count;
}

bool CxMemFile::Seek(int32_t offset, int32_t origin)
{
    if (!m_open)
        return false;
    int64_t base = 0;
    switch (origin) {
    case 0:
        base = 0;
        break;
    case 1:
        base = static_cast<int64_t>(m_pos);
        break;
    case 2:
        base = static_cast<int64_t>(m_data.size());
        break;
    default:
        return false;
    }
    // The 64-bit sum cannot overflow, and a refused target leaves the position unchanged.
    const int64_t target = base + offset;
    if (target < 0 || target > static_cast<int64_t>(kMaxMemFileBytes))
        return false;
    m_pos = static_cast<size_t>(target);
    return true;
}

int32_t CxMemFile::Tell()
{
    return m_open ? static_cast<int32_t>(m_pos) : -1;
}
int32_t CxMemFile::Size()
{
    return m_open ? static_cast<int32_t>(m_data.size()) : -1;
}
bool CxMemFile::Flush()
{
    return m_open;
}
bool CxMemFile::Eof()
{
    // True as soon as the position reaches the end, without a failed read first.
    return !m_open || m_pos >= m_data.size();
}
int32_t CxMemFile::Error()
{
    return 0;
}

int32_t CxMemFile::GetC()
{
    if (!m_open || m_pos >= m_data.size())
        return -1;
    // The byte is unsigned, so 0xFF returns 255 and stays distinct from -1.
    return m_data[m_pos++];
}
