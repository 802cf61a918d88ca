#pragma once

// UtilGif: picture transforms for hosts that embed animated GIFs. This one header is all a
// program needs: it brings the kit's stream and picture types and the host's wide string.
//
// Results are signed 32-bit values. GIFScale and CreateCompatibleImage return 1 for a refused
// request; GetPaletteIndex returns 1 for an exact palette match.

#include <cstdint>
#include <vector>

#include <UtilGif/UtilGifExport.h>
#include <UtilGif/host/ZuString.h>
#include <UtilGif/kit/xfile.h>
#include <UtilGif/kit/ximage.h>

#if !defined(_WIN32)
constexpr int32_t S_OK = 0;
constexpr int32_t E_FAIL = static_cast<int32_t>(0x80004005u);
constexpr int32_t E_INVALIDARG = static_cast<int32_t>(0x80070057u);
#endif

namespace Util {
namespace GIF {

// Resizes a BMP, JPEG or GIF (up to 40 frames) to width x height and writes it in its own format.
// wholePicture nonzero: the request must have the picture's exact aspect ratio; zero: it must be
// square, and the largest centred square is cut out first. 1 when refused or when the result is
// not on disk, else 0; the C interface's utilgif_scale (<utilgif.h>) gives the reason.
UTILGIF_API long GIFScale(const wchar_t* src, const wchar_t* dst, int width, int height, int wholePicture);
UTILGIF_API long GIFScale(CxFile* src, CxFile* dst, int width, int height, int wholePicture);

// Draws each frame of the first animation over one of the second, centred, for the least common
// multiple of their frame counts, every frame shown for delay (1/100 s).
UTILGIF_API long Overlap(const wchar_t* first, const wchar_t* second, const wchar_t* output, unsigned long delay);
UTILGIF_API long Overlap(CxFile* first, CxFile* second, CxFile* output, unsigned long delay);

// Joins equally high animations left to right into one strip, input k starting at frame
// offsets[k]. E_INVALIDARG when the frame counts do not fit together.
UTILGIF_API long Merge(
    std::vector<const wchar_t*>& inputs, std::vector<int>& offsets, const wchar_t* output, unsigned long delay);
UTILGIF_API long Merge(std::vector<CxFile*>& inputs, std::vector<int>& offsets, CxFile* output, unsigned long delay);

// Makes *dst a copy of src resized to width x height that keeps src's palette and transparency.
// 1 for a null dst or a zero size, else 0.
UTILGIF_API long CreateCompatibleImage(CxImage& src, unsigned long width, unsigned long height, CxImage* dst);

// Stores in index the palette entry of image nearest to the colour; 1 when it is that colour
// exactly. A picture without a palette gives index 0 and 0.
UTILGIF_API int GetPaletteIndex(
    CxImage& image, unsigned char red, unsigned char green, unsigned char blue, unsigned char& index);

// Opens path through the host's file service as a stream the caller owns (delete closes it);
// *out is null when it cannot be opened. A plain OS path is reached through "OSRoot:".
UTILGIF_API void CreatexFile(CxFile** out, CZuStringW path, unsigned long mode);

} // namespace GIF
} // namespace Util
