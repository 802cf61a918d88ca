#include <UtilGif/kit/src/resample/lanczos.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>
#include <numeric>

namespace xkit::resample {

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

} // namespace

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

} // namespace xkit::resample
