#pragma once

#include <cstdint>

#include <UtilGif/kit/ximage.h>
#include <UtilGif/kit/xlimits.h>

namespace CxImageHelper {

// All frames of a decoded GIF are held at once; past this a file is refused before anything is
// allocated (reason in xlimits.h).
constexpr uint64_t kFrameBudgetBytes = CxLimits::kFrameBudgetBytes;

// True when frames pictures of width x height at bytesPerPixel fit kFrameBudgetBytes.
XIMAGE_API bool FitsFrameBudget(uint64_t frames, uint64_t width, uint64_t height, uint32_t bytesPerPixel);

// Every frame of the GIF read from the stream's current position, in order, composited at the
// animation's full size as browsers show it, each with its delay, palette and transparency.
// Returns one new CxImage[count] array that the caller releases with delete[]; on failure null
// and count 0. count is only written.
XIMAGE_API CxImage* LoadGif(CxFile* stream, int& count);

} // namespace CxImageHelper
