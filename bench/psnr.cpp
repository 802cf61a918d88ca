// psnr: how close a tool's output comes to the ideal result, in dB over every frame.
//
//   psnr scale OUT SRC [--square]   ideal: a Lanczos-3 resize of SRC's composited frames
//   psnr overlap OUT TOP BOTTOM     ideal: TOP's frames drawn over BOTTOM's, centred, cycling both
//   psnr merge OUT IN...            ideal: the inputs' frames side by side, cycling each
//
// Everything is computed in double precision with premultiplied alpha; only pixels opaque in both
// the output and the ideal count. Output frame i is compared with ideal frame i. The result is
// one number on stdout; problems and frame-count mismatches go to stderr.

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <functional>
#include <memory>
#include <numeric>
#include <string>
#include <vector>

#include <UtilGif/kit/xmemfile.h>
#include <UtilGif/kit/ximage.h>
#include <UtilGif/kit/ximagehelper.h>

namespace {

constexpr double kPi = 3.14159265358979323846;
constexpr double kLobes = 3.0;
// An ideal pixel whose alpha is below this is an edge of a transparent area, not opaque.
constexpr double kOpaque = 254.5 / 255.0;

// Premultiplied RGBA in 0..255 (alpha 0..1).
struct Plane
{
    int w = 0, h = 0;
    std::vector<double> px;  // r, g, b, a per pixel
    double* at(int x, int y) { return &px[(static_cast<size_t>(y) * w + x) * 4]; }
    const double* at(int x, int y) const { return &px[(static_cast<size_t>(y) * w + x) * 4]; }
};

Plane FromImage(const CxImage& im)
{
    Plane p;
    p.w = static_cast<int>(im.GetWidth());
    p.h = static_cast<int>(im.GetHeight());
    p.px.resize(static_cast<size_t>(p.w) * p.h * 4);
    for (int y = 0; y < p.h; ++y)
        for (int x = 0; x < p.w; ++x) {
            const RGBQUAD c = im.GetPixelColor(x, y, true);
            const double a = c.rgbReserved / 255.0;
            double* d = p.at(x, y);
            d[0] = c.rgbRed * a, d[1] = c.rgbGreen * a, d[2] = c.rgbBlue * a, d[3] = a;
        }
    return p;
}

bool ReadBytes(const char* path, std::vector<uint8_t>& bytes)
{
    FILE* f = std::fopen(path, "rb");
    if (!f)
        return false;
    uint8_t buf[1 << 16];
    size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, f)) > 0)
        bytes.insert(bytes.end(), buf, buf + n);
    std::fclose(f);
    return true;
}

// All frames as the kit composites them (one for BMP and JPEG).
std::vector<Plane> Load(const char* path)
{
    std::vector<uint8_t> bytes;
    std::vector<Plane> frames;
    if (!ReadBytes(path, bytes) || bytes.empty())
        return frames;
    CxMemFile probeFile(bytes.data(), static_cast<uint32_t>(bytes.size()));
    CxImage probe;
    if (!probe.Decode(&probeFile, CXIMAGE_FORMAT_UNKNOWN))
        return frames;
    if (probe.GetType() != CXIMAGE_FORMAT_GIF) {
        frames.push_back(FromImage(probe));
        return frames;
    }
    CxMemFile in(bytes.data(), static_cast<uint32_t>(bytes.size()));
    int count = 0;
    std::unique_ptr<CxImage[]> array(CxImageHelper::LoadGif(&in, count));
    for (int i = 0; i < count; ++i)
        frames.push_back(FromImage(array[static_cast<size_t>(i)]));
    return frames;
}

double Lanczos(double x)
{
    x = std::abs(x);
    if (x < 1e-12)
        return 1.0;
    if (x >= kLobes)
        return 0.0;
    const double px = kPi * x;
    return kLobes * std::sin(px) * std::sin(px / kLobes) / (px * px);
}

// One separable pass along x (horizontal) or y; the kernel widens by the scale when shrinking.
Plane ResizeAxis(const Plane& in, int out, bool horizontal)
{
    const int inLen = horizontal ? in.w : in.h;
    Plane r;
    r.w = horizontal ? out : in.w;
    r.h = horizontal ? in.h : out;
    r.px.assign(static_cast<size_t>(r.w) * r.h * 4, 0.0);
    const double scale = static_cast<double>(inLen) / out;
    const double stretch = std::max(scale, 1.0);
    const double support = kLobes * stretch;
    for (int o = 0; o < out; ++o) {
        const double centre = (o + 0.5) * scale;
        const int lo = std::max(0, static_cast<int>(std::floor(centre - support)));
        const int hi = std::min(inLen - 1, static_cast<int>(std::ceil(centre + support)));
        std::vector<double> w;
        for (int i = lo; i <= hi; ++i)
            w.push_back(Lanczos((i + 0.5 - centre) / stretch));
        const double sum = std::accumulate(w.begin(), w.end(), 0.0);
        const int other = horizontal ? in.h : in.w;
        for (int k = 0; k < other; ++k) {
            double acc[4] = {0, 0, 0, 0};
            for (int i = lo; i <= hi; ++i) {
                const double* s = horizontal ? in.at(i, k) : in.at(k, i);
                const double wi = w[static_cast<size_t>(i - lo)];
                for (int c = 0; c < 4; ++c)
                    acc[c] += s[c] * wi;
            }
            double* d = horizontal ? r.at(o, k) : r.at(k, o);
            for (int c = 0; c < 4; ++c)
                d[c] = acc[c] / sum;
        }
    }
    return r;
}

Plane Crop(const Plane& in, int left, int top, int w, int h)
{
    Plane r;
    r.w = w, r.h = h;
    r.px.resize(static_cast<size_t>(w) * h * 4);
    for (int y = 0; y < h; ++y)
        std::memcpy(r.at(0, y), in.at(left, top + y), sizeof(double) * 4 * static_cast<size_t>(w));
    return r;
}

// Source-over of premultiplied top onto bottom, top's corner at (dx, dy).
void DrawOver(Plane& bottom, const Plane& top, int dx, int dy)
{
    for (int y = 0; y < top.h; ++y)
        for (int x = 0; x < top.w; ++x) {
            const int bx = x + dx, by = y + dy;
            if (bx < 0 || by < 0 || bx >= bottom.w || by >= bottom.h)
                continue;
            const double* s = top.at(x, y);
            double* d = bottom.at(bx, by);
            for (int c = 0; c < 4; ++c)
                d[c] = s[c] + d[c] * (1.0 - s[3]);
        }
}

// Mean squared error over opaque pixels, summed into err and n.
void Accumulate(const Plane& out, const Plane& ideal, double& err, double& n)
{
    for (int y = 0; y < out.h; ++y)
        for (int x = 0; x < out.w; ++x) {
            const double* o = out.at(x, y);
            const double* r = ideal.at(x, y);
            if (o[3] < kOpaque || r[3] < kOpaque)
                continue;
            for (int c = 0; c < 3; ++c) {
                const double e = o[c] / o[3] - r[c] / r[3];
                err += e * e;
            }
            n += 3;
        }
}

int Fail(const std::string& why)
{
    std::fprintf(stderr, "psnr: %s\n", why.c_str());
    return 1;
}

const char kUsage[] =
    "usage: psnr scale OUT SRC [--square] | psnr overlap OUT TOP BOTTOM | psnr merge OUT IN...\n";

}  // namespace

int main(int argc, char** argv)
{
    if (argc < 4) {
        std::fputs(kUsage, stderr);
        return 2;
    }
    const std::string mode = argv[1];
    const std::vector<Plane> out = Load(argv[2]);
    if (out.empty())
        return Fail(std::string(argv[2]) + ": does not decode");
    std::vector<std::vector<Plane>> ins;
    for (int i = 3; i < argc; ++i) {
        if (std::strcmp(argv[i], "--square") == 0)
            continue;
        ins.push_back(Load(argv[i]));
        if (ins.back().empty())
            return Fail(std::string(argv[i]) + ": does not decode");
    }
    const bool square = std::strcmp(argv[argc - 1], "--square") == 0;
    const int ow = out[0].w, oh = out[0].h;

    // The ideal frame i, made on demand so that long animations never sit in memory twice.
    size_t idealFrames = 0;
    std::function<Plane(size_t)> ideal;
    if (mode == "scale" && ins.size() == 1) {
        idealFrames = ins[0].size();
        ideal = [&](size_t i) {
            Plane src = ins[0][i];
            if (square) {
                const int m = std::min(src.w, src.h);
                src = Crop(src, (src.w - m) / 2, (src.h - m) / 2, m, m);
            }
            return ResizeAxis(ResizeAxis(src, ow, true), oh, false);
        };
    } else if (mode == "overlap" && ins.size() == 2) {
        const size_t n1 = ins[0].size(), n2 = ins[1].size();
        idealFrames = n1 / std::gcd(n1, n2) * n2;
        ideal = [&](size_t i) {
            const Plane& top = ins[0][i % n1];
            const Plane& bottom = ins[1][i % n2];
            Plane canvas;
            canvas.w = std::max(top.w, bottom.w), canvas.h = std::max(top.h, bottom.h);
            canvas.px.assign(static_cast<size_t>(canvas.w) * canvas.h * 4, 0.0);
            DrawOver(canvas, bottom, (canvas.w - bottom.w) / 2, (canvas.h - bottom.h) / 2);
            DrawOver(canvas, top, (canvas.w - top.w) / 2, (canvas.h - top.h) / 2);
            return canvas;
        };
    } else if (mode == "merge" && !ins.empty()) {
        idealFrames = 1;
        for (const auto& in : ins)
            idealFrames = std::max(idealFrames, in.size());
        ideal = [&](size_t i) {
            Plane strip;
            for (const auto& in : ins)
                strip.w += in[0].w, strip.h = std::max(strip.h, in[0].h);
            strip.px.assign(static_cast<size_t>(strip.w) * strip.h * 4, 0.0);
            int x = 0;
            for (const auto& in : ins) {
                DrawOver(strip, in[i % in.size()], x, 0);
                x += in[0].w;
            }
            return strip;
        };
    } else {
        std::fputs(kUsage, stderr);
        return 2;
    }

    if (idealFrames != out.size())
        std::fprintf(stderr, "psnr: %s has %zu frames, the ideal %zu; comparing the first %zu\n", argv[2], out.size(),
                     idealFrames, std::min(idealFrames, out.size()));
    double err = 0, n = 0;
    for (size_t i = 0; i < std::min(idealFrames, out.size()); ++i) {
        const Plane want = ideal(i);
        if (want.w != out[i].w || want.h != out[i].h)
            return Fail("frame " + std::to_string(i) + " is " + std::to_string(out[i].w) + "x" +
                        std::to_string(out[i].h) + ", the ideal " + std::to_string(want.w) + "x" +
                        std::to_string(want.h));
        Accumulate(out[i], want, err, n);
    }
    if (n == 0)
        return Fail("no pixel is opaque in both");
    const double mse = err / n;
    if (mse == 0)
        std::printf("inf\n");
    else
        std::printf("%.2f\n", 10.0 * std::log10(255.0 * 255.0 / mse));
    return 0;
}
