/*
 * Puts two sources behind the CxFile interface: a caller's callbacks and a block of lent bytes.
 * The callback stream repeats short transfers and keeps end and failure in flags, while the byte
 * stream derives its end from one position checked against the size. Closing either makes later
 * reads and seeks fail.
 */
#include "CStreams.h"

#include <algorithm>
#include <cstring>
#include <limits>

namespace UtilGifC {

bool CallbackFile::Close()
{
    const bool was = m_open;
    m_open = false;
    return was;
}

// Asks again until the request is filled, the callback gives 0 (end) or it claims more than was
// asked (error). With size 4, count 3 and 10 bytes before the end, the result is 2 and the odd 2
// bytes are already in buffer.
uint32_t CallbackFile::Read(void* buffer, uint32_t size, uint32_t count)
{
    if (!m_open || m_callbacks.read == nullptr || size == 0 || count == 0)
        return 0;
    const uint64_t want = uint64_t(size) * count;
    if (want > std::numeric_limits<size_t>::max())
        return 0;
    // A callback may hand out less than asked before the end, as a pipe or socket does.
    auto* at = static_cast<uint8_t*>(buffer);
    size_t got = 0;
    while (got < want) {
        const size_t n = m_callbacks.read(m_callbacks.user, at + got, size_t(want) - got);
        if (n == 0 || n > size_t(want) - got) {
            m_eof = n == 0;
            m_error = n != 0;
            break;
        }
        got += n;
    }
    return static_cast<uint32_t>(got / size);
}

uint32_t CallbackFile::Write(const void* buffer, uint32_t size, uint32_t count)
{
    if (!m_open || m_callbacks.write == nullptr || size == 0 || count == 0)
        return 0;
    const uint64_t want = uint64_t(size) * count;
    if (want > std::numeric_limits<size_t>::max())
        return 0;
    const auto* at = static_cast<const uint8_t*>(buffer);
    size_t put = 0;
    while (put < want) {
        const size_t n = m_callbacks.write(m_callbacks.user, at + put, size_t(want) - put);
        // Unlike Read, a transfer that stops short counts for nothing, even when earlier pieces
        // went out.
        if (n == 0 || n > size_t(want) - put) {
            m_error = true;
            return 0;
        }
        put += n;
    }
    return count;
}

bool CallbackFile::Seek(int32_t offset, int32_t origin)
{
    if (!m_open || m_callbacks.seek == nullptr || origin < 0 || origin > 2)
        return false;
    if (m_callbacks.seek(m_callbacks.user, offset, origin) != 0)
        return false;
    // Leaving the end clears m_eof; m_error stays set for the stream's life.
    m_eof = false;
    return true;
}

int32_t CallbackFile::Tell()
{
    if (!m_open || m_callbacks.tell == nullptr)
        return -1;
    const int64_t at = m_callbacks.tell(m_callbacks.user);
    return at >= 0 && at <= std::numeric_limits<int32_t>::max() ? static_cast<int32_t>(at) : -1;
}

// Measures by seeking to the end and back, so it needs both seek and tell, and clears m_eof on the
// way.
int32_t CallbackFile::Size()
{
    const int32_t at = Tell();
    if (at < 0 || !Seek(0, 2))
        return -1;
    const int32_t end = Tell();
    return Seek(at, 0) ? end : -1;
}

int32_t CallbackFile::GetC()
{
    unsigned char c = 0;
    return Read(&c, 1, 1) == 1 ? c : -1;
}

bool BorrowedBytes::Close()
{
    const bool was = m_open;
    m_open = false;
    return was;
}

uint32_t BorrowedBytes::Read(void* buffer, uint32_t size, uint32_t count)
{
    if (!m_open || size == 0 || m_pos >= m_size)
        return 0;
    // Rounds down to whole items: 10 bytes left with size 4 and count 5 give 2 items, leaving 2
    // bytes unread.
    const uint64_t items = std::min<uint64_t>(count, (m_size - m_pos) / size);
    const size_t n = size_t(items * size);
    std::memcpy(buffer, m_data + m_pos, n);
    m_pos += n;
    return static_cast<uint32_t>(items);
}

bool BorrowedBytes::Seek(int32_t offset, int32_t origin)
{
    if (!m_open)
        return false;
    int64_t base = 0;
    if (origin == 1)
        base = int64_t(m_pos);
    else if (origin == 2)
        base = int64_t(m_size);
    else if (origin != 0)
        return false;
    const int64_t to = base + offset;
    if (to < 0 || to > int64_t(m_size))
        return false;
    m_pos = size_t(to);
    return true;
}

int32_t BorrowedBytes::GetC()
{
    if (!m_open || m_pos >= m_size)
        return -1;
    return m_data[m_pos++];
}

} // namespace UtilGifC
