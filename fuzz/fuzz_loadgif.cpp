// CxImageHelper::LoadGif: every frame of a GIF composited at the screen size.
#include "FuzzCaps.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size > fuzzcaps::kMaxInputBytes || fuzzcaps::ScreenTooLarge(data, size))
        return 0;
    CxMemFile in(data, static_cast<uint32_t>(size));
    int count = -1;
    CxImage* frames = CxImageHelper::LoadGif(&in, count);
    if ((frames == nullptr) != (count == 0))
        __builtin_trap(); // null and 0 go together, as the contract says
    for (int i = 0; i < count; ++i)
        if (frames[i].GetWidth() != frames[0].GetWidth() || frames[i].GetHeight() != frames[0].GetHeight())
            __builtin_trap(); // every frame is at the animation's full size
    delete[] frames;
    return 0;
}
