// GIF decoding (GIF87a and GIF89a): one walk over the blocks, each image decoded with our own LZW
// reader and composited at the logical screen's size, one frame per image, as browsers play it.
//
// Handles: 1- to 8-bit images, global and local colour tables (with none at all, every pixel is
// opaque black), interlacing, the graphic control extension (delay as stored, transparent index,
// disposal 0-3; 4-7 act as 0), NETSCAPE2.0 and ANIMEXTS1.0 loop counts, images partly or wholly
// outside the screen (clipped), comments, plain text (not rendered) and other extensions (skipped).
// An index past the colour table is opaque black, as Chromium shows it.
// Damage keeps the pixels that arrived: an image whose data is cut or breaks LZW's rules shows
// its pixels up to there (an interlaced first image, as Chromium shows it, with each whole row of
// its first three passes repeated over the rows below it that its pass stands for), and decoding goes on with the next
// block when the sub-blocks still lead to it; a file that ends stops there. An image counts as a frame once its
// descriptor and colour table are whole. Refuses, each with a GifFault: a signature other than GIF87a and GIF89a, a
// screen of zero size or over the pixel cap, a file whose images all broke before their first pixel, and frames past
// the caller's budget. A graphic control extension other than one 4-byte sub-block ends the file
// there, as in Chromium: refused when no image came before it.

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
        const xkit::GifFault kept = StoreKept(im.index <= m_last);
        if (kept != xkit::GifFault::None) {
            m_fault = kept;
            m_own = false;
            m_draw = false;
            return 0;
        }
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
        // A first image that is interlaced keeps its rows, clipped to the canvas, to repeat if it
        // is cut short; Chromium leaves a later one's missing rows transparent.
        m_rowWidth = im.index == 0 && im.interlaced && visible > 0 ? std::min(im.width, m_cv.width - im.left) : 0;
        m_rows.assign(size_t(m_rowWidth) * size_t(visible), 0);
        // Over nothing, an image that covers the screen is its own frame: its indices are kept
        // as they arrive, stored as they are and drawn only when a later image comes to show
        // them (see End).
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
        if (size_t(y) < m_arrived.size()) {
            m_arrived[size_t(y)] = pixels;
            if (m_rowWidth > 0)
                std::memcpy(&m_rows[size_t(y) * size_t(m_rowWidth)], line, size_t(std::min(pixels, m_rowWidth)));
        }
    }

    xkit::GifFault End(const Image& im, DataEnd end, uint64_t pixels)
    {
        ++m_images;
        m_anyPixel |= end == DataEnd::Whole || pixels > 0 || im.width == 0 || im.height == 0;
        if (m_draw && m_rowWidth > 0 && end != DataEnd::Whole)
            RepeatInterlacedRows(im);
        // Only an image left in place is seen by the next: disposal 2 of one that covers the screen
        // clears it all, and 3 brings back the nothing below it.
        const bool shown = im.control.disposal == kDisposeNone || im.control.disposal == kDisposeKeep;
        if (m_fault != xkit::GifFault::None)
            return m_fault;
        // Pixels of the image that never arrived show nothing, whatever was under them: so a
        // browser shows an image cut short, and so do the frames after it.
        if (m_draw && end != DataEnd::Whole)
            for (size_t y = 0; y < m_arrived.size(); ++y)
                if (m_arrived[y] < im.width)
                    m_cv.Clear(im.left + m_arrived[y], im.top + int32_t(y), im.width - m_arrived[y], 1);
        const bool stored = im.index >= m_first && im.index <= m_last;
        // An image kept as its indices that a later image may show waits for that image: it is
        // drawn only then, and stored then or at the end, so the last one is never drawn. No
        // image after the last asked for is drawn, so nothing needs it there.
        if (m_own && shown && im.index < m_last) {
            m_kept = im;
            m_keptTable = *im.table; // the walk reads the next local table over im's
            m_kept.table = &m_keptTable;
            m_keptStored = stored;
            m_hasKept = true;
            return xkit::GifFault::None;
        }
        if (!stored)
            return m_fault;
        if (!m_own)
            return StoreCanvas(FrameOf(im));
        return StoreOwn(im, false);
    }

    // After the walk: the frames, or why there are none. A well-formed file without images
    // shows its empty screen.
    xkit::GifFault Finish(xkit::GifFault walk)
    {
        using xkit::GifFault;
        if (walk == GifFault::OverBudget || m_cv.rgba.empty())
            return walk;
        const GifFault kept = StoreKept(false);
        if (kept != GifFault::None)
            return kept;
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
    // An interlaced first image cut short, as Chromium shows it: each row of passes 1 to 3 that arrived
    // whole stands for the 7, 3 or 1 rows below it until they arrive, so a pixel that never
    // arrived takes the one above it in the last whole row of the latest pass that covers it.
    void RepeatInterlacedRows(const Image& im)
    {
        const std::vector<int32_t> arrived = m_arrived;
        const int32_t rows = static_cast<int32_t>(arrived.size());
        const size_t rw = size_t(m_rowWidth);
        const auto whole = [&](int32_t y) { return arrived[size_t(y)] >= im.width; };
        static constexpr int32_t kPasses[3][3] = { { 2, 4, 1 }, { 4, 8, 3 }, { 0, 8, 7 } }; // start, step, rows
        for (int32_t y = 0; y < rows; ++y) {
            if (whole(y))
                continue;
            int32_t from = -1;
            for (const auto& pass : kPasses) {
                if (y < pass[0])
                    continue;
                const int32_t s = pass[0] + (y - pass[0]) / pass[1] * pass[1];
                if (s < y && y - s <= pass[2] && whole(s)) {
                    from = s;
                    break;
                }
            }
            if (from < 0)
                continue;
            const int32_t x0 = arrived[size_t(y)];
            uint8_t* row = &m_rows[size_t(y) * rw];
            if (x0 < m_rowWidth) {
                std::memcpy(row + x0, &m_rows[size_t(from) * rw + size_t(x0)], rw - size_t(x0));
                if (m_own)
                    std::memcpy(&m_image[size_t(y) * size_t(im.width) + size_t(x0)], row + x0, rw - size_t(x0));
                else
                    DrawRow(
                        m_cv, *im.table, im.control.transIndex, im.left + x0, im.top + y, row + x0, m_rowWidth - x0);
            }
            m_arrived[size_t(y)] = im.width;
        }
    }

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
    static Frame FrameOf(const Image& im)
    {
        Frame f;
        f.delay = im.control.delay;
        f.disposal = im.control.disposal;
        f.transIndex = im.control.transIndex;
        f.table = im.table;
        return f;
    }
    // The image kept in m_image, drawn over the empty canvas.
    void DrawOwn(const Image& im)
    {
        for (size_t y = 0; y < m_arrived.size(); ++y)
            DrawRow(m_cv, *im.table, im.control.transIndex, 0, int32_t(y), m_image.data() + y * size_t(im.width),
                m_arrived[y]);
    }
    // Stores the image kept in m_image as its frame; `drawn`: it is on the canvas already.
    xkit::GifFault StoreOwn(const Image& im, bool drawn)
    {
        return Store(FrameOf(im), [&](int32_t& trans, uint32_t& numColors, std::vector<uint8_t>& out) {
            if (OwnIndices(*im.table, im.control.transIndex, m_arrived, size_t(im.width), trans, numColors, m_image)) {
                out.swap(m_image);
                return true;
            }
            // ToIndexed fails on the drawn canvas too, which the 24-bit picture is made from.
            if (!drawn)
                DrawOwn(im);
            return false;
        });
    }
    // The image End kept waiting, once the next image comes (`draw`: and will be drawn) or the
    // walk has ended: drawn when asked, and stored when it is a frame asked for.
    xkit::GifFault StoreKept(bool draw)
    {
        if (!m_hasKept)
            return xkit::GifFault::None;
        m_hasKept = false;
        if (draw)
            DrawOwn(m_kept);
        return m_keptStored ? StoreOwn(m_kept, draw) : xkit::GifFault::None;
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
    int32_t m_rowWidth = 0; // of m_rows: an interlaced image's width within the canvas, else 0
    std::vector<uint8_t> m_rows; // its visible rows' indices as they arrived
    bool m_own = false; // the current image is kept as its indices in m_image, not drawn
    std::vector<uint8_t> m_image;
    // The last image kept in m_image, when it waits for the next image (see End), with a copy of
    // its table.
    bool m_hasKept = false;
    Image m_kept;
    Table m_keptTable;
    bool m_keptStored = false;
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
    case GifFault::BadControl:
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
