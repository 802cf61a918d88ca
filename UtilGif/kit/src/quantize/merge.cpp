/*
 * Reduces weighted colours by greedy pairwise merging. Every point starts as its own cluster, with
 * its cheapest partner and that merge's cost cached; each round merges the cheapest pair, then
 * repairs the cache entries that the merge touched. Absorbed clusters stay in the arrays, marked
 * dead and linked to their absorber, so indices hold throughout and the links lead each point to
 * its centre at the end.
 */
#include <UtilGif/kit/src/quantize/merge.h>

#include <algorithm>
#include <cstdint>

namespace xkit {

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
    // The rise in squared error when both clusters are replaced by their joint mean: weights 1 and
    // 3 at distance 4 give 3 / 4 * 16 = 12.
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
    // With `target` at or above n nothing merges. It must be at least 1 for a nonempty input, as a
    // lone cluster has only itself for a partner.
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
            // The cached partner moved or died, so its cost no longer holds and may have risen: a
            // full scan must find the new best. For the other clusters the merged one is the only
            // candidate that changed.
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
            // Living clusters are numbered without gaps: if 0 and 2 survive, they become centres 0
            // and 1.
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

} // namespace xkit
