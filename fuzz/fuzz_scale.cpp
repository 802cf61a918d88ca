// GIFScale on streams. The first byte picks the mode and the request size (1 to 64 pixels a
// side), the rest is the source picture.
#include "FuzzCaps.h"

#include <UtilGif/UtilGif.h>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 1 || size > fuzzcaps::kMaxInputBytes || fuzzcaps::ScreenTooLarge(data + 1, size - 1))
        return 0;
    const int whole = data[0] & 1;
    const int side = 1 + ((data[0] >> 1) & 63);
    CxMemFile src(data + 1, static_cast<uint32_t>(size - 1));
    CxMemFile dst;
    const long result = Util::GIF::GIFScale(&src, &dst, side, whole ? side * 2 : side, whole);
    if (result != 0 && result != 1)
        __builtin_trap();
    if (result == 1 && dst.WriteCalls() != 0)
        __builtin_trap(); // a refusal writes nothing
    return 0;
}
