#pragma once

// The rules by which GIFScale, Overlap and Merge accept or refuse a request, as functions that
// say why one is refused. The operations decide with them, so a front end that explains a
// refusal with them gives the library's own answer, limits included.

#include <cstddef>
#include <cstdint>

#include <UtilGif/UtilGifExport.h>
#include <UtilGif/kit/xlimits.h>

namespace Util {
namespace GIF {

// The animation sizes hosts were built for; GIFScale refuses a longer GIF rather than scale it.
constexpr int32_t kMaxScaleFrames = 40;
// A requested side or area past the kit's limits cannot be made, so it is refused up front.
constexpr int32_t kMaxRequestSide = CxLimits::kMaxSide;
constexpr int64_t kMaxRequestPixels = CxLimits::kMaxPixels;
// A frame delay travels in a GIF's 16-bit field; the encoder writes a longer one as this.
constexpr uint32_t kMaxDelayCs = 0xFFFF;
// Frames one call holds at once, as a decoded animation is held (the kit's frame budget).
constexpr uint64_t kFrameBudgetBytes = CxLimits::kFrameBudgetBytes;

// Euclid on signed 32-bit counts, larger argument first. A 0 argument gives the other one; two 0s
// give 0. Defined for every pair of values, INT32_MIN included.
UTILGIF_API int32_t GreatestCommonDivisor(int32_t a, int32_t b);
// Least common multiple of two frame counts of at least 1, formed in 64 bits so that counts whose
// multiple leaves the 32-bit range are seen as such instead of wrapping.
UTILGIF_API int64_t LeastCommonMultiple(int32_t a, int32_t b);

// --- GIFScale ------------------------------------------------------------------------------

enum class ScaleRefusal : int32_t {
    None,
    SizeBelowOne, // a requested side below 1
    TooLarge, // a side past kMaxRequestSide, or more than kMaxRequestPixels
    NotAPicture, // the source does not decode
    WrongType, // it decodes, but not as BMP, GIF or JPEG
    NotSquare, // centred square with a request that is not square
    WrongShape, // whole picture with a request of another aspect ratio
    TooManyFrames, // a GIF of more than kMaxScaleFrames
    OverBudget, // what the scale holds at once, ScaleBytes, passes kFrameBudgetBytes
};

// What the first decode of a source tells: type 0 when it did not decode.
struct ScaleSource {
    int32_t width = 0;
    int32_t height = 0;
    uint32_t type = 0;
    int32_t frames = 0; // images in a GIF
    uint64_t bytes = 0; // the file's size, which a GIF's frames are loaded from in one piece; 0 unknown
};

// Bytes of a pixel in every picture GIFScale holds, in both modes and at the source's size as at
// the request's: colour with alpha, the most a decoded or resampled picture takes (a centred
// square's frame is reduced to indices only after it was resampled at this depth).
constexpr uint32_t kScaleBytesPerPixel = 4;

// The tests that need no source: sizes below 1 and past the kit's limits.
UTILGIF_API ScaleRefusal CheckScaleRequest(int32_t width, int32_t height);
// Every test, the request's first, in the order that the explanation names them.
UTILGIF_API ScaleRefusal CheckScale(const ScaleSource& source, int32_t width, int32_t height, bool wholePicture);
// What GIFScale holds at once for a request at most, as the kit's frame budget counts it: the
// probe; for one picture its second decode and its cut, for a GIF every frame as loaded, the
// loader's canvas and the file's bytes; every scaled picture, and one more being worked on. The
// request is refused with OverBudget when this passes kFrameBudgetBytes, so the work that follows
// stays inside the budget it runs in.
UTILGIF_API uint64_t ScaleBytes(const ScaleSource& source, int32_t width, int32_t height);

// --- Overlap -------------------------------------------------------------------------------

enum class OverlapRefusal : int32_t {
    None,
    NoFrames, // an input without frames
    SecondLarger, // the second input is wider or higher than the first
    TooManyFrames, // the least common multiple of the counts passes 32 bits
    OverBudget, // the output frames, held at once, pass kFrameBudgetBytes
};

// Frame count and first frame's size of one input of Overlap or Merge.
struct AnimationInput {
    int32_t frames = 0;
    uint32_t width = 0;
    uint32_t height = 0;
};

UTILGIF_API OverlapRefusal CheckOverlap(const AnimationInput& first, const AnimationInput& second);
// The output's frame count: the least common multiple of the two counts (0 when refused).
UTILGIF_API int32_t OverlapFrames(const AnimationInput& first, const AnimationInput& second);

// --- Merge ---------------------------------------------------------------------------------

enum class MergeRefusal : int32_t {
    None,
    NoFrames, // an input without frames (E_FAIL)
    CountsDoNotDivide, // a count so far does not divide the largest so far (E_INVALIDARG)
    HeightDiffers, // a first frame not as high as the first one that has a height (E_FAIL)
    OverBudget, // the strip's frames, held at once, pass kFrameBudgetBytes (E_FAIL)
    TooWide, // the strip is wider than the kit makes a picture, kMaxRequestSide (E_FAIL)
};

// The strip so far. Inputs are added in order and each is tested when it comes, so the first
// input that breaks a rule is the one named, and later inputs are not looked at.
struct MergeTally {
    int32_t largest = 0; // the largest frame count so far
    size_t largestAt = 0; // the input that has it
    int32_t common = 0; // the least common multiple of the counts so far: the strip's frame count
    uint32_t height = 0; // the reference height, 0 until an input has one
    size_t heightAt = 0; // the input that set it
    uint64_t width = 0; // the strip's width
    size_t inputs = 0; // inputs accepted
};

// Tests the next input against the tally and, when it passes, adds it.
UTILGIF_API MergeRefusal AddMergeInput(MergeTally& tally, const AnimationInput& input);
// The test on the whole strip, once every input is added.
UTILGIF_API MergeRefusal CheckMergeStrip(const MergeTally& tally);

} // namespace GIF
} // namespace Util
