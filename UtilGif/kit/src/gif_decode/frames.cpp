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

// Rows of an image on a screen of width x height, counted from its top: none beside or below it.
int32_t VisibleRows(const Image& im, int32_t width, int32_t height)
{
    if (im.left >= width || im.top >= height)
        return 0;
    return std::min(im.height, height - im.top);
}

// Whether an image counts as showing a pixel; a file none of whose images does is refused.
bool ShowsPixel(const Image& im, DataEnd end, uint64_t pixels)
{
    return end == DataEnd::Whole || pixels > 0 || im.width == 0 || im.height == 0;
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
        m_anyPixel |= ShowsPixel(im, end, pixels);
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

    int32_t Visible(const Image& im) const { return VisibleRows(im, m_cv.width, m_cv.height); }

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
    case GifFault::Paused:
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

// --- One frame at a time ------------------------------------------------------------------

namespace xkit::gif {

namespace {

// The file read a part at a time as the walk needs it: the window holds what the walk has not
// consumed, and at most one image's data sub-blocks, which the LZW reader reads in place.
class StreamWindow final : public BlockSource {
public:
    StreamWindow(CxFile& stream, FrameBudget& budget)
        : m_stream(stream)
        , m_budget(budget)
    {
    }
    ~StreamWindow() { m_budget.Give(m_taken); }
    StreamWindow(const StreamWindow&) = delete;
    StreamWindow& operator=(const StreamWindow&) = delete;

    bool Fetch(size_t keep, size_t wanted, const uint8_t*& data, size_t& size) override
    {
        m_bytes.erase(m_bytes.begin(), m_bytes.begin() + std::ptrdiff_t(std::min(keep, m_bytes.size())));
        const size_t need = m_bytes.size() + wanted;
        if (!m_ended && m_bytes.size() < need && Grow(std::max(need, m_bytes.size() + kChunkBytes))) {
            while (!m_ended && m_bytes.size() < m_bytes.capacity()) {
                const size_t used = m_bytes.size();
                const size_t room = std::min<size_t>(m_bytes.capacity() - used, UINT32_MAX);
                m_bytes.resize(used + room);
                const uint32_t got = m_stream.Read(m_bytes.data() + used, 1, static_cast<uint32_t>(room));
                m_bytes.resize(used + std::min<size_t>(got, room));
                // A short read is how a stream shows its end.
                m_ended = got < room;
            }
        }
        data = m_bytes.data();
        size = m_bytes.size();
        return size >= wanted;
    }

    bool OverBudget() const { return m_overBudget; }

private:
    static constexpr size_t kChunkBytes = 64 * 1024;

    bool Grow(size_t capacity)
    {
        if (capacity <= m_bytes.capacity())
            return true;
        const uint64_t bytes = FrameBudget::Block(capacity);
        if (!m_budget.Take(bytes)) {
            m_overBudget = true;
            return false;
        }
        m_bytes.reserve(capacity);
        m_budget.Give(m_taken);
        m_taken = bytes;
        return true;
    }

    CxFile& m_stream;
    FrameBudget& m_budget;
    std::vector<uint8_t> m_bytes;
    uint64_t m_taken = 0;
    bool m_ended = false;
    bool m_overBudget = false;
};

// Has the walk stop after every image it stores, so that its frames leave one at a time.
class PausingSink {
public:
    explicit PausingSink(Compositor& compositor)
        : m_compositor(compositor)
    {
    }
    GifFault Screen(int32_t width, int32_t height, const Table& global)
    {
        return m_compositor.Screen(width, height, global);
    }
    int32_t Begin(const Image& im) { return m_compositor.Begin(im); }
    void Row(const Image& im, int32_t y, const uint8_t* line, int32_t pixels) { m_compositor.Row(im, y, line, pixels); }
    // A cut image ends the walk: the walk's own fault for it must not be lost to a pause.
    GifFault End(const Image& im, DataEnd end, uint64_t pixels)
    {
        const GifFault fault = m_compositor.End(im, end, pixels);
        return fault == GifFault::None && end != DataEnd::Cut ? GifFault::Paused : fault;
    }

private:
    Compositor& m_compositor;
};

// The walk that counts a file's frames: what the compositor would store, decided as it decides
// (images until one shows a pixel are decoded, none is drawn), and the screen's size, which every
// frame has. It holds no canvas.
class Counter {
public:
    GifFault Screen(int32_t w, int32_t h, const Table&)
    {
        width = w;
        height = h;
        return GifFault::None;
    }
    int32_t Begin(const Image& im) { return m_anyPixel ? 0 : VisibleRows(im, width, height); }
    void Row(const Image&, int32_t, const uint8_t*, int32_t) { }
    GifFault End(const Image& im, DataEnd end, uint64_t pixels)
    {
        ++images;
        m_anyPixel |= ShowsPixel(im, end, pixels);
        return GifFault::None;
    }
    // As Compositor::Finish: a well-formed file without images is one frame, its empty screen.
    GifFault Finish(GifFault walk)
    {
        if (width == 0)
            return walk;
        if (images == 0) {
            if (walk != GifFault::None)
                return walk;
            images = 1;
            return GifFault::None;
        }
        return m_anyPixel ? GifFault::None : GifFault::NoPixels;
    }

    int32_t width = 0;
    int32_t height = 0;
    uint64_t images = 0;

private:
    bool m_anyPixel = false;
};

uint64_t PictureBytes(const CxImage& image)
{
    const uint64_t pixels = uint64_t(image.GetWidth()) * image.GetHeight();
    return FrameBudget::Block(pixels * (image.GetBpp() / 8)) + (image.AlphaIsValid() ? FrameBudget::Block(pixels) : 0)
        + CxImageHelper::kPictureOverheadBytes;
}

} // namespace

} // namespace xkit::gif

namespace CxImageHelper {

using namespace xkit::gif;
using xkit::GifFault;

// One pass over the file, walked as far as the frames asked for: its window (or the bytes held
// whole), the walk's state and the compositor.
struct Pass {
    Pass(const uint8_t* data, size_t size, CxFile* stream, FrameBudget& budget, uint64_t first, uint64_t last)
        : window(stream != nullptr ? std::make_unique<StreamWindow>(*stream, budget) : nullptr)
        , state(Blocks(data, size, window.get()))
        , compositor(budget, first, last)
    {
    }
    std::unique_ptr<StreamWindow> window;
    WalkState state;
    Compositor compositor;
    int32_t loops = CxImage::kNoGifLoops; // the count's walk already has the file's
    bool ended = false;
};

class GifFrames::Impl {
public:
    Impl() = default;
    ~Impl()
    {
        Drop();
        if (m_budget != nullptr) {
            for (const CxImage& frame : m_kept)
                m_budget->Give(PictureBytes(frame));
            if (m_held.capacity() > 0)
                m_budget->Give(FrameBudget::Block(m_held.capacity()));
        }
    }
    Impl(const Impl&) = delete;
    Impl& operator=(const Impl&) = delete;

    bool Open(CxFile* stream, FrameBudget& budget)
    {
        m_budget = &budget;
        if (stream == nullptr)
            return Fail(CxStatus::InvalidArgument);
        // A memory stream already holds the bytes, and one that cannot tell where it stands cannot
        // be sought back to it: both are read from bytes in hand, consumed as a read would.
        auto* mem = dynamic_cast<CxMemFile*>(stream);
        const int32_t pos = stream->Tell();
        if (mem != nullptr && pos >= 0 && static_cast<size_t>(pos) <= mem->Data().size()) {
            m_data = mem->Data().data() + pos;
            m_size = mem->Data().size() - static_cast<size_t>(pos);
            mem->Seek(0, 2);
        } else if (pos < 0) {
            if (xkit::ReadAllWithin(*stream, m_held, budget) != CxStatus::Ok)
                return Fail(CxStatus::TooLarge);
            m_data = m_held.data();
            m_size = m_held.size();
        } else {
            m_stream = stream;
            m_start = pos;
        }

        // The walk that counts: only what tells whether the file shows a pixel is decoded.
        uint64_t images = 0;
        {
            std::unique_ptr<StreamWindow> window
                = m_stream != nullptr ? std::make_unique<StreamWindow>(*m_stream, budget) : nullptr;
            WalkState state(Blocks(m_data, m_size, window.get()));
            Counter counter;
            const GifFault fault = counter.Finish(Walk(state, counter, m_loops));
            if (fault != GifFault::None)
                return Fail(window && window->OverBudget() ? CxStatus::TooLarge : ToStatus(fault));
            images = counter.images;
            m_width = static_cast<uint32_t>(counter.width);
            m_height = static_cast<uint32_t>(counter.height);
        }
        if (images == 0 || images > uint64_t(INT32_MAX))
            return Fail(CxStatus::TooLarge);
        if (m_stream != nullptr && !m_stream->Seek(m_start, 0))
            return Fail(CxStatus::Truncated);
        m_count = static_cast<int32_t>(images);
        const uint64_t perFrame = 4 * uint64_t(m_width) * m_height + CxImageHelper::kPictureOverheadBytes;
        m_keep = uint64_t(m_count) <= GifFrames::kKeepBytes / perFrame;
        return true;
    }

    const CxImage* Frame(int32_t index)
    {
        if (index < 0 || index >= m_count)
            return nullptr;
        if (m_keep && size_t(index) < m_kept.size())
            return &m_kept[size_t(index)];
        if (!m_keep && index == m_made - 1)
            return &m_current;
        if (index < m_made && !Restart())
            return nullptr;
        while (m_made <= index) {
            if (!Next())
                return nullptr;
        }
        return m_keep ? &m_kept[size_t(index)] : &m_current;
    }

    int32_t m_count = 0;
    uint32_t m_width = 0;
    uint32_t m_height = 0;
    bool m_keep = false;
    CxStatus m_status = CxStatus::Ok;

private:
    bool Fail(CxStatus status)
    {
        m_status = status == CxStatus::Ok ? CxStatus::Corrupt : status;
        m_count = 0;
        return false;
    }

    // The current frame given back, and the pass left.
    void Drop()
    {
        if (m_budget != nullptr && m_current.IsValid())
            m_budget->Give(PictureBytes(m_current));
        m_current = CxImage();
        m_pass.reset();
    }

    bool Restart()
    {
        Drop();
        m_made = 0;
        if (m_stream != nullptr && !m_stream->Seek(m_start, 0))
            return Fail(CxStatus::Truncated);
        return true;
    }

    // The frame after the last one made.
    bool Next()
    {
        if (!m_pass)
            m_pass = std::make_unique<Pass>(m_data, m_size, m_stream, *m_budget, 0, UINT64_MAX);
        Pass& pass = *m_pass;
        std::deque<CxImage>& frames = pass.compositor.Frames();
        while (frames.empty() && !pass.ended) {
            PausingSink sink(pass.compositor);
            const GifFault fault = Walk(pass.state, sink, pass.loops);
            if (fault != GifFault::Paused) {
                pass.ended = true;
                const GifFault finished = pass.compositor.Finish(fault);
                if (finished != GifFault::None || (pass.window && pass.window->OverBudget()))
                    return Fail(pass.window && pass.window->OverBudget() ? CxStatus::TooLarge : ToStatus(finished));
            }
        }
        if (frames.empty())
            return Fail(CxStatus::Truncated); // fewer frames than the count: the file changed
        CxImage frame = std::move(frames.front());
        frames.pop_front();
        frame.SetGifLoops(m_loops);
        CxImageAccess::NumFrames(frame) = m_count;
        if (m_keep) {
            m_kept.push_back(std::move(frame));
        } else {
            if (m_current.IsValid())
                m_budget->Give(PictureBytes(m_current));
            m_current = std::move(frame);
        }
        ++m_made;
        return true;
    }

    FrameBudget* m_budget = nullptr;
    CxFile* m_stream = nullptr; // read again for each pass; null when the bytes are in hand
    int32_t m_start = 0;
    const uint8_t* m_data = nullptr;
    size_t m_size = 0;
    std::vector<uint8_t> m_held; // a stream that cannot be sought back, read whole
    int32_t m_loops = CxImage::kNoGifLoops;
    std::unique_ptr<Pass> m_pass;
    int32_t m_made = 0; // frames made in this pass
    CxImage m_current;
    std::vector<CxImage> m_kept;
};

GifFrames::GifFrames()
    : m_impl(std::make_unique<Impl>())
{
}

GifFrames::~GifFrames() = default;

bool GifFrames::Open(CxFile* stream, FrameBudget& budget)
{
    return m_impl->Open(stream, budget);
}

int32_t GifFrames::Count() const
{
    return m_impl->m_count;
}

CxStatus GifFrames::Status() const
{
    return m_impl->m_status;
}

uint32_t GifFrames::Width() const
{
    return m_impl->m_count > 0 ? m_impl->m_width : 0;
}

uint32_t GifFrames::Height() const
{
    return m_impl->m_count > 0 ? m_impl->m_height : 0;
}

const CxImage* GifFrames::Frame(int32_t index)
{
    return m_impl->Frame(index);
}

} // namespace CxImageHelper
