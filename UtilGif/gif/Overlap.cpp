// Overlap: every frame of the first animation drawn over a frame of the second.
//
// The output runs for the least common multiple of the two frame counts, output frame i combining
// frame i mod F1 of the first input with frame i mod F2 of the second, each shown for the
// caller's delay, without transparency, reduced to 8 bits per pixel (exact up to 256 colours).
// When both animations have the same size the frame is a copy of the second input's frame with
// the first's drawn over it; when the first is larger, the frame has the first's size, the second
// is placed centred in it, and what neither covers shows the second input's transparent colour
// (white when it has none).
// Each input is walked once for its frame count and size, then read a frame at a time as the
// output needs it, and each output frame is made, reduced and handed to the encoder before the
// next: what the call holds follows the frames' size, not the animation's length.
// Refused with E_FAIL: a null argument, an input that does not load, and what the rules in
// rules.h refuse (an input without frames, a second input wider or higher than the first, a frame
// count past 32 bits or a file past 4 GiB, more than the call's budget held at once), all before
// any pixel is made; a path overload also when its output was not committed.

#include <UtilGif/UtilGif.h>

#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

#include <UtilGif/gif/outcome.h>
#include <UtilGif/gif/rules.h>
#include <UtilGif/gif/src/StreamedAnimation.h>
#include <UtilGif/host/ZuFile.h>
#include <UtilGif/kit/ximagegif.h>
#include <UtilGif/kit/ximagehelper.h>

namespace Util {
namespace GIF {
namespace {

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
void ComposeCentred(CxImage& out, const CxImage& first, const CxImage& second, RGBQUAD ground, uint32_t width,
    uint32_t height, int32_t dx, int32_t dy)
{
    if (!out.Create(static_cast<int32_t>(width), static_cast<int32_t>(height), 24, CXIMAGE_FORMAT_GIF))
        return;
    for (int32_t x = 0; x < static_cast<int32_t>(width); ++x)
        out.SetPixelColor(x, 0, ground, false);
    uint8_t* rows = out.GetDIB();
    const size_t stride = out.GetEffWidth();
    for (uint32_t y = 1; y < height; ++y)
        std::memcpy(rows + size_t(y) * stride, rows, stride);
    out.CopyPixelsFrom(second, dx, dy);
    out.MixFrom(first, 0, 0);
}

// The output frames, made one at a time as the encoder asks for them.
class OverlapSource final : public AnimationSource {
public:
    OverlapSource(CxImageHelper::GifFrames& first, CxImageHelper::GifFrames& second, uint32_t delay)
        : m_first(first)
        , m_second(second)
        , m_delay(delay)
        , m_width(first.Width())
        , m_height(first.Height())
        , m_dx(static_cast<int32_t>((first.Width() - second.Width()) / 2))
        , m_dy(static_cast<int32_t>((first.Height() - second.Height()) / 2))
        , m_sameSize(first.Width() == second.Width() && first.Height() == second.Height())
    {
        if (!m_sameSize)
            m_grounds.resize(size_t(second.Count()));
    }

    const CxImage* Frame(int32_t i) override
    {
        const CxImage* top = m_first.Frame(i % m_first.Count());
        const int32_t j = i % m_second.Count();
        const CxImage* bottom = m_second.Frame(j);
        if (top == nullptr || bottom == nullptr) {
            Failed(top == nullptr ? 0 : 1, (top == nullptr ? m_first : m_second).Status());
            return nullptr;
        }
        m_frame = CxImage(CXIMAGE_FORMAT_GIF);
        if (m_sameSize) {
            m_frame.Copy(*bottom, true, true, true);
            m_frame.MixFrom(*top, 0, 0);
        } else {
            // Once per frame of the second input, not once per output frame.
            Ground& ground = m_grounds[size_t(j)];
            if (!ground.known)
                ground = Ground { UncoveredColour(*bottom), true };
            ComposeCentred(m_frame, *top, *bottom, ground.colour, m_width, m_height, m_dx, m_dy);
        }
        m_frame.SetFrameDelay(m_delay);
        m_frame.SetTransIndex(-1);
        m_frame.DecreaseBpp(8, true, nullptr, 0);
        return &m_frame;
    }

private:
    struct Ground {
        RGBQUAD colour {};
        bool known = false;
    };

    CxImageHelper::GifFrames& m_first;
    CxImageHelper::GifFrames& m_second;
    const uint32_t m_delay;
    const uint32_t m_width;
    const uint32_t m_height;
    const int32_t m_dx;
    const int32_t m_dy;
    const bool m_sameSize;
    std::vector<Ground> m_grounds;
    CxImage m_frame;
};

Outcome Refused(OverlapRefusal refusal)
{
    switch (refusal) {
    case OverlapRefusal::None:
        break;
    case OverlapRefusal::NoFrames:
        return { Failure::NoFrames };
    case OverlapRefusal::SecondLarger:
        return { Failure::SecondLarger };
    case OverlapRefusal::TooManyFrames:
        return { Failure::TooManyFrames };
    case OverlapRefusal::OverBudget:
        return { Failure::OverBudget };
    }
    return {};
}

} // namespace

Outcome OverlapStream(CxFile* first, CxFile* second, CxFile* output, uint32_t delay)
{
    if (first == nullptr || second == nullptr || output == nullptr)
        return { Failure::BadArgument };

    // Both inputs are walked before either result is looked at.
    CxImageHelper::FrameBudget budget;
    CxImageHelper::GifFrames in1, in2;
    const int32_t start1 = first->Tell();
    const int32_t start2 = second->Tell();
    const bool open1 = in1.Open(first, budget);
    // A stream read once is at its end for a second reader: the second input does not load.
    const bool open2 = second != first && in2.Open(second, budget);
    if (!open1)
        return Unreadable(first, start1, in1.Status(), 0);
    if (!open2)
        return second == first ? Unreadable(CxStatus::Truncated, 1) : Unreadable(second, start2, in2.Status(), 1);
    const AnimationInput a { in1.Count(), in1.Width(), in1.Height() };
    const AnimationInput b { in2.Count(), in2.Width(), in2.Height() };
    if (const OverlapRefusal refusal = CheckOverlap(a, b); refusal != OverlapRefusal::None)
        return Refused(refusal);
    // Checked just above, so the count is the multiple itself.
    const int32_t n = static_cast<int32_t>(LeastCommonMultiple(a.frames, b.frames));

    OverlapSource source(in1, in2, delay);
    return EncodeAnimation(output, source, n);
}

Outcome OverlapFile(const wchar_t* first, const wchar_t* second, const wchar_t* output, uint32_t delay)
{
    if (first == nullptr || second == nullptr || output == nullptr)
        return { Failure::BadArgument };

    // Opened in this order and without looking in between: the output exists even when a source
    // could not be opened.
    OpenedStream in1 = OpenStream(first, kSourceOpenMode);
    OpenedStream in2 = OpenStream(second, kSourceOpenMode);
    OutputStream out(output, kOutputOpenMode);

    Outcome outcome;
    if (!in1.stream)
        outcome = { Failure::CannotOpen, in1.error, 0 };
    else if (!in2.stream)
        outcome = { Failure::CannotOpen, in2.error, 1 };
    else if (!out.Stream())
        outcome = { Failure::CannotWrite, out.OpenError() };
    else
        outcome = OverlapStream(in1.stream.get(), in2.stream.get(), out.Stream(), delay);
    in1.stream.reset();
    in2.stream.reset();
    return out.Close(outcome);
}

long Overlap(const wchar_t* first, const wchar_t* second, const wchar_t* output, unsigned long delay)
{
    return OverlapFile(first, second, output, static_cast<uint32_t>(delay)).Done() ? S_OK : E_FAIL;
}

long Overlap(CxFile* first, CxFile* second, CxFile* output, unsigned long delay)
{
    return OverlapStream(first, second, output, static_cast<uint32_t>(delay)).Done() ? S_OK : E_FAIL;
}

} // namespace GIF
} // namespace Util
