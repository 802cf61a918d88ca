#pragma once

// Exact nearest-palette search for colour reduction. The colour cube is cut into cells, and
// each cell lazily lists the only palette entries that can be nearest to a colour inside it.
// Cells come in three sizes, each listed from the list of the larger cell that holds it (the
// largest from the whole palette), so a lookup scans a handful of entries and listing a cell
// looks at few.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <vector>

#include <UtilGif/kit/ximage.h>

namespace xkit {

class NearestFinder
{
public:
    // The search set: palette entries 0 .. count-1 except `skip` (negative: none).
    NearestFinder(const RGBQUAD* palette, uint32_t count, int32_t skip);

    // The nearest entry by squared RGB distance, ties to the lowest index.
    uint8_t Find(uint8_t r, uint8_t g, uint8_t b)
    {
        const uint32_t cell = CellOf(kFineBits, r, g, b);
        uint32_t list = m_fine[cell];
        if (list == 0)
            list = BuildFine(cell);
        const Entry* e = &m_finePool[(list >> 8) - 1];
        // Lists hold one to a few entries: the first needs no comparison.
        uint32_t bestKey = Key(e->r - int32_t(r), e->g - int32_t(g), e->b - int32_t(b), e->index);
        for (uint32_t n = list & 0xFF; n > 0; --n) {
            ++e;
            const uint32_t key = Key(e->r - int32_t(r), e->g - int32_t(g), e->b - int32_t(b), e->index);
            bestKey = key < bestKey ? key : bestKey;
        }
        return static_cast<uint8_t>(bestKey);
    }

    // The same answer from a middle-sized cell's list: for callers with few lookups spread
    // widely, where listing the small cells would cost more than it saves.
    uint8_t FindCoarse(uint8_t r, uint8_t g, uint8_t b);

private:
    struct Entry
    {
        uint8_t r, g, b, index;
    };
    // Lists of one cell size, one array per channel so Select vectorises. A count of 0 means
    // "not listed yet": every listed cell keeps at least the entry its bound came from.
    struct Level
    {
        uint32_t bits = 0;
        std::vector<uint32_t> start;
        std::vector<uint16_t> count;
        std::vector<int32_t> r, g, b, index;
    };
    // Distance and index in one key: the smallest key is the nearest entry, and on equal
    // distances the lowest index (distances stay below 2^18, so the shift cannot overflow).
    static uint32_t Key(int32_t dr, int32_t dg, int32_t db, uint32_t index)
    {
        return uint32_t(dr * dr + dg * dg + db * db) << 8 | index;
    }
    static uint32_t CellOf(uint32_t bits, uint32_t r, uint32_t g, uint32_t b)
    {
        const uint32_t shift = 8 - bits;
        return (r >> shift) << (2 * bits) | (g >> shift) << bits | (b >> shift);
    }
    static constexpr uint32_t kTopBits = 2;     // 64 levels a side
    static constexpr uint32_t kMiddleBits = 3;  // 32
    static constexpr uint32_t kFineBits = 5;    // 8

    // Lists the cell of `level` holding colour (r, g, b) from the parent's list, and returns
    // its position in level's arrays.
    void Ensure(Level& level, const int32_t* pr, const int32_t* pg, const int32_t* pb, const int32_t* pi, size_t n,
                uint32_t cell);
    void Middle(uint8_t r, uint8_t g, uint8_t b, uint32_t& start, uint32_t& count);
    uint32_t BuildFine(uint32_t cell);
    // Marks in m_keep which of the n entries (channel arrays r, g, b) can be nearest inside the
    // cube of side `size` at (r0, g0, b0).
    void Select(const int32_t* r, const int32_t* g, const int32_t* b, size_t n, int32_t r0, int32_t g0, int32_t b0, int32_t size);

    std::vector<int32_t> m_r, m_g, m_b, m_index;  // the search set
    std::vector<int32_t> m_dmin, m_dmax;
    std::vector<int32_t> m_keep;  // int32 like the channels, so Select vectorises
    Level m_top, m_middle;
    // Per small cell: (first pool position + 1) << 8 | (entries - 1), or 0 when not listed yet.
    // One load per lookup; the pool stays below 2^24 entries (32768 cells of at most 256).
    std::vector<uint32_t> m_fine;
    std::vector<Entry> m_finePool;
};

}  // namespace xkit
