#pragma once

#include <cstdint>
#include <memory>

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
// makes one budget at its start and hands it to every step (each GifFrames reader of an Overlap
// or Merge, each LoadGif of a GIFScale), and each step takes what it allocates before it
// allocates it, giving up when the budget says no; storage freed early is given back. Not for use
// by two threads at once.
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

// A GIF's frames one at a time, each exactly the frame LoadGif gives at that place. Open walks
// the file once, decoding only what tells whether LoadGif would take it, so the frame count and
// the screen's size are known before any frame is made. Frame then reads the file again and
// composites frames as they are asked for: forwards from the last one, or, for an earlier frame,
// from the first one again (the stream is sought back to where Open found it; a stream that
// cannot seek is held whole). Frames of a GIF small enough that keeping them costs less than
// making them again are kept instead. What it holds is taken from the budget while it holds it.
// The stream stays the caller's and must outlive the reader. Not for use by two threads at once.
class XIMAGE_API GifFrames {
public:
    // Decoded frames are kept when all of them at 4 bytes a pixel fit this.
    static constexpr uint64_t kKeepBytes = uint64_t(4) << 20;

    GifFrames();
    ~GifFrames();
    GifFrames(const GifFrames&) = delete;
    GifFrames& operator=(const GifFrames&) = delete;

    // From the stream's current position; false when LoadGif would refuse the GIF (not a GIF,
    // no pixels at all, past the budget), and then Count() is 0.
    bool Open(CxFile* stream, FrameBudget& budget);
    int32_t Count() const;
    // Why Open or the last Frame failed: TooLarge when it was the budget, Ok when nothing failed.
    CxStatus Status() const;
    // The screen's size, which every frame has.
    uint32_t Width() const;
    uint32_t Height() const;
    // Frame index (0 .. Count() - 1), valid until the next call or the reader's end; null when it
    // cannot be made (the file read differently the second time, or the budget ran out).
    const CxImage* Frame(int32_t index);

    class Impl;

private:
    std::unique_ptr<Impl> m_impl;
};

} // namespace CxImageHelper
