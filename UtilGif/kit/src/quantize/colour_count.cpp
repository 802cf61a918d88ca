#include <UtilGif/kit/src/quantize/colour_count.h>

#include <algorithm>
#include <cstring>

namespace xkit {

namespace {

static_assert(kAlphaThreshold == 128, "a pixel is visible when the top bit of its alpha is set");
constexpr uint64_t kTopBits = 0x8080808080808080u;

uint64_t Eight(const uint8_t* p)
{
    uint64_t v;
    std::memcpy(&v, p, sizeof v);
    return v;
}

// The first visible pixel from i on, or count: transparent runs are skipped eight at a time.
size_t PastTransparent(const uint8_t* alpha, size_t i, size_t count)
{
    while (i + 8 <= count && (Eight(alpha + i) & kTopBits) == 0)
        i += 8;
    while (i < count && alpha[i] < kAlphaThreshold)
        ++i;
    return i;
}

// The first transparent pixel from i on, or count, eight at a time through visible runs.
size_t PastVisible(const uint8_t* alpha, size_t i, size_t count)
{
    while (i + 8 <= count && (Eight(alpha + i) & kTopBits) == kTopBits)
        i += 8;
    while (i < count && alpha[i] >= kAlphaThreshold)
        ++i;
    return i;
}

// Pixel i's colour as 0xRRGGBB, from blue, green, red bytes: one load of four, the fourth the
// next pixel's, but for the picture's last pixel.
uint32_t RgbAt(const uint8_t* bgr, size_t i, size_t count)
{
    const uint8_t* p = &bgr[i * 3];
    if (i + 1 == count)
        return uint32_t(p[2]) << 16 | uint32_t(p[1]) << 8 | p[0];
    uint32_t v;
    std::memcpy(&v, p, sizeof v);
#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_BIG_ENDIAN__
    v = __builtin_bswap32(v);
#endif
    return v & 0xFFFFFFu;
}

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
    Run run;
    for (size_t i = 0; i < count;) {
        const size_t from = alpha != nullptr ? PastTransparent(alpha, i, count) : i;
        const size_t to = alpha != nullptr ? PastVisible(alpha, from, count) : count;
        const bool counted = m_cellMask == kExact ? AddSpan<true>(bgr, count, from, to, cellOf, run)
                                                  : AddSpan<false>(bgr, count, from, to, cellOf, run);
        if (!counted)
            return false;
        i = to;
    }
    return true;
}

template <bool kWhole>
bool ColourCounter::AddSpan(const uint8_t* bgr, size_t count, size_t from, size_t to, uint32_t* cellOf, Run& run)
{
    const uint32_t mask = m_cellMask; // held, where the counts' stores would have it reread
    for (size_t i = from; i < to; ++i) {
        const uint32_t rgb = RgbAt(bgr, i, count);
        const uint32_t key = rgb & mask;
        if (key != run.key) {
            if (!CellOf(key, run.cell))
                return false;
            run.key = key;
        }
        Cell& c = m_cells[run.cell];
        ++c.count;
        if (!kWhole) {
            const uint32_t low = rgb & ~mask;
            c.low[0] += low >> 16;
            c.low[1] += low >> 8 & 0xFF;
            c.low[2] += low & 0xFF;
        }
        cellOf[i] = run.cell;
    }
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
