// Cropping: a picture cut to a rectangle of itself.

#include <UtilGif/kit/ximage.h>

#include <algorithm>
#include <cstring>
#include <vector>

// Clips the rectangle to the picture, copies its rows into new buffers and swaps those into dst,
// or into this picture when dst is null. Right and bottom are exclusive. A failure returns before
// dst is touched, with the reason in this picture's m_status.
bool CxImage::Crop(int32_t left, int32_t top, int32_t right, int32_t bottom, CxImage* dst)
{
    m_status = CxStatus::Ok;
    if (!IsValid()) {
        m_status = CxStatus::NoImage;
        return false;
    }
    // With a width of 100, left -10 and right 30 become 0 and 30, so w is 30.
    const int32_t x0 = std::max(left, 0);
    const int32_t y0 = std::max(top, 0);
    const int32_t x1 = std::min(right, m_width);
    const int32_t y1 = std::min(bottom, m_height);
    if (x0 >= x1 || y0 >= y1) {
        m_status = CxStatus::InvalidArgument;
        return false;
    }
    const int32_t w = x1 - x0;
    const int32_t h = y1 - y0;
    const size_t bytes = m_bpp / 8;

    // Filled apart from m_pixels, which is still being read when the result replaces this picture.
    std::vector<uint8_t> pixels(static_cast<size_t>(w) * static_cast<size_t>(h) * bytes);
    for (int32_t y = 0; y < h; ++y)
        std::memcpy(&pixels[static_cast<size_t>(y) * w * bytes],
            &m_pixels[(static_cast<size_t>(y + y0) * m_width + x0) * bytes], w * bytes);
    std::vector<uint8_t> alpha;
    if (!m_alpha.empty()) {
        alpha.resize(static_cast<size_t>(w) * static_cast<size_t>(h));
        for (int32_t y = 0; y < h; ++y)
            std::memcpy(&alpha[static_cast<size_t>(y) * w], &m_alpha[static_cast<size_t>(y + y0) * m_width + x0], w);
    }

    CxImage& out = dst != nullptr ? *dst : *this;
    if (&out != this)
        out.AssignAllButPixels(*this);
    out.m_pixels.swap(pixels);
    out.m_alpha.swap(alpha);
    out.m_width = w;
    out.m_height = h;
    // Rows are packed without padding: 10 pixels at 24 bits give 30 bytes.
    out.m_stride = static_cast<uint32_t>(w * bytes);
    out.m_status = CxStatus::Ok;
    return true;
}
