#pragma once

// What Overlap and Merge share besides the rules: an animation made from several inputs runs
// through each of them a whole number of times, so its length is the least common multiple of
// their frame counts (rules.h), and its frames are bounded like a decoded animation.

#include <cstdint>

#include <UtilGif/gif/rules.h> // GreatestCommonDivisor, LeastCommonMultiple
#include <UtilGif/kit/ximagehelper.h>

namespace Util {
namespace GIF {

// Output frames are all held at once until the encoder has written them, each reduced to one
// palette index per pixel; the kit's frame-array budget bounds them like a decoded animation.
constexpr uint32_t kOutputBytesPerPixel = 1;

// True when count output frames of width x height stay inside the kit's frame-array budget.
bool OutputFitsBudget(int64_t count, uint64_t width, uint64_t height);
// The same frames, and the one being composed at working depth, taken from the call's budget,
// which already holds the inputs: false when they do not fit.
bool TakeOutputFrames(CxImageHelper::FrameBudget& budget, int32_t count, uint64_t width, uint64_t height);

} // namespace GIF
} // namespace Util
