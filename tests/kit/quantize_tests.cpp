// Colour reduction stage by stage: the counter, Wu's cuts in both layouts, the guessed
// nearest-centre search, and DecreaseBpp on pictures at each size and colour-count threshold
// that picks a path, one below and one above.

#include <UtilGif/kit/src/nearest.h>
#include <UtilGif/kit/src/pixels.h>
#include <UtilGif/kit/src/quantize/colour_count.h>
#include <UtilGif/kit/src/quantize/map_pixels.h>
#include <UtilGif/kit/src/quantize/merge.h>
#include <UtilGif/kit/src/quantize/wu.h>
#include <UtilGif/kit/ximage.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <random>
#include <set>
#include <vector>

namespace {

using xkit::ColourCounter;
using xkit::WuQuantizer;

// Colour number i of a family whose members differ in every cell of two levels a side.
uint32_t DistinctPairColour(uint32_t i)
{
    return (2 * (i & 0x7F)) << 16 | (2 * (i >> 7 & 0x7F)) << 8 | (2 * (i >> 14 & 0x7F));
}

TEST(ColourCounter, NumbersCellsInOrderFirstSeenAndGivesUpPastItsLimit)
{
    struct Row {
        uint32_t cellMask;
        size_t colours; // distinct colours, each added twice
        size_t limit;
        bool counted;
    };
    const Row rows[] = {
        { ColourCounter::kExact, 1, 1, true },
        { ColourCounter::kExact, 1024, 1024, true },
        { ColourCounter::kExact, 1025, 1024, false },
        // Past the first table's size: the table grows and the numbers stay.
        { ColourCounter::kPairs, 5000, ColourCounter::kMaxCells, true },
        { ColourCounter::kPairs, ColourCounter::kMaxCells, ColourCounter::kMaxCells, true },
        { ColourCounter::kPairs, ColourCounter::kMaxCells + 1, ColourCounter::kMaxCells, false },
    };
    for (const Row& r : rows) {
        ColourCounter counter(r.cellMask, r.limit);
        bool ok = true;
        for (int pass = 0; pass < 2 && ok; ++pass)
            for (uint32_t i = 0; i < r.colours && ok; ++i) {
                uint32_t cell = 0;
                // Pair cells take the second pass's colours a level up in blue.
                const uint32_t up = r.cellMask == ColourCounter::kPairs ? uint32_t(pass) : 0;
                ok = counter.Add(DistinctPairColour(i) + up, cell);
                if (ok) {
                    ASSERT_EQ(cell, i) << r.colours << " colours, pass " << pass;
                }
            }
        ASSERT_EQ(ok, r.counted) << r.colours << " colours";
        if (!ok)
            continue;
        ASSERT_EQ(counter.Cells().size(), r.colours);
        const uint32_t up = r.cellMask == ColourCounter::kPairs ? 1 : 0;
        for (const ColourCounter::Cell& c : counter.Cells()) {
            ASSERT_EQ(c.count, 2u);
            ASSERT_EQ(c.low[2], up);
            ASSERT_EQ(c.low[0] + c.low[1], 0u);
        }
    }
}

TEST(ColourCounter, PointsAreCellMeans)
{
    ColourCounter counter(ColourCounter::kPairs);
    uint32_t cell = 0;
    for (uint32_t rgb : { 0x102030u, 0x112031u, 0x112131u, 0x808080u })
        ASSERT_TRUE(counter.Add(rgb, cell));
    std::vector<float> pts, weights;
    counter.Points(pts, weights);
    ASSERT_EQ(weights, (std::vector<float> { 3.0f, 1.0f }));
    const std::vector<float> want { 16 + 2 / 3.0f, 32 + 1 / 3.0f, 48 + 2 / 3.0f, 128, 128, 128 };
    ASSERT_EQ(pts.size(), want.size());
    for (size_t i = 0; i < want.size(); ++i)
        EXPECT_NEAR(pts[i], want[i], 1e-4) << i;
}

TEST(ColourCounter, AddPixelsCountsAsEachVisiblePixelAddedAlone)
{
    // Spans of every length from one pixel to past a word of alpha values, starting anywhere;
    // neighbours often of one colour or one pair cell.
    std::mt19937 rng(11);
    const size_t count = 3000;
    std::vector<uint8_t> bgr(count * 3), alpha(count);
    for (size_t i = 0; i < count;) {
        const size_t span = 1 + rng() % 20;
        const uint8_t a = rng() % 2 != 0 ? uint8_t(128 + rng() % 128) : uint8_t(rng() % 128);
        const uint32_t c = uint32_t(rng() % 64) * 0x030507u;
        for (size_t j = 0; j < span && i < count; ++j, ++i) {
            const uint32_t rgb = rng() % 4 == 0 ? c + uint32_t(rng() % 2) : c;
            bgr[i * 3] = uint8_t(rgb);
            bgr[i * 3 + 1] = uint8_t(rgb >> 8);
            bgr[i * 3 + 2] = uint8_t(rgb >> 16);
            alpha[i] = a;
        }
    }
    for (uint32_t mask : { ColourCounter::kExact, ColourCounter::kPairs })
        for (bool opaque : { false, true }) {
            ColourCounter whole(mask), single(mask);
            std::vector<uint32_t> cellOf(count, 0xDEADu), want(count, 0xDEADu);
            ASSERT_TRUE(whole.AddPixels(bgr.data(), opaque ? nullptr : alpha.data(), count, cellOf.data()));
            for (size_t i = 0; i < count; ++i)
                if (opaque || alpha[i] >= xkit::kAlphaThreshold) {
                    ASSERT_TRUE(single.Add(
                        uint32_t(bgr[i * 3 + 2]) << 16 | uint32_t(bgr[i * 3 + 1]) << 8 | bgr[i * 3], want[i]));
                }
            ASSERT_EQ(cellOf, want) << mask << (opaque ? " opaque" : "");
            ASSERT_EQ(whole.Cells().size(), single.Cells().size());
            for (size_t k = 0; k < whole.Cells().size(); ++k) {
                const ColourCounter::Cell &x = whole.Cells()[k], &y = single.Cells()[k];
                ASSERT_EQ(x.key, y.key);
                ASSERT_EQ(x.count, y.count);
                ASSERT_EQ(std::vector<uint32_t>(x.low, x.low + 3), std::vector<uint32_t>(y.low, y.low + 3));
            }
        }
}

// Pixels of a picture with many colours, clustered so the cuts have structure to find.
std::vector<uint32_t> ClusteredColours(size_t n, uint32_t seed)
{
    std::mt19937 rng(seed);
    std::uniform_int_distribution<int> any(0, 255), spread(-20, 20), which(0, 11);
    std::vector<uint32_t> centres(12);
    for (uint32_t& c : centres)
        c = uint32_t(any(rng)) << 16 | uint32_t(any(rng)) << 8 | uint32_t(any(rng));
    std::vector<uint32_t> out(n);
    for (uint32_t& p : out) {
        const uint32_t c = centres[size_t(which(rng))];
        const auto ch = [&](int shift) { return uint32_t(std::clamp(int(c >> shift & 0xFF) + spread(rng), 0, 255)); };
        p = ch(16) << 16 | ch(8) << 8 | ch(0);
    }
    return out;
}

TEST(WuQuantizer, SparseAndDenseLayoutsCutAlike)
{
    // Fewer colours than entries, about as many, and many more; on even cells and on cells
    // fitted to the colours, whose pair cells must not straddle two either.
    for (bool fitted : { false, true })
        for (size_t pixels : { size_t(40), size_t(300), size_t(20000) }) {
            const std::vector<uint32_t> colours = ClusteredColours(pixels, uint32_t(pixels));
            ColourCounter counter(ColourCounter::kPairs);
            uint32_t cell = 0;
            for (uint32_t c : colours)
                ASSERT_TRUE(counter.Add(c, cell));
            // Dense from each pixel, dense from the cells and sparse from the cells.
            WuQuantizer perPixel(WuQuantizer::Layout::kDense);
            WuQuantizer dense(WuQuantizer::Layout::kDense), sparse(WuQuantizer::Layout::kSparse);
            WuQuantizer* wu[3] = { &perPixel, &dense, &sparse };
            if (fitted)
                for (WuQuantizer* q : wu)
                    q->FitCells(counter);
            for (uint32_t c : colours)
                perPixel.Add(uint8_t(c >> 16), uint8_t(c >> 8), uint8_t(c));
            dense.AddCells(counter);
            sparse.AddCells(counter);
            std::vector<float> pts[3], weights[3];
            std::vector<float> centres[3];
            for (int k = 0; k < 3; ++k) {
                wu[k]->Points(pts[k], weights[k]);
                centres[k] = wu[k]->Build(255);
            }
            for (int k = 1; k < 3; ++k) {
                ASSERT_EQ(weights[k], weights[0]) << pixels << " pixels, layout " << k << ", fitted " << fitted;
                ASSERT_EQ(pts[k], pts[0]) << pixels << " pixels, layout " << k << ", fitted " << fitted;
                ASSERT_EQ(centres[k], centres[0]) << pixels << " pixels, layout " << k << ", fitted " << fitted;
            }
            ASSERT_EQ(centres[0].size() / 3, std::min<size_t>(255, weights[0].size()));
            for (uint32_t c : colours) {
                const uint8_t r = uint8_t(c >> 16), g = uint8_t(c >> 8), b = uint8_t(c);
                ASSERT_EQ(dense.CentreOf(r, g, b), perPixel.CentreOf(r, g, b));
                ASSERT_EQ(sparse.CentreOf(r, g, b), perPixel.CentreOf(r, g, b));
            }
        }
}

TEST(WuQuantizer, FittedCellsGiveCrowdedLevelsMoreEntries)
{
    // A dark picture: nine pixels in ten have every channel below 32, where even cells are only
    // 4 x 4 x 4; the rest are eight bright colours.
    std::mt19937 rng(11);
    std::uniform_int_distribution<uint32_t> dark(0, 31);
    ColourCounter counter(ColourCounter::kPairs);
    for (uint32_t i = 0; i < 50000; ++i) {
        const uint32_t c = i % 10 != 0 ? dark(rng) << 16 | dark(rng) << 8 | dark(rng) : 0x808080u + i % 8 * 0x0F0F0Fu;
        uint32_t cell = 0;
        ASSERT_TRUE(counter.Add(c, cell));
    }
    const auto darkEntries = [&](bool fitted) {
        WuQuantizer wu(WuQuantizer::Layout::kDense);
        if (fitted)
            wu.FitCells(counter);
        wu.AddCells(counter);
        const std::vector<float> centres = wu.Build(255);
        size_t n = 0;
        for (size_t i = 0; i < centres.size(); i += 3)
            n += std::max({ centres[i], centres[i + 1], centres[i + 2] }) < 32.0f ? 1 : 0;
        return n;
    };
    const size_t even = darkEntries(false), fitted = darkEntries(true);
    EXPECT_LE(even, 64u);
    EXPECT_GE(fitted, 2 * even);
}

// Wu's cuts written plainly over the histogram cells: the rule both layouts must keep, down to
// its ties (the lowest axis, the lowest coordinate, the lowest box of equal variance).
struct PlainWu {
    struct Sums {
        int64_t w = 0, r = 0, g = 0, b = 0, m2 = 0;
    };
    struct Box {
        std::vector<uint32_t> cells; // 15-bit cell numbers
        Sums sum;
    };
    std::vector<Sums> cell = std::vector<Sums>(size_t(1) << 15);
    std::vector<uint32_t> centre = std::vector<uint32_t>(size_t(1) << 15, 0);

    void Add(uint32_t rgb)
    {
        const int64_t r = rgb >> 16, g = rgb >> 8 & 0xFF, b = rgb & 0xFF;
        Sums& s = cell[size_t((r >> 3) << 10 | (g >> 3) << 5 | (b >> 3))];
        s.w += 1;
        s.r += r;
        s.g += g;
        s.b += b;
        s.m2 += r * r + g * g + b * b;
    }
    static double Variance(const Sums& v)
    {
        return double(v.m2) - (double(v.r) * v.r + double(v.g) * v.g + double(v.b) * v.b) / double(v.w);
    }
    static double Score(const Sums& h, const Sums& whole)
    {
        const int64_t restW = whole.w - h.w;
        const double hr = double(h.r), hg = double(h.g), hb = double(h.b);
        const double rr = double(whole.r - h.r), rg = double(whole.g - h.g), rb = double(whole.b - h.b);
        return (hr * hr + hg * hg + hb * hb) / double(h.w) + (rr * rr + rg * rg + rb * rb) / double(restW);
    }
    static int Level(uint32_t c, int axis) { return int(c >> (5 * (2 - axis)) & 31); }
    void Sum(Box& box) const
    {
        box.sum = Sums {};
        for (uint32_t c : box.cells) {
            const Sums& s = cell[c];
            box.sum.w += s.w;
            box.sum.r += s.r;
            box.sum.g += s.g;
            box.sum.b += s.b;
            box.sum.m2 += s.m2;
        }
    }
    // Splits `a` at its best cut, the lower side staying in `a`: false if it has none.
    bool Cut(Box& a, Box& b) const
    {
        double best[3] = { 0, 0, 0 };
        int at[3] = { -1, -1, -1 };
        for (int axis = 0; axis < 3; ++axis)
            for (int k = 0; k < 31; ++k) {
                Box lower;
                for (uint32_t c : a.cells)
                    if (Level(c, axis) <= k)
                        lower.cells.push_back(c);
                Sum(lower);
                if (lower.sum.w == 0 || lower.sum.w == a.sum.w)
                    continue;
                const double score = Score(lower.sum, a.sum);
                if (score > best[axis]) {
                    best[axis] = score;
                    at[axis] = k;
                }
            }
        const int axis = best[0] >= best[1] && best[0] >= best[2] ? 0 : best[1] >= best[2] ? 1 : 2;
        if (at[axis] < 0)
            return false;
        Box lower, upper;
        for (uint32_t c : a.cells)
            (Level(c, axis) <= at[axis] ? lower : upper).cells.push_back(c);
        Sum(lower);
        Sum(upper);
        a = lower;
        b = upper;
        return true;
    }
    std::vector<float> Build(uint32_t maxColours)
    {
        std::vector<Box> boxes(1);
        for (uint32_t c = 0; c < cell.size(); ++c)
            if (cell[c].w > 0)
                boxes[0].cells.push_back(c);
        Sum(boxes[0]);
        std::vector<bool> open { true };
        for (uint32_t next = 0; boxes.size() < maxColours;) {
            Box b;
            if (Cut(boxes[next], b)) {
                boxes.push_back(b);
                open.push_back(true);
            } else {
                open[next] = false;
            }
            // The largest variance next, the lowest box on ties; one pixel or none: done.
            double most = 0.0;
            bool any = false;
            for (uint32_t k = 0; k < boxes.size(); ++k) {
                if (!open[k] || boxes[k].sum.w <= 1)
                    continue;
                const double v = Variance(boxes[k].sum);
                if (v > 0.0 && (!any || v > most)) {
                    most = v;
                    next = k;
                    any = true;
                }
            }
            if (!any)
                break;
        }
        std::vector<float> colours;
        for (uint32_t k = 0; k < boxes.size(); ++k) {
            const Sums& v = boxes[k].sum;
            for (uint32_t c : boxes[k].cells)
                centre[c] = k;
            colours.push_back(float(double(v.r) / v.w));
            colours.push_back(float(double(v.g) / v.w));
            colours.push_back(float(double(v.b) / v.w));
        }
        return colours;
    }
};

TEST(WuQuantizer, BothLayoutsCutAsThePlainRuleDoes)
{
    std::mt19937 rng(7);
    for (int round = 0; round < 60; ++round) {
        // Few cells of few pixels, many boxes of two: ties everywhere. Coarse colours tie scores.
        const size_t pixels = 2 + rng() % 400;
        const uint32_t mask = round % 3 == 0 ? 0xE0E0E0u : 0xFFFFFFu;
        std::vector<uint32_t> colours = ClusteredColours(pixels, uint32_t(round));
        PlainWu plain;
        ColourCounter counter(ColourCounter::kExact);
        uint32_t cell = 0;
        for (uint32_t& c : colours) {
            c &= mask;
            plain.Add(c);
            ASSERT_TRUE(counter.Add(c, cell));
        }
        const uint32_t maxColours = 2 + uint32_t(rng() % 255);
        const std::vector<float> want = plain.Build(maxColours);
        for (WuQuantizer::Layout layout : { WuQuantizer::Layout::kSparse, WuQuantizer::Layout::kDense }) {
            WuQuantizer wu(layout);
            wu.AddCells(counter);
            ASSERT_EQ(wu.Build(maxColours), want) << "round " << round;
            for (uint32_t c : colours) {
                const uint32_t r = c >> 16, g = c >> 8 & 0xFF, b = c & 0xFF;
                ASSERT_EQ(wu.CentreOf(uint8_t(r), uint8_t(g), uint8_t(b)),
                    plain.centre[size_t((r >> 3) << 10 | (g >> 3) << 5 | (b >> 3))])
                    << "round " << round;
            }
        }
    }
}

TEST(WuQuantizer, SparseLayoutPastItsSumsCutsAsDense)
{
    // Mostly blue, so that a channel's sum passes 32 bits on the low side of red and green cuts;
    // then runs of a few colours. The counter takes each run at the cost of one lookup.
    const size_t pixels = size_t(WuQuantizer::kMostSparsePixels) * 9 / 8, blue = pixels / 20 * 19;
    const std::vector<uint32_t> palette = ClusteredColours(40, 3);
    std::vector<uint8_t> bgr(pixels * 3);
    for (size_t i = 0; i < pixels; ++i) {
        const uint32_t c = i < blue ? 0x0000FFu : palette[(i - blue) * palette.size() / (pixels - blue)];
        bgr[i * 3] = uint8_t(c);
        bgr[i * 3 + 1] = uint8_t(c >> 8);
        bgr[i * 3 + 2] = uint8_t(c >> 16);
    }
    std::vector<uint32_t> cellOf(pixels);
    ColourCounter counter(ColourCounter::kPairs);
    ASSERT_TRUE(counter.AddPixels(bgr.data(), nullptr, pixels, cellOf.data()));
    WuQuantizer dense(WuQuantizer::Layout::kDense), sparse(WuQuantizer::Layout::kSparse);
    dense.AddCells(counter);
    sparse.AddCells(counter);
    ASSERT_EQ(sparse.Build(16), dense.Build(16));
    for (uint32_t c : palette)
        ASSERT_EQ(sparse.CentreOf(uint8_t(c >> 16), uint8_t(c >> 8), uint8_t(c)),
            dense.CentreOf(uint8_t(c >> 16), uint8_t(c >> 8), uint8_t(c)));
}

TEST(GuessedNearest, FindsTheNearestCentreOrSaysItCannot)
{
    std::mt19937 rng(7);
    std::uniform_int_distribution<int> any(0, 255), near20(-20, 20);
    // Fewer than kSortFrom queries a centre leave the lists unsorted; from there on they are
    // sorted.
    for (size_t k : { size_t(1), size_t(5), size_t(256) })
        for (size_t queries : { xkit::GuessedNearest::kSortFrom * k - 1, xkit::GuessedNearest::kSortFrom * k }) {
            std::vector<uint8_t> rgb(3 * k);
            for (uint8_t& v : rgb)
                v = uint8_t(any(rng) / 4 * 4); // repeats, so ties happen
            std::vector<RGBQUAD> pal(k);
            for (size_t j = 0; j < k; ++j)
                pal[j] = RGBQUAD { rgb[j * 3 + 2], rgb[j * 3 + 1], rgb[j * 3], 0 };
            const std::vector<int32_t> reach2(k, 4 * 40 * 40);
            xkit::GuessedNearest search;
            search.Build(rgb.data(), k, reach2.data(), queries);
            for (int probe = 0; probe < 20000; ++probe) {
                const uint32_t guess = uint32_t(size_t(probe) % k);
                const uint8_t* c = &rgb[size_t(guess) * 3];
                // Every other query near its guess, where the lists decide.
                const auto jitter = [&](int v) { return uint8_t(std::clamp(v + near20(rng), 0, 255)); };
                const bool close = probe % 2 == 0;
                const uint8_t r = close ? jitter(c[0]) : uint8_t(any(rng)),
                              g = close ? jitter(c[1]) : uint8_t(any(rng)),
                              b = close ? jitter(c[2]) : uint8_t(any(rng));
                int32_t d2 = 0;
                const int32_t found = search.Find(r, g, b, guess, d2);
                const int32_t own = (c[0] - r) * (c[0] - r) + (c[1] - g) * (c[1] - g) + (c[2] - b) * (c[2] - b);
                if (4 * own > reach2[guess]) {
                    ASSERT_EQ(found, -1);
                    continue;
                }
                const uint8_t want = xkit::NearestFinder::Scan(pal.data(), uint32_t(k), -1, r, g, b);
                ASSERT_EQ(found, int32_t(want)) << k << " centres, " << queries << " queries";
                const RGBQUAD& w = pal[want];
                ASSERT_EQ(d2,
                    (w.rgbRed - r) * (w.rgbRed - r) + (w.rgbGreen - g) * (w.rgbGreen - g)
                        + (w.rgbBlue - b) * (w.rgbBlue - b));
            }
        }
}

TEST(MergeClusters, KeepsTheColoursThatNeedNoMerge)
{
    // Three tight pairs and two lone colours, to five: each pair becomes its weighted mean.
    const std::vector<float> pts { 0, 0, 0, 0, 0, 2, 100, 100, 100, 100, 101, 100, 200, 0, 0, 202, 0, 0, 0, 255, 0, 255,
        255, 255 };
    const std::vector<float> weights { 1, 1, 3, 1, 1, 3, 5, 5 };
    std::vector<uint32_t> clusterOf;
    const std::vector<float> centres = xkit::MergeClusters(pts, weights, 5, clusterOf);
    ASSERT_EQ(centres.size(), 15u);
    ASSERT_EQ(clusterOf, (std::vector<uint32_t> { 0, 0, 1, 1, 2, 2, 3, 4 }));
    const std::vector<float> want { 0, 0, 1, 100, 100.25f, 100, 201.5f, 0, 0, 0, 255, 0, 255, 255, 255 };
    for (size_t i = 0; i < want.size(); ++i)
        EXPECT_FLOAT_EQ(centres[i], want[i]) << i;
}

TEST(MapPixels, VectorAndPlainDiffusionGiveTheSameIndices)
{
    if (!xkit::kVectorDiffusion)
        GTEST_SKIP() << "this build has only the plain code";
    std::mt19937 rng(3);
    std::uniform_int_distribution<int> any(0, 255);
    // A coarse palette, so errors pass the dead zone and the cap, and a field with transparent
    // pixels, so runs of diffusion stop and start.
    std::vector<RGBQUAD> pal(256);
    for (size_t i = 0; i < 16; ++i)
        pal[i] = RGBQUAD { uint8_t(any(rng)), uint8_t(any(rng)), uint8_t(any(rng)), 0 };
    for (const int32_t width : { 1, 2, 37 }) {
        const int32_t height = 23;
        const size_t n = size_t(width) * size_t(height);
        std::vector<uint8_t> bgr(n * 3), alpha(n);
        for (size_t i = 0; i < n; ++i) {
            for (int ch = 0; ch < 3; ++ch)
                bgr[i * 3 + size_t(ch)] = uint8_t(i % 2 == 0 ? any(rng) : (i * 7 + size_t(ch) * 50) % 256);
            alpha[i] = i % 11 == 3 ? 0 : 255;
        }
        xkit::NearestFinder finder(pal.data(), 16, 5);
        const auto find = [&](size_t, uint8_t r, uint8_t g, uint8_t b) { return finder.Find(r, g, b); };
        std::vector<uint8_t> vector(n), plain(n);
        xkit::MapPixels(bgr.data(), alpha.data(), width, height, true, 5, pal.data(), xkit::Diffusion::FloydSteinberg,
            find, vector.data(), true);
        xkit::MapPixels(bgr.data(), alpha.data(), width, height, true, 5, pal.data(), xkit::Diffusion::FloydSteinberg,
            find, plain.data(), false);
        ASSERT_EQ(vector, plain) << "width " << width;
    }
}

// Pixels mapped without diffusion and with `diffusion`, and what CarriesNothing says of the plain
// mapping under it.
struct Mapped {
    std::vector<uint8_t> plain, diffused;
    bool carriesNothing;
};

Mapped MapBothWays(const std::vector<uint8_t>& bgr, const std::vector<uint8_t>& alpha, int32_t width, int32_t height,
    const std::vector<RGBQUAD>& pal, uint32_t entries, xkit::Diffusion diffusion = xkit::Diffusion::FloydSteinberg)
{
    const size_t n = size_t(width) * size_t(height);
    xkit::NearestFinder finder(pal.data(), entries, -1);
    const auto find = [&](size_t, uint8_t r, uint8_t g, uint8_t b) { return finder.Find(r, g, b); };
    Mapped m { std::vector<uint8_t>(n), std::vector<uint8_t>(n), false };
    xkit::MapPixels(
        bgr.data(), alpha.data(), width, height, true, 0, pal.data(), xkit::Diffusion::None, find, m.plain.data());
    xkit::MapPixels(bgr.data(), alpha.data(), width, height, true, 0, pal.data(), diffusion, find, m.diffused.data());
    std::vector<int16_t> err(n * 3);
    for (size_t i = 0; i < n; ++i) {
        const RGBQUAD& e = pal[m.plain[i]];
        err[i * 3] = int16_t(bgr[i * 3 + 2] - e.rgbRed);
        err[i * 3 + 1] = int16_t(bgr[i * 3 + 1] - e.rgbGreen);
        err[i * 3 + 2] = int16_t(bgr[i * 3] - e.rgbBlue);
    }
    std::vector<size_t> loud;
    for (size_t i = 0; i < n; ++i)
        if (alpha[i] >= xkit::kAlphaThreshold && xkit::Loud(&err[i * 3]))
            loud.push_back(i);
    m.carriesNothing = xkit::CarriesNothing(
        diffusion, width, height,
        [&](int32_t x, int32_t y) -> const int16_t* {
            const size_t i = size_t(y) * size_t(width) + size_t(x);
            return alpha[i] >= xkit::kAlphaThreshold ? &err[i * 3] : nullptr;
        },
        loud);
    return m;
}

// The second row runs right to left: pixel (1, 1) takes 7 from (2, 1) and 3, 5 and 1 from (2, 0),
// (1, 0) and (0, 0). With errors 5, 5, 4 and d it takes 72 + d - 2 sixteenths: 71 is still in the
// dead zone, 72 carries one level, which moves (1, 1) off the midpoint of two entries.
TEST(MapPixels, CarriesNothingHoldsUpToTheDeadZoneEdge)
{
    // MapPixels reads a whole palette of 256; three entries are in use.
    std::vector<RGBQUAD> pal(256, RGBQUAD { 0, 0, 0, 0 });
    pal[0] = { 40, 40, 40, 0 };
    pal[1] = { 100, 100, 100, 0 };
    pal[2] = { 110, 110, 110, 0 };
    for (const int32_t d : { 1, 2 }) {
        const uint8_t grey[6] = { uint8_t(40 + d), 44, 45, 40, 105, 45 };
        std::vector<uint8_t> bgr, alpha(6, 255);
        for (const uint8_t v : grey)
            bgr.insert(bgr.end(), { v, v, v });
        const Mapped m = MapBothWays(bgr, alpha, 3, 2, pal, 3);
        EXPECT_EQ(m.plain[4], 1);
        EXPECT_EQ(m.carriesNothing, d == 1) << d;
        EXPECT_EQ(m.diffused[4], d == 1 ? 1 : 2) << d;
    }
}

// Wherever CarriesNothing holds for a diffusion, that diffusion leaves the plain mapping as it is:
// random fields of small errors around a palette of greys so close that a carried level or two
// moves pixels, some transparent pixels, odd widths. Every choice of diffusion is held to it, so
// a new one cannot take the shortcut on another's proof.
TEST(MapPixels, CarriesNothingMeansDiffusionChangesNothing)
{
    std::vector<RGBQUAD> pal(256);
    for (size_t i = 0; i < 21; ++i)
        pal[i] = RGBQUAD { uint8_t(i * 12), uint8_t(i * 12), uint8_t(i * 12), 0 };
    for (const xkit::Diffusion diffusion : xkit::kEveryDiffusion) {
        SCOPED_TRACE(int(diffusion));
        std::mt19937 rng(11);
        int held = 0, failed = 0;
        for (int round = 0; round < 300; ++round) {
            const int32_t width = 1 + int32_t(rng() % 9), height = 1 + int32_t(rng() % 7);
            const int spread = 1 + round % 10;
            const size_t n = size_t(width) * size_t(height);
            std::vector<uint8_t> bgr(n * 3), alpha(n);
            for (size_t i = 0; i < n; ++i) {
                const RGBQUAD& e = pal[rng() % 21];
                const auto jitter = [&](uint8_t v) {
                    return uint8_t(std::clamp(int(v) + int(rng() % (2 * spread + 1)) - spread, 0, 255));
                };
                bgr[i * 3] = jitter(e.rgbBlue);
                bgr[i * 3 + 1] = jitter(e.rgbGreen);
                bgr[i * 3 + 2] = jitter(e.rgbRed);
                alpha[i] = rng() % 6 == 0 ? 0 : 255;
            }
            const Mapped m = MapBothWays(bgr, alpha, width, height, pal, 21, diffusion);
            if (m.carriesNothing) {
                ++held;
                ASSERT_EQ(m.diffused, m.plain) << "round " << round;
            } else {
                ++failed;
            }
        }
        EXPECT_GT(held, 50);
        // Without diffusion the shortcut always holds; with it, these fields often carry something.
        if (diffusion != xkit::Diffusion::None) {
            EXPECT_GT(failed, 50);
        }
    }
}

// A width x height picture of `colours` distinct colours (each a different pair cell) in turn,
// the first column transparent when asked.
CxImage Picture(int32_t width, int32_t height, uint32_t colours, bool clearColumn)
{
    CxImage im;
    EXPECT_TRUE(im.Create(width, height, 24));
    for (int32_t y = 0; y < height; ++y)
        for (int32_t x = 0; x < width; ++x) {
            const uint32_t c = DistinctPairColour(uint32_t(size_t(y) * size_t(width) + size_t(x)) % colours);
            im.SetPixelColor(x, y,
                RGBQUAD { uint8_t(c), uint8_t(c >> 8), uint8_t(c >> 16), uint8_t(clearColumn && x == 0 ? 0 : 255) },
                true);
        }
    return im;
}

double Psnr(const CxImage& a, const CxImage& b)
{
    double se = 0;
    size_t n = 0;
    for (int32_t y = 0; y < int32_t(a.GetHeight()); ++y)
        for (int32_t x = 0; x < int32_t(a.GetWidth()); ++x) {
            const RGBQUAD p = a.GetPixelColor(x, y, true), q = b.GetPixelColor(x, y, true);
            if (p.rgbReserved < xkit::kAlphaThreshold)
                continue;
            se += std::pow(p.rgbRed - q.rgbRed, 2) + std::pow(p.rgbGreen - q.rgbGreen, 2)
                + std::pow(p.rgbBlue - q.rgbBlue, 2);
            n += 3;
        }
    return se == 0 ? 99.0 : 10 * std::log10(255.0 * 255.0 * double(n) / se);
}

TEST(ColourReduction, EveryPathAtItsThresholds)
{
    struct Row {
        int32_t width, height;
        uint32_t colours;
        bool clear;
        double minPsnr; // 99: exact; else a few dB under what it reaches, 3 less with diffusion
    };
    const Row rows[] = {
        // As many colours as the palette holds: exact; one more: merged.
        { 40, 40, 256, false, 99 },
        { 40, 40, 257, false, 70 },
        { 40, 40, 255, true, 99 },
        { 40, 40, 256, true, 70 },
        // Merged up to kMaxMergeColours; past it, Wu's cuts over the colours counted exactly.
        { 64, 64, uint32_t(xkit::kMaxMergeColours), false, 47 },
        { 64, 64, uint32_t(xkit::kMaxMergeColours) + 1, false, 40 },
        // Wu's means alone up to 16384 pixels; past it, counted in pair cells and refined.
        { 128, 128, 16384, false, 34 },
        { 145, 113, 16385, true, 34 },
        // The sparse histogram up to 65536 pixels, the dense past it (65537 is prime, and no
        // side may pass 16384).
        { 257, 255, 65535, false, 34 },
        { 256, 256, 65536, false, 34 },
        { 10923, 6, 65538, true, 34 },
        // Up to 2^18 counted cells; past them, k-means over the histogram's cells.
        { 512, 512, uint32_t(ColourCounter::kMaxCells), false, 30 },
        { 513, 512, uint32_t(ColourCounter::kMaxCells) + 1, false, 30 },
    };
    for (const Row& r : rows)
        for (bool diffuse : { false, true }) {
            const CxImage before = Picture(r.width, r.height, r.colours, r.clear);
            CxImage im = before;
            ASSERT_TRUE(im.DecreaseBpp(8, diffuse));
            ASSERT_TRUE(im.IsIndexed());
            const int32_t trans = im.GetTransIndex();
            ASSERT_EQ(trans >= 0, r.clear);
            const uint32_t n = im.GetNumColors();
            ASSERT_LE(n, 256u);
            const std::string what = std::to_string(r.width) + "x" + std::to_string(r.height) + ", "
                + std::to_string(r.colours) + " colours, diffuse " + std::to_string(diffuse);
            // The transparent entry is for the transparent pixels alone, and without diffusion
            // every other pixel takes its nearest entry, ties to the lowest.
            std::vector<RGBQUAD> others;
            std::vector<uint8_t> entryOf;
            for (uint32_t i = 0; i < n; ++i)
                if (int32_t(i) != trans) {
                    others.push_back(im.GetPaletteColor(uint8_t(i)));
                    entryOf.push_back(uint8_t(i));
                }
            for (int32_t y = 0; y < r.height; ++y)
                for (int32_t x = 0; x < r.width; ++x) {
                    const RGBQUAD c = before.GetPixelColor(x, y, true);
                    const uint8_t got = im.GetPixelIndex(x, y);
                    const bool clear = c.rgbReserved < xkit::kAlphaThreshold;
                    ASSERT_EQ(int32_t(got) == trans, clear) << what << " at " << x << "," << y;
                    if (!clear && !diffuse) {
                        ASSERT_EQ(got,
                            entryOf[xkit::NearestFinder::Scan(
                                others.data(), uint32_t(others.size()), -1, c.rgbRed, c.rgbGreen, c.rgbBlue)])
                            << what << " at " << x << "," << y;
                    }
                }
            const double psnr = Psnr(before, im);
            if (r.minPsnr == 99 && !diffuse)
                EXPECT_EQ(psnr, 99.0) << what;
            else
                EXPECT_GT(psnr, r.minPsnr - (diffuse ? 3 : 0)) << what;
        }
}

// Diffused mapping onto the picture's own palette, whose guesses reach farther only where its
// colours lie far from their entries, gives what the full search gives on that palette.
TEST(ColourReduction, GuessedDiffusionMatchesTheFullSearch)
{
    std::mt19937 rng(7);
    // 256 histogram cells (eight levels a side), five colours in each: Wu's means lie within a
    // few levels of every colour. Or as many colours anywhere: many lie far from their means.
    std::vector<uint32_t> cells(32768);
    for (uint32_t i = 0; i < cells.size(); ++i)
        cells[i] = i;
    std::shuffle(cells.begin(), cells.end(), rng);
    for (bool close : { true, false }) {
        std::vector<uint32_t> colours;
        for (uint32_t k = 0; k < 256; ++k)
            for (uint32_t v = 0; v < 5; ++v) {
                const uint32_t cell = cells[k];
                colours.push_back(close ? ((cell >> 10) * 8 + rng() % 8) << 16 | ((cell >> 5 & 31) * 8 + rng() % 8) << 8
                            | ((cell & 31) * 8 + rng() % 8)
                                        : rng() & 0xFFFFFF);
            }
        CxImage before;
        ASSERT_TRUE(before.Create(64, 64, 24));
        for (int32_t y = 0; y < 64; ++y)
            for (int32_t x = 0; x < 64; ++x) {
                const uint32_t c = colours[rng() % colours.size()];
                before.SetPixelColor(x, y, RGBQUAD { uint8_t(c), uint8_t(c >> 8), uint8_t(c >> 16), 255 });
            }
        CxImage own = before;
        ASSERT_TRUE(own.DecreaseBpp(8, true));
        ASSERT_EQ(own.GetNumColors(), 256u);
        CxImage full = before;
        ASSERT_TRUE(full.DecreaseBpp(8, true, own.GetPalette()));
        for (int32_t y = 0; y < 64; ++y)
            for (int32_t x = 0; x < 64; ++x)
                ASSERT_EQ(own.GetPixelIndex(x, y), full.GetPixelIndex(x, y))
                    << (close ? "close" : "far") << " at " << x << "," << y;
    }
}

} // namespace
