// Resampling: centre sampling, and a separable Lanczos-3 filter on premultiplied alpha.

#include <UtilGif/kit/ximage.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <utility>
#include <vector>

#include <UtilGif/kit/src/pixels.h>
#include <UtilGif/kit/src/resample/kernels.h>
#include <UtilGif/kit/src/resample/lanczos.h>
#if defined(XKIT_SSE2)
#include <emmintrin.h>
#endif

using namespace xkit::resample;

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
#if defined(XKIT_SSE2)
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
