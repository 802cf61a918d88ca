// What one call may hold in pictures: counted by the decoders and the operations alike.

#include <UtilGif/kit/ximagehelper.h>

namespace CxImageHelper {

bool FrameBudget::TakePictures(uint64_t count, uint64_t width, uint64_t height, uint32_t bytesPerPixel)
{
    // Each factor is bounded before the products, so nothing here can wrap.
    if (width > uint64_t(CxImage::kMaxSide) || height > uint64_t(CxImage::kMaxSide) || bytesPerPixel > 16)
        return false;
    const uint64_t perPicture = Block(width * height * bytesPerPixel) + kPictureOverheadBytes;
    if (count > m_left / perPicture)
        return false;
    m_left -= count * perPicture;
    return true;
}

bool FrameBudget::TakePicture(const CxImage& image)
{
    const uint64_t pixels = uint64_t(image.GetWidth()) * image.GetHeight();
    return Take(
        Block(pixels * (image.GetBpp() / 8)) + (image.AlphaIsValid() ? Block(pixels) : 0) + kPictureOverheadBytes);
}

bool FitsFrameBudget(uint64_t frames, uint64_t width, uint64_t height, uint32_t bytesPerPixel)
{
    FrameBudget budget;
    return budget.TakePictures(frames, width, height, bytesPerPixel);
}

} // namespace CxImageHelper
