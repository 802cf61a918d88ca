#include <UtilGif/kit/src/codecs.h>

#include <algorithm>

#include <UtilGif/kit/xlimits.h>

namespace xkit {

namespace {
constexpr uint32_t kChunkBytes = 64 * 1024;
// One byte past the cap tells a stream longer than it from one exactly as long.
constexpr size_t kMostBytes = CxLimits::kMaxInputBytes + 1;
} // namespace

CxStatus ReadAll(CxFile& in, std::vector<uint8_t>& data)
{
    data.clear();
    // A hint only: streams may not know their size, and a wrong one costs nothing but a resize.
    const int32_t size = in.Size();
    const int32_t pos = in.Tell();
    if (size > 0 && pos >= 0 && size > pos)
        data.reserve(std::min<size_t>(static_cast<size_t>(size - pos) + 1, kMostBytes));
    for (;;) {
        const size_t used = data.size();
        if (used >= kMostBytes)
            break;
        const size_t want = std::min<size_t>(kChunkBytes, kMostBytes - used);
        // Doubles as a vector would, but never past the cap: a stream without end (/dev/zero)
        // must not make the buffer twice the cap before it is refused.
        if (data.capacity() < used + want)
            data.reserve(std::min(kMostBytes, std::max(used + want, 2 * data.capacity())));
        data.resize(used + want);
        const uint32_t got = in.Read(data.data() + used, 1, static_cast<uint32_t>(want));
        data.resize(used + std::min<size_t>(got, want));
        if (got < want)
            break;
    }
    if (data.size() > CxLimits::kMaxInputBytes) {
        std::vector<uint8_t>().swap(data);
        return CxStatus::TooLarge;
    }
    return CxStatus::Ok;
}

} // namespace xkit
