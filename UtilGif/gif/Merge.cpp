// Merge: equally high animations joined left to right into one strip animation.
//
// Inputs are loaded one by one as frame arrays and accepted while every frame count so far divides
// the largest so far (else E_INVALIDARG, tested before the height) and while each first frame has
// the height of the first one that has any (else E_FAIL). The strip is as wide as the first frames
// together and runs for the largest count; in output frame i, input k with n frames and offset o
// shows its frame ((i mod n) + o) mod n, a negative result wrapped into 0 .. n-1. Every output
// frame gets the caller's delay, no transparency, and 8 bits per pixel (exact up to 256 colours).
// Also E_FAIL: lists of different lengths, a null stream, an input that does not load or has no
// frame, inputs and a strip that together would not fit the call's frame budget, and a strip
// wider than the kit makes a picture (the rules in rules.h). Nothing reaches the output stream
// before the encoder writes the whole animation.

#include <UtilGif/UtilGif.h>

#include <cstdint>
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

struct InputRecord {
    std::unique_ptr<CxImage[]> frames;
    int32_t count = 0;
};

// Everything one stream call makes; released in one fixed order on every way out.
class MergeJob {
public:
    MergeJob() = default;
    MergeJob(const MergeJob&) = delete;
    MergeJob& operator=(const MergeJob&) = delete;
    ~MergeJob()
    {
        for (auto& frame : outputFrames)
            frame.reset();
        outputFrames.clear();
        table.clear();
        encoder.reset();
        refused.reset();
        while (!inputs.empty())
            inputs.pop_back();
    }

    std::vector<InputRecord> inputs;
    std::unique_ptr<CxImage[]> refused; // loaded, then failed a test
    std::vector<std::unique_ptr<CxImage>> outputFrames;
    std::vector<CxImage*> table;
    std::unique_ptr<CxImageGIF> encoder;
};

// Frame of an n-frame input shown in output frame i with start offset o.
int32_t ChosenFrame(int32_t i, int32_t n, int32_t offset)
{
    const int64_t j = (int64_t(i % n) + offset) % n;
    return static_cast<int32_t>(j < 0 ? j + n : j);
}

} // namespace

long Merge(std::vector<const wchar_t*>& inputs, std::vector<int>& offsets, const wchar_t* output, unsigned long delay)
{
    if (output == nullptr || inputs.size() != offsets.size())
        return E_FAIL;

    // Deleted from the last to the first, after the output.
    std::vector<std::unique_ptr<CxFile>> opened;
    const auto closeInputs = [&opened] {
        while (!opened.empty())
            opened.pop_back();
    };
    std::vector<CxFile*> streams;
    for (const wchar_t* path : inputs) {
        if (path == nullptr) {
            closeInputs();
            return E_FAIL;
        }
        CxFile* raw = nullptr;
        CreatexFile(&raw, CZuStringW(path), kSourceOpenMode);
        if (raw == nullptr) {
            closeInputs();
            return E_FAIL;
        }
        opened.emplace_back(raw);
        streams.push_back(raw);
    }

    CxFile* raw = nullptr;
    CreatexFile(&raw, CZuStringW(output), kOutputOpenMode);
    std::unique_ptr<CxFile> outputStream(raw);
    const long result = Merge(streams, offsets, outputStream.get(), delay);
    outputStream.reset();
    closeInputs();
    return result;
}

long Merge(std::vector<CxFile*>& inputs, std::vector<int>& offsets, CxFile* output, unsigned long delay)
{
    if (inputs.size() != offsets.size() || output == nullptr)
        return E_FAIL;

    MergeJob job;
    MergeTally tally;
    // One budget for the whole call: every input's frames and the strip's.
    CxImageHelper::FrameBudget budget;
    for (CxFile* stream : inputs) {
        if (stream == nullptr)
            return E_FAIL;
        int count = 0;
        std::unique_ptr<CxImage[]> frames(CxImageHelper::LoadGif(stream, count, budget));
        if (!frames)
            return E_FAIL;
        const AnimationInput input { count, count > 0 ? frames[0].GetWidth() : 0,
            count > 0 ? frames[0].GetHeight() : 0 };
        const MergeRefusal refusal = AddMergeInput(tally, input);
        if (refusal != MergeRefusal::None) {
            job.refused = std::move(frames);
            return refusal == MergeRefusal::CountsDoNotDivide ? E_INVALIDARG : E_FAIL;
        }
        job.inputs.push_back(InputRecord { std::move(frames), count });
    }
    if (CheckMergeStrip(tally) != MergeRefusal::None)
        return E_FAIL;
    const int32_t n = tally.common;
    const int32_t stripWidth = static_cast<int32_t>(tally.width);
    const uint32_t height = tally.height;
    if (!TakeOutputFrames(budget, n, uint64_t(stripWidth), height))
        return E_FAIL;

    job.outputFrames.resize(static_cast<size_t>(n));
    job.table.assign(static_cast<size_t>(n), nullptr);
    for (int32_t i = 0; i < n; ++i) {
        job.outputFrames[i] = std::make_unique<CxImage>(CXIMAGE_FORMAT_GIF);
        CxImage& frame = *job.outputFrames[i];
        job.table[i] = &frame;
        frame.Create(stripWidth, static_cast<int32_t>(height), 24, 0);

        if (frame.IsValid()) {
            int32_t x = 0;
            for (size_t k = 0; k < job.inputs.size(); ++k) {
                const InputRecord& input = job.inputs[k];
                frame.CopyPixelsFrom(input.frames[ChosenFrame(i, input.count, offsets[k])], x, 0);
                x += static_cast<int32_t>(input.frames[0].GetWidth());
            }
        }
        frame.SetFrameDelay(static_cast<uint32_t>(delay));
        frame.SetTransIndex(-1);
        frame.DecreaseBpp(8, true, nullptr, 0);
    }

    job.encoder = std::make_unique<CxImageGIF>();
    return job.encoder->Encode(output, job.table.data(), n, false) ? S_OK : E_FAIL;
}

namespace {

Outcome FromResult(long result)
{
    if (result == S_OK)
        return {};
    return { result == E_INVALIDARG ? Failure::CountsDoNotDivide : Failure::CannotWrite };
}

} // namespace

// Until each refusal carries its reason out of the work above, every other failure reads as unwritten.
Outcome MergeFile(const std::vector<const wchar_t*>& inputs, const std::vector<int32_t>& offsets, const wchar_t* output,
    uint32_t delay)
{
    std::vector<const wchar_t*> in = inputs;
    std::vector<int> at(offsets.begin(), offsets.end());
    return FromResult(Merge(in, at, output, delay));
}

Outcome MergeStream(
    const std::vector<CxFile*>& inputs, const std::vector<int32_t>& offsets, CxFile* output, uint32_t delay)
{
    std::vector<CxFile*> in = inputs;
    std::vector<int> at(offsets.begin(), offsets.end());
    return FromResult(Merge(in, at, output, delay));
}

} // namespace GIF
} // namespace Util
