// Overlap on streams. The first two bytes give where the top GIF ends and the bottom one starts.
#include "FuzzCaps.h"

#include <UtilGif/UtilGif.h>

// Splits the input into two GIFs, skips pairs whose screens or combined frame count would cost too
// much, and runs Overlap on the rest; a result other than S_OK or E_FAIL traps.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 2 || size > fuzzcaps::kMaxInputBytes)
        return 0;
    const size_t split = std::min<size_t>(size - 2, data[0] | (data[1] << 8));
    const uint8_t* top = data + 2;
    const uint8_t* bottom = top + split;
    const size_t topSize = split, bottomSize = size - 2 - split;
    if (fuzzcaps::ScreenTooLarge(top, topSize) || fuzzcaps::ScreenTooLarge(bottom, bottomSize))
        return 0;
    const int32_t n1 = fuzzcaps::FrameCount(top, topSize), n2 = fuzzcaps::FrameCount(bottom, bottomSize);
    // Both counts must be positive, as -1 marks bytes that do not load; 4 and 6 frames give 24 / 2
    // = 12.
    if (n1 > 0 && n2 > 0 && int64_t(n1) * n2 / fuzzcaps::Gcd(n1, n2) > fuzzcaps::kMaxOutputFrames)
        return 0;
    CxMemFile a(top, static_cast<uint32_t>(topSize)), b(bottom, static_cast<uint32_t>(bottomSize)), out;
    const long result = Util::GIF::Overlap(&a, &b, &out, 5);
    if (result != S_OK && result != E_FAIL)
        __builtin_trap();
    return 0;
}
