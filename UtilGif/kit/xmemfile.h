#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include <UtilGif/kit/xfile.h>

// A CxFile over a growable byte array that it owns: for building a file in memory, for tests, and
// for hosts that already hold a picture's bytes.
class XIMAGE_API CxMemFile final : public CxFile {
public:
    CxMemFile() = default;
    CxMemFile(const void* data, uint32_t size);
    // Takes the bytes over without copying them.
    explicit CxMemFile(std::vector<uint8_t>&& data);

    bool Close() override;
    uint32_t Read(void* buffer, uint32_t size, uint32_t count) override;
    uint32_t Write(const void* buffer, uint32_t size, uint32_t count) override;
    bool Seek(int32_t offset, int32_t origin) override;
    int32_t Tell() override;
    int32_t Size() override;
    bool Flush() override;
    bool Eof() override;
    int32_t Error() override;
    int32_t GetC() override;

    const std::vector<uint8_t>& Data() const { return m_data; }
    // Counts every Write call, so callers can check that an encoder wrote once or not at all.
    uint32_t WriteCalls() const { return m_writeCalls; }

private:
    std::vector<uint8_t> m_data;
    size_t m_pos = 0;
    uint32_t m_writeCalls = 0;
    bool m_open = true;
};
