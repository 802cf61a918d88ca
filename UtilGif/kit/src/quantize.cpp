// Colour reduction to 8 bits per pixel: onto a given palette, or onto one built for the picture
// (exact when it has at most 256 colours; up to a thousand or so, the closest colours merged
// pair by pair; beyond, Wu's variance-minimising cuts, on all but small frames refined by
// k-means passes over the picture's own colours, taken in cells two levels a side), with
// optional serpentine Floyd-Steinberg diffusion that carries only visible errors and never
// crosses transparent pixels.

#include <UtilGif/kit/ximage.h>

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdint>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

#if defined(__SSE2__) || defined(_M_X64)
#include <emmintrin.h>
#endif

#include <UtilGif/kit/src/nearest.h>
#include <UtilGif/kit/src/pixels.h>

namespace {

constexpr uint32_t kPaletteSize = 256;
// Lloyd passes after Wu's cuts: over the picture's own colours, a third pass gains under 0.1 dB.
constexpr int kKMeansPasses = 2;
// A frame this small keeps Wu's means, each the exact mean of its box's colours: with a few
// colours per palette entry a pass moves little (0.6 dB on an 80x80 sticker, still above the
// other tools' best), and on frames this small the passes' fixed cost is most of the work.
constexpr size_t kWuOnlyUpTo = 16384;

inline uint32_t Rgb(const uint8_t* bgr)
{
    return uint32_t(bgr[2]) << 16 | uint32_t(bgr[1]) << 8 | bgr[0];
}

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

// Distinct colours (or cells of nearby colours) with their pixel counts and mean colours, for
// k-means over the picture's own colours rather than histogram-cell means (which blur the
// colours of nearly-indexed pictures). Gives up past kMaxPoints of them, which bounds both its
// memory and the k-means work.
class ColourCounter {
public:
    static constexpr size_t kMaxPoints = size_t(1) << 18;
    static constexpr uint32_t kExact = 0xFFFFFFu;
    // Cells two levels a side: some 40% fewer points than a photo's exact colours, and still
    // far finer than any palette of 256, so k-means does less work and loses next to nothing.
    static constexpr uint32_t kPairs = 0xFEFEFEu;

    // A cell's key, pixel count and per channel the sum of the bits below the cell, side by
    // side: a pixel's count touches one cache line, not three tables.
    struct Slot {
        uint32_t key;
        uint32_t count;
        uint32_t low[3];
    };

    // `cellMask`: the bits of a colour that tell its cell; `limit` (at most kMaxPoints): how
    // many cells it holds before it gives up.
    ColourCounter(size_t pixels, uint32_t cellMask, size_t limit = kMaxPoints)
        : m_cellMask(cellMask)
        , m_limit(limit)
    {
        size_t slots = 1024;
        while (slots < 2 * std::min(pixels, limit))
            slots <<= 1;
        m_slots.assign(slots, Slot { kEmpty, 0, { 0, 0, 0 } });
        m_used.reserve(std::min(pixels, limit));
        m_mask = uint32_t(slots - 1);
    }
    ColourCounter(const ColourCounter&) = delete;
    ColourCounter& operator=(const ColourCounter&) = delete;

    // False once more than the limit of cells have been seen; else `slot` is the colour's
    // place, for the pointOf of Points.
    bool Add(uint32_t rgb, uint32_t& slot)
    {
        const uint32_t key = rgb & m_cellMask;
        slot = (key * 2654435761u) >> 8 & m_mask;
        while (m_slots[slot].key != key) {
            if (m_slots[slot].key == kEmpty) {
                if (m_size == m_limit)
                    return false;
                m_used.push_back(slot);
                m_slots[slot].key = key;
                ++m_size;
                break;
            }
            slot = (slot + 1) & m_mask;
        }
        Slot& s = m_slots[slot];
        ++s.count;
        // The bits below the cell, counted per channel: the mean is the cell plus their share.
        const uint32_t low = rgb & ~m_cellMask;
        s.low[0] += low >> 16;
        s.low[1] += low >> 8 & 0xFF;
        s.low[2] += low & 0xFF;
        return true;
    }

    size_t Cells() const { return m_size; }
    size_t SlotCount() const { return m_slots.size(); }
    // f(slot position, slot) for every cell, in the order first seen.
    template <typename F> void ForEachCell(F&& f) const
    {
        for (const uint32_t i : m_used)
            f(i, m_slots[i]);
    }

    // The cells as points (their mean colours) weighted by their pixel counts, in slot order,
    // and which point each slot became.
    void Points(std::vector<float>& pts, std::vector<float>& weights, std::vector<uint32_t>& pointOf)
    {
        const size_t first = weights.size();
        pts.resize((first + m_size) * 3);
        weights.resize(first + m_size);
        pointOf.resize(m_slots.size());
        float* pt = pts.data() + first * 3;
        float* weight = weights.data() + first;
        uint32_t next = uint32_t(first);
        const auto add = [&](uint32_t i) {
            pointOf[i] = next++;
            const Slot& s = m_slots[i];
            const double inv = 1.0 / double(s.count);
            pt[0] = float(double(s.key >> 16) + s.low[0] * inv);
            pt[1] = float(double(s.key >> 8 & 0xFF) + s.low[1] * inv);
            pt[2] = float(double(s.key & 0xFF) + s.low[2] * inv);
            pt += 3;
            *weight++ = float(s.count);
        };
        // A sparse table marks its few slots in a bitmap and walks that; a fuller one is
        // cheaper to walk itself.
        if (m_used.size() * 16 < m_slots.size()) {
            std::vector<uint64_t> marks((m_slots.size() + 63) / 64, 0);
            for (const uint32_t i : m_used)
                marks[i / 64] |= uint64_t(1) << (i % 64);
            for (size_t w = 0; w < marks.size(); ++w)
                for (uint64_t bits = marks[w]; bits != 0; bits &= bits - 1)
                    add(uint32_t(w * 64 + size_t(LowestBit(bits))));
        } else {
            for (uint32_t i = 0; i < uint32_t(m_slots.size()); ++i)
                if (m_slots[i].key != kEmpty)
                    add(i);
        }
    }

private:
    static constexpr uint32_t kEmpty = 0xFFFFFFFFu; // no 24-bit colour
    const uint32_t m_cellMask;
    const size_t m_limit;
    std::vector<Slot> m_slots;
    std::vector<uint32_t> m_used; // the slots in use, in the order they were taken
    uint32_t m_mask = 0;
    size_t m_size = 0;
};

// Wu's colour quantiser (Graphics Gems II, 1991) over a 32^3 histogram. A large picture keeps
// it as a dense table of cumulative moments, so any box's sums take eight lookups. A small one
// keeps only its occupied cells, each box owning a run of them: clearing and summing the dense
// table would cost more than every cut does over the few cells, and the integer sums, and so
// the cuts, come out the same either way.
class WuQuantizer {
public:
    // Up to this many pixels, the occupied cells alone: the ten or so visits of each over the
    // cuts cost less than the 33^3 table's clearing and summing (measured: a 240x135 frame
    // gains, a 500x500 one loses).
    static constexpr size_t kSparseUpTo = size_t(1) << 16;

    explicit WuQuantizer(size_t pixels)
        : m_sparse(pixels <= kSparseUpTo)
    {
        if (m_sparse)
            m_slot.resize(size_t(kLevels) * kLevels * kLevels, 0);
        else
            m_cells.resize(size_t(kSide) * kSide * kSide);
    }
    WuQuantizer(const WuQuantizer&) = delete;
    WuQuantizer& operator=(const WuQuantizer&) = delete;

    bool Sparse() const { return m_sparse; }

    // A sparse histogram's share of `n` pixels whose channels are r, g, b or one more, with
    // lr, lg, lb of them one more in each: the same sums as adding each pixel, squares
    // included, since such a pair of levels never straddles a histogram cell (r, g, b even).
    void AddPairCell(uint32_t r, uint32_t g, uint32_t b, uint32_t n, uint32_t lr, uint32_t lg, uint32_t lb)
    {
        const size_t cell = CellOf(uint8_t(r), uint8_t(g), uint8_t(b));
        if (m_slot[cell] == 0) {
            m_points.push_back(Point { uint32_t(cell), Moment {} });
            m_slot[cell] = uint16_t(m_points.size());
        }
        Moment& m = m_points[m_slot[cell] - 1u].m;
        m.w += n;
        m.r += int64_t(n) * r + lr;
        m.g += int64_t(n) * g + lg;
        m.b += int64_t(n) * b + lb;
        // (k + l)^2 = k^2 + 2kl + l for a low bit l.
        m.m2 += int64_t(n) * (r * r + g * g + b * b) + int64_t(2 * r + 1) * lr + int64_t(2 * g + 1) * lg
            + int64_t(2 * b + 1) * lb;
    }

    void Add(uint8_t r, uint8_t g, uint8_t b)
    {
        Moment* m = nullptr;
        if (m_sparse) {
            const size_t cell = CellOf(r, g, b);
            if (m_slot[cell] == 0) {
                m_points.push_back(Point { uint32_t(cell), Moment {} });
                m_slot[cell] = uint16_t(m_points.size());
            }
            m = &m_points[m_slot[cell] - 1u].m;
        } else {
            m = &m_cells[Index((r >> 3) + 1, (g >> 3) + 1, (b >> 3) + 1)];
        }
        m->w += 1;
        m->r += r;
        m->g += g;
        m->b += b;
        m->m2 += int64_t(r * r + g * g + b * b);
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
        if (!m_sparse)
            Accumulate();
        std::vector<Box> boxes(maxColours);
        boxes[0] = Box { 0, kLevels, 0, kLevels, 0, kLevels, 0, uint32_t(m_points.size()), Moment {} };
        boxes[0].sum = m_sparse ? Sum(0, uint32_t(m_points.size())) : Volume(boxes[0]);
        // The box of largest variance is cut next, the lowest index on equal variances: a heap
        // of (variance, box), left by boxes that cannot be cut or hold one pixel.
        const auto below = [](const std::pair<double, uint32_t>& a, const std::pair<double, uint32_t>& b) {
            return a.first < b.first || (a.first == b.first && a.second > b.second);
        };
        std::vector<std::pair<double, uint32_t>> heap;
        heap.reserve(maxColours);
        const auto push = [&](uint32_t k) {
            const double v = boxes[k].sum.w > 1 ? Variance(boxes[k].sum) : 0.0;
            if (v > 0.0) {
                heap.emplace_back(v, k);
                std::push_heap(heap.begin(), heap.end(), below);
            }
        };
        uint32_t count = 1;
        uint32_t next = 0;
        while (count < maxColours) {
            if (Cut(boxes[next], boxes[count])) {
                push(next);
                push(count);
                ++count;
            }
            if (heap.empty())
                break;
            std::pop_heap(heap.begin(), heap.end(), below);
            next = heap.back().second;
            heap.pop_back();
        }
        std::vector<float> colours;
        if (m_sparse) {
            // Cuts moved the points: each cell's slot follows its point.
            for (size_t p = 0; p < m_points.size(); ++p)
                m_slot[m_points[p].cell] = uint16_t(p + 1);
            m_centre.assign(m_points.size(), 0);
        } else
            m_centre.assign(size_t(kLevels) * kLevels * kLevels, 0);
        for (uint32_t k = 0; k < count; ++k) {
            const Box& c = boxes[k];
            const Moment& v = c.sum;
            if (v.w <= 0)
                continue;
            const uint32_t id = uint32_t(colours.size() / 3);
            if (m_sparse) {
                std::fill(m_centre.begin() + c.first, m_centre.begin() + c.last, id);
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
    // An occupied cell of a small picture's histogram.
    struct Point {
        uint32_t cell; // CellOf
        Moment m;
    };
    // Lower bounds exclusive, upper bounds inclusive, in histogram coordinates (a cell's
    // level plus one); [first, last): its run of points when sparse.
    struct Box {
        int r0, r1, g0, g1, b0, b1;
        uint32_t first, last;
        Moment sum;
    };
    static size_t CellOf(uint8_t r, uint8_t g, uint8_t b)
    {
        return (size_t(r >> 3) * kLevels + size_t(g >> 3)) * kLevels + size_t(b >> 3);
    }
    // A cell's histogram coordinate on `axis` (0 red, 1 green, 2 blue).
    static int Coord(uint32_t cell, int axis) { return int(cell >> (5 * (2 - axis)) & (kLevels - 1)) + 1; }
    static size_t Index(int r, int g, int b) { return (size_t(r) * kSide + size_t(g)) * kSide + size_t(b); }
    const Moment& At(int r, int g, int b) const { return m_cells[Index(r, g, b)]; }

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
    Moment Sum(uint32_t first, uint32_t last) const
    {
        Moment v;
        for (uint32_t p = first; p < last; ++p)
            v += m_points[p].m;
        return v;
    }
    static double Variance(const Moment& v)
    {
        return double(v.m2) - (double(v.r) * v.r + double(v.g) * v.g + double(v.b) * v.b) / double(v.w);
    }
    static int& Lower(Box& c, int axis) { return axis == 0 ? c.r0 : axis == 1 ? c.g0 : c.b0; }
    static int& Upper(Box& c, int axis) { return axis == 0 ? c.r1 : axis == 1 ? c.g1 : c.b1; }

    static double Score(const Moment& h, const Moment& whole)
    {
        const int64_t restW = whole.w - h.w;
        const double hr = double(h.r), hg = double(h.g), hb = double(h.b);
        const double rr = double(whole.r - h.r), rg = double(whole.g - h.g), rb = double(whole.b - h.b);
        return (hr * hr + hg * hg + hb * hb) / double(h.w) + (rr * rr + rg * rg + rb * rb) / double(restW);
    }

    // Maximize over a sparse box's points: the sums only change at coordinates that hold some,
    // and a coordinate between them scores as the one before it, which wins the tie, so only
    // those are scored: the same cut, without walking the box's whole extent.
    // All three axes in one walk over the box's points.
    void SparseBest(const Box& c, Moment (&half)[3][kSide], double* best, int* cut) const
    {
        uint64_t present[3] = { 0, 0, 0 };
        for (uint32_t p = c.first; p < c.last; ++p) {
            const Point& point = m_points[p];
            for (int axis = 0; axis < 3; ++axis) {
                const int k = Coord(point.cell, axis);
                if ((present[axis] >> k & 1u) == 0) {
                    half[axis][k] = point.m;
                    present[axis] |= uint64_t(1) << k;
                } else {
                    half[axis][k] += point.m;
                }
            }
        }
        for (int axis = 0; axis < 3; ++axis) {
            best[axis] = 0.0;
            cut[axis] = -1;
            Moment run;
            for (uint64_t left = present[axis]; left != 0; left &= left - 1) {
                const int k = LowestBit(left);
                run += half[axis][k];
                half[axis][k] = run;
                if (run.w == c.sum.w)
                    break; // the last coordinate: nothing on the other side
                const double score = Score(run, c.sum);
                if (score > best[axis]) {
                    best[axis] = score;
                    cut[axis] = k;
                }
            }
        }
    }

    // The best cut of `c` on `axis`: half[i] holds the sums of the box up to coordinate i.
    static double Maximize(const Moment* half, int first, int last, int& cut, const Moment& whole)
    {
        double best = 0.0;
        cut = -1;
        for (int i = first; i < last; ++i) {
            const Moment& h = half[i];
            if (h.w == 0)
                continue;
            const int64_t restW = whole.w - h.w;
            if (restW == 0)
                continue;
            const double hr = double(h.r), hg = double(h.g), hb = double(h.b);
            const double rr = double(whole.r - h.r), rg = double(whole.g - h.g), rb = double(whole.b - h.b);
            const double score
                = (hr * hr + hg * hg + hb * hb) / double(h.w) + (rr * rr + rg * rg + rb * rb) / double(restW);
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

    bool Cut(Box& a, Box& b)
    {
        Moment(&half)[3][kSide] = m_half;
        double best[3];
        int cut[3];
        if (m_sparse) {
            SparseBest(a, half, best, cut);
        } else {
            for (int axis = 0; axis < 3; ++axis) {
                Halves(a, axis, half[axis]);
                best[axis] = Maximize(half[axis], Lower(a, axis) + 1, Upper(a, axis), cut[axis], a.sum);
            }
        }
        const int axis = best[0] >= best[1] && best[0] >= best[2] ? 0
            : best[1] >= best[0] && best[1] >= best[2]            ? 1
                                                                  : 2;
        if (cut[axis] < 0)
            return false;
        b = a;
        Upper(a, axis) = Lower(b, axis) = cut[axis];
        a.sum = half[axis][cut[axis]];
        b.sum -= a.sum;
        if (m_sparse) {
            const int at = cut[axis];
            const auto split = std::partition(m_points.begin() + a.first, m_points.begin() + a.last,
                [&](const Point& p) { return Coord(p.cell, axis) <= at; });
            a.last = b.first = uint32_t(split - m_points.begin());
        }
        return true;
    }

    const bool m_sparse;
    std::vector<Moment> m_cells; // dense: cumulative moments, kSide^3
    std::vector<Point> m_points; // sparse: the occupied cells
    std::vector<uint16_t> m_slot; // sparse: per cell, its position in m_points plus one, or 0
    std::vector<uint32_t> m_centre; // after Build: per cell (dense) or point (sparse), its mean
    Moment m_half[3][kSide]; // Cut's sums per axis, kept to spare clearing them each time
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
    void Build(const uint8_t* rgb, size_t k, const int32_t* reach2, size_t queries)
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
            const auto keep = [&](size_t u) {
                const uint32_t j = bySum[u] & 0xFF;
                row[n] = uint64_t(uint32_t(int32_t(dist[u]))) << 32 | j;
                n += dist[u] <= reach && j != a ? 1 : 0;
            };
            t = lo;
#if defined(__SSE2__) || defined(_M_X64)
            // Four distances at a time; those within reach go to the row.
            const __m128 vr = _mm_set1_ps(fr), vg = _mm_set1_ps(fg), vb = _mm_set1_ps(fb), limit = _mm_set1_ps(reach);
            for (; t + 4 <= hi; t += 4) {
                const __m128 dr = _mm_sub_ps(_mm_loadu_ps(&cr[t]), vr), dg = _mm_sub_ps(_mm_loadu_ps(&cg[t]), vg),
                             db = _mm_sub_ps(_mm_loadu_ps(&cb[t]), vb);
                const __m128 d = _mm_add_ps(_mm_add_ps(_mm_mul_ps(dr, dr), _mm_mul_ps(dg, dg)), _mm_mul_ps(db, db));
                const uint32_t inside = uint32_t(_mm_movemask_ps(_mm_cmple_ps(d, limit)));
                _mm_storeu_ps(&dist[t], d);
                // Without branches: how many of a run's centres lie within reach varies from
                // centre to centre, and mispredicted branches cost more than the stores.
                for (size_t u = 0; u < 4; ++u) {
                    const uint32_t j = bySum[t + u] & 0xFF;
                    row[n] = uint64_t(uint32_t(int32_t(dist[t + u]))) << 32 | j;
                    n += (inside >> u & 1u) & (j != a ? 1u : 0u);
                }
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
            if (n > 2 * kGroup && sorted)
                std::sort(row.begin(), row.begin() + ptrdiff_t(n));
            else if (n > 1)
                std::iter_swap(row.begin(), std::min_element(row.begin(), row.begin() + ptrdiff_t(n)));
            // Padded with the centre itself to at least two whole groups of four, which every
            // query measures; its key never beats the guess's own.
            const size_t padded = std::max<size_t>((n + kGroup - 1) / kGroup * kGroup, 2 * kGroup);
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
#if defined(__SSE2__) || defined(_M_X64)
        const __m128i colour = xkit::KeyColour(r, g, b);
        __m128i best = xkit::MinKeys(_mm_set1_epi32(int32_t(Key(own, guess))),
            xkit::MinKeys(xkit::GroupKeys(e, colour), xkit::GroupKeys(e + kGroup, colour)));
        for (uint32_t i = 2 * kGroup; i < count && dist[i] <= limit; i += kGroup)
            best = xkit::MinKeys(best, xkit::GroupKeys(e + i, colour));
        const uint32_t key = xkit::LeastKey(best);
#else
        uint32_t key = Key(own, guess);
        for (uint32_t i = 0; i < count && (i < 2 * kGroup || dist[i - i % kGroup] <= limit); ++i)
            key = std::min(key, Key(Dist2(e[i].r - r, e[i].g - g, e[i].b - b), e[i].index));
#endif
        dist2 = int32_t(key >> 8);
        return int32_t(key & 0xFF);
    }

private:
    using Entry = xkit::KeyEntry;
    static constexpr uint32_t kGroup = 4;
    static int32_t Dist2(int32_t dr, int32_t dg, int32_t db)
    {
        return dr * dr + dg * dg + db * db;
    }
    // Distance and index in one key (distances stay below 2^18): the smallest is the nearest,
    // ties to the lowest index.
    static uint32_t Key(int32_t dist, uint32_t index)
    {
        return uint32_t(dist) << 8 | index;
    }

    std::vector<uint8_t> m_rgb;
    std::vector<int32_t> m_reach2;
    std::vector<uint32_t> m_first, m_count;
    // Room for n entries, what is in use kept: the lists are written in place, not appended.
    void Reserve(size_t n)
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

    std::unique_ptr<Entry[]> m_entries; // per centre: the others by rising distance, then padding
    std::unique_ptr<int32_t[]> m_dist; // each entry's squared distance from its centre
    size_t m_used = 0, m_room = 0;
};

// Readies `search` for queries within `margin` of points guessed at their `nearest` centres:
// each centre reaches twice as far as its farthest guessed point plus the margin. `far2` holds
// each centre's farthest squared point distance from where it stood in `rgb` (empty: not
// known yet); `rgb` receives the centres rounded.
void ReachPoints(const std::vector<uint8_t>& q, const std::vector<uint32_t>& nearest, const std::vector<float>& centres,
    int32_t margin, size_t queries, std::vector<uint8_t>& rgb, std::vector<int32_t>& far2, GuessedNearest& search)
{
    const size_t k = centres.size() / 3;
    std::vector<int32_t> reach2(k, 0);
    if (far2.empty()) {
        rgb.resize(k * 3);
        for (size_t i = 0; i < k * 3; ++i)
            rgb[i] = xkit::RoundByte(centres[i]);
        for (size_t p = 0; p < nearest.size(); ++p) {
            const uint8_t* c = &rgb[size_t(nearest[p]) * 3];
            const int32_t dr = c[0] - q[p * 3], dg = c[1] - q[p * 3 + 1], db = c[2] - q[p * 3 + 2];
            reach2[nearest[p]] = std::max(reach2[nearest[p]], dr * dr + dg * dg + db * db);
        }
        for (size_t i = 0; i < k; ++i)
            reach2[i] = int32_t(std::ceil(std::sqrt(double(reach2[i]))));
    } else {
        // A centre that moved by s is at most s farther from each of its points.
        for (size_t i = 0; i < k; ++i) {
            const uint8_t moved[3] = { xkit::RoundByte(centres[i * 3]), xkit::RoundByte(centres[i * 3 + 1]),
                xkit::RoundByte(centres[i * 3 + 2]) };
            const int32_t dr = moved[0] - rgb[i * 3], dg = moved[1] - rgb[i * 3 + 1], db = moved[2] - rgb[i * 3 + 2];
            reach2[i] = int32_t(std::ceil(std::sqrt(double(far2[i]))))
                + int32_t(std::ceil(std::sqrt(double(dr * dr + dg * dg + db * db))));
            std::copy(moved, moved + 3, &rgb[i * 3]);
        }
    }
    for (size_t i = 0; i < k; ++i) {
        const int32_t reach = reach2[i] + margin;
        reach2[i] = 4 * reach * reach;
    }
    search.Build(rgb.data(), k, reach2.data(), queries);
}

void RefineKMeans(const std::vector<uint8_t>& q, const std::vector<float>& pts, const std::vector<float>& weights,
    std::vector<float>& centres, std::vector<uint32_t>& nearest, std::vector<uint8_t>& rgb, std::vector<int32_t>& far2,
    int passes)
{
    const size_t k = centres.size() / 3;
    const size_t n = weights.size();
    std::vector<double> sums(k * 4);
    GuessedNearest search;
    for (int pass = 0; pass < passes; ++pass) {
        ReachPoints(q, nearest, centres, 0, n, rgb, far2, search);
        far2.assign(k, 0);
        std::fill(sums.begin(), sums.end(), 0.0);
        for (size_t p = 0; p < n; ++p) {
            const float* c = &pts[p * 3];
            int32_t d2 = 0;
            // Every point lies within reach of its guess; the guess stands in should it not.
            const int32_t found = search.Find(q[p * 3], q[p * 3 + 1], q[p * 3 + 2], nearest[p], d2);
            const size_t j = found >= 0 ? size_t(found) : nearest[p];
            nearest[p] = uint32_t(j);
            far2[j] = std::max(far2[j], d2);
            const double w = weights[p];
            sums[j * 4] += w * c[0];
            sums[j * 4 + 1] += w * c[1];
            sums[j * 4 + 2] += w * c[2];
            sums[j * 4 + 3] += w;
        }
        for (size_t i = 0; i < k; ++i)
            if (sums[i * 4 + 3] > 0.0)
                for (size_t ch = 0; ch < 3; ++ch)
                    centres[i * 3 + ch] = float(sums[i * 4 + ch] / sums[i * 4 + 3]);
    }
}

// Pictures with few colours more than the palette holds (a composite of two indexed pictures):
// Ward's agglomerative clustering merges, one pair at a time, the two clusters whose merge adds
// the least squared error, so the colours that survive stay exact. Quadratic in the colours, so
// only up to kMaxMergeColours.
constexpr size_t kMaxMergeColours = 1024;

// `clusterOf` receives, per point, the index of the centre it was merged into.
std::vector<float> MergeClusters(
    const std::vector<float>& pts, const std::vector<float>& weights, size_t target, std::vector<uint32_t>& clusterOf)
{
    const size_t n = weights.size();
    struct Cluster {
        double w, r, g, b; // weight and mean colour
    };
    std::vector<Cluster> c(n);
    for (size_t i = 0; i < n; ++i)
        c[i] = Cluster { weights[i], pts[i * 3], pts[i * 3 + 1], pts[i * 3 + 2] };
    std::vector<uint8_t> alive(n, 1);
    std::vector<size_t> parent(n, 0);
    std::vector<size_t> nn(n, 0);
    std::vector<double> nnCost(n, 0.0);
    const auto cost = [&](size_t i, size_t j) {
        const double dr = c[i].r - c[j].r, dg = c[i].g - c[j].g, db = c[i].b - c[j].b;
        return c[i].w * c[j].w / (c[i].w + c[j].w) * (dr * dr + dg * dg + db * db);
    };
    const auto nearest = [&](size_t i) {
        double best = 1e300;
        size_t arg = i;
        for (size_t j = 0; j < n; ++j)
            if (j != i && alive[j]) {
                const double d = cost(i, j);
                if (d < best) {
                    best = d;
                    arg = j;
                }
            }
        nn[i] = arg;
        nnCost[i] = best;
    };
    // Every pair once, the cost being symmetric: each cluster still meets its candidates in
    // rising order, so ties go to the same one as a scan of its own would.
    std::fill(nnCost.begin(), nnCost.end(), 1e300);
    for (size_t i = 0; i < n; ++i)
        nn[i] = i;
    for (size_t i = 0; i < n; ++i) {
        for (size_t j = i + 1; j < n; ++j) {
            const double d = cost(i, j);
            if (d < nnCost[i]) {
                nnCost[i] = d;
                nn[i] = j;
            }
            if (d < nnCost[j]) {
                nnCost[j] = d;
                nn[j] = i;
            }
        }
    }
    for (size_t count = n; count > target; --count) {
        size_t i = SIZE_MAX;
        for (size_t k = 0; k < n; ++k)
            if (alive[k] && (i == SIZE_MAX || nnCost[k] < nnCost[i]))
                i = k;
        const size_t j = nn[i];
        const double w = c[i].w + c[j].w;
        c[i] = Cluster { w, (c[i].r * c[i].w + c[j].r * c[j].w) / w, (c[i].g * c[i].w + c[j].g * c[j].w) / w,
            (c[i].b * c[i].w + c[j].b * c[j].w) / w };
        alive[j] = 0;
        parent[j] = i;
        nearest(i);
        for (size_t k = 0; k < n; ++k) {
            if (!alive[k] || k == i)
                continue;
            if (nn[k] == i || nn[k] == j) {
                nearest(k);
            } else {
                const double d = cost(k, i);
                if (d < nnCost[k]) {
                    nn[k] = i;
                    nnCost[k] = d;
                }
            }
        }
    }
    std::vector<float> centres;
    std::vector<uint32_t> index(n, 0);
    for (size_t i = 0; i < n; ++i)
        if (alive[i]) {
            index[i] = uint32_t(centres.size() / 3);
            centres.push_back(float(c[i].r));
            centres.push_back(float(c[i].g));
            centres.push_back(float(c[i].b));
        }
    // A merged cluster's parent survived it or was merged later, so following parents ends at
    // a living cluster.
    clusterOf.resize(n);
    for (size_t p = 0; p < n; ++p) {
        size_t root = p;
        while (!alive[root])
            root = parent[root];
        clusterOf[p] = index[root];
    }
    return centres;
}

// The error a pixel takes from its neighbours (accumulated in 1/16 units), less a dead zone
// and capped. Errors within the dead zone are steps too small to see: carrying them only adds
// noise to flat areas and costs PSNR. Larger ones, where the palette is coarse (gradients), are
// spread to break up banding; the cap keeps an error the palette cannot absorb from running
// along the row.
constexpr int32_t kDeadZone = 4;
// How far past a colour's own distance from its centre a diffused query is looked up by guess;
// farther ones (rare) fall back to the full search.
constexpr int32_t kDiffusionReach = 8;
// A pixel's own colour lies within this of its cell's mean (cells are two levels a side).
constexpr int32_t kCellReach = 2;
constexpr int32_t kMaxCarriedError = 32;
[[maybe_unused]] inline int32_t Carried(int32_t sixteenths)
{
    const int32_t v = (sixteenths + 8) >> 4;
    const int32_t outside = v > kDeadZone ? v - kDeadZone : (v < -kDeadZone ? v + kDeadZone : 0);
    return std::clamp(outside, -kMaxCarriedError, kMaxCarriedError);
}

// Maps 24-bit pixels onto indices with the given finder; transparent pixels (when
// `transparency` is set) take transIndex and neither take nor pass on diffusion error.
template <typename Finder>
void MapPixels(const uint8_t* bgr, const uint8_t* alpha, int32_t width, int32_t height, bool transparency,
    uint8_t transIndex, const RGBQUAD* palette, bool diffuse, Finder&& find, uint8_t* out)
{
    auto isClear = [&](size_t pos) { return transparency && alpha[pos] < xkit::kAlphaThreshold; };
    if (!diffuse) {
        const size_t count = size_t(width) * size_t(height);
        for (size_t i = 0; i < count; ++i)
            out[i] = isClear(i) ? transIndex : find(i, bgr[i * 3 + 2], bgr[i * 3 + 1], bgr[i * 3]);
        return;
    }
#if defined(__SSE2__) || defined(_M_X64)
    // The same arithmetic with a pixel's three channels in the 16-bit lanes of one register
    // (b, g, r, 0): errors in 1/16 units stay within 16 x 255, so 16 bits hold them, and
    // packing to bytes clamps to 0..255 as the colour needs.
    std::vector<int16_t> cur16((size_t(width) + 2) * 4, 0);
    std::vector<int16_t> next16((size_t(width) + 2) * 4, 0);
    std::vector<int16_t> pal16(256 * 4, 0);
    for (size_t i = 0; i < 256; ++i) {
        pal16[i * 4] = palette[i].rgbBlue;
        pal16[i * 4 + 1] = palette[i].rgbGreen;
        pal16[i * 4 + 2] = palette[i].rgbRed;
    }
    const auto load = [](const int16_t* p) { return _mm_loadl_epi64(reinterpret_cast<const __m128i*>(p)); };
    const auto store = [](int16_t* p, __m128i v) { _mm_storel_epi64(reinterpret_cast<__m128i*>(p), v); };
    const __m128i half = _mm_set1_epi16(8), dead = _mm_set1_epi16(kDeadZone), cap = _mm_set1_epi16(kMaxCarriedError);
    const __m128i zero = _mm_setzero_si128();
    for (int32_t y = 0; y < height; ++y) {
        const bool ltr = (y & 1) == 0;
        const int32_t dir = ltr ? 1 : -1;
        __m128i ahead = zero;
        for (int32_t i = 0; i < width; ++i) {
            const int32_t x = ltr ? i : width - 1 - i;
            const size_t pos = size_t(y) * width + x;
            if (isClear(pos)) {
                out[pos] = transIndex;
                ahead = zero;
                continue;
            }
            const uint8_t* p = &bgr[pos * 3];
            const __m128i v
                = _mm_srai_epi16(_mm_add_epi16(_mm_add_epi16(load(&cur16[size_t(x + 1) * 4]), ahead), half), 4);
            const __m128i outside = _mm_sub_epi16(v, _mm_min_epi16(_mm_max_epi16(v, _mm_sub_epi16(zero, dead)), dead));
            const __m128i carried = _mm_min_epi16(_mm_max_epi16(outside, _mm_sub_epi16(zero, cap)), cap);
            const __m128i own = _mm_unpacklo_epi8(_mm_cvtsi32_si128(int32_t(p[0] | p[1] << 8 | p[2] << 16)), zero);
            const __m128i bytes = _mm_packus_epi16(_mm_add_epi16(own, carried), zero);
            const uint32_t c = uint32_t(_mm_cvtsi128_si32(bytes));
            const uint8_t idx = find(pos, uint8_t(c >> 16), uint8_t(c >> 8), uint8_t(c));
            out[pos] = idx;
            const __m128i err = _mm_sub_epi16(_mm_unpacklo_epi8(bytes, zero), load(&pal16[size_t(idx) * 4]));
            ahead = _mm_mullo_epi16(err, _mm_set1_epi16(7));
            int16_t* below = &next16[size_t(x + 1) * 4];
            int16_t* belowBack = below - 4 * dir;
            int16_t* belowAhead = below + 4 * dir;
            store(belowBack, _mm_add_epi16(load(belowBack), _mm_mullo_epi16(err, _mm_set1_epi16(3))));
            store(below, _mm_add_epi16(load(below), _mm_mullo_epi16(err, _mm_set1_epi16(5))));
            store(belowAhead, _mm_add_epi16(load(belowAhead), err));
        }
        cur16.swap(next16);
        std::fill(next16.begin(), next16.end(), int16_t(0));
    }
#else
    // Errors in 1/16 units: the row below in `next` (one pixel of margin each side, so
    // neighbours need no bounds checks), the pixel ahead in registers, since it is the one
    // dependency from pixel to pixel.
    std::vector<int32_t> cur((size_t(width) + 2) * 3, 0);
    std::vector<int32_t> next((size_t(width) + 2) * 3, 0);
    for (int32_t y = 0; y < height; ++y) {
        const bool ltr = (y & 1) == 0;
        const int32_t dir = ltr ? 1 : -1;
        int32_t aheadR = 0, aheadG = 0, aheadB = 0;
        for (int32_t i = 0; i < width; ++i) {
            const int32_t x = ltr ? i : width - 1 - i;
            const size_t pos = size_t(y) * width + x;
            if (isClear(pos)) {
                out[pos] = transIndex;
                aheadR = aheadG = aheadB = 0;
                continue;
            }
            const int32_t* e = &cur[size_t(x + 1) * 3];
            const uint8_t* p = &bgr[pos * 3];
            const int32_t r = std::clamp(int32_t(p[2]) + Carried(e[0] + aheadR), 0, 255);
            const int32_t g = std::clamp(int32_t(p[1]) + Carried(e[1] + aheadG), 0, 255);
            const int32_t b = std::clamp(int32_t(p[0]) + Carried(e[2] + aheadB), 0, 255);
            const uint8_t idx = find(pos, uint8_t(r), uint8_t(g), uint8_t(b));
            out[pos] = idx;
            const int32_t err[3] = { r - palette[idx].rgbRed, g - palette[idx].rgbGreen, b - palette[idx].rgbBlue };
            aheadR = err[0] * 7;
            aheadG = err[1] * 7;
            aheadB = err[2] * 7;
            int32_t* below = &next[size_t(x + 1) * 3];
            int32_t* belowBack = below - 3 * dir;
            int32_t* belowAhead = below + 3 * dir;
            for (int ch = 0; ch < 3; ++ch) {
                belowBack[ch] += err[ch] * 3;
                below[ch] += err[ch] * 5;
                belowAhead[ch] += err[ch];
            }
        }
        cur.swap(next);
        std::fill(next.begin(), next.end(), 0);
    }
#endif
}

} // namespace

bool CxImage::DecreaseBpp(uint32_t nbit, bool errordiffusion, const RGBQUAD* ppal, uint32_t /*clrimportant*/)
{
    m_status = CxStatus::Ok;
    if (nbit != 8) {
        m_status = CxStatus::InvalidArgument;
        return false;
    }
    if (!IsValid()) {
        m_status = CxStatus::NoImage;
        return false;
    }
    if (m_bpp == 8) {
        if (ppal == nullptr)
            return true; // already indexed: its palette is the picture's own
        IncreaseBpp(24);
    }

    const size_t count = size_t(m_width) * size_t(m_height);
    const uint8_t* bgr = m_pixels.data();
    const uint8_t* alpha = m_alpha.empty() ? nullptr : m_alpha.data();
    // Visible pixels, each mapped onto the palette in the end.
    size_t visible = count;
    if (alpha != nullptr) {
        visible = 0;
        for (size_t i = 0; i < count; ++i)
            visible += alpha[i] >= xkit::kAlphaThreshold ? 1 : 0;
    }
    const bool hasClear = visible < count;

    std::vector<RGBQUAD> palette(kPaletteSize, RGBQUAD { 0, 0, 0, 0 });
    std::vector<uint8_t> indices(count);
    uint32_t numColors = kPaletteSize;
    int32_t transIndex = m_transIndex;

    if (ppal != nullptr) {
        std::copy(ppal, ppal + kPaletteSize, palette.begin());
        const bool clear = hasClear && transIndex >= 0;
        xkit::NearestFinder finder(palette.data(), kPaletteSize, transIndex);
        MapPixels(
            bgr, alpha, m_width, m_height, clear, uint8_t(clear ? transIndex : 0), palette.data(), errordiffusion,
            [&](size_t, uint8_t r, uint8_t g, uint8_t b) { return finder.Find(r, g, b); }, indices.data());
    } else {
        const uint32_t slots = kPaletteSize - (hasClear ? 1 : 0);
        std::vector<RGBQUAD> colours;
        // Past the palette's size: each pixel's counted colour (its point), whose centre
        // guesses its palette entry.
        std::vector<uint32_t> pixelSlot, pointOf, nearest;
        // Within it: per counted colour, its place in the palette.
        std::vector<uint32_t> placeOf;
        GuessedNearest search;
        bool guessed = false;
        std::vector<float> pts, weights;
        // Counted exactly first, by a table that gives up past kMaxMergeColours, since most
        // pictures that get here have many more: as many colours as the palette holds are the
        // palette, in the order first seen; a few more (a composite of indexed pictures) are
        // merged pair by pair.
        bool few = true;
        bool exact = false;
        {
            ColourCounter probe(count, ColourCounter::kExact, kMaxMergeColours);
            pixelSlot.resize(count);
            for (size_t i = 0; i < count && few; ++i)
                if (alpha == nullptr || alpha[i] >= xkit::kAlphaThreshold)
                    few = probe.Add(Rgb(&bgr[i * 3]), pixelSlot[i]);
            if (few && probe.Cells() <= slots) {
                exact = true;
                placeOf.resize(probe.SlotCount());
                probe.ForEachCell([&](uint32_t slot, const ColourCounter::Slot& cell) {
                    const uint32_t rgb = cell.key;
                    placeOf[slot] = uint32_t(colours.size());
                    colours.push_back(RGBQUAD { uint8_t(rgb), uint8_t(rgb >> 8), uint8_t(rgb >> 16), 0 });
                });
            } else if (few) {
                probe.Points(pts, weights, pointOf);
            }
        }
        if (!exact) {
            std::vector<float> centres;
            std::vector<uint8_t> q, rgb;
            std::vector<int32_t> far2;
            // The points as whole levels, which the nearest-centre search takes.
            const auto roundPoints = [&] {
                q.resize(pts.size());
                for (size_t i = 0; i < q.size(); ++i)
                    q[i] = xkit::RoundByte(pts[i]);
            };
            if (few) {
                centres = MergeClusters(pts, weights, slots, nearest);
                roundPoints();
                // Each colour's cluster guesses its palette entry; diffusion moves a pixel's
                // colour a little farther.
                ReachPoints(q, nearest, centres, errordiffusion ? kDiffusionReach : 0, visible, rgb, far2, search);
                guessed = true;
            } else {
                WuQuantizer wu(count);
                // Sized for the visible pixels: a mostly transparent frame's table stays in cache.
                ColourCounter counter(visible, ColourCounter::kPairs);
                // A sparse histogram is made from the counter's cells afterwards, not pixel by
                // pixel: they are few, and the counter cannot give up on a frame that small.
                const bool fromCells = wu.Sparse() && count <= ColourCounter::kMaxPoints;
                bool counted = true;
                for (size_t i = 0; i < count; ++i)
                    if (alpha == nullptr || alpha[i] >= xkit::kAlphaThreshold) {
                        if (!fromCells)
                            wu.Add(bgr[i * 3 + 2], bgr[i * 3 + 1], bgr[i * 3]);
                        counted = counted && counter.Add(Rgb(&bgr[i * 3]), pixelSlot[i]);
                    }
                if (fromCells)
                    counter.ForEachCell([&](uint32_t, const ColourCounter::Slot& cell) {
                        const uint32_t key = cell.key;
                        wu.AddPairCell(
                            key >> 16, key >> 8 & 0xFF, key & 0xFF, cell.count, cell.low[0], cell.low[1], cell.low[2]);
                    });
                if (counted)
                    counter.Points(pts, weights, pointOf);
                else
                    wu.Points(pts, weights);
                centres = wu.Build(slots);
                roundPoints();
                nearest.resize(weights.size());
                for (size_t p = 0; p < nearest.size(); ++p)
                    nearest[p] = wu.CentreOf(q[p * 3], q[p * 3 + 1], q[p * 3 + 2]);
                RefineKMeans(q, pts, weights, centres, nearest, rgb, far2, count <= kWuOnlyUpTo ? 0 : kKMeansPasses);
                if (counted) {
                    // The last pass's nearest centres guess the final ones; diffusion moves a
                    // pixel's colour a little farther.
                    ReachPoints(
                        q, nearest, centres, errordiffusion ? kDiffusionReach : kCellReach, visible, rgb, far2, search);
                    guessed = true;
                }
            }
            for (size_t i = 0; i + 2 < centres.size(); i += 3)
                colours.push_back(RGBQUAD {
                    xkit::RoundByte(centres[i + 2]), xkit::RoundByte(centres[i + 1]), xkit::RoundByte(centres[i]), 0 });
        }
        if (colours.empty())
            colours.push_back(RGBQUAD { 0, 0, 0, 0 }); // every pixel transparent

        // The transparent entry goes where SetTransIndex asked, else after the colours.
        const uint32_t total = static_cast<uint32_t>(colours.size()) + (hasClear ? 1 : 0);
        transIndex = -1;
        if (hasClear)
            transIndex
                = (m_transIndex >= 0 && m_transIndex < int32_t(kPaletteSize)) ? m_transIndex : int32_t(colours.size());
        numColors = std::max<uint32_t>(total, uint32_t(transIndex + 1));
        // Gap entries repeat colour 0: ties go to the lowest index, so they are never chosen.
        std::fill(palette.begin(), palette.begin() + numColors, colours[0]);
        std::vector<uint8_t> slotOf(colours.size());
        uint32_t slot = 0;
        for (size_t c = 0; c < colours.size(); ++c, ++slot) {
            if (int32_t(slot) == transIndex)
                ++slot;
            palette[slot] = colours[c];
            slotOf[c] = uint8_t(slot);
        }
        if (transIndex >= 0)
            palette[size_t(transIndex)]
                = RGBQUAD { m_transColor.rgbBlue, m_transColor.rgbGreen, m_transColor.rgbRed, 0 };

        if (exact) {
            const uint8_t clearIndex = uint8_t(hasClear ? transIndex : 0);
            for (size_t i = 0; i < count; ++i)
                indices[i]
                    = (hasClear && alpha[i] < xkit::kAlphaThreshold) ? clearIndex : slotOf[placeOf[pixelSlot[i]]];
        } else {
            // Made on first use: guesses settle nearly every pixel.
            std::optional<xkit::NearestFinder> finder;
            const auto find = [&](size_t pos, uint8_t r, uint8_t g, uint8_t b) {
                if (guessed) {
                    int32_t d2 = 0;
                    const int32_t c = search.Find(r, g, b, nearest[pointOf[pixelSlot[pos]]], d2);
                    if (c >= 0)
                        return slotOf[size_t(c)];
                }
                if (!finder)
                    finder.emplace(palette.data(), numColors, transIndex);
                return finder->Find(r, g, b);
            };
            MapPixels(bgr, alpha, m_width, m_height, hasClear, uint8_t(hasClear ? transIndex : 0), palette.data(),
                errordiffusion, find, indices.data());
        }
    }

    m_pixels.swap(indices);
    m_alpha.clear();
    m_alpha.shrink_to_fit();
    m_palette.swap(palette);
    m_numColors = numColors;
    m_transIndex = transIndex;
    m_bpp = 8;
    m_stride = static_cast<uint32_t>(m_width);
    return true;
}
