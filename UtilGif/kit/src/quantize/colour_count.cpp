#include <UtilGif/kit/src/quantize/colour_count.h>

#include <algorithm>

namespace xkit {

namespace {

// The smallest table.
constexpr size_t kFewestSlots = 1024;
// The largest table sized from the pixels before counting (256 KiB): a sticker frame's cells
// fit without growing, and a large frame, whose colours are fewer than its pixels, grows only
// when it has that many.
constexpr size_t kMostFirstSlots = size_t(1) << 16;

size_t FirstSlots(size_t limit, size_t pixels)
{
    size_t slots = kFewestSlots;
    while (slots < kMostFirstSlots && slots < 2 * std::min(limit, pixels))
        slots <<= 1;
    return slots;
}

} // namespace

ColourCounter::ColourCounter(uint32_t cellMask, size_t limit, size_t pixels)
    : m_cellMask(cellMask)
    , m_limit(std::min(limit, kMaxCells))
    , m_slots(FirstSlots(m_limit, pixels), 0)
    , m_mask(uint32_t(m_slots.size() - 1))
{
    m_cells.reserve(std::min(m_limit, std::min(pixels, m_slots.size() / 2)));
}

bool ColourCounter::AddPixels(const uint8_t* bgr, const uint8_t* alpha, size_t count, uint32_t* cellOf)
{
    // Runs of one colour are common (flat areas, indexed sources): a run is looked up once and
    // counted when it ends.
    uint32_t runRgb = 0xFFFFFFFFu, runCell = 0, run = 0;
    for (size_t i = 0; i < count; ++i) {
        if (alpha != nullptr && alpha[i] < kAlphaThreshold)
            continue;
        const uint8_t* p = &bgr[i * 3];
        const uint32_t rgb = uint32_t(p[2]) << 16 | uint32_t(p[1]) << 8 | p[0];
        if (rgb != runRgb) {
            if (run > 0)
                Count(m_cells[runCell], runRgb, run);
            if (!CellOf(rgb & m_cellMask, runCell))
                return false;
            runRgb = rgb;
            run = 0;
        }
        ++run;
        cellOf[i] = runCell;
    }
    if (run > 0)
        Count(m_cells[runCell], runRgb, run);
    return true;
}

void ColourCounter::Grow()
{
    m_slots.assign(2 * m_slots.size(), 0);
    m_mask = uint32_t(m_slots.size() - 1);
    for (uint32_t c = 0; c < uint32_t(m_cells.size()); ++c) {
        uint32_t slot = Hash(m_cells[c].key) & m_mask;
        while (m_slots[slot] != 0)
            slot = (slot + 1) & m_mask;
        m_slots[slot] = c + 1;
    }
}

void ColourCounter::Points(std::vector<float>& pts, std::vector<float>& weights) const
{
    pts.reserve(pts.size() + 3 * m_cells.size());
    weights.reserve(weights.size() + m_cells.size());
    for (const Cell& c : m_cells) {
        const double inv = 1.0 / double(c.count);
        pts.push_back(float(double(c.key >> 16) + c.low[0] * inv));
        pts.push_back(float(double(c.key >> 8 & 0xFF) + c.low[1] * inv));
        pts.push_back(float(double(c.key & 0xFF) + c.low[2] * inv));
        weights.push_back(float(c.count));
    }
}

} // namespace xkit
