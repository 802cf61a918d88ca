// The encoder under fuzzing: whatever LoadGif returns, CxImageGIF::Encode writes, and LoadGif
// reads it back with the same frame count and size.
#include "FuzzCaps.h"

#include <memory>
#include <vector>

#include <UtilGif/kit/ximagegif.h>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size > fuzzcaps::kMaxInputBytes || fuzzcaps::ScreenTooLarge(data, size))
        return 0;
    CxMemFile in(data, static_cast<uint32_t>(size));
    int count = 0;
    const std::unique_ptr<CxImage[]> frames(CxImageHelper::LoadGif(&in, count));
    if (!frames || uint64_t(count) * frames[0].GetWidth() * frames[0].GetHeight() > fuzzcaps::kMaxEncodedPixels)
        return 0;
    std::vector<CxImage*> pointers;
    for (int i = 0; i < count; ++i)
        pointers.push_back(&frames[i]);
    CxImageGIF encoder;
    CxMemFile out;
    if (!encoder.Encode(&out, pointers.data(), count, false))
        __builtin_trap(); // frames the decoder made are always encodable
    out.Seek(0, 0);
    int again = 0;
    const std::unique_ptr<CxImage[]> back(CxImageHelper::LoadGif(&out, again));
    if (again != count || back[0].GetWidth() != frames[0].GetWidth() || back[0].GetHeight() != frames[0].GetHeight())
        __builtin_trap(); // the animation came back with other frames or another size
    return 0;
}
