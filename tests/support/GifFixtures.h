#pragma once

// The tests' GIF fixtures, in one place:
//  - animations built in memory with the kit, for tests of the GIF operations: describe each
//    frame as a colour function (plus an optional transparency mask), get the GIF bytes back in a
//    CxMemFile, and decode any result back into frames. Frames with at most 256 colours (255 with
//    transparency) are written as indexed pictures, so they decode back exactly; more colours go
//    through the encoder's quantiser;
//  - GIF files made by hand, block by block, for the codec tests (GifBuilder, Lzw), and what the
//    kit makes of them: frame arrays and RGBA views of pictures;
//  - the one reader of a file's blocks that the tests check written files with (InspectGif).
// TinyGif.h stays apart: it writes a GIF without the kit's headers, for hosts that load the
// modules themselves.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <initializer_list>
#include <iterator>
#include <map>
#include <memory>
#include <numeric>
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

// --- Frame arrays and RGBA views --------------------------------------------------------------

using Bytes = std::vector<uint8_t>;

// LoadGif's result, released as one array.
struct FrameArray {
    std::unique_ptr<CxImage[]> frames;
    int count = -1;
};

inline FrameArray Load(const Bytes& file)
{
    CxMemFile in(file.data(), static_cast<uint32_t>(file.size()));
    FrameArray a;
    a.frames.reset(CxImageHelper::LoadGif(&in, a.count));
    return a;
}

// The picture as 8-bit RGBA rows, a transparent pixel as (0, 0, 0, 0).
inline Bytes Rgba(const CxImage& image)
{
    Bytes out;
    out.reserve(size_t(image.GetWidth()) * image.GetHeight() * 4);
    for (int32_t y = 0; y < int32_t(image.GetHeight()); ++y)
        for (int32_t x = 0; x < int32_t(image.GetWidth()); ++x) {
            const RGBQUAD c = image.GetPixelColor(x, y, true);
            if (c.rgbReserved < 128) {
                out.insert(out.end(), { 0, 0, 0, 0 });
            } else {
                out.insert(out.end(), { c.rgbRed, c.rgbGreen, c.rgbBlue, 255 });
            }
        }
    return out;
}

// --- Hand-made files -------------------------------------------------------------------------

// An image's data: the code size byte, the packed codes in sub-blocks, and their terminator.
inline Bytes DataBlocks(int codeSize, const Bytes& packed)
{
    Bytes out { static_cast<uint8_t>(codeSize) };
    for (size_t i = 0; i < packed.size(); i += 255) {
        const size_t n = std::min<size_t>(255, packed.size() - i);
        out.push_back(static_cast<uint8_t>(n));
        out.insert(out.end(), packed.begin() + static_cast<long>(i), packed.begin() + static_cast<long>(i + n));
    }
    out.push_back(0);
    return out;
}

// LZW data as an encoder with no dictionary writes it: a clear code before the table would grow,
// so every pixel is one code of codeSize + 1 bits. Returns the code size byte, the sub-blocks and
// their terminator. extraCodes are written after the pixels, before the end code.
inline Bytes Lzw(const Bytes& pixels, int codeSize, const std::vector<uint32_t>& extraCodes = {}, bool endCode = true)
{
    const uint32_t clear = 1u << codeSize;
    const int bits = codeSize + 1;
    std::vector<uint32_t> codes { clear };
    uint32_t sinceClear = 0;
    for (uint8_t p : pixels) {
        if (sinceClear == clear - 2) {
            codes.push_back(clear);
            sinceClear = 0;
        }
        codes.push_back(p);
        ++sinceClear;
    }
    codes.insert(codes.end(), extraCodes.begin(), extraCodes.end());
    if (endCode)
        codes.push_back(clear + 1);
    Bytes packed;
    uint32_t acc = 0;
    int nbits = 0;
    for (uint32_t c : codes) {
        acc |= c << nbits;
        nbits += bits;
        while (nbits >= 8) {
            packed.push_back(static_cast<uint8_t>(acc));
            acc >>= 8;
            nbits -= 8;
        }
    }
    if (nbits > 0)
        packed.push_back(static_cast<uint8_t>(acc));
    return DataBlocks(codeSize, packed);
}

// Builds a GIF block by block. Tables are padded to a power of two with black.
class GifBuilder {
public:
    GifBuilder& Screen(int w, int h, const std::vector<Rgb>& table)
    {
        Put("GIF89a");
        Word(w);
        Word(h);
        m_b.push_back(table.empty() ? 0x70 : static_cast<uint8_t>(0xF0 | Bits(table)));
        m_b.push_back(0);
        m_b.push_back(0);
        Table(table);
        return *this;
    }
    GifBuilder& Control(int disposal, int delay, int trans = -1)
    {
        m_b.insert(m_b.end(), { 0x21, 0xF9, 4, static_cast<uint8_t>((disposal << 2) | (trans >= 0 ? 1 : 0)) });
        Word(delay);
        m_b.push_back(static_cast<uint8_t>(trans >= 0 ? trans : 0));
        m_b.push_back(0);
        return *this;
    }
    GifBuilder& Loops(int n)
    {
        m_b.insert(m_b.end(), { 0x21, 0xFF, 11 });
        Put("NETSCAPE2.0");
        m_b.insert(m_b.end(), { 3, 1 });
        Word(n);
        m_b.push_back(0);
        return *this;
    }
    // pixels in the order the file stores them; the code size follows the table.
    GifBuilder& Image(
        int x, int y, int w, int h, const Bytes& pixels, const std::vector<Rgb>& local = {}, bool interlace = false)
    {
        Descriptor(x, y, w, h, local, interlace);
        return Raw(Lzw(pixels, 8));
    }
    GifBuilder& Descriptor(int x, int y, int w, int h, const std::vector<Rgb>& local = {}, bool interlace = false)
    {
        m_b.push_back(0x2C);
        Word(x);
        Word(y);
        Word(w);
        Word(h);
        m_b.push_back(static_cast<uint8_t>((local.empty() ? 0 : 0x80 | Bits(local)) | (interlace ? 0x40 : 0)));
        Table(local);
        return *this;
    }
    GifBuilder& Raw(const Bytes& bytes)
    {
        m_b.insert(m_b.end(), bytes.begin(), bytes.end());
        return *this;
    }
    GifBuilder& Trailer()
    {
        m_b.push_back(0x3B);
        return *this;
    }
    const Bytes& Data() const { return m_b; }

private:
    static uint8_t Bits(const std::vector<Rgb>& t)
    {
        uint8_t bits = 0;
        while ((2u << bits) < t.size())
            ++bits;
        return bits;
    }
    void Table(const std::vector<Rgb>& t)
    {
        if (t.empty())
            return;
        const size_t n = 2u << Bits(t);
        for (size_t i = 0; i < n; ++i) {
            const Rgb c = i < t.size() ? t[i] : Rgb { 0, 0, 0 };
            m_b.insert(m_b.end(), { c.r, c.g, c.b });
        }
    }
    void Put(const char* s) { m_b.insert(m_b.end(), s, s + std::strlen(s)); }
    void Word(int v)
    {
        m_b.push_back(static_cast<uint8_t>(v & 0xFF));
        m_b.push_back(static_cast<uint8_t>((v >> 8) & 0xFF));
    }
    Bytes m_b;
};

inline Bytes Px(std::initializer_list<uint32_t> rgba) // 0xRRGGBBAA per pixel, to RGBA bytes
{
    Bytes out;
    for (uint32_t v : rgba)
        out.insert(out.end(), { uint8_t(v >> 24), uint8_t(v >> 16), uint8_t(v >> 8), uint8_t(v) });
    return out;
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
    int32_t transIndex = -1; // the GCE's transparent index, -1 without the flag
    uint8_t disposal = 0;
    uint16_t left = 0, top = 0, width = 0, height = 0;
    bool localTable = false;
    // The image's data in the file: the LZW minimum code size, the sub-blocks and their
    // terminator.
    size_t dataAt = 0, dataEnd = 0;
};
struct GifInfo {
    bool ok = false; // a well-formed sequence of blocks up to the trailer
    uint16_t width = 0, height = 0;
    std::vector<RGBQUAD> globalTable;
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
    if (screenFlags & 0x80) {
        const size_t entries = size_t(2) << (screenFlags & 7);
        for (size_t i = 0; i < entries && need(3); ++i, p += 3)
            info.globalTable.push_back(RGBQUAD { b[p + 2], b[p + 1], b[p], 0 });
        if (info.globalTable.size() < entries)
            return info;
    }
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
                pending.transIndex = pending.transparent ? b[p + 4] : -1;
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
            pending.dataAt = p;
            p += 1; // LZW minimum code size
            if (!skipSubBlocks())
                return info;
            pending.dataEnd = p;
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

// A GIF whose first frame the kit holds as 24-bit colour with an alpha plane, the rarer form of a
// decoded frame: its image uses all 256 entries of the table and leaves the screen's top row
// uncovered, so no entry is free for the transparent pixels there.
namespace TrueColourGif {

constexpr int32_t kWidth = 16;
constexpr int32_t kHeight = 17; // row 0 uncovered

inline std::vector<uint8_t> Bytes(int frames = 1)
{
    std::vector<GifFixtures::Rgb> table;
    for (int i = 0; i < 256; ++i)
        table.push_back(GifFixtures::Rgb { uint8_t(i), uint8_t(255 - i), uint8_t(128 + i / 2) });
    GifFixtures::Bytes pixels(256);
    std::iota(pixels.begin(), pixels.end(), uint8_t(0));
    GifFixtures::GifBuilder gif;
    gif.Screen(kWidth, kHeight, table).Loops(0);
    for (int k = 0; k < frames; ++k)
        gif.Control(1, 10).Image(0, 1, kWidth, kHeight - 1, pixels);
    return gif.Trailer().Data();
}

} // namespace TrueColourGif
