#include <UtilGif/kit/src/gif_decode/indexing.h>

#include <algorithm>
#include <cstdint>
#include <iterator>
#include <memory>

#include <UtilGif/kit/src/simd.h>
#if defined(XKIT_SSE2)
#include <emmintrin.h>
#endif

namespace xkit::gif {

namespace {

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

} // namespace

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

} // namespace xkit::gif
