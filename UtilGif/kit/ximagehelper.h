#pragma once

#include <cstdint>

#include <UtilGif/kit/ximage.h>
#include <UtilGif/kit/xlimits.h>

namespace CxImageHelper {

// What one call may hold in pictures at once (reason in xlimits.h).
constexpr uint64_t kFrameBudgetBytes = CxLimits::kFrameBudgetBytes;

// Per picture held, besides its pixels: the 256-entry palette, the picture object (twice while a
// frame array is assembled) and the allocator's bookkeeping. Counting it keeps a file of a
// million 1x1 frames inside the budget too.
constexpr uint64_t kPictureOverheadBytes = 256 * sizeof(RGBQUAD) + 2 * sizeof(CxImage) + 128;

// A picture being worked on before it is reduced to indices: 24-bit colour with alpha, and as
// much again for the working rows of a resample or a colour reduction.
constexpr uint32_t kWorkingBytesPerPixel = 8;

// The bytes one call may still allocate for pictures, canvases and the input it reads. A call
// makes one budget at its start and hands it to every step (each LoadGif of an Overlap or Merge,
// the frames it builds), and each step takes what it allocates before it allocates it, giving up
// when the budget says no; storage freed early is given back. Not for use by two threads at once.
class XIMAGE_API FrameBudget {
public:
    explicit FrameBudget(uint64_t bytes = kFrameBudgetBytes)
        : m_left(bytes)
    {
    }

    // Takes bytes when that many are left; false, taking nothing, otherwise.
    bool Take(uint64_t bytes)
    {
        if (bytes > m_left)
            return false;
        m_left -= bytes;
        return true;
    }
    void Give(uint64_t bytes) { m_left += bytes; }
    // What the allocator sets aside for one block of n bytes: a header, and for a block large
    // enough to be mapped on its own, whole pages (glibc maps from 128 KiB, Windows' heap from
    // 512 KiB).
    static uint64_t Block(uint64_t bytes)
    {
        constexpr uint64_t kHeader = 16, kPage = 4096, kMapped = 128 * 1024;
        return bytes < kMapped ? bytes + kHeader : (bytes + kHeader + kPage - 1) / kPage * kPage;
    }
    // count pictures of width x height at bytesPerPixel, each with its kPictureOverheadBytes.
    bool TakePictures(uint64_t count, uint64_t width, uint64_t height, uint32_t bytesPerPixel);
    // What a picture already made holds: its pixels, alpha plane and overhead.
    bool TakePicture(const CxImage& image);
    uint64_t Left() const { return m_left; }

private:
    uint64_t m_left;
};

// True when frames pictures of width x height at bytesPerPixel fit a fresh budget.
XIMAGE_API bool FitsFrameBudget(uint64_t frames, uint64_t width, uint64_t height, uint32_t bytesPerPixel);

// Every frame of the GIF read from the stream's current position, in order, composited at the
// animation's full size as browsers show it, one frame per image, each with its delay, palette
// and transparency. Returns one new CxImage[count] array that the caller releases with delete[];
// on failure null and count 0. count is only written.
XIMAGE_API CxImage* LoadGif(CxFile* stream, int& count);
// The same within a budget the caller's call shares: the frames stay taken from it, the input
// and canvas are given back. Null when the next allocation would pass it.
XIMAGE_API CxImage* LoadGif(CxFile* stream, int& count, FrameBudget& budget);

} // namespace CxImageHelper
