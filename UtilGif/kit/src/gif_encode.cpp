// GIF encoding (GIF89a): one picture, or an animation of full-canvas frames.
//
// Indexed frames are written with their own palette; 24-bit frames are first reduced to 256
// colours by the kit's quantiser with error diffusion, on a copy. Each colour table is the smallest
// power of two that holds the palette in use (and every index the pixels and the transparent
// entry use). An animation shares one global table when every frame has the same one, and gives
// each frame a local table otherwise. Every animation frame gets a graphic control block (delay,
// disposal, transparent index) and the animation a NETSCAPE2.0 loop count; a single picture gets a
// control block only when it has a delay or transparency. Frames are written whole at (0, 0): no
// frame differencing. Refuses a missing or empty frame and any depth but 8 and 24 bits. The
// blocks and the LZW data are written here, laid out byte for byte as giflib lays them out
// (giflib's coder looks every string up in a slow hash table, which it clears for every image).
// Everything that can refuse an animation is decided before its first byte leaves, so a refusal
// writes nothing; the file then leaves in chunks of about 1 MiB (one Write when it is smaller).

#include <UtilGif/kit/ximagegif.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <memory>
#include <new>
#include <type_traits>
#include <vector>

#include <UtilGif/kit/src/simd.h>
#if defined(XKIT_SSE2)
#include <emmintrin.h>
#endif

#include <UtilGif/kit/src/access.h>
#include <UtilGif/kit/src/codecs.h>

// Keeps rare paths out of the LZW search loop: inlined, they take the registers it needs.
#if defined(__GNUC__)
#define GIF_ENCODE_NOINLINE __attribute__((noinline))
#elif defined(_MSC_VER)
#define GIF_ENCODE_NOINLINE __declspec(noinline)
#else
#define GIF_ENCODE_NOINLINE
#endif

namespace {

// Delays, loop counts and screen sizes are 16-bit fields.
constexpr uint32_t kMaxField = 0xFFFF;
// Disposal is a 3-bit field.
constexpr int32_t kMaxDisposal = 7;
// A GIF colour table holds up to 256 entries.
constexpr uint32_t kPaletteSize = 256;

// Where the bytes of an encoding go: kept whole in a vector, or passed on to a stream in chunks
// of about kChunkBytes, or only counted. Bytes(), the buffer, is where they are appended;
// Spill() passes it on once it holds a chunk. A failed Write drops every byte after it.
class Output {
public:
    static constexpr size_t kChunkBytes = size_t(1) << 20;

    // The whole file, in `bytes`.
    explicit Output(std::vector<uint8_t>& bytes)
        : m_bytes(bytes)
        , m_keep(true)
    {
    }
    // Passed on to `file`, or counted alone when it is null.
    explicit Output(CxFile* file)
        : m_bytes(m_buffer)
        , m_file(file)
    {
        // Room for what is appended between two Spill calls, so the buffer never moves.
        m_buffer.reserve(kChunkBytes + 16 * 1024);
    }
    Output(const Output&) = delete;
    Output& operator=(const Output&) = delete;

    std::vector<uint8_t>& Bytes() { return m_bytes; }
    void Spill()
    {
        if (!m_keep && m_bytes.size() >= kChunkBytes)
            Pass();
    }
    // Passes on what is left; false when a Write failed.
    bool Finish()
    {
        if (!m_keep)
            Pass();
        return !m_failed;
    }
    bool Failed() const { return m_failed; }
    uint64_t Total() const { return m_passed + m_bytes.size(); }

private:
    GIF_ENCODE_NOINLINE
    void Pass()
    {
        if (m_file != nullptr && !m_failed && !m_bytes.empty())
            m_failed = m_file->Write(m_bytes.data(), 1, static_cast<uint32_t>(m_bytes.size())) == 0;
        m_passed += m_bytes.size();
        m_bytes.clear();
    }

    std::vector<uint8_t> m_buffer;
    std::vector<uint8_t>& m_bytes;
    CxFile* const m_file = nullptr;
    const bool m_keep = false;
    bool m_failed = false;
    uint64_t m_passed = 0;
};

// One frame as it is written: indexed pixels, a table and a transparent index.
struct Prepared {
    std::unique_ptr<CxImage> reduced; // a 24-bit frame's indexed copy
    const CxImage* indexed = nullptr; // the frame itself, or reduced
    uint32_t tableSize = 0; // a power of two, 2 to 256
    int32_t transIndex = -1;
    uint16_t delay = 0;
};

// GIF89a's variable-length LZW: codes up to 12 bits, least significant bit first, in sub-blocks
// of at most 255 bytes (each led by its length), a clear code first and whenever the table
// fills, and the end code last.
//
// A frame of more than kSmallTablesUpTo pixels looks its strings up in a direct table:
// m_child[prefix code << minCodeSize | next index] names the code of that string. It is never
// cleared, since an entry counts only while m_owner says its code was made for that very string;
// a clear code forgets just the codes made since the last one. That table is up to 2 MiB, and a
// small frame would pay a page fault and a cache miss for most of the few thousand codes it
// makes, so a frame of kSmallTablesUpTo pixels or fewer files each code in small tables instead
// (see SearchSmall): a first child per code, a row per index, and a hash for the strings that
// find their entry there taken. A clear code empties just the entries of the codes made since
// the last one. They are slower per pixel, so an encoding of more than kSmallTablesBudget pixels
// in all repays the direct table's one-time cost and uses it for every frame. Which one a frame uses follows from
// the frames alone. Each table is set up when a frame first needs it. Codes are packed into a
// staging buffer, a word stored and its whole bytes kept per code, which leaves in whole
// sub-blocks. One coder serves the frames of one encoding and goes with it.
class LzwCoder {
public:
    // For an encoding of `pixels` pixels in all.
    explicit LzwCoder(uint64_t pixels)
        : m_smallTablesForSmallFrames(pixels <= kSmallTablesBudget)
    {
    }

    // Allocates now what a frame of `count` indices will need, so that no allocation fails
    // once the output has begun.
    void ReserveFor(int minCodeSize, size_t count)
    {
        if (SmallTables(count))
            ReserveSmallTables();
        else
            Reserve(minCodeSize, count);
    }
    // The sub-blocks of `count` indices (each below 2^minCodeSize), appended to `out`, once
    // ReserveFor has been asked for such a frame. Starts by forgetting the codes of the last
    // frame.
    void Encode(const uint8_t* pixels, size_t count, int minCodeSize, Output& out);

private:
    template <int kIndexBits> GIF_ENCODE_NOINLINE uint32_t Search(const uint8_t* pixels, size_t count);
    template <int kIndexBits> GIF_ENCODE_NOINLINE uint32_t SearchSmall(const uint8_t* pixels, size_t count);
    bool SmallTables(size_t count) const { return count <= kSmallTablesUpTo && m_smallTablesForSmallFrames; }
    // The search of the table this frame uses.
    template <int kIndexBits> uint32_t SearchIn(const uint8_t* pixels, size_t count)
    {
        return m_smallTables ? SearchSmall<kIndexBits>(pixels, count) : Search<kIndexBits>(pixels, count);
    }

    static constexpr int kMaxCodeBits = 12;
    static constexpr uint32_t kMaxCodes = 1u << kMaxCodeBits;
    static constexpr uint32_t kNoString = 0xFFFFFFFFu; // above every key (12 + 8 bits)
    static constexpr size_t kSmallTablesUpTo = 16384;
    static constexpr uint64_t kSmallTablesBudget = uint64_t(1) << 20;
    static constexpr uint32_t kCodeMask = kMaxCodes - 1;
    // The hash holds only the later children of a prefix: two slots a code keep a probe mostly
    // to its first slot.
    static constexpr int kSlotBits = kMaxCodeBits + 1;
    static constexpr uint32_t kSlotMask = (1u << kSlotBits) - 1;
    // m_slots holds a first-child entry per prefix code, then a row per index (even one past
    // 2^minCodeSize), then the hash. A row has 32 entries, named by the low bits of the index
    // that follows: an index of a cartoon has few followers, whose low bits seldom meet.
    static constexpr int kRowBits = 5;
    static constexpr uint32_t kRowMask = (1u << kRowBits) - 1;
    static constexpr uint32_t kRowsFrom = kMaxCodes;
    static constexpr uint32_t kHashFrom = kRowsFrom + (256u << kRowBits);
    // A first-child or row entry holds (index << 12 | code) and a hash slot (key << 12 | code),
    // so that one comparison finds a string; all ones is empty, since code 4095 is never made.
    static constexpr uint32_t kEmpty = 0xFFFFFFFFu;
    static constexpr size_t kBlockBytes = 255;
    static constexpr size_t kStageBytes = 16 * kBlockBytes;
    // The whole bytes leave after every code, so that at most 7 bits are pending beside a
    // 12-bit code.
    using Bits = std::conditional_t<sizeof(void*) >= 8, uint64_t, uint32_t>;

    // What changes with every code: the bits not yet staged, where staging goes on, the code
    // width and the next code to make. A search loop keeps a copy, which out-of-line paths
    // take and give back by value: one a byte store through `at` might change, as far as the
    // compiler can tell, would have to be reloaded after every code.
    struct State {
        Bits pending = 0;
        int bits = 0;
        uint32_t next = 2; // nothing to forget before the first call
        uint8_t* at = nullptr;
        int codeSize = 0;
        uint32_t nextEvent = 0;
    };

    struct FreeDeleter {
        void operator()(uint16_t* p) const { std::free(p); }
    };

    void ReserveSmallTables()
    {
        if (m_slotsReady)
            return;
        std::fill(std::begin(m_slots), std::end(m_slots), kEmpty);
        m_slotsReady = true;
    }

    // A row for every prefix code the frame can reach (each pixel makes at most one code), an
    // entry per index, and a byte's worth more so that no index can reach past the end.
    // calloc's zeroes name code 0, which owns no string, and pages never touched cost nothing.
    void Reserve(int minCodeSize, size_t count)
    {
        const size_t rows = std::min<size_t>(kMaxCodes, (size_t(1) << minCodeSize) + 2 + count);
        const size_t entries = (rows << minCodeSize) + 256;
        if (m_childEntries >= entries)
            return;
        if (m_childEntries == 0)
            std::fill(std::begin(m_owner), std::end(m_owner), kNoString);
        m_child.reset();
        m_childEntries = 0;
        m_child.reset(static_cast<uint16_t*>(std::calloc(entries, sizeof(uint16_t))));
        if (!m_child)
            throw std::bad_alloc();
        m_childEntries = entries;
    }
    // Fibonacci hashing, the product's top bits: the runs of neighbouring keys that a picture
    // makes spread over the table instead of clustering.
    static uint32_t SlotOf(uint32_t key) { return (key * 0x9E3779B1u) >> (32 - kSlotBits); }
    // A string the table lacks: its known part goes out, and true when the string may become
    // the next code (false when the table was cleared instead).
    bool Emit(State& s, uint32_t prefix)
    {
        Put(s, prefix);
        if (s.next < s.nextEvent)
            return true;
        const bool full = s.next >= kMaxCodes - 1;
        s = Event(s);
        return !full;
    }
    void Miss(State& s, uint32_t prefix, uint32_t key)
    {
        if (!Emit(s, prefix))
            return;
        m_child.get()[key] = uint16_t(s.next);
        m_owner[s.next++] = key;
    }
    // The same for a small frame, filed in the empty entry `at` of m_slots as (`tag` << 12 | code).
    void MissSlot(State& s, uint32_t prefix, uint32_t at, uint32_t tag)
    {
        if (!Emit(s, prefix))
            return;
        m_slots[at] = tag << kMaxCodeBits | s.next;
        m_slotOf[s.next++] = uint16_t(at);
    }
    // The string of `prefix` and `index`, whose own entry `at` of m_slots holds `entry` and not
    // this string: made there when it is empty, else looked up in the hash and made there when
    // missing. Its code, or 0 when it was missing.
    template <int kIndexBits> uint32_t Lookup(State& s, uint32_t prefix, uint32_t index, uint32_t at, uint32_t entry)
    {
        if (entry == kEmpty) {
            MissSlot(s, prefix, at, index);
            return 0;
        }
        const uint32_t key = prefix << kIndexBits | index;
        const uint32_t slot = Find(key);
        if (m_slots[slot] == kEmpty) {
            MissSlot(s, prefix, slot, key);
            return 0;
        }
        return m_slots[slot] & kCodeMask;
    }
    // The entry of m_slots that holds `key` in the hash, or the empty one that ends its probe.
    GIF_ENCODE_NOINLINE
    uint32_t Find(uint32_t key) const
    {
        for (uint32_t slot = SlotOf(key);; slot = (slot + 1) & kSlotMask) {
            const uint32_t entry = m_slots[kHashFrom + slot];
            if (entry >> kMaxCodeBits == key || entry == kEmpty)
                return kHashFrom + slot;
        }
    }
    // The table has reached the next power of two, where the decoder widens its codes, or is
    // full (one code early, as giflib clears: 4095 stays unused), and then it is cleared.
    GIF_ENCODE_NOINLINE
    State Event(State s)
    {
        if (s.next == 1u << s.codeSize)
            ++s.codeSize;
        if (s.next >= kMaxCodes - 1) {
            Put(s, m_clear);
            Forget(s.next);
            s.next = m_clear + 2;
            s.codeSize = m_minCodeSize + 1;
            s.nextEvent = 1u << s.codeSize;
        } else {
            s.nextEvent = std::min(1u << s.codeSize, kMaxCodes - 1);
        }
        return s;
    }
    // Empties the entries of the codes made since the last clear, up to `next`.
    void Forget(uint32_t next)
    {
        if (m_smallTables) {
            for (uint32_t code = m_clear + 2; code < next; ++code)
                m_slots[m_slotOf[code]] = kEmpty;
        } else {
            std::fill(m_owner + m_clear + 2, m_owner + next, kNoString);
        }
    }
    // Always stores a word, so that only the staging's end is a branch; the staging has room
    // for the word past its end.
    void Put(State& s, uint32_t code)
    {
        const Bits pending = s.pending | Bits(code) << s.bits;
        const int bits = s.bits + s.codeSize;
        for (size_t b = 0; b < sizeof(Bits); ++b)
            s.at[b] = uint8_t(pending >> (8 * b));
        s.at += bits >> 3;
        s.pending = pending >> (bits & ~7);
        s.bits = bits & 7;
        if (s.at >= m_stage + kStageBytes)
            s.at = Drain(s.at, false);
    }
    // Moves the whole sub-blocks staged (and with `last`, the short one after them) to the
    // output; returns where staging goes on.
    GIF_ENCODE_NOINLINE
    uint8_t* Drain(uint8_t* at, bool last)
    {
        const size_t staged = size_t(at - m_stage);
        const size_t blocks = last ? (staged + kBlockBytes - 1) / kBlockBytes : staged / kBlockBytes;
        const size_t moved = std::min(staged, blocks * kBlockBytes);
        std::vector<uint8_t>& out = m_out->Bytes();
        const size_t start = out.size();
        out.resize(start + moved + blocks);
        uint8_t* dst = out.data() + start;
        for (size_t from = 0; from < moved; from += kBlockBytes) {
            const size_t n = std::min(kBlockBytes, moved - from);
            *dst++ = uint8_t(n);
            std::memcpy(dst, m_stage + from, n);
            dst += n;
        }
        std::memmove(m_stage, m_stage + moved, staged - moved);
        m_out->Spill();
        return m_stage + (staged - moved);
    }

    std::unique_ptr<uint16_t, FreeDeleter> m_child;
    size_t m_childEntries = 0;
    uint32_t m_owner[kMaxCodes];
    const bool m_smallTablesForSmallFrames;
    bool m_smallTables = false; // whether the codes made since the last clear are in m_slots
    bool m_slotsReady = false;
    uint32_t m_slots[kHashFrom + (size_t(1) << kSlotBits)];
    uint16_t m_slotOf[kMaxCodes]; // where each code made is filed
    uint8_t m_stage[kStageBytes + sizeof(Bits)];
    Output* m_out = nullptr;
    State m_state;
    int m_minCodeSize = 0;
    uint32_t m_clear = 0;
};

void LzwCoder::Encode(const uint8_t* pixels, size_t count, int minCodeSize, Output& out)
{
    Forget(m_state.next);
    m_smallTables = SmallTables(count);
    m_out = &out;
    m_minCodeSize = minCodeSize;
    m_clear = 1u << minCodeSize;
    State& s = m_state;
    s.at = m_stage;
    s.pending = 0;
    s.bits = 0;
    s.codeSize = minCodeSize + 1;
    s.next = m_clear + 2;
    s.nextEvent = 1u << s.codeSize;
    Put(s, m_clear);
    uint32_t prefix = 0;
    switch (minCodeSize) {
    case 2:
        prefix = SearchIn<2>(pixels, count);
        break;
    case 3:
        prefix = SearchIn<3>(pixels, count);
        break;
    case 4:
        prefix = SearchIn<4>(pixels, count);
        break;
    case 5:
        prefix = SearchIn<5>(pixels, count);
        break;
    case 6:
        prefix = SearchIn<6>(pixels, count);
        break;
    case 7:
        prefix = SearchIn<7>(pixels, count);
        break;
    default:
        prefix = SearchIn<8>(pixels, count);
        break;
    }
    Put(s, prefix);
    // The decoder makes a code from the last string too, and widens on reaching it.
    if (s.next == 1u << s.codeSize)
        ++s.codeSize;
    Put(s, m_clear + 1);
    for (; s.bits > 0; s.bits -= 8, s.pending >>= 8)
        *s.at++ = uint8_t(s.pending);
    Drain(s.at, true);
}

// One copy per index width, so that the shift is a constant, and out of line, so that the loop
// keeps its pointers in registers (inlined into the frame writer, they were spilled to the
// stack). Indices are not masked: the table size is above every index the frame holds, and one
// above 2^kIndexBits could garble the picture but not reach outside the table. Returns the code
// of the string left at the end.
template <int kIndexBits> uint32_t LzwCoder::Search(const uint8_t* pixels, size_t count)
{
    const uint16_t* const child = m_child.get();
    State s = m_state;
    size_t prefix = pixels[0];
    for (const uint8_t *p = pixels + 1, *end = pixels + count; p != end; ++p) {
        const size_t c = *p;
        const size_t key = prefix << kIndexBits | c;
        const size_t code = child[key];
        if (m_owner[code] != uint32_t(key)) {
            Miss(s, uint32_t(prefix), uint32_t(key));
            prefix = c;
        } else {
            prefix = code;
        }
    }
    m_state = s;
    return uint32_t(prefix);
}

// A small frame files a string of two indices in its first index's row of m_slots, at the entry
// the second one's low bits name: every string starts there, about one lookup in four, and a
// cartoon's index has few followers. A longer string is filed as its prefix code's first child,
// in that code's entry of m_slots, which is the only child most codes get in a small frame. Both
// need no hashing; the strings that find their entry taken go to the hash.
template <int kIndexBits> uint32_t LzwCoder::SearchSmall(const uint8_t* pixels, size_t count)
{
    State s = m_state;
    const uint8_t* p = pixels;
    const uint8_t* const end = pixels + count;
    uint32_t prefix = *p++;
    while (p != end) {
        // A string of one index, which has no code of its own.
        const uint32_t c = *p++;
        const uint32_t at = kRowsFrom + (prefix << kRowBits | (c & kRowMask));
        const uint32_t entry = m_slots[at];
        if (entry >> kMaxCodeBits == c) {
            prefix = entry & kCodeMask;
        } else if (const uint32_t code = Lookup<kIndexBits>(s, prefix, c, at, entry)) {
            prefix = code;
        } else {
            prefix = c;
            continue;
        }
        while (p != end) {
            const uint32_t next = *p++;
            const uint32_t child = m_slots[prefix];
            if (child >> kMaxCodeBits == next) {
                prefix = child & kCodeMask;
                continue;
            }
            const uint32_t code = Lookup<kIndexBits>(s, prefix, next, prefix, child);
            if (code == 0) {
                prefix = next;
                break;
            }
            prefix = code;
        }
    }
    m_state = s;
    return prefix;
}

uint8_t MaxIndex(const std::vector<uint8_t>& pixels)
{
    const uint8_t* p = pixels.data();
    const size_t n = pixels.size();
    size_t i = 0;
    uint8_t most = 0;
#if defined(XKIT_SSE2)
    __m128i m0 = _mm_setzero_si128(), m1 = m0, m2 = m0, m3 = m0;
    for (; i + 64 <= n; i += 64) {
        const __m128i* v = reinterpret_cast<const __m128i*>(p + i);
        m0 = _mm_max_epu8(m0, _mm_loadu_si128(v));
        m1 = _mm_max_epu8(m1, _mm_loadu_si128(v + 1));
        m2 = _mm_max_epu8(m2, _mm_loadu_si128(v + 2));
        m3 = _mm_max_epu8(m3, _mm_loadu_si128(v + 3));
    }
    __m128i m = _mm_max_epu8(_mm_max_epu8(m0, m1), _mm_max_epu8(m2, m3));
    m = _mm_max_epu8(m, _mm_srli_si128(m, 8));
    m = _mm_max_epu8(m, _mm_srli_si128(m, 4));
    m = _mm_max_epu8(m, _mm_srli_si128(m, 2));
    m = _mm_max_epu8(m, _mm_srli_si128(m, 1));
    most = uint8_t(_mm_cvtsi128_si32(m));
#endif
    for (; i < n; ++i)
        most = std::max(most, p[i]);
    return most;
}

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
    uint32_t entries = im.GetNumColors();
    if (p.transIndex >= 0)
        entries = std::max<uint32_t>(entries, uint32_t(p.transIndex) + 1);
    // Past 128 entries the table has 256 whatever the pixels hold.
    if (entries <= kPaletteSize / 2)
        entries = std::max<uint32_t>(entries, uint32_t(MaxIndex(CxImageAccess::Pixels(im))) + 1);
    p.tableSize = TableSizeFor(entries);
    return CxStatus::Ok;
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

struct Settings {
    bool animation = false; // control block on every frame and a loop count
    int32_t loops = 0; // CxImage::kNoGifLoops: no loop block, so the animation plays once
    uint8_t disposal = 0;
    bool localTables = false;
};

void Put16(std::vector<uint8_t>& out, uint32_t value)
{
    out.push_back(uint8_t(value));
    out.push_back(uint8_t(value >> 8));
}

// log2 of a table size.
int TableBits(uint32_t tableSize)
{
    int bits = 1;
    while ((1u << bits) < tableSize)
        ++bits;
    return bits;
}

// LZW starts from 2 bits even for 2 colours.
int MinCodeSize(const Prepared& p)
{
    return std::max(TableBits(p.tableSize), 2);
}

void PutTable(std::vector<uint8_t>& out, const Prepared& p)
{
    const RGBQUAD* pal = p.indexed->GetPalette();
    uint8_t rgb[3 * kPaletteSize];
    for (uint32_t i = 0; i < p.tableSize; ++i) {
        rgb[3 * i] = pal[i].rgbRed;
        rgb[3 * i + 1] = pal[i].rgbGreen;
        rgb[3 * i + 2] = pal[i].rgbBlue;
    }
    out.insert(out.end(), rgb, rgb + 3 * p.tableSize);
}

// The blocks of one animation in the order they leave: the screen and what follows it, each
// frame's blocks, the trailer. Frames sit at the top-left corner of the screen.
class FrameWriter {
public:
    FrameWriter(const Settings& s, Output& output, uint64_t pixels)
        : m_settings(s)
        , m_output(output)
        // About 110 KiB of tables: on the heap, since a host's thread may have a small stack.
        , m_coder(std::make_unique<LzwCoder>(pixels))
    {
    }

    // Before a frame's data is made: the array form asks for every frame before the output
    // begins, the frame-at-a-time form for each frame as it comes.
    void ReserveFor(const Prepared& p)
    {
        m_coder->ReserveFor(MinCodeSize(p), size_t(p.indexed->GetWidth()) * p.indexed->GetHeight());
    }

    // `first` gives the global table when `shared`.
    void Header(int32_t width, int32_t height, const Prepared& first, bool shared)
    {
        m_shared = shared;
        std::vector<uint8_t>& out = m_output.Bytes();
        static const uint8_t kSignature[] = { 'G', 'I', 'F', '8', '9', 'a' };
        out.insert(out.end(), std::begin(kSignature), std::end(kSignature));
        Put16(out, uint32_t(width));
        Put16(out, uint32_t(height));
        // Colour resolution 8 bits; no table stands for 256 colours. Background 0, no aspect ratio.
        const int globalBits = TableBits(first.tableSize);
        out.push_back(uint8_t(shared ? 0x80 | 0x70 | (globalBits - 1) : 0x70 | 0x07));
        out.push_back(0);
        out.push_back(0);
        if (shared)
            PutTable(out, first);
        if (m_settings.animation && m_settings.loops != CxImage::kNoGifLoops) {
            // The NETSCAPE2.0 application block; its sub-block 1 holds the loop count.
            static const uint8_t kLoopBlock[]
                = { 0x21, 0xFF, 11, 'N', 'E', 'T', 'S', 'C', 'A', 'P', 'E', '2', '.', '0', 3, 1 };
            out.insert(out.end(), std::begin(kLoopBlock), std::end(kLoopBlock));
            Put16(out, uint32_t(m_settings.loops));
            out.push_back(0);
        }
    }

    // The blocks before a frame's data; `table` is what its local table holds.
    void FrameHead(const Prepared& p, const Prepared& table, uint32_t width, uint32_t height)
    {
        std::vector<uint8_t>& out = m_output.Bytes();
        if (m_settings.animation || p.delay > 0 || p.transIndex >= 0) {
            // Graphic control: disposal and transparency flag, delay, the transparent index
            // (255 when there is none, as giflib writes it).
            out.push_back(0x21);
            out.push_back(0xF9);
            out.push_back(4);
            out.push_back(uint8_t((m_settings.disposal & kMaxDisposal) << 2 | (p.transIndex >= 0 ? 1 : 0)));
            Put16(out, p.delay);
            out.push_back(uint8_t(p.transIndex >= 0 ? p.transIndex : 0xFF));
            out.push_back(0);
        }
        const int bits = TableBits(table.tableSize);
        out.push_back(0x2C);
        Put16(out, 0);
        Put16(out, 0);
        Put16(out, width);
        Put16(out, height);
        out.push_back(uint8_t(m_shared ? 0 : 0x80 | (bits - 1)));
        if (!m_shared)
            PutTable(out, table);
        // A shared table has this frame's size too.
        out.push_back(uint8_t(MinCodeSize(table)));
    }

    // A frame's data and its terminator into `output`, which is this writer's or a holder's.
    void FrameData(const Prepared& p, Output& output)
    {
        const CxImage& im = *p.indexed;
        m_coder->Encode(
            CxImageAccess::Pixels(im).data(), size_t(im.GetWidth()) * im.GetHeight(), MinCodeSize(p), output);
        output.Bytes().push_back(0);
    }

    // A whole frame; false once a Write has failed.
    bool Frame(const Prepared& p)
    {
        FrameHead(p, p, p.indexed->GetWidth(), p.indexed->GetHeight());
        FrameData(p, m_output);
        return Spill();
    }
    bool Spill()
    {
        m_output.Spill();
        return !m_output.Failed();
    }
    void Append(const uint8_t* bytes, size_t n) { m_output.Bytes().insert(m_output.Bytes().end(), bytes, bytes + n); }
    void Trailer() { m_output.Bytes().push_back(0x3B); }

private:
    const Settings& m_settings;
    Output& m_output;
    const std::unique_ptr<LzwCoder> m_coder;
    bool m_shared = false;
};

// The logical screen holds the largest frame. Refuses before the first byte reaches `output`;
// stops early once a Write has failed.
CxStatus EncodeFrames(const std::vector<Prepared>& frames, const Settings& s, Output& output)
{
    int32_t width = 0, height = 0;
    bool shared = !s.localTables;
    uint64_t pixels = 0;
    for (const Prepared& p : frames) {
        width = std::max(width, static_cast<int32_t>(p.indexed->GetWidth()));
        height = std::max(height, static_cast<int32_t>(p.indexed->GetHeight()));
        shared = shared && SameTable(p, frames.front());
        pixels += uint64_t(p.indexed->GetWidth()) * p.indexed->GetHeight();
    }
    if (width > int32_t(kMaxField) || height > int32_t(kMaxField))
        return CxStatus::TooLarge;

    FrameWriter writer(s, output, pixels);
    for (const Prepared& p : frames)
        writer.ReserveFor(p);
    writer.Header(width, height, frames.front(), shared);
    for (const Prepared& p : frames)
        if (!writer.Frame(p))
            break;
    writer.Trailer();
    return CxStatus::Ok;
}

// Bytes of one frame of `count` pixels, at most. Each pixel adds at most one code of at most 12
// bits, and a clear code comes at most once per 3837 codes made (258 to 4094, with 8-bit
// indices; more with fewer); every sub-block of 255 bytes has a length byte.
uint64_t FrameBound(uint64_t count)
{
    const uint64_t codes = count + count / 2048 + 4;
    const uint64_t data = (codes * 12 + 7) / 8;
    // Control block, descriptor, local table, code size, the data and its terminator.
    return 8 + 10 + 3 * kPaletteSize + 1 + data + (data + 254) / 255 + 1;
}

// Signature, screen, global table, loop block and trailer.
constexpr uint64_t kFileBound = 13 + 3 * kPaletteSize + 19 + 1;

// At least the size of the file EncodeFrames writes for `frames`.
uint64_t SizeBound(const std::vector<Prepared>& frames)
{
    uint64_t bytes = kFileBound;
    for (const Prepared& p : frames)
        bytes += FrameBound(uint64_t(p.indexed->GetWidth()) * p.indexed->GetHeight());
    return bytes;
}

Settings AnimationSettings(const CxImageGIF& encoder, const CxImage& first, bool localTables)
{
    Settings settings;
    settings.animation = true;
    settings.localTables = localTables;
    const int32_t disposal = encoder.GetDisposalMethod();
    settings.disposal = static_cast<uint8_t>(disposal >= 0 && disposal <= kMaxDisposal ? disposal : 0);
    const int32_t loops = encoder.GetLoops() >= 0 ? encoder.GetLoops() : first.GetGifLoops();
    settings.loops = loops < 0 ? CxImage::kNoGifLoops : std::min(loops, int32_t(kMaxField));
    return settings;
}

// The frame-at-a-time encoding. The screen's block says whether a global table follows, so until
// a frame's table differs from the first one's (then every frame has its own), frames are held
// encoded. Past CxImageGIF::kHeldBytes the frames after the held ones are made once for their
// tables alone, which settles it, and then again to be written.
class StreamEncoding {
public:
    StreamEncoding(CxGifFrameSource& source, int32_t count, int32_t forcedTrans)
        : m_source(source)
        , m_count(count)
        , m_forcedTrans(forcedTrans)
    {
    }

    CxStatus Run(const CxImageGIF& encoder, CxFile* fp, bool localTables)
    {
        Prepared first;
        CxStatus s = Next(0, first);
        if (s != CxStatus::Ok)
            return s;
        m_width = first.indexed->GetWidth();
        m_height = first.indexed->GetHeight();
        if (m_width > kMaxField || m_height > kMaxField)
            return CxStatus::TooLarge;
        if (CxImageGIF::MaxFileBytes(m_count, m_width, m_height) > UINT32_MAX)
            return CxStatus::WriteFailed;
        // The first frame's table outlives the frame.
        m_tableImage.Create(1, 1, 8);
        m_tableImage.SetPalette(first.indexed->GetPalette(), kPaletteSize);
        m_table.tableSize = first.tableSize;
        m_table.indexed = &m_tableImage;
        const Settings settings = AnimationSettings(encoder, *first.indexed, localTables);

        Output output(fp);
        FrameWriter writer(settings, output, uint64_t(m_count) * m_width * m_height);
        int32_t next = 1; // the first frame not yet written or held
        Prepared pending; // a frame made but not yet written
        if (!localTables) {
            bool shared = true;
            Hold(writer, first);
            while (shared && next < m_count && HeldBytes() <= CxImageGIF::kHeldBytes) {
                if ((s = Next(next, pending)) != CxStatus::Ok)
                    return s;
                shared = SameTable(pending, m_table);
                if (shared) {
                    Hold(writer, pending);
                    pending = Prepared();
                    ++next;
                }
            }
            for (int32_t i = next; shared && i < m_count; ++i) {
                Prepared p;
                if ((s = Next(i, p)) != CxStatus::Ok)
                    return s;
                shared = SameTable(p, m_table);
            }
            writer.Header(int32_t(m_width), int32_t(m_height), m_table, shared);
            if (!WriteHeld(writer))
                return Finish(output, writer);
        } else {
            writer.Header(int32_t(m_width), int32_t(m_height), m_table, false);
            pending = std::move(first);
            next = 0;
        }
        for (; next < m_count; ++next) {
            if (pending.indexed == nullptr && (s = Next(next, pending)) != CxStatus::Ok)
                return s;
            writer.ReserveFor(pending);
            if (!writer.Frame(pending))
                break;
            pending = Prepared();
        }
        return Finish(output, writer);
    }

private:
    struct Held {
        size_t end = 0; // where its data ends in m_heldBytes
        uint16_t delay = 0;
        int32_t transIndex = -1;
    };

    CxStatus Next(int32_t index, Prepared& p)
    {
        p = Prepared();
        const CxStatus s = Prepare(m_source.Frame(index), m_forcedTrans, p);
        if (s != CxStatus::Ok)
            return s;
        if (index > 0 && (p.indexed->GetWidth() != m_width || p.indexed->GetHeight() != m_height))
            return CxStatus::InvalidArgument;
        return CxStatus::Ok;
    }

    uint64_t HeldBytes() const { return m_heldBytes.size() + m_held.size() * sizeof(Held); }

    void Hold(FrameWriter& writer, const Prepared& p)
    {
        Output held(m_heldBytes);
        writer.ReserveFor(p);
        writer.FrameData(p, held);
        m_held.push_back(Held { m_heldBytes.size(), p.delay, p.transIndex });
    }

    bool WriteHeld(FrameWriter& writer)
    {
        size_t from = 0;
        for (const Held& h : m_held) {
            Prepared p;
            p.delay = h.delay;
            p.transIndex = h.transIndex;
            writer.FrameHead(p, m_table, m_width, m_height);
            writer.Append(m_heldBytes.data() + from, h.end - from);
            from = h.end;
            if (!writer.Spill())
                return false;
        }
        return true;
    }

    static CxStatus Finish(Output& output, FrameWriter& writer)
    {
        writer.Trailer();
        return output.Finish() ? CxStatus::Ok : CxStatus::WriteFailed;
    }

    CxGifFrameSource& m_source;
    const int32_t m_count;
    const int32_t m_forcedTrans;
    uint32_t m_width = 0;
    uint32_t m_height = 0;
    CxImage m_tableImage; // holds the first frame's palette
    Prepared m_table; // the first frame's table, as the held frames' own
    std::vector<uint8_t> m_heldBytes;
    std::vector<Held> m_held;
};

} // namespace

namespace xkit {

CxStatus EncodeGif(const CxImage& image, std::vector<uint8_t>& out)
{
    std::vector<Prepared> frames(1);
    const CxStatus status = Prepare(&image, -1, frames[0]);
    if (status != CxStatus::Ok)
        return status;
    Output output(out);
    return EncodeFrames(frames, Settings(), output);
}

} // namespace xkit

uint64_t CxImageGIF::MaxFileBytes(int32_t pagecount, uint32_t width, uint32_t height)
{
    return kFileBound + uint64_t(std::max(pagecount, 0)) * FrameBound(uint64_t(width) * height);
}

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
    const Settings settings = AnimationSettings(*this, *pImages[0], bLocalColorMap);

    // A file past 32 bits is refused, and writes nothing: when the frames could make one, a
    // first pass only counts the bytes.
    if (SizeBound(frames) > UINT32_MAX) {
        Output counter(nullptr);
        const CxStatus s = EncodeFrames(frames, settings, counter);
        if (s != CxStatus::Ok)
            return fail(s);
        if (counter.Total() > UINT32_MAX)
            return fail(CxStatus::WriteFailed);
    }
    Output output(fp);
    const CxStatus s = EncodeFrames(frames, settings, output);
    if (s != CxStatus::Ok)
        return fail(s);
    if (!output.Finish())
        return fail(CxStatus::WriteFailed);
    return true;
}

bool CxImageGIF::Encode(CxFile* fp, CxGifFrameSource& frames, int32_t pagecount, bool bLocalColorMap)
{
    CxImageAccess::SetStatus(*this, CxStatus::Ok);
    if (fp == nullptr || pagecount < 1) {
        CxImageAccess::SetStatus(*this, CxStatus::InvalidArgument);
        return false;
    }
    StreamEncoding encoding(frames, pagecount, GetTransIndex());
    const CxStatus s = encoding.Run(*this, fp, bLocalColorMap);
    CxImageAccess::SetStatus(*this, s);
    return s == CxStatus::Ok;
}
