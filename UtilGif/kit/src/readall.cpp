#include <UtilGif/kit/src/codecs.h>
#include <UtilGif/kit/src/gif_decode.h>

#include <algorithm>
#include <limits>

#include <UtilGif/kit/ximagehelper.h>
#include <UtilGif/kit/xlimits.h>

namespace xkit {

namespace {

constexpr uint32_t kChunkBytes = 64 * 1024;

// Reads the stream to its end, up to maxSize bytes. The buffer doubles as a vector would but
// never past maxSize + 1 (the one byte that tells a longer stream), so a stream without end
// (/dev/zero) cannot make it twice the cap before it is refused. With a budget, each buffer the
// growth makes is taken from it before it is allocated and the one it replaces is given back,
// so the reallocation itself stays inside; what data holds at the end stays taken.
CxStatus Read(CxFile& in, std::vector<uint8_t>& data, size_t maxSize, CxImageHelper::FrameBudget* budget)
{
    std::vector<uint8_t>().swap(data);
    const size_t most = maxSize + 1;
    const auto grow = [&](size_t capacity) {
        if (budget != nullptr && !budget->Take(CxImageHelper::FrameBudget::Block(capacity)))
            return false;
        const size_t old = data.capacity();
        data.reserve(capacity);
        if (budget != nullptr && old > 0)
            budget->Give(CxImageHelper::FrameBudget::Block(old));
        return true;
    };
    const auto refuse = [&] {
        if (budget != nullptr && data.capacity() > 0)
            budget->Give(CxImageHelper::FrameBudget::Block(data.capacity()));
        std::vector<uint8_t>().swap(data);
        return CxStatus::TooLarge;
    };
    // A hint only: streams may not know their size, and a wrong one costs nothing but a resize.
    const int32_t size = in.Size();
    const int32_t pos = in.Tell();
    if (size > 0 && pos >= 0 && size > pos && !grow(std::min<size_t>(static_cast<size_t>(size - pos) + 1, most)))
        return refuse();
    for (;;) {
        const size_t used = data.size();
        if (used >= most)
            break;
        // Reads into the room there is, and grows only when it is full: a buffer sized from the
        // hint is then never grown for the read that finds the end.
        if (data.capacity() == used) {
            uint64_t next = std::max<uint64_t>(used + kChunkBytes, 2 * uint64_t(used));
            // A step past half the cap goes to the cap, so that no later step moves it all again.
            if (2 * next > most)
                next = most;
            if (!grow(static_cast<size_t>(next)))
                return refuse();
        }
        const size_t want = std::min<size_t>(kChunkBytes, data.capacity() - used);
        data.resize(used + want);
        const uint32_t got = in.Read(data.data() + used, 1, static_cast<uint32_t>(want));
        data.resize(used + std::min<size_t>(got, want));
        if (got < want)
            break;
    }
    if (data.size() > maxSize)
        return refuse();
    return CxStatus::Ok;
}

} // namespace

CxStatus ReadAll(CxFile& in, std::vector<uint8_t>& data)
{
    return Read(in, data, CxLimits::kMaxInputBytes, nullptr);
}

CxStatus ReadAllWithin(CxFile& in, std::vector<uint8_t>& data, CxImageHelper::FrameBudget& budget)
{
    return Read(in, data, std::numeric_limits<size_t>::max() - 1, &budget);
}

} // namespace xkit
