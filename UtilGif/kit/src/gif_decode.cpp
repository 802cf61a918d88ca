// GIF decoding (GIF87a and GIF89a) into pictures composited at the logical screen's size.
//
// Handles: 1- to 8-bit images, global and local colour tables (with none at all, every pixel is
// opaque black), interlacing, the graphic control extension (delay, transparent index, disposal
// 0-3; 4-7 act as 0), NETSCAPE2.0 and ANIMEXTS1.0 loop counts, images partly or wholly outside
// the screen (clipped), comments and other extensions (skipped).
// Frames: an image with a positive delay ends a frame and images without one are drawn into the
// frame that follows them; a file without any delay but with control blocks or a loop count shows
// one frame per image, and one with neither shows all its images as one still picture.
// Refuses: screens of zero size or beyond CxImage::kMaxSide / kMaxPixels, files whose frames would
// exceed the frame budget, and files without one complete image. Damage ends decoding with the
// frames before it, a damaged image keeping the rows it decoded: truncation, LZW codes past the
// dictionary, code sizes above 8, an index past the colour table, and a plain text extension
// (text we do not render). giflib reads the records (screen, extensions, descriptors, colour
// tables) and the LZW data is decoded here, straight into each row; the block structure is walked
// here first, so counting frames neither decompresses nor allocates.

#include <UtilGif/kit/ximagehelper.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <iterator>
#include <memory>
#include <vector>

#include <gif_lib.h>

#include <UtilGif/kit/src/simd.h>
#if defined(XKIT_SSE2)
#include <emmintrin.h>
#endif

#include <UtilGif/kit/src/access.h>
#include <UtilGif/kit/src/codecs.h>
#include <UtilGif/kit/src/pixels.h>
#include <UtilGif/kit/xmemfile.h>

namespace {

// Per frame, besides its pixels: the 256-entry palette, the picture object and the allocator's
// bookkeeping for its buffers. Counting it keeps a file of millions of 1x1 frames inside the
// budget too.
constexpr uint64_t kFrameOverheadBytes = 256 * sizeof(RGBQUAD) + sizeof(CxImage) + 128;
// Any decoded frame may turn 24-bit with an alpha plane, so the budget assumes it does.
constexpr uint32_t kWorstBytesPerPixel = 4;
// The working canvas (colour and tag, 8 bytes a pixel) counts as two more frames, and its copy
// for "restore to previous" as two again.
constexpr uint64_t kCanvasFrames = 2;

constexpr uint8_t kExtensionIntroducer = 0x21;
constexpr uint8_t kImageSeparator = 0x2C;
constexpr uint8_t kTrailer = 0x3B;
constexpr uint8_t kPlainTextLabel = 0x01;
constexpr uint8_t kControlLabel = 0xF9;
constexpr uint8_t kApplicationLabel = 0xFF;

enum Disposal : uint8_t { kDisposeNone = 0, kDisposeKeep = 1, kDisposeBackground = 2, kDisposePrevious = 3 };

struct Control {
    uint16_t delay = 0;
    uint8_t disposal = kDisposeNone;
    int32_t transIndex = -1;
};

Control ParseControl(const uint8_t* block, size_t size)
{
    Control c;
    if (size < 4)
        return c;
    c.disposal = static_cast<uint8_t>((block[0] >> 2) & 7);
    if (c.disposal > kDisposePrevious)
        c.disposal = kDisposeNone;
    c.delay = static_cast<uint16_t>(block[1] | (block[2] << 8));
    if (block[0] & 1)
        c.transIndex = block[3];
    return c;
}

// What the walk over the block structure learns: enough to size and group the frames.
struct Outline {
    CxStatus status = CxStatus::Ok; // of the screen: a bad screen refuses the whole file
    int32_t width = 0;
    int32_t height = 0;
    uint64_t images = 0; // images whose descriptor is complete
    uint64_t delayedImages = 0; // of those, with a positive delay
    bool lastImageDelayed = false;
    bool animationMarks = false; // a graphic control block or a loop count anywhere
    bool cleanEnd = false; // the trailer was reached with no damage on the way
    bool restoresPrevious = false;
    int32_t loops = -1;

    // Frames to decode, the working canvas included.
    uint64_t BudgetFrames(uint64_t frames) const { return frames + kCanvasFrames * (restoresPrevious ? 2 : 1); }

    bool EndsFrame(uint64_t image, uint16_t delay) const
    {
        if (image + 1 == images)
            return true;
        return delayedImages > 0 ? delay > 0 : animationMarks;
    }
    uint64_t Frames() const
    {
        if (images == 0)
            return cleanEnd ? 1 : 0; // a well-formed file without images shows its empty screen
        if (delayedImages > 0)
            return delayedImages + (lastImageDelayed ? 0 : 1);
        return animationMarks ? images : 1;
    }
};

class Walker {
public:
    Walker(const uint8_t* data, size_t size)
        : m_p(data)
        , m_end(data + size)
    {
    }

    bool Take(size_t n, const uint8_t*& at)
    {
        if (static_cast<size_t>(m_end - m_p) < n)
            return false;
        at = m_p;
        m_p += n;
        return true;
    }
    // Skips data sub-blocks up to their terminator; false when the data ends first.
    bool SkipSubBlocks()
    {
        while (m_p < m_end) {
            const size_t n = *m_p++;
            if (n == 0)
                return true;
            if (static_cast<size_t>(m_end - m_p) < n)
                return false;
            m_p += n;
        }
        return false;
    }
    // The next sub-block, or false at the terminator or the end of the data.
    bool NextSubBlock(const uint8_t*& block, size_t& size, bool& ended)
    {
        ended = false;
        if (m_p >= m_end)
            return false;
        size = *m_p++;
        if (size == 0) {
            ended = true;
            return false;
        }
        return Take(size, block);
    }

private:
    const uint8_t* m_p;
    const uint8_t* m_end;
};

size_t TableBytes(uint8_t flags)
{
    return (flags & 0x80) ? 3u * (2u << (flags & 7)) : 0;
}

// The bytes of a file, owned or borrowed from a memory stream.
struct Bytes {
    std::vector<uint8_t> owned;
    const uint8_t* data = nullptr;
    size_t size = 0;
};

Outline Walk(const Bytes& data)
{
    Outline o;
    Walker w(data.data, data.size);
    const uint8_t* at = nullptr;
    if (!w.Take(13, at) || std::memcmp(at, "GIF", 3) != 0) {
        o.status = data.size < 13 ? CxStatus::Truncated : CxStatus::UnknownFormat;
        return o;
    }
    o.width = at[6] | (at[7] << 8);
    o.height = at[8] | (at[9] << 8);
    o.status = xkit::CheckSize(o.width, o.height);
    if (o.status == CxStatus::InvalidArgument)
        o.status = CxStatus::Corrupt;
    if (o.status != CxStatus::Ok)
        return o;
    if (!w.Take(TableBytes(at[10]), at)) {
        o.status = CxStatus::Truncated;
        return o;
    }

    uint16_t delay = 0;
    for (;;) {
        if (!w.Take(1, at))
            return o;
        if (*at == kTrailer) {
            o.cleanEnd = true;
            return o;
        }
        if (*at == kExtensionIntroducer) {
            if (!w.Take(1, at))
                return o;
            const uint8_t label = *at;
            if (label == kPlainTextLabel)
                return o;
            const uint8_t* block = nullptr;
            size_t size = 0;
            bool ended = false;
            if (label == kControlLabel || label == kApplicationLabel) {
                if (!w.NextSubBlock(block, size, ended)) {
                    if (!ended)
                        return o;
                    continue;
                }
                if (label == kControlLabel) {
                    o.animationMarks = true;
                    const Control c = ParseControl(block, size);
                    delay = c.delay;
                    o.restoresPrevious |= c.disposal == kDisposePrevious;
                } else if (size == 11
                    && (std::memcmp(block, "NETSCAPE2.0", 11) == 0 || std::memcmp(block, "ANIMEXTS1.0", 11) == 0)) {
                    while (w.NextSubBlock(block, size, ended)) {
                        if (size >= 3 && block[0] == 1) {
                            o.loops = block[1] | (block[2] << 8);
                            o.animationMarks = true;
                        }
                    }
                    if (!ended)
                        return o;
                    continue;
                }
            }
            if (!w.SkipSubBlocks())
                return o;
            continue;
        }
        if (*at != kImageSeparator)
            return o;
        if (!w.Take(9, at))
            return o;
        const bool empty = (at[4] | at[5]) == 0 || (at[6] | at[7]) == 0;
        const size_t tableBytes = TableBytes(at[8]);
        // An image without pixels is whole with its descriptor, whatever follows.
        if (empty || w.Take(tableBytes, at)) {
            ++o.images;
            o.lastImageDelayed = delay > 0;
            if (delay > 0)
                ++o.delayedImages;
            delay = 0;
        }
        // The code size byte, then the LZW data.
        if ((empty && !w.Take(tableBytes, at)) || !w.Take(1, at) || !w.SkipSubBlocks())
            return o;
    }
}

// --- giflib over memory -------------------------------------------------------------------

struct MemSource {
    const uint8_t* data;
    size_t size;
    size_t pos;
};

int ReadMem(GifFileType* gif, GifByteType* buf, int len)
{
    auto* src = static_cast<MemSource*>(gif->UserData);
    if (len <= 0)
        return 0;
    const size_t n = std::min(static_cast<size_t>(len), src->size - src->pos);
    if (n == 0)
        return 0;
    std::memcpy(buf, src->data + src->pos, n);
    src->pos += n;
    return static_cast<int>(n);
}

struct GifCloser {
    void operator()(GifFileType* gif) const
    {
        int error = 0;
        DGifCloseFile(gif, &error);
    }
};
using GifHandle = std::unique_ptr<GifFileType, GifCloser>;

// --- LZW ----------------------------------------------------------------------------------

uint64_t LoadLittleEndian64(const uint8_t* p)
{
    uint64_t v = 0;
    std::memcpy(&v, p, sizeof v);
#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_BIG_ENDIAN__
    v = __builtin_bswap64(v);
#endif
    return v;
}

// GIF89a's variable-length LZW over an image's data sub-blocks, a row at a time. Each string
// keeps its tail, its last bytes up to a register's worth (the tail starts at its length minus
// one rounded down to a multiple of that), and the code of the string before the tail; so it is
// written backwards a register at a time straight into the row. A string that crosses the end of
// a row is made whole aside and finishes at the start of the next. Code sizes 0 to 8 are read as
// giflib reads them, with the code width growing as it counts codes, so files decode as before.
// Damage (a code past the next free slot, an end code before the last pixel, a zero-size or
// cut sub-block) fails the row that meets it.
class LzwReader {
public:
    // A new image: `data` starts at its first sub-block's size byte; `codeSize` is the byte before.
    void Start(const uint8_t* data, size_t size, uint8_t codeSize)
    {
        m_data = data;
        m_size = size;
        m_state = State();
        m_codeSize = codeSize;
        m_clear = 1u << std::min(codeSize, kMaxCodeSize);
        m_end = m_clear + 1;
        m_firstFree = m_clear + 2;
        m_pendingFrom = m_pendingLength = 0;
        for (uint32_t c = 0; c < m_clear; ++c) {
            m_tail[c] = TailByte(c, 0);
            m_first[c] = static_cast<uint8_t>(c);
            m_length[c] = 1;
        }
        Reset(m_state);
    }

    // A string's tail, which Write copies whole with one move.
#if UINTPTR_MAX > 0xFFFFFFFFu
    using Tail = uint64_t;
#else
    // Wider tails would take two registers each in a 32-bit build.
    using Tail = uint32_t;
#endif
    static constexpr size_t kTailBytes = sizeof(Tail);
    // Room past the n pixels that Fill may overwrite with bytes of no meaning.
    static constexpr size_t kSlack = kTailBytes - 1;

    // The next n pixels into out[0, n + kSlack); false on damage.
    bool Fill(uint8_t* out, size_t n)
    {
        if (m_codeSize > kMaxCodeSize)
            return false;
        size_t i = 0;
        if (m_pendingFrom < m_pendingLength) {
            i = std::min(n, m_pendingLength - m_pendingFrom);
            std::memcpy(out, m_pending + m_pendingFrom, i);
            m_pendingFrom += i;
        }
        // The state lives in locals here: stores through `out` could alias the members.
        State s = m_state;
        const uint32_t clear = m_clear;
        uint8_t* o = out + i;
        uint8_t* const stop = out + n;
        bool ok = true;
        while (o < stop) {
            uint32_t code = 0;
            if (!ReadCode(s, code)) {
                ok = false;
                break;
            }
            // A literal, or an entry up to the one being defined (code == next): not the clear
            // or end code.
            const bool known = code <= s.next && code - clear > 1;
            if (!known || s.prev == kNoCode) {
                if (code == clear) {
                    Reset(s);
                    continue;
                }
                // The end code, a code past the table, or (with nothing to refer to yet) anything
                // but a literal.
                if (!known || code >= clear) {
                    ok = false;
                    break;
                }
                *o++ = static_cast<uint8_t>(code);
                s.prev = code;
                Widen(s);
                continue;
            }
            // Past 4096 entries the table stays as it is until a clear code (a deferred clear).
            if (s.next < kCodes) {
                // The previous string plus the first byte of this one; code == next is the string
                // being defined, whose first byte is the previous one's.
                const uint32_t prev = s.prev;
                const uint32_t length = m_length[prev];
                const uint32_t end = length % kTailBytes;
                // A copy of the previous string's tail, extended; or, when that tail is full, a
                // new one after it. Made in a register and stored once, so that reading it back
                // soon after (a string that repeats) is not held up.
                const uint32_t last = m_first[code == s.next ? prev : code];
                m_tail[s.next] = (m_tail[prev] & ~TailByte(0xFF, end)) | TailByte(last, end);
                m_prefix[s.next] = end != 0 ? m_prefix[prev] : static_cast<uint16_t>(prev);
                m_first[s.next] = m_first[prev];
                m_length[s.next] = static_cast<uint16_t>(length + 1);
                ++s.next;
                Widen(s);
            }
            s.prev = code;
            const size_t length = m_length[code];
            if (length <= static_cast<size_t>(stop - o)) {
                Write(code, length, o);
                o += length;
            } else {
                Write(code, length, m_pending);
                m_pendingLength = length;
                m_pendingFrom = static_cast<size_t>(stop - o);
                std::memcpy(o, m_pending, m_pendingFrom);
                o = stop;
            }
        }
        m_state = s;
        return ok;
    }

    // Past the rest of the data and its terminator; false when the file ends first.
    bool SkipToEnd()
    {
        size_t pos = Used();
        m_state.blockLeft = 0;
        while (pos < m_size) {
            const size_t n = m_data[pos++];
            if (n == 0 || m_size - pos < n) {
                m_state.pos = pos;
                return n == 0;
            }
            pos += n;
        }
        m_state.pos = pos;
        return false;
    }

    // Bytes consumed: the sub-blocks read so far, whole.
    size_t Used() const
    {
        return m_state.pos + m_state.blockLeft;
    }

private:
    static constexpr uint8_t kMaxCodeSize = 8; // giflib refuses larger ones before we get here
    static constexpr uint32_t kMaxWidth = 12;
    static constexpr uint32_t kCodes = 1u << kMaxWidth;
    static constexpr uint32_t kNoCode = 0xFFFFFFFFu;
    static constexpr uint32_t kBitBufferRoom = 64 - 8; // bits held before one more byte would not fit

    // Where the reading stands, and the code table's counters.
    struct State {
        size_t pos = 0; // the next byte of the data
        size_t blockLeft = 0; // bytes of the current sub-block after pos
        uint64_t bits = 0;
        uint32_t count = 0; // bits held
        uint32_t width = 0;
        uint32_t limit = 0; // the width grows when next reaches it
        uint32_t next = 0; // the slot the next entry goes into
        uint32_t prev = kNoCode;
    };

    void Reset(State& s) const
    {
        s.width = std::min<uint32_t>(m_codeSize, kMaxCodeSize) + 1u;
        s.limit = 1u << s.width;
        s.next = m_firstFree;
        s.prev = kNoCode;
    }

    // giflib widens the codes once its count of codes read, which each clear starts at the first
    // free slot, passes 1 << width. Every code after the first adds an entry (the table fills
    // only at 12 bits), so that is when the next free slot reaches 1 << width. Past 12 bits the
    // width stays.
    static void Widen(State& s)
    {
        if (s.next >= s.limit) {
            ++s.width;
            s.limit = s.width < kMaxWidth ? s.limit << 1 : kCodes + 1;
        }
    }

    bool ReadCode(State& s, uint32_t& code) const
    {
        while (s.count < s.width) {
            if (s.blockLeft == 0) {
                // A zero-size block here is the terminator before the end code.
                if (s.pos >= m_size || m_data[s.pos] == 0 || m_size - s.pos - 1 < m_data[s.pos])
                    return false;
                s.blockLeft = m_data[s.pos++];
            }
            // Reads ahead within the block only: the next block is checked when its bits are needed.
            if (s.blockLeft >= sizeof(uint64_t)) {
                const uint32_t take = (kBitBufferRoom + 7 - s.count) / 8;
                s.bits |= (LoadLittleEndian64(m_data + s.pos) & ((uint64_t(1) << (take * 8)) - 1)) << s.count;
                s.pos += take;
                s.blockLeft -= take;
                s.count += take * 8;
            }
            while (s.blockLeft > 0 && s.count <= kBitBufferRoom) {
                s.bits |= uint64_t(m_data[s.pos++]) << s.count;
                --s.blockLeft;
                s.count += 8;
            }
        }
        code = static_cast<uint32_t>(s.bits) & ((1u << s.width) - 1);
        s.bits >>= s.width;
        s.count -= s.width;
        return true;
    }

    // Byte b at offset k of a tail as it lies in memory.
    static Tail TailByte(uint32_t b, uint32_t k)
    {
#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_BIG_ENDIAN__
        return Tail(b) << (8 * (kTailBytes - 1 - k));
#else
        return Tail(b) << (8 * k);
#endif
    }

    // The string of `code`, `length` long, into dst[0, length + kSlack).
    void Write(uint32_t code, size_t length, uint8_t* dst) const
    {
        uint32_t c = code;
        for (size_t at = (length - 1) & ~(kTailBytes - 1);; at -= kTailBytes) {
            std::memcpy(dst + at, &m_tail[c], kTailBytes);
            if (at == 0)
                return;
            c = m_prefix[c];
        }
    }

    const uint8_t* m_data = nullptr;
    size_t m_size = 0;
    State m_state;

    uint8_t m_codeSize = 0;
    uint32_t m_clear = 0;
    uint32_t m_end = 0;
    uint32_t m_firstFree = 0;

    // A string that crossed the end of the last row, and how much of it that row took.
    uint8_t m_pending[kCodes + kSlack] = {};
    size_t m_pendingLength = 0;
    size_t m_pendingFrom = 0;

    Tail m_tail[kCodes] = {}; // the last bytes of each string, in memory order
    uint16_t m_prefix[kCodes] = {}; // the string before the tail: a whole number of tails
    uint8_t m_first[kCodes] = {};
    uint16_t m_length[kCodes] = {};
};

// --- Compositing --------------------------------------------------------------------------

// Each pixel remembers the colour table and index it was drawn with, as one tag: table id << 8 |
// index. A frame drawn from one table is then stored indexed without searching its palette.
constexpr uint32_t kNoTable = 0xFFFFFF; // no table: transparent, or black without one
constexpr uint32_t kNoTag = kNoTable << 8;
constexpr uint32_t kTableIds = kNoTable; // ids 0 .. kTableIds - 1 are in use

// The logical screen as browsers keep it.
struct Canvas {
    int32_t width = 0;
    int32_t height = 0;
    std::vector<uint32_t> rgba; // 0 is transparent; otherwise 0xFF000000 | r << 16 | g << 8 | b
    std::vector<uint32_t> tag;

    void Reset(int32_t w, int32_t h)
    {
        width = w;
        height = h;
        const size_t n = static_cast<size_t>(w) * static_cast<size_t>(h);
        rgba.assign(n, 0);
        tag.assign(n, kNoTag);
    }
    void Clear(int32_t left, int32_t top, int32_t w, int32_t h)
    {
        const int32_t x0 = std::max(left, 0), x1 = std::min(left + w, width);
        const int32_t y0 = std::max(top, 0), y1 = std::min(top + h, height);
        // A frame beside or below the screen clears nothing.
        if (x0 >= x1 || y0 >= y1)
            return;
        for (int32_t y = y0; y < y1; ++y) {
            const size_t row = static_cast<size_t>(y) * static_cast<size_t>(width);
            std::fill(rgba.begin() + row + x0, rgba.begin() + row + x1, 0u);
            std::fill(tag.begin() + row + x0, tag.begin() + row + x1, kNoTag);
        }
    }
    // Table ids are about to be reused: no pixel may claim one any more.
    void ForgetTables() { std::fill(tag.begin(), tag.end(), kNoTag); }
};

struct Table {
    uint32_t id = kNoTable;
    uint32_t size = 0;
    uint32_t rgba[256] = {};
};

void LoadTable(const ColorMapObject* map, uint32_t id, Table& t)
{
    t.id = kNoTable;
    t.size = 0;
    if (map == nullptr || map->Colors == nullptr || map->ColorCount <= 0)
        return;
    t.id = id;
    t.size = static_cast<uint32_t>(std::min(map->ColorCount, 256));
    for (uint32_t i = 0; i < t.size; ++i) {
        const GifColorType& c = map->Colors[i];
        t.rgba[i] = 0xFF000000u | (uint32_t(c.Red) << 16) | (uint32_t(c.Green) << 8) | c.Blue;
    }
}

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

// Colour to index over one table, for pixels that came from another table or an earlier frame.
class ColourIndex {
public:
    // The first entry of each colour wins; `skip` (the transparent entry) is never found.
    ColourIndex(const Table& t, int32_t skip)
    {
        std::fill(std::begin(m_key), std::end(m_key), kEmpty);
        for (uint32_t k = 0; k < t.size; ++k) {
            if (static_cast<int32_t>(k) == skip)
                continue;
            uint32_t slot = Slot(t.rgba[k]);
            while (m_key[slot] != kEmpty && m_key[slot] != t.rgba[k])
                slot = (slot + 1) & kMask;
            if (m_key[slot] == kEmpty) {
                m_key[slot] = t.rgba[k];
                m_value[slot] = static_cast<uint8_t>(k);
            }
        }
    }
    // -1 when the colour is not in the table.
    int32_t Find(uint32_t colour) const
    {
        for (uint32_t slot = Slot(colour);; slot = (slot + 1) & kMask) {
            if (m_key[slot] == colour)
                return m_value[slot];
            if (m_key[slot] == kEmpty)
                return -1;
        }
    }

private:
    // Four times the largest table keeps probe runs short.
    static constexpr uint32_t kSlots = 1024;
    static constexpr uint32_t kMask = kSlots - 1;
    static constexpr uint32_t kEmpty = 0; // table colours are opaque, so never 0
    static uint32_t Slot(uint32_t c) { return (c * 2654435761u) >> 22; }
    uint32_t m_key[kSlots];
    uint8_t m_value[kSlots];
};

// Indices on table t for the pixels that need more than their tag: those drawn from another
// table or without one, whose colour is looked up (once per tag where the tag tells the colour),
// and those of t's own transparent entry.
class Remap {
public:
    Remap(const Table& t, int32_t trans)
        : m_table(t)
        , m_trans(trans)
    {
        for (uint32_t v = 0; v < 256; ++v)
            m_map[v] = (v < t.size && static_cast<int32_t>(v) != trans) ? int16_t(v) : kUnknown;
        std::fill(m_map + 256, m_map + 768, kUnknown);
    }

    // The index of an opaque pixel; -1 when its colour is not in the table.
    int32_t Find(uint32_t tag, uint32_t colour)
    {
        const uint32_t id = tag >> 8;
        const uint32_t v = tag & 0xFF;
        const uint32_t slot = (id == m_table.id ? 0u : id == m_otherId ? 256u : 512u) + v;
        int32_t k = m_map[slot];
        if (k >= 0)
            return k;
        if (!m_lookup)
            m_lookup = std::make_unique<ColourIndex>(m_table, m_trans);
        k = m_lookup->Find(colour);
        if (k < 0 || id == kNoTable)
            return k;
        if (slot >= 512) {
            m_otherId = id;
            std::fill(m_map + 256, m_map + 512, kUnknown);
        }
        m_map[(id == m_table.id ? 0u : 256u) + v] = static_cast<int16_t>(k);
        return k;
    }

private:
    static constexpr int16_t kUnknown = -1;
    const Table& m_table;
    int32_t m_trans;
    std::unique_ptr<ColourIndex> m_lookup;
    // Where each index of this table (first 256) and of one other table (next 256) goes: pixels
    // left from earlier frames mostly share one other table. The last 256 stay unknown, for
    // pixels of any further table.
    int16_t m_map[768];
    uint32_t m_otherId = kNoTable;
};

// The canvas as 8-bit indices on table t with `trans` as the transparent entry, adding one when
// needed and free; false when some visible colour is not in t or no entry is free.
// Most pixels were drawn from t itself with an entry other than `trans`: their index is their
// tag's low byte, checked and copied eight at a time where SSE2 is there. Transparent pixels
// (colour 0, which the canvas only ever stores with kNoTag) take the transparent index as they
// go, since which one it will be is known up front.
bool ToIndexed(const Canvas& cv, const Table& t, int32_t& trans, uint32_t& numColors, std::vector<uint8_t>& pixels)
{
    const size_t n = cv.rgba.size();
    pixels.resize(n);
    // No transparent entry and a full table: a transparent pixel has no index to take.
    const int32_t fill = trans >= 0 ? trans : t.size < 256 ? static_cast<int32_t>(t.size) : -1;
    // Locals all, so that the stores through `out` cannot be taken to change them.
    const uint32_t size = t.size;
    const uint32_t base = t.id << 8;
    // As unsigned, -1 (none) is past every index.
    const uint32_t skip = static_cast<uint32_t>(trans);
    Remap remap(t, trans);

    const uint32_t* rgba = cv.rgba.data();
    const uint32_t* tags = cv.tag.data();
    uint8_t* out = pixels.data();
    bool transparent = false;
    auto one = [&](size_t i) {
        const uint32_t own = tags[i] - base;
        if (own < size && own != skip) {
            out[i] = static_cast<uint8_t>(own);
            return true;
        }
        const uint32_t c = rgba[i];
        if (c == 0) {
            transparent = true;
            out[i] = static_cast<uint8_t>(fill);
            return fill >= 0;
        }
        const int32_t k = remap.Find(tags[i], c);
        out[i] = static_cast<uint8_t>(k);
        return k >= 0;
    };

    size_t i = 0;
#if defined(XKIT_SSE2)
    {
        // Unsigned "own < size" as a signed compare, both sides offset by 2^31.
        const __m128i flip = _mm_set1_epi32(INT32_MIN);
        const __m128i limit = _mm_set1_epi32(static_cast<int32_t>(size ^ 0x80000000u));
        const __m128i vbase = _mm_set1_epi32(static_cast<int32_t>(base));
        const __m128i vskip = _mm_set1_epi32(static_cast<int32_t>(skip));
        const __m128i vfill = _mm_set1_epi32(fill & 0xFF);
        // Canvas colours are 0 or opaque, never 1: with no index for them, transparent pixels
        // match nothing and go the slow way, which refuses them.
        const __m128i clear = _mm_set1_epi32(fill >= 0 ? 0 : 1);
        __m128i clearSeen = _mm_setzero_si128();
        // Eight pixels a step: more would not fit the registers of a 32-bit build.
        for (; i + 8 <= n; i += 8) {
            __m128i index[2];
            __m128i known[2];
            for (size_t j = 0; j < 2; ++j) {
                const __m128i tag = _mm_loadu_si128(reinterpret_cast<const __m128i*>(tags + i + 4 * j));
                const __m128i colour = _mm_loadu_si128(reinterpret_cast<const __m128i*>(rgba + i + 4 * j));
                const __m128i own = _mm_sub_epi32(tag, vbase);
                const __m128i isOwn
                    = _mm_andnot_si128(_mm_cmpeq_epi32(own, vskip), _mm_cmplt_epi32(_mm_xor_si128(own, flip), limit));
                const __m128i isClear = _mm_cmpeq_epi32(colour, clear);
                index[j] = _mm_or_si128(_mm_and_si128(isOwn, own), _mm_andnot_si128(isOwn, vfill));
                known[j] = _mm_or_si128(isOwn, isClear);
                clearSeen = _mm_or_si128(clearSeen, isClear);
            }
            if (_mm_movemask_epi8(_mm_and_si128(known[0], known[1])) != 0xFFFF) {
                for (size_t j = i; j < i + 8; ++j)
                    if (!one(j))
                        return false;
                continue;
            }
            // Every lane is 0..255, so the saturating packs keep it.
            const __m128i words = _mm_packs_epi32(index[0], index[1]);
            _mm_storel_epi64(reinterpret_cast<__m128i*>(out + i), _mm_packus_epi16(words, words));
        }
        transparent |= _mm_movemask_epi8(clearSeen) != 0;
    }
#endif
    for (; i < n; ++i)
        if (!one(i))
            return false;
    numColors = size;
    if (transparent && trans < 0) {
        trans = fill;
        ++numColors;
    }
    return true;
}

// Stores the canvas as a picture: indexed on the frame's table when every visible pixel has a
// colour of it and a transparent entry is free; 24-bit with alpha otherwise.
void StoreFrame(const Canvas& cv, const Frame& f, int32_t loops, CxImage& out)
{
    const size_t n = cv.rgba.size();
    const Table* t = f.table;
    const uint32_t tableSize = t ? t->size : 0;
    int32_t trans = (f.transIndex >= 0 && static_cast<uint32_t>(f.transIndex) < tableSize) ? f.transIndex : -1;
    uint32_t numColors = 0;
    std::vector<uint8_t> pixels;
    const bool indexed = tableSize > 0 && ToIndexed(cv, *t, trans, numColors, pixels);

    CxImageAccess::Width(out) = cv.width;
    CxImageAccess::Height(out) = cv.height;
    CxImageAccess::Type(out) = CXIMAGE_FORMAT_GIF;
    out.SetFrameDelay(f.delay);
    out.SetGifDisposal(f.disposal);
    out.SetGifLoops(loops);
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
        return;
    }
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
    }
}

// Rows of an interlaced image arrive in four passes (GIF89a, appendix E).
void InterlacedRows(int32_t height, std::vector<int32_t>& rows)
{
    static constexpr int32_t kStart[4] = { 0, 4, 2, 1 };
    static constexpr int32_t kStep[4] = { 8, 8, 4, 2 };
    rows.clear();
    rows.reserve(static_cast<size_t>(height));
    for (int pass = 0; pass < 4; ++pass)
        for (int32_t y = kStart[pass]; y < height; y += kStep[pass])
            rows.push_back(y);
}

// The first x of line[0, width) whose index is past a table of `size` entries and is not the
// transparent one; width when there is none.
int32_t FirstIndexPast(const uint8_t* line, int32_t width, uint32_t size, int32_t transIndex)
{
    int32_t x = 0;
    bool past = false;
#if defined(XKIT_SSE2)
    if (width >= 16) {
        // The largest index in the row, the transparent one counted as 0; the last block may
        // overlap the one before it.
        const __m128i trans = _mm_set1_epi8(static_cast<char>(transIndex));
        const __m128i hasTrans = transIndex >= 0 ? _mm_cmpeq_epi8(trans, trans) : _mm_setzero_si128();
        __m128i top = _mm_setzero_si128();
        for (;; x += 16) {
            if (x + 16 > width)
                x = width - 16;
            const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(line + x));
            top = _mm_max_epu8(top, _mm_andnot_si128(_mm_and_si128(_mm_cmpeq_epi8(v, trans), hasTrans), v));
            if (x + 16 == width)
                break;
        }
        const __m128i last = _mm_set1_epi8(static_cast<char>(size - 1));
        if (_mm_movemask_epi8(_mm_cmpeq_epi8(_mm_max_epu8(top, last), last)) == 0xFFFF)
            return width;
        past = true;
        x = 0;
    }
#endif
    if (!past) {
        // Branch-free over the row: a damaged row is rare.
        for (int32_t i = 0; i < width; ++i)
            past |= line[i] >= size && line[i] != transIndex;
        if (!past)
            return width;
    }
    while (x < width && (line[x] < size || line[x] == transIndex))
        ++x;
    return x;
}

// Draws one row of an image, clipped to the canvas. False when the row holds an index past the
// colour table: the pixels before it are drawn, and the image is damaged from there.
bool DrawRow(
    Canvas& cv, const Table& t, int32_t transIndex, int32_t left, int32_t y, const uint8_t* line, int32_t width)
{
    // A 256-entry table holds every index.
    if (t.size > 0 && t.size < 256) {
        const int32_t past = FirstIndexPast(line, width, t.size, transIndex);
        if (past < width) {
            DrawRow(cv, t, transIndex, left, y, line, past);
            return false;
        }
    }
    if (y < 0 || y >= cv.height)
        return true;
    const int32_t x0 = std::max(left, 0);
    const int32_t x1 = static_cast<int32_t>(std::min<int64_t>(int64_t(left) + width, cv.width));
    const size_t row = static_cast<size_t>(y) * static_cast<size_t>(cv.width);
    const uint8_t* src = line + (x0 - left);
    uint32_t* rgba = cv.rgba.data() + row;
    uint32_t* tag = cv.tag.data() + row;
    if (t.size == 0) {
        // No colour table at all: opaque black, as browsers show it.
        for (int32_t x = x0; x < x1; ++x, ++src)
            if (*src != transIndex) {
                rgba[x] = 0xFF000000u;
                tag[x] = kNoTag;
            }
        return true;
    }
    const uint32_t base = t.id << 8;
    int32_t x = x0;
#if defined(XKIT_SSE2)
    {
        // Sixteen pixels at a time: none drawn (all transparent) is skipped, and the tags are
        // made in registers; the colours need a table look-up each.
        const __m128i trans = _mm_set1_epi8(static_cast<char>(transIndex));
        const __m128i hasTrans = transIndex >= 0 ? _mm_cmpeq_epi8(trans, trans) : _mm_setzero_si128();
        const __m128i vbase = _mm_set1_epi32(static_cast<int32_t>(base));
        const __m128i zero = _mm_setzero_si128();
        for (; x + 16 <= x1; x += 16, src += 16) {
            const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(src));
            const __m128i keep = _mm_and_si128(_mm_cmpeq_epi8(v, trans), hasTrans);
            const int kept = _mm_movemask_epi8(keep);
            if (kept == 0xFFFF)
                continue;
            const __m128i lo = _mm_unpacklo_epi8(v, zero), hi = _mm_unpackhi_epi8(v, zero);
            __m128i tags[4] = { _mm_or_si128(_mm_unpacklo_epi16(lo, zero), vbase),
                _mm_or_si128(_mm_unpackhi_epi16(lo, zero), vbase), _mm_or_si128(_mm_unpacklo_epi16(hi, zero), vbase),
                _mm_or_si128(_mm_unpackhi_epi16(hi, zero), vbase) };
            __m128i* at = reinterpret_cast<__m128i*>(tag + x);
            if (kept == 0) {
                for (int j = 0; j < 4; ++j)
                    _mm_storeu_si128(at + j, tags[j]);
                for (int j = 0; j < 16; ++j)
                    rgba[x + j] = t.rgba[src[j]];
                continue;
            }
            const __m128i klo = _mm_unpacklo_epi8(keep, keep), khi = _mm_unpackhi_epi8(keep, keep);
            const __m128i keeps[4] = { _mm_unpacklo_epi16(klo, klo), _mm_unpackhi_epi16(klo, klo),
                _mm_unpacklo_epi16(khi, khi), _mm_unpackhi_epi16(khi, khi) };
            for (int j = 0; j < 4; ++j) {
                const __m128i old = _mm_loadu_si128(at + j);
                const __m128i drawn = _mm_andnot_si128(keeps[j], tags[j]);
                _mm_storeu_si128(at + j, _mm_or_si128(_mm_and_si128(keeps[j], old), drawn));
            }
            for (int j = 0; j < 16; ++j)
                rgba[x + j] = src[j] == transIndex ? rgba[x + j] : t.rgba[src[j]];
        }
    }
#endif
    // Selects rather than branches: frames that keep scattered pixels of the one before are common.
    for (; x < x1; ++x, ++src) {
        const uint8_t v = *src;
        const bool keep = v == transIndex;
        rgba[x] = keep ? rgba[x] : t.rgba[v];
        tag[x] = keep ? tag[x] : (base | v);
    }
    return true;
}

// Composites the file's images in order and hands each finished frame to onFrame(canvas,
// frame); stops after `stopAfter` + 1 frames. Returns Ok when at least one frame was given.
template <typename OnFrame>
CxStatus Composite(const Bytes& data, const Outline& outline, uint64_t stopAfter, OnFrame onFrame)
{
    MemSource src { data.data, data.size, 0 };
    int error = 0;
    GifHandle gif(DGifOpen(&src, ReadMem, &error));
    if (!gif)
        return CxStatus::Corrupt;

    Table global;
    LoadTable(gif->SColorMap, 0, global);
    Table local;
    Canvas cv;
    cv.Reset(outline.width, outline.height);
    Canvas saved;

    uint64_t frames = 0;
    uint64_t image = 0;
    uint64_t completed = 0;
    bool drawnSinceFrame = false;
    Control ctrl;
    Control last; // of the image before: its disposal applies before the next one is drawn
    int32_t lastLeft = 0, lastTop = 0, lastWidth = 0, lastHeight = 0;
    const Table* lastTable = &global;
    std::vector<uint8_t> line;
    std::vector<int32_t> rows;
    const auto lzw = std::make_unique<LzwReader>();
    CxStatus damage = CxStatus::Ok;

    auto emit = [&](const Control& c, const Table* t) {
        Frame f;
        f.delay = c.delay;
        f.disposal = c.disposal;
        f.transIndex = c.transIndex;
        f.table = t;
        onFrame(cv, f);
        drawnSinceFrame = false;
        return ++frames > stopAfter;
    };

    for (;;) {
        GifRecordType type = UNDEFINED_RECORD_TYPE;
        if (DGifGetRecordType(gif.get(), &type) == GIF_ERROR) {
            damage = CxStatus::Truncated;
            break;
        }
        if (type == TERMINATE_RECORD_TYPE)
            break;
        if (type == EXTENSION_RECORD_TYPE) {
            int code = 0;
            GifByteType* ext = nullptr;
            if (DGifGetExtension(gif.get(), &code, &ext) == GIF_ERROR) {
                damage = CxStatus::Truncated;
                break;
            }
            if (code == PLAINTEXT_EXT_FUNC_CODE) {
                damage = CxStatus::Unsupported;
                break;
            }
            if (code == GRAPHICS_EXT_FUNC_CODE && ext != nullptr)
                ctrl = ParseControl(ext + 1, ext[0]);
            while (ext != nullptr) {
                if (DGifGetExtensionNext(gif.get(), &ext) == GIF_ERROR) {
                    damage = CxStatus::Truncated;
                    break;
                }
            }
            if (damage != CxStatus::Ok)
                break;
            continue;
        }
        if (type != IMAGE_DESC_RECORD_TYPE) {
            damage = CxStatus::Corrupt;
            break;
        }

        if (image > 0) {
            if (last.disposal == kDisposeBackground)
                cv.Clear(lastLeft, lastTop, lastWidth, lastHeight);
            else if (last.disposal == kDisposePrevious)
                std::swap(cv, saved);
        }
        if (DGifGetImageDesc(gif.get()) == GIF_ERROR) {
            // giflib reads the code size with the descriptor; an image without pixels needs none,
            // and is whole once the walk saw its descriptor.
            const GifImageDesc& d = gif->Image;
            if (image < outline.images && (d.Width == 0 || d.Height == 0)) {
                ++completed;
                emit(ctrl, &global);
                return CxStatus::Ok;
            }
            damage = CxStatus::Truncated;
            break;
        }
        // giflib keeps a copy of every descriptor and local table; we need none of them, and a
        // file of a million images must not keep a million.
        GifFreeSavedImages(gif.get());
        gif->ImageCount = 0;

        const GifImageDesc& d = gif->Image;
        const Table* table = &global;
        if (d.ColorMap != nullptr) {
            // Id 0 is the global table's; local ones count up and wrap.
            uint32_t id = static_cast<uint32_t>(image % (kTableIds - 1)) + 1;
            if (id == 1 && image > 0) {
                cv.ForgetTables();
                saved.ForgetTables();
            }
            LoadTable(d.ColorMap, id, local);
            table = &local;
        }
        if (ctrl.disposal == kDisposePrevious)
            saved = cv;

        // Rows below the canvas are never decompressed (an image may claim 65535 x 65535 over a
        // small screen), and neither is an image beside it.
        int32_t rowsToDecode = 0;
        if (d.Width > 0 && d.Height > 0 && d.Left < cv.width && d.Top < cv.height) {
            if (d.Interlace) {
                InterlacedRows(d.Height, rows);
                for (int32_t r = 0; r < d.Height; ++r)
                    if (d.Top + rows[static_cast<size_t>(r)] < cv.height)
                        rowsToDecode = r + 1;
            } else {
                rowsToDecode = std::min(d.Height, cv.height - d.Top);
            }
        }
        bool broken = false;
        line.resize(static_cast<size_t>(std::max(d.Width, 1)) + LzwReader::kSlack);
        // giflib has read the descriptor up to the code size and nothing past it: the LZW data
        // is decoded here from the bytes in place, and giflib resumes after what was used.
        const size_t dataAt = src.pos;
        lzw->Start(data.data + dataAt, data.size - dataAt, data.data[dataAt - 1]);
        for (int32_t r = 0; r < rowsToDecode; ++r) {
            // With the last row the rest of the data is read up to its terminator, and a file cut
            // short there fails that row.
            if (!lzw->Fill(line.data(), static_cast<size_t>(d.Width)) || (r + 1 == d.Height && !lzw->SkipToEnd())) {
                broken = true;
                break;
            }
            const int32_t y = d.Top + (d.Interlace ? rows[static_cast<size_t>(r)] : r);
            drawnSinceFrame = true;
            if (!DrawRow(cv, *table, ctrl.transIndex, d.Left, y, line.data(), d.Width)) {
                broken = true;
                break;
            }
        }
        src.pos = dataAt + lzw->Used();
        const bool rowsLeft = rowsToDecode < d.Height || d.Width == 0 || d.Height == 0;
        if (!broken && rowsLeft) {
            // Skip the rest of the data, sub-block by sub-block.
            GifByteType* block = nullptr;
            int codeSize = 0;
            broken
                = (rowsToDecode == 0 ? DGifGetCode(gif.get(), &codeSize, &block) : DGifGetCodeNext(gif.get(), &block))
                == GIF_ERROR;
            while (!broken && block != nullptr)
                broken = DGifGetCodeNext(gif.get(), &block) == GIF_ERROR;
            drawnSinceFrame = true;
            // An image without pixels is whole once its descriptor is read, and a hidden one
            // once its structure is: damage after that ends decoding, but the image counts.
            if (broken)
                ++completed;
        }
        if (broken) {
            damage = CxStatus::Corrupt;
            if (completed == 0)
                return damage;
            // The rows decoded so far show, as browsers show a damaged last image.
            emit(ctrl, table);
            return CxStatus::Ok;
        }
        ++completed;
        if (outline.EndsFrame(image, ctrl.delay) && emit(ctrl, table))
            return CxStatus::Ok;
        last = ctrl;
        lastLeft = d.Left;
        lastTop = d.Top;
        lastWidth = d.Width;
        lastHeight = d.Height;
        lastTable = table;
        ctrl = Control();
        ++image;
    }

    if (image == 0 && damage == CxStatus::Ok && completed == 0) {
        // A well-formed file without images shows its empty screen.
        emit(Control(), &global);
        return CxStatus::Ok;
    }
    if (completed == 0)
        return damage != CxStatus::Ok ? damage : CxStatus::Truncated;
    if (drawnSinceFrame)
        emit(last, lastTable);
    return frames > 0 ? CxStatus::Ok : CxStatus::Corrupt;
}

struct Parsed {
    Bytes bytes;
    Outline outline;
};

CxStatus ReadAndWalk(CxFile& in, Parsed& p)
{
    // A memory stream already holds the bytes: read them in place, and consume them as a read would.
    auto* mem = dynamic_cast<CxMemFile*>(&in);
    const int32_t pos = mem ? mem->Tell() : -1;
    if (mem != nullptr && pos >= 0 && static_cast<size_t>(pos) <= mem->Data().size()) {
        p.bytes.data = mem->Data().data() + pos;
        p.bytes.size = mem->Data().size() - static_cast<size_t>(pos);
        mem->Seek(0, 2);
    } else {
        const CxStatus read = xkit::ReadAll(in, p.bytes.owned);
        if (read != CxStatus::Ok)
            return read;
        p.bytes.data = p.bytes.owned.data();
        p.bytes.size = p.bytes.owned.size();
    }
    p.outline = Walk(p.bytes);
    if (p.outline.status != CxStatus::Ok)
        return p.outline.status;
    if (p.outline.Frames() == 0)
        return p.outline.images == 0 ? CxStatus::Truncated : CxStatus::Corrupt;
    return CxStatus::Ok;
}

} // namespace

namespace xkit {

CxStatus DecodeGif(CxFile& in, int32_t frame, CxImage& out)
{
    Parsed p;
    const CxStatus status = ReadAndWalk(in, p);
    if (status != CxStatus::Ok)
        return status;
    const uint64_t frames = p.outline.Frames();
    if (frame < 0 || static_cast<uint64_t>(frame) >= frames)
        return CxStatus::InvalidArgument;
    if (!CxImageHelper::FitsFrameBudget(p.outline.BudgetFrames(1), static_cast<uint64_t>(p.outline.width),
            static_cast<uint64_t>(p.outline.height), kWorstBytesPerPixel))
        return CxStatus::TooLarge;
    uint64_t k = 0;
    bool stored = false;
    const CxStatus result
        = Composite(p.bytes, p.outline, static_cast<uint64_t>(frame), [&](const Canvas& cv, const Frame& f) {
              if (k++ == static_cast<uint64_t>(frame)) {
                  StoreFrame(cv, f, p.outline.loops, out);
                  stored = true;
              }
          });
    if (result != CxStatus::Ok)
        return result;
    if (!stored)
        return CxStatus::Truncated;
    CxImageAccess::NumFrames(out) = static_cast<int32_t>(std::min<uint64_t>(frames, INT32_MAX));
    return CxStatus::Ok;
}

} // namespace xkit

namespace CxImageHelper {

bool FitsFrameBudget(uint64_t frames, uint64_t width, uint64_t height, uint32_t bytesPerPixel)
{
    // Each factor is bounded before the products, so nothing here can wrap.
    if (width > uint64_t(CxImage::kMaxSide) || height > uint64_t(CxImage::kMaxSide) || bytesPerPixel > 16)
        return false;
    const uint64_t perFrame = width * height * bytesPerPixel + kFrameOverheadBytes;
    return frames <= kFrameBudgetBytes / perFrame;
}

CxImage* LoadGif(CxFile* stream, int& count)
{
    count = 0;
    if (stream == nullptr)
        return nullptr;
    Parsed p;
    if (ReadAndWalk(*stream, p) != CxStatus::Ok)
        return nullptr;
    const uint64_t frames = p.outline.Frames();
    if (!FitsFrameBudget(p.outline.BudgetFrames(frames), static_cast<uint64_t>(p.outline.width),
            static_cast<uint64_t>(p.outline.height), kWorstBytesPerPixel))
        return nullptr;

    std::unique_ptr<CxImage[]> array(new CxImage[frames]);
    uint64_t made = 0;
    const CxStatus result = Composite(p.bytes, p.outline, UINT64_MAX, [&](const Canvas& cv, const Frame& f) {
        if (made < frames)
            StoreFrame(cv, f, p.outline.loops, array[made++]);
    });
    if (result != CxStatus::Ok || made == 0)
        return nullptr;
    if (made < frames) {
        // Damage the walk could not see (inside LZW data) ended decoding early.
        std::unique_ptr<CxImage[]> shorter(new CxImage[made]);
        for (uint64_t i = 0; i < made; ++i)
            shorter[i] = std::move(array[i]);
        array = std::move(shorter);
    }
    for (uint64_t i = 0; i < made; ++i)
        CxImageAccess::NumFrames(array[i]) = static_cast<int32_t>(made);
    count = static_cast<int>(made);
    return array.release();
}

} // namespace CxImageHelper
