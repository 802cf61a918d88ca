#include <UtilGif/kit/src/nearest.h>

#include <cfloat>
#include <climits>
#include <cmath>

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
    m_kept.resize(m_index.size());
    m_top.bits = kTopBits;
    m_top.start.assign(size_t(1) << (3 * kTopBits), 0);
    m_top.count.assign(size_t(1) << (3 * kTopBits), 0);
    m_middle.bits = kMiddleBits;
    m_middle.start.assign(size_t(1) << (3 * kMiddleBits), 0);
    m_middle.count.assign(size_t(1) << (3 * kMiddleBits), 0);
    m_fine.assign(size_t(1) << (3 * kFineBits), 0);
}

size_t NearestFinder::Select(
    const int32_t* r, const int32_t* g, const int32_t* b, size_t n, int32_t r0, int32_t g0, int32_t b0, int32_t size)
{
    // Squared distances in floats: SSE2 multiplies those natively, not 32-bit integers, and
    // every value here (below 2^18) is exact in a float.
    float* dmin = m_dmin.data();
    float* dmax = m_dmax.data();
    const int32_t r1 = r0 + size - 1, g1 = g0 + size - 1, b1 = b0 + size - 1;
    size_t i = 0;
    float bound = FLT_MAX;
#if defined(XKIT_SSE2)
    const __m128 lo[3] = { _mm_set1_ps(float(r0)), _mm_set1_ps(float(g0)), _mm_set1_ps(float(b0)) };
    const __m128 hi[3] = { _mm_set1_ps(float(r1)), _mm_set1_ps(float(g1)), _mm_set1_ps(float(b1)) };
    const int32_t* channel[3] = { r, g, b };
    const __m128 zero = _mm_setzero_ps();
    __m128 bounds = _mm_set1_ps(FLT_MAX);
    for (; i + 4 <= n; i += 4) {
        __m128 nearSum = zero, farSum = zero;
        for (int c = 0; c < 3; ++c) {
            const __m128 v = _mm_cvtepi32_ps(_mm_loadu_si128(reinterpret_cast<const __m128i*>(channel[c] + i)));
            const __m128 below = _mm_sub_ps(lo[c], v), above = _mm_sub_ps(v, hi[c]);
            const __m128 nearest = _mm_max_ps(_mm_max_ps(below, above), zero);
            const __m128 farthest = _mm_max_ps(_mm_sub_ps(v, lo[c]), _mm_sub_ps(hi[c], v));
            nearSum = _mm_add_ps(nearSum, _mm_mul_ps(nearest, nearest));
            farSum = _mm_add_ps(farSum, _mm_mul_ps(farthest, farthest));
        }
        _mm_storeu_ps(dmin + i, nearSum);
        _mm_storeu_ps(dmax + i, farSum);
        bounds = _mm_min_ps(bounds, farSum);
    }
    bounds = _mm_min_ps(bounds, _mm_shuffle_ps(bounds, bounds, _MM_SHUFFLE(1, 0, 3, 2)));
    bounds = _mm_min_ps(bounds, _mm_shuffle_ps(bounds, bounds, _MM_SHUFFLE(2, 3, 0, 1)));
    bound = _mm_cvtss_f32(bounds);
#endif
    for (; i < n; ++i) {
        const int32_t nr = std::max(std::max(r0 - r[i], r[i] - r1), 0);
        const int32_t ng = std::max(std::max(g0 - g[i], g[i] - g1), 0);
        const int32_t nb = std::max(std::max(b0 - b[i], b[i] - b1), 0);
        const int32_t fr = std::max(r[i] - r0, r1 - r[i]);
        const int32_t fg = std::max(g[i] - g0, g1 - g[i]);
        const int32_t fb = std::max(b[i] - b0, b1 - b[i]);
        dmin[i] = float(nr * nr + ng * ng + nb * nb);
        dmax[i] = float(fr * fr + fg * fg + fb * fb);
        bound = std::min(bound, dmax[i]);
    }
    // Every entry farther from the whole box than some entry q is from its farthest corner
    // loses everywhere in it. Most entries fall here, so the finer test below sees only the rest.
    int32_t* kept = m_kept.data();
    size_t count = 0;
    for (size_t i = 0; i < n; ++i) {
        kept[count] = int32_t(i);
        count += dmin[i] <= bound ? 1 : 0;
    }
    // Tighter still: p can win somewhere in the box only if some point of the box is at least
    // as close to p as to q; |x-q|^2 - |x-p|^2 is linear in x, so its largest value over the
    // box sits at a corner chosen axis by axis.
    size_t q = 0;
    while (dmax[q] != bound)
        ++q;
    const int32_t qr = r[q], qg = g[q], qb = b[q];
    const int32_t qq = qr * qr + qg * qg + qb * qb;
    size_t out = 0;
    for (size_t k = 0; k < count; ++k) {
        const int32_t i = kept[k];
        const int32_t dr = r[i] - qr, dg = g[i] - qg, db = b[i] - qb;
        const int32_t side = 2 * ((dr > 0 ? r1 : r0) * dr + (dg > 0 ? g1 : g0) * dg + (db > 0 ? b1 : b0) * db) + qq
            - (r[i] * r[i] + g[i] * g[i] + b[i] * b[i]);
        kept[out] = i;
        out += side >= 0 ? 1 : 0;
    }
    return out;
}

void NearestFinder::Ensure(
    Level& level, const int32_t* pr, const int32_t* pg, const int32_t* pb, const int32_t* pi, size_t n, uint32_t cell)
{
    if (level.count[cell] != 0)
        return;
    const uint32_t mask = (1u << level.bits) - 1;
    const int32_t shift = int32_t(8 - level.bits);
    const size_t kept = Select(pr, pg, pb, n, int32_t(cell >> (2 * level.bits)) << shift,
        int32_t((cell >> level.bits) & mask) << shift, int32_t(cell & mask) << shift, 1 << shift);
    level.start[cell] = uint32_t(level.index.size());
    for (size_t k = 0; k < kept; ++k) {
        const int32_t i = m_kept[k];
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

uint32_t NearestFinder::BuildFine(uint32_t cell)
{
    const uint32_t mask = (1u << kFineBits) - 1;
    const int32_t shift = int32_t(8 - kFineBits);
    const int32_t r0 = int32_t(cell >> (2 * kFineBits)) << shift, g0 = int32_t((cell >> kFineBits) & mask) << shift,
                  b0 = int32_t(cell & mask) << shift;
    uint32_t start = 0, n = 0;
    Middle(uint8_t(r0), uint8_t(g0), uint8_t(b0), start, n);
    const size_t kept = Select(&m_middle.r[start], &m_middle.g[start], &m_middle.b[start], n, r0, g0, b0, 1 << shift);
    const uint32_t first = uint32_t(m_finePool.size());
    for (size_t k = 0; k < kept; ++k) {
        const uint32_t i = start + uint32_t(m_kept[k]);
        m_finePool.push_back(Entry {
            uint8_t(m_middle.r[i]), uint8_t(m_middle.g[i]), uint8_t(m_middle.b[i]), uint8_t(m_middle.index[i]) });
    }
    // Padded with the last entry to at least two whole groups, so a lookup nearly always runs
    // the same rounds; a repeated entry has the same key, so it changes no answer.
    const Entry last = m_finePool.back();
    while ((m_finePool.size() - first) % kKeyGroup != 0 || m_finePool.size() - first < 2 * kKeyGroup)
        m_finePool.push_back(last);
    m_fine[cell] = (first + 1) << 8 | (uint32_t(m_finePool.size() - first) / kKeyGroup - 2);
    return m_fine[cell];
}

void GuessedNearest::Build(const uint8_t* rgb, size_t k, const int32_t* reach2, size_t queries)
{
    m_rgb.assign(rgb, rgb + 3 * k);
    m_reach2.assign(reach2, reach2 + k);
    m_first.resize(k);
    m_count.resize(k);
    m_used = 0;
    // The centres by r + g + b, channels apart as floats (exact for these integers): the
    // centres within a distance d of one have sums within sqrt(3) d of its own, a run that
    // palettes spread along the grey axis keep short, and their distances vectorise.
    // Sorted by counting, equal sums by index; fromSum[v]: the first centre in that order
    // whose sum is v or more.
    constexpr uint32_t kSums = 3 * 255 + 1;
    uint32_t fromSum[kSums + 1] = {};
    for (size_t j = 0; j < k; ++j)
        ++fromSum[uint32_t(rgb[j * 3]) + rgb[j * 3 + 1] + rgb[j * 3 + 2] + 1];
    for (uint32_t v = 1; v <= kSums; ++v)
        fromSum[v] += fromSum[v - 1];
    std::vector<uint32_t> bySum(k);
    {
        uint32_t place[kSums];
        std::copy(fromSum, fromSum + kSums, place);
        for (size_t j = 0; j < k; ++j) {
            const uint32_t sum = uint32_t(rgb[j * 3]) + rgb[j * 3 + 1] + rgb[j * 3 + 2];
            bySum[place[sum]++] = sum << 8 | uint32_t(j);
        }
    }
    std::vector<float> cr(k), cg(k), cb(k), dist(k);
    size_t t = 0;
    for (t = 0; t < k; ++t) {
        const size_t j = bySum[t] & 0xFF;
        cr[t] = rgb[j * 3];
        cg[t] = rgb[j * 3 + 1];
        cb[t] = rgb[j * 3 + 2];
    }
    std::vector<uint64_t> row(k);
    const bool sorted = queries >= kSortFrom * k;
    for (size_t a = 0; a < k; ++a) {
        const int32_t r = rgb[a * 3], g = rgb[a * 3 + 1], b = rgb[a * 3 + 2];
        const float fr = float(r), fg = float(g), fb = float(b);
        const float reach = float(reach2[a]);
        // The sums within sqrt(3 reach) of its own, both ends in, as whole levels; widened by
        // one for the rounding of the root, which only lets a few more be measured.
        const double span = std::sqrt(3.0 * double(reach2[a])) + 1.0;
        const double own = double(r + g + b);
        const double low = std::ceil(own - span), high = std::floor(own + span);
        const size_t lo = low <= 0.0 ? 0 : low >= double(kSums) ? k : fromSum[size_t(low)];
        const size_t hi = high >= double(kSums - 1) ? k : high < 0.0 ? 0 : fromSum[size_t(high) + 1];
        size_t n = 0;
        // Without branches: how many of a run's centres lie within reach varies from centre to
        // centre, and mispredicted branches cost more than the stores.
        const auto keep = [&](size_t u) {
            const uint32_t j = bySum[u] & 0xFF;
            row[n] = uint64_t(uint32_t(int32_t(dist[u]))) << 32 | j;
            n += dist[u] <= reach && j != a ? 1 : 0;
        };
        t = lo;
#if defined(XKIT_SSE2)
        // Four distances at a time; those within reach go to the row.
        const __m128 vr = _mm_set1_ps(fr), vg = _mm_set1_ps(fg), vb = _mm_set1_ps(fb);
        for (; t + 4 <= hi; t += 4) {
            const __m128 dr = _mm_sub_ps(_mm_loadu_ps(&cr[t]), vr), dg = _mm_sub_ps(_mm_loadu_ps(&cg[t]), vg),
                         db = _mm_sub_ps(_mm_loadu_ps(&cb[t]), vb);
            const __m128 d = _mm_add_ps(_mm_add_ps(_mm_mul_ps(dr, dr), _mm_mul_ps(dg, dg)), _mm_mul_ps(db, db));
            _mm_storeu_ps(&dist[t], d);
            for (size_t u = 0; u < 4; ++u)
                keep(t + u);
        }
#endif
        for (; t < hi; ++t) {
            dist[t] = (cr[t] - fr) * (cr[t] - fr) + (cg[t] - fg) * (cg[t] - fg) + (cb[t] - fb) * (cb[t] - fb);
            keep(t);
        }
        // Every query measures the first two groups whole, so a list that fits in them needs
        // only its nearest entry first (a query nearer than half of it stops there); a longer
        // one is sorted, when queries are many, so a query stops at the first group out of
        // its reach.
        if (n > 2 * kKeyGroup && sorted)
            std::sort(row.begin(), row.begin() + ptrdiff_t(n));
        else if (n > 1)
            std::iter_swap(row.begin(), std::min_element(row.begin(), row.begin() + ptrdiff_t(n)));
        // Padded with the centre itself to at least two whole groups of four, which every
        // query measures; its key never beats the guess's own.
        const size_t padded = std::max<size_t>((n + kKeyGroup - 1) / kKeyGroup * kKeyGroup, 2 * kKeyGroup);
        const size_t at = m_used;
        Reserve(at + padded);
        m_used = at + padded;
        m_first[a] = uint32_t(at);
        m_count[a] = uint32_t(padded);
        Entry* e = &m_entries[at];
        int32_t* d = &m_dist[at];
        for (size_t u = 0; u < n; ++u) {
            const size_t j = size_t(row[u] & 0xFFFFFFFFu);
            e[u] = Entry { rgb[j * 3], rgb[j * 3 + 1], rgb[j * 3 + 2], uint8_t(j) };
            // Unsorted, only the nearest distance is kept: the rest never stop a query.
            d[u] = sorted || u == 0 ? int32_t(row[u] >> 32) : 0;
        }
        for (size_t u = n; u < padded; ++u) {
            e[u] = Entry { uint8_t(r), uint8_t(g), uint8_t(b), uint8_t(a) };
            d[u] = INT32_MAX;
        }
    }
}

void GuessedNearest::Reserve(size_t n)
{
    if (n <= m_room)
        return;
    const size_t room = std::max(n, 2 * m_room);
    std::unique_ptr<Entry[]> entries(new Entry[room]);
    std::unique_ptr<int32_t[]> dist(new int32_t[room]);
    std::copy(m_entries.get(), m_entries.get() + m_used, entries.get());
    std::copy(m_dist.get(), m_dist.get() + m_used, dist.get());
    m_entries = std::move(entries);
    m_dist = std::move(dist);
    m_room = room;
}

} // namespace xkit
