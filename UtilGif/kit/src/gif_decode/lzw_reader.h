#pragma once

// The GIF decoder's LZW reader: one image's pixels from its data sub-blocks.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

// Keeps rare paths out of the LZW loop: inlined, they take the registers it needs.
#if defined(__GNUC__)
#define GIF_DECODE_COLD __attribute__((cold, noinline))
#elif defined(_MSC_VER)
#define GIF_DECODE_COLD __declspec(noinline)
#else
#define GIF_DECODE_COLD
#endif

namespace xkit::gif {

inline uint64_t LoadLittleEndian64(const uint8_t* p)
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

} // namespace xkit::gif
