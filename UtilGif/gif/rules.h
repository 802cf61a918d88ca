#pragma once

// The rules by which GIFScale, Overlap and Merge accept or refuse a request, as functions that
// say why one is refused. Each operation checks its request with them before it works, so a
// front end that explains a refusal with them gives the library's own answer, limits included;
// what an operation meets only while it works (a frame that stops decoding, a file that cannot be
// written) is its own. The module does not export them: the operations and the programs built
// here (the utilgif program) take them from the same objects.

#include <cstddef>
#include <cstdint>

#include <UtilGif/kit/ximagegif.h>
#include <UtilGif/kit/ximagehelper.h>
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
int32_t GreatestCommonDivisor(int32_t a, int32_t b);
// Least common multiple of two frame counts of at least 1, formed in 64 bits so that counts whose
// multiple leaves the 32-bit range are seen as such instead of wrapping.
int64_t LeastCommonMultiple(int32_t a, int32_t b);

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
ScaleRefusal CheckScaleRequest(int32_t width, int32_t height);
// Every test, the request's first, in the order that the explanation names them.
ScaleRefusal CheckScale(const ScaleSource& source, int32_t width, int32_t height, bool wholePicture);
// What GIFScale holds at once for a request at most, as the kit's frame budget counts it: the
// probe; for one picture its second decode and its cut, for a GIF every frame as loaded, the
// loader's canvas and the file's bytes; every scaled picture, and one more being worked on. The
// request is refused with OverBudget when this passes kFrameBudgetBytes, so the work that follows
// stays inside the budget it runs in.
uint64_t ScaleBytes(const ScaleSource& source, int32_t width, int32_t height);

// --- Overlap and Merge: what one call holds -------------------------------------------------

// Overlap and Merge read each input a frame at a time and compose, reduce and write each output
// frame before they make the next, and decide with these rules before any pixel is made. A call
// holds at once, for every pixel of each input's screen and of the output frame, at most this
// much: an input's canvas and its copy for "restore to previous" (colour and a tag, 8 bytes
// each), the frame it hands out and the image data read for it; the output frame in colour with
// alpha, the colour reduction's working rows and the indices.
constexpr uint64_t kStreamBytesPerPixel = 24;
// Besides, for each input: the decoded frames kept when keeping them is cheaper than making them
// again (CxImageHelper::GifFrames::kKeepBytes) and the file read ahead.
constexpr uint64_t kStreamInputBytes = CxImageHelper::GifFrames::kKeepBytes + (uint64_t(1) << 20);
// And for the output: the frames the encoder may hold encoded (CxImageGIF::kHeldBytes), its
// code tables and its write buffer.
constexpr uint64_t kStreamOutputBytes = CxImageGIF::kHeldBytes + (uint64_t(4) << 20);

// The bytes an Overlap or Merge of `inputs` inputs holds at once: pixels of all their screens
// together, and of one output frame.
uint64_t StreamedBytes(uint64_t inputPixels, uint64_t inputs, uint64_t outputPixels);

// --- Overlap -------------------------------------------------------------------------------

enum class OverlapRefusal : int32_t {
    None,
    NoFrames, // an input without frames
    SecondLarger, // the second input is wider or higher than the first
    TooManyFrames, // the least common multiple of the counts passes 32 bits, or the file could pass 4 GiB
    OverBudget, // what the call holds at once (OverlapBytes) passes kFrameBudgetBytes
};

// Frame count and first frame's size of one input of Overlap or Merge.
struct AnimationInput {
    int32_t frames = 0;
    uint32_t width = 0;
    uint32_t height = 0;
};

OverlapRefusal CheckOverlap(const AnimationInput& first, const AnimationInput& second);
// What an Overlap of these inputs holds at once: StreamedBytes, and when the second input is the
// smaller one, the colour each of its frames shows where it is transparent.
uint64_t OverlapBytes(const AnimationInput& first, const AnimationInput& second);

// --- Merge ---------------------------------------------------------------------------------

enum class MergeRefusal : int32_t {
    None,
    NoFrames, // an input without frames (E_FAIL)
    CountsDoNotDivide, // a count so far does not divide the largest so far (E_INVALIDARG)
    HeightDiffers, // a first frame not as high as the first one that has a height (E_FAIL)
    OverBudget, // what the call holds at once (MergeBytes) passes kFrameBudgetBytes (E_FAIL)
    TooWide, // the strip is wider than the kit makes a picture, kMaxRequestSide (E_FAIL)
    FileTooLarge, // the strip's file could pass 4 GiB, the most a stream addresses (E_FAIL)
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
    uint64_t inputPixels = 0; // the pixels of their screens together
};

// Tests the next input against the tally and, when it passes, adds it.
MergeRefusal AddMergeInput(MergeTally& tally, const AnimationInput& input);
// The tests on the whole strip, once every input is added.
MergeRefusal CheckMergeStrip(const MergeTally& tally);
// What a Merge of the inputs added holds at once.
uint64_t MergeBytes(const MergeTally& tally);

} // namespace GIF
} // namespace Util
