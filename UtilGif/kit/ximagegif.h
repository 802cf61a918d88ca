#pragma once

#include <cstdint>

#include <UtilGif/kit/ximage.h>

// Where the frame-at-a-time Encode takes its frames from: Frame(i) makes frame i, which stays
// valid until the next call. Frames are asked for in order, except that the encoder may go back
// once to an earlier frame and ask for the frames from there again (see Encode). Null: the frame
// could not be made, and the encoding stops.
class XIMAGE_API CxGifFrameSource {
public:
    CxGifFrameSource() = default;
    CxGifFrameSource(const CxGifFrameSource&) = delete;
    CxGifFrameSource& operator=(const CxGifFrameSource&) = delete;
    virtual ~CxGifFrameSource() = default;
    virtual const CxImage* Frame(int32_t index) = 0;
};

// The animated-GIF encoder: a GIF picture (type 2) with the settings of the animations it writes.
class XIMAGE_API CxImageGIF : public CxImage {
public:
    CxImageGIF()
        : CxImage(CXIMAGE_FORMAT_GIF)
    {
    }

    using CxImage::Encode;
    // One animation of pagecount frames, each in its own colours: an indexed frame keeps its
    // palette (one global table when all frames share it, unless bLocalColorMap asks for local
    // tables), a 24-bit frame is first reduced to 256 colours with dithering. Delay and
    // transparency come from each frame; disposal and loop count from this encoder. Every
    // refusal is found before the first byte is written, so pagecount < 1, a null or empty frame
    // or a file past 4 GiB writes nothing and returns false. The file then goes out in Writes of
    // about 1 MiB (one for a smaller file); a failed Write stops the encoding and returns false.
    bool Encode(CxFile* fp, CxImage** pImages, int32_t pagecount, bool bLocalColorMap = false);
    // The same animation, byte for byte, from frames made one at a time, each of the first
    // frame's size: memory follows one frame, not the animation's length. The file leaves as it
    // is made; whether it has one global table is known only once every frame has been seen, so
    // frames that all share the first one's table are held encoded, and past kHeldBytes of them
    // the rest are made once only for their tables and then again to be written. Refused before
    // the first byte: pagecount < 1, a first frame the array form refuses, and an animation whose
    // size bound (MaxFileBytes) passes 4 GiB. A later frame refused (null, empty, another size or
    // depth) or a failed Write stops the encoding and returns false, with the bytes written so far
    // left in the stream.
    bool Encode(CxFile* fp, CxGifFrameSource& frames, int32_t pagecount, bool bLocalColorMap = false);
    // Encoded frames held at most while they may still share one table (see above).
    static constexpr uint64_t kHeldBytes = uint64_t(8) << 20;
    // At least the size of any animation of pagecount frames of width x height.
    static uint64_t MaxFileBytes(int32_t pagecount, uint32_t width, uint32_t height);

    // 0 and up: the NETSCAPE2.0 loop count (0 forever). Negative: the loop count the first frame
    // brought from the GIF it was decoded from; when it brought none (kNoGifLoops) no loop block
    // is written and the animation plays once. Default 0.
    void SetLoops(int32_t loops) { m_loops = loops; }
    int32_t GetLoops() const { return m_loops; }
    // Written on every frame (0 unspecified, 1 keep, 2 restore to background, 3 previous).
    void SetDisposalMethod(int32_t dm) { m_disposal = dm; }
    int32_t GetDisposalMethod() const { return m_disposal; }
    // The encoder's own SetTransIndex (inherited, -1 by default) forces that palette index to be
    // transparent on every frame; -1 leaves each frame's own transparency.

private:
    int32_t m_loops = 0;
    int32_t m_disposal = 0;
};
