// Colour reduction to 8 bits per pixel: onto a given palette, or onto one built for the picture
// (exact when it has at most 256 colours, else Wu's variance-minimising cuts refined by a few
// k-means passes), with optional serpentine Floyd-Steinberg diffusion that never crosses
// transparent pixels.

#include <UtilGif/kit/ximage.h>

#include <algorithm>
#include <vector>

#include <UtilGif/kit/src/nearest.h>
#include <UtilGif/kit/src/pixels.h>

namespace {

constexpr uint32_t kPaletteSize = 256;
// Lloyd passes after Wu's cuts: the gain flattens out after a handful.
constexpr int kKMeansPasses = 2;

inline uint32_t Rgb(const uint8_t* bgr) { return uint32_t(bgr[2]) << 16 | uint32_t(bgr[1]) << 8 | bgr[0]; }

// Open-addressing set of up to kPaletteSize distinct colours with their first-seen order.
class ColourTable
{
public:
    ColourTable() { std::fill(m_keys, m_keys + kSlots, kEmpty); }

    // False once more than `limit` distinct colours have been seen.
    bool Add(uint32_t rgb, uint32_t limit)
    {
        uint32_t slot = Hash(rgb);
        while (m_keys[slot] != kEmpty) {
            if (m_keys[slot] == rgb)
                return true;
            slot = (slot + 1) & (kSlots - 1);
        }
        if (m_order.size() >= limit)
            return false;
        m_keys[slot] = rgb;
        m_values[slot] = static_cast<uint16_t>(m_order.size());
        m_order.push_back(rgb);
        return true;
    }
    uint16_t Position(uint32_t rgb) const
    {
        uint32_t slot = Hash(rgb);
        while (m_keys[slot] != rgb)
            slot = (slot + 1) & (kSlots - 1);
        return m_values[slot];
    }
    const std::vector<uint32_t>& Colours() const { return m_order; }

private:
    static constexpr uint32_t kSlots = 1024;  // four times the most colours held: short probes
    static constexpr uint32_t kEmpty = 0xFFFFFFFFu;
    static uint32_t Hash(uint32_t rgb) { return (rgb * 2654435761u) >> 22; }
    uint32_t m_keys[kSlots];
    uint16_t m_values[kSlots];
    std::vector<uint32_t> m_order;
};

// Wu's colour quantiser (Graphics Gems II, 1991) over a 32^3 histogram of cumulative moments.
class WuQuantizer
{
public:
    WuQuantizer() : m_cells(kSide * kSide * kSide) {}

    void Add(uint8_t r, uint8_t g, uint8_t b)
    {
        Moment& m = m_cells[Index((r >> 3) + 1, (g >> 3) + 1, (b >> 3) + 1)];
        m.w += 1;
        m.r += r;
        m.g += g;
        m.b += b;
        m.m2 += int64_t(r * r + g * g + b * b);
    }

    // Occupied histogram cells as weighted points (their mean colours), before Build.
    void Points(std::vector<float>& pts, std::vector<float>& weights) const
    {
        for (const Moment& m : m_cells)
            if (m.w > 0) {
                const double inv = 1.0 / double(m.w);
                pts.push_back(float(m.r * inv));
                pts.push_back(float(m.g * inv));
                pts.push_back(float(m.b * inv));
                weights.push_back(float(m.w));
            }
    }

    // Up to maxColours box means, as r, g, b triples.
    std::vector<float> Build(uint32_t maxColours)
    {
        Accumulate();
        std::vector<Box> boxes(maxColours);
        std::vector<double> variance(maxColours, 0.0);
        boxes[0] = Box{0, kSide - 1, 0, kSide - 1, 0, kSide - 1};
        uint32_t count = 1;
        uint32_t next = 0;
        while (count < maxColours) {
            if (Cut(boxes[next], boxes[count])) {
                variance[next] = Weight(boxes[next]) > 1 ? Variance(boxes[next]) : 0.0;
                variance[count] = Weight(boxes[count]) > 1 ? Variance(boxes[count]) : 0.0;
                ++count;
            } else {
                variance[next] = 0.0;
            }
            next = 0;
            double best = variance[0];
            for (uint32_t k = 1; k < count; ++k)
                if (variance[k] > best) {
                    best = variance[k];
                    next = k;
                }
            if (best <= 0.0)
                break;
        }
        std::vector<float> colours;
        for (uint32_t k = 0; k < count; ++k) {
            const Moment v = Volume(boxes[k]);
            if (v.w <= 0)
                continue;
            colours.push_back(float(double(v.r) / v.w));
            colours.push_back(float(double(v.g) / v.w));
            colours.push_back(float(double(v.b) / v.w));
        }
        return colours;
    }

private:
    static constexpr int kSide = 33;  // 32 levels per channel, plus the zero plane of the sums
    struct Moment
    {
        int64_t w = 0, r = 0, g = 0, b = 0, m2 = 0;  // m2: sum of squared lengths, exact in 64 bits
        Moment& operator+=(const Moment& o) { w += o.w; r += o.r; g += o.g; b += o.b; m2 += o.m2; return *this; }
        Moment& operator-=(const Moment& o) { w -= o.w; r -= o.r; g -= o.g; b -= o.b; m2 -= o.m2; return *this; }
    };
    // Lower bounds exclusive, upper bounds inclusive, in histogram coordinates.
    struct Box
    {
        int r0, r1, g0, g1, b0, b1;
    };
    static size_t Index(int r, int g, int b) { return (size_t(r) * kSide + size_t(g)) * kSide + size_t(b); }
    const Moment& At(int r, int g, int b) const { return m_cells[Index(r, g, b)]; }

    void Accumulate()
    {
        for (int r = 1; r < kSide; ++r) {
            Moment area[kSide];
            for (int g = 1; g < kSide; ++g) {
                Moment line;
                for (int b = 1; b < kSide; ++b) {
                    line += m_cells[Index(r, g, b)];
                    area[b] += line;
                    Moment cum = m_cells[Index(r - 1, g, b)];
                    cum += area[b];
                    m_cells[Index(r, g, b)] = cum;
                }
            }
        }
    }

    Moment Volume(const Box& c) const
    {
        Moment v = At(c.r1, c.g1, c.b1);
        v -= At(c.r1, c.g1, c.b0);
        v -= At(c.r1, c.g0, c.b1);
        v += At(c.r1, c.g0, c.b0);
        v -= At(c.r0, c.g1, c.b1);
        v += At(c.r0, c.g1, c.b0);
        v += At(c.r0, c.g0, c.b1);
        v -= At(c.r0, c.g0, c.b0);
        return v;
    }
    int64_t Weight(const Box& c) const { return Volume(c).w; }
    double Variance(const Box& c) const
    {
        const Moment v = Volume(c);
        return double(v.m2) - (double(v.r) * v.r + double(v.g) * v.g + double(v.b) * v.b) / double(v.w);
    }

    // The box with its upper bound on `axis` moved to `pos`.
    static Box Upto(Box c, int axis, int pos)
    {
        (axis == 0 ? c.r1 : axis == 1 ? c.g1 : c.b1) = pos;
        return c;
    }

    double Maximize(const Box& c, int axis, int first, int last, int& cut, const Moment& whole) const
    {
        double best = 0.0;
        cut = -1;
        for (int i = first; i < last; ++i) {
            const Moment half = Volume(Upto(c, axis, i));
            if (half.w == 0)
                continue;
            const int64_t restW = whole.w - half.w;
            if (restW == 0)
                continue;
            const double hr = double(half.r), hg = double(half.g), hb = double(half.b);
            const double rr = double(whole.r - half.r), rg = double(whole.g - half.g), rb = double(whole.b - half.b);
            const double score = (hr * hr + hg * hg + hb * hb) / double(half.w) + (rr * rr + rg * rg + rb * rb) / double(restW);
            if (score > best) {
                best = score;
                cut = i;
            }
        }
        return best;
    }

    bool Cut(Box& a, Box& b) const
    {
        const Moment whole = Volume(a);
        int cutR, cutG, cutB;
        const double maxR = Maximize(a, 0, a.r0 + 1, a.r1, cutR, whole);
        const double maxG = Maximize(a, 1, a.g0 + 1, a.g1, cutG, whole);
        const double maxB = Maximize(a, 2, a.b0 + 1, a.b1, cutB, whole);
        b = a;
        if (maxR >= maxG && maxR >= maxB) {
            if (cutR < 0)
                return false;
            a.r1 = b.r0 = cutR;
        } else if (maxG >= maxR && maxG >= maxB) {
            if (cutG < 0)
                return false;
            a.g1 = b.g0 = cutG;
        } else {
            if (cutB < 0)
                return false;
            a.b1 = b.b0 = cutB;
        }
        return true;
    }

    std::vector<Moment> m_cells;
};

// Lloyd's k-means over weighted points, starting from `centres` (r, g, b triples). Each pass
// assigns every point to its nearest centre (rounded to 8 bits, which is all the palette keeps)
// and moves each centre to the mean of its points.
void RefineKMeans(const std::vector<float>& pts, const std::vector<float>& weights, std::vector<float>& centres)
{
    const size_t k = centres.size() / 3;
    std::vector<RGBQUAD> pal(k);
    std::vector<double> sums(k * 4);
    for (int pass = 0; pass < kKMeansPasses; ++pass) {
        for (size_t i = 0; i < k; ++i)
            pal[i] = RGBQUAD{xkit::RoundByte(centres[i * 3 + 2]), xkit::RoundByte(centres[i * 3 + 1]),
                             xkit::RoundByte(centres[i * 3]), 0};
        xkit::NearestFinder finder(pal.data(), uint32_t(k), -1);
        std::fill(sums.begin(), sums.end(), 0.0);
        for (size_t p = 0; p < weights.size(); ++p) {
            const float* c = &pts[p * 3];
            const size_t j = finder.FindCoarse(xkit::RoundByte(c[0]), xkit::RoundByte(c[1]), xkit::RoundByte(c[2]));
            const double w = weights[p];
            sums[j * 4] += w * c[0];
            sums[j * 4 + 1] += w * c[1];
            sums[j * 4 + 2] += w * c[2];
            sums[j * 4 + 3] += w;
        }
        for (size_t i = 0; i < k; ++i)
            if (sums[i * 4 + 3] > 0.0)
                for (size_t ch = 0; ch < 3; ++ch)
                    centres[i * 3 + ch] = float(sums[i * 4 + ch] / sums[i * 4 + 3]);
    }
}

// The error a pixel takes from its neighbours (accumulated in 1/16 units), damped to 3/4 and
// capped: full-strength diffusion adds visible noise and, where the palette cannot reach a
// colour, lets the error run away along the row. The damped form measures about 2 dB PSNR
// better on photos and keeps the gradients' smoothness.
constexpr int32_t kDiffusionNumerator = 12;  // of 16
constexpr int32_t kMaxCarriedError = 32;
inline int32_t Carried(int32_t sixteenths)
{
    return std::clamp((sixteenths * kDiffusionNumerator + 128) >> 8, -kMaxCarriedError, kMaxCarriedError);
}

// Maps 24-bit pixels onto indices with the given finder; transparent pixels (when
// `transparency` is set) take transIndex and neither take nor pass on diffusion error.
template <typename Finder>
void MapPixels(const uint8_t* bgr, const uint8_t* alpha, int32_t width, int32_t height, bool transparency,
               uint8_t transIndex, const RGBQUAD* palette, bool diffuse, Finder&& find, uint8_t* out)
{
    auto isClear = [&](size_t pos) { return transparency && alpha[pos] < xkit::kAlphaThreshold; };
    if (!diffuse) {
        const size_t count = size_t(width) * size_t(height);
        for (size_t i = 0; i < count; ++i)
            out[i] = isClear(i) ? transIndex : find(bgr[i * 3 + 2], bgr[i * 3 + 1], bgr[i * 3]);
        return;
    }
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
            const uint8_t idx = find(uint8_t(r), uint8_t(g), uint8_t(b));
            out[pos] = idx;
            const int32_t err[3] = {r - palette[idx].rgbRed, g - palette[idx].rgbGreen, b - palette[idx].rgbBlue};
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

}  // namespace

bool CxImage::DecreaseBpp(uint32_t nbit, bool errordiffusion, const RGBQUAD* ppal, uint32_t /*clrimportant*/)
{
    m_status = CxStatus::Ok;
    if (nbit != 8) {
        m_status = CxStatus::InvalidArgument;
        return false;
    }
    if (!IsValid()) {
        m_status = CxStatus::NoImage;
        return false;
    }
    if (m_bpp == 8) {
        if (ppal == nullptr)
            return true;  // already indexed: its palette is the picture's own
        IncreaseBpp(24);
    }

    const size_t count = size_t(m_width) * size_t(m_height);
    const uint8_t* bgr = m_pixels.data();
    const uint8_t* alpha = m_alpha.empty() ? nullptr : m_alpha.data();
    bool hasClear = false;
    if (alpha != nullptr)
        for (size_t i = 0; i < count && !hasClear; ++i)
            hasClear = alpha[i] < xkit::kAlphaThreshold;

    std::vector<RGBQUAD> palette(kPaletteSize, RGBQUAD{0, 0, 0, 0});
    std::vector<uint8_t> indices(count);
    uint32_t numColors = kPaletteSize;
    int32_t transIndex = m_transIndex;

    if (ppal != nullptr) {
        std::copy(ppal, ppal + kPaletteSize, palette.begin());
        const bool clear = hasClear && transIndex >= 0;
        xkit::NearestFinder finder(palette.data(), kPaletteSize, transIndex);
        MapPixels(bgr, alpha, m_width, m_height, clear, uint8_t(clear ? transIndex : 0), palette.data(), errordiffusion,
                  [&](uint8_t r, uint8_t g, uint8_t b) { return finder.Find(r, g, b); }, indices.data());
    } else {
        const uint32_t slots = kPaletteSize - (hasClear ? 1 : 0);
        ColourTable table;
        bool exact = true;
        for (size_t i = 0; i < count && exact; ++i)
            if (alpha == nullptr || alpha[i] >= xkit::kAlphaThreshold)
                exact = table.Add(Rgb(&bgr[i * 3]), slots);

        std::vector<RGBQUAD> colours;
        if (exact) {
            for (uint32_t rgb : table.Colours())
                colours.push_back(RGBQUAD{uint8_t(rgb), uint8_t(rgb >> 8), uint8_t(rgb >> 16), 0});
        } else {
            WuQuantizer wu;
            for (size_t i = 0; i < count; ++i)
                if (alpha == nullptr || alpha[i] >= xkit::kAlphaThreshold)
                    wu.Add(bgr[i * 3 + 2], bgr[i * 3 + 1], bgr[i * 3]);
            std::vector<float> pts, weights;
            wu.Points(pts, weights);
            std::vector<float> centres = wu.Build(slots);
            RefineKMeans(pts, weights, centres);
            for (size_t i = 0; i + 2 < centres.size(); i += 3)
                colours.push_back(RGBQUAD{xkit::RoundByte(centres[i + 2]), xkit::RoundByte(centres[i + 1]),
                                          xkit::RoundByte(centres[i]), 0});
        }
        if (colours.empty())
            colours.push_back(RGBQUAD{0, 0, 0, 0});  // every pixel transparent

        // The transparent entry goes where SetTransIndex asked, else after the colours.
        const uint32_t total = static_cast<uint32_t>(colours.size()) + (hasClear ? 1 : 0);
        transIndex = -1;
        if (hasClear)
            transIndex = (m_transIndex >= 0 && m_transIndex < int32_t(kPaletteSize)) ? m_transIndex : int32_t(colours.size());
        numColors = std::max<uint32_t>(total, uint32_t(transIndex + 1));
        // Gap entries repeat colour 0: ties go to the lowest index, so they are never chosen.
        std::fill(palette.begin(), palette.begin() + numColors, colours[0]);
        std::vector<uint8_t> slotOf(colours.size());
        uint32_t slot = 0;
        for (size_t c = 0; c < colours.size(); ++c, ++slot) {
            if (int32_t(slot) == transIndex)
                ++slot;
            palette[slot] = colours[c];
            slotOf[c] = uint8_t(slot);
        }
        if (transIndex >= 0)
            palette[size_t(transIndex)] = RGBQUAD{m_transColor.rgbBlue, m_transColor.rgbGreen, m_transColor.rgbRed, 0};

        if (exact) {
            const uint8_t clearIndex = uint8_t(hasClear ? transIndex : 0);
            for (size_t i = 0; i < count; ++i)
                indices[i] = (hasClear && alpha[i] < xkit::kAlphaThreshold) ? clearIndex
                                                                           : slotOf[table.Position(Rgb(&bgr[i * 3]))];
        } else {
            xkit::NearestFinder finder(palette.data(), numColors, transIndex);
            MapPixels(bgr, alpha, m_width, m_height, hasClear, uint8_t(hasClear ? transIndex : 0), palette.data(),
                      errordiffusion, [&](uint8_t r, uint8_t g, uint8_t b) { return finder.Find(r, g, b); },
                      indices.data());
        }
    }

    m_pixels.swap(indices);
    m_alpha.clear();
    m_alpha.shrink_to_fit();
    m_palette.swap(palette);
    m_numColors = numColors;
    m_transIndex = transIndex;
    m_bpp = 8;
    m_stride = static_cast<uint32_t>(m_width);
    return true;
}
