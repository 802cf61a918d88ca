#pragma once

// An output stream for the encoders' tests: keeps what is written and the size of every Write,
// and refuses every Write from `failFrom` on (0: all of them).

#include <cstddef>
#include <cstdint>
#include <vector>

#include <UtilGif/kit/xfile.h>

class RecordingFile final : public CxFile {
public:
    explicit RecordingFile(size_t failFrom = SIZE_MAX)
        : m_failFrom(failFrom)
    {
    }
    bool Close() override { return true; }
    uint32_t Read(void*, uint32_t, uint32_t) override { return 0; }
    uint32_t Write(const void* buffer, uint32_t size, uint32_t count) override
    {
        writes.push_back(size_t(size) * count);
        if (writes.size() > m_failFrom)
            return 0;
        const uint8_t* p = static_cast<const uint8_t*>(buffer);
        data.insert(data.end(), p, p + size_t(size) * count);
        return count;
    }
    bool Seek(int32_t, int32_t) override { return false; }
    int32_t Tell() override { return -1; }
    int32_t Size() override { return -1; }
    bool Flush() override { return true; }
    bool Eof() override { return true; }
    int32_t Error() override { return 0; }
    int32_t GetC() override { return -1; }

    std::vector<uint8_t> data;
    std::vector<size_t> writes;

private:
    const size_t m_failFrom;
};
