#pragma once

// The resampler's kernels over rows of premultiplied (b, g, r, a) floats: SSE2 (or plain) and
// AVX, alike in what they take, picked once for each Resample call. The AVX kernels hold two
// pixels per register and are taken at run time where simd.h allows them; each does the SSE2
// kernels' operations in their order in each lane, without FMA, so both give the same bytes.

#include <cstddef>
#include <cstdint>
#include <utility>
#include <vector>

#include <UtilGif/kit/src/resample/lanczos.h>
#include <UtilGif/kit/src/simd.h>

namespace xkit::resample {

// A direction's table with its weights laid out for the kernels: SpreadWeights of it where
// SSE2 is used, the plain weights otherwise.
struct Filter {
    FilterTable table;
    std::vector<float> weights;
};

Filter MakeFilter(int32_t inSize, int32_t outSize);

// The first of s[0 .. n) that is not `clear`, or n.
int32_t FirstNot(const uint8_t* s, int32_t n, uint8_t clear);

// The last of s[0 .. n) that is not `clear`, or -1.
int32_t LastNot(const uint8_t* s, int32_t n, uint8_t clear);

// Zeros the pixels of row in [had.first, had.second) that lie outside [x0, x1): a row that was
// zeros outside `had` is then zeros outside [x0, x1).
void ClearOutside(float* row, std::pair<int32_t, int32_t> had, int32_t x0, int32_t x1);

// The kernels of one Resample call, picked once for it.
struct FilterKernels {
    void (*expandIndexed)(const uint8_t* s, const float (*paletteF)[4], int32_t x0, int32_t x1, float* src);
    void (*filterRow)(
        const FilterTable& hx, const float* weights, const float* src, int32_t x0, int32_t x1, float* out);
    void (*sumRows)(const float* const* rows, const float* weights, size_t used, size_t i0, size_t i1, float* acc);
    void (*toBytes)(const float* acc, int32_t x0, int32_t x1, uint8_t* row);
    void (*toBytesAlpha)(const float* acc, int32_t x0, int32_t x1, uint8_t* row, uint8_t* alphaRow);
    size_t rowWeightCopies; // how many times sumRows wants each row's weight
};

FilterKernels PickKernels();

} // namespace xkit::resample
