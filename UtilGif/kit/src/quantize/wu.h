#pragma once

// The palette of a picture with many colours: Wu's colour quantiser (Graphics Gems II, 1991)
// over a 32^3 histogram, its cells eight levels a side unless fitted to the picture (FitCells). A
// large picture keeps it as a dense table of cumulative moments, so any box's sums take eight
// lookups. A small one keeps only its occupied cells, each box owning a run of them: clearing and
// summing the dense table would cost more than every cut does over the few cells. The integer
// sums, and so the cuts and means, come out the same either way.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <utility>
#include <vector>

#include <UtilGif/kit/src/quantize/colour_count.h>

namespace xkit {

// The position of the lowest set bit of a nonzero value.
inline int LowestBit(uint64_t v)
{
#if defined(__GNUC__)
    return __builtin_ctzll(v);
#else
    int k = 0;
    for (; (v & 1u) == 0; v >>= 1)
        ++k;
    return k;
#endif
}

class WuQuantizer {
public:
    enum class Layout { kSparse, kDense };
    // Up to this many pixels, the occupied cells alone: the ten or so visits of each over the
    // cuts cost less than the 33^3 table's clearing and summing (measured: a 240x135 frame
    // gains, a 500x500 one loses).
    static constexpr size_t kSparseUpTo = size_t(1) << 16;
    static Layout LayoutFor(size_t pixels) { return pixels <= kSparseUpTo ? Layout::kSparse : Layout::kDense; }
    // The most pixels whose sums the sparse cuts hold in 32 bits; past it, Build cuts densely.
    static constexpr int64_t kMostSparsePixels = int64_t(1) << 23;
    static_assert(kMostSparsePixels * 255 <= INT32_MAX, "a channel's sum fits 32 bits");

    explicit WuQuantizer(Layout layout)
        : m_sparse(layout == Layout::kSparse)
    {
        for (auto& axis : m_cellOf)
            for (int v = 0; v < 256; ++v)
                axis[v] = uint8_t(v >> 3);
        if (m_sparse)
            m_slot.resize(kCells, 0);
        else
            m_cells.resize(size_t(kSide) * kSide * kSide);
    }
    WuQuantizer(const WuQuantizer&) = delete;
    WuQuantizer& operator=(const WuQuantizer&) = delete;

    // Before anything is added: cells narrower where the counter's pixels crowd, per channel, so
    // that Wu can cut a picture's commonest levels finer (a dark photo's shadows, which
    // eight-level cells leave to a few entries; SSIM, which weighs an error against its
    // neighbourhood's own contrast, scores those smooth areas worst). Where a cell starts is 13/20
    // of the way along the even grid and 7/20 along the levels' pixel count (measured best of
    // halves to seven eighths on big.gif and photo.gif); a cell is two levels wide at least, so a
    // kPairs cell never straddles two, and 14 at most.
    void FitCells(const ColourCounter& counter)
    {
        uint64_t population[3][128] = {};
        uint64_t total = 0;
        for (const ColourCounter::Cell& c : counter.Cells()) {
            population[0][(c.key >> 17) & 0x7F] += c.count;
            population[1][(c.key >> 9) & 0x7F] += c.count;
            population[2][(c.key >> 1) & 0x7F] += c.count;
            total += c.count;
        }
        if (total == 0)
            return;
        for (int axis = 0; axis < 3; ++axis) {
            uint64_t below = 0;
            for (int pair = 0; pair < 128; ++pair) {
                const uint64_t v = uint64_t(pair) * 2;
                // 32 x (13/20 x v / 256 + 7/20 x below / total), in integers so every build agrees.
                const uint64_t cell = std::min<uint64_t>((13 * v * total + 1792 * below) / (160 * total), kLevels - 1);
                m_cellOf[axis][v] = m_cellOf[axis][v + 1] = uint8_t(cell);
                below += population[axis][pair];
            }
        }
    }

    // Adds the cells of a counter whose cells are at most two levels a side (kExact or kPairs):
    // the same sums as adding each pixel, squares included, since such a pair of levels never
    // straddles a histogram cell.
    void AddCells(const ColourCounter& counter)
    {
        // Whole colours have no low bits to add.
        const bool whole = counter.CellMask() == ColourCounter::kExact;
        // The cells are at most as many as the counter's: room for them once, not by doubling.
        if (m_sparse)
            m_points.reserve(m_points.size() + std::min<size_t>(counter.Cells().size(), kCells));
        for (const ColourCounter::Cell& c : counter.Cells()) {
            const uint32_t r = c.key >> 16, g = c.key >> 8 & 0xFF, b = c.key & 0xFF;
            const int64_t n = c.count;
            Moment& m = MomentOf(uint8_t(r), uint8_t(g), uint8_t(b));
            m.w += n;
            m.r += n * r;
            m.g += n * g;
            m.b += n * b;
            m.m2 += n * (r * r + g * g + b * b);
            if (!whole) {
                m.r += c.low[0];
                m.g += c.low[1];
                m.b += c.low[2];
                // (k + l)^2 = k^2 + 2kl + l for a low bit l.
                m.m2 += int64_t(2 * r + 1) * c.low[0] + int64_t(2 * g + 1) * c.low[1] + int64_t(2 * b + 1) * c.low[2];
            }
        }
    }

    void Add(uint8_t r, uint8_t g, uint8_t b)
    {
        Moment& m = MomentOf(r, g, b);
        m.w += 1;
        m.r += r;
        m.g += g;
        m.b += b;
        m.m2 += int64_t(r * r + g * g + b * b);
    }

    // Occupied histogram cells as weighted points (their mean colours), in cell order, before
    // Build.
    void Points(std::vector<float>& pts, std::vector<float>& weights) const
    {
        const auto add = [&](const Moment& m) {
            const double inv = 1.0 / double(m.w);
            pts.push_back(float(m.r * inv));
            pts.push_back(float(m.g * inv));
            pts.push_back(float(m.b * inv));
            weights.push_back(float(m.w));
        };
        if (m_sparse) {
            for (uint16_t slot : m_slot)
                if (slot != 0)
                    add(m_points[slot - 1u].m);
        } else {
            for (const Moment& m : m_cells)
                if (m.w > 0)
                    add(m);
        }
    }

    // Up to maxColours box means, as r, g, b triples; afterwards CentreOf tells which mean
    // each histogram cell fell to, a first guess of every colour's nearest mean.
    std::vector<float> Build(uint32_t maxColours)
    {
        if (m_sparse)
            ToCutPoints();
        if (!m_sparse)
            Accumulate();
        std::vector<Box> boxes(maxColours);
        boxes[0] = Box { 0, kLevels, 0, kLevels, 0, kLevels, 0, uint32_t(m_cut.size()), Moment {} };
        boxes[0].sum = m_sparse ? m_total : Volume(boxes[0]);
        // The box of largest variance is cut next, the lowest index on equal variances: a heap
        // of (variance, box), left by boxes that cannot be cut or hold one pixel. A box of one
        // histogram cell never enters it: on a small frame with a few colours a cell, most
        // boxes end so, and each would be popped only to fail its cut.
        BoxHeap heap(maxColours);
        const auto push = [&](uint32_t k) {
            const double v = boxes[k].sum.w > 1 && !OneCell(boxes[k]) ? Variance(boxes[k].sum) : 0.0;
            if (v > 0.0)
                heap.Push(v, k);
        };
        uint32_t count = 1;
        uint32_t next = 0;
        while (count < maxColours) {
            if (Cut(boxes[next], boxes[count])) {
                push(next);
                push(count);
                ++count;
            }
            if (heap.Empty())
                break;
            next = heap.Pop();
        }
        std::vector<float> colours;
        if (m_sparse)
            m_centre.assign(m_cut.size(), 0);
        else
            m_centre.assign(kCells, 0);
        for (uint32_t k = 0; k < count; ++k) {
            const Box& c = boxes[k];
            const Moment& v = c.sum;
            if (v.w <= 0)
                continue;
            const uint32_t id = uint32_t(colours.size() / 3);
            if (m_sparse) {
                for (uint32_t p = c.first; p < c.last; ++p)
                    m_centre[m_cut[p].id] = id;
            } else {
                for (int r = c.r0; r < c.r1; ++r)
                    for (int g = c.g0; g < c.g1; ++g)
                        std::fill_n(
                            &m_centre[(size_t(r) * kLevels + size_t(g)) * kLevels + size_t(c.b0)], c.b1 - c.b0, id);
            }
            colours.push_back(float(double(v.r) / v.w));
            colours.push_back(float(double(v.g) / v.w));
            colours.push_back(float(double(v.b) / v.w));
        }
        return colours;
    }

    // After Build: the mean the cell of an added colour fell to.
    uint32_t CentreOf(uint8_t r, uint8_t g, uint8_t b) const
    {
        const size_t cell = CellOf(r, g, b);
        if (!m_sparse)
            return m_centre[cell];
        return m_slot[cell] != 0 ? m_centre[m_slot[cell] - 1u] : 0;
    }

private:
    static constexpr int kLevels = 32; // histogram levels per channel
    static constexpr int kSide = kLevels + 1; // plus the zero plane of the sums
    static constexpr uint32_t kCells = uint32_t(kLevels) * kLevels * kLevels;
    struct Moment {
        int64_t w = 0, r = 0, g = 0, b = 0, m2 = 0; // m2: sum of squared lengths, exact in 64 bits
        Moment& operator+=(const Moment& o)
        {
            w += o.w;
            r += o.r;
            g += o.g;
            b += o.b;
            m2 += o.m2;
            return *this;
        }
        Moment& operator-=(const Moment& o)
        {
            w -= o.w;
            r -= o.r;
            g -= o.g;
            b -= o.b;
            m2 -= o.m2;
            return *this;
        }
    };
    // The sums that score a sparse cut: a moment without its squares, which only the chosen cut
    // needs, in 32 bits, which hold the sums of up to kMostSparsePixels.
    struct CutSums {
        int32_t w = 0, r = 0, g = 0, b = 0;
        CutSums& operator+=(const CutSums& o)
        {
            w += o.w;
            r += o.r;
            g += o.g;
            b += o.b;
            return *this;
        }
    };
    // An occupied cell of a small picture's histogram, numbered in the order added.
    struct Point {
        uint8_t at[3]; // histogram coordinate per axis, spared the cell's shifts in every cut
        Moment m;
    };
    // A point as the cuts walk and move it: 32 bytes.
    struct CutPoint {
        CutSums sums;
        int64_t m2;
        uint8_t at[3];
        uint32_t id; // its number in m_points, which stays while the cuts move it
    };
    // Boxes by variance, the largest first and the lowest box of equal ones: a binary heap whose
    // order is total, so any heap pops them alike; written out, as std::pop_heap here costs more.
    class BoxHeap {
    public:
        explicit BoxHeap(size_t most) { m_items.reserve(most); }
        bool Empty() const { return m_items.empty(); }
        void Push(double variance, uint32_t box)
        {
            const Item item { variance, box };
            size_t i = m_items.size();
            m_items.push_back(item);
            for (; i > 0 && Before(item, m_items[(i - 1) / 2]); i = (i - 1) / 2)
                m_items[i] = m_items[(i - 1) / 2];
            m_items[i] = item;
        }
        uint32_t Pop()
        {
            const uint32_t top = m_items[0].box;
            const Item last = m_items.back();
            m_items.pop_back();
            const size_t n = m_items.size();
            if (n == 0)
                return top;
            size_t i = 0;
            for (size_t child = 1; child < n; child = 2 * i + 1) {
                if (child + 1 < n && Before(m_items[child + 1], m_items[child]))
                    ++child;
                if (!Before(m_items[child], last))
                    break;
                m_items[i] = m_items[child];
                i = child;
            }
            m_items[i] = last;
            return top;
        }

    private:
        struct Item {
            double variance;
            uint32_t box;
        };
        static bool Before(const Item& a, const Item& b)
        {
            return a.variance > b.variance || (a.variance == b.variance && a.box < b.box);
        }
        std::vector<Item> m_items;
    };
    // Lower bounds exclusive, upper bounds inclusive, in histogram coordinates (a cell's
    // level plus one); [first, last): its run of points when sparse.
    struct Box {
        int r0, r1, g0, g1, b0, b1;
        uint32_t first, last;
        Moment sum;
    };
    size_t CellOf(uint8_t r, uint8_t g, uint8_t b) const
    {
        return (size_t(m_cellOf[0][r]) * kLevels + size_t(m_cellOf[1][g])) * kLevels + size_t(m_cellOf[2][b]);
    }
    static size_t Index(int r, int g, int b) { return (size_t(r) * kSide + size_t(g)) * kSide + size_t(b); }
    const Moment& At(int r, int g, int b) const { return m_cells[Index(r, g, b)]; }
    // The raw moments of the histogram cell holding a colour, before Build.
    Moment& MomentOf(uint8_t r, uint8_t g, uint8_t b)
    {
        if (!m_sparse)
            return m_cells[Index(m_cellOf[0][r] + 1, m_cellOf[1][g] + 1, m_cellOf[2][b] + 1)];
        const uint32_t cell = uint32_t(CellOf(r, g, b));
        uint16_t& slot = m_slot[cell];
        if (slot == 0) {
            const uint8_t at[3]
                = { uint8_t(m_cellOf[0][r] + 1), uint8_t(m_cellOf[1][g] + 1), uint8_t(m_cellOf[2][b] + 1) };
            m_points.push_back(Point { { at[0], at[1], at[2] }, Moment {} });
            slot = uint16_t(m_points.size());
        }
        return m_points[slot - 1u].m;
    }

    void Accumulate()
    {
        for (int r = 1; r < kSide; ++r) {
            Moment area[kSide];
            for (int g = 1; g < kSide; ++g) {
                Moment line;
                for (int b = 1; b < kSide; ++b) {
                    line += m_cells[Index(r, g, b)];
                    area[b] += line;
                    Moment cum = m_cells[Index(r - 1, g, b)];
                    cum += area[b];
                    m_cells[Index(r, g, b)] = cum;
                }
            }
        }
    }

    Moment Volume(const Box& c) const
    {
        Moment v = At(c.r1, c.g1, c.b1);
        v -= At(c.r1, c.g1, c.b0);
        v -= At(c.r1, c.g0, c.b1);
        v += At(c.r1, c.g0, c.b0);
        v -= At(c.r0, c.g1, c.b1);
        v += At(c.r0, c.g1, c.b0);
        v += At(c.r0, c.g0, c.b1);
        v -= At(c.r0, c.g0, c.b0);
        return v;
    }
    // Before the sparse cuts: the points in their 32-bit form, or the dense layout if they hold
    // too many pixels for it.
    void ToCutPoints()
    {
        m_total = Moment {};
        for (const Point& p : m_points)
            m_total += p.m;
        if (m_total.w > kMostSparsePixels) {
            m_sparse = false;
            m_cells.resize(size_t(kSide) * kSide * kSide);
            for (const Point& p : m_points)
                m_cells[Index(p.at[0], p.at[1], p.at[2])] = p.m;
            return;
        }
        m_cut.resize(m_points.size());
        for (uint32_t id = 0; id < uint32_t(m_points.size()); ++id) {
            const Point& p = m_points[id];
            m_cut[id] = CutPoint { CutSums { int32_t(p.m.w), int32_t(p.m.r), int32_t(p.m.g), int32_t(p.m.b) }, p.m.m2,
                { p.at[0], p.at[1], p.at[2] }, id };
        }
    }
    bool OneCell(const Box& c) const
    {
        return m_sparse ? c.last - c.first == 1 : c.r1 - c.r0 == 1 && c.g1 - c.g0 == 1 && c.b1 - c.b0 == 1;
    }
    static double Variance(const Moment& v)
    {
        return double(v.m2) - (double(v.r) * v.r + double(v.g) * v.g + double(v.b) * v.b) / double(v.w);
    }
    static int& Lower(Box& c, int axis) { return axis == 0 ? c.r0 : axis == 1 ? c.g0 : c.b0; }
    static int& Upper(Box& c, int axis) { return axis == 0 ? c.r1 : axis == 1 ? c.g1 : c.b1; }

    // A box's sums as Score takes them, converted once per box. Integers below 2^53 convert and
    // subtract exactly, so `whole.r - hr` is the double of the integer difference.
    struct Whole {
        double w, r, g, b;
        explicit Whole(const Moment& m)
            : w(double(m.w))
            , r(double(m.r))
            , g(double(m.g))
            , b(double(m.b))
        {
        }
    };
    template <class Sums> static double Score(const Sums& h, const Whole& whole)
    {
        const double hw = double(h.w), hr = double(h.r), hg = double(h.g), hb = double(h.b);
        const double rr = whole.r - hr, rg = whole.g - hg, rb = whole.b - hb;
        return (hr * hr + hg * hg + hb * hb) / hw + (rr * rr + rg * rg + rb * rb) / (whole.w - hw);
    }

    // Maximize over a sparse box's points, all three axes in one walk: the sums only change at
    // coordinates that hold some, and a coordinate between them scores as the one before it,
    // which wins the tie, so only those are scored: the same cut, without walking the box's whole
    // extent. m_part is all zero before and after; at[axis] receives the sums up to cut[axis].
    void SparseBest(const Box& c, double* best, int* cut, CutSums* at)
    {
        CutSums(&part)[3][kSide] = m_part;
        uint64_t present[3] = { 0, 0, 0 };
        for (uint32_t p = c.first; p < c.last; ++p) {
            const CutPoint& point = m_cut[p];
            // Copied out, so that the stores to `part` need not reload them.
            const CutSums m = point.sums;
            for (int axis = 0; axis < 3; ++axis) {
                const int k = point.at[axis];
                part[axis][k] += m;
                present[axis] |= uint64_t(1) << k;
            }
        }
        const Whole whole(c.sum);
        for (int axis = 0; axis < 3; ++axis) {
            best[axis] = 0.0;
            cut[axis] = -1;
            CutSums run;
            for (uint64_t left = present[axis]; left != 0; left &= left - 1) {
                const int k = LowestBit(left);
                run += part[axis][k];
                part[axis][k] = CutSums {};
                if (run.w == c.sum.w)
                    continue; // the last coordinate: nothing on the other side
                const double score = Score(run, whole);
                if (score > best[axis]) {
                    best[axis] = score;
                    cut[axis] = k;
                    at[axis] = run;
                }
            }
        }
    }

    // The squares' sum of sparse box `a`, cut from `b` whose sum is still the whole's: over the
    // smaller side's points.
    int64_t SquaresOf(const Box& a, const Box& b) const
    {
        int64_t m2 = 0;
        if (a.last - a.first <= b.last - b.first) {
            for (uint32_t p = a.first; p < a.last; ++p)
                m2 += m_cut[p].m2;
            return m2;
        }
        for (uint32_t p = b.first; p < b.last; ++p)
            m2 += m_cut[p].m2;
        return b.sum.m2 - m2;
    }

    // The best cut of `c` on `axis`: half[i] holds the sums of the box up to coordinate i.
    static double Maximize(const Moment* half, int first, int last, int& cut, const Moment& sum)
    {
        const Whole whole(sum);
        double best = 0.0;
        cut = -1;
        for (int i = first; i < last; ++i) {
            const Moment& h = half[i];
            if (h.w == 0 || h.w == sum.w)
                continue; // nothing on one side
            const double score = Score(h, whole);
            if (score > best) {
                best = score;
                cut = i;
            }
        }
        return best;
    }

    // The sums of dense box `c` up to each coordinate on `axis`, into half[lower + 1 .. upper - 1].
    void Halves(Box c, int axis, Moment* half) const
    {
        const int lo = Lower(c, axis), hi = Upper(c, axis);
        for (int i = lo + 1; i < hi; ++i) {
            Upper(c, axis) = i;
            half[i] = Volume(c);
        }
    }

    // Cuts sparse box `a` of two points. Every axis where they differ scores the same, above 0
    // (the split is the same, its two terms added in the other order), so the search would take
    // the first such axis, at the lower point's coordinate.
    void CutPair(Box& a, Box& b)
    {
        CutPoint* p = &m_cut[a.first];
        int axis = 0;
        while (p[0].at[axis] == p[1].at[axis])
            ++axis; // two cells differ on some axis
        if (p[1].at[axis] < p[0].at[axis])
            std::swap(p[0], p[1]);
        b = a;
        Upper(a, axis) = Lower(b, axis) = p[0].at[axis];
        a.last = b.first = a.first + 1;
        a.sum = Moment { p[0].sums.w, p[0].sums.r, p[0].sums.g, p[0].sums.b, p[0].m2 };
        b.sum -= a.sum;
    }

    bool Cut(Box& a, Box& b)
    {
        if (m_sparse && a.last - a.first == 2) {
            CutPair(a, b);
            return true;
        }
        double best[3];
        int cut[3];
        CutSums at[3];
        if (m_sparse) {
            SparseBest(a, best, cut, at);
        } else {
            for (int axis = 0; axis < 3; ++axis) {
                Halves(a, axis, m_half[axis]);
                best[axis] = Maximize(m_half[axis], Lower(a, axis) + 1, Upper(a, axis), cut[axis], a.sum);
            }
        }
        const int axis = best[0] >= best[1] && best[0] >= best[2] ? 0
            : best[1] >= best[0] && best[1] >= best[2]            ? 1
                                                                  : 2;
        if (cut[axis] < 0)
            return false;
        b = a;
        Upper(a, axis) = Lower(b, axis) = cut[axis];
        if (m_sparse) {
            const int k = cut[axis];
            const auto split = std::partition(
                m_cut.begin() + a.first, m_cut.begin() + a.last, [&](const CutPoint& p) { return p.at[axis] <= k; });
            a.last = b.first = uint32_t(split - m_cut.begin());
            const CutSums& h = at[axis];
            a.sum = Moment { h.w, h.r, h.g, h.b, SquaresOf(a, b) };
        } else {
            a.sum = m_half[axis][cut[axis]];
        }
        b.sum -= a.sum;
        return true;
    }

    uint8_t m_cellOf[3][256]; // per channel, the histogram level of each colour level
    bool m_sparse; // cleared by Build when the points hold more than kMostSparsePixels
    std::vector<Moment> m_cells; // dense: cumulative moments, kSide^3
    std::vector<Point> m_points; // sparse: the occupied cells, in the order added
    std::vector<CutPoint> m_cut; // sparse, in Build: the points, each box's a run
    Moment m_total; // sparse, in Build: the sum of the points
    std::vector<uint16_t> m_slot; // sparse: per cell, its point's id plus one, or 0
    std::vector<uint32_t> m_centre; // after Build: per cell (dense) or point id (sparse), its mean
    Moment m_half[3][kSide]; // dense: Cut's sums per axis
    CutSums m_part[3][kSide]; // sparse: Cut's sums per axis and coordinate, zero between cuts
};

} // namespace xkit
