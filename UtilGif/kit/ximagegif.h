#pragma once

#include <cstdint>

#include <UtilGif/kit/ximage.h>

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
