// GIFScale: resizes a BMP, a JPEG or an animated GIF and writes it back in its own format.
//
// Whole-picture mode resamples the whole picture and accepts only a request with exactly the
// picture's aspect ratio (integer cross products, no tolerance). Centred-square mode accepts only
// a square request and cuts the largest centred square first. BMP and JPEG are scaled as one
// picture, a transparent palette entry turned white; a GIF of up to 40 frames is scaled frame by
// frame and written as an animation that restores to background between frames and loops as the
// source did (a source without a loop count plays once). The rules in rules.h refuse with 1:
// another format, data that does not decode, more than 40 frames, a side below 1 or past the
// kit's limits, scaled frames past the call's frame budget; so does a null stream. 1 also when the work
// was not carried out: no frame could be read after the probe, or the encoder did not write.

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

    explicit Probe(const CxImage& image)
        : w(static_cast<int32_t>(image.GetWidth()))
        , h(static_cast<int32_t>(image.GetHeight()))
        , m(w < h ? w : h)
        , type(image.GetType())
        , frames(image.GetNumFrames())
    {
    }
};

bool IsSinglePicture(uint32_t type)
{
    return type == CXIMAGE_FORMAT_BMP || type == CXIMAGE_FORMAT_JPG;
}

// The call's budget takes the probe and, before anything is scaled, every picture the request
// makes at its size in colour and alpha (for one picture also its second decode and its cut),
// with one more being worked on: a request too large for it is refused.
bool TakeBudget(
    CxImageHelper::FrameBudget& budget, const CxImage& probeImage, const Probe& probe, const Request& request)
{
    const bool single = IsSinglePicture(probe.type);
    const uint64_t pictures = single ? 1 : uint64_t(probe.frames > 0 ? probe.frames : 0);
    const auto w = uint64_t(request.width), h = uint64_t(request.height);
    return budget.TakePicture(probeImage)
        && (!single || (budget.TakePicture(probeImage) && budget.TakePicture(probeImage)))
        && budget.TakePictures(pictures, w, h, 4) && budget.TakePictures(1, w, h, CxImageHelper::kWorkingBytesPerPixel);
}

// The size and type tests and the frame limit: true when the request is to be carried out.
bool Accepts(const Probe& probe, const Request& request)
{
    const ScaleSource source { probe.w, probe.h, probe.type, probe.frames };
    return CheckScale(source, request.width, request.height, request.wholePicture) == ScaleRefusal::None;
}

// SetFlag(0) right before the encoder writes and SetFlag(1) right after, on the path overload's
// output; the stream overload, and an output that did not open, pass no file object.
template <typename EncodeFn> bool EncodeFlagged(IZuFile* flagged, EncodeFn encode)
{
    if (flagged != nullptr)
        flagged->SetFlag(0);
    const bool written = encode();
    if (flagged != nullptr)
        flagged->SetFlag(1);
    return written;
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

    // Encodes the slots to out and closes out; the encoder is gone before anything else is freed.
    // True when the encoder wrote the animation.
    bool Encode(CxFile* out, IZuFile* flagged)
    {
        auto encoder = std::make_unique<CxImageGIF>();
        encoder->SetLoops(kLoopsFromSource);
        encoder->SetDisposalMethod(kDisposeToBackground);
        encoder->SetTransIndex(kOwnTransparency);
        const bool written = EncodeFlagged(
            flagged, [&] { return encoder->Encode(out, slots.data(), static_cast<int32_t>(slots.size()), false); });
        out->Close();
        return written;
    }
};

// Path overload, one picture: a second source stream for the second decode, which stays open
// while the output is written.
bool ScaleSinglePath(const wchar_t* src, const wchar_t* dst, const Probe& probe, const Request& request)
{
    // Declared before the pictures, so the pictures go first, then the output, then the source.
    std::unique_ptr<CxHostFile> source;
    std::unique_ptr<CxHostFile> output;
    SinglePicture picture;
    source = std::make_unique<CxHostFile>(src, kSourceMode);
    if (!picture.decoded->Decode(source.get(), probe.type))
        return false;
    picture.Scale(request);
    output = std::make_unique<CxHostFile>(dst, kOutputMode);
    return EncodeFlagged(output->GetZuFile(), [&] { return picture.result->Encode(output.get(), probe.type); });
}

// Path overload, animation: the frames come through standard I/O by a plain path.
bool ScaleAnimationPath(const wchar_t* src, const wchar_t* dst, const Probe& probe, const Request& request,
    CxImageHelper::FrameBudget& budget)
{
    // Declared before the animation, so the output stream is destroyed after everything else.
    std::unique_ptr<CxHostFile> output;
    int count = 0;
    std::unique_ptr<CxImage[]> frames = LoadGifFromPath(src, count, budget);
    Animation animation(std::move(frames), count);
    animation.Scale(probe, request);
    if (animation.Empty())
        return false;
    // Opened only now, so the source has been read in full before the destination is touched.
    output = std::make_unique<CxHostFile>(dst, kOutputMode);
    return animation.Encode(output.get(), output->GetZuFile());
}

} // namespace

long GIFScale(const wchar_t* src, const wchar_t* dst, int width, int height, int wholePicture)
{
    if (CheckScaleRequest(width, height) != ScaleRefusal::None)
        return kRefused;
    const Request request { width, height, wholePicture != 0 };

    // Declared before the probe image, so the image goes first and its stream last of all.
    std::unique_ptr<CxHostFile> probeStream;
    CxImage probeImage;
    probeStream = std::make_unique<CxHostFile>(src, kSourceMode);
    probeImage.Decode(probeStream.get(), CXIMAGE_FORMAT_UNKNOWN);
    probeStream->Close();

    const Probe probe(probeImage);
    CxImageHelper::FrameBudget budget;
    if (!Accepts(probe, request) || !TakeBudget(budget, probeImage, probe, request))
        return kRefused;
    const bool written = IsSinglePicture(probe.type) ? ScaleSinglePath(src, dst, probe, request)
                                                     : ScaleAnimationPath(src, dst, probe, request, budget);
    return written ? kDone : kRefused;
}

long GIFScale(CxFile* src, CxFile* dst, int width, int height, int wholePicture)
{
    if (src == nullptr || dst == nullptr || CheckScaleRequest(width, height) != ScaleRefusal::None)
        return kRefused;
    const Request request { width, height, wholePicture != 0 };

    // The second read starts where the probe did; a source that cannot tell or seek back is
    // read on from where the probe stopped, as far as it gives.
    const int32_t start = src->Tell();
    CxImage probeImage;
    probeImage.Decode(src, CXIMAGE_FORMAT_UNKNOWN);

    const Probe probe(probeImage);
    CxImageHelper::FrameBudget budget;
    if (!Accepts(probe, request) || !TakeBudget(budget, probeImage, probe, request))
        return kRefused;
    if (start >= 0)
        src->Seek(start, 0);

    if (IsSinglePicture(probe.type)) {
        SinglePicture picture;
        if (!picture.decoded->Decode(src, probe.type))
            return kRefused;
        picture.Scale(request);
        return picture.result->Encode(dst, probe.type) ? kDone : kRefused;
    }

    int count = 0;
    std::unique_ptr<CxImage[]> frames(CxImageHelper::LoadGif(src, count, budget));
    Animation animation(std::move(frames), count);
    animation.Scale(probe, request);
    if (animation.Empty())
        return kRefused;
    return animation.Encode(dst, nullptr) ? kDone : kRefused;
}

// Until each refusal carries its reason out of the work above, every failure reads as unwritten.
Outcome ScaleFile(const wchar_t* src, const wchar_t* dst, int32_t width, int32_t height, bool wholePicture)
{
    return GIFScale(src, dst, width, height, wholePicture ? 1 : 0) == kDone ? Outcome {}
                                                                            : Outcome { Failure::CannotWrite };
}

Outcome ScaleStream(CxFile* src, CxFile* dst, int32_t width, int32_t height, bool wholePicture)
{
    return GIFScale(src, dst, width, height, wholePicture ? 1 : 0) == kDone ? Outcome {}
                                                                            : Outcome { Failure::CannotWrite };
}

} // namespace GIF
} // namespace Util
