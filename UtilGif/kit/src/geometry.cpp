// Geometry: cropping, resampling (centre sampling and a separable Lanczos-3 filter on
// premultiplied alpha), and drawing one picture into another.

#include <UtilGif/kit/ximage.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <unordered_map>

#if defined(__SSE2__) || defined(_M_X64)
#include <emmintrin.h>
#endif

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
struct FilterTable
{
    int32_t taps = 0;
    std::vector<int32_t> start;
    std::vector<float> weights;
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
    for (int32_t i = 0; i < outSize; ++i) {
        const double centre = (i + 0.5) * scale;
        int32_t lo = static_cast<int32_t>(std::floor(centre - support));
        int32_t hi = static_cast<int32_t>(std::ceil(centre + support));
        lo = std::max(lo, 0);
        hi = std::min(hi, inSize);
        double sum = 0.0;
        for (int32_t j = lo; j < hi; ++j) {
            w[static_cast<size_t>(j - lo)] = Lanczos3((j + 0.5 - centre) / fscale);
            sum += w[static_cast<size_t>(j - lo)];
        }
        if (sum == 0.0) {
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
        float* out = &table.weights[static_cast<size_t>(i) * static_cast<size_t>(table.taps)];
        for (int32_t j = lo; j < hi; ++j)
            out[j - first] = static_cast<float>(w[static_cast<size_t>(j - lo)] / sum);
    }
    return table;
}

#if defined(__SSE2__) || defined(_M_X64)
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

// The tables of the last sizes asked for, one per direction: the frames of an animation all
// resize alike, and the weights (a sine or two each) cost as much as a small frame's filtering.
struct CachedTable
{
    int32_t inSize = 0, outSize = 0;
    FilterTable table;
    std::vector<float> spread;  // SpreadWeights of it, where SSE2 is used
};

const CachedTable& Lanczos(int32_t inSize, int32_t outSize, int direction)
{
    thread_local CachedTable cache[2];
    CachedTable& c = cache[direction];
    if (c.inSize != inSize || c.outSize != outSize) {
        c.inSize = 0;  // stays invalid if building throws
        c.table = BuildLanczos(inSize, outSize);
#if defined(__SSE2__) || defined(_M_X64)
        c.spread = SpreadWeights(c.table);
#endif
        c.inSize = inSize;
        c.outSize = outSize;
    }
    return c;
}

// out = sum of w[k] x pixel k, over `taps` pixels of four floats each; w is spread (four copies
// of each weight) where SSE2 is used, plain otherwise. One pixel fits one SSE register; two
// accumulators halve the chain of dependent additions.
inline void FilterPixel(const float* w, const float* p, int32_t taps, float* out)
{
#if defined(__SSE2__) || defined(_M_X64)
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
    float a[4] = {0.0f, 0.0f, 0.0f, 0.0f};
    for (int32_t k = 0; k < taps; ++k)
        for (int c = 0; c < 4; ++c)
            a[c] += w[k] * p[k * 4 + c];
    std::memcpy(out, a, sizeof(a));
#endif
}

inline uint8_t ToByte(float v)
{
    v = v < 0.0f ? 0.0f : (v > 255.0f ? 255.0f : v);
    return static_cast<uint8_t>(v + 0.5f);
}

}  // namespace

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
                const bool clear = transparent && i == m_transIndex;
                paletteF[i][0] = clear ? 0.0f : q.rgbBlue;
                paletteF[i][1] = clear ? 0.0f : q.rgbGreen;
                paletteF[i][2] = clear ? 0.0f : q.rgbRed;
                paletteF[i][3] = clear ? 0.0f : 1.0f;
            }
        }
        const CachedTable& hxCached = Lanczos(m_width, newx, 0);
        const FilterTable& hx = hxCached.table;
        const FilterTable& vy = Lanczos(m_height, newy, 1).table;
        const int32_t taps = hx.taps;
#if defined(__SSE2__) || defined(_M_X64)
        const std::vector<float>& hxWeights = hxCached.spread;
        const size_t hxStride = size_t(taps) * 4;
#else
        const std::vector<float>& hxWeights = hx.weights;
        const size_t hxStride = size_t(taps);
#endif
        const size_t rowFloats = static_cast<size_t>(newx) * 4;

        std::vector<float> srcRow(static_cast<size_t>(m_width) * 4);
        // Horizontally filtered source rows, as a ring: output rows use consecutive, rising
        // windows of them.
        const int32_t ringRows = vy.taps;
        std::vector<float> ring(static_cast<size_t>(ringRows) * rowFloats);
        std::vector<int32_t> ringHolds(static_cast<size_t>(ringRows), -1);
        std::vector<uint8_t> ringShows(static_cast<size_t>(ringRows), 0);  // the row is not all zeros
        std::vector<float> acc(rowFloats);

        // Clear pixels are zeros, premultiplied: a window left or right of a row's shown pixels
        // (a sticker's margins) sums to zero without being filtered, and a row showing none
        // adds nothing to any output row. Adding a zero changes no sum, so skipping it is exact.
        auto filterRow = [&](int32_t sy, float* out) {
            const uint8_t* s = &m_pixels[static_cast<size_t>(sy) * m_stride];
            int32_t firstShown = 0, lastShown = m_width - 1;
            if (transparent) {
                const uint8_t* a = m_bpp == 8 ? s : &m_alpha[static_cast<size_t>(sy) * m_width];
                const int32_t clear = m_bpp == 8 ? m_transIndex : 0;
                while (firstShown < m_width && a[firstShown] == clear)
                    ++firstShown;
                if (firstShown == m_width)
                    return false;  // the row is all zeros: left unfiltered, never read
                while (a[lastShown] == clear)
                    --lastShown;
            }
            float* d = srcRow.data();
            if (m_bpp == 8) {
                for (int32_t x = 0; x < m_width; ++x, d += 4)
#if defined(__SSE2__) || defined(_M_X64)
                    _mm_storeu_ps(d, _mm_loadu_ps(paletteF[s[x]]));
#else
                    std::memcpy(d, paletteF[s[x]], sizeof(paletteF[0]));
#endif
            } else if (transparent) {
                const uint8_t* a = &m_alpha[static_cast<size_t>(sy) * m_width];
                for (int32_t x = 0; x < m_width; ++x, d += 4, s += 3) {
                    const float af = a[x] * (1.0f / 255.0f);
                    d[0] = s[0] * af;
                    d[1] = s[1] * af;
                    d[2] = s[2] * af;
                    d[3] = af;
                }
            } else {
                int32_t x = 0;
#if defined(__SSE2__) || defined(_M_X64)
                // Four bytes at a time, the fourth belonging to the next pixel: the alpha lane of
                // an opaque picture is never read back. The last pixel stays scalar so nothing
                // past the row is touched.
                const __m128i zero = _mm_setzero_si128();
                for (; x + 1 < m_width; ++x, d += 4, s += 3) {
                    uint32_t four;
                    std::memcpy(&four, s, 4);
                    const __m128i bytes = _mm_unpacklo_epi8(_mm_cvtsi32_si128(int32_t(four)), zero);
                    _mm_storeu_ps(d, _mm_cvtepi32_ps(_mm_unpacklo_epi16(bytes, zero)));
                }
#endif
                for (; x < m_width; ++x, d += 4, s += 3) {
                    d[0] = s[0];
                    d[1] = s[1];
                    d[2] = s[2];
                    d[3] = 1.0f;
                }
            }
            const float* src = srcRow.data();
            for (int32_t x = 0; x < newx; ++x) {
                const int32_t first = hx.start[static_cast<size_t>(x)];
                if (first + taps <= firstShown || first > lastShown) {
                    std::fill_n(out + static_cast<size_t>(x) * 4, 4, 0.0f);
                    continue;
                }
                const float* w = &hxWeights[static_cast<size_t>(x) * hxStride];
                FilterPixel(w, src + static_cast<size_t>(first) * 4, taps, out + static_cast<size_t>(x) * 4);
            }
            return true;
        };

        bpp = 24;
        pixels.resize(outCount * 3);
        if (transparent)
            alpha.resize(outCount);
        // The source rows an output row reads, with their weights, zero-weight taps left out.
        std::vector<const float*> rows(static_cast<size_t>(vy.taps));
        std::vector<float> rowWeights(static_cast<size_t>(vy.taps) * 4);
        for (int32_t y = 0; y < newy; ++y) {
            const int32_t start = vy.start[static_cast<size_t>(y)];
            const float* w = &vy.weights[static_cast<size_t>(y) * vy.taps];
            size_t used = 0;
            for (int32_t k = 0; k < vy.taps; ++k) {
                if (w[k] == 0.0f)
                    continue;
                const int32_t sy = start + k;
                const size_t slot = static_cast<size_t>(sy % ringRows);
                float* row = &ring[slot * rowFloats];
                if (ringHolds[slot] != sy) {
                    ringShows[slot] = filterRow(sy, row) ? 1 : 0;
                    ringHolds[slot] = sy;
                }
                if (ringShows[slot] == 0)
                    continue;
                rows[used] = row;
                std::fill_n(&rowWeights[used * 4], 4, w[k]);  // spread, as for the rows
                ++used;
            }
            // Each pixel's sum in one register, over the taps in rising order; four pixels at a
            // time share each tap's weight and row.
            size_t i = 0;
#if defined(__SSE2__) || defined(_M_X64)
            for (; i + 16 <= rowFloats; i += 16) {
                __m128 s0 = _mm_setzero_ps(), s1 = _mm_setzero_ps(), s2 = _mm_setzero_ps(), s3 = _mm_setzero_ps();
                for (size_t t = 0; t < used; ++t) {
                    const __m128 wt = _mm_loadu_ps(&rowWeights[t * 4]);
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
            for (; i < rowFloats; i += 4) {
#if defined(__SSE2__) || defined(_M_X64)
                __m128 sum = _mm_setzero_ps();
                for (size_t t = 0; t < used; ++t)
                    sum = _mm_add_ps(sum, _mm_mul_ps(_mm_loadu_ps(&rowWeights[t * 4]), _mm_loadu_ps(rows[t] + i)));
                _mm_storeu_ps(&acc[i], sum);
#else
                float sum[4] = {0.0f, 0.0f, 0.0f, 0.0f};
                for (size_t t = 0; t < used; ++t)
                    for (size_t c = 0; c < 4; ++c)
                        sum[c] += rowWeights[t * 4] * rows[t][i + c];
                std::memcpy(&acc[i], sum, sizeof(sum));
#endif
            }
            uint8_t* d = &pixels[static_cast<size_t>(y) * newx * 3];
            const float* a = acc.data();
            if (transparent) {
                uint8_t* da = &alpha[static_cast<size_t>(y) * newx];
                for (int32_t x = 0; x < newx; ++x, a += 4, d += 3) {
                    const uint8_t av = ToByte(a[3] * 255.0f);
                    da[x] = av;
                    if (av == 0) {
                        d[0] = d[1] = d[2] = 0;
                        continue;
                    }
                    const float inv = 1.0f / a[3];
                    d[0] = ToByte(a[0] * inv);
                    d[1] = ToByte(a[1] * inv);
                    d[2] = ToByte(a[2] * inv);
                }
            } else {
                int32_t x = 0;
#if defined(__SSE2__) || defined(_M_X64)
                // As ToByte, four channels at once; the last pixel stays scalar so that the
                // fourth byte written never lies past the row.
                const __m128 lo = _mm_setzero_ps(), hi = _mm_set1_ps(255.0f), half = _mm_set1_ps(0.5f);
                for (; x + 1 < newx; ++x, a += 4, d += 3) {
                    const __m128 v = _mm_add_ps(_mm_min_ps(_mm_max_ps(_mm_loadu_ps(a), lo), hi), half);
                    const __m128i i32 = _mm_cvttps_epi32(v);
                    const __m128i i16 = _mm_packs_epi32(i32, i32);
                    const int32_t bytes = _mm_cvtsi128_si32(_mm_packus_epi16(i16, i16));
                    std::memcpy(d, &bytes, 4);
                }
#endif
                for (; x < newx; ++x, a += 4, d += 3) {
                    d[0] = ToByte(a[0]);
                    d[1] = ToByte(a[1]);
                    d[2] = ToByte(a[2]);
                }
            }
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
class PaletteLookup
{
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
struct DrawnArea
{
    DrawnArea(int32_t x, int32_t y, int32_t srcWidth, int32_t srcHeight, int32_t dstWidth, int32_t dstHeight)
        : x0(std::max(x, 0)),
          y0(std::max(y, 0)),
          x1(static_cast<int32_t>(std::clamp<int64_t>(int64_t(x) + srcWidth, 0, dstWidth))),
          y1(static_cast<int32_t>(std::clamp<int64_t>(int64_t(y) + srcHeight, 0, dstHeight)))
    {
    }
    bool Empty() const { return x0 >= x1 || y0 >= y1; }

    int32_t x0, y0, x1, y1;
};

}  // namespace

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
        return true;  // nothing of src lands on this picture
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
            const uint32_t outA255 = a * 255 + da * (255 - a);  // alpha x 255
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

    // Indexed destination: the nearest entry of each colour, remembered per source index or per
    // colour so each distinct colour is searched once.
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
    std::unordered_map<uint32_t, uint8_t> cache;
    for (int32_t dy = y0; dy < y1; ++dy) {
        uint8_t* d = &m_pixels[static_cast<size_t>(dy) * m_width + x0];
        const uint8_t* s = &src.m_pixels[(static_cast<size_t>(dy - y) * src.m_width + sx0) * 3];
        for (int32_t i = 0; i < w; ++i, s += 3) {
            const uint32_t key = uint32_t(s[2]) << 16 | uint32_t(s[1]) << 8 | s[0];
            const auto it = cache.find(key);
            if (it != cache.end()) {
                d[i] = it->second;
                continue;
            }
            const uint8_t index = xkit::NearestIndex(m_palette.data(), m_numColors, s[2], s[1], s[0]);
            cache.emplace(key, index);
            d[i] = index;
        }
    }
    return true;
}
