#pragma once

// Kit-internal helpers shared by the picture, geometry, colour-reduction and codec files.

#include <cstdint>
#include <vector>

#include <UtilGif/kit/ximage.h>

namespace xkit {

// Alpha below this counts as transparent wherever a pixel must be either (indexed pictures,
// GIF): the midpoint, as browsers and most encoders treat it.
constexpr uint8_t kAlphaThreshold = 128;

// Ok when width x height is a picture the kit may allocate at bytesPerPixel, its alpha plane
// counted (64-bit arithmetic, so hostile headers cannot wrap). The default is a colour picture's.
CxStatus CheckSize(int64_t width, int64_t height, uint64_t bytesPerPixel = CxLimits::kColourBytesPerPixel);

// 256 grey entries, the palette of a fresh 8-bit picture.
void FillGreyPalette(std::vector<RGBQUAD>& palette);

} // namespace xkit

namespace xkit {

inline uint8_t RoundByte(float v)
{
    v = v < 0.0f ? 0.0f : (v > 255.0f ? 255.0f : v);
    return static_cast<uint8_t>(v + 0.5f);
}

} // namespace xkit
