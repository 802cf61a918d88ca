/*
 * Works out how long combined animations run and tests or charges their output frames against a
 * frame budget.
 */
#include <UtilGif/gif/src/GreatestCommonDivisor.h>

#include <UtilGif/kit/ximagehelper.h>

namespace Util {
namespace GIF {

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
    // Widened before multiplying, so the product cannot overflow: 4 and 6 give 24 / 2 = 12. At
    // least one count must be nonzero.
    return int64_t(a) * int64_t(b) / GreatestCommonDivisor(a, b);
}

bool OutputFitsBudget(int64_t count, uint64_t width, uint64_t height)
{
    // The sign is tested first because a negative count would become huge as unsigned.
    return count >= 0 && CxImageHelper::FitsFrameBudget(uint64_t(count), width, height, kOutputBytesPerPixel);
}

bool TakeOutputFrames(CxImageHelper::FrameBudget& budget, int32_t count, uint64_t width, uint64_t height)
{
    // When the frames fit, one more picture is charged at working depth.
    return count >= 0 && budget.TakePictures(uint64_t(count), width, height, kOutputBytesPerPixel)
        && budget.TakePictures(1, width, height, CxImageHelper::kWorkingBytesPerPixel);
}

} // namespace GIF
} // namespace Util
