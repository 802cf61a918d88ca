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
#include <iterator>
#include <memory>
#include <utility>
#include <vector>

#include <UtilGif/kit/src/simd.h>
#if defined(XKIT_SSE2)
#include <emmintrin.h>
#endif

#include <UtilGif/kit/src/access.h>
#include <UtilGif/kit/src/codecs.h>
#include <UtilGif/kit/src/pixels.h>
#include <UtilGif/kit/ximagehelper.h>
#include <UtilGif/kit/xmemfile.h>

// Keeps rare paths out of the LZW loop: inlined, they take the registers it needs.
#if defined(__GNUC__)
#define GIF_DECODE_COLD __attribute__((cold, noinline))
#elif defined(_MSC_VER)
#define GIF_DECODE_COLD __declspec(noinline)
#else
#define GIF_DECODE_COLD
#endif

namespace {

using CxImageHelper::FrameBudget;

constexpr uint8_t kExtensionIntroducer = 0x21;
constexpr uint8_t kImageSeparator = 0x2C;
constexpr uint8_t kTrailer = 0x3B;
constexpr uint8_t kControlLabel = 0xF9;
constexpr uint8_t kApplicationLabel = 0xFF;
constexpr size_t kScreenBytes = 13; // signature, version and logical screen descriptor
constexpr size_t kDescriptorBytes = 9; // after the separator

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

uint32_t TableEntries(uint8_t flags)
{
    return (flags & 0x80) ? 2u << (flags & 7) : 0;
}

uint16_t Word(const uint8_t* p)
{
    return static_cast<uint16_t>(p[0] | (p[1] << 8));
}

// A cursor over the file's bytes.
class Blocks {
public:
    Blocks(const uint8_t* data, size_t size)
        : m_data(data)
        , m_size(size)
    {
    }

    // The next n bytes, or null (consuming nothing) when the file ends first.
    const uint8_t* Take(size_t n)
    {
        if (m_size - m_pos < n)
            return nullptr;
        const uint8_t* at = m_data + m_pos;
        m_pos += n;
        return at;
    }
    // The next data sub-block; false at its terminator (ended) or at the end of the file.
    bool Next(const uint8_t*& block, size_t& size, bool& ended)
    {
        ended = false;
        const uint8_t* n = Take(1);
        if (n == nullptr)
            return false;
        size = *n;
        if (size == 0) {
            ended = true;
            return false;
        }
        block = Take(size);
        return block != nullptr;
    }
    // Past the sub-blocks and their terminator; false when the file ends first.
    bool Skip()
    {
        const uint8_t* block = nullptr;
        size_t size = 0;
        bool ended = false;
        while (Next(block, size, ended)) { }
        return ended;
    }

    const uint8_t* Here() const { return m_data + m_pos; }
    size_t Left() const { return m_size - m_pos; }
    void Advance(size_t n) { m_pos += std::min(n, Left()); }

private:
    const uint8_t* m_data;
    size_t m_size;
    size_t m_pos = 0;
};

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

// GIF89a's variable-length LZW over an image's data sub-blocks, a row at a time. Every string is
// written once into a window of the image's output, and a code keeps where its string lies there
// and its length: a string is its prefix's followed by the next string's first byte, so each new
// code lies where the previous string was just written, one byte longer, and writing a code is a
// copy from the window. Rows are handed out of the window, so a string may run on past a row's end.
// When the window is full its last part moves to the front; codes whose string moved out are
// written once from their prefix chain and lie in the window again.
// Code sizes 0 to 8 are read as giflib reads them, with the code width growing as it counts codes,
// so both give the same indices. Damage (a code past the next free slot, an end code before the
// last pixel, a zero-size or cut sub-block) ends the pixels where it is met.
class LzwReader {
public:
    // GIF89a's largest: 8 bits a pixel.
    static constexpr uint8_t kMaxCodeSize = 8;

    // A new image of `width` pixels a row, of which Fill will be asked for `pixels` at most: `data`
    // starts at its first sub-block's size byte; `codeSize` is the byte before.
    void Start(const uint8_t* data, size_t size, uint8_t codeSize, size_t width, uint64_t pixels)
    {
        m_data = data;
        m_size = size;
        m_state = State();
        m_codeSize = codeSize;
        m_clear = 1u << std::min(codeSize, kMaxCodeSize);
        m_firstFree = m_clear + 2;
        // The whole image when it fits: then no string ever moves out, and no chains are kept.
        m_chains = pixels > kKeep + kRun + width;
        const size_t run = m_chains ? kKeep + kRun + width : static_cast<size_t>(pixels);
        const size_t bytes = kLiterals + run + width + kMaxString + kSlack;
        if (m_window.size() < bytes)
            m_window.resize(bytes);
        for (uint32_t b = 0; b < kLiterals; ++b)
            m_window[b] = static_cast<uint8_t>(b);
        for (uint32_t c = 0; c < m_clear; ++c) {
            m_string[c] = m_window.data() + c;
            m_length[c] = 1;
        }
        m_read = m_write = kLiterals;
        Reset(m_state);
    }

    // The next n pixels, at row; returns how many arrived, fewer than n on damage. Row stays valid
    // until the next call.
    size_t Fill(size_t n, const uint8_t*& row)
    {
        row = nullptr;
        if (m_codeSize > kMaxCodeSize)
            return 0;
        if (m_read + n + kMaxString + kSlack > m_window.size())
            Slide();
        uint8_t* const stop = m_window.data() + m_read + n;
        const bool ok = m_chains ? Decode<true>(stop) : Decode<false>(stop);
        row = m_window.data() + m_read;
        const size_t got = ok ? n : std::min(n, m_write - m_read);
        m_read += got;
        return got;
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
    size_t Used() const { return m_state.pos + m_state.blockLeft; }

private:
    static constexpr uint32_t kMaxWidth = 12;
    static constexpr uint32_t kCodes = 1u << kMaxWidth;
    static constexpr uint32_t kBitBufferRoom = 64 - 8; // bits held before one more byte would not fit
    static constexpr size_t kMaxString = kCodes; // each entry is one byte longer than one before it
    static constexpr size_t kChunk = 16; // Copy's step
    static constexpr size_t kSlack = kChunk; // room past a string that Copy may overwrite
    // The window starts with every byte value, where the literals lie.
    static constexpr uint32_t kLiterals = 256;
    // Output kept when the window moves: codes mostly refer to strings written since the last
    // clear, a few thousand codes back.
    static constexpr size_t kKeep = size_t(1) << 16;
    static constexpr size_t kRun = size_t(1) << 16; // output between moves, so each byte moves about once

    // Where the reading stands, and the code table's counters.
    struct State {
        size_t pos = 0; // the next byte of the data
        size_t blockLeft = 0; // bytes of the current sub-block after pos
        uint64_t bits = 0;
        uint32_t count = 0; // bits held
        uint32_t width = 0;
        uint32_t last = 0; // the last slot at this width: the width grows when next passes it
        uint32_t next = 0; // the slot the next entry goes into
        const uint8_t* prevString = nullptr; // the previous string, this one right after it; none after a clear
        uint32_t prev = 0; // its code, with chains
    };

    // Strings into the window until it reaches stop; false on damage. With kChains, each code
    // also keeps its prefix and last byte, for when its string moves out.
    template <bool kChains> bool Decode(uint8_t* const stop)
    {
        // The state lives in locals here: stores through `o` could alias the members.
        State s = m_state;
        const uint32_t clear = m_clear;
        uint8_t* const window = m_window.data();
        uint8_t* o = window + m_write;
        // The first code of the image or after a clear: a literal, with nothing to refer to yet.
        auto first = [&]() {
            uint32_t code = 0;
            do {
                if (!ReadCode(s, code))
                    return false;
                if (code == clear)
                    Reset(s);
            } while (code == clear);
            // The end code, or a code of the table while it is empty.
            if (code >= clear)
                return false;
            *o = static_cast<uint8_t>(code);
            s.prev = code;
            s.prevString = o;
            ++o;
            Widen(s);
            return true;
        };
        bool ok = o >= stop || s.prevString != nullptr || first();
        while (ok && o < stop) {
            uint32_t code = 0;
            if (!ReadCode(s, code)) {
                ok = false;
                break;
            }
            // An entry up to the one being defined (code == next), not the clear or end code.
            if (code > s.next || code - clear <= 1) {
                // The end code, or a code past the table.
                if (code != clear) {
                    ok = false;
                    break;
                }
                Reset(s);
                ok = first();
                continue;
            }
            // The previous string ends where this one starts.
            const uint32_t prevLength = static_cast<uint32_t>(o - s.prevString);
            uint32_t length = 0;
            if (code < s.next) {
                length = m_length[code];
                const uint8_t* const string = m_string[code];
                if (kChains && string == nullptr)
                    WriteMovedOut(code, o);
                else
                    Copy(o, string, length);
            } else {
                // The string being defined: the previous one and its own first byte.
                length = prevLength + 1;
                Copy(o, s.prevString, prevLength);
                o[prevLength] = *s.prevString;
            }
            // The previous string and this one's first byte; past 4096 entries the table stays as
            // it is until a clear code (a deferred clear).
            auto define = [&]() {
                m_string[s.next] = s.prevString;
                m_length[s.next] = static_cast<uint16_t>(prevLength + 1);
                if (kChains) {
                    m_prefix[s.next] = static_cast<uint16_t>(s.prev);
                    m_last[s.next] = o[0];
                }
                ++s.next;
            };
            if (s.next < s.last) {
                define();
            } else if (s.next < kCodes) {
                define();
                Widen(s);
            }
            if (kChains)
                s.prev = code;
            s.prevString = o;
            o += length;
        }
        m_state = s;
        m_write = static_cast<size_t>(o - window);
        return ok;
    }

    void Reset(State& s) const
    {
        s.width = std::min<uint32_t>(m_codeSize, kMaxCodeSize) + 1u;
        s.last = (1u << s.width) - 1;
        s.next = m_firstFree;
        s.prevString = nullptr;
    }

    // giflib widens the codes once its count of codes read, which each clear starts at the first
    // free slot, passes 1 << width. Every code after the first adds an entry (the table fills
    // only at 12 bits), so that is when the next free slot reaches 1 << width. Past 12 bits the
    // width stays.
    static void Widen(State& s)
    {
        if (s.next > s.last) {
            ++s.width;
            s.last = s.width < kMaxWidth ? 2 * s.last + 1 : kCodes;
        }
    }

    bool ReadCode(State& s, uint32_t& code) const
    {
        while (s.count < s.width) {
            if (s.blockLeft >= sizeof(uint64_t)) {
                // Whole bytes up to 56 to 63 bits held. The bits loaded past those are the next
                // byte's own, so the next load puts the same bits there again.
                s.bits |= LoadLittleEndian64(m_data + s.pos) << s.count;
                const uint32_t take = (63 - s.count) / 8;
                s.pos += take;
                s.blockLeft -= take;
                s.count |= 56;
            } else if (s.blockLeft > 0) {
                // Reads ahead within the block only: the next block is checked when its bits are needed.
                for (; s.blockLeft > 0 && s.count <= kBitBufferRoom; --s.blockLeft, s.count += 8)
                    s.bits |= uint64_t(m_data[s.pos++]) << s.count;
            } else {
                // A zero-size block here is the terminator before the end code.
                if (s.pos >= m_size || m_data[s.pos] == 0)
                    return false;
                s.blockLeft = BlockSize(s.pos);
                ++s.pos;
                if (s.blockLeft == 0)
                    return false;
            }
        }
        code = static_cast<uint32_t>(s.bits) & ((1u << s.width) - 1);
        s.bits >>= s.width;
        s.count -= s.width;
        return true;
    }

    // The bytes of the sub-block whose size byte is at pos. Takes no reference to the state, so
    // that Decode can keep it in registers.
    size_t BlockSize(size_t pos) const { return m_size - pos - 1 >= m_data[pos] ? m_data[pos] : CutBlockSize(pos); }
    // A block the file cuts short gives what arrived, as a download in progress does.
    GIF_DECODE_COLD size_t CutBlockSize(size_t pos) const { return m_size - pos - 1; }

    // A string of `length` bytes from src to dst, a chunk at a time into dst[0, length + kSlack).
    // The string lies wholly before dst, so no chunk reads a byte of it that an earlier one wrote.
    static void Copy(uint8_t* dst, const uint8_t* src, size_t length)
    {
        size_t k = 0;
        do {
            uint8_t chunk[kChunk];
            std::memcpy(chunk, src + k, kChunk);
            std::memcpy(dst + k, chunk, kChunk);
            k += kChunk;
        } while (k < length);
    }

    // The string of a code that moved out of the window, from the last byte back along its
    // prefixes to one still in the window; it then lies at dst.
    GIF_DECODE_COLD void WriteMovedOut(uint32_t code, uint8_t* dst)
    {
        uint32_t c = code;
        for (size_t k = m_length[code] - 1u; m_string[c] == nullptr; --k) {
            dst[k] = m_last[c];
            c = m_prefix[c];
        }
        // Exactly: Copy's overrun would overwrite the bytes written above.
        std::memcpy(dst, m_string[c], m_length[c]);
        m_string[code] = dst;
    }

    // Keeps the window's last kKeep bytes, at its front after the literals; codes whose string
    // was before them have moved out.
    GIF_DECODE_COLD void Slide()
    {
        uint8_t* const window = m_window.data();
        const size_t from = std::max<size_t>(kLiterals, m_write - std::min(m_write, kKeep));
        const size_t shift = from - kLiterals;
        std::memmove(window + kLiterals, window + from, m_write - from);
        for (uint32_t c = m_firstFree; c < m_state.next; ++c)
            m_string[c] = m_string[c] != nullptr && m_string[c] >= window + from ? m_string[c] - shift : nullptr;
        if (m_state.prevString != nullptr)
            m_state.prevString -= shift;
        m_read -= shift;
        m_write -= shift;
    }

    const uint8_t* m_data = nullptr;
    size_t m_size = 0;
    State m_state;

    uint8_t m_codeSize = 0;
    uint32_t m_clear = 0;
    uint32_t m_firstFree = 0;

    // The literals, then the image's output: pixels before m_read are handed out, those from
    // m_read to m_write decoded ahead of the rows.
    std::vector<uint8_t> m_window;
    bool m_chains = false; // the image is bigger than the window
    size_t m_read = 0;
    size_t m_write = 0;

    const uint8_t* m_string[kCodes] = {}; // where each code's string lies in the window; null once moved out
    uint16_t m_length[kCodes] = {};
    uint16_t m_prefix[kCodes] = {}; // for strings that moved out: the code one byte shorter
    uint8_t m_last[kCodes] = {}; // and the last byte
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
    bool empty = true; // every pixel is known to be transparent

    void Reset(int32_t w, int32_t h)
    {
        width = w;
        height = h;
        const size_t n = static_cast<size_t>(w) * static_cast<size_t>(h);
        rgba.assign(n, 0);
        tag.assign(n, kNoTag);
        empty = true;
    }
    void Clear(int32_t left, int32_t top, int32_t w, int32_t h)
    {
        const int32_t x0 = std::max(left, 0), x1 = std::min(left + w, width);
        const int32_t y0 = std::max(top, 0), y1 = std::min(top + h, height);
        // A frame beside or below the screen clears nothing, and neither does any over nothing.
        if (x0 >= x1 || y0 >= y1 || empty)
            return;
        empty |= x0 == 0 && y0 == 0 && x1 == width && y1 == height;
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

// A colour table as the file stores it: `entries` RGB triples. An index past them (every index,
// without a table) is opaque black, as Chromium shows it.
void LoadTable(const uint8_t* rgb, uint32_t entries, uint32_t id, Table& t)
{
    t.id = entries > 0 ? id : kNoTable;
    t.size = entries;
    for (uint32_t i = 0; i < entries; ++i, rgb += 3)
        t.rgba[i] = 0xFF000000u | (uint32_t(rgb[0]) << 16) | (uint32_t(rgb[1]) << 8) | rgb[2];
    std::fill(t.rgba + entries, t.rgba + 256, 0xFF000000u);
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
// tag's low byte, checked and copied sixteen at a time where SSE2 is there. Transparent pixels
// (colour 0, which the canvas only ever stores with kNoTag) take the transparent index as they
// go, since which one it will be is known up front.
// The entry a transparent pixel takes on table t: the table's transparent entry, else the first
// past its colours; -1 when a full table has none.
int32_t FillIndex(const Table& t, int32_t trans)
{
    return trans >= 0 ? trans : t.size < 256 ? static_cast<int32_t>(t.size) : -1;
}

// The table's size once its pixels are indexed, and a transparent entry added at `fill` when a
// transparent pixel needed one that the table lacked.
void CloseTable(const Table& t, bool transparent, int32_t fill, int32_t& trans, uint32_t& numColors)
{
    numColors = t.size;
    if (transparent && trans < 0) {
        trans = fill;
        ++numColors;
    }
}

bool ToIndexed(const Canvas& cv, const Table& t, int32_t& trans, uint32_t& numColors, std::vector<uint8_t>& pixels)
{
    const size_t n = cv.rgba.size();
    pixels.resize(n);
    // No transparent entry and a full table: a transparent pixel has no index to take.
    const int32_t fill = FillIndex(t, trans);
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
        // A tag's own index, tag - base, packed to 16 bits with signed saturation stays exact
        // where it lies in [0, size) and lands outside that range everywhere else.
        const __m128i vbase = _mm_set1_epi32(static_cast<int32_t>(base));
        const __m128i below = _mm_set1_epi16(-1);
        const __m128i limit = _mm_set1_epi16(static_cast<int16_t>(size));
        const __m128i vskip = _mm_set1_epi16(static_cast<int16_t>(trans));
        const __m128i vfill = _mm_set1_epi16(static_cast<int16_t>(fill & 0xFF));
        // Canvas colours are 0 or opaque, never 1: with no index for them, transparent pixels
        // match nothing and go the slow way, which refuses them.
        const __m128i clear = _mm_set1_epi32(fill >= 0 ? 0 : 1);
        __m128i clearSeen = _mm_setzero_si128();
        for (; i + 16 <= n; i += 16) {
            __m128i index[2];
            __m128i known[2];
            for (size_t j = 0; j < 2; ++j) {
                const __m128i* tag = reinterpret_cast<const __m128i*>(tags + i + 8 * j);
                const __m128i* colour = reinterpret_cast<const __m128i*>(rgba + i + 8 * j);
                const __m128i own = _mm_packs_epi32(
                    _mm_sub_epi32(_mm_loadu_si128(tag), vbase), _mm_sub_epi32(_mm_loadu_si128(tag + 1), vbase));
                const __m128i isClear = _mm_packs_epi32(_mm_cmpeq_epi32(_mm_loadu_si128(colour), clear),
                    _mm_cmpeq_epi32(_mm_loadu_si128(colour + 1), clear));
                const __m128i isOwn = _mm_andnot_si128(_mm_cmpeq_epi16(own, vskip),
                    _mm_and_si128(_mm_cmpgt_epi16(own, below), _mm_cmplt_epi16(own, limit)));
                index[j] = _mm_or_si128(_mm_and_si128(isOwn, own), _mm_andnot_si128(isOwn, vfill));
                known[j] = _mm_or_si128(isOwn, isClear);
                clearSeen = _mm_or_si128(clearSeen, isClear);
            }
            if (_mm_movemask_epi8(_mm_and_si128(known[0], known[1])) != 0xFFFF) {
                for (size_t j = i; j < i + 16; ++j)
                    if (!one(j))
                        return false;
                continue;
            }
            // Every lane is 0..255, so the saturating pack keeps it.
            _mm_storeu_si128(reinterpret_cast<__m128i*>(out + i), _mm_packus_epi16(index[0], index[1]));
        }
        transparent |= _mm_movemask_epi8(clearSeen) != 0;
    }
#endif
    for (; i < n; ++i)
        if (!one(i))
            return false;
    CloseTable(t, transparent, fill, trans, numColors);
    return true;
}

// The largest of n indices.
uint8_t Largest(const uint8_t* p, size_t n)
{
    size_t i = 0;
    uint8_t most = 0;
#if defined(XKIT_SSE2)
    __m128i m = _mm_setzero_si128();
    for (; i + 16 <= n; i += 16)
        m = _mm_max_epu8(m, _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + i)));
    alignas(16) uint8_t lanes[16];
    _mm_store_si128(reinterpret_cast<__m128i*>(lanes), m);
    for (uint8_t v : lanes)
        most = std::max(most, v);
#endif
    for (; i < n; ++i)
        most = std::max(most, p[i]);
    return most;
}

// What ToIndexed gives for an image drawn over a wholly transparent canvas that it covers exactly,
// found from the image's own indices without drawing it: `image` holds its rows, `width` each, of
// which row y has its first arrived[y] pixels. The image's indices and transIndex are those it
// was drawn with; trans and numColors as ToIndexed's. False, with image untouched, where
// ToIndexed fails on that canvas.
// Drawn, a pixel of the image's transparent index leaves the canvas transparent, as does one
// that never arrived; any other takes its table's colour (with its tag) or, past the table,
// opaque black (with a tag no table entry owns).
bool OwnIndices(const Table& t, int32_t transIndex, const std::vector<int32_t>& arrived, size_t width, int32_t& trans,
    uint32_t& numColors, std::vector<uint8_t>& image)
{
    const uint32_t size = t.size;
    const int32_t fill = FillIndex(t, trans);
    bool missing = false;
    uint8_t most = 0;
    for (size_t y = 0; y < arrived.size(); ++y) {
        missing |= size_t(arrived[y]) < width;
        most = std::max(most, Largest(image.data() + y * width, size_t(arrived[y])));
    }
    if (missing && fill < 0)
        return false;
    // Each index below the table's size is its own (the transparent entry, when the table has
    // it, included: its pixels are transparent and take it). Past the table they need a map.
    bool transparent = missing;
    if (most >= size) {
        int16_t to[256];
        const int32_t black = ColourIndex(t, trans).Find(0xFF000000u);
        for (uint32_t v = 0; v < 256; ++v)
            to[v] = static_cast<int16_t>(v < size ? int32_t(v) : static_cast<int32_t>(v) == transIndex ? fill : black);
        for (size_t y = 0; y < arrived.size(); ++y)
            for (size_t x = 0; x < size_t(arrived[y]); ++x) {
                const uint8_t v = image[y * width + x];
                if (to[v] < 0)
                    return false;
                transparent |= v == transIndex;
            }
        for (size_t y = 0; y < arrived.size(); ++y)
            for (size_t x = 0; x < size_t(arrived[y]); ++x)
                image[y * width + x] = static_cast<uint8_t>(to[image[y * width + x]]);
    }
    for (size_t y = 0; y < arrived.size(); ++y)
        std::fill(image.begin() + static_cast<ptrdiff_t>(y * width + size_t(arrived[y])),
            image.begin() + static_cast<ptrdiff_t>((y + 1) * width), static_cast<uint8_t>(fill));
    CloseTable(t, transparent, fill, trans, numColors);
    return true;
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

// Draws one row of an image, clipped to the canvas.
void DrawRow(
    Canvas& cv, const Table& t, int32_t transIndex, int32_t left, int32_t y, const uint8_t* line, int32_t width)
{
    if (y < 0 || y >= cv.height)
        return;
    const int32_t x0 = std::max(left, 0);
    const int32_t x1 = static_cast<int32_t>(std::min<int64_t>(int64_t(left) + width, cv.width));
    if (x0 >= x1)
        return;
    cv.empty = false;
    const size_t row = static_cast<size_t>(y) * static_cast<size_t>(cv.width);
    const uint8_t* src = line + (x0 - left);
    uint32_t* rgba = cv.rgba.data() + row;
    uint32_t* tag = cv.tag.data() + row;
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
            // A pointer of its own: indexing rgba by x + j widens the sum for every pixel.
            uint32_t* const colours = rgba + x;
            if (kept == 0) {
                for (int j = 0; j < 4; ++j)
                    _mm_storeu_si128(at + j, tags[j]);
                for (int j = 0; j < 16; ++j)
                    colours[j] = t.rgba[src[j]];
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
                colours[j] = src[j] == transIndex ? colours[j] : t.rgba[src[j]];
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
}

// --- The walk over the blocks -------------------------------------------------------------

// One image, as its descriptor and the blocks before it give it.
struct Image {
    uint64_t index = 0;
    int32_t left = 0;
    int32_t top = 0;
    int32_t width = 0;
    int32_t height = 0;
    bool interlaced = false;
    bool localTable = false;
    const Table* table = nullptr; // the local table, else the global one (size 0: none at all)
    Control control;
    bool afterEmptyExtension = false; // see GifImageIndices
};

// How an image's data ended.
enum class DataEnd : uint8_t {
    Whole, // every pixel asked for arrived, and the sub-blocks reach their terminator
    Damaged, // the pixels stopped early, but the sub-blocks lead on to the next block
    Cut, // the file ends inside the image
};

// An extension after its label; false when the file ends inside it.
bool ReadExtension(Blocks& in, uint8_t label, Control& control, int32_t& loops)
{
    const uint8_t* block = nullptr;
    size_t size = 0;
    bool ended = false;
    if (!in.Next(block, size, ended))
        return ended;
    if (label == kControlLabel) {
        control = ParseControl(block, size);
    } else if (label == kApplicationLabel && size == 11
        && (std::memcmp(block, "NETSCAPE2.0", 11) == 0 || std::memcmp(block, "ANIMEXTS1.0", 11) == 0)) {
        while (in.Next(block, size, ended))
            if (size >= 3 && block[0] == 1)
                loops = Word(block + 1);
        return ended;
    }
    return in.Skip();
}

// Reads the file block by block, once, and hands what it finds to the sink:
//   GifFault Screen(width, height, globalTable): before any image; a fault ends the walk.
//   int32_t Begin(image): how many of its rows, from the top, to decode (0: none).
//   void Row(image, y, line, pixels): row y of the image, its first `pixels` pixels.
//   GifFault End(image, DataEnd, pixels): after each image; a fault ends the walk.
// Returns the fault that ended the walk, None at the trailer; loops gets the loop count.
template <typename Sink> xkit::GifFault Walk(const uint8_t* data, size_t size, Sink& sink, int32_t& loops)
{
    using xkit::GifFault;
    loops = CxImage::kNoGifLoops;
    Blocks in(data, size);
    if (size < 3 || std::memcmp(data, "GIF", 3) != 0)
        return GifFault::NotGif;
    const uint8_t* screen = in.Take(kScreenBytes);
    if (screen == nullptr)
        return GifFault::CutScreen;
    const int32_t width = Word(screen + 6);
    const int32_t height = Word(screen + 8);
    if (width == 0 || height == 0)
        return GifFault::ZeroScreen;
    if (xkit::CheckSize(width, height) != CxStatus::Ok)
        return GifFault::ScreenTooLarge;
    Table global;
    const uint32_t globalEntries = TableEntries(screen[10]);
    const uint8_t* globalRgb = in.Take(3 * size_t(globalEntries));
    if (globalRgb == nullptr)
        return GifFault::CutScreen;
    LoadTable(globalRgb, globalEntries, 0, global);
    GifFault fault = sink.Screen(width, height, global);
    if (fault != GifFault::None)
        return fault;

    Table local;
    Control control;
    bool emptyExtension = false;
    uint64_t images = 0;
    std::vector<int32_t> rows;
    const auto lzw = std::make_unique<LzwReader>();
    for (;;) {
        const uint8_t* introducer = in.Take(1);
        if (introducer == nullptr)
            return GifFault::CutBlock;
        if (*introducer == kTrailer)
            return GifFault::None;
        if (*introducer == kExtensionIntroducer) {
            const uint8_t* label = in.Take(1);
            emptyExtension |= in.Left() > 0 && *in.Here() == 0;
            if (label == nullptr || !ReadExtension(in, *label, control, loops))
                return GifFault::CutBlock;
            continue;
        }
        if (*introducer != kImageSeparator)
            return GifFault::BadBlock;
        const uint8_t* d = in.Take(kDescriptorBytes);
        if (d == nullptr)
            return GifFault::CutBlock;
        Image im;
        im.index = images;
        im.left = Word(d);
        im.top = Word(d + 2);
        im.width = Word(d + 4);
        im.height = Word(d + 6);
        im.interlaced = (d[8] & 0x40) != 0;
        im.control = control;
        im.afterEmptyExtension = std::exchange(emptyExtension, false);
        im.table = &global;
        const uint32_t entries = TableEntries(d[8]);
        const uint8_t* rgb = in.Take(3 * size_t(entries));
        // An image without pixels is whole with its descriptor, whatever follows.
        const bool cut = rgb == nullptr;
        if (cut && im.width != 0 && im.height != 0)
            return GifFault::CutBlock;
        if (entries > 0 && !cut) {
            // Id 0 is the global table's; local ones count up and wrap.
            LoadTable(rgb, entries, static_cast<uint32_t>(images % (kTableIds - 1)) + 1, local);
            im.table = &local;
            im.localTable = true;
        }
        control = Control();
        ++images;

        // Rows below the canvas are never decompressed (an image may claim 65535 x 65535 over a
        // small screen), and neither is an image beside it.
        const int32_t asked = sink.Begin(im);
        const int32_t visible = im.width > 0 ? std::min(asked, im.height) : 0;
        int32_t wanted = visible;
        if (im.interlaced && visible > 0) {
            InterlacedRows(im.height, rows);
            wanted = 0;
            for (int32_t r = 0; r < im.height; ++r)
                if (rows[size_t(r)] < visible)
                    wanted = r + 1;
        }
        DataEnd end = DataEnd::Whole;
        uint64_t pixels = 0;
        const uint8_t* codeSize = cut ? nullptr : in.Take(1);
        if (codeSize == nullptr) {
            end = DataEnd::Cut;
        } else if (*codeSize > LzwReader::kMaxCodeSize) {
            end = in.Skip() ? DataEnd::Damaged : DataEnd::Cut;
        } else if (wanted == 0) {
            end = in.Skip() ? DataEnd::Whole : DataEnd::Cut;
        } else {
            const size_t w = size_t(im.width);
            lzw->Start(in.Here(), in.Left(), *codeSize, w, uint64_t(w) * uint64_t(wanted));
            for (int32_t r = 0; r < wanted; ++r) {
                const uint8_t* line = nullptr;
                const size_t got = lzw->Fill(w, line);
                if (got > 0)
                    sink.Row(im, im.interlaced ? rows[size_t(r)] : r, line, static_cast<int32_t>(got));
                pixels += got;
                if (got < w) {
                    end = DataEnd::Damaged;
                    break;
                }
            }
            if (!lzw->SkipToEnd())
                end = DataEnd::Cut;
            in.Advance(lzw->Used());
        }
        fault = sink.End(im, end, pixels);
        if (fault != GifFault::None)
            return fault;
        if (end == DataEnd::Cut)
            return GifFault::CutData;
    }
}

// --- Frames -------------------------------------------------------------------------------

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

namespace xkit {

const char* GifFaultName(GifFault fault)
{
    switch (fault) {
    case GifFault::None:
        return "none";
    case GifFault::NotGif:
        return "not a GIF";
    case GifFault::CutScreen:
        return "file ends in the screen descriptor or global table";
    case GifFault::ZeroScreen:
        return "screen of zero width or height";
    case GifFault::ScreenTooLarge:
        return "screen over the pixel cap";
    case GifFault::CutBlock:
        return "file ends between or inside blocks";
    case GifFault::BadBlock:
        return "unknown block introducer";
    case GifFault::CutData:
        return "file ends inside image data";
    case GifFault::NoPixels:
        return "no image shows a pixel";
    case GifFault::OverBudget:
        return "frames over the call's budget";
    }
    return "unknown fault";
}

GifFault ReadGifImages(const uint8_t* data, size_t size, std::vector<GifImageIndices>& images, uint64_t maxImagePixels)
{
    images.clear();
    IndexReader reader(images, maxImagePixels);
    int32_t loops = CxImage::kNoGifLoops;
    return Walk(data, size, reader, loops);
}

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

bool FrameBudget::TakePictures(uint64_t count, uint64_t width, uint64_t height, uint32_t bytesPerPixel)
{
    // Each factor is bounded before the products, so nothing here can wrap.
    if (width > uint64_t(CxImage::kMaxSide) || height > uint64_t(CxImage::kMaxSide) || bytesPerPixel > 16)
        return false;
    const uint64_t perPicture = Block(width * height * bytesPerPixel) + kPictureOverheadBytes;
    if (count > m_left / perPicture)
        return false;
    m_left -= count * perPicture;
    return true;
}

bool FrameBudget::TakePicture(const CxImage& image)
{
    const uint64_t pixels = uint64_t(image.GetWidth()) * image.GetHeight();
    return Take(
        Block(pixels * (image.GetBpp() / 8)) + (image.AlphaIsValid() ? Block(pixels) : 0) + kPictureOverheadBytes);
}

bool FitsFrameBudget(uint64_t frames, uint64_t width, uint64_t height, uint32_t bytesPerPixel)
{
    FrameBudget budget;
    return budget.TakePictures(frames, width, height, bytesPerPixel);
}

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
