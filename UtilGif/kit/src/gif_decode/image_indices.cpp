// Each image's indices as its data decodes, before any compositing: what the tests compare with
// giflib's.

#include <UtilGif/kit/src/gif_decode.h>

#include <cstdint>
#include <cstring>
#include <vector>

#include <UtilGif/kit/src/gif_decode/block_walk.h>

namespace xkit::gif {

namespace {

// Each image's indices as its data decodes, for the oracle: no canvas, no clipping.
class IndexReader {
public:
    IndexReader(std::vector<xkit::GifImageIndices>& images, uint64_t maxPixels)
        : m_images(images)
        , m_maxPixels(maxPixels)
    {
    }
    xkit::GifFault Screen(int32_t, int32_t, const Table&) { return xkit::GifFault::None; }
    int32_t Begin(const Image& im)
    {
        m_images.emplace_back();
        xkit::GifImageIndices& out = m_images.back();
        out.left = im.left;
        out.top = im.top;
        out.width = im.width;
        out.height = im.height;
        out.interlaced = im.interlaced;
        out.afterEmptyExtension = im.afterEmptyExtension;
        // Images over the cap are counted but not decoded.
        if (uint64_t(im.width) * uint64_t(im.height) > m_maxPixels)
            return 0;
        out.indices.assign(size_t(im.width) * size_t(im.height), 0);
        return im.height;
    }
    void Row(const Image& im, int32_t y, const uint8_t* line, int32_t pixels)
    {
        std::memcpy(m_images.back().indices.data() + size_t(y) * size_t(im.width), line, size_t(pixels));
    }
    xkit::GifFault End(const Image&, DataEnd end, uint64_t pixels)
    {
        m_images.back().decoded = pixels;
        m_images.back().whole = end == DataEnd::Whole;
        return xkit::GifFault::None;
    }

private:
    std::vector<xkit::GifImageIndices>& m_images;
    const uint64_t m_maxPixels;
};

} // namespace

} // namespace xkit::gif

namespace xkit {

using namespace xkit::gif;

GifFault ReadGifImages(const uint8_t* data, size_t size, std::vector<GifImageIndices>& images, uint64_t maxImagePixels)
{
    images.clear();
    IndexReader reader(images, maxImagePixels);
    int32_t loops = CxImage::kNoGifLoops;
    return Walk(data, size, reader, loops);
}

} // namespace xkit
