// CxImage::Decode with type 0: every format the kit detects, from arbitrary bytes.
#include "FuzzCaps.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size > fuzzcaps::kMaxInputBytes || fuzzcaps::ScreenTooLarge(data, size))
        return 0;
    CxMemFile in(data, static_cast<uint32_t>(size));
    CxImage image;
    if (image.Decode(&in, CXIMAGE_FORMAT_UNKNOWN) && image.GetDIB() == nullptr)
        __builtin_trap(); // success without pixels breaks the kit's contract
    return 0;
}
