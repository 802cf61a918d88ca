// Overlap: every frame of the first animation drawn over a frame of the second.
//
// Both inputs are loaded whole as frame arrays. The output runs for the least common multiple of
// the two frame counts, output frame i combining frame i mod F1 of the first input with frame
// i mod F2 of the second, each shown for the caller's delay, without transparency, reduced to 8
// bits per pixel (exact up to 256 colours). When both animations have the same size the frame is a
// copy of the second input's frame with the first's drawn over it; when the first is larger, the
// frame has the first's size, the second is placed centred in it, and what neither covers shows
// the second input's transparent colour (white when it has none).
// Refused with E_FAIL: a null argument, an input that does not load, what the rules in rules.h
// refuse (an input without frames, a second input wider or higher than the first, a frame count
// past 32 bits), and inputs and output frames that together would not fit the call's frame
// budget. The output stream is written once, by the encoder.

#include <UtilGif/UtilGif.h>

#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

#include <UtilGif/gif/outcome.h>
#include <UtilGif/gif/rules.h>
#include <UtilGif/gif/src/GreatestCommonDivisor.h>
#include <UtilGif/host/ZuFile.h>
#include <UtilGif/kit/ximagegif.h>
#include <UtilGif/kit/ximagehelper.h>

namespace Util {
namespace GIF {
namespace {

// Opening modes of the host's file service for a picture read and a picture written.
constexpr unsigned long kSourceOpenMode = FS::kOpenReadShared;
constexpr unsigned long kOutputOpenMode = FS::kOpenWrite;

// The kit shows a pixel of alpha below this as transparent.
constexpr uint8_t kOpaqueFrom = 128;

// What the second input's frame shows where it is transparent once transparency is dropped; the
// part of a larger output frame that it does not cover shows the same. A 24-bit frame keeps its
// transparency in its alpha plane, and its transparent pixels then show their stored colour.
RGBQUAD UncoveredColour(const CxImage& second)
{
    constexpr RGBQUAD kWhite { 255, 255, 255, 0 };
    const int32_t trans = second.GetTransIndex();
    if (second.IsIndexed())
        return trans >= 0 && trans <= 255 ? second.GetPaletteColor(static_cast<uint8_t>(trans)) : kWhite;
    if (const uint8_t* alpha = second.AlphaGetPointer()) {
        const uint32_t width = second.GetWidth();
        const size_t pixels = size_t(width) * second.GetHeight();
        for (size_t i = 0; i < pixels; ++i)
            if (alpha[i] < kOpaqueFrom) {
                RGBQUAD stored
                    = second.GetPixelColor(static_cast<int32_t>(i % width), static_cast<int32_t>(i / width), false);
                stored.rgbReserved = 0;
                return stored;
            }
    }
    return trans >= 0 && trans <= 255 ? second.GetTransColor() : kWhite;
}

// A frame of the first input's size: the second's frame centred at (dx, dy) on a ground of its
// transparent colour, the first's drawn over it at the origin.
void ComposeCentred(
    CxImage& out, const CxImage& first, const CxImage& second, uint32_t width, uint32_t height, int32_t dx, int32_t dy)
{
    if (!out.Create(static_cast<int32_t>(width), static_cast<int32_t>(height), 24, CXIMAGE_FORMAT_GIF))
        return;
    const RGBQUAD ground = UncoveredColour(second);
    for (int32_t x = 0; x < static_cast<int32_t>(width); ++x)
        out.SetPixelColor(x, 0, ground, false);
    uint8_t* rows = out.GetDIB();
    const size_t stride = out.GetEffWidth();
    for (uint32_t y = 1; y < height; ++y)
        std::memcpy(rows + size_t(y) * stride, rows, stride);
    out.CopyPixelsFrom(second, dx, dy);
    out.MixFrom(first, 0, 0);
}

} // namespace

long Overlap(const wchar_t* first, const wchar_t* second, const wchar_t* output, unsigned long delay)
{
    if (first == nullptr || second == nullptr || output == nullptr)
        return E_FAIL;

    // Opened in this order and without looking in between: the output exists even when a source
    // could not be opened.
    CxFile* raw = nullptr;
    CreatexFile(&raw, CZuStringW(first), kSourceOpenMode);
    std::unique_ptr<CxFile> firstStream(raw);
    raw = nullptr;
    CreatexFile(&raw, CZuStringW(second), kSourceOpenMode);
    std::unique_ptr<CxFile> secondStream(raw);
    raw = nullptr;
    CreatexFile(&raw, CZuStringW(output), kOutputOpenMode);
    std::unique_ptr<CxFile> outputStream(raw);

    const long result = Overlap(firstStream.get(), secondStream.get(), outputStream.get(), delay);
    firstStream.reset();
    secondStream.reset();
    outputStream.reset();
    return result;
}

long Overlap(CxFile* first, CxFile* second, CxFile* output, unsigned long delay)
{
    if (first == nullptr || second == nullptr || output == nullptr)
        return E_FAIL;

    // One budget for the whole call: both inputs' frames and the frames built from them.
    CxImageHelper::FrameBudget budget;
    // Both inputs are loaded before either result is looked at.
    int count1 = 0;
    std::unique_ptr<CxImage[]> frames1(CxImageHelper::LoadGif(first, count1, budget));
    int count2 = 0;
    std::unique_ptr<CxImage[]> frames2(CxImageHelper::LoadGif(second, count2, budget));

    const auto release = [&] {
        frames1.reset();
        frames2.reset();
    };
    if (!frames1 || !frames2 || count1 < 1 || count2 < 1) {
        release();
        return E_FAIL;
    }

    const uint32_t w1 = frames1[0].GetWidth();
    const uint32_t h1 = frames1[0].GetHeight();
    const uint32_t w2 = frames2[0].GetWidth();
    const uint32_t h2 = frames2[0].GetHeight();
    const AnimationInput in1 { count1, w1, h1 };
    const AnimationInput in2 { count2, w2, h2 };
    if (CheckOverlap(in1, in2) != OverlapRefusal::None) {
        release();
        return E_FAIL;
    }
    // Checked just above, so the count is the multiple itself.
    const int32_t n = static_cast<int32_t>(LeastCommonMultiple(in1.frames, in2.frames));
    const int32_t dx = static_cast<int32_t>((w1 - w2) / 2);
    const int32_t dy = static_cast<int32_t>((h1 - h2) / 2);
    const bool sameSize = w1 == w2 && h1 == h2;

    if (!TakeOutputFrames(budget, n, w1, h1)) {
        release();
        return E_FAIL;
    }

    std::vector<std::unique_ptr<CxImage>> owned(static_cast<size_t>(n));
    std::vector<CxImage*> table(static_cast<size_t>(n), nullptr);
    for (int32_t i = 0; i < n; ++i) {
        const CxImage& top = frames1[i % count1];
        const CxImage& bottom = frames2[i % count2];
        owned[i] = std::make_unique<CxImage>(CXIMAGE_FORMAT_GIF);
        CxImage& frame = *owned[i];
        table[i] = &frame;
        if (sameSize) {
            frame.Copy(bottom, true, true, true);
            frame.MixFrom(top, 0, 0);
        } else {
            ComposeCentred(frame, top, bottom, w1, h1, dx, dy);
        }
        frame.SetFrameDelay(static_cast<uint32_t>(delay));
        frame.SetTransIndex(-1);
        frame.DecreaseBpp(8, true, nullptr, 0);
    }

    auto encoder = std::make_unique<CxImageGIF>();
    const bool written = encoder->Encode(output, table.data(), n, false);

    for (int32_t i = n - 1; i >= 0; --i) {
        owned[i].reset();
        table[i] = nullptr;
    }
    table.clear();
    table.shrink_to_fit();
    encoder.reset();
    release();
    return written ? S_OK : E_FAIL;
}

// Until each refusal carries its reason out of the work above, every failure reads as unwritten.
Outcome OverlapFile(const wchar_t* first, const wchar_t* second, const wchar_t* output, uint32_t delay)
{
    return Overlap(first, second, output, delay) == S_OK ? Outcome {} : Outcome { Failure::CannotWrite };
}

Outcome OverlapStream(CxFile* first, CxFile* second, CxFile* output, uint32_t delay)
{
    return Overlap(first, second, output, delay) == S_OK ? Outcome {} : Outcome { Failure::CannotWrite };
}

} // namespace GIF
} // namespace Util
