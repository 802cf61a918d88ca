#pragma once

// Refining a palette by Lloyd's k-means over the picture's counted colours, and readying the
// guessed nearest-centre search that both the passes and the pixel mapping use.

#include <cstddef>
#include <cstdint>
#include <vector>

#include <UtilGif/kit/src/nearest.h>

namespace xkit {

// The centres rounded, into `rgb`, and per centre the farthest squared distance of the points
// (r, g, b bytes) guessed at it by `nearest`, into `far2`.
void FarthestGuesses(const std::vector<uint8_t>& q, const std::vector<uint32_t>& nearest,
    const std::vector<float>& centres, std::vector<uint8_t>& rgb, std::vector<int32_t>& far2);

// Readies `search` for queries within `margin` of points guessed at their `nearest` centres:
// each centre reaches twice as far as its farthest guessed point plus the margin. `far2` holds
// each centre's farthest squared point distance from where it stood in `rgb` (empty: not
// known yet); `rgb` receives the centres rounded.
void ReachPoints(const std::vector<uint8_t>& q, const std::vector<uint32_t>& nearest, const std::vector<float>& centres,
    int32_t margin, size_t queries, std::vector<uint8_t>& rgb, std::vector<int32_t>& far2, GuessedNearest& search);

// `passes` Lloyd passes moving `centres` (r, g, b floats) to the weighted means of the points
// nearest them. `q`: the points rounded; `nearest`: per point its nearest centre, guessed on
// entry and found on return; `rgb` and `far2` as ReachPoints keeps them.
void RefineKMeans(const std::vector<uint8_t>& q, const std::vector<float>& pts, const std::vector<float>& weights,
    std::vector<float>& centres, std::vector<uint32_t>& nearest, std::vector<uint8_t>& rgb, std::vector<int32_t>& far2,
    int passes);

} // namespace xkit
