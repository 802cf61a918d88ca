#pragma once

// The last stage of colour reduction: each pixel onto a palette index, without diffusion or with
// serpentine Floyd-Steinberg diffusion that carries only visible errors and never crosses
// transparent pixels.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <vector>

#include <UtilGif/kit/src/simd.h>
#if defined(XKIT_SSE2)
#include <emmintrin.h>
#endif

#include <UtilGif/kit/src/pixels.h>
#include <UtilGif/kit/ximage.h>

namespace xkit {

// How the mapping spreads each pixel's error onto the pixels after it. A choice added here must
// say, in MapPixels and CarriesNothing, how it maps and when its mapping changes nothing.
enum class Diffusion : uint8_t {
    None, // each pixel onto the entry nearest its own colour
    FloydSteinberg, // serpentine, past a dead zone and capped, never across transparent pixels
};
// Every choice: the tests hold each to what the shortcut assumes of it.
constexpr Diffusion kEveryDiffusion[] = { Diffusion::None, Diffusion::FloydSteinberg };

// The error a pixel takes from its neighbours (accumulated in 1/16 units), less a dead zone
// and capped. Errors within the dead zone are steps too small to see: carrying them only adds
// noise to flat areas and costs PSNR. Larger ones, where the palette is coarse (gradients), are
// spread to break up banding; the cap keeps an error the palette cannot absorb from running
// along the row.
constexpr int32_t kDeadZone = 4;
// Past this (in levels) an error is one the palette cannot absorb.
constexpr int32_t kMaxCarriedError = 32;
inline int32_t Carried(int32_t sixteenths)
{
    const int32_t v = (sixteenths + 8) >> 4;
    const int32_t outside = v > kDeadZone ? v - kDeadZone : (v < -kDeadZone ? v + kDeadZone : 0);
    return std::clamp(outside, -kMaxCarriedError, kMaxCarriedError);
}

// Whether an error (r, g, b) passes the dead zone on some channel.
inline bool Loud(const int16_t* e)
{
    const auto outside = [](int32_t v) { return v > kDeadZone || v < -kDeadZone; };
    return outside(e[0]) || outside(e[1]) || outside(e[2]);
}

// CarriesNothing for Floyd-Steinberg. Exact, by induction along the serpentine scan: while
// nothing has been carried, the errors a pixel takes are its neighbours' own, and a sum within
// the dead zone carries nothing on. Only the pixels that a loud one passes to need their sums
// checked: the others take at most 16 sixteenths of kDeadZone.
template <typename Own>
bool FloydSteinbergCarriesNothing(int32_t width, int32_t height, Own&& own, const std::vector<size_t>& loud)
{
    constexpr int32_t kLow = -16 * kDeadZone - 8, kHigh = 16 * kDeadZone + 7; // what Carried drops
    const auto inside = [&](int32_t x) { return x >= 0 && x < width; };
    // The errors that (x, y) takes on each channel, in sixteenths, if nothing was carried
    // before it: 7 from the pixel before it in its row, and 3, 5 and 1 from the three above it,
    // the row above having run the other way.
    const auto quiet = [&](int32_t x, int32_t y) {
        if (own(x, y) == nullptr)
            return true;
        const int32_t back = (y & 1) == 0 ? -1 : 1;
        int32_t sum[3] = { 0, 0, 0 };
        const auto take = [&](int32_t gx, int32_t gy, int32_t weight) {
            const int16_t* e = inside(gx) && gy >= 0 ? own(gx, gy) : nullptr;
            if (e != nullptr)
                for (int ch = 0; ch < 3; ++ch)
                    sum[ch] += weight * e[ch];
        };
        take(x + back, y, 7);
        take(x + back, y - 1, 3);
        take(x, y - 1, 5);
        take(x - back, y - 1, 1);
        for (int ch = 0; ch < 3; ++ch)
            if (sum[ch] < kLow || sum[ch] > kHigh)
                return false;
        return true;
    };
    for (const size_t at : loud) {
        const int32_t x = int32_t(at % size_t(width)), y = int32_t(at / size_t(width));
        const int32_t ahead = (y & 1) == 0 ? 1 : -1;
        if ((inside(x + ahead) && !quiet(x + ahead, y))
            || (y + 1 < height
                && ((inside(x - ahead) && !quiet(x - ahead, y + 1)) || !quiet(x, y + 1)
                    || (inside(x + ahead) && !quiet(x + ahead, y + 1)))))
            return false;
    }
    return true;
}

// Whether MapPixels with `diffusion` would leave every pixel on the entry of its own colour, so
// that the mapping may look each colour up once instead. own(x, y): that entry's error (r, g, b)
// for a visible pixel, null for a transparent one; `loud`: the positions (y * width + x) of the
// visible pixels whose error is Loud. A choice that does not answer here never takes the shortcut.
template <typename Own>
bool CarriesNothing(Diffusion diffusion, int32_t width, int32_t height, Own&& own, const std::vector<size_t>& loud)
{
    switch (diffusion) {
    case Diffusion::None:
        return true;
    case Diffusion::FloydSteinberg:
        return FloydSteinbergCarriesNothing(width, height, own, loud);
    }
    return false;
}

#if defined(XKIT_SSE2)
constexpr bool kVectorDiffusion = true;
#else
constexpr bool kVectorDiffusion = false;
#endif

// Maps 24-bit pixels onto indices with the given finder, find(position, r, g, b), over a
// palette of 256 entries; transparent pixels (when `transparency` is set) take transIndex and
// neither take nor pass on diffusion error.
// `vector`: diffusion by the SSE2 code (where the build has it) rather than the plain code; the
// two give the same indices.
template <typename Finder>
void MapPixels(const uint8_t* bgr, const uint8_t* alpha, int32_t width, int32_t height, bool transparency,
    uint8_t transIndex, const RGBQUAD* palette, Diffusion diffusion, Finder&& find, uint8_t* out,
    [[maybe_unused]] bool vector = kVectorDiffusion)
{
    auto isClear = [&](size_t pos) { return transparency && alpha[pos] < kAlphaThreshold; };
    switch (diffusion) {
    case Diffusion::None: {
        const size_t count = size_t(width) * size_t(height);
        for (size_t i = 0; i < count; ++i)
            out[i] = isClear(i) ? transIndex : find(i, bgr[i * 3 + 2], bgr[i * 3 + 1], bgr[i * 3]);
        return;
    }
    case Diffusion::FloydSteinberg:
        break;
    }
#if defined(XKIT_SSE2)
    if (vector) {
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
        const __m128i half = _mm_set1_epi16(8), dead = _mm_set1_epi16(kDeadZone),
                      cap = _mm_set1_epi16(kMaxCarriedError);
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
                const __m128i outside
                    = _mm_sub_epi16(v, _mm_min_epi16(_mm_max_epi16(v, _mm_sub_epi16(zero, dead)), dead));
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
        return;
    }
#endif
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
}

} // namespace xkit
