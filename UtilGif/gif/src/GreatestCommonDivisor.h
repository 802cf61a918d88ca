#pragma once

// The frame-count rule that Overlap and Merge share: an animation made from several inputs runs
// through each of them a whole number of times, so its length is the least common multiple of
// their frame counts.

#include <cstdint>

#include <UtilGif/gif/rules.h> // GreatestCommonDivisor

namespace Util {
namespace GIF {

// Least common multiple of two frame counts of at least 1, formed in 64 bits so that counts whose
// multiple leaves the 32-bit range are seen as such instead of wrapping.
int64_t LeastCommonMultiple(int32_t a, int32_t b);

// Output frames are all held at once until the encoder has written them, each reduced to one
// palette index per pixel; the kit's frame-array budget bounds them like a decoded animation.
constexpr uint32_t kOutputBytesPerPixel = 1;

// True when count output frames of width x height stay inside the kit's frame-array budget.
bool OutputFitsBudget(int64_t count, uint64_t width, uint64_t height);

} // namespace GIF
} // namespace Util
