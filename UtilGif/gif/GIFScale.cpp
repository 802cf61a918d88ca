// GIFScale: resizes a BMP, a JPEG or an animated GIF and writes it back in its own format.
//
// Whole-picture mode resamples the whole picture and accepts only a request with exactly the
// picture's aspect ratio (integer cross products, no tolerance). Centred-square mode accepts only
// a square request and cuts the largest centred square first. BMP and JPEG are scaled as one
// picture, a transparent palette entry turned white; a GIF of up to 40 frames is scaled frame by
// frame and written as an animation that restores to background between frames and loops as the
// source did (a source without a loop count plays once). The rules in rules.h refuse with 1:
// another format, data that does not decode, more than 40 frames, a side below 1 or past the
// kit's limits, more than the call's memory budget; so does a null stream. 1 also when the work
// was not carried out: no frame could be read after the probe, the encoder did not write, or the
// output was not committed (its stream's Close said so). ScaleFile and ScaleStream do the work and
// say which of these it was; the exported overloads give their 0 or 1.

#include <UtilGif/UtilGif.h>

#include <cstdint>
#include <memory>
#include <vector>

#include <UtilGif/gif/outcome.h>
#include <UtilGif/gif/rules.h>
#include <UtilGif/gif/src/LoadGifFromPath.h>
#include <UtilGif/host/ZuFile.h>
#include <UtilGif/kit/ximagegif.h>
#include <UtilGif/kit/ximagehelper.h>
#include <UtilGif/streams/CxHostFile.h>

namespace Util {
namespace GIF {

namespace {

constexpr long kDone = 0;
// A refused request, and one that was accepted but could not be carried out.
constexpr long kRefused = 1;

constexpr unsigned long kSourceMode = FS::kOpenRead;
constexpr unsigned long kOutputMode = FS::kOpenWriteFlagged;

// Given to a single picture's transparent palette entry, so transparent areas come out white.
constexpr uint32_t kWhite = 0xFFFFFF;

constexpr int32_t kAnyFilter = 0;

// Animated output: loop as the source did, clear each frame before the next, keep each frame's
// own transparency.
constexpr int32_t kLoopsFromSource = -1;
constexpr int32_t kDisposeToBackground = 2;
constexpr int32_t kOwnTransparency = -1;

// Outcome's input for the source; the output is -1.
constexpr int32_t kSourceInput = 0;

struct Request {
    int32_t width;
    int32_t height;
    bool wholePicture;
};

// What the first decode of the source tells: its size, format and frame count.
struct Probe {
    int32_t w;
    int32_t h;
    int32_t m; // side of the largest centred square
    uint32_t type;
    int32_t frames;
    CxStatus status; // why it did not decode
    uint64_t bytes; // the source's size, 0 when the stream cannot tell

    Probe(const CxImage& image, int32_t size)
        : w(static_cast<int32_t>(image.GetWidth()))
        , h(static_cast<int32_t>(image.GetHeight()))
        , m(w < h ? w : h)
        , type(image.GetType())
        , frames(image.GetNumFrames())
        , status(image.GetLastStatus())
        , bytes(size > 0 ? uint64_t(size) : 0)
    {
    }
};

bool IsSinglePicture(uint32_t type)
{
    return type == CXIMAGE_FORMAT_BMP || type == CXIMAGE_FORMAT_JPG;
}

Outcome Failed(Failure failure, int32_t input, int32_t error = 0)
{
    Outcome outcome;
    outcome.failure = failure;
    outcome.input = input;
    outcome.error = error;
    return outcome;
}

// The output could not be opened, written or committed; a host stream's answer says why.
Outcome Unwritten(int32_t hostResult)
{
    return Failed(Failure::CannotWrite, -1, ZuErrnoOf(hostResult));
}

Outcome FromRefusal(ScaleRefusal refusal)
{
    switch (refusal) {
    case ScaleRefusal::None:
        return {};
    case ScaleRefusal::SizeBelowOne:
        return Failed(Failure::SizeBelowOne, -1);
    case ScaleRefusal::TooLarge:
        return Failed(Failure::TooLarge, -1);
    case ScaleRefusal::NotAPicture:
        return Failed(Failure::NotAPicture, kSourceInput);
    case ScaleRefusal::WrongType:
        return Failed(Failure::WrongType, kSourceInput);
    case ScaleRefusal::NotSquare:
        return Failed(Failure::NotSquare, -1);
    case ScaleRefusal::WrongShape:
        return Failed(Failure::WrongShape, -1);
    case ScaleRefusal::TooManyFrames:
        return Failed(Failure::TooManyFrames, kSourceInput);
    case ScaleRefusal::OverBudget:
        return Failed(Failure::OverBudget, kSourceInput);
    }
    return Failed(Failure::BadArgument, -1);
}

// The size and type tests, the frame limit and the budget, on what the probe saw.
Outcome Check(const Probe& probe, const Request& request)
{
    // A picture past the kit's limits does not decode, but it is one: say so, not "not a picture".
    if (probe.type == CXIMAGE_FORMAT_UNKNOWN && probe.status == CxStatus::TooLarge
        && CheckScaleRequest(request.width, request.height) == ScaleRefusal::None)
        return Failed(Failure::SourceTooLarge, kSourceInput);
    const ScaleSource source { probe.w, probe.h, probe.type, probe.frames, probe.bytes };
    return FromRefusal(CheckScale(source, request.width, request.height, request.wholePicture));
}

// The same tests on the frames that were loaded, which are what is scaled: the file may have
// changed since the probe.
Outcome CheckLoaded(const Probe& probe, const CxImage* frames, int32_t count, const Request& request)
{
    if (frames == nullptr || count < 1)
        return Failed(Failure::NoFrames, kSourceInput);
    const ScaleSource loaded { static_cast<int32_t>(frames[0].GetWidth()), static_cast<int32_t>(frames[0].GetHeight()),
        CXIMAGE_FORMAT_GIF, count, probe.bytes };
    // The request's shape was tested on the probe, whose rectangle every frame is cut with.
    const ScaleSource shaped { probe.w, probe.h, CXIMAGE_FORMAT_GIF, count, probe.bytes };
    const ScaleRefusal refusal = CheckScale(shaped, request.width, request.height, request.wholePicture);
    if (refusal != ScaleRefusal::None)
        return FromRefusal(refusal);
    if (ScaleBytes(loaded, request.width, request.height) > kFrameBudgetBytes)
        return Failed(Failure::OverBudget, kSourceInput);
    return {};
}

// SetFlag(0) right before the encoder writes and SetFlag(1) right after, on the path overload's
// output; the stream overload passes no file object.
template <typename EncodeFn> bool EncodeFlagged(IZuFile* flagged, EncodeFn encode)
{
    if (flagged != nullptr)
        flagged->SetFlag(0);
    const bool written = encode();
    if (flagged != nullptr)
        flagged->SetFlag(1);
    return written;
}

// Closes the path overload's output, which commits it: done only when the encoder wrote it all
// and the commit went through. After a failed encode the close discards what was written, and the
// host's answer holds the write's error, if one failed.
Outcome CloseOutput(CxHostFile& output, bool encoded)
{
    const bool committed = output.Close();
    if (!encoded || !committed)
        return Unwritten(output.CloseResult());
    return {};
}

// --- One picture --------------------------------------------------------------------------

// The two pictures of the single-picture case: the second decode and the scaled cut of it.
struct SinglePicture {
    std::unique_ptr<CxImage> decoded = std::make_unique<CxImage>();
    std::unique_ptr<CxImage> result = std::make_unique<CxImage>();

    SinglePicture() { decoded->SetFrame(0); }

    // Deletes the decode image before the result image.
    ~SinglePicture() { decoded.reset(); }

    void Scale(const Request& request)
    {
        const int32_t trans = decoded->GetTransIndex();
        if (trans >= 0) {
            if (trans <= 255)
                decoded->SetPaletteColor(static_cast<uint8_t>(trans), kWhite);
            decoded->SetTransIndex(-1);
        }
        const int32_t w = static_cast<int32_t>(decoded->GetWidth());
        const int32_t h = static_cast<int32_t>(decoded->GetHeight());
        if (request.wholePicture) {
            decoded->Crop(0, 0, w, h, result.get());
        } else {
            const int32_t m = w < h ? w : h;
            const int32_t left = (w - m) / 2;
            const int32_t top = (h - m) / 2;
            decoded->Crop(left, top, left + m, top + m, result.get());
        }
        result->Resample(request.width, request.height, kAnyFilter, nullptr);
    }
};

// --- Animation ----------------------------------------------------------------------------

// The frame array and the frames handed to the encoder. In whole-picture mode the slots point
// into the frame array; in centred-square mode they point at scaled copies owned here. Members
// are released in reverse: the copies, then the slots, then the frame array as one array.
struct Animation {
    std::unique_ptr<CxImage[]> frames;
    int32_t count = 0;
    std::vector<CxImage*> slots;
    std::vector<std::unique_ptr<CxImage>> copies;

    Animation(std::unique_ptr<CxImage[]> loaded, int loadedCount)
        : frames(std::move(loaded))
        , count(frames && loadedCount > 0 ? loadedCount : 0)
    {
    }

    void Scale(const Probe& probe, const Request& request)
    {
        int32_t withPixels = 0;
        for (int32_t i = 0; i < count; ++i)
            withPixels += frames[i].GetDIB() != nullptr ? 1 : 0;
        slots.reserve(static_cast<size_t>(withPixels));
        if (!request.wholePicture)
            copies.reserve(static_cast<size_t>(withPixels));

        // Every frame gets the probe's rectangle, whatever its own size.
        const int32_t left = (probe.w - probe.m) / 2;
        const int32_t top = (probe.h - probe.m) / 2;
        for (int32_t i = 0; i < count; ++i) {
            CxImage& frame = frames[i];
            if (frame.GetDIB() == nullptr)
                continue;
            if (request.wholePicture) {
                frame.Resample(request.width, request.height, kAnyFilter, nullptr);
                slots.push_back(&frame);
                continue;
            }
            auto copy = std::make_unique<CxImage>();
            copy->Copy(frame, true, true, true);
            copy->Crop(left, top, left + probe.m, top + probe.m, nullptr);
            copy->Resample(request.width, request.height, kAnyFilter, nullptr);
            // Element 0 is untouched in this mode, and gives every frame one palette and one
            // transparency, even when it has no pixels itself. A first frame without a palette
            // gives none: each copy keeps its own alpha, which SetTransIndex(-1) would drop.
            const CxImage& first = frames[0];
            if (first.IsIndexed() || first.GetTransIndex() >= 0)
                copy->SetTransIndex(first.GetTransIndex());
            copy->SetTransColor(first.GetTransColor());
            copy->DecreaseBpp(8, false, first.GetPalette(), 0);
            slots.push_back(copy.get());
            copies.push_back(std::move(copy));
        }
    }

    bool Empty() const { return slots.empty(); }

    // Encodes the slots to out; the encoder is gone before anything else is freed. True when
    // the encoder wrote the animation.
    bool Encode(CxFile* out, IZuFile* flagged)
    {
        auto encoder = std::make_unique<CxImageGIF>();
        encoder->SetLoops(kLoopsFromSource);
        encoder->SetDisposalMethod(kDisposeToBackground);
        encoder->SetTransIndex(kOwnTransparency);
        return EncodeFlagged(
            flagged, [&] { return encoder->Encode(out, slots.data(), static_cast<int32_t>(slots.size()), false); });
    }
};

// Path overload, one picture: a second source stream for the second decode, which stays open
// while the output is written.
Outcome ScaleSinglePath(const wchar_t* src, const wchar_t* dst, const Probe& probe, const Request& request)
{
    // Declared before the pictures, so the pictures go first, then the output, then the source.
    std::unique_ptr<CxHostFile> source;
    std::unique_ptr<CxHostFile> output;
    SinglePicture picture;
    source = std::make_unique<CxHostFile>(src, kSourceMode);
    if (source->GetZuFile() == nullptr)
        return Failed(Failure::CannotOpen, kSourceInput, ZuErrnoOf(source->OpenResult()));
    if (!picture.decoded->Decode(source.get(), probe.type))
        return Failed(Failure::NotAPicture, kSourceInput);
    picture.Scale(request);
    output = std::make_unique<CxHostFile>(dst, kOutputMode);
    if (output->GetZuFile() == nullptr)
        return Unwritten(output->OpenResult());
    const bool encoded
        = EncodeFlagged(output->GetZuFile(), [&] { return picture.result->Encode(output.get(), probe.type); });
    return CloseOutput(*output, encoded);
}

// Path overload, animation: the frames come through standard I/O by a plain path.
Outcome ScaleAnimationPath(const wchar_t* src, const wchar_t* dst, const Probe& probe, const Request& request)
{
    // Declared before the animation, so the output stream is destroyed after everything else.
    std::unique_ptr<CxHostFile> output;
    int count = 0;
    int32_t error = 0;
    CxImageHelper::FrameBudget budget;
    std::unique_ptr<CxImage[]> frames = LoadGifFromPath(src, count, budget, error);
    if (!frames && error != 0)
        return Failed(Failure::CannotOpen, kSourceInput, error);
    if (const Outcome loaded = CheckLoaded(probe, frames.get(), count, request); !loaded.Done())
        return loaded;
    Animation animation(std::move(frames), count);
    animation.Scale(probe, request);
    if (animation.Empty())
        return Failed(Failure::NoFrames, kSourceInput);
    // Opened only now, so the source has been read in full before the destination is touched.
    output = std::make_unique<CxHostFile>(dst, kOutputMode);
    if (output->GetZuFile() == nullptr)
        return Unwritten(output->OpenResult());
    const bool encoded = animation.Encode(output.get(), output->GetZuFile());
    return CloseOutput(*output, encoded);
}

// What a caller's output stream said when it was closed: a host stream knows why it failed.
Outcome ClosedStream(CxFile* dst, bool encoded)
{
    const bool closed = dst->Close();
    if (encoded && closed)
        return {};
    const auto* host = dynamic_cast<const CxHostFile*>(dst);
    return host != nullptr ? Unwritten(host->CloseResult()) : Failed(Failure::CannotWrite, -1);
}

} // namespace

Outcome ScaleFile(const wchar_t* src, const wchar_t* dst, int32_t width, int32_t height, bool wholePicture)
{
    if (const ScaleRefusal refusal = CheckScaleRequest(width, height); refusal != ScaleRefusal::None)
        return FromRefusal(refusal);
    if (src == nullptr || dst == nullptr)
        return Failed(Failure::BadArgument, src == nullptr ? kSourceInput : -1);
    const Request request { width, height, wholePicture };

    // Declared before the probe image, so the image goes first and its stream last of all.
    std::unique_ptr<CxHostFile> probeStream;
    CxImage probeImage;
    probeStream = std::make_unique<CxHostFile>(src, kSourceMode);
    if (probeStream->GetZuFile() == nullptr)
        return Failed(Failure::CannotOpen, kSourceInput, ZuErrnoOf(probeStream->OpenResult()));
    const int32_t size = probeStream->Size();
    probeImage.Decode(probeStream.get(), CXIMAGE_FORMAT_UNKNOWN);
    probeStream->Close();

    const Probe probe(probeImage, size);
    if (const Outcome checked = Check(probe, request); !checked.Done())
        return checked;
    return IsSinglePicture(probe.type) ? ScaleSinglePath(src, dst, probe, request)
                                       : ScaleAnimationPath(src, dst, probe, request);
}

Outcome ScaleStream(CxFile* src, CxFile* dst, int32_t width, int32_t height, bool wholePicture)
{
    if (src == nullptr || dst == nullptr)
        return Failed(Failure::BadArgument, src == nullptr ? kSourceInput : -1);
    if (const ScaleRefusal refusal = CheckScaleRequest(width, height); refusal != ScaleRefusal::None)
        return FromRefusal(refusal);
    const Request request { width, height, wholePicture };

    // The second read starts where the probe did; a source that cannot tell or seek back is
    // read on from where the probe stopped, as far as it gives.
    const int32_t start = src->Tell();
    const int32_t size = src->Size();
    CxImage probeImage;
    probeImage.Decode(src, CXIMAGE_FORMAT_UNKNOWN);

    const Probe probe(probeImage, start >= 0 && size > start ? size - start : 0);
    if (const Outcome checked = Check(probe, request); !checked.Done())
        return checked;
    if (start >= 0)
        src->Seek(start, 0);

    if (IsSinglePicture(probe.type)) {
        SinglePicture picture;
        if (!picture.decoded->Decode(src, probe.type))
            return Failed(Failure::NotAPicture, kSourceInput);
        picture.Scale(request);
        // The caller's stream stays open: its own Close, the caller's, says whether it was kept.
        return picture.result->Encode(dst, probe.type) ? Outcome {} : Failed(Failure::CannotWrite, -1);
    }

    int count = 0;
    CxImageHelper::FrameBudget budget;
    std::unique_ptr<CxImage[]> frames(CxImageHelper::LoadGif(src, count, budget));
    if (const Outcome loaded = CheckLoaded(probe, frames.get(), count, request); !loaded.Done())
        return loaded;
    Animation animation(std::move(frames), count);
    animation.Scale(probe, request);
    if (animation.Empty())
        return Failed(Failure::NoFrames, kSourceInput);
    const bool encoded = animation.Encode(dst, nullptr);
    return ClosedStream(dst, encoded);
}

long GIFScale(const wchar_t* src, const wchar_t* dst, int width, int height, int wholePicture)
{
    return ScaleFile(src, dst, width, height, wholePicture != 0).Done() ? kDone : kRefused;
}

long GIFScale(CxFile* src, CxFile* dst, int width, int height, int wholePicture)
{
    return ScaleStream(src, dst, width, height, wholePicture != 0).Done() ? kDone : kRefused;
}

} // namespace GIF
} // namespace Util
