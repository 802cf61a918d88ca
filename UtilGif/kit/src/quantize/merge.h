#pragma once

// The palette of a picture with few colours more than the palette holds (a composite of two
// indexed pictures): Ward's agglomerative clustering merges, one pair at a time, the two clusters
// whose merge adds the least squared error, so the colours that survive stay exact.

#include <cstddef>
#include <cstdint>
#include <vector>

namespace xkit {

// The most colours merged: the merging is quadratic in them.
constexpr size_t kMaxMergeColours = 1024;

// Merges the weighted points (r, g, b) down to `target` clusters and returns their means;
// `clusterOf` receives, per point, the index of the centre it was merged into.
std::vector<float> MergeClusters(
    const std::vector<float>& pts, const std::vector<float>& weights, size_t target, std::vector<uint32_t>& clusterOf);

} // namespace xkit
