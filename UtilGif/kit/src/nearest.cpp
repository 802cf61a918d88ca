#include <UtilGif/kit/src/nearest.h>

namespace xkit {

NearestFinder::NearestFinder(const RGBQUAD* palette, uint32_t count, int32_t skip)
{
    for (uint32_t i = 0; i < count && i < 256; ++i)
        if (static_cast<int32_t>(i) != skip) {
            m_r.push_back(palette[i].rgbRed);
            m_g.push_back(palette[i].rgbGreen);
            m_b.push_back(palette[i].rgbBlue);
            m_index.push_back(int32_t(i));
        }
    if (m_index.empty()) {
        m_r.push_back(0);
        m_g.push_back(0);
        m_b.push_back(0);
        m_index.push_back(0);
    }
    m_dmin.resize(m_index.size());
    m_dmax.resize(m_index.size());
    m_keep.resize(m_index.size());
    m_top.bits = kTopBits;
    m_top.start.assign(size_t(1) << (3 * kTopBits), 0);
    m_top.count.assign(size_t(1) << (3 * kTopBits), 0);
    m_middle.bits = kMiddleBits;
    m_middle.start.assign(size_t(1) << (3 * kMiddleBits), 0);
    m_middle.count.assign(size_t(1) << (3 * kMiddleBits), 0);
    m_fine.assign(size_t(1) << (3 * kFineBits), 0);
}

void NearestFinder::Select(const int32_t* r, const int32_t* g, const int32_t* b, size_t n, int32_t r0, int32_t g0,
                           int32_t b0, int32_t size)
{
    int32_t* dmin = m_dmin.data();
    int32_t* dmax = m_dmax.data();
    const int32_t r1 = r0 + size - 1, g1 = g0 + size - 1, b1 = b0 + size - 1;
    int32_t bound = INT32_MAX;
    for (size_t i = 0; i < n; ++i) {
        const int32_t nr = std::max(std::max(r0 - r[i], r[i] - r1), 0);
        const int32_t ng = std::max(std::max(g0 - g[i], g[i] - g1), 0);
        const int32_t nb = std::max(std::max(b0 - b[i], b[i] - b1), 0);
        const int32_t fr = std::max(r[i] - r0, r1 - r[i]);
        const int32_t fg = std::max(g[i] - g0, g1 - g[i]);
        const int32_t fb = std::max(b[i] - b0, b1 - b[i]);
        dmin[i] = nr * nr + ng * ng + nb * nb;
        dmax[i] = fr * fr + fg * fg + fb * fb;
        bound = std::min(bound, dmax[i]);
    }
    // Every entry farther from the whole box than some entry q is from its farthest corner
    // loses everywhere in it. Tighter still: p can win somewhere in the box only if some point of
    // the box is at least as close to p as to q; |x-q|^2 - |x-p|^2 is linear in x, so its
    // largest value over the box sits at a corner chosen axis by axis.
    size_t q = 0;
    while (dmax[q] != bound)
        ++q;
    const int32_t qr = r[q], qg = g[q], qb = b[q];
    const int32_t qq = qr * qr + qg * qg + qb * qb;
    int32_t* keep = m_keep.data();
    for (size_t i = 0; i < n; ++i) {
        const int32_t dr = r[i] - qr, dg = g[i] - qg, db = b[i] - qb;
        const int32_t side = 2 * ((dr > 0 ? r1 : r0) * dr + (dg > 0 ? g1 : g0) * dg + (db > 0 ? b1 : b0) * db) + qq -
                             (r[i] * r[i] + g[i] * g[i] + b[i] * b[i]);
        keep[i] = (dmin[i] <= bound) & (side >= 0);
    }
}

void NearestFinder::Ensure(Level& level, const int32_t* pr, const int32_t* pg, const int32_t* pb, const int32_t* pi,
                           size_t n, uint32_t cell)
{
    if (level.count[cell] != 0)
        return;
    const uint32_t mask = (1u << level.bits) - 1;
    const int32_t shift = int32_t(8 - level.bits);
    Select(pr, pg, pb, n, int32_t(cell >> (2 * level.bits)) << shift, int32_t((cell >> level.bits) & mask) << shift,
           int32_t(cell & mask) << shift, 1 << shift);
    level.start[cell] = uint32_t(level.index.size());
    for (size_t i = 0; i < n; ++i)
        if (m_keep[i]) {
            level.r.push_back(pr[i]);
            level.g.push_back(pg[i]);
            level.b.push_back(pb[i]);
            level.index.push_back(pi[i]);
        }
    level.count[cell] = uint16_t(level.index.size() - level.start[cell]);
}

void NearestFinder::Middle(uint8_t r, uint8_t g, uint8_t b, uint32_t& start, uint32_t& count)
{
    const uint32_t top = CellOf(kTopBits, r, g, b);
    Ensure(m_top, m_r.data(), m_g.data(), m_b.data(), m_index.data(), m_index.size(), top);
    // Copied out: listing the middle cell appends to other arrays, but the offsets stay valid.
    const uint32_t ts = m_top.start[top];
    const uint32_t cell = CellOf(kMiddleBits, r, g, b);
    Ensure(m_middle, &m_top.r[ts], &m_top.g[ts], &m_top.b[ts], &m_top.index[ts], m_top.count[top], cell);
    start = m_middle.start[cell];
    count = m_middle.count[cell];
}

uint8_t NearestFinder::FindCoarse(uint8_t r, uint8_t g, uint8_t b)
{
    uint32_t start = 0, count = 0;
    Middle(r, g, b, start, count);
    uint32_t bestKey = UINT32_MAX;
    for (uint32_t i = start; i < start + count; ++i)
        bestKey = std::min(bestKey, Key(m_middle.r[i] - int32_t(r), m_middle.g[i] - int32_t(g), m_middle.b[i] - int32_t(b),
                                        uint32_t(m_middle.index[i])));
    return static_cast<uint8_t>(bestKey);
}

uint32_t NearestFinder::BuildFine(uint32_t cell)
{
    const uint32_t mask = (1u << kFineBits) - 1;
    const int32_t shift = int32_t(8 - kFineBits);
    const int32_t r0 = int32_t(cell >> (2 * kFineBits)) << shift, g0 = int32_t((cell >> kFineBits) & mask) << shift,
                  b0 = int32_t(cell & mask) << shift;
    uint32_t start = 0, n = 0;
    Middle(uint8_t(r0), uint8_t(g0), uint8_t(b0), start, n);
    Select(&m_middle.r[start], &m_middle.g[start], &m_middle.b[start], n, r0, g0, b0, 1 << shift);
    const uint32_t first = uint32_t(m_finePool.size());
    for (uint32_t i = 0; i < n; ++i)
        if (m_keep[i])
            m_finePool.push_back(Entry{uint8_t(m_middle.r[start + i]), uint8_t(m_middle.g[start + i]),
                                       uint8_t(m_middle.b[start + i]), uint8_t(m_middle.index[start + i])});
    m_fine[cell] = (first + 1) << 8 | (uint32_t(m_finePool.size()) - first - 1);
    return m_fine[cell];
}

}  // namespace xkit
