/*
 * Paints one decoded image row onto the canvas, giving each non-transparent pixel both a colour
 * and a tag. The row is clipped first; with SSE2, full groups of sixteen go through registers and
 * the scalar loop takes the remainder, otherwise the scalar loop takes it all. Both paths must
 * agree, since ToIndexed later trusts a tag in place of its colour.
 */
#include <UtilGif/kit/src/gif_decode/canvas.h>

#include <algorithm>
#include <cstdint>

#include <UtilGif/kit/src/simd.h>
#if defined(XKIT_SSE2)
#include <emmintrin.h>
#endif

namespace xkit::gif {

void DrawRow(
    Canvas& cv, const Table& t, int32_t transIndex, int32_t left, int32_t y, const uint8_t* line, int32_t width)
{
    if (y < 0 || y >= cv.height)
        return;
    const int32_t x0 = std::max(left, 0);
    // Summed in 64 bits so a large left plus width cannot overflow. With left -3, width 10 and a
    // canvas 5 wide, x runs 0 to 5 and src starts at line + 3.
    const int32_t x1 = static_cast<int32_t>(std::min<int64_t>(int64_t(left) + width, cv.width));
    if (x0 >= x1)
        return;
    // Set even if every pixel proves transparent: empty may be false needlessly, but never true
    // over drawn pixels.
    cv.empty = false;
    const size_t row = static_cast<size_t>(y) * static_cast<size_t>(cv.width);
    const uint8_t* src = line + (x0 - left);
    uint32_t* rgba = cv.rgba.data() + row;
    uint32_t* tag = cv.tag.data() + row;
    // The low eight bits stay free for the index: id 3 with index 5 gives 0x305.
    const uint32_t base = t.id << 8;
    int32_t x = x0;
#if defined(XKIT_SSE2)
    {
        // Sixteen pixels at a time: none drawn (all transparent) is skipped, and the tags are
        // made in registers; the colours need a table look-up each.
        const __m128i trans = _mm_set1_epi8(static_cast<char>(transIndex));
        // Cast to a byte, -1 equals index 255, so without this mask an image with no transparent
        // index would lose its 255 pixels.
        const __m128i hasTrans = transIndex >= 0 ? _mm_cmpeq_epi8(trans, trans) : _mm_setzero_si128();
        const __m128i vbase = _mm_set1_epi32(static_cast<int32_t>(base));
        const __m128i zero = _mm_setzero_si128();
        for (; x + 16 <= x1; x += 16, src += 16) {
            const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(src));
            const __m128i keep = _mm_and_si128(_mm_cmpeq_epi8(v, trans), hasTrans);
            const int kept = _mm_movemask_epi8(keep);
            if (kept == 0xFFFF)
                continue;
            const __m128i lo = _mm_unpacklo_epi8(v, zero), hi = _mm_unpackhi_epi8(v, zero);
            __m128i tags[4] = { _mm_or_si128(_mm_unpacklo_epi16(lo, zero), vbase),
                _mm_or_si128(_mm_unpackhi_epi16(lo, zero), vbase), _mm_or_si128(_mm_unpacklo_epi16(hi, zero), vbase),
                _mm_or_si128(_mm_unpackhi_epi16(hi, zero), vbase) };
            __m128i* at = reinterpret_cast<__m128i*>(tag + x);
            // A pointer of its own: indexing rgba by x + j widens the sum for every pixel.
            uint32_t* const colours = rgba + x;
            if (kept == 0) {
                for (int j = 0; j < 4; ++j)
                    _mm_storeu_si128(at + j, tags[j]);
                for (int j = 0; j < 16; ++j)
                    colours[j] = t.rgba[src[j]];
                continue;
            }
            // Pairing the mask with itself widens each 0xFF byte to a full 32-bit lane, matching
            // the tags.
            const __m128i klo = _mm_unpacklo_epi8(keep, keep), khi = _mm_unpackhi_epi8(keep, keep);
            const __m128i keeps[4] = { _mm_unpacklo_epi16(klo, klo), _mm_unpackhi_epi16(klo, klo),
                _mm_unpacklo_epi16(khi, khi), _mm_unpackhi_epi16(khi, khi) };
            for (int j = 0; j < 4; ++j) {
                const __m128i old = _mm_loadu_si128(at + j);
                const __m128i drawn = _mm_andnot_si128(keeps[j], tags[j]);
                _mm_storeu_si128(at + j, _mm_or_si128(_mm_and_si128(keeps[j], old), drawn));
            }
            for (int j = 0; j < 16; ++j)
                colours[j] = src[j] == transIndex ? colours[j] : t.rgba[src[j]];
        }
    }
#endif
    // Selects rather than branches: frames that keep scattered pixels of the one before are common.
    for (; x < x1; ++x, ++src) {
        const uint8_t v = *src;
        // Compared as int, so a transIndex of -1 matches no byte.
        const bool keep = v == transIndex;
        rgba[x] = keep ? rgba[x] : t.rgba[v];
        tag[x] = keep ? tag[x] : (base | v);
    }
}

} // namespace xkit::gif
