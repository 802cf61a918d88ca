// Merge: equally high animations joined left to right into one strip animation.
//
// Inputs are walked one by one for their frame counts and sizes and accepted while every frame
// count so far divides the largest so far (else E_INVALIDARG, tested before the height) and while
// each first frame has the height of the first one that has any (else E_FAIL). The strip is as
// wide as the first frames together and runs for the largest count; in output frame i, input k
// with n frames and offset o shows its frame ((i mod n) + o) mod n, a negative result wrapped
// into 0 .. n-1. Every output frame gets the caller's delay, no transparency, and 8 bits per pixel
// (exact up to 256 colours). Inputs are read a frame at a time as the strip needs them, and each
// strip frame is made, reduced and handed to the encoder before the next.
// Also E_FAIL: lists of different lengths, a null stream, an input that does not load or has no
// frame, and what the rules in rules.h refuse on the whole strip (wider than the kit makes a
// picture, more than the call's budget held at once, a file past 4 GiB), all before any pixel is
// made; the path overload also when its output was not committed.

#include <UtilGif/UtilGif.h>

#include <algorithm>
#include <cstdint>
#include <memory>
#include <vector>

#include <UtilGif/gif/outcome.h>
#include <UtilGif/gif/rules.h>
#include <UtilGif/gif/src/StreamedAnimation.h>
#include <UtilGif/kit/ximagegif.h>
#include <UtilGif/kit/ximagehelper.h>

namespace Util {
namespace GIF {
namespace {

// Frame of an n-frame input shown in output frame i with start offset o.
int32_t ChosenFrame(int32_t i, int32_t n, int32_t offset)
{
    const int64_t j = (int64_t(i % n) + offset) % n;
    return static_cast<int32_t>(j < 0 ? j + n : j);
}

struct MergeInput {
    CxImageHelper::GifFrames frames;
    int32_t offset = 0;
    int32_t x = 0; // where its frames start in the strip
};

// The strip's frames, made one at a time as the encoder asks for them.
class MergeSource final : public AnimationSource {
public:
    MergeSource(std::vector<std::unique_ptr<MergeInput>>& inputs, const MergeTally& tally, uint32_t delay)
        : m_inputs(inputs)
        , m_width(static_cast<int32_t>(tally.width))
        , m_height(static_cast<int32_t>(tally.height))
        , m_delay(delay)
    {
    }

    const CxImage* Frame(int32_t i) override
    {
        m_frame = CxImage(CXIMAGE_FORMAT_GIF);
        m_frame.Create(m_width, m_height, 24, 0);
        for (size_t k = 0; k < m_inputs.size(); ++k) {
            MergeInput& input = *m_inputs[k];
            const CxImage* frame = input.frames.Frame(ChosenFrame(i, input.frames.Count(), input.offset));
            if (frame == nullptr) {
                Failed(static_cast<int32_t>(k), input.frames.Status());
                return nullptr;
            }
            if (m_frame.IsValid())
                m_frame.CopyPixelsFrom(*frame, input.x, 0);
        }
        m_frame.SetFrameDelay(m_delay);
        m_frame.SetTransIndex(-1);
        m_frame.DecreaseBpp(8, true, nullptr, 0);
        return &m_frame;
    }

private:
    std::vector<std::unique_ptr<MergeInput>>& m_inputs;
    const int32_t m_width;
    const int32_t m_height;
    const uint32_t m_delay;
    CxImage m_frame;
};

Outcome Refused(MergeRefusal refusal, size_t input)
{
    const int32_t k = static_cast<int32_t>(input);
    switch (refusal) {
    case MergeRefusal::None:
        break;
    case MergeRefusal::NoFrames:
        return { Failure::NoFrames, 0, k };
    case MergeRefusal::CountsDoNotDivide:
        return { Failure::CountsDoNotDivide, 0, k };
    case MergeRefusal::HeightDiffers:
        return { Failure::HeightDiffers, 0, k };
    case MergeRefusal::OverBudget:
        return { Failure::OverBudget };
    case MergeRefusal::TooWide:
        return { Failure::TooWide };
    case MergeRefusal::FileTooLarge:
        return { Failure::TooLarge };
    }
    return {};
}

long Result(const Outcome& outcome)
{
    if (outcome.Done())
        return S_OK;
    return outcome.failure == Failure::CountsDoNotDivide ? E_INVALIDARG : E_FAIL;
}

} // namespace

Outcome MergeStream(
    const std::vector<CxFile*>& inputs, const std::vector<int32_t>& offsets, CxFile* output, uint32_t delay)
{
    if (inputs.size() != offsets.size() || output == nullptr)
        return { Failure::BadArgument };

    MergeTally tally;
    // One budget for the whole call, which every input's reader takes from.
    CxImageHelper::FrameBudget budget;
    std::vector<std::unique_ptr<MergeInput>> readers;
    for (size_t k = 0; k < inputs.size(); ++k) {
        if (inputs[k] == nullptr)
            return { Failure::BadArgument, 0, static_cast<int32_t>(k) };
        // A stream read once is at its end for a second reader: it does not load.
        if (std::find(inputs.begin(), inputs.begin() + std::ptrdiff_t(k), inputs[k])
            != inputs.begin() + std::ptrdiff_t(k))
            return Unreadable(CxStatus::Truncated, static_cast<int32_t>(k));
        auto input = std::make_unique<MergeInput>();
        const int32_t start = inputs[k]->Tell();
        if (!input->frames.Open(inputs[k], budget))
            return Unreadable(inputs[k], start, input->frames.Status(), static_cast<int32_t>(k));
        input->offset = offsets[k];
        input->x = static_cast<int32_t>(tally.width);
        const AnimationInput facts { input->frames.Count(), input->frames.Width(), input->frames.Height() };
        if (const MergeRefusal refusal = AddMergeInput(tally, facts); refusal != MergeRefusal::None)
            return Refused(refusal, k);
        readers.push_back(std::move(input));
    }
    if (const MergeRefusal refusal = CheckMergeStrip(tally); refusal != MergeRefusal::None)
        return Refused(refusal, 0);

    MergeSource source(readers, tally, delay);
    return EncodeAnimation(output, source, tally.common);
}

Outcome MergeFile(const std::vector<const wchar_t*>& inputs, const std::vector<int32_t>& offsets, const wchar_t* output,
    uint32_t delay)
{
    if (output == nullptr || inputs.size() != offsets.size())
        return { Failure::BadArgument };

    // Deleted from the last to the first, after the output.
    std::vector<std::unique_ptr<CxFile>> opened;
    const auto closeInputs = [&opened] {
        while (!opened.empty())
            opened.pop_back();
    };
    std::vector<CxFile*> streams;
    for (size_t k = 0; k < inputs.size(); ++k) {
        if (inputs[k] == nullptr) {
            closeInputs();
            return { Failure::BadArgument, 0, static_cast<int32_t>(k) };
        }
        OpenedStream in = OpenStream(inputs[k], kSourceOpenMode);
        if (!in.stream) {
            closeInputs();
            return { Failure::CannotOpen, in.error, static_cast<int32_t>(k) };
        }
        streams.push_back(in.stream.get());
        opened.push_back(std::move(in.stream));
    }

    OutputStream out(output, kOutputOpenMode);
    // A null output stream is the stream form's to refuse, before it reads anything.
    Outcome outcome = MergeStream(streams, offsets, out.Stream(), delay);
    if (!out.Stream() && outcome.failure == Failure::BadArgument)
        outcome = { Failure::CannotWrite, out.OpenError() };
    outcome = out.Close(outcome);
    closeInputs();
    return outcome;
}

long Merge(std::vector<const wchar_t*>& inputs, std::vector<int>& offsets, const wchar_t* output, unsigned long delay)
{
    const std::vector<int32_t> at(offsets.begin(), offsets.end());
    return Result(MergeFile(inputs, at, output, static_cast<uint32_t>(delay)));
}

long Merge(std::vector<CxFile*>& inputs, std::vector<int>& offsets, CxFile* output, unsigned long delay)
{
    const std::vector<int32_t> at(offsets.begin(), offsets.end());
    return Result(MergeStream(inputs, at, output, static_cast<uint32_t>(delay)));
}

} // namespace GIF
} // namespace Util
