/*
 * Hands out references straight to a CxImage's fields, through static functions that hold no
 * state. Nothing here checks a value or keeps fields in step, so a caller that replaces pixels,
 * palette or alpha must update the related sizes and counts itself.
 */
#pragma once

// Kit-internal access to a picture's storage, for the codecs and pixel operations. Nothing
// outside UtilGif/kit/ includes this.

#include <UtilGif/kit/ximage.h>

class CxImageAccess {
public:
    static int32_t& Width(CxImage& im) { return im.m_width; }
    static int32_t& Height(CxImage& im) { return im.m_height; }
    static uint32_t& Bpp(CxImage& im) { return im.m_bpp; }
    static uint32_t& Stride(CxImage& im) { return im.m_stride; }
    static std::vector<uint8_t>& Pixels(CxImage& im) { return im.m_pixels; }
    static const std::vector<uint8_t>& Pixels(const CxImage& im) { return im.m_pixels; }
    static std::vector<uint8_t>& Alpha(CxImage& im) { return im.m_alpha; }
    static const std::vector<uint8_t>& Alpha(const CxImage& im) { return im.m_alpha; }
    static std::vector<RGBQUAD>& Palette(CxImage& im) { return im.m_palette; }
    static const std::vector<RGBQUAD>& Palette(const CxImage& im) { return im.m_palette; }
    // Separate from the palette vector's size: the BMP decoder stores 256 entries but counts fewer
    // here.
    static uint32_t& NumColors(CxImage& im) { return im.m_numColors; }
    static int32_t& TransIndex(CxImage& im) { return im.m_transIndex; }
    static uint32_t& Type(CxImage& im) { return im.m_type; }
    static int32_t& NumFrames(CxImage& im) { return im.m_numFrames; }
    // Writes through a const picture, which needs m_status to be mutable.
    static void SetStatus(const CxImage& im, CxStatus s) { im.m_status = s; }
};
