// GIF decoding (GIF87a and GIF89a): one walk over the blocks, each image decoded with our own LZW
// reader and composited at the logical screen's size, one frame per image, as browsers play it.
//
// Handles: 1- to 8-bit images, global and local colour tables (with none at all, every pixel is
// opaque black), interlacing, the graphic control extension (delay as stored, transparent index,
// disposal 0-3; 4-7 act as 0), NETSCAPE2.0 and ANIMEXTS1.0 loop counts, images partly or wholly
// outside the screen (clipped), comments, plain text (not rendered) and other extensions (skipped).
// An index past the colour table is opaque black, as Chromium shows it.
// Damage keeps the pixels that arrived: an image whose data is cut or breaks LZW's rules shows
// its pixels up to there, and decoding goes on with the next block when the sub-blocks still
// lead to it; a file that ends stops there. An image counts as a frame once its descriptor and
// colour table are whole.
// Refuses, each with a GifFault: no signature, a screen of zero size or over the pixel cap, a file
// whose images all broke before their first pixel, and frames past the caller's budget.

#include <UtilGif/kit/src/gif_decode.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <deque>
#include <memory>
#include <utility>
#include <vector>

#include <UtilGif/kit/src/access.h>
#include <UtilGif/kit/src/codecs.h>
#include <UtilGif/kit/src/gif_decode/block_walk.h>
#include <UtilGif/kit/src/gif_decode/canvas.h>
#include <UtilGif/kit/src/gif_decode/indexing.h>
#include <UtilGif/kit/ximagehelper.h>
#include <UtilGif/kit/xmemfile.h>

namespace xkit::gif {

namespace {

using CxImageHelper::FrameBudget;

struct Frame {
    uint16_t delay = 0;
    uint8_t disposal = 0;
    int32_t transIndex = -1;
    const Table* table = nullptr;
};

void ToQuad(uint32_t c, RGBQUAD& q)
{
    q.rgbRed = static_cast<uint8_t>(c >> 16);
    q.rgbGreen = static_cast<uint8_t>(c >> 8);
    q.rgbBlue = static_cast<uint8_t>(c);
    q.rgbReserved = 0;
}

// Stores the canvas as a picture: indexed on the frame's table when every visible pixel has a
// colour of it and a transparent entry is free, as toIndexed(trans, numColors, pixels) finds
// (ToIndexed's contract); 24-bit with alpha otherwise. False, with out untouched, when the budget
// cannot hold it.
template <typename ToIndices>
bool StoreFrame(
    const Canvas& cv, const Frame& f, CxImageHelper::FrameBudget& budget, ToIndices&& toIndexed, CxImage& out)
{
    const size_t n = cv.rgba.size();
    const Table* t = f.table;
    const uint32_t tableSize = t ? t->size : 0;
    int32_t trans = (f.transIndex >= 0 && static_cast<uint32_t>(f.transIndex) < tableSize) ? f.transIndex : -1;
    uint32_t numColors = 0;
    // One byte a pixel first; a frame that needs colour takes four more and gives the one back.
    const uint64_t indexBytes = FrameBudget::Block(n);
    const uint64_t colourBytes = FrameBudget::Block(3 * uint64_t(n)) + FrameBudget::Block(n);
    if (!budget.Take(indexBytes + CxImageHelper::kPictureOverheadBytes))
        return false;
    std::vector<uint8_t> pixels;
    const bool indexed = tableSize > 0 && toIndexed(trans, numColors, pixels);
    if (!indexed && !budget.Take(colourBytes)) {
        budget.Give(indexBytes + CxImageHelper::kPictureOverheadBytes);
        return false;
    }

    CxImageAccess::Width(out) = cv.width;
    CxImageAccess::Height(out) = cv.height;
    CxImageAccess::Type(out) = CXIMAGE_FORMAT_GIF;
    out.SetFrameDelay(f.delay);
    out.SetGifDisposal(f.disposal);
    auto& alpha = CxImageAccess::Alpha(out);
    auto& palette = CxImageAccess::Palette(out);
    alpha.clear();
    if (indexed) {
        CxImageAccess::Bpp(out) = 8;
        CxImageAccess::Stride(out) = static_cast<uint32_t>(cv.width);
        CxImageAccess::Pixels(out).swap(pixels);
        palette.assign(256, RGBQUAD { 0, 0, 0, 0 });
        for (uint32_t k = 0; k < tableSize; ++k)
            ToQuad(t->rgba[k], palette[k]);
        CxImageAccess::NumColors(out) = numColors;
        CxImageAccess::TransIndex(out) = trans;
        if (trans >= 0)
            out.SetTransColor(palette[static_cast<size_t>(trans)]);
        return true;
    }
    pixels.clear();
    pixels.shrink_to_fit();
    budget.Give(indexBytes);
    CxImageAccess::Bpp(out) = 24;
    CxImageAccess::Stride(out) = static_cast<uint32_t>(cv.width) * 3;
    std::vector<uint8_t> rgb(n * 3);
    bool transparent = false;
    for (size_t i = 0; i < n; ++i) {
        const uint32_t c = cv.rgba[i];
        rgb[i * 3] = static_cast<uint8_t>(c);
        rgb[i * 3 + 1] = static_cast<uint8_t>(c >> 8);
        rgb[i * 3 + 2] = static_cast<uint8_t>(c >> 16);
        transparent |= c == 0;
    }
    CxImageAccess::Pixels(out).swap(rgb);
    palette.clear();
    CxImageAccess::NumColors(out) = 0;
    CxImageAccess::TransIndex(out) = -1;
    if (transparent) {
        alpha.resize(n);
        for (size_t i = 0; i < n; ++i)
            alpha[i] = cv.rgba[i] == 0 ? 0 : 255;
    } else {
        budget.Give(FrameBudget::Block(n));
    }
    return true;
}

// Composites each image over what the ones before it left, as a browser plays the file, and
// stores images first .. last as frames. Past last it only counts, decoding nothing unless no
// image so far has shown a pixel (a file whose images all broke at once is refused).
class Compositor {
public:
    Compositor(FrameBudget& budget, uint64_t first, uint64_t last)
        : m_budget(budget)
        , m_first(first)
        , m_last(last)
    {
    }
    ~Compositor() { m_budget.Give(m_canvasBytes); }
    Compositor(const Compositor&) = delete;
    Compositor& operator=(const Compositor&) = delete;

    xkit::GifFault Screen(int32_t width, int32_t height, const Table& global)
    {
        const uint64_t bytes = CanvasBytes(uint64_t(width) * uint64_t(height));
        if (!m_budget.Take(bytes))
            return xkit::GifFault::OverBudget;
        m_canvasBytes = bytes;
        m_cv.Reset(width, height);
        m_global = global;
        return xkit::GifFault::None;
    }

    int32_t Begin(const Image& im)
    {
        m_own = false;
        m_draw = im.index <= m_last;
        if (!m_draw)
            return m_anyPixel ? 0 : Visible(im);
        if (im.index > 0) {
            if (m_previous.control.disposal == kDisposeBackground)
                m_cv.Clear(m_previous.left, m_previous.top, m_previous.width, m_previous.height);
            else if (m_previous.control.disposal == kDisposePrevious)
                std::swap(m_cv, m_saved);
        }
        if (im.localTable && im.table->id == 1 && im.index > 0) {
            // Table ids are about to be reused.
            m_cv.ForgetTables();
            m_saved.ForgetTables();
        }
        if (im.control.disposal == kDisposePrevious) {
            if (m_saved.rgba.empty()) {
                const uint64_t bytes = CanvasBytes(m_cv.rgba.size());
                if (!m_budget.Take(bytes)) {
                    m_fault = xkit::GifFault::OverBudget;
                    return 0;
                }
                m_canvasBytes += bytes;
            }
            m_saved = m_cv;
        }
        m_previous = im;
        const int32_t visible = Visible(im);
        m_arrived.assign(size_t(visible), 0);
        // Over nothing, an image that covers the screen is its own frame: its indices are kept
        // as they arrive, stored as they are and drawn only when a later image shows them.
        m_own = m_cv.empty && im.left == 0 && im.top == 0 && im.width == m_cv.width && im.height == m_cv.height
            && im.table->size > 0;
        if (m_own)
            m_image.resize(m_cv.rgba.size());
        return visible;
    }

    void Row(const Image& im, int32_t y, const uint8_t* line, int32_t pixels)
    {
        if (!m_draw)
            return;
        if (m_own)
            std::memcpy(m_image.data() + size_t(y) * size_t(im.width), line, size_t(pixels));
        else
            DrawRow(m_cv, *im.table, im.control.transIndex, im.left, im.top + y, line, pixels);
        if (size_t(y) < m_arrived.size())
            m_arrived[size_t(y)] = pixels;
    }

    xkit::GifFault End(const Image& im, DataEnd end, uint64_t pixels)
    {
        ++m_images;
        m_anyPixel |= end == DataEnd::Whole || pixels > 0 || im.width == 0 || im.height == 0;
        // Only an image left in place is seen by the next: disposal 2 of one that covers the screen
        // clears it all, and 3 brings back the nothing below it.
        const bool shown = im.control.disposal == kDisposeNone || im.control.disposal == kDisposeKeep;
        bool drawn = false;
        auto draw = [&]() {
            for (size_t y = 0; y < m_arrived.size(); ++y)
                DrawRow(m_cv, *im.table, im.control.transIndex, 0, int32_t(y), m_image.data() + y * size_t(im.width),
                    m_arrived[y]);
            drawn = true;
        };
        // No image after the last asked for is drawn, so nothing needs it there.
        if (m_own && shown && im.index < m_last)
            draw();
        if (m_fault != xkit::GifFault::None)
            return m_fault;
        // Pixels of the image that never arrived show nothing, whatever was under them: so a
        // browser shows an image cut short, and so do the frames after it.
        if (m_draw && end != DataEnd::Whole)
            for (size_t y = 0; y < m_arrived.size(); ++y)
                if (m_arrived[y] < im.width)
                    m_cv.Clear(im.left + m_arrived[y], im.top + int32_t(y), im.width - m_arrived[y], 1);
        if (im.index < m_first || im.index > m_last)
            return m_fault;
        Frame f;
        f.delay = im.control.delay;
        f.disposal = im.control.disposal;
        f.transIndex = im.control.transIndex;
        f.table = im.table;
        if (!m_own)
            return StoreCanvas(f);
        return Store(f, [&](int32_t& trans, uint32_t& numColors, std::vector<uint8_t>& out) {
            if (OwnIndices(*im.table, im.control.transIndex, m_arrived, size_t(im.width), trans, numColors, m_image)) {
                out.swap(m_image);
                return true;
            }
            // ToIndexed fails on the drawn canvas too, which the 24-bit picture is made from.
            if (!drawn)
                draw();
            return false;
        });
    }

    // After the walk: the frames, or why there are none. A well-formed file without images
    // shows its empty screen.
    xkit::GifFault Finish(xkit::GifFault walk)
    {
        using xkit::GifFault;
        if (walk == GifFault::OverBudget || m_cv.rgba.empty())
            return walk;
        if (m_images == 0) {
            if (walk != GifFault::None)
                return walk;
            m_images = 1;
            Frame f;
            f.table = &m_global;
            return m_first == 0 ? StoreCanvas(f) : GifFault::None;
        }
        return m_anyPixel ? GifFault::None : GifFault::NoPixels;
    }

    uint64_t Images() const { return m_images; }
    std::deque<CxImage>& Frames() { return m_frames; }

private:
    // The working canvas keeps colour and a tag a pixel, a block each.
    static uint64_t CanvasBytes(uint64_t pixels) { return 2 * FrameBudget::Block(pixels * sizeof(uint32_t)); }

    int32_t Visible(const Image& im) const
    {
        if (im.left >= m_cv.width || im.top >= m_cv.height)
            return 0;
        return std::min(im.height, m_cv.height - im.top);
    }

    template <typename ToIndices> xkit::GifFault Store(const Frame& f, ToIndices&& toIndexed)
    {
        m_frames.emplace_back();
        if (StoreFrame(m_cv, f, m_budget, toIndexed, m_frames.back()))
            return xkit::GifFault::None;
        m_frames.pop_back();
        return xkit::GifFault::OverBudget;
    }
    xkit::GifFault StoreCanvas(const Frame& f)
    {
        return Store(f, [&](int32_t& trans, uint32_t& numColors, std::vector<uint8_t>& pixels) {
            return ToIndexed(m_cv, *f.table, trans, numColors, pixels);
        });
    }

    FrameBudget& m_budget;
    const uint64_t m_first;
    const uint64_t m_last;
    uint64_t m_canvasBytes = 0; // the canvas and its saved copy, given back when done
    Canvas m_cv;
    Canvas m_saved; // for "restore to previous"
    Table m_global;
    Image m_previous; // its disposal applies before the next image is drawn
    bool m_draw = false;
    std::vector<int32_t> m_arrived; // pixels drawn in each of the current image's visible rows
    bool m_own = false; // the current image is kept as its indices in m_image, not drawn
    std::vector<uint8_t> m_image;
    bool m_anyPixel = false;
    uint64_t m_images = 0;
    xkit::GifFault m_fault = xkit::GifFault::None;
    // Grows without reallocating: each picture object is counted twice (here and in the array
    // LoadGifFrames returns), which a vector's regrowth would pass.
    std::deque<CxImage> m_frames;
};

CxStatus ToStatus(xkit::GifFault fault)
{
    using xkit::GifFault;
    switch (fault) {
    case GifFault::None:
        return CxStatus::Ok;
    case GifFault::NotGif:
        return CxStatus::UnknownFormat;
    case GifFault::ScreenTooLarge:
    case GifFault::OverBudget:
        return CxStatus::TooLarge;
    case GifFault::CutScreen:
    case GifFault::CutBlock:
    case GifFault::CutData:
        return CxStatus::Truncated;
    case GifFault::ZeroScreen:
    case GifFault::BadBlock:
    case GifFault::NoPixels:
        return CxStatus::Corrupt;
    }
    return CxStatus::Corrupt;
}

} // namespace

} // namespace xkit::gif

namespace xkit {

using namespace xkit::gif;

CxStatus DecodeGif(const uint8_t* data, size_t size, int32_t frame, CxImage& out)
{
    if (frame < 0)
        return CxStatus::InvalidArgument;
    // The bytes the caller holds count against this call too.
    FrameBudget budget;
    if (!budget.Take(size))
        return CxStatus::TooLarge;
    Compositor compositor(budget, uint64_t(frame), uint64_t(frame));
    int32_t loops = CxImage::kNoGifLoops;
    const GifFault fault = compositor.Finish(Walk(data, size, compositor, loops));
    if (fault != GifFault::None)
        return ToStatus(fault);
    if (compositor.Frames().empty())
        return CxStatus::InvalidArgument; // fewer frames than that
    const int32_t wanted = out.GetFrame();
    out = std::move(compositor.Frames().front());
    out.SetFrame(wanted);
    out.SetGifLoops(loops);
    CxImageAccess::NumFrames(out) = static_cast<int32_t>(std::min<uint64_t>(compositor.Images(), INT32_MAX));
    return CxStatus::Ok;
}

CxImage* LoadGifFrames(const uint8_t* data, size_t size, FrameBudget& budget, int& count)
{
    count = 0;
    std::deque<CxImage> frames;
    int32_t loops = CxImage::kNoGifLoops;
    {
        Compositor compositor(budget, 0, UINT64_MAX);
        if (compositor.Finish(Walk(data, size, compositor, loops)) != GifFault::None)
            return nullptr;
        frames.swap(compositor.Frames());
    }
    if (frames.empty() || frames.size() > size_t(INT32_MAX))
        return nullptr;
    const int n = static_cast<int>(frames.size());
    std::unique_ptr<CxImage[]> array(new CxImage[size_t(n)]);
    for (int i = 0; i < n; ++i) {
        array[i] = std::move(frames[size_t(i)]);
        array[i].SetGifLoops(loops);
        CxImageAccess::NumFrames(array[i]) = n;
    }
    count = n;
    return array.release();
}

} // namespace xkit

namespace CxImageHelper {

CxImage* LoadGif(CxFile* stream, int& count, FrameBudget& budget)
{
    count = 0;
    if (stream == nullptr)
        return nullptr;
    // A memory stream already holds the bytes: read them in place, and consume them as a read would.
    auto* mem = dynamic_cast<CxMemFile*>(stream);
    const int32_t pos = mem ? mem->Tell() : -1;
    if (mem != nullptr && pos >= 0 && static_cast<size_t>(pos) <= mem->Data().size()) {
        const uint8_t* data = mem->Data().data() + pos;
        const size_t size = mem->Data().size() - static_cast<size_t>(pos);
        mem->Seek(0, 2);
        return xkit::LoadGifFrames(data, size, budget, count);
    }
    std::vector<uint8_t> bytes;
    if (xkit::ReadAllWithin(*stream, bytes, budget) != CxStatus::Ok)
        return nullptr;
    CxImage* frames = xkit::LoadGifFrames(bytes.data(), bytes.size(), budget, count);
    budget.Give(FrameBudget::Block(bytes.capacity()));
    return frames;
}

CxImage* LoadGif(CxFile* stream, int& count)
{
    FrameBudget budget;
    return LoadGif(stream, count, budget);
}

} // namespace CxImageHelper
