#include <UtilGif/gif/rules.h>

#include <algorithm>
#include <limits>

#include <UtilGif/kit/ximage.h>
#include <UtilGif/kit/ximagehelper.h>

namespace Util {
namespace GIF {

namespace {

// A picture of width x height at the scale's depth, as the kit's budget counts one.
uint64_t PictureBytes(uint64_t width, uint64_t height, uint32_t bytesPerPixel)
{
    return CxImageHelper::FrameBudget::Block(width * height * bytesPerPixel) + CxImageHelper::kPictureOverheadBytes;
}

// Pictures a GIF's loader holds beside its frames while it composes them.
constexpr uint64_t kLoaderCanvases = 2;
// A single picture is held three times at the source's size: the probe, its second decode, the cut.
constexpr uint64_t kSinglePictureCopies = 3;

// Overlap of a smaller second input: the colour each of its frames shows where it is transparent,
// and whether it is known yet.
constexpr uint64_t kGroundBytes = sizeof(uint32_t) + 1;

bool IsScaledType(uint32_t type)
{
    return type == CXIMAGE_FORMAT_BMP || type == CXIMAGE_FORMAT_GIF || type == CXIMAGE_FORMAT_JPG;
}

} // namespace

ScaleRefusal CheckScaleRequest(int32_t width, int32_t height)
{
    if (width < 1 || height < 1)
        return ScaleRefusal::SizeBelowOne;
    if (width > kMaxRequestSide || height > kMaxRequestSide || int64_t(width) * height > kMaxRequestPixels)
        return ScaleRefusal::TooLarge;
    return ScaleRefusal::None;
}

ScaleRefusal CheckScale(const ScaleSource& source, int32_t width, int32_t height, bool wholePicture)
{
    if (const ScaleRefusal request = CheckScaleRequest(width, height); request != ScaleRefusal::None)
        return request;
    if (source.type == CXIMAGE_FORMAT_UNKNOWN)
        return ScaleRefusal::NotAPicture;
    if (!IsScaledType(source.type))
        return ScaleRefusal::WrongType;
    if (!wholePicture && width != height)
        return ScaleRefusal::NotSquare;
    if (wholePicture && int64_t(width) * source.height != int64_t(height) * source.width)
        return ScaleRefusal::WrongShape;
    if (source.type == CXIMAGE_FORMAT_GIF && source.frames > kMaxScaleFrames)
        return ScaleRefusal::TooManyFrames;
    if (ScaleBytes(source, width, height) > kFrameBudgetBytes)
        return ScaleRefusal::OverBudget;
    return ScaleRefusal::None;
}

uint64_t ScaleBytes(const ScaleSource& source, int32_t width, int32_t height)
{
    if (width < 1 || height < 1 || source.width < 0 || source.height < 0)
        return 0;
    // Sides are at most 65535 and counts at most 2^31: no product below can wrap.
    const uint64_t w = uint64_t(width), h = uint64_t(height);
    const uint64_t sw = uint64_t(source.width), sh = uint64_t(source.height);
    const uint64_t sourcePicture = PictureBytes(sw, sh, kScaleBytesPerPixel);
    const uint64_t scaledPicture = PictureBytes(w, h, kScaleBytesPerPixel);
    const uint64_t working = PictureBytes(w, h, CxImageHelper::kWorkingBytesPerPixel);
    if (source.type != CXIMAGE_FORMAT_GIF)
        return kSinglePictureCopies * sourcePicture + scaledPicture + working;
    const uint64_t frames = uint64_t(source.frames > 0 ? source.frames : 0);
    const uint64_t input = source.bytes > 0 ? CxImageHelper::FrameBudget::Block(source.bytes + 1) : 0;
    return sourcePicture + (frames + kLoaderCanvases) * sourcePicture + input + frames * scaledPicture + working;
}

uint64_t StreamedBytes(uint64_t inputPixels, uint64_t inputs, uint64_t outputPixels)
{
    return (inputPixels + outputPixels) * kStreamBytesPerPixel + inputs * kStreamInputBytes + kStreamOutputBytes;
}

uint64_t OverlapBytes(const AnimationInput& first, const AnimationInput& second)
{
    const uint64_t firstPixels = uint64_t(first.width) * first.height;
    const uint64_t secondPixels = uint64_t(second.width) * second.height;
    const bool sameSize = first.width == second.width && first.height == second.height;
    const uint64_t grounds = sameSize ? 0 : uint64_t(std::max(second.frames, 0)) * kGroundBytes;
    return StreamedBytes(firstPixels + secondPixels, 2, firstPixels) + grounds;
}

OverlapRefusal CheckOverlap(const AnimationInput& first, const AnimationInput& second)
{
    if (first.frames < 1 || second.frames < 1)
        return OverlapRefusal::NoFrames;
    if (second.width > first.width || second.height > first.height)
        return OverlapRefusal::SecondLarger;
    const int64_t frames = LeastCommonMultiple(first.frames, second.frames);
    if (frames > std::numeric_limits<int32_t>::max()
        || CxImageGIF::MaxFileBytes(static_cast<int32_t>(frames), first.width, first.height) > UINT32_MAX)
        return OverlapRefusal::TooManyFrames;
    if (OverlapBytes(first, second) > kFrameBudgetBytes)
        return OverlapRefusal::OverBudget;
    return OverlapRefusal::None;
}

MergeRefusal AddMergeInput(MergeTally& tally, const AnimationInput& input)
{
    if (input.frames < 1)
        return MergeRefusal::NoFrames;
    const int32_t largest = std::max(tally.largest, input.frames);
    // The product in 64 bits: a multiple past 32 bits is larger than any count and is refused
    // instead of wrapping into an accepted value.
    const int64_t common = tally.common == 0 ? input.frames : LeastCommonMultiple(tally.common, input.frames);
    if (common > largest)
        return MergeRefusal::CountsDoNotDivide;
    const uint32_t height = tally.height == 0 ? input.height : tally.height;
    if (input.height != height)
        return MergeRefusal::HeightDiffers;

    if (input.frames > tally.largest)
        tally.largestAt = tally.inputs;
    if (tally.height == 0)
        tally.heightAt = tally.inputs;
    tally.largest = largest;
    tally.common = static_cast<int32_t>(common);
    tally.height = height;
    tally.width += input.width;
    tally.inputPixels += uint64_t(input.width) * input.height;
    ++tally.inputs;
    return MergeRefusal::None;
}

MergeRefusal CheckMergeStrip(const MergeTally& tally)
{
    if (tally.common > 0 && tally.width > uint64_t(kMaxRequestSide))
        return MergeRefusal::TooWide;
    if (MergeBytes(tally) > kFrameBudgetBytes)
        return MergeRefusal::OverBudget;
    if (CxImageGIF::MaxFileBytes(tally.common, static_cast<uint32_t>(tally.width), tally.height) > UINT32_MAX)
        return MergeRefusal::FileTooLarge;
    return MergeRefusal::None;
}

uint64_t MergeBytes(const MergeTally& tally)
{
    return StreamedBytes(tally.inputPixels, tally.inputs, tally.width * tally.height);
}

int32_t GreatestCommonDivisor(int32_t a, int32_t b)
{
    if (b > a) {
        const int32_t t = a;
        a = b;
        b = t;
    }
    while (b != 0) {
        // INT32_MIN % -1 overflows in C++; its remainder is 0 like that of any other x % -1.
        const int32_t r = (b == -1) ? 0 : a % b;
        a = b;
        b = r;
    }
    return a;
}

int64_t LeastCommonMultiple(int32_t a, int32_t b)
{
    return int64_t(a) * int64_t(b) / GreatestCommonDivisor(a, b);
}

} // namespace GIF
} // namespace Util
