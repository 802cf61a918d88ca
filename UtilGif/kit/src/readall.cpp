#include <UtilGif/kit/src/codecs.h>

#include <algorithm>

#include <UtilGif/kit/xlimits.h>

namespace xkit {

namespace {
constexpr uint32_t kChunkBytes = 64 * 1024;
} // namespace

CxStatus ReadAll(CxFile& in, std::vector<uint8_t>& data)
{
    data.clear();
    // A hint only: streams may not know their size, and a wrong one costs nothing but a resize.
    const int32_t size = in.Size();
    const int32_t pos = in.Tell();
    if (size > 0 && pos >= 0 && size > pos)
        data.reserve(std::min<size_t>(static_cast<size_t>(size - pos) + 1, CxLimits::kMaxInputBytes + 1));
    for (;;) {
        const size_t used = data.size();
        if (used > CxLimits::kMaxInputBytes) {
            data.clear();
            return CxStatus::TooLarge;
        }
        data.resize(used + kChunkBytes);
        const uint32_t got = in.Read(data.data() + used, 1, kChunkBytes);
        data.resize(used + std::min(got, kChunkBytes));
        if (got < kChunkBytes)
            break;
    }
    if (data.size() > CxLimits::kMaxInputBytes) {
        data.clear();
        return CxStatus::TooLarge;
    }
    return CxStatus::Ok;
}

} // namespace xkit
