// GIF encoding (GIF89a): one picture, or an animation of full-canvas frames.
//
// Indexed frames are written with their own palette; 24-bit frames are first reduced to 256
// colours by the kit's quantiser with error diffusion, on a copy. Each colour table is the smallest
// power of two that holds the palette in use (and every index the pixels and the transparent
// entry use). An animation shares one global table when every frame has the same one, and gives
// each frame a local table otherwise. Every animation frame gets a graphic control block (delay,
// disposal, transparent index) and the animation a NETSCAPE2.0 loop count; a single picture gets a
// control block only when it has a delay or transparency. Frames are written whole at (0, 0): no
// frame differencing. Refuses a missing or empty frame and any depth but 8 and 24 bits. giflib
// writes the blocks; the LZW data is made here (giflib's own coder looks every string up in a
// slow hash table). The file is built in memory and written with one Write, only when complete.

#include <UtilGif/kit/ximagegif.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <new>
#include <vector>

#include <gif_lib.h>

#include <UtilGif/kit/src/access.h>
#include <UtilGif/kit/src/codecs.h>

namespace {

// Delays, loop counts and screen sizes are 16-bit fields.
constexpr uint32_t kMaxField = 0xFFFF;
// Disposal is a 3-bit field.
constexpr int32_t kMaxDisposal = 7;

// Where giflib's output goes. An exception must not unwind through giflib's C frames, so running
// out of memory is noted here and rethrown once giflib has returned.
struct Sink
{
    std::vector<uint8_t> bytes;
    bool outOfMemory = false;
};

int WriteMem(GifFileType* gif, const GifByteType* buf, int len)
{
    auto* sink = static_cast<Sink*>(gif->UserData);
    if (len <= 0)
        return 0;
    try {
        sink->bytes.insert(sink->bytes.end(), buf, buf + len);
    } catch (const std::bad_alloc&) {
        sink->outOfMemory = true;
        return 0;
    }
    return len;
}

struct EncoderCloser
{
    void operator()(GifFileType* gif) const
    {
        int error = 0;
        EGifCloseFile(gif, &error);
    }
};
using EncoderHandle = std::unique_ptr<GifFileType, EncoderCloser>;

struct MapDeleter
{
    void operator()(ColorMapObject* map) const { GifFreeMapObject(map); }
};
using MapHandle = std::unique_ptr<ColorMapObject, MapDeleter>;

// One frame as it is written: indexed pixels, a table and a transparent index.
struct Prepared
{
    std::unique_ptr<CxImage> reduced;  // a 24-bit frame's indexed copy
    const CxImage* indexed = nullptr;  // the frame itself, or reduced
    uint32_t tableSize = 0;            // a power of two, 2 to 256
    int32_t transIndex = -1;
    uint16_t delay = 0;
};

// GIF89a's variable-length LZW: codes up to 12 bits, least significant bit first, in sub-blocks
// of at most 255 bytes (each led by its length), a clear code first and whenever the table
// fills, and the end code last. The string table maps (prefix code, next index) to its code by
// open addressing, cleared with the code table.
class LzwCoder
{
public:
    // The sub-blocks of `count` indices (each below 2^minCodeSize), appended to `out`.
    void Encode(const uint8_t* pixels, size_t count, int minCodeSize, std::vector<uint8_t>& out)
    {
        m_out = &out;
        m_blockStart = out.size();
        out.push_back(0);
        m_bits = 0;
        m_pending = 0;
        const uint32_t clear = 1u << minCodeSize;
        const uint32_t mask = clear - 1;
        m_codeSize = minCodeSize + 1;
        uint32_t next = clear + 2;
        Clear();
        Put(clear);
        uint32_t prefix = pixels[0] & mask;
        for (size_t i = 1; i < count; ++i) {
            const uint32_t c = pixels[i] & mask;
            const uint32_t key = prefix << 8 | c;
            uint32_t slot = (key * 2654435761u) >> (32 - kSlotBits);
            while (m_keys[slot] != kEmpty && m_keys[slot] != key)
                slot = (slot + 1) & (kSlots - 1);
            if (m_keys[slot] == key) {
                prefix = m_codes[slot];
                continue;
            }
            Put(prefix);
            // The decoder widens its codes once the table reaches the next power of two.
            if (next == (1u << m_codeSize) && m_codeSize < kMaxCodeBits)
                ++m_codeSize;
            if (next >= kMaxCodes - 1) {  // one code early, as giflib clears: 4095 stays unused
                Put(clear);
                Clear();
                next = clear + 2;
                m_codeSize = minCodeSize + 1;
            } else {
                m_keys[slot] = key;
                m_codes[slot] = uint16_t(next++);
            }
            prefix = c;
        }
        Put(prefix);
        if (next == (1u << m_codeSize) && m_codeSize < kMaxCodeBits)
            ++m_codeSize;
        Put(clear + 1);
        if (m_bits > 0)
            Byte(uint8_t(m_pending));
        if (out.size() - m_blockStart == 1)
            out.pop_back();  // no bytes since the last full block
        else
            out[m_blockStart] = uint8_t(out.size() - m_blockStart - 1);
    }

private:
    static constexpr int kMaxCodeBits = 12;
    static constexpr uint32_t kMaxCodes = 1u << kMaxCodeBits;
    static constexpr int kSlotBits = 13;  // twice the codes: short probes
    static constexpr uint32_t kSlots = 1u << kSlotBits;
    static constexpr uint32_t kEmpty = 0xFFFFFFFFu;
    static constexpr size_t kBlockBytes = 255;

    void Clear() { std::fill(m_keys, m_keys + kSlots, kEmpty); }
    void Put(uint32_t code)
    {
        m_pending |= uint64_t(code) << m_bits;
        m_bits += m_codeSize;
        while (m_bits >= 8) {
            Byte(uint8_t(m_pending));
            m_pending >>= 8;
            m_bits -= 8;
        }
    }
    void Byte(uint8_t b)
    {
        m_out->push_back(b);
        if (m_out->size() - m_blockStart == kBlockBytes + 1) {
            (*m_out)[m_blockStart] = uint8_t(kBlockBytes);
            m_blockStart = m_out->size();
            m_out->push_back(0);
        }
    }

    uint32_t m_keys[kSlots];
    uint16_t m_codes[kSlots];
    std::vector<uint8_t>* m_out = nullptr;
    size_t m_blockStart = 0;
    uint64_t m_pending = 0;
    int m_bits = 0;
    int m_codeSize = 0;
};

uint32_t TableSizeFor(uint32_t entries)
{
    uint32_t size = 2;
    while (size < entries)
        size <<= 1;
    return size;
}

CxStatus Prepare(const CxImage* frame, int32_t forcedTrans, Prepared& p)
{
    if (frame == nullptr || !frame->IsValid())
        return CxStatus::NoImage;
    if (frame->GetBpp() != 8 && frame->GetBpp() != 24)
        return CxStatus::Unsupported;
    p.delay = static_cast<uint16_t>(std::min(frame->GetFrameDelay(), kMaxField));
    p.indexed = frame;
    if (frame->GetBpp() == 24) {
        p.reduced = std::make_unique<CxImage>(*frame);
        if (forcedTrans >= 0 && p.reduced->AlphaIsValid())
            p.reduced->SetTransIndex(forcedTrans);
        if (!p.reduced->DecreaseBpp(8, true) || !p.reduced->IsIndexed())
            return CxStatus::Unsupported;
        p.indexed = p.reduced.get();
    }
    const CxImage& im = *p.indexed;
    p.transIndex = forcedTrans >= 0 ? forcedTrans : im.GetTransIndex();
    if (p.transIndex > 255)
        p.transIndex = -1;
    const auto& pixels = CxImageAccess::Pixels(im);
    const uint8_t maxIndex = pixels.empty() ? 0 : *std::max_element(pixels.begin(), pixels.end());
    uint32_t entries = std::max<uint32_t>(im.GetNumColors(), uint32_t(maxIndex) + 1);
    if (p.transIndex >= 0)
        entries = std::max<uint32_t>(entries, uint32_t(p.transIndex) + 1);
    p.tableSize = TableSizeFor(entries);
    return CxStatus::Ok;
}

MapHandle MakeMap(const Prepared& p)
{
    std::vector<GifColorType> colours(p.tableSize, GifColorType{0, 0, 0});
    const RGBQUAD* pal = p.indexed->GetPalette();
    const uint32_t n = std::min<uint32_t>(p.tableSize, 256);
    for (uint32_t i = 0; i < n; ++i)
        colours[i] = GifColorType{pal[i].rgbRed, pal[i].rgbGreen, pal[i].rgbBlue};
    return MapHandle(GifMakeMapObject(static_cast<int>(p.tableSize), colours.data()));
}

bool SameTable(const Prepared& a, const Prepared& b)
{
    if (a.tableSize != b.tableSize)
        return false;
    const RGBQUAD* pa = a.indexed->GetPalette();
    const RGBQUAD* pb = b.indexed->GetPalette();
    for (uint32_t i = 0; i < a.tableSize; ++i)
        if (pa[i].rgbRed != pb[i].rgbRed || pa[i].rgbGreen != pb[i].rgbGreen || pa[i].rgbBlue != pb[i].rgbBlue)
            return false;
    return true;
}

struct Settings
{
    bool animation = false;  // control block on every frame and a loop count
    uint16_t loops = 0;
    uint8_t disposal = 0;
    bool localTables = false;
};

// The logical screen holds the largest frame; every frame sits at its top-left corner.
CxStatus WriteFile(GifFileType* gif, const std::vector<Prepared>& frames, const Settings& s, int32_t width,
                   int32_t height, bool shared)
{
    EGifSetGifVersion(gif, true);
    MapHandle global;
    if (shared) {
        global = MakeMap(frames.front());
        if (!global)
            return CxStatus::WriteFailed;
    }
    if (EGifPutScreenDesc(gif, width, height, 8, 0, global.get()) == GIF_ERROR)
        return CxStatus::WriteFailed;
    if (s.animation) {
        const uint8_t loops[3] = {1, static_cast<uint8_t>(s.loops & 0xFF), static_cast<uint8_t>(s.loops >> 8)};
        if (EGifPutExtensionLeader(gif, APPLICATION_EXT_FUNC_CODE) == GIF_ERROR ||
            EGifPutExtensionBlock(gif, 11, "NETSCAPE2.0") == GIF_ERROR ||
            EGifPutExtensionBlock(gif, 3, loops) == GIF_ERROR || EGifPutExtensionTrailer(gif) == GIF_ERROR)
            return CxStatus::WriteFailed;
    }

    std::vector<uint8_t> blocks;
    const auto coder = std::make_unique<LzwCoder>();
    for (const Prepared& p : frames) {
        const CxImage& im = *p.indexed;
        if (s.animation || p.delay > 0 || p.transIndex >= 0) {
            GraphicsControlBlock gcb;
            gcb.DisposalMode = s.disposal;
            gcb.UserInputFlag = false;
            gcb.DelayTime = p.delay;
            gcb.TransparentColor = p.transIndex >= 0 ? p.transIndex : NO_TRANSPARENT_COLOR;
            GifByteType block[4];
            EGifGCBToExtension(&gcb, block);
            if (EGifPutExtension(gif, GRAPHICS_EXT_FUNC_CODE, 4, block) == GIF_ERROR)
                return CxStatus::WriteFailed;
        }
        MapHandle local;
        if (!shared) {
            local = MakeMap(p);
            if (!local)
                return CxStatus::WriteFailed;
        }
        const int w = static_cast<int>(im.GetWidth());
        const int h = static_cast<int>(im.GetHeight());
        if (EGifPutImageDesc(gif, 0, 0, w, h, false, local.get()) == GIF_ERROR)
            return CxStatus::WriteFailed;
        // The code size giflib wrote after the descriptor: the table's bits, at least 2.
        const ColorMapObject* map = local ? local.get() : global.get();
        const int minCodeSize = std::max(map != nullptr ? map->BitsPerPixel : 8, 2);
        const auto& pixels = CxImageAccess::Pixels(im);
        blocks.clear();
        coder->Encode(pixels.data(), size_t(w) * size_t(h), minCodeSize, blocks);
        for (size_t at = 0; at < blocks.size(); at += size_t(blocks[at]) + 1)
            if ((at == 0 ? EGifPutCode(gif, minCodeSize, &blocks[at]) : EGifPutCodeNext(gif, &blocks[at])) == GIF_ERROR)
                return CxStatus::WriteFailed;
        if (EGifPutCodeNext(gif, nullptr) == GIF_ERROR)
            return CxStatus::WriteFailed;
    }
    return CxStatus::Ok;
}

CxStatus EncodeFrames(const std::vector<Prepared>& frames, const Settings& s, std::vector<uint8_t>& out)
{
    int32_t width = 0, height = 0;
    bool shared = !s.localTables;
    for (const Prepared& p : frames) {
        width = std::max(width, static_cast<int32_t>(p.indexed->GetWidth()));
        height = std::max(height, static_cast<int32_t>(p.indexed->GetHeight()));
        shared = shared && SameTable(p, frames.front());
    }
    if (width > int32_t(kMaxField) || height > int32_t(kMaxField))
        return CxStatus::TooLarge;
    Sink sink;
    int error = 0;
    EncoderHandle gif(EGifOpen(&sink, WriteMem, &error));
    if (!gif)
        return CxStatus::WriteFailed;
    CxStatus status = WriteFile(gif.get(), frames, s, width, height, shared);
    // Closing writes the trailer, and frees the encoder whatever happened.
    if (EGifCloseFile(gif.release(), &error) == GIF_ERROR && status == CxStatus::Ok)
        status = CxStatus::WriteFailed;
    if (sink.outOfMemory)
        throw std::bad_alloc();
    if (status == CxStatus::Ok)
        out.insert(out.end(), sink.bytes.begin(), sink.bytes.end());
    return status;
}

}  // namespace

namespace xkit {

CxStatus EncodeGif(const CxImage& image, std::vector<uint8_t>& out)
{
    std::vector<Prepared> frames(1);
    const CxStatus status = Prepare(&image, -1, frames[0]);
    if (status != CxStatus::Ok)
        return status;
    return EncodeFrames(frames, Settings(), out);
}

}  // namespace xkit

bool CxImageGIF::Encode(CxFile* fp, CxImage** pImages, int32_t pagecount, bool bLocalColorMap)
{
    CxImageAccess::SetStatus(*this, CxStatus::Ok);
    auto fail = [this](CxStatus s) {
        CxImageAccess::SetStatus(*this, s);
        return false;
    };
    if (fp == nullptr || pImages == nullptr || pagecount < 1)
        return fail(CxStatus::InvalidArgument);

    std::vector<Prepared> frames(static_cast<size_t>(pagecount));
    for (int32_t i = 0; i < pagecount; ++i) {
        const CxStatus s = Prepare(pImages[i], GetTransIndex(), frames[static_cast<size_t>(i)]);
        if (s != CxStatus::Ok)
            return fail(s);
    }
    Settings settings;
    settings.animation = true;
    settings.localTables = bLocalColorMap;
    settings.disposal = static_cast<uint8_t>(m_disposal >= 0 && m_disposal <= kMaxDisposal ? m_disposal : 0);
    int32_t loops = m_loops >= 0 ? m_loops : pImages[0]->GetGifLoops();
    if (loops < 0)
        loops = 0;  // none given: forever
    settings.loops = static_cast<uint16_t>(std::min<uint32_t>(static_cast<uint32_t>(loops), kMaxField));

    std::vector<uint8_t> out;
    const CxStatus s = EncodeFrames(frames, settings, out);
    if (s != CxStatus::Ok)
        return fail(s);
    if (out.size() > UINT32_MAX || fp->Write(out.data(), 1, static_cast<uint32_t>(out.size())) == 0)
        return fail(CxStatus::WriteFailed);
    return true;
}
