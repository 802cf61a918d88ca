/*
 * Moves a palette's centres, pass by pass, to the weighted means of the points nearest them. Each
 * pass readies a search from the rounded centres and a reach per centre, looks up every point's
 * nearest centre starting from its last guess, then moves the centres. The distances found in one
 * pass bound the reach of the next, so `rgb` and `far2` belong together: they describe the centres
 * before their latest move.
 */
#include <UtilGif/kit/src/quantize/kmeans.h>

#include <algorithm>
#include <cmath>

#include <UtilGif/kit/src/pixels.h>

namespace xkit {

void FarthestGuesses(const std::vector<uint8_t>& q, const std::vector<uint32_t>& nearest,
    const std::vector<float>& centres, std::vector<uint8_t>& rgb, std::vector<int32_t>& far2)
{
    rgb.resize(centres.size());
    for (size_t i = 0; i < rgb.size(); ++i)
        rgb[i] = RoundByte(centres[i]);
    // A centre that no point guesses keeps 0.
    far2.assign(centres.size() / 3, 0);
    for (size_t p = 0; p < nearest.size(); ++p) {
        const uint8_t* c = &rgb[size_t(nearest[p]) * 3];
        const int32_t d = Dist2(c[0] - q[p * 3], c[1] - q[p * 3 + 1], c[2] - q[p * 3 + 2]);
        far2[nearest[p]] = std::max(far2[nearest[p]], d);
    }
}

void ReachPoints(const std::vector<uint8_t>& q, const std::vector<uint32_t>& nearest, const std::vector<float>& centres,
    int32_t margin, size_t queries, std::vector<uint8_t>& rgb, std::vector<int32_t>& far2, GuessedNearest& search)
{
    const size_t k = centres.size() / 3;
    std::vector<int32_t> reach2(k, 0);
    if (far2.empty()) {
        FarthestGuesses(q, nearest, centres, rgb, reach2);
        // Rounding up keeps the reach from falling short: a squared distance of 10 gives 4, not 3.
        for (size_t i = 0; i < k; ++i)
            reach2[i] = int32_t(std::ceil(std::sqrt(double(reach2[i]))));
    } else {
        // A centre that moved by s is at most s farther from each of its points.
        for (size_t i = 0; i < k; ++i) {
            const uint8_t moved[3]
                = { RoundByte(centres[i * 3]), RoundByte(centres[i * 3 + 1]), RoundByte(centres[i * 3 + 2]) };
            const int32_t dr = moved[0] - rgb[i * 3], dg = moved[1] - rgb[i * 3 + 1], db = moved[2] - rgb[i * 3 + 2];
            reach2[i] = int32_t(std::ceil(std::sqrt(double(far2[i]))))
                + int32_t(std::ceil(std::sqrt(double(dr * dr + dg * dg + db * db))));
            std::copy(moved, moved + 3, &rgb[i * 3]);
        }
    }
    for (size_t i = 0; i < k; ++i) {
        // By the triangle inequality, a centre nearer to a point than its guess at distance d lies
        // within 2d of that guess. A farthest point 5 away and a margin of 2 thus give 4 * 7 * 7 =
        // 196, the square of 14.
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
        // Cleared only once ReachPoints has used the last pass's distances; being filled from here
        // on, it spares later passes the scan of all points.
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
        // A centre that won no weight stays where it is, which also avoids dividing by zero.
        for (size_t i = 0; i < k; ++i)
            if (sums[i * 4 + 3] > 0.0)
                for (size_t ch = 0; ch < 3; ++ch)
                    centres[i * 3 + ch] = float(sums[i * 4 + ch] / sums[i * 4 + 3]);
    }
}

} // namespace xkit
