// Palette helpers for host code that works with indexed frames: a resized copy that keeps a
// frame's palette and transparency, so that an index means the same colour in both pictures, and
// the palette index of a colour. All picture work is the kit's.

#include <UtilGif/UtilGif.h>

#include <cstdint>

namespace Util {
namespace GIF {

long CreateCompatibleImage(CxImage& src, unsigned long width, unsigned long height, CxImage* dst)
{
    if (dst == nullptr || width == 0 || height == 0)
        return 1;

    dst->Copy(src, true, true, true);
    // The kit takes signed 32-bit sizes; 2^31 and more arrive negative and the kit refuses them.
    dst->Resample(static_cast<int32_t>(static_cast<uint32_t>(width)),
        static_cast<int32_t>(static_cast<uint32_t>(height)), 1, nullptr);
    // After the resize, so that whatever it did to them, dst ends with src's own.
    dst->SetPalette(src.GetPalette(), 256);
    // A 24-bit source keeps its transparency in its alpha plane, which SetTransIndex(-1) drops.
    if (src.IsIndexed() || src.GetTransIndex() >= 0)
        dst->SetTransIndex(src.GetTransIndex());
    dst->SetTransColor(src.GetTransColor());
    return 0;
}

int GetPaletteIndex(CxImage& image, unsigned char red, unsigned char green, unsigned char blue, unsigned char& index)
{
    if (!image.IsIndexed()) {
        index = 0;
        return 0;
    }
    const RGBQUAD colour { blue, green, red, 0 };
    index = image.GetNearestIndex(colour);
    const RGBQUAD entry = image.GetPaletteColor(index);
    return entry.rgbRed == red && entry.rgbGreen == green && entry.rgbBlue == blue ? 1 : 0;
}

} // namespace GIF
} // namespace Util
