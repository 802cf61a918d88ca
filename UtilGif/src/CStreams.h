#pragma once

// The CxFile streams behind the C interface: a caller's callbacks, and bytes the caller lends.

#include <cstddef>
#include <cstdint>

#include <UtilGif/kit/xfile.h>
#include <utilgif.h>

namespace UtilGifC {

// Over a utilgif_stream. Close only stops the stream (the caller owns what is behind it); a
// missing callback makes its operations fail, as a stream that cannot do them does.
class CallbackFile final : public CxFile {
public:
    explicit CallbackFile(const utilgif_stream& callbacks)
        : m_callbacks(callbacks)
    {
    }

    bool Close() override;
    uint32_t Read(void* buffer, uint32_t size, uint32_t count) override;
    uint32_t Write(const void* buffer, uint32_t size, uint32_t count) override;
    bool Seek(int32_t offset, int32_t origin) override;
    int32_t Tell() override;
    int32_t Size() override;
    bool Flush() override { return m_open; }
    bool Eof() override { return m_eof; }
    int32_t Error() override { return m_error ? 1 : 0; }
    int32_t GetC() override;

private:
    utilgif_stream m_callbacks;
    bool m_open = true;
    bool m_eof = false;
    bool m_error = false;
};

// Reads bytes that stay the caller's, without copying them.
class BorrowedBytes final : public CxFile {
public:
    // size is at most INT32_MAX, so that every position tells.
    BorrowedBytes(const void* data, size_t size)
        : m_data(static_cast<const uint8_t*>(data))
        , m_size(size)
    {
    }

    bool Close() override;
    uint32_t Read(void* buffer, uint32_t size, uint32_t count) override;
    uint32_t Write(const void*, uint32_t, uint32_t) override { return 0; }
    bool Seek(int32_t offset, int32_t origin) override;
    int32_t Tell() override { return m_open ? static_cast<int32_t>(m_pos) : -1; }
    int32_t Size() override { return static_cast<int32_t>(m_size); }
    bool Flush() override { return false; }
    bool Eof() override { return m_pos >= m_size; }
    int32_t Error() override { return 0; }
    int32_t GetC() override;

private:
    const uint8_t* m_data;
    size_t m_size;
    size_t m_pos = 0;
    bool m_open = true;
};

} // namespace UtilGifC
