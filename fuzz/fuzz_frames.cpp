// CxImageHelper::GifFrames: the frames one at a time, read a part at a time from a stream that is
// sought back, must be LoadGif's frames, in order and after going back to an earlier one.
#include <cstring>

#include "FuzzCaps.h"

namespace {

class Bytes final : public CxFile {
public:
    Bytes(const uint8_t* data, size_t size)
        : m_data(data)
        , m_size(size)
    {
    }
    bool Close() override { return true; }
    uint32_t Read(void* buffer, uint32_t size, uint32_t count) override
    {
        const size_t n = std::min(size_t(size) * count, m_size - m_pos);
        std::memcpy(buffer, m_data + m_pos, n);
        m_pos += n;
        return size == 0 ? 0 : static_cast<uint32_t>(n / size);
    }
    uint32_t Write(const void*, uint32_t, uint32_t) override { return 0; }
    bool Seek(int32_t offset, int32_t origin) override
    {
        if (origin != 0 || offset < 0 || size_t(offset) > m_size)
            return false;
        m_pos = size_t(offset);
        return true;
    }
    int32_t Tell() override { return static_cast<int32_t>(m_pos); }
    int32_t Size() override { return static_cast<int32_t>(m_size); }
    bool Flush() override { return true; }
    bool Eof() override { return m_pos >= m_size; }
    int32_t Error() override { return 0; }
    int32_t GetC() override { return m_pos < m_size ? m_data[m_pos++] : -1; }

private:
    const uint8_t* m_data;
    size_t m_size;
    size_t m_pos = 0;
};

bool Same(const CxImage& a, const CxImage& b)
{
    return a.GetWidth() == b.GetWidth() && a.GetHeight() == b.GetHeight() && a.GetBpp() == b.GetBpp()
        && a.GetTransIndex() == b.GetTransIndex() && a.GetFrameDelay() == b.GetFrameDelay()
        && a.GetGifLoops() == b.GetGifLoops() && a.GetDIB() != nullptr && b.GetDIB() != nullptr
        && std::memcmp(a.GetDIB(), b.GetDIB(), size_t(a.GetEffWidth()) * a.GetHeight()) == 0;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size > fuzzcaps::kMaxInputBytes || fuzzcaps::ScreenTooLarge(data, size))
        return 0;
    CxMemFile mem(data, static_cast<uint32_t>(size));
    int count = 0;
    CxImage* whole = CxImageHelper::LoadGif(&mem, count);
    Bytes stream(data, size);
    CxImageHelper::FrameBudget budget;
    CxImageHelper::GifFrames frames;
    if (frames.Open(&stream, budget) != (whole != nullptr) || frames.Count() != count)
        __builtin_trap(); // the walk that counts agrees with the load
    for (int i = 0; i < count; ++i) {
        const CxImage* frame = frames.Frame(i);
        if (frame == nullptr || !Same(*frame, whole[i]))
            __builtin_trap();
    }
    if (count > 1 && (frames.Frame(0) == nullptr || !Same(*frames.Frame(0), whole[0])))
        __builtin_trap(); // going back starts again from the first frame
    delete[] whole;
    return 0;
}
