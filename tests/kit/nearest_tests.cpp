// The accelerated nearest-palette search must give exactly what a full scan gives, ties to the
// lowest index included, for every kind of palette colour reduction meets.

#include <UtilGif/kit/src/nearest.h>
#include <UtilGif/kit/src/pixels.h>

#include <gtest/gtest.h>

#include <random>
#include <vector>

namespace {

std::vector<RGBQUAD> Palette(const char* kind, uint32_t n, std::mt19937& rng)
{
    std::vector<RGBQUAD> pal(n);
    std::uniform_int_distribution<int> any(0, 255), nearby(100, 140);
    for (uint32_t i = 0; i < n; ++i) {
        const std::string k = kind;
        if (k == "random")
            pal[i] = RGBQUAD { uint8_t(any(rng)), uint8_t(any(rng)), uint8_t(any(rng)), 0 };
        else if (k == "clustered")
            pal[i] = RGBQUAD { uint8_t(nearby(rng)), uint8_t(nearby(rng)), uint8_t(nearby(rng)), 0 };
        else if (k == "grey")
            pal[i] = RGBQUAD { uint8_t(i * 255 / (n - 1)), uint8_t(i * 255 / (n - 1)), uint8_t(i * 255 / (n - 1)), 0 };
        else // "duplicates": few distinct colours, each repeated, so ties abound
            pal[i] = RGBQUAD { uint8_t((i % 5) * 60), uint8_t((i % 3) * 120), uint8_t((i % 2) * 255), 0 };
    }
    return pal;
}

TEST(NearestFinder, MatchesFullScanEverywhere)
{
    struct Row {
        const char* kind;
        uint32_t count;
        int32_t skip;
    };
    const Row rows[] = {
        { "random", 256, -1 },
        { "random", 255, 7 },
        { "random", 2, -1 },
        { "random", 1, -1 },
        { "clustered", 256, -1 },
        { "grey", 256, 128 },
        { "duplicates", 256, -1 },
        { "duplicates", 40, 0 },
    };
    std::mt19937 rng(12345);
    std::uniform_int_distribution<int> any(0, 255);
    for (const Row& r : rows) {
        std::vector<RGBQUAD> pal = Palette(r.kind, r.count, rng);
        // The full scan over the same search set: the skipped entry moved out of reach.
        std::vector<RGBQUAD> set;
        std::vector<uint8_t> indexOf;
        for (uint32_t i = 0; i < r.count; ++i)
            if (int32_t(i) != r.skip) {
                set.push_back(pal[i]);
                indexOf.push_back(uint8_t(i));
            }
        xkit::NearestFinder finder(pal.data(), r.count, r.skip);
        for (int probe = 0; probe < 40000; ++probe) {
            // Every third probe near a palette colour, where ties and near-ties live.
            uint8_t cr = uint8_t(any(rng)), cg = uint8_t(any(rng)), cb = uint8_t(any(rng));
            if (probe % 3 == 0) {
                const RGBQUAD& p = pal[size_t(probe / 3) % pal.size()];
                cr = uint8_t(std::clamp(p.rgbRed + (probe % 7) - 3, 0, 255));
                cg = uint8_t(std::clamp(p.rgbGreen + (probe % 5) - 2, 0, 255));
                cb = p.rgbBlue;
            }
            const uint8_t want = indexOf[xkit::NearestFinder::Scan(set.data(), uint32_t(set.size()), -1, cr, cg, cb)];
            ASSERT_EQ(finder.Find(cr, cg, cb), want)
                << r.kind << " " << r.count << " at " << int(cr) << "," << int(cg) << "," << int(cb);
        }
    }
}

} // namespace
