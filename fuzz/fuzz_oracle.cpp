// The GIF decoder against giflib: whatever giflib reads whole (DGifSlurp) our decoder reads to
// the same images and indices.
#include "FuzzCaps.h"

#include <GifOracle.h>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size > fuzzcaps::kMaxInputBytes || fuzzcaps::ScreenTooLarge(data, size))
        return 0;
    // giflib holds every image it reads: a walk that decodes nothing finds what that would cost.
    std::vector<xkit::GifImageIndices> images;
    xkit::ReadGifImages(data, size, images, 0);
    uint64_t pixels = 0;
    for (const xkit::GifImageIndices& image : images)
        pixels += uint64_t(image.width) * uint64_t(image.height);
    if (pixels > fuzzcaps::kMaxEncodedPixels)
        return 0;
    std::string why;
    if (gif_oracle::Compare(data, size, why) == gif_oracle::Verdict::Differ)
        __builtin_trap(); // the two decoders disagree on a file giflib reads whole
    return 0;
}
