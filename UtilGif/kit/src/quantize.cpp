// Colour reduction to 8 bits per pixel, onto a given palette or onto one built for the picture,
// in three stages (each in quantize/):
//  1. count the colours: exactly while there are few, and on small frames to the end, else in
//     cells two levels a side (colour_count);
//  2. choose the palette: the counted colours themselves when they fit, the closest merged pair
//     by pair up to a thousand or so (merge), else Wu's variance-minimising cuts (wu), on all
//     but small frames over histogram cells fitted to the picture's levels and refined by k-means
//     passes over the colours counted in cells two levels a side (kmeans);
//  3. map the pixels, each to its nearest palette entry, with or without diffusion (map_pixels).

#include <UtilGif/kit/ximage.h>

#include <algorithm>
#include <cstdint>
#include <optional>
#include <vector>

#include <UtilGif/kit/src/nearest.h>
#include <UtilGif/kit/src/pixels.h>
#include <UtilGif/kit/src/quantize/colour_count.h>
#include <UtilGif/kit/src/quantize/kmeans.h>
#include <UtilGif/kit/src/quantize/map_pixels.h>
#include <UtilGif/kit/src/quantize/merge.h>
#include <UtilGif/kit/src/quantize/wu.h>

namespace {

constexpr uint32_t kPaletteSize = 256;
// Lloyd passes after Wu's cuts: over the picture's own colours, a third pass gains under 0.1 dB.
constexpr int kKMeansPasses = 2;
// A frame this small keeps Wu's means, each the exact mean of its box's colours: with a few
// colours per palette entry a pass moves little (0.6 dB on an 80x80 sticker, still above the
// other tools' best), and on frames this small the passes' fixed cost is most of the work.
constexpr size_t kWuOnlyUpTo = 16384;
// How far past a colour's own distance from its centre a diffused query is looked up by guess;
// farther ones (rare) fall back to the full search.
constexpr int32_t kDiffusionReach = 8;
// A pixel's own colour lies within this of its cell's mean (cells are two levels a side).
constexpr int32_t kCellReach = 2;
// A small frame whose colours all lie within this of their Wu means (a sticker's, under 9; a
// photo's, 20 to 50) leaves diffusion little to carry past its dead zone: its queries are looked
// up by guess without kDiffusionReach, which on so close a palette would list most centres for
// each, and the few diffused ones that leave the reach go to the full search.
constexpr int32_t kCloseReach = 12;

inline bool Visible(const uint8_t* alpha, size_t i)
{
    return alpha == nullptr || alpha[i] >= xkit::kAlphaThreshold;
}

// How stage 3 finds each visible pixel's entry, as stage 2 leaves it.
enum class Lookup : uint8_t {
    OwnCell, // every visible pixel's colour is colours[cellOf[pixel]]
    Guessed, // from its cell's guess, `nearest`, by `search`; the full search where that cannot tell
    Searched, // by the full search
};

// The palette chosen for a picture, and what it tells the mapping about each pixel.
struct Choice {
    std::vector<RGBQUAD> colours; // without the transparent entry
    // Per visible pixel, its counted cell (OwnCell and Guessed).
    std::vector<uint32_t> cellOf;
    Lookup lookup = Lookup::Searched;
    // Guessed: per cell, the colour nearest its mean, the guess `search` starts from.
    std::vector<uint32_t> nearest;
    xkit::GuessedNearest search;
    // When the cells are exact colours (r, g, b bytes by cell): each is looked up once for all
    // of its pixels.
    std::vector<uint8_t> cellColours;
};

std::vector<uint8_t> Rounded(const std::vector<float>& pts)
{
    std::vector<uint8_t> q(pts.size());
    for (size_t i = 0; i < q.size(); ++i)
        q[i] = xkit::RoundByte(pts[i]);
    return q;
}

// A counter's colours (kExact cells) as r, g, b bytes, by cell number.
std::vector<uint8_t> ColoursOf(const xkit::ColourCounter& exact)
{
    std::vector<uint8_t> q(exact.Cells().size() * 3);
    for (size_t p = 0; p < exact.Cells().size(); ++p) {
        const uint32_t key = exact.Cells()[p].key;
        q[p * 3] = uint8_t(key >> 16);
        q[p * 3 + 1] = uint8_t(key >> 8);
        q[p * 3 + 2] = uint8_t(key);
    }
    return q;
}

// Per point (r, g, b bytes), the mean of the Wu box it fell in: a first guess of its nearest.
void GuessWuCentres(const xkit::WuQuantizer& wu, const std::vector<uint8_t>& q, std::vector<uint32_t>& nearest)
{
    nearest.resize(q.size() / 3);
    for (size_t p = 0; p < nearest.size(); ++p)
        nearest[p] = wu.CentreOf(q[p * 3], q[p * 3 + 1], q[p * 3 + 2]);
}

// Stages 1 and 2: up to `slots` colours for the `visible` pixels of a picture of `count`.
Choice ChoosePalette(
    const uint8_t* bgr, const uint8_t* alpha, size_t count, size_t visible, uint32_t slots, xkit::Diffusion diffusion)
{
    const bool diffuse = diffusion != xkit::Diffusion::None;
    Choice c;
    c.cellOf.resize(count);
    // Counted exactly first, by a counter that gives up past kMaxMergeColours, since most
    // pictures that get here have many more: as many colours as the palette holds are the
    // palette, in the order first seen; a few more (a composite of indexed pictures) are merged.
    // A frame that keeps Wu's means is counted exactly to the end instead: its own colours serve
    // Wu and the guesses as well as pair cells would, and spare it a second count.
    const bool wuOnly = count <= kWuOnlyUpTo;
    xkit::ColourCounter exact(
        xkit::ColourCounter::kExact, wuOnly ? xkit::ColourCounter::kMaxCells : xkit::kMaxMergeColours, visible);
    static_assert(kWuOnlyUpTo <= xkit::ColourCounter::kMaxCells, "a small frame's colours all fit the counter");
    const bool counted = exact.AddPixels(bgr, alpha, count, c.cellOf.data());
    const bool few = counted && exact.Cells().size() <= xkit::kMaxMergeColours;
    if (few && exact.Cells().size() <= slots) {
        for (const xkit::ColourCounter::Cell& cell : exact.Cells())
            c.colours.push_back(RGBQUAD { uint8_t(cell.key), uint8_t(cell.key >> 8), uint8_t(cell.key >> 16), 0 });
        c.lookup = Lookup::OwnCell;
        return c;
    }

    std::vector<float> pts, weights, centres;
    std::vector<uint8_t> rgb;
    std::vector<int32_t> far2;
    // Both paths below keep the exact colours as their cells.
    if (few || wuOnly)
        c.cellColours = ColoursOf(exact);
    if (few) {
        exact.Points(pts, weights);
        centres = xkit::MergeClusters(pts, weights, slots, c.nearest);
        // Each colour's cluster guesses its palette entry; diffusion moves a pixel's colour a
        // little farther.
        xkit::ReachPoints(
            c.cellColours, c.nearest, centres, diffuse ? kDiffusionReach : 0, visible, rgb, far2, c.search);
        c.lookup = Lookup::Guessed;
    } else if (wuOnly) {
        xkit::WuQuantizer wu(xkit::WuQuantizer::LayoutFor(count));
        wu.AddCells(exact);
        centres = wu.Build(slots);
        // The points are the colours themselves, exact bytes: only diffusion moves a query
        // from its own.
        const std::vector<uint8_t>& q = c.cellColours;
        GuessWuCentres(wu, q, c.nearest);
        xkit::FarthestGuesses(q, c.nearest, centres, rgb, far2);
        const bool close = *std::max_element(far2.begin(), far2.end()) <= kCloseReach * kCloseReach;
        xkit::ReachPoints(q, c.nearest, centres, diffuse && !close ? kDiffusionReach : 0, visible, rgb, far2, c.search);
        c.lookup = Lookup::Guessed;
    } else {
        xkit::WuQuantizer wu(xkit::WuQuantizer::LayoutFor(count));
        xkit::ColourCounter pairs(xkit::ColourCounter::kPairs, xkit::ColourCounter::kMaxCells, visible);
        const bool paired = pairs.AddPixels(bgr, alpha, count, c.cellOf.data());
        // Past the counter's limit, k-means runs over the histogram's cells instead.
        if (paired) {
            // A small frame's exact colours (above) keep the even cells: fitted ones sharpen the
            // sticker a little but grow its file by 5 per cent.
            wu.FitCells(pairs);
            wu.AddCells(pairs);
            pairs.Points(pts, weights);
        } else {
            for (size_t i = 0; i < count; ++i)
                if (Visible(alpha, i))
                    wu.Add(bgr[i * 3 + 2], bgr[i * 3 + 1], bgr[i * 3]);
            wu.Points(pts, weights);
        }
        centres = wu.Build(slots);
        const std::vector<uint8_t> q = Rounded(pts);
        GuessWuCentres(wu, q, c.nearest);
        xkit::RefineKMeans(q, pts, weights, centres, c.nearest, rgb, far2, kKMeansPasses);
        if (paired) {
            // The last pass's nearest centres guess the final ones; diffusion moves a pixel's
            // colour a little farther.
            xkit::ReachPoints(
                q, c.nearest, centres, diffuse ? kDiffusionReach : kCellReach, visible, rgb, far2, c.search);
            c.lookup = Lookup::Guessed;
        }
    }
    for (size_t i = 0; i + 2 < centres.size(); i += 3)
        c.colours.push_back(RGBQUAD {
            xkit::RoundByte(centres[i + 2]), xkit::RoundByte(centres[i + 1]), xkit::RoundByte(centres[i]), 0 });
    return c;
}

// What MapByColour did.
enum class ByColour : uint8_t {
    Mapped, // indices hold the mapping
    Carries, // the diffusion asked for would carry something: indices still need MapPixels
};

// Stage 3 when the cells are exact colours: each colour's entry, found once, for all of its
// pixels, where the diffusion asked for leaves every pixel there.
template <typename FindFrom>
ByColour MapByColour(const Choice& choice, const uint8_t* alpha, int32_t width, int32_t height, const RGBQUAD* palette,
    xkit::Diffusion diffusion, uint8_t clearIndex, FindFrom&& findFrom, std::vector<uint8_t>& indices)
{
    const std::vector<uint8_t>& q = choice.cellColours;
    const size_t cells = q.size() / 3;
    std::vector<uint8_t> entryOfCell(cells);
    std::vector<int16_t> errorOfCell(cells * 3);
    std::vector<uint8_t> loudCell(cells);
    for (size_t k = 0; k < cells; ++k) {
        const uint8_t* v = &q[k * 3];
        const uint8_t e = findFrom(uint32_t(k), v[0], v[1], v[2]);
        entryOfCell[k] = e;
        int16_t* error = &errorOfCell[k * 3];
        error[0] = int16_t(v[0] - palette[e].rgbRed);
        error[1] = int16_t(v[1] - palette[e].rgbGreen);
        error[2] = int16_t(v[2] - palette[e].rgbBlue);
        loudCell[k] = xkit::Loud(error) ? 1 : 0;
    }
    std::vector<size_t> loud;
    for (size_t i = 0; i < indices.size(); ++i) {
        if (!Visible(alpha, i)) {
            indices[i] = clearIndex;
            continue;
        }
        const uint32_t k = choice.cellOf[i];
        indices[i] = entryOfCell[k];
        if (loudCell[k] != 0)
            loud.push_back(i);
    }
    const auto own = [&](int32_t x, int32_t y) -> const int16_t* {
        const size_t i = size_t(y) * size_t(width) + size_t(x);
        return Visible(alpha, i) ? &errorOfCell[size_t(choice.cellOf[i]) * 3] : nullptr;
    };
    return xkit::CarriesNothing(diffusion, width, height, own, loud) ? ByColour::Mapped : ByColour::Carries;
}

} // namespace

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
            return true; // already indexed: its palette is the picture's own
        IncreaseBpp(24);
    }

    const size_t count = size_t(m_width) * size_t(m_height);
    const uint8_t* bgr = m_pixels.data();
    const uint8_t* alpha = m_alpha.empty() ? nullptr : m_alpha.data();
    // Visible pixels, each mapped onto the palette in the end.
    size_t visible = count;
    if (alpha != nullptr) {
        visible = 0;
        for (size_t i = 0; i < count; ++i)
            visible += Visible(alpha, i) ? 1 : 0;
    }
    const bool hasClear = visible < count;
    const xkit::Diffusion diffusion = errordiffusion ? xkit::Diffusion::FloydSteinberg : xkit::Diffusion::None;

    std::vector<RGBQUAD> palette(kPaletteSize, RGBQUAD { 0, 0, 0, 0 });
    std::vector<uint8_t> indices(count);
    uint32_t numColors = kPaletteSize;
    int32_t transIndex = m_transIndex;

    if (ppal != nullptr) {
        std::copy(ppal, ppal + kPaletteSize, palette.begin());
        const bool clear = hasClear && transIndex >= 0;
        xkit::NearestFinder finder(palette.data(), kPaletteSize, transIndex);
        xkit::MapPixels(
            bgr, alpha, m_width, m_height, clear, uint8_t(clear ? transIndex : 0), palette.data(), diffusion,
            [&](size_t, uint8_t r, uint8_t g, uint8_t b) { return finder.Find(r, g, b); }, indices.data());
    } else {
        Choice choice = ChoosePalette(bgr, alpha, count, visible, kPaletteSize - (hasClear ? 1 : 0), diffusion);
        std::vector<RGBQUAD>& colours = choice.colours;
        if (colours.empty())
            colours.push_back(RGBQUAD { 0, 0, 0, 0 }); // every pixel transparent

        // The transparent entry goes where SetTransIndex asked, else after the colours.
        const uint32_t total = static_cast<uint32_t>(colours.size()) + (hasClear ? 1 : 0);
        transIndex = -1;
        if (hasClear)
            transIndex
                = (m_transIndex >= 0 && m_transIndex < int32_t(kPaletteSize)) ? m_transIndex : int32_t(colours.size());
        numColors = std::max<uint32_t>(total, uint32_t(transIndex + 1));
        // Gap entries repeat colour 0: ties go to the lowest index, so they are never chosen.
        std::fill(palette.begin(), palette.begin() + numColors, colours[0]);
        // Per colour, its palette entry.
        std::vector<uint8_t> entryOf(colours.size());
        uint32_t entry = 0;
        for (size_t c = 0; c < colours.size(); ++c, ++entry) {
            if (int32_t(entry) == transIndex)
                ++entry;
            palette[entry] = colours[c];
            entryOf[c] = uint8_t(entry);
        }
        if (transIndex >= 0)
            palette[size_t(transIndex)]
                = RGBQUAD { m_transColor.rgbBlue, m_transColor.rgbGreen, m_transColor.rgbRed, 0 };

        // Stage 3.
        const uint8_t clearIndex = uint8_t(hasClear ? transIndex : 0);
        if (choice.lookup == Lookup::OwnCell) {
            for (size_t i = 0; i < count; ++i)
                indices[i] = Visible(alpha, i) ? entryOf[choice.cellOf[i]] : clearIndex;
        } else {
            // Made on first use: guesses settle nearly every pixel.
            std::optional<xkit::NearestFinder> finder;
            const auto findFrom = [&](uint32_t cell, uint8_t r, uint8_t g, uint8_t b) {
                if (choice.lookup == Lookup::Guessed) {
                    int32_t d2 = 0;
                    const int32_t c = choice.search.Find(r, g, b, choice.nearest[cell], d2);
                    if (c >= 0)
                        return entryOf[size_t(c)];
                }
                if (!finder)
                    finder.emplace(palette.data(), numColors, transIndex);
                return finder->Find(r, g, b);
            };
            const bool mapped = !choice.cellColours.empty()
                && MapByColour(
                       choice, alpha, m_width, m_height, palette.data(), diffusion, clearIndex, findFrom, indices)
                    == ByColour::Mapped;
            if (!mapped) {
                const auto find = [&](size_t pos, uint8_t r, uint8_t g, uint8_t b) {
                    return findFrom(choice.lookup == Lookup::Guessed ? choice.cellOf[pos] : 0, r, g, b);
                };
                xkit::MapPixels(bgr, alpha, m_width, m_height, hasClear, clearIndex, palette.data(), diffusion, find,
                    indices.data());
            }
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
