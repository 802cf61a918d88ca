// Geometry: cropping, resampling (centre sampling and a separable Lanczos-3 filter on
// premultiplied alpha), and drawing one picture into another.

#include <UtilGif/kit/ximage.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>
#include <numeric>
#include <unordered_map>
#include <utility>

#include <UtilGif/kit/src/simd.h>
#if defined(XKIT_SSE2)
#define UTILGIF_RESAMPLE_SSE2 1
#include <emmintrin.h>
#endif

// The filter also has AVX kernels, two pixels per register, picked at run time where simd.h
// allows them. Each does the SSE2 kernels' operations in their order in each lane, without FMA, so
// both give the same bytes.
#if defined(XKIT_AVX_DISPATCH)
#define UTILGIF_RESAMPLE_AVX 1
#define UTILGIF_TARGET_AVX __attribute__((target("avx")))
#include <immintrin.h>
#endif

#include <UtilGif/kit/src/nearest.h>
#include <UtilGif/kit/src/pixels.h>

namespace {

constexpr double kPi = 3.14159265358979323846;
// Lanczos-3: three lobes keep edges sharp with little ringing.
constexpr double kLanczosLobes = 3.0;

double Sinc(double x)
{
    if (x == 0.0)
        return 1.0;
    const double px = kPi * x;
    return std::sin(px) / px;
}

double Lanczos3(double t)
{
    t = std::fabs(t);
    return t < kLanczosLobes ? Sinc(t) * Sinc(t / kLanczosLobes) : 0.0;
}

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

FilterTable BuildLanczos(int32_t inSize, int32_t outSize)
{
    const double scale = double(inSize) / double(outSize);
    // Shrinking widens the kernel by the scale factor so that it also low-passes: no aliasing.
    const double fscale = std::max(scale, 1.0);
    const double support = kLanczosLobes * fscale;

    // As many taps as the widest window: floor and ceil of the kernel's ends, clipped.
    FilterTable table;
    table.taps = 1;
    for (int32_t i = 0; i < outSize; ++i) {
        const double centre = (i + 0.5) * scale;
        const int32_t lo = std::max(static_cast<int32_t>(std::floor(centre - support)), 0);
        const int32_t hi = std::min(static_cast<int32_t>(std::ceil(centre + support)), inSize);
        table.taps = std::max(table.taps, hi - lo);
    }
    table.taps = std::min(table.taps, inSize);
    table.start.resize(static_cast<size_t>(outSize));
    table.weights.assign(static_cast<size_t>(outSize) * static_cast<size_t>(table.taps), 0.0f);

    std::vector<double> w(static_cast<size_t>(table.taps));
    // Kernel values by the bits of their distance: a ratio of small integers (2:1, 3:2) meets the
    // same few distances in every window, and a sine or two costs more than the lookup.
    struct Known {
        uint64_t bits = ~uint64_t(0); // no distance has these bits: a negative NaN
        double value = 0.0;
    };
    constexpr int kKnownBits = 7;
    std::vector<Known> known(size_t(1) << kKnownBits);
    auto kernel = [&known](double t) {
        t = std::fabs(t);
        uint64_t bits;
        std::memcpy(&bits, &t, sizeof(bits));
        Known& k = known[static_cast<size_t>((bits * 0x9E3779B97F4A7C15u) >> (64 - kKnownBits))];
        if (k.bits != bits) {
            k.bits = bits;
            k.value = Lanczos3(t);
        }
        return k.value;
    };
    // Windows one period of the scale apart (neighbours, when it is a whole number) mostly meet
    // the same distances: the same distances give the same weights, so those are copied. The
    // distances are compared before they are divided by fscale, as the same give the same.
    const int32_t period = outSize / std::gcd(inSize, outSize);
    const size_t taps = static_cast<size_t>(table.taps);
    const std::unique_ptr<double[]> distances(new double[static_cast<size_t>(outSize) * taps]);
    // A window's taps where its weights lie in the table as its distances gave them, else 0.
    std::vector<int32_t> copyable(static_cast<size_t>(outSize), 0);
    // With a period of 1, copies of copies run on: the last copy, and the window its run began with.
    int32_t lastCopy = -2, runFrom = 0;
    for (int32_t i = 0; i < outSize; ++i) {
        const double centre = (i + 0.5) * scale;
        int32_t lo = static_cast<int32_t>(std::floor(centre - support));
        int32_t hi = static_cast<int32_t>(std::ceil(centre + support));
        lo = std::max(lo, 0);
        hi = std::min(hi, inSize);
        double* d = &distances[static_cast<size_t>(i) * taps];
        for (int32_t j = lo; j < hi; ++j)
            d[j - lo] = j + 0.5 - centre;
        const int32_t count = hi - lo;
        const bool inPlace = lo <= inSize - table.taps; // the window is not moved left
        float* out = &table.weights[static_cast<size_t>(i) * taps];
        if (inPlace && i >= period && copyable[static_cast<size_t>(i - period)] == count
            && std::equal(d, d + count, d - static_cast<size_t>(period) * taps)) {
            table.start[static_cast<size_t>(i)] = lo;
            std::copy_n(out - static_cast<size_t>(period) * taps, count, out);
            copyable[static_cast<size_t>(i)] = count;
            if (period == 1) {
                if (lastCopy != i - 1)
                    runFrom = i - 1;
                lastCopy = i;
                if (i + 1 - runFrom > table.sharedTo - table.sharedFrom) {
                    table.sharedFrom = runFrom;
                    table.sharedTo = i + 1;
                }
            }
            continue;
        }
        double sum = 0.0;
        for (int32_t j = lo; j < hi; ++j) {
            w[static_cast<size_t>(j - lo)] = kernel(d[j - lo] / fscale);
            sum += w[static_cast<size_t>(j - lo)];
        }
        const bool made = sum != 0.0;
        if (!made) {
            // Cannot happen with a positive-centred kernel, but keep the pixel defined.
            const int32_t nearest = std::clamp(static_cast<int32_t>(centre), 0, inSize - 1);
            lo = nearest;
            hi = nearest + 1;
            w[0] = 1.0;
            sum = 1.0;
        }
        // Padding taps still read the source, so the window is moved left to stay inside it.
        const int32_t first = std::min(lo, inSize - table.taps);
        table.start[static_cast<size_t>(i)] = first;
        for (int32_t j = lo; j < hi; ++j)
            out[j - first] = static_cast<float>(w[static_cast<size_t>(j - lo)] / sum);
        if (made && inPlace)
            copyable[static_cast<size_t>(i)] = count;
    }
    table.rising = std::is_sorted(table.start.begin(), table.start.end());
    return table;
}

#if defined(UTILGIF_RESAMPLE_SSE2)
// The weights of a table four times each, one SSE register per tap: the inner loop then loads
// them as they are, with no shuffle to spread each one across the lanes.
std::vector<float> SpreadWeights(const FilterTable& table)
{
    std::vector<float> spread(table.weights.size() * 4);
    for (size_t i = 0; i < table.weights.size(); ++i)
        std::fill_n(&spread[i * 4], 4, table.weights[i]);
    return spread;
}
#endif

// A direction's table with its weights laid out for the kernels: SpreadWeights of it where
// SSE2 is used, the plain weights otherwise.
struct Filter {
    FilterTable table;
    std::vector<float> weights;
};

Filter MakeFilter(int32_t inSize, int32_t outSize)
{
    Filter f;
    f.table = BuildLanczos(inSize, outSize);
#if defined(UTILGIF_RESAMPLE_SSE2)
    f.weights = SpreadWeights(f.table);
#else
    f.weights = f.table.weights;
#endif
    return f;
}

// The first of s[0 .. n) that is not `clear`, or n.
int32_t FirstNot(const uint8_t* s, int32_t n, uint8_t clear)
{
    int32_t i = 0;
#if defined(UTILGIF_RESAMPLE_SSE2)
    const __m128i c = _mm_set1_epi8(static_cast<char>(clear));
    for (; i + 16 <= n; i += 16) {
        const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s + i));
        const int shown = _mm_movemask_epi8(_mm_cmpeq_epi8(bytes, c)) ^ 0xFFFF; // a bit per shown byte
        if (shown != 0) {
#if defined(__GNUC__)
            return i + __builtin_ctz(static_cast<unsigned>(shown));
#else
            break;
#endif
        }
    }
#endif
    while (i < n && s[i] == clear)
        ++i;
    return i;
}

// The last of s[0 .. n) that is not `clear`, or -1.
int32_t LastNot(const uint8_t* s, int32_t n, uint8_t clear)
{
    int32_t i = n;
#if defined(UTILGIF_RESAMPLE_SSE2)
    const __m128i c = _mm_set1_epi8(static_cast<char>(clear));
    for (; i >= 16; i -= 16) {
        const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s + i - 16));
        const int shown = _mm_movemask_epi8(_mm_cmpeq_epi8(bytes, c)) ^ 0xFFFF;
        if (shown != 0) {
#if defined(__GNUC__)
            return i - 16 + 31 - __builtin_clz(static_cast<unsigned>(shown));
#else
            break;
#endif
        }
    }
#endif
    while (i > 0 && s[i - 1] == clear)
        --i;
    return i - 1;
}

// out = sum of w[k] x pixel k, over `taps` pixels of four floats each; w is spread (four copies
// of each weight) where SSE2 is used, plain otherwise. One pixel fits one SSE register; two
// accumulators halve the chain of dependent additions.
inline void FilterPixel(const float* w, const float* p, int32_t taps, float* out)
{
#if defined(UTILGIF_RESAMPLE_SSE2)
    __m128 acc0 = _mm_setzero_ps(), acc1 = _mm_setzero_ps();
    int32_t k = 0;
    for (; k + 1 < taps; k += 2) {
        acc0 = _mm_add_ps(acc0, _mm_mul_ps(_mm_loadu_ps(w + k * 4), _mm_loadu_ps(p + k * 4)));
        acc1 = _mm_add_ps(acc1, _mm_mul_ps(_mm_loadu_ps(w + k * 4 + 4), _mm_loadu_ps(p + k * 4 + 4)));
    }
    if (k < taps)
        acc0 = _mm_add_ps(acc0, _mm_mul_ps(_mm_loadu_ps(w + k * 4), _mm_loadu_ps(p + k * 4)));
    _mm_storeu_ps(out, _mm_add_ps(acc0, acc1));
#else
    // The even and the odd taps summed apart, as the vector kernels sum them.
    float a0[4] = { 0.0f, 0.0f, 0.0f, 0.0f }, a1[4] = { 0.0f, 0.0f, 0.0f, 0.0f };
    int32_t k = 0;
    for (; k + 1 < taps; k += 2)
        for (int c = 0; c < 4; ++c) {
            a0[c] += w[k] * p[k * 4 + c];
            a1[c] += w[k + 1] * p[k * 4 + 4 + c];
        }
    for (int c = 0; c < 4; ++c)
        out[c] = (k < taps ? a0[c] + w[k] * p[k * 4 + c] : a0[c]) + a1[c];
#endif
}

// Zeros the pixels of row in [had.first, had.second) that lie outside [x0, x1): a row that was
// zeros outside `had` is then zeros outside [x0, x1).
void ClearOutside(float* row, std::pair<int32_t, int32_t> had, int32_t x0, int32_t x1)
{
    const int32_t leftEnd = std::min(had.second, x0);
    if (had.first < leftEnd)
        std::fill(row + static_cast<size_t>(had.first) * 4, row + static_cast<size_t>(leftEnd) * 4, 0.0f);
    const int32_t rightStart = std::max(had.first, x1);
    if (rightStart < had.second)
        std::fill(row + static_cast<size_t>(rightStart) * 4, row + static_cast<size_t>(had.second) * 4, 0.0f);
}

// --- The kernels of the filter, SSE2 (or plain) and AVX, alike in what they take ---------------
// src holds a source row as premultiplied (b, g, r, a) floats; rows of floats are four per pixel.

// Pixels [x0, x1) of the 8-bit row s through the palette as floats.
void ExpandIndexed(const uint8_t* s, const float (*paletteF)[4], int32_t x0, int32_t x1, float* src)
{
    float* d = src + static_cast<size_t>(x0) * 4;
    for (int32_t x = x0; x < x1; ++x, d += 4)
#if defined(UTILGIF_RESAMPLE_SSE2)
        _mm_storeu_ps(d, _mm_loadu_ps(paletteF[s[x]]));
#else
        std::memcpy(d, paletteF[s[x]], sizeof(paletteF[0]));
#endif
}

// Outputs [x0, x1) of a filtered row, from src and the table's weights (spread where SSE2 is
// used).
void FilterRow(const FilterTable& hx, const float* weights, const float* src, int32_t x0, int32_t x1, float* out)
{
    const int32_t taps = hx.taps;
#if defined(UTILGIF_RESAMPLE_SSE2)
    const size_t stride = static_cast<size_t>(taps) * 4;
#else
    const size_t stride = static_cast<size_t>(taps);
#endif
    for (int32_t x = x0; x < x1; ++x) {
        const float* p = src + static_cast<size_t>(hx.start[static_cast<size_t>(x)]) * 4;
        FilterPixel(weights + static_cast<size_t>(x) * stride, p, taps, out + static_cast<size_t>(x) * 4);
    }
}

// acc[i0 .. i1) = sum over t of weight t x rows[t][i], the rows in rising order; the weights
// spread four times each.
void SumRows(const float* const* rows, const float* weights, size_t used, size_t i0, size_t i1, float* acc)
{
    // Each pixel's sum in one register; four pixels at a time share each tap's weight and row.
    size_t i = i0;
#if defined(UTILGIF_RESAMPLE_SSE2)
    for (; i + 16 <= i1; i += 16) {
        __m128 s0 = _mm_setzero_ps(), s1 = _mm_setzero_ps(), s2 = _mm_setzero_ps(), s3 = _mm_setzero_ps();
        for (size_t t = 0; t < used; ++t) {
            const __m128 wt = _mm_loadu_ps(&weights[t * 4]);
            const float* r = rows[t] + i;
            s0 = _mm_add_ps(s0, _mm_mul_ps(wt, _mm_loadu_ps(r)));
            s1 = _mm_add_ps(s1, _mm_mul_ps(wt, _mm_loadu_ps(r + 4)));
            s2 = _mm_add_ps(s2, _mm_mul_ps(wt, _mm_loadu_ps(r + 8)));
            s3 = _mm_add_ps(s3, _mm_mul_ps(wt, _mm_loadu_ps(r + 12)));
        }
        _mm_storeu_ps(&acc[i], s0);
        _mm_storeu_ps(&acc[i + 4], s1);
        _mm_storeu_ps(&acc[i + 8], s2);
        _mm_storeu_ps(&acc[i + 12], s3);
    }
#endif
    for (; i < i1; i += 4) {
#if defined(UTILGIF_RESAMPLE_SSE2)
        __m128 sum = _mm_setzero_ps();
        for (size_t t = 0; t < used; ++t)
            sum = _mm_add_ps(sum, _mm_mul_ps(_mm_loadu_ps(&weights[t * 4]), _mm_loadu_ps(rows[t] + i)));
        _mm_storeu_ps(&acc[i], sum);
#else
        float sum[4] = { 0.0f, 0.0f, 0.0f, 0.0f };
        for (size_t t = 0; t < used; ++t)
            for (size_t c = 0; c < 4; ++c)
                sum[c] += weights[t * 4] * rows[t][i + c];
        std::memcpy(&acc[i], sum, sizeof(sum));
#endif
    }
}

// Pixels [x0, x1) of an opaque output row to bytes, as RoundByte.
void ToBytes(const float* acc, int32_t x0, int32_t x1, uint8_t* row)
{
    int32_t x = x0;
    const float* a = acc + static_cast<size_t>(x) * 4;
    uint8_t* d = row + static_cast<size_t>(x) * 3;
#if defined(UTILGIF_RESAMPLE_SSE2)
    // Four channels at once; the last pixel stays scalar so that the fourth byte written never
    // lies past the row.
    const __m128 lo = _mm_setzero_ps(), hi = _mm_set1_ps(255.0f), half = _mm_set1_ps(0.5f);
    for (; x + 1 < x1; ++x, a += 4, d += 3) {
        const __m128 v = _mm_add_ps(_mm_min_ps(_mm_max_ps(_mm_loadu_ps(a), lo), hi), half);
        const __m128i i32 = _mm_cvttps_epi32(v);
        const __m128i i16 = _mm_packs_epi32(i32, i32);
        const int32_t bytes = _mm_cvtsi128_si32(_mm_packus_epi16(i16, i16));
        std::memcpy(d, &bytes, 4);
    }
#endif
    for (; x < x1; ++x, a += 4, d += 3) {
        d[0] = xkit::RoundByte(a[0]);
        d[1] = xkit::RoundByte(a[1]);
        d[2] = xkit::RoundByte(a[2]);
    }
}

// Pixels [x0, x1) of an output row with alpha to straight colour and alpha bytes; a pixel whose
// alpha rounds to 0 is all zeros.
void ToBytesAlpha(const float* acc, int32_t x0, int32_t x1, uint8_t* row, uint8_t* alphaRow)
{
    const float* a = acc + static_cast<size_t>(x0) * 4;
    uint8_t* d = row + static_cast<size_t>(x0) * 3;
    for (int32_t x = x0; x < x1; ++x, a += 4, d += 3) {
        const uint8_t av = xkit::RoundByte(a[3] * 255.0f);
        alphaRow[x] = av;
        if (av == 0) {
            d[0] = d[1] = d[2] = 0;
            continue;
        }
        const float inv = 1.0f / a[3];
        d[0] = xkit::RoundByte(a[0] * inv);
        d[1] = xkit::RoundByte(a[1] * inv);
        d[2] = xkit::RoundByte(a[2] * inv);
    }
}

#if defined(UTILGIF_RESAMPLE_AVX)
// Palette entries a and b, one after the other.
UTILGIF_TARGET_AVX inline __m256 TwoEntries(const float (*paletteF)[4], uint8_t a, uint8_t b)
{
    return _mm256_insertf128_ps(_mm256_castps128_ps256(_mm_loadu_ps(paletteF[a])), _mm_loadu_ps(paletteF[b]), 1);
}

// ExpandIndexed, four pixels a turn: the loop's own steps cost about as much as a pixel.
UTILGIF_TARGET_AVX void ExpandIndexedAvx(
    const uint8_t* s, const float (*paletteF)[4], int32_t x0, int32_t x1, float* src)
{
    int32_t x = x0;
    float* d = src + static_cast<size_t>(x) * 4;
    for (; x + 3 < x1; x += 4, d += 16) {
        _mm256_storeu_ps(d, TwoEntries(paletteF, s[x], s[x + 1]));
        _mm256_storeu_ps(d + 8, TwoEntries(paletteF, s[x + 2], s[x + 3]));
    }
    for (; x < x1; ++x, d += 4)
        _mm_storeu_ps(d, _mm_loadu_ps(paletteF[s[x]]));
}

// FilterRow with FilterPixel's two accumulators in one register, the even taps' sums in the low
// lane and the odd taps' in the high one: a tap pair's weights and pixels are then one load each,
// as SpreadWeights and the row lay them out. Two outputs at a time overlap their chains of
// additions. kTaps is the table's taps where known when compiled (the loop over them then
// unrolls), else 0.
template <int32_t kTaps>
UTILGIF_TARGET_AVX void FilterRowAvxOf(
    const FilterTable& hx, const float* spread, const float* src, int32_t x0, int32_t x1, float* out)
{
    const int32_t taps = kTaps != 0 ? kTaps : hx.taps;
    const size_t stride = static_cast<size_t>(taps) * 4;
    const int32_t* start = hx.start.data();
    int32_t x = x0;
    for (; x + 1 < x1; x += 2) {
        const float* w0 = spread + static_cast<size_t>(x) * stride;
        const float* w1 = w0 + stride;
        const float* p0 = src + static_cast<size_t>(start[x]) * 4;
        const float* p1 = src + static_cast<size_t>(start[x + 1]) * 4;
        __m256 acc0 = _mm256_setzero_ps(), acc1 = _mm256_setzero_ps();
        int32_t k = 0;
        for (; k + 1 < taps; k += 2) {
            acc0 = _mm256_add_ps(acc0, _mm256_mul_ps(_mm256_loadu_ps(w0 + k * 4), _mm256_loadu_ps(p0 + k * 4)));
            acc1 = _mm256_add_ps(acc1, _mm256_mul_ps(_mm256_loadu_ps(w1 + k * 4), _mm256_loadu_ps(p1 + k * 4)));
        }
        __m128 even0 = _mm256_castps256_ps128(acc0), even1 = _mm256_castps256_ps128(acc1);
        if (k < taps) {
            even0 = _mm_add_ps(even0, _mm_mul_ps(_mm_loadu_ps(w0 + k * 4), _mm_loadu_ps(p0 + k * 4)));
            even1 = _mm_add_ps(even1, _mm_mul_ps(_mm_loadu_ps(w1 + k * 4), _mm_loadu_ps(p1 + k * 4)));
        }
        _mm_storeu_ps(out + static_cast<size_t>(x) * 4, _mm_add_ps(even0, _mm256_extractf128_ps(acc0, 1)));
        _mm_storeu_ps(out + static_cast<size_t>(x) * 4 + 4, _mm_add_ps(even1, _mm256_extractf128_ps(acc1, 1)));
    }
    if (x < x1) {
        const float* w = spread + static_cast<size_t>(x) * stride;
        const float* p = src + static_cast<size_t>(start[x]) * 4;
        __m256 acc = _mm256_setzero_ps();
        int32_t k = 0;
        for (; k + 1 < taps; k += 2)
            acc = _mm256_add_ps(acc, _mm256_mul_ps(_mm256_loadu_ps(w + k * 4), _mm256_loadu_ps(p + k * 4)));
        __m128 even = _mm256_castps256_ps128(acc);
        if (k < taps)
            even = _mm_add_ps(even, _mm_mul_ps(_mm_loadu_ps(w + k * 4), _mm_loadu_ps(p + k * 4)));
        _mm_storeu_ps(out + static_cast<size_t>(x) * 4, _mm_add_ps(even, _mm256_extractf128_ps(acc, 1)));
    }
}

// FilterRowAvxOf over windows [x0, x1) that all have the weights of window x0, held in
// registers instead of loaded for each window.
template <int32_t kTaps>
UTILGIF_TARGET_AVX void FilterSharedAvx(
    const FilterTable& hx, const float* spread, const float* src, int32_t x0, int32_t x1, float* out)
{
    static_assert(kTaps > 0 && kTaps % 2 == 0, "whole pairs of taps");
    if (x0 >= x1)
        return;
    __m256 w[kTaps / 2];
    for (int32_t k = 0; k < kTaps / 2; ++k)
        w[k] = _mm256_loadu_ps(spread + static_cast<size_t>(x0) * kTaps * 4 + static_cast<size_t>(k) * 8);
    const int32_t* start = hx.start.data();
    for (int32_t x = x0; x < x1; ++x) {
        const float* p = src + static_cast<size_t>(start[x]) * 4;
        __m256 acc = _mm256_setzero_ps();
        for (int32_t k = 0; k < kTaps / 2; ++k)
            acc = _mm256_add_ps(acc, _mm256_mul_ps(w[k], _mm256_loadu_ps(p + k * 8)));
        _mm_storeu_ps(
            out + static_cast<size_t>(x) * 4, _mm_add_ps(_mm256_castps256_ps128(acc), _mm256_extractf128_ps(acc, 1)));
    }
}

// Halving a size, the commonest shrink, gives windows of 12 taps, most of them with one set of
// weights.
constexpr int32_t kHalvingTaps = 12;

UTILGIF_TARGET_AVX void FilterRowAvx(
    const FilterTable& hx, const float* spread, const float* src, int32_t x0, int32_t x1, float* out)
{
    if (hx.taps != kHalvingTaps) {
        FilterRowAvxOf<0>(hx, spread, src, x0, x1, out);
        return;
    }
    const int32_t a = std::clamp(hx.sharedFrom, x0, x1), b = std::clamp(hx.sharedTo, a, x1);
    FilterRowAvxOf<kHalvingTaps>(hx, spread, src, x0, a, out);
    FilterSharedAvx<kHalvingTaps>(hx, spread, src, a, b, out);
    FilterRowAvxOf<kHalvingTaps>(hx, spread, src, b, x1, out);
}

// acc[i .. i + 8 x kRegs) as SumRows sums them, in kRegs registers that share each row's
// weight and row pointer.
template <int kRegs>
UTILGIF_TARGET_AVX inline void SumRowsBlockAvx(
    const float* const* rows, const float* weights, size_t used, size_t i, float* acc)
{
    __m256 sum[kRegs];
    for (int r = 0; r < kRegs; ++r)
        sum[r] = _mm256_setzero_ps();
    for (size_t t = 0; t < used; ++t) {
        const __m256 wt = _mm256_broadcast_ss(&weights[t]);
        const float* row = rows[t] + i;
        for (int r = 0; r < kRegs; ++r)
            sum[r] = _mm256_add_ps(sum[r], _mm256_mul_ps(wt, _mm256_loadu_ps(row + r * 8)));
    }
    for (int r = 0; r < kRegs; ++r)
        _mm256_storeu_ps(&acc[i + static_cast<size_t>(r) * 8], sum[r]);
}

// SumRows with plain weights, two pixels a register; wide blocks first, as each row's weight and
// pointer then serve more pixels.
UTILGIF_TARGET_AVX void SumRowsAvx(
    const float* const* rows, const float* weights, size_t used, size_t i0, size_t i1, float* acc)
{
    size_t i = i0;
    for (; i + 64 <= i1; i += 64)
        SumRowsBlockAvx<8>(rows, weights, used, i, acc);
    for (; i + 32 <= i1; i += 32)
        SumRowsBlockAvx<4>(rows, weights, used, i, acc);
    for (; i + 8 <= i1; i += 8)
        SumRowsBlockAvx<1>(rows, weights, used, i, acc);
    if (i < i1) {
        __m128 sum = _mm_setzero_ps();
        for (size_t t = 0; t < used; ++t)
            sum = _mm_add_ps(sum, _mm_mul_ps(_mm_broadcast_ss(&weights[t]), _mm_loadu_ps(rows[t] + i)));
        _mm_storeu_ps(&acc[i], sum);
    }
}

// RoundByte on eight floats: two pixels' channels as 32-bit integers.
UTILGIF_TARGET_AVX inline __m256i ToBytes8(__m256 v)
{
    const __m256 clamped = _mm256_min_ps(_mm256_max_ps(v, _mm256_setzero_ps()), _mm256_set1_ps(255.0f));
    return _mm256_cvttps_epi32(_mm256_add_ps(clamped, _mm256_set1_ps(0.5f)));
}

// Four pixels' channels, 32-bit (two pixels in each of a and b), as 16 bytes.
UTILGIF_TARGET_AVX inline __m128i Pack16(__m256i a, __m256i b)
{
    return _mm_packus_epi16(_mm_packs_epi32(_mm256_castsi256_si128(a), _mm256_extractf128_si256(a, 1)),
        _mm_packs_epi32(_mm256_castsi256_si128(b), _mm256_extractf128_si256(b, 1)));
}

// The first three bytes of each four, then zeros: four pixels' (b, g, r) in 12 bytes.
UTILGIF_TARGET_AVX inline void Store12(uint8_t* d, __m128i fourPixels)
{
    const __m128i order = _mm_setr_epi8(0, 1, 2, 4, 5, 6, 8, 9, 10, 12, 13, 14, -1, -1, -1, -1);
    const __m128i bgr = _mm_shuffle_epi8(fourPixels, order);
    _mm_storel_epi64(reinterpret_cast<__m128i*>(d), bgr);
    const int32_t last = _mm_extract_epi32(bgr, 2);
    std::memcpy(d + 8, &last, 4);
}

// ToBytes, four pixels at a time.
UTILGIF_TARGET_AVX void ToBytesAvx(const float* acc, int32_t x0, int32_t x1, uint8_t* row)
{
    int32_t x = x0;
    const float* a = acc + static_cast<size_t>(x) * 4;
    uint8_t* d = row + static_cast<size_t>(x) * 3;
    for (; x + 4 <= x1; x += 4, a += 16, d += 12)
        Store12(d, Pack16(ToBytes8(_mm256_loadu_ps(a)), ToBytes8(_mm256_loadu_ps(a + 8))));
    ToBytes(acc, x, x1, row);
}

// Two pixels' (b, g, r, alpha) as ToBytesAlpha finds them, 32-bit; the colour of a pixel whose
// alpha rounds to 0 (divided by that alpha, maybe zero) is cleared later, from its alpha byte.
UTILGIF_TARGET_AVX inline __m256i ToBytesAlpha8(__m256 v)
{
    const __m256 alpha = _mm256_permute_ps(v, 0xFF);
    const __m256i av = ToBytes8(_mm256_mul_ps(alpha, _mm256_set1_ps(255.0f)));
    const __m256i colour = ToBytes8(_mm256_mul_ps(v, _mm256_div_ps(_mm256_set1_ps(1.0f), alpha)));
    return _mm256_castps_si256(_mm256_blend_ps(_mm256_castsi256_ps(colour), _mm256_castsi256_ps(av), 0x88));
}

// ToBytesAlpha, four pixels at a time.
UTILGIF_TARGET_AVX void ToBytesAlphaAvx(const float* acc, int32_t x0, int32_t x1, uint8_t* row, uint8_t* alphaRow)
{
    int32_t x = x0;
    const float* a = acc + static_cast<size_t>(x) * 4;
    uint8_t* d = row + static_cast<size_t>(x) * 3;
    const __m128i spreadAlpha = _mm_setr_epi8(3, 3, 3, 3, 7, 7, 7, 7, 11, 11, 11, 11, 15, 15, 15, 15);
    const __m128i alphas = _mm_setr_epi8(3, 7, 11, 15, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1);
    for (; x + 4 <= x1; x += 4, a += 16, d += 12) {
        const __m128i px = Pack16(ToBytesAlpha8(_mm256_loadu_ps(a)), ToBytesAlpha8(_mm256_loadu_ps(a + 8)));
        const __m128i clear = _mm_cmpeq_epi8(_mm_shuffle_epi8(px, spreadAlpha), _mm_setzero_si128());
        Store12(d, _mm_andnot_si128(clear, px));
        const int32_t four = _mm_cvtsi128_si32(_mm_shuffle_epi8(px, alphas));
        std::memcpy(alphaRow + x, &four, 4);
    }
    ToBytesAlpha(acc, x, x1, row, alphaRow);
}
#endif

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

FilterKernels PickKernels()
{
#if defined(UTILGIF_RESAMPLE_AVX)
    __builtin_cpu_init(); // in case a constructor resamples before the runtime's own has run
    if (__builtin_cpu_supports("avx"))
        return { ExpandIndexedAvx, FilterRowAvx, SumRowsAvx, ToBytesAvx, ToBytesAlphaAvx, 1 };
#endif
    return { ExpandIndexed, FilterRow, SumRows, ToBytes, ToBytesAlpha, 4 };
}

} // namespace

bool CxImage::Crop(int32_t left, int32_t top, int32_t right, int32_t bottom, CxImage* dst)
{
    m_status = CxStatus::Ok;
    if (!IsValid()) {
        m_status = CxStatus::NoImage;
        return false;
    }
    const int32_t x0 = std::max(left, 0);
    const int32_t y0 = std::max(top, 0);
    const int32_t x1 = std::min(right, m_width);
    const int32_t y1 = std::min(bottom, m_height);
    if (x0 >= x1 || y0 >= y1) {
        m_status = CxStatus::InvalidArgument;
        return false;
    }
    const int32_t w = x1 - x0;
    const int32_t h = y1 - y0;
    const size_t bytes = m_bpp / 8;

    std::vector<uint8_t> pixels(static_cast<size_t>(w) * static_cast<size_t>(h) * bytes);
    for (int32_t y = 0; y < h; ++y)
        std::memcpy(&pixels[static_cast<size_t>(y) * w * bytes],
            &m_pixels[(static_cast<size_t>(y + y0) * m_width + x0) * bytes], w * bytes);
    std::vector<uint8_t> alpha;
    if (!m_alpha.empty()) {
        alpha.resize(static_cast<size_t>(w) * static_cast<size_t>(h));
        for (int32_t y = 0; y < h; ++y)
            std::memcpy(&alpha[static_cast<size_t>(y) * w], &m_alpha[static_cast<size_t>(y + y0) * m_width + x0], w);
    }

    CxImage& out = dst != nullptr ? *dst : *this;
    if (&out != this)
        out.AssignAllButPixels(*this);
    out.m_pixels.swap(pixels);
    out.m_alpha.swap(alpha);
    out.m_width = w;
    out.m_height = h;
    out.m_stride = static_cast<uint32_t>(w * bytes);
    out.m_status = CxStatus::Ok;
    return true;
}

bool CxImage::Resample(int32_t newx, int32_t newy, int32_t mode, CxImage* dst)
{
    m_status = CxStatus::Ok;
    const CxStatus size = xkit::CheckSize(newx, newy);
    if (size != CxStatus::Ok || (mode != 0 && mode != 1)) {
        m_status = size != CxStatus::Ok ? size : CxStatus::InvalidArgument;
        return false;
    }
    if (!IsValid()) {
        m_status = CxStatus::NoImage;
        return false;
    }
    const size_t outCount = static_cast<size_t>(newx) * static_cast<size_t>(newy);
    std::vector<uint8_t> pixels;
    std::vector<uint8_t> alpha;
    uint32_t bpp = m_bpp;

    if (mode == 1) {
        const size_t bytes = m_bpp / 8;
        std::vector<int32_t> srcX(static_cast<size_t>(newx));
        for (int32_t x = 0; x < newx; ++x)
            srcX[static_cast<size_t>(x)] = static_cast<int32_t>((int64_t(2 * x + 1) * m_width) / (int64_t(2) * newx));
        pixels.resize(outCount * bytes);
        if (!m_alpha.empty())
            alpha.resize(outCount);
        for (int32_t y = 0; y < newy; ++y) {
            const int32_t sy = static_cast<int32_t>((int64_t(2 * y + 1) * m_height) / (int64_t(2) * newy));
            const uint8_t* srow = &m_pixels[static_cast<size_t>(sy) * m_stride];
            uint8_t* drow = &pixels[static_cast<size_t>(y) * newx * bytes];
            for (int32_t x = 0; x < newx; ++x)
                std::memcpy(drow + x * bytes, srow + srcX[static_cast<size_t>(x)] * bytes, bytes);
            if (!alpha.empty()) {
                const uint8_t* sa = &m_alpha[static_cast<size_t>(sy) * m_width];
                uint8_t* da = &alpha[static_cast<size_t>(y) * newx];
                for (int32_t x = 0; x < newx; ++x)
                    da[x] = sa[srcX[static_cast<size_t>(x)]];
            }
        }
    } else {
        const FilterKernels kernels = PickKernels();
        // Every source pixel as premultiplied (b, g, r, a) floats, a in 0..1.
        bool transparent = !m_alpha.empty();
        float paletteF[256][4];
        if (m_bpp == 8) {
            transparent = false;
            const size_t count = static_cast<size_t>(m_width) * static_cast<size_t>(m_height);
            if (m_transIndex >= 0 && m_transIndex < 256)
                transparent = std::memchr(m_pixels.data(), m_transIndex, count) != nullptr;
            for (int32_t i = 0; i < 256; ++i) {
                const RGBQUAD& q = m_palette[static_cast<size_t>(i)];
                paletteF[i][0] = q.rgbBlue;
                paletteF[i][1] = q.rgbGreen;
                paletteF[i][2] = q.rgbRed;
                paletteF[i][3] = 1.0f;
            }
            if (transparent)
                std::fill_n(paletteF[m_transIndex], 4, 0.0f);
        }
        // A square resized to a square filters alike both ways: one table serves both.
        const Filter horizontal = MakeFilter(m_width, newx);
        const bool sameWays = m_width == m_height && newx == newy;
        const FilterTable vyOwn = sameWays ? FilterTable() : BuildLanczos(m_height, newy);
        const FilterTable& hx = horizontal.table;
        const FilterTable& vy = sameWays ? hx : vyOwn;
        const int32_t taps = hx.taps;
        const float* hxWeights = horizontal.weights.data();
        const size_t rowFloats = static_cast<size_t>(newx) * 4;

        // Scratch rows are left unset: each is read only where it has just been written.
        const std::unique_ptr<float[]> srcRow(new float[static_cast<size_t>(m_width) * 4]);
        // Horizontally filtered source rows, as a ring: output rows use consecutive, rising
        // windows of them.
        const int32_t ringRows = vy.taps;
        const std::unique_ptr<float[]> ring(new float[static_cast<size_t>(ringRows) * rowFloats]);
        // With transparency, each slot holds zeros outside its outputs here (all of them before
        // its first row): a row much like the slot's last one then has little to clear.
        std::vector<std::pair<int32_t, int32_t>> ringWritten(static_cast<size_t>(ringRows), { 0, newx });
        std::vector<int32_t> ringHolds(static_cast<size_t>(ringRows), -1);
        // The outputs [first, second) of each held row that are not all zeros; none for a row
        // that adds nothing to any output row.
        std::vector<std::pair<int32_t, int32_t>> ringShows(static_cast<size_t>(ringRows));
        const std::unique_ptr<float[]> acc(new float[rowFloats]);

        // Clear pixels are zeros, premultiplied: a window wholly left or right of a row's shown
        // pixels (a sticker's margins) sums to zero without being filtered, and a row showing
        // none adds nothing to any output row. Adding a zero changes no sum (a sum that starts
        // at +0 is never -0), so leaving them out is exact. Filters source row sy into out and
        // returns the outputs [first, second) that are not all zeros.
        auto filterRow = [&](int32_t sy, size_t slot) -> std::pair<int32_t, int32_t> {
            float* out = &ring[slot * rowFloats];
            const uint8_t* s = &m_pixels[static_cast<size_t>(sy) * m_stride];
            int32_t firstShown = 0, lastShown = m_width - 1;
            int32_t x0 = 0, x1 = newx;
            if (transparent) {
                const uint8_t* a = m_bpp == 8 ? s : &m_alpha[static_cast<size_t>(sy) * m_width];
                const uint8_t clear = m_bpp == 8 ? static_cast<uint8_t>(m_transIndex) : 0;
                firstShown = FirstNot(a, m_width, clear);
                if (firstShown == m_width)
                    return { 0, 0 }; // the row is all zeros: left unfiltered, never read
                lastShown = LastNot(a, m_width, clear);
                if (hx.rising) {
                    // The windows wholly left of the shown pixels come first, those wholly right
                    // of them last.
                    const int32_t* starts = hx.start.data();
                    x0 = static_cast<int32_t>(std::partition_point(starts, starts + newx, [&](int32_t first) {
                        return first + taps <= firstShown;
                    }) - starts);
                    x1 = static_cast<int32_t>(std::partition_point(starts + x0, starts + newx, [&](int32_t first) {
                        return first <= lastShown;
                    }) - starts);
                    if (x0 == x1)
                        return { 0, 0 }; // no window reads a shown pixel
                    ClearOutside(out, ringWritten[slot], x0, x1);
                    ringWritten[slot] = { x0, x1 };
                } else {
                    firstShown = 0; // every window filtered
                    lastShown = m_width - 1;
                }
            }
            // Only the source pixels that windows not left out read are made.
            const int32_t e0 = std::max(firstShown - taps + 1, 0);
            const int32_t e1 = std::min(lastShown + taps, m_width);
            float* d = srcRow.get() + static_cast<size_t>(e0) * 4;
            if (m_bpp == 8) {
                kernels.expandIndexed(s, paletteF, e0, e1, srcRow.get());
            } else if (transparent) {
                s += static_cast<size_t>(e0) * 3;
                const uint8_t* a = &m_alpha[static_cast<size_t>(sy) * m_width];
                for (int32_t x = e0; x < e1; ++x, d += 4, s += 3) {
                    const float af = a[x] * (1.0f / 255.0f);
                    d[0] = s[0] * af;
                    d[1] = s[1] * af;
                    d[2] = s[2] * af;
                    d[3] = af;
                }
            } else {
                s += static_cast<size_t>(e0) * 3;
                int32_t x = e0;
#if defined(UTILGIF_RESAMPLE_SSE2)
                // Four bytes at a time, the fourth belonging to the next pixel: the alpha lane of
                // an opaque picture is never read back. The last pixel stays scalar so nothing
                // past the row is touched.
                const __m128i zero = _mm_setzero_si128();
                for (; x + 1 < e1; ++x, d += 4, s += 3) {
                    uint32_t four;
                    std::memcpy(&four, s, 4);
                    const __m128i bytes = _mm_unpacklo_epi8(_mm_cvtsi32_si128(int32_t(four)), zero);
                    _mm_storeu_ps(d, _mm_cvtepi32_ps(_mm_unpacklo_epi16(bytes, zero)));
                }
#endif
                for (; x < e1; ++x, d += 4, s += 3) {
                    d[0] = s[0];
                    d[1] = s[1];
                    d[2] = s[2];
                    d[3] = 1.0f;
                }
            }
            kernels.filterRow(hx, hxWeights, srcRow.get(), x0, x1, out);
            return { x0, x1 };
        };

        bpp = 24;
        pixels.resize(outCount * 3);
        if (transparent)
            alpha.resize(outCount);
        // The source rows an output row reads, with their weights (spread four times each for
        // SumRows), zero-weight taps and rows adding nothing left out.
        std::vector<const float*> rows(static_cast<size_t>(vy.taps));
        std::vector<float> rowWeights(static_cast<size_t>(vy.taps) * 4);
        for (int32_t y = 0; y < newy; ++y) {
            const int32_t start = vy.start[static_cast<size_t>(y)];
            const float* w = &vy.weights[static_cast<size_t>(y) * vy.taps];
            size_t used = 0;
            int32_t x0 = newx, x1 = 0; // the outputs any used row shows
            // Row start + k is held in slot (start + k) % ringRows, stepped without a division.
            size_t slot = static_cast<size_t>(start % ringRows);
            for (int32_t k = 0; k < vy.taps; ++k, slot = slot + 1 == static_cast<size_t>(ringRows) ? 0 : slot + 1) {
                if (w[k] == 0.0f)
                    continue;
                const int32_t sy = start + k;
                float* row = &ring[slot * rowFloats];
                if (ringHolds[slot] != sy) {
                    ringShows[slot] = filterRow(sy, slot);
                    ringHolds[slot] = sy;
                }
                const std::pair<int32_t, int32_t> shows = ringShows[slot];
                if (shows.first == shows.second)
                    continue;
                x0 = std::min(x0, shows.first);
                x1 = std::max(x1, shows.second);
                rows[used] = row;
                std::fill_n(&rowWeights[used * kernels.rowWeightCopies], kernels.rowWeightCopies, w[k]);
                ++used;
            }
            // Outside [x0, x1), and in a row that uses none, every sum is zero and so is every
            // byte: the buffers already hold those.
            if (used == 0)
                continue;
            uint8_t* d = &pixels[static_cast<size_t>(y) * newx * 3];
            uint8_t* da = transparent ? &alpha[static_cast<size_t>(y) * newx] : nullptr;
            const size_t i0 = static_cast<size_t>(x0) * 4, i1 = static_cast<size_t>(x1) * 4;
            kernels.sumRows(rows.data(), rowWeights.data(), used, i0, i1, acc.get());
            if (transparent)
                kernels.toBytesAlpha(acc.get(), x0, x1, d, da);
            else
                kernels.toBytes(acc.get(), x0, x1, d);
        }
    }

    CxImage& out = dst != nullptr ? *dst : *this;
    if (&out != this)
        out.AssignAllButPixels(*this);
    out.m_pixels.swap(pixels);
    out.m_alpha.swap(alpha);
    out.m_width = newx;
    out.m_height = newy;
    out.m_bpp = bpp;
    out.m_stride = static_cast<uint32_t>(newx) * (bpp / 8);
    if (bpp == 24) {
        out.m_palette.clear();
        out.m_numColors = 0;
    }
    out.m_status = CxStatus::Ok;
    return true;
}

namespace {

// Exact colour -> index of an indexed picture's opaque entries (lowest index for duplicates).
class PaletteLookup {
public:
    PaletteLookup(const RGBQUAD* palette, uint32_t count, int32_t transIndex)
    {
        for (uint32_t i = count; i-- > 0;)
            if (static_cast<int32_t>(i) != transIndex)
                m_map[Key(palette[i])] = static_cast<uint8_t>(i);
    }
    bool Find(RGBQUAD c, uint8_t& index) const
    {
        const auto it = m_map.find(Key(c));
        if (it == m_map.end())
            return false;
        index = it->second;
        return true;
    }

private:
    static uint32_t Key(RGBQUAD c) { return uint32_t(c.rgbRed) << 16 | uint32_t(c.rgbGreen) << 8 | c.rgbBlue; }
    std::unordered_map<uint32_t, uint8_t> m_map;
};

// The part of a destination that a picture drawn with its top-left corner at (x, y) covers.
struct DrawnArea {
    DrawnArea(int32_t x, int32_t y, int32_t srcWidth, int32_t srcHeight, int32_t dstWidth, int32_t dstHeight)
        : x0(std::max(x, 0))
        , y0(std::max(y, 0))
        , x1(static_cast<int32_t>(std::clamp<int64_t>(int64_t(x) + srcWidth, 0, dstWidth)))
        , y1(static_cast<int32_t>(std::clamp<int64_t>(int64_t(y) + srcHeight, 0, dstHeight)))
    {
    }
    bool Empty() const { return x0 >= x1 || y0 >= y1; }

    int32_t x0, y0, x1, y1;
};

} // namespace

bool CxImage::MixFrom(const CxImage& src, int32_t x, int32_t y)
{
    m_status = CxStatus::Ok;
    if (&src == this) {
        // Drawing a picture into itself reads pixels it has just written: draw from a copy.
        const CxImage copy(src);
        return MixFrom(copy, x, y);
    }
    if (!IsValid() || !src.IsValid()) {
        m_status = CxStatus::NoImage;
        return false;
    }
    const DrawnArea area(x, y, src.m_width, src.m_height, m_width, m_height);
    if (area.Empty())
        return true; // nothing of src lands on this picture
    const int32_t x0 = area.x0, y0 = area.y0, x1 = area.x1, y1 = area.y1;

    if (m_bpp == 8) {
        // Stay indexed only when every drawn pixel is opaque and already in the palette.
        const PaletteLookup lookup(m_palette.data(), m_numColors, m_transIndex);
        // Looked up once: the drawn area's new indices, or the old ones where src is transparent.
        std::vector<uint8_t> drawn(static_cast<size_t>(x1 - x0) * static_cast<size_t>(y1 - y0));
        bool fits = true;
        size_t k = 0;
        for (int32_t dy = y0; dy < y1 && fits; ++dy)
            for (int32_t dx = x0; dx < x1 && fits; ++dx, ++k) {
                const RGBQUAD c = src.GetPixelColor(dx - x, dy - y, true);
                const uint8_t old = m_pixels[static_cast<size_t>(dy) * m_width + dx];
                drawn[k] = old;
                fits = c.rgbReserved == 0 || (c.rgbReserved == 255 && lookup.Find(c, drawn[k]));
            }
        if (fits) {
            k = 0;
            for (int32_t dy = y0; dy < y1; ++dy)
                for (int32_t dx = x0; dx < x1; ++dx)
                    m_pixels[static_cast<size_t>(dy) * m_width + dx] = drawn[k++];
            return true;
        }
        IncreaseBpp(24);
        m_status = CxStatus::Ok;
    }

    for (int32_t dy = y0; dy < y1; ++dy)
        for (int32_t dx = x0; dx < x1; ++dx) {
            const RGBQUAD c = src.GetPixelColor(dx - x, dy - y, true);
            const uint32_t a = c.rgbReserved;
            if (a == 0)
                continue;
            const size_t pos = static_cast<size_t>(dy) * m_width + dx;
            uint8_t* p = &m_pixels[pos * 3];
            if (a == 255) {
                p[0] = c.rgbBlue;
                p[1] = c.rgbGreen;
                p[2] = c.rgbRed;
                if (!m_alpha.empty())
                    m_alpha[pos] = 255;
                continue;
            }
            // Source over destination, straight (not premultiplied) colours.
            const uint32_t da = m_alpha.empty() ? 255 : m_alpha[pos];
            const uint32_t outA255 = a * 255 + da * (255 - a); // alpha x 255
            auto blend = [&](uint32_t s, uint32_t d) {
                return static_cast<uint8_t>((s * a * 255 + d * da * (255 - a) + outA255 / 2) / outA255);
            };
            p[0] = blend(c.rgbBlue, p[0]);
            p[1] = blend(c.rgbGreen, p[1]);
            p[2] = blend(c.rgbRed, p[2]);
            if (!m_alpha.empty())
                m_alpha[pos] = static_cast<uint8_t>((outA255 + 127) / 255);
        }
    return true;
}

bool CxImage::CopyPixelsFrom(const CxImage& src, int32_t x, int32_t y)
{
    m_status = CxStatus::Ok;
    if (&src == this) {
        // Drawing a picture into itself reads pixels it has just written: draw from a copy.
        const CxImage copy(src);
        return CopyPixelsFrom(copy, x, y);
    }
    if (!IsValid() || !src.IsValid()) {
        m_status = CxStatus::NoImage;
        return false;
    }
    const DrawnArea area(x, y, src.m_width, src.m_height, m_width, m_height);
    if (area.Empty())
        return true;
    const int32_t x0 = area.x0, y0 = area.y0, x1 = area.x1, y1 = area.y1;
    const int32_t w = static_cast<int32_t>(x1 - x0);
    const int32_t sx0 = x0 - x;

    if (m_bpp == 24) {
        for (int32_t dy = y0; dy < y1; ++dy) {
            uint8_t* d = &m_pixels[(static_cast<size_t>(dy) * m_width + x0) * 3];
            const size_t srow = static_cast<size_t>(dy - y) * src.m_width + sx0;
            if (src.m_bpp == 24) {
                std::memcpy(d, &src.m_pixels[srow * 3], static_cast<size_t>(w) * 3);
            } else {
                const uint8_t* s = &src.m_pixels[srow];
                for (int32_t i = 0; i < w; ++i, d += 3) {
                    const RGBQUAD& q = src.m_palette[s[i]];
                    d[0] = q.rgbBlue;
                    d[1] = q.rgbGreen;
                    d[2] = q.rgbRed;
                }
            }
        }
        return true;
    }

    // Indexed destination: the nearest entry of each colour, remembered per source index, or
    // for a 24-bit source found by one finder over the destination's palette.
    if (src.m_bpp == 8) {
        uint8_t map[256];
        for (int32_t i = 0; i < 256; ++i)
            map[i] = GetNearestIndex(src.m_palette[static_cast<size_t>(i)]);
        for (int32_t dy = y0; dy < y1; ++dy) {
            uint8_t* d = &m_pixels[static_cast<size_t>(dy) * m_width + x0];
            const uint8_t* s = &src.m_pixels[static_cast<size_t>(dy - y) * src.m_width + sx0];
            for (int32_t i = 0; i < w; ++i)
                d[i] = map[s[i]];
        }
        return true;
    }
    if (m_numColors == 0)
        return true; // no entry to choose: pixels stay 0, as GetNearestIndex gives
    xkit::NearestFinder finder(m_palette.data(), m_numColors, -1);
    for (int32_t dy = y0; dy < y1; ++dy) {
        uint8_t* d = &m_pixels[static_cast<size_t>(dy) * m_width + x0];
        const uint8_t* s = &src.m_pixels[(static_cast<size_t>(dy - y) * src.m_width + sx0) * 3];
        for (int32_t i = 0; i < w; ++i, s += 3)
            d[i] = finder.Find(s[2], s[1], s[0]);
    }
    return true;
}
