// The filtered resize against a plain Lanczos-3 on premultiplied alpha worked in doubles: the
// resampler's short cuts (windows over clear pixels left out, weights copied and shared, vector
// kernels) must stay within a rounding step of it.

#include <UtilGif/kit/ximage.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdlib>
#include <functional>
#include <vector>

namespace {

double Lanczos3(double t)
{
    const double pi = 3.14159265358979323846;
    t = std::fabs(t);
    if (t == 0.0)
        return 1.0;
    return t < 3.0 ? std::sin(pi * t) / (pi * t) * std::sin(pi * t / 3.0) / (pi * t / 3.0) : 0.0;
}

// One output's source pixels [lo, lo + w.size()) and their weights: the kernel widened by the
// shrink factor, clipped to the source and normalised.
struct Window {
    int32_t lo;
    std::vector<double> w;
};

std::vector<Window> Windows(int32_t in, int32_t out)
{
    const double scale = double(in) / out, widen = std::max(scale, 1.0);
    std::vector<Window> windows;
    for (int32_t i = 0; i < out; ++i) {
        const double centre = (i + 0.5) * scale;
        const int32_t lo = std::max(int32_t(std::floor(centre - 3.0 * widen)), 0);
        const int32_t hi = std::min(int32_t(std::ceil(centre + 3.0 * widen)), in);
        Window win { lo, {} };
        double sum = 0.0;
        for (int32_t j = lo; j < hi; ++j) {
            win.w.push_back(Lanczos3((j + 0.5 - centre) / widen));
            sum += win.w.back();
        }
        for (double& w : win.w)
            w /= sum;
        windows.push_back(win);
    }
    return windows;
}

int Byte(double v)
{
    return int(std::clamp(v, 0.0, 255.0) + 0.5);
}

// src resized to w x h as (b, g, r, alpha) bytes, row by row; alpha -1 where no shown pixel lies
// under the filter.
std::vector<std::array<int, 4>> Expected(const CxImage& src, int32_t w, int32_t h)
{
    const int32_t sw = int32_t(src.GetWidth()), sh = int32_t(src.GetHeight());
    std::vector<std::array<double, 4>> rows(size_t(sw) * size_t(h)); // filtered down the columns
    const std::vector<Window> across = Windows(sw, w), down = Windows(sh, h);
    for (int32_t y = 0; y < h; ++y)
        for (int32_t x = 0; x < sw; ++x)
            for (size_t k = 0; k < down[size_t(y)].w.size(); ++k) {
                const RGBQUAD c = src.GetPixelColor(x, down[size_t(y)].lo + int32_t(k), true);
                const double a = c.rgbReserved / 255.0, wk = down[size_t(y)].w[k];
                std::array<double, 4>& r = rows[size_t(y) * size_t(sw) + size_t(x)];
                r[0] += wk * c.rgbBlue * a;
                r[1] += wk * c.rgbGreen * a;
                r[2] += wk * c.rgbRed * a;
                r[3] += wk * a;
            }
    std::vector<std::array<int, 4>> want;
    for (int32_t y = 0; y < h; ++y)
        for (int32_t x = 0; x < w; ++x) {
            std::array<double, 4> s {};
            for (size_t k = 0; k < across[size_t(x)].w.size(); ++k)
                for (size_t c = 0; c < 4; ++c)
                    s[c] += across[size_t(x)].w[k] * rows[size_t(y) * size_t(sw) + size_t(across[size_t(x)].lo) + k][c];
            const int alpha = s[3] == 0.0 ? -1 : Byte(s[3] * 255.0);
            std::array<int, 4> px { 0, 0, 0, alpha };
            for (size_t c = 0; c < 3 && alpha > 0; ++c)
                px[c] = Byte(s[c] / s[3]);
            want.push_back(px);
        }
    return want;
}

// A picture of w x h filled by fn(x, y): 24-bit, with alpha when withAlpha.
CxImage Make24(int32_t w, int32_t h, bool withAlpha, const std::function<RGBQUAD(int32_t, int32_t)>& fn)
{
    CxImage im;
    EXPECT_TRUE(im.Create(w, h, 24));
    if (withAlpha)
        im.AlphaCreate();
    for (int32_t y = 0; y < h; ++y)
        for (int32_t x = 0; x < w; ++x)
            im.SetPixelColor(x, y, fn(x, y), withAlpha);
    return im;
}

// A sticker: a disc with a hole and two small discs beside it (rows whose shown pixels lie
// apart), on a clear field, indexed with the clear index 0.
CxImage MakeSticker(int32_t size)
{
    CxImage im;
    EXPECT_TRUE(im.Create(size, size, 8));
    RGBQUAD pal[256];
    for (int32_t i = 0; i < 256; ++i)
        pal[i] = RGBQUAD { uint8_t(i), uint8_t(255 - i), uint8_t(i * 7), 0 };
    im.SetPalette(pal, 256);
    im.SetTransIndex(0);
    const auto inside = [&](int32_t x, int32_t y, double cx, double cy, double r) {
        return (x - cx) * (x - cx) + (y - cy) * (y - cy) < r * r;
    };
    const double s = size / 160.0;
    for (int32_t y = 0; y < size; ++y)
        for (int32_t x = 0; x < size; ++x) {
            const bool shown = (inside(x, y, 80 * s, 90 * s, 45 * s) && !inside(x, y, 80 * s, 90 * s, 5 * s))
                || inside(x, y, 30 * s, 40 * s, 12 * s) || inside(x, y, 130 * s, 40 * s, 12 * s);
            im.SetPixelIndex(x, y, shown ? uint8_t(1 + (x * 3 + y) % 255) : 0);
        }
    return im;
}

TEST(Geometry, ResampleFilterAgreesWithAPlainLanczos)
{
    struct Row {
        const char* what;
        CxImage src;
        int32_t w, h;
    };
    const auto photo = [](int32_t x, int32_t y) {
        return RGBQUAD { uint8_t(x * 5), uint8_t(128 + 100 * std::sin(x * 0.3 + y * 0.2)), uint8_t(y * 3), 255 };
    };
    const auto banded = [&](int32_t x, int32_t y) {
        RGBQUAD c = photo(x, y);
        c.rgbReserved = x < 20 || (y >= 40 && y < 50) ? 0 : uint8_t(55 + (y * 7) % 200);
        return c;
    };
    Row rows[] = {
        { "indexed sticker halved", MakeSticker(160), 80, 80 },
        { "indexed sticker to a third", MakeSticker(150), 50, 50 },
        { "alpha, clear columns and rows, halved", Make24(120, 90, true, banded), 60, 45 },
        { "opaque, halved", Make24(64, 48, false, photo), 32, 24 },
        { "opaque, a third across and half down", Make24(99, 70, false, photo), 33, 35 },
        { "opaque, enlarged", Make24(30, 20, false, photo), 45, 50 },
    };
    for (Row& r : rows) {
        const std::vector<std::array<int, 4>> want = Expected(r.src, r.w, r.h);
        ASSERT_TRUE(r.src.Resample(r.w, r.h, 0)) << r.what;
        size_t i = 0;
        for (int32_t y = 0; y < r.h; ++y)
            for (int32_t x = 0; x < r.w; ++x, ++i) {
                const RGBQUAD got = r.src.GetPixelColor(x, y, true);
                const std::array<int, 4>& px = want[i];
                if (px[3] < 0) {
                    ASSERT_TRUE(got.rgbReserved == 0 && got.rgbBlue == 0 && got.rgbGreen == 0 && got.rgbRed == 0)
                        << r.what << ": nothing shown near " << x << "," << y;
                    continue;
                }
                ASSERT_LE(std::abs(got.rgbReserved - px[3]), 1) << r.what << " at " << x << "," << y;
                // Colour is divided by alpha: only a well shown pixel holds it to a step.
                if (px[3] >= 16) {
                    ASSERT_LE(std::abs(got.rgbBlue - px[0]), 1) << r.what << " at " << x << "," << y;
                    ASSERT_LE(std::abs(got.rgbGreen - px[1]), 1) << r.what << " at " << x << "," << y;
                    ASSERT_LE(std::abs(got.rgbRed - px[2]), 1) << r.what << " at " << x << "," << y;
                }
            }
    }
}

} // namespace
