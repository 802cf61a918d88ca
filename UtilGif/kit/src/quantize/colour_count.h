#pragma once

// The first stage of colour reduction: the picture's colours, or cells of nearby colours, with
// their pixel counts and mean colours, numbered in the order first seen.

#include <cstddef>
#include <cstdint>
#include <vector>

#include <UtilGif/kit/src/pixels.h>

namespace xkit {

class ColourCounter {
public:
    // Past this many cells the counter gives up: it bounds its memory and the k-means work over
    // the cells, and a picture with more is reduced from its histogram instead.
    static constexpr size_t kMaxCells = size_t(1) << 18;
    // Every bit of a colour: each colour its own cell.
    static constexpr uint32_t kExact = 0xFFFFFFu;
    // Cells two levels a side: some 40% fewer than a photo's exact colours, and still far finer
    // than any palette of 256, so k-means does less work and loses next to nothing.
    static constexpr uint32_t kPairs = 0xFEFEFEu;

    // A cell: its key (the colour's bits under the cell mask), its pixels and per channel the
    // sum of their bits below the cell, so the mean is the key plus their share.
    struct Cell {
        uint32_t key;
        uint32_t count;
        uint32_t low[3];
    };

    // `cellMask`: the bits of a colour that tell its cell; `limit` (at most kMaxCells): how many
    // cells it holds before it gives up; `pixels`: about how many it will count, which sizes the
    // table it starts with.
    explicit ColourCounter(uint32_t cellMask, size_t limit = kMaxCells, size_t pixels = 0);

    // Counts the visible pixels of a picture (24-bit, blue first; `alpha` null when opaque):
    // false once they would make more than the limit of cells; else cellOf[i] receives pixel
    // i's cell number (untouched for transparent pixels).
    bool AddPixels(const uint8_t* bgr, const uint8_t* alpha, size_t count, uint32_t* cellOf);

    // Counts one 0xRRGGBB colour, as AddPixels does.
    bool Add(uint32_t rgb, uint32_t& cell)
    {
        if (!CellOf(rgb & m_cellMask, cell))
            return false;
        Count(m_cells[cell], rgb, 1);
        return true;
    }

    // The cells by number.
    const std::vector<Cell>& Cells() const { return m_cells; }
    uint32_t CellMask() const { return m_cellMask; }

    // Appends the cells, by number, as points (their mean colours, r, g, b) and weights (their
    // pixel counts).
    void Points(std::vector<float>& pts, std::vector<float>& weights) const;

private:
    // Fibonacci hashing: keys that differ in the low bits of one channel spread over the table.
    static uint32_t Hash(uint32_t key) { return (key * 2654435761u) >> 8; }
    // The number of the cell of `key`, a new one if need be: false past the limit.
    bool CellOf(uint32_t key, uint32_t& cell)
    {
        uint32_t slot = Hash(key) & m_mask;
        for (;; slot = (slot + 1) & m_mask) {
            const uint32_t at = m_slots[slot];
            if (at == 0)
                break;
            if (m_cells[at - 1].key == key) {
                cell = at - 1;
                return true;
            }
        }
        if (m_cells.size() == m_limit)
            return false;
        cell = uint32_t(m_cells.size());
        m_cells.push_back(Cell { key, 0, { 0, 0, 0 } });
        m_slots[slot] = cell + 1;
        if (2 * m_cells.size() > m_slots.size())
            Grow();
        return true;
    }
    // Counts n pixels of colour rgb in cell c.
    void Count(Cell& c, uint32_t rgb, uint32_t n) const
    {
        c.count += n;
        const uint32_t low = rgb & ~m_cellMask;
        c.low[0] += (low >> 16) * n;
        c.low[1] += (low >> 8 & 0xFF) * n;
        c.low[2] += (low & 0xFF) * n;
    }
    // Doubles the table, which stays at most half full so that probes stay short.
    void Grow();
    // The cell of the last pixel counted: neighbours often share it, and skip the lookup.
    struct Run {
        uint32_t key = 0xFFFFFFFFu; // no cell's
        uint32_t cell = 0;
    };
    // Counts the pixels [from, to) of `count`, all visible; kWhole: cells are whole colours, with
    // no bits below them to sum.
    template <bool kWhole>
    bool AddSpan(const uint8_t* bgr, size_t count, size_t from, size_t to, uint32_t* cellOf, Run& run);

    const uint32_t m_cellMask;
    const size_t m_limit;
    std::vector<Cell> m_cells;
    // Open addressing: per slot a cell's number plus one, or 0 when free. Sized by the cells
    // seen, not the pixels, so a frame of few colours clears and touches little.
    std::vector<uint32_t> m_slots;
    uint32_t m_mask = 0;
};

} // namespace xkit
