#include <UtilGif/kit/src/resample/kernels.h>

#include <algorithm>
#include <cstring>

#if defined(XKIT_SSE2)
#include <emmintrin.h>
#endif
#if defined(XKIT_AVX_DISPATCH)
#include <immintrin.h>
#endif

#include <UtilGif/kit/src/pixels.h>

namespace xkit::resample {

namespace {

#if defined(XKIT_SSE2)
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

// out = sum of w[k] x pixel k, over `taps` pixels of four floats each; w is spread (four copies
// of each weight) where SSE2 is used, plain otherwise. One pixel fits one SSE register; two
// accumulators halve the chain of dependent additions.
inline void FilterPixel(const float* w, const float* p, int32_t taps, float* out)
{
#if defined(XKIT_SSE2)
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

// --- The kernels of the filter, SSE2 (or plain) and AVX, alike in what they take ---------------
// src holds a source row as premultiplied (b, g, r, a) floats; rows of floats are four per pixel.

// Pixels [x0, x1) of the 8-bit row s through the palette as floats.
void ExpandIndexed(const uint8_t* s, const float (*paletteF)[4], int32_t x0, int32_t x1, float* src)
{
    float* d = src + static_cast<size_t>(x0) * 4;
    for (int32_t x = x0; x < x1; ++x, d += 4)
#if defined(XKIT_SSE2)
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
#if defined(XKIT_SSE2)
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
#if defined(XKIT_SSE2)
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
#if defined(XKIT_SSE2)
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
#if defined(XKIT_SSE2)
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

#if defined(XKIT_AVX_DISPATCH)
// Palette entries a and b, one after the other.
XKIT_TARGET_AVX inline __m256 TwoEntries(const float (*paletteF)[4], uint8_t a, uint8_t b)
{
    return _mm256_insertf128_ps(_mm256_castps128_ps256(_mm_loadu_ps(paletteF[a])), _mm_loadu_ps(paletteF[b]), 1);
}

// ExpandIndexed, four pixels a turn: the loop's own steps cost about as much as a pixel.
XKIT_TARGET_AVX void ExpandIndexedAvx(const uint8_t* s, const float (*paletteF)[4], int32_t x0, int32_t x1, float* src)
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
XKIT_TARGET_AVX void FilterRowAvxOf(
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
XKIT_TARGET_AVX void FilterSharedAvx(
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

XKIT_TARGET_AVX void FilterRowAvx(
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
XKIT_TARGET_AVX inline void SumRowsBlockAvx(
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
XKIT_TARGET_AVX void SumRowsAvx(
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
XKIT_TARGET_AVX inline __m256i ToBytes8(__m256 v)
{
    const __m256 clamped = _mm256_min_ps(_mm256_max_ps(v, _mm256_setzero_ps()), _mm256_set1_ps(255.0f));
    return _mm256_cvttps_epi32(_mm256_add_ps(clamped, _mm256_set1_ps(0.5f)));
}

// Four pixels' channels, 32-bit (two pixels in each of a and b), as 16 bytes.
XKIT_TARGET_AVX inline __m128i Pack16(__m256i a, __m256i b)
{
    return _mm_packus_epi16(_mm_packs_epi32(_mm256_castsi256_si128(a), _mm256_extractf128_si256(a, 1)),
        _mm_packs_epi32(_mm256_castsi256_si128(b), _mm256_extractf128_si256(b, 1)));
}

// The first three bytes of each four, then zeros: four pixels' (b, g, r) in 12 bytes.
XKIT_TARGET_AVX inline void Store12(uint8_t* d, __m128i fourPixels)
{
    const __m128i order = _mm_setr_epi8(0, 1, 2, 4, 5, 6, 8, 9, 10, 12, 13, 14, -1, -1, -1, -1);
    const __m128i bgr = _mm_shuffle_epi8(fourPixels, order);
    _mm_storel_epi64(reinterpret_cast<__m128i*>(d), bgr);
    const int32_t last = _mm_extract_epi32(bgr, 2);
    std::memcpy(d + 8, &last, 4);
}

// ToBytes, four pixels at a time.
XKIT_TARGET_AVX void ToBytesAvx(const float* acc, int32_t x0, int32_t x1, uint8_t* row)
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
XKIT_TARGET_AVX inline __m256i ToBytesAlpha8(__m256 v)
{
    const __m256 alpha = _mm256_permute_ps(v, 0xFF);
    const __m256i av = ToBytes8(_mm256_mul_ps(alpha, _mm256_set1_ps(255.0f)));
    const __m256i colour = ToBytes8(_mm256_mul_ps(v, _mm256_div_ps(_mm256_set1_ps(1.0f), alpha)));
    return _mm256_castps_si256(_mm256_blend_ps(_mm256_castsi256_ps(colour), _mm256_castsi256_ps(av), 0x88));
}

// ToBytesAlpha, four pixels at a time.
XKIT_TARGET_AVX void ToBytesAlphaAvx(const float* acc, int32_t x0, int32_t x1, uint8_t* row, uint8_t* alphaRow)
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

} // namespace

Filter MakeFilter(int32_t inSize, int32_t outSize)
{
    Filter f;
    f.table = BuildLanczos(inSize, outSize);
#if defined(XKIT_SSE2)
    f.weights = SpreadWeights(f.table);
#else
    f.weights = f.table.weights;
#endif
    return f;
}

int32_t FirstNot(const uint8_t* s, int32_t n, uint8_t clear)
{
    int32_t i = 0;
#if defined(XKIT_SSE2)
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

int32_t LastNot(const uint8_t* s, int32_t n, uint8_t clear)
{
    int32_t i = n;
#if defined(XKIT_SSE2)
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

void ClearOutside(float* row, std::pair<int32_t, int32_t> had, int32_t x0, int32_t x1)
{
    const int32_t leftEnd = std::min(had.second, x0);
    if (had.first < leftEnd)
        std::fill(row + static_cast<size_t>(had.first) * 4, row + static_cast<size_t>(leftEnd) * 4, 0.0f);
    const int32_t rightStart = std::max(had.first, x1);
    if (rightStart < had.second)
        std::fill(row + static_cast<size_t>(rightStart) * 4, row + static_cast<size_t>(had.second) * 4, 0.0f);
}

FilterKernels PickKernels()
{
#if defined(XKIT_AVX_DISPATCH)
    __builtin_cpu_init(); // in case a constructor resamples before the runtime's own has run
    if (__builtin_cpu_supports("avx"))
        return { ExpandIndexedAvx, FilterRowAvx, SumRowsAvx, ToBytesAvx, ToBytesAlphaAvx, 1 };
#endif
    return { ExpandIndexed, FilterRow, SumRows, ToBytes, ToBytesAlpha, 4 };
}

} // namespace xkit::resample
