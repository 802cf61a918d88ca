// Merge on streams. Byte 0 gives the number of inputs (1 to 3); each input then starts with a
// two-byte length and a one-byte offset.
#include "FuzzCaps.h"

#include <memory>
#include <vector>

#include <UtilGif/UtilGif.h>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 1 || size > fuzzcaps::kMaxInputBytes)
        return 0;
    const int inputs = 1 + data[0] % 3;
    size_t at = 1;
    std::vector<std::unique_ptr<CxMemFile>> files;
    std::vector<CxFile*> streams;
    std::vector<int> offsets;
    int32_t largest = 1;
    for (int k = 0; k < inputs && at + 3 <= size; ++k) {
        const size_t len = std::min<size_t>(size - at - 3, data[at] | (data[at + 1] << 8));
        const uint8_t* bytes = data + at + 3;
        if (fuzzcaps::ScreenTooLarge(bytes, len))
            return 0;
        largest = std::max(largest, fuzzcaps::FrameCount(bytes, len));
        offsets.push_back(data[at + 2]);
        files.push_back(std::make_unique<CxMemFile>(bytes, static_cast<uint32_t>(len)));
        streams.push_back(files.back().get());
        at += 3 + len;
    }
    if (largest > fuzzcaps::kMaxOutputFrames) // the count rule keeps the output at the largest
        return 0;
    CxMemFile out;
    const long result = Util::GIF::Merge(streams, offsets, &out, 5);
    if (result != S_OK && result != E_FAIL && result != E_INVALIDARG)
        __builtin_trap();
    return 0;
}
