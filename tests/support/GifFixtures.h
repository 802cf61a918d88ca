#pragma once

// Animations built in memory with the kit, for tests of the GIF operations: describe each frame as
// a colour function (plus an optional transparency mask), get the GIF bytes back in a CxMemFile,
// and decode any result back into frames. Frames with at most 256 colours (255 with transparency)
// are written as indexed pictures, so they decode back exactly; more colours go through the
// encoder's quantiser.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <system_error>
#include <vector>

#include <UtilGif/kit/ximage.h>
#include <UtilGif/kit/ximagegif.h>
#include <UtilGif/kit/ximagehelper.h>
#include <UtilGif/kit/xmemfile.h>

#include "TestSupport.h"

namespace GifFixtures {

// --- Colours ----------------------------------------------------------------------------------

// Red, green and blue, in the order of a GIF colour table; it is the RGBQUAD it converts to
// wherever a picture takes one.
struct Rgb {
    constexpr Rgb(uint8_t red, uint8_t green, uint8_t blue)
        : r(red)
        , g(green)
        , b(blue)
    {
    }
    constexpr operator RGBQUAD() const { return RGBQUAD { b, g, r, 0 }; }
    uint8_t r, g, b;
};
inline bool SameRgb(RGBQUAD a, RGBQUAD b)
{
    return a.rgbRed == b.rgbRed && a.rgbGreen == b.rgbGreen && a.rgbBlue == b.rgbBlue;
}
inline std::string ToString(RGBQUAD c)
{
    char text[32];
    std::snprintf(text, sizeof text, "rgb(%u,%u,%u)", unsigned(c.rgbRed), unsigned(c.rgbGreen), unsigned(c.rgbBlue));
    return text;
}

// Colour number k of a set whose members stay far apart (no two closer than 64 in some channel
// for k < 64), so that a frame or an input can be recognised from one pixel.
inline RGBQUAD Distinct(int k)
{
    static const uint8_t kLevels[4] = { 0, 85, 170, 255 };
    const int i = ((k % 64) + 64) % 64;
    return Rgb(kLevels[i % 4], kLevels[(i / 4) % 4], kLevels[(i / 16) % 4]);
}

// Compares red, green and blue of one pixel, with the position in the message.
inline ::testing::AssertionResult PixelIs(const CxImage& image, int32_t x, int32_t y, RGBQUAD expected)
{
    const RGBQUAD got = image.GetPixelColor(x, y, true);
    if (SameRgb(got, expected))
        return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << "pixel (" << x << ", " << y << ") is " << ToString(got) << ", expected "
                                         << ToString(expected);
}

// True when the pixel is transparent (alpha below 128) as GetPixelColor reports it.
inline bool IsClear(const CxImage& image, int32_t x, int32_t y)
{
    return image.GetPixelColor(x, y, true).rgbReserved < 128;
}

// --- Frames -----------------------------------------------------------------------------------

using ColourFn = std::function<RGBQUAD(int32_t x, int32_t y)>;
using MaskFn = std::function<bool(int32_t x, int32_t y)>;

struct FrameSpec {
    ColourFn colour;
    MaskFn transparent; // null: every pixel opaque
    uint32_t delay = 10; // 1/100 s
};

inline FrameSpec Solid(RGBQUAD c, uint32_t delay = 10)
{
    return FrameSpec { [c](int32_t, int32_t) { return c; }, nullptr, delay };
}
inline FrameSpec Pattern(ColourFn colour, uint32_t delay = 10)
{
    return FrameSpec { std::move(colour), nullptr, delay };
}
// A solid frame with the pixels of the mask transparent.
inline FrameSpec SolidWithHoles(RGBQUAD c, MaskFn transparent, uint32_t delay = 10)
{
    return FrameSpec { [c](int32_t, int32_t) { return c; }, std::move(transparent), delay };
}

// Colour that the transparent palette entry holds: not among Distinct()'s, so a test sees when a
// transparent pixel shows its stored colour.
inline RGBQUAD HoleColour()
{
    return Rgb(12, 34, 56);
}

// One frame as a picture: indexed with an exact palette when the colours fit, else 24-bit.
inline CxImage MakeFrame(int32_t width, int32_t height, const FrameSpec& pattern)
{
    CxImage frame(CXIMAGE_FORMAT_GIF);
    std::map<uint32_t, uint8_t> slots;
    std::vector<RGBQUAD> palette;
    bool anyHole = false;
    bool fits = true;
    for (int32_t y = 0; y < height && fits; ++y)
        for (int32_t x = 0; x < width && fits; ++x) {
            if (pattern.transparent && pattern.transparent(x, y)) {
                anyHole = true;
                continue;
            }
            const RGBQUAD c = pattern.colour(x, y);
            const uint32_t key = (uint32_t(c.rgbRed) << 16) | (uint32_t(c.rgbGreen) << 8) | c.rgbBlue;
            if (slots.count(key) == 0) {
                if (palette.size() == 256) {
                    fits = false;
                    break;
                }
                slots[key] = static_cast<uint8_t>(palette.size());
                palette.push_back(RGBQUAD { c.rgbBlue, c.rgbGreen, c.rgbRed, 0 });
            }
        }
    if (anyHole && palette.size() == 256)
        fits = false;

    if (fits) {
        if (!frame.Create(width, height, 8, CXIMAGE_FORMAT_GIF))
            return frame;
        const uint8_t hole = static_cast<uint8_t>(palette.size());
        if (anyHole)
            palette.push_back(HoleColour());
        std::vector<RGBQUAD> full(256, palette.empty() ? RGBQUAD { 0, 0, 0, 0 } : palette[0]);
        std::copy(palette.begin(), palette.end(), full.begin());
        frame.SetPalette(full.data(), 256);
        for (int32_t y = 0; y < height; ++y)
            for (int32_t x = 0; x < width; ++x) {
                if (pattern.transparent && pattern.transparent(x, y)) {
                    frame.SetPixelIndex(x, y, hole);
                    continue;
                }
                const RGBQUAD c = pattern.colour(x, y);
                frame.SetPixelIndex(x, y, slots[(uint32_t(c.rgbRed) << 16) | (uint32_t(c.rgbGreen) << 8) | c.rgbBlue]);
            }
        if (anyHole)
            frame.SetTransIndex(hole);
    } else {
        if (!frame.Create(width, height, 24, CXIMAGE_FORMAT_GIF))
            return frame;
        if (anyHole)
            frame.AlphaCreate();
        for (int32_t y = 0; y < height; ++y)
            for (int32_t x = 0; x < width; ++x) {
                RGBQUAD c = pattern.colour(x, y);
                c.rgbReserved = (pattern.transparent && pattern.transparent(x, y)) ? 0 : 255;
                frame.SetPixelColor(x, y, c, anyHole);
            }
    }
    frame.SetFrameDelay(pattern.delay);
    return frame;
}

// --- Animations -------------------------------------------------------------------------------

struct EncodeOptions {
    int32_t loops = 0; // NETSCAPE2.0 loop count, 0 forever
    int32_t disposal = 2; // restore to background: each frame stands alone, holes stay clear
    bool localColorMap = false;
};

// The animation as GIF bytes in a stream positioned at its start; null when the kit refused it.
inline std::unique_ptr<CxMemFile> EncodeAnimation(
    int32_t width, int32_t height, const std::vector<FrameSpec>& frames, const EncodeOptions& options = {})
{
    std::vector<CxImage> pictures;
    pictures.reserve(frames.size());
    for (const FrameSpec& pattern : frames)
        pictures.push_back(MakeFrame(width, height, pattern));
    std::vector<CxImage*> table;
    for (CxImage& picture : pictures)
        table.push_back(&picture);

    CxImageGIF encoder;
    encoder.SetLoops(options.loops);
    encoder.SetDisposalMethod(options.disposal);
    auto file = std::make_unique<CxMemFile>();
    if (!encoder.Encode(file.get(), table.data(), static_cast<int32_t>(table.size()), options.localColorMap))
        return nullptr;
    file->Seek(0, 0);
    return file;
}

// n frames of width x height, frame k filled with colours[k].
inline std::unique_ptr<CxMemFile> SolidAnimation(
    int32_t width, int32_t height, const std::vector<RGBQUAD>& colours, uint32_t delay = 10)
{
    std::vector<FrameSpec> frames;
    for (RGBQUAD c : colours)
        frames.push_back(Solid(c, delay));
    return EncodeAnimation(width, height, frames);
}

// n frames of width x height, frame k filled with Distinct(first + k).
inline std::unique_ptr<CxMemFile> CountedAnimation(
    int32_t width, int32_t height, int n, int first = 0, uint32_t delay = 10)
{
    std::vector<RGBQUAD> colours;
    for (int k = 0; k < n; ++k)
        colours.push_back(Distinct(first + k));
    return SolidAnimation(width, height, colours, delay);
}

// --- Decoding ---------------------------------------------------------------------------------

// Every frame of the GIF in the stream, read from its start, as LoadGif composites them; empty
// when the kit cannot load it.
inline std::vector<CxImage> DecodeAll(CxFile& file)
{
    file.Seek(0, 0);
    int count = 0;
    std::unique_ptr<CxImage[]> frames(CxImageHelper::LoadGif(&file, count));
    std::vector<CxImage> out;
    if (!frames)
        return out;
    for (int k = 0; k < count; ++k)
        out.push_back(frames[k]);
    return out;
}
inline std::vector<CxImage> DecodeAll(const std::vector<uint8_t>& bytes)
{
    CxMemFile file(bytes.data(), static_cast<uint32_t>(bytes.size()));
    return DecodeAll(file);
}

// --- The file itself ---------------------------------------------------------------------------

// What a GIF file says about each frame, read from its blocks (GIF89a), independent of the kit.
struct GifFrameInfo {
    uint16_t delay = 0; // 1/100 s, 0 without a Graphic Control Extension
    bool transparent = false; // the GCE's transparency flag
    uint8_t disposal = 0;
    uint16_t left = 0, top = 0, width = 0, height = 0;
    bool localTable = false;
};
struct GifInfo {
    bool ok = false; // a well-formed sequence of blocks up to the trailer
    uint16_t width = 0, height = 0;
    int32_t loops = -1; // NETSCAPE2.0 count, -1 when absent
    std::vector<GifFrameInfo> frames;
};

inline GifInfo InspectGif(const std::vector<uint8_t>& b)
{
    GifInfo info;
    size_t p = 0;
    const auto need = [&](size_t n) { return p + n <= b.size(); };
    const auto u16 = [&](size_t at) { return uint16_t(b[at] | (b[at + 1] << 8)); };
    const auto skipSubBlocks = [&] {
        while (need(1)) {
            const size_t len = b[p++];
            if (len == 0)
                return true;
            if (!need(len))
                return false;
            p += len;
        }
        return false;
    };
    if (!need(13) || std::string(b.begin(), b.begin() + 3) != "GIF")
        return info;
    info.width = u16(6);
    info.height = u16(8);
    const uint8_t screenFlags = b[10];
    p = 13;
    if (screenFlags & 0x80)
        p += 3u << ((screenFlags & 7) + 1);
    GifFrameInfo pending;
    while (need(1)) {
        const uint8_t kind = b[p++];
        if (kind == 0x3B) {
            info.ok = true;
            return info;
        }
        if (kind == 0x21) {
            if (!need(1))
                return info;
            const uint8_t label = b[p++];
            if (label == 0xF9 && need(6) && b[p] == 4) {
                pending.disposal = uint8_t((b[p + 1] >> 2) & 7);
                pending.transparent = (b[p + 1] & 1) != 0;
                pending.delay = u16(p + 2);
                p += 5;
            } else if (label == 0xFF && need(12) && b[p] == 11
                && std::string(b.begin() + p + 1, b.begin() + p + 12) == "NETSCAPE2.0") {
                p += 12;
                if (need(4) && b[p] == 3 && b[p + 1] == 1)
                    info.loops = u16(p + 2);
            }
            if (!skipSubBlocks())
                return info;
        } else if (kind == 0x2C) {
            if (!need(10))
                return info;
            pending.left = u16(p);
            pending.top = u16(p + 2);
            pending.width = u16(p + 4);
            pending.height = u16(p + 6);
            const uint8_t flags = b[p + 8];
            pending.localTable = (flags & 0x80) != 0;
            p += 9;
            if (pending.localTable)
                p += 3u << ((flags & 7) + 1);
            p += 1; // LZW minimum code size
            if (!skipSubBlocks())
                return info;
            info.frames.push_back(pending);
            pending = GifFrameInfo();
        } else {
            return info;
        }
    }
    return info;
}

// --- Files ------------------------------------------------------------------------------------

inline std::vector<CxImage> DecodeFile(const std::filesystem::path& path)
{
    return DecodeAll(ReadBytes(path));
}

// A fresh directory under the system's temporary folder, removed with everything in it.
class TempDir {
public:
    TempDir()
    {
        std::random_device seed;
        std::mt19937_64 rng(seed());
        const auto base = std::filesystem::temp_directory_path();
        for (int attempt = 0; attempt < 100; ++attempt) {
            auto candidate = base / ("utilgif-test-" + std::to_string(rng()));
            std::error_code ec;
            if (std::filesystem::create_directory(candidate, ec)) {
                m_path = candidate;
                break;
            }
        }
    }
    ~TempDir()
    {
        std::error_code ec;
        if (!m_path.empty())
            std::filesystem::remove_all(m_path, ec);
    }
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    const std::filesystem::path& Path() const { return m_path; }
    std::filesystem::path operator/(const std::string& name) const { return m_path / name; }

private:
    std::filesystem::path m_path;
};

} // namespace GifFixtures
