#pragma once

// Exact nearest-palette search for colour reduction. The colour cube is cut into cells, and
// each cell lazily lists the only palette entries that can be nearest to a colour inside it.
// Cells come in three sizes, each listed from the list of the larger cell that holds it (the
// largest from the whole palette), so a lookup scans a handful of entries and listing a cell
// looks at few.

#include <algorithm>
#include <climits>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include <UtilGif/kit/src/simd.h>
#if defined(XKIT_SSE2)
#include <emmintrin.h>
#endif

#include <UtilGif/kit/ximage.h>

namespace xkit {

// A palette entry as distance keys read it: four of them fill one SSE register.
struct KeyEntry {
    uint8_t r, g, b, index;
};
// Entries are measured a group of four at a time, one register's worth.
constexpr uint32_t kKeyGroup = 4;

inline int32_t Dist2(int32_t dr, int32_t dg, int32_t db)
{
    return dr * dr + dg * dg + db * db;
}

// Distance and index in one key: the smallest key is the nearest entry, and on equal distances
// the lowest index (distances stay below 2^18, so the shift cannot overflow).
inline uint32_t DistKey(int32_t dist2, uint32_t index)
{
    return uint32_t(dist2) << 8 | index;
}

#if defined(XKIT_SSE2)
// A colour as GroupKeys takes it: r, g, b, 0 in 16-bit lanes, twice.
inline __m128i KeyColour(int32_t r, int32_t g, int32_t b)
{
    return _mm_set1_epi64x(int64_t(r) | int64_t(g) << 16 | int64_t(b) << 32);
}

// Lane-wise minimum of keys, which stay below 2^31 and so compare correctly as signed.
inline __m128i MinKeys(__m128i a, __m128i b)
{
    const __m128i less = _mm_cmplt_epi32(a, b);
    return _mm_or_si128(_mm_and_si128(less, a), _mm_andnot_si128(less, b));
}

// The keys (squared distance << 8 | index) of four entries from a KeyColour.
inline __m128i GroupKeys(const KeyEntry* e, __m128i colour)
{
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(e));
    const __m128i rgb = _mm_and_si128(v, _mm_set1_epi32(0x00FFFFFF));
    const __m128i d01 = _mm_sub_epi16(_mm_unpacklo_epi8(rgb, _mm_setzero_si128()), colour);
    const __m128i d23 = _mm_sub_epi16(_mm_unpackhi_epi8(rgb, _mm_setzero_si128()), colour);
    // Per entry: dr^2 + dg^2 in one lane, db^2 in the next.
    const __m128 s01 = _mm_castsi128_ps(_mm_madd_epi16(d01, d01));
    const __m128 s23 = _mm_castsi128_ps(_mm_madd_epi16(d23, d23));
    const __m128i dist = _mm_add_epi32(_mm_castps_si128(_mm_shuffle_ps(s01, s23, _MM_SHUFFLE(2, 0, 2, 0))),
        _mm_castps_si128(_mm_shuffle_ps(s01, s23, _MM_SHUFFLE(3, 1, 3, 1))));
    return _mm_or_si128(_mm_slli_epi32(dist, 8), _mm_srli_epi32(v, 24));
}

// The smallest of four keys.
inline uint32_t LeastKey(__m128i keys)
{
    keys = MinKeys(keys, _mm_shuffle_epi32(keys, _MM_SHUFFLE(1, 0, 3, 2)));
    keys = MinKeys(keys, _mm_shuffle_epi32(keys, _MM_SHUFFLE(2, 3, 0, 1)));
    return uint32_t(_mm_cvtsi128_si32(keys));
}
#endif

// The nearest palette entry to a colour by squared red, green and blue distance, ties to the
// lowest index, over a search set: palette entries 0 .. count-1 except `skip` (negative: none).
// Scan serves a lone lookup (nothing to set up), a finder many over one palette (the same
// answers, from lists it builds as it goes). Colour reduction's own two searches start from a
// guess instead (GuessedNearest, below): k-means's passes, which keep the guess where it cannot
// tell, and the mapping onto a palette just chosen, which comes here where it cannot.
class NearestFinder {
public:
    NearestFinder(const RGBQUAD* palette, uint32_t count, int32_t skip);

    // The whole search set measured; entry 0 when it is empty.
    static uint8_t Scan(const RGBQUAD* palette, uint32_t count, int32_t skip, uint8_t r, uint8_t g, uint8_t b)
    {
        uint32_t best = 0;
        int32_t bestDist = INT32_MAX;
        for (uint32_t i = 0; i < count; ++i) {
            const int32_t dr = int32_t(palette[i].rgbRed) - r;
            const int32_t dg = int32_t(palette[i].rgbGreen) - g;
            const int32_t db = int32_t(palette[i].rgbBlue) - b;
            const int32_t d = dr * dr + dg * dg + db * db;
            if (d < bestDist && int32_t(i) != skip) {
                bestDist = d;
                best = i;
                if (d == 0)
                    break;
            }
        }
        return static_cast<uint8_t>(best);
    }

    // The nearest entry of the search set, which must not be empty.
    uint8_t Find(uint8_t r, uint8_t g, uint8_t b)
    {
        const uint32_t cell = CellOf(kFineBits, r, g, b);
        uint32_t list = m_fine[cell];
        if (list == 0)
            list = BuildFine(cell);
        const Entry* e = &m_finePool[(list >> 8) - 1];
        // Lists hold two or more whole groups of four, nearly always exactly two: eight entries
        // are measured at once, with no branch on how many entries the cell keeps.
        uint32_t more = list & 0xFF;
#if defined(XKIT_SSE2)
        const __m128i colour = KeyColour(r, g, b);
        __m128i best = MinKeys(GroupKeys(e, colour), GroupKeys(e + kKeyGroup, colour));
        for (e += 2 * kKeyGroup; more > 0; --more, e += kKeyGroup)
            best = MinKeys(best, GroupKeys(e, colour));
        return static_cast<uint8_t>(LeastKey(best));
#else
        uint32_t bestKey = UINT32_MAX;
        for (uint32_t groups = more + 2; groups > 0; --groups, e += kKeyGroup)
            for (uint32_t k = 0; k < kKeyGroup; ++k) {
                const uint32_t key = DistKey(Dist2(e[k].r - r, e[k].g - g, e[k].b - b), e[k].index);
                bestKey = key < bestKey ? key : bestKey;
            }
        return static_cast<uint8_t>(bestKey);
#endif
    }

private:
    using Entry = KeyEntry;
    // Lists of one cell size, one array per channel so Select vectorises. A count of 0 means
    // "not listed yet": every listed cell keeps at least the entry its bound came from.
    struct Level {
        uint32_t bits = 0;
        std::vector<uint32_t> start;
        std::vector<uint16_t> count;
        std::vector<int32_t> r, g, b, index;
    };
    static uint32_t CellOf(uint32_t bits, uint32_t r, uint32_t g, uint32_t b)
    {
        const uint32_t shift = 8 - bits;
        return (r >> shift) << (2 * bits) | (g >> shift) << bits | (b >> shift);
    }
    static constexpr uint32_t kTopBits = 2; // 64 levels a side
    static constexpr uint32_t kMiddleBits = 3; // 32
    static constexpr uint32_t kFineBits = 5; // 8

    // Lists the cell of `level` holding colour (r, g, b) from the parent's list, and returns
    // its position in level's arrays.
    void Ensure(Level& level, const int32_t* pr, const int32_t* pg, const int32_t* pb, const int32_t* pi, size_t n,
        uint32_t cell);
    void Middle(uint8_t r, uint8_t g, uint8_t b, uint32_t& start, uint32_t& count);
    uint32_t BuildFine(uint32_t cell);
    // Lists in m_kept which of the n entries (channel arrays r, g, b) can be nearest inside the
    // cube of side `size` at (r0, g0, b0), and returns how many.
    size_t Select(const int32_t* r, const int32_t* g, const int32_t* b, size_t n, int32_t r0, int32_t g0, int32_t b0,
        int32_t size);

    std::vector<int32_t> m_r, m_g, m_b, m_index; // the search set
    std::vector<float> m_dmin, m_dmax;
    std::vector<int32_t> m_kept; // positions Select keeps
    Level m_top, m_middle;
    // Per small cell: (first pool position + 1) << 8 | (groups - 2), or 0 when not listed yet.
    // One load per lookup; the pool stays below 2^24 entries (32768 cells of at most 256).
    std::vector<uint32_t> m_fine;
    std::vector<Entry> m_finePool;
};

// Nearest-centre search from a guess. Each centre lists the others by rising distance, out to
// a reach; by the triangle inequality a centre j can be as near to q as the guess a only if
// |a - j| <= 2 |q - a|, so a good guess settles a query after a few distances, and a query
// farther from its guess than half the reach is left to the caller. With few queries a centre,
// sorting the lists costs more than it saves: they are left unsorted, nearest entry first, and
// a query measures the whole list.
class GuessedNearest {
public:
    // Queries a centre, on average, from which sorting its list pays.
    static constexpr size_t kSortFrom = 16;

    // `rgb`: k centres (at most 256) as r, g, b bytes; reach2[a]: centre a lists the centres
    // within this squared distance of it; `queries`: about how many Find calls will follow.
    void Build(const uint8_t* rgb, size_t k, const int32_t* reach2, size_t queries);

    // The nearest centre to (r, g, b), ties to the lowest index, or -1 when the colour lies
    // beyond the reach of `guess`; `dist2` receives the squared distance to it.
    int32_t Find(int32_t r, int32_t g, int32_t b, uint32_t guess, int32_t& dist2) const
    {
        const uint8_t* c = &m_rgb[size_t(guess) * 3];
        const int32_t own = Dist2(c[0] - r, c[1] - g, c[2] - b);
        const int32_t limit = 4 * own;
        if (limit > m_reach2[guess])
            return -1;
        const int32_t* dist = &m_dist[m_first[guess]];
        const uint32_t count = m_count[guess];
        if (limit < dist[0]) {
            dist2 = own; // nearer than half the way to any other centre
            return int32_t(guess);
        }
        const Entry* e = &m_entries[m_first[guess]];
        // The first two groups always: a branch on each query's own length would mispredict.
#if defined(XKIT_SSE2)
        const __m128i colour = KeyColour(r, g, b);
        __m128i best = MinKeys(_mm_set1_epi32(int32_t(DistKey(own, guess))),
            MinKeys(GroupKeys(e, colour), GroupKeys(e + kKeyGroup, colour)));
        for (uint32_t i = 2 * kKeyGroup; i < count && dist[i] <= limit; i += kKeyGroup)
            best = MinKeys(best, GroupKeys(e + i, colour));
        const uint32_t key = LeastKey(best);
#else
        uint32_t key = DistKey(own, guess);
        for (uint32_t i = 0; i < count && (i < 2 * kKeyGroup || dist[i - i % kKeyGroup] <= limit); ++i)
            key = std::min(key, DistKey(Dist2(e[i].r - r, e[i].g - g, e[i].b - b), e[i].index));
#endif
        dist2 = int32_t(key >> 8);
        return int32_t(key & 0xFF);
    }

private:
    using Entry = KeyEntry;

    std::vector<uint8_t> m_rgb;
    std::vector<int32_t> m_reach2;
    std::vector<uint32_t> m_first, m_count;
    // Room for n entries, what is in use kept: the lists are written in place, not appended.
    void Reserve(size_t n);

    std::unique_ptr<Entry[]> m_entries; // per centre: the others by rising distance, then padding
    std::unique_ptr<int32_t[]> m_dist; // each entry's squared distance from its centre
    size_t m_used = 0, m_room = 0;
};

} // namespace xkit
