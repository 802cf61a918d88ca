#pragma once

// What GIFScale, Overlap and Merge did, and why not when they did not. The exported functions
// give only 0 / 1 or a result code; the command line and the C interface report the reason in
// their own words, so they call these forms, which do the same work. Not exported from the
// module: front ends link the objects.

#include <cstdint>
#include <vector>

#include <UtilGif/kit/xfile.h>

namespace Util {
namespace GIF {

enum class Failure : int32_t {
    None = 0,
    BadArgument, // a null path or stream, no inputs, or not one offset per input
    SameFile, // the output is one of the inputs
    CannotOpen, // a source could not be opened (error: the system's code)
    NotAPicture, // a source does not decode
    WrongType, // it decodes, but not as a format the operation takes
    SizeBelowOne, // a requested side below 1
    TooLarge, // a requested side or area past the kit's limits
    NotSquare, // centred square with a request that is not square
    WrongShape, // whole picture with a request of another aspect ratio
    TooManyFrames, // more frames than the operation takes, or a frame count past 32 bits
    OverBudget, // the work would not fit the call's memory budget
    NoFrames, // an input without frames
    SecondLarger, // Overlap: the second input is wider or higher than the first
    CountsDoNotDivide, // Merge: a frame count does not divide the largest
    HeightDiffers, // Merge: inputs of different heights
    TooWide, // Merge: the strip is wider than the kit makes a picture
    CannotWrite, // the output could not be written or committed (error: the system's code, if known)
    SourceTooLarge, // a source picture past the kit's limits on what it decodes (CxLimits)
};

struct Outcome {
    Failure failure = Failure::None;
    int32_t error = 0; // errno value for CannotOpen and CannotWrite; 0 when not known
    int32_t input = -1; // the input the failure is about, -1 for none or the output

    bool Done() const { return failure == Failure::None; }
};

Outcome ScaleFile(const wchar_t* src, const wchar_t* dst, int32_t width, int32_t height, bool wholePicture);
Outcome ScaleStream(CxFile* src, CxFile* dst, int32_t width, int32_t height, bool wholePicture);

Outcome OverlapFile(const wchar_t* first, const wchar_t* second, const wchar_t* output, uint32_t delay);
Outcome OverlapStream(CxFile* first, CxFile* second, CxFile* output, uint32_t delay);

Outcome MergeFile(const std::vector<const wchar_t*>& inputs, const std::vector<int32_t>& offsets, const wchar_t* output,
    uint32_t delay);
Outcome MergeStream(
    const std::vector<CxFile*>& inputs, const std::vector<int32_t>& offsets, CxFile* output, uint32_t delay);

} // namespace GIF
} // namespace Util
