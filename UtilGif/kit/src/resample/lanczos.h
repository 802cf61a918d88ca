#pragma once

// The resampler's separable Lanczos-3 filter: each direction's windows and weights.

#include <cstdint>
#include <vector>

namespace xkit::resample {

// Weights of one direction: output position i reads source positions start[i] .. start[i] +
// taps - 1 with weights[i * taps ...], zero-padded, clipped to the source and normalised.
struct FilterTable {
    int32_t taps = 0;
    std::vector<int32_t> start;
    std::vector<float> weights;
    bool rising = true; // start never falls as i rises
    // Windows [sharedFrom, sharedTo) all have the weights of window sharedFrom: shrinking by a
    // whole factor gives one such run over all but the edges.
    int32_t sharedFrom = 0, sharedTo = 0;
};

FilterTable BuildLanczos(int32_t inSize, int32_t outSize);

} // namespace xkit::resample
