// The kit's hot paths on realistic pictures: resampling a full-HD photo to a quarter of its size,
// an indexed animation frame to half and a transparent sticker frame to half, reducing a 480x270
// photo frame to 256 colours (its own palette, a given one, and a composite of a few hundred
// colours) and an 80x80 sticker frame, the nearest-colour lookup alone, decoding a full-HD JPEG.
// Skips cleanly when the benchmark pictures are absent.

#include <UtilGif/kit/src/nearest.h>
#include <UtilGif/kit/src/quantize/colour_count.h>
#include <UtilGif/kit/ximage.h>
#include <UtilGif/kit/ximagehelper.h>
#include <UtilGif/kit/xmemfile.h>

#include <benchmark/benchmark.h>

#include "BenchFiles.h"

#include <initializer_list>
#include <memory>
#include <utility>
#include <vector>

namespace {

// still.jpg, decoded once: 1920x1080 colour.
const CxImage* Still()
{
    static CxImage* still = [] {
        auto* im = new CxImage;
        const std::vector<uint8_t> bytes = ReadBenchFile("still.jpg");
        CxMemFile mem(bytes.data(), uint32_t(bytes.size()));
        if (bytes.empty() || !im->Decode(&mem, 0))
            im->Destroy();
        return im;
    }();
    return still;
}

// The still resampled to 480x270: a photo frame with tens of thousands of colours.
const CxImage* Frame()
{
    static CxImage* frame = [] {
        auto* im = new CxImage;
        if (Still()->IsValid()) {
            im->Copy(*Still());
            im->Resample(480, 270, 0);
        }
        return im;
    }();
    return frame;
}

// False, with the benchmark skipped, when a picture it needs is absent.
bool Present(benchmark::State& state, std::initializer_list<const CxImage*> pictures)
{
    for (const CxImage* im : pictures)
        if (!im->IsValid()) {
            state.SkipWithError("bench pictures not present");
            return false;
        }
    return true;
}

// Resamples `source` to width x height with the filter, into a fresh picture each time.
void TimeResample(benchmark::State& state, const CxImage* source, int32_t width, int32_t height)
{
    if (!Present(state, { source }))
        return;
    for (auto _ : state) {
        CxImage out;
        benchmark::DoNotOptimize(const_cast<CxImage*>(source)->Resample(width, height, 0, &out));
    }
}

// Reduces a fresh copy of `source` to 8 bits each time (onto `palette` unless null); the copy
// is not timed.
void TimeDecrease(benchmark::State& state, const CxImage* source, bool diffuse, const RGBQUAD* palette)
{
    for (auto _ : state) {
        state.PauseTiming();
        CxImage im(*source);
        state.ResumeTiming();
        benchmark::DoNotOptimize(im.DecreaseBpp(8, diffuse, palette, 0));
    }
}

void BM_Resample1080pTo270p(benchmark::State& state)
{
    TimeResample(state, Still(), 480, 270);
}
BENCHMARK(BM_Resample1080pTo270p)->Unit(benchmark::kMillisecond);

void BM_DecreaseBpp270p(benchmark::State& state)
{
    if (Present(state, { Frame() }))
        TimeDecrease(state, Frame(), state.range(0) != 0, nullptr);
}
BENCHMARK(BM_DecreaseBpp270p)->Arg(0)->Arg(1)->ArgName("diffuse")->Unit(benchmark::kMillisecond);

void BM_DecodeJpeg1080p(benchmark::State& state)
{
    const std::vector<uint8_t> bytes = ReadBenchFile("still.jpg");
    if (bytes.empty()) {
        state.SkipWithError("bench pictures not present");
        return;
    }
    for (auto _ : state) {
        CxMemFile mem(bytes.data(), uint32_t(bytes.size()));
        CxImage im;
        benchmark::DoNotOptimize(im.Decode(&mem, CXIMAGE_FORMAT_JPG));
    }
}
BENCHMARK(BM_DecodeJpeg1080p)->Unit(benchmark::kMillisecond);

// The frames of a benchmark GIF (null when the file is absent or yields none).
std::unique_ptr<CxImage[]> LoadFrames(const char* name)
{
    const std::vector<uint8_t> bytes = ReadBenchFile(name);
    CxMemFile mem(bytes.data(), uint32_t(bytes.size()));
    int count = 0;
    std::unique_ptr<CxImage[]> frames(bytes.empty() ? nullptr : CxImageHelper::LoadGif(&mem, count));
    return count > 0 ? std::move(frames) : nullptr;
}

// Frame 0 of a benchmark GIF as its own picture (empty when the file is absent).
CxImage* FirstFrame(const char* name)
{
    auto* im = new CxImage;
    if (const std::unique_ptr<CxImage[]> frames = LoadFrames(name))
        im->Copy(frames[0]);
    return im;
}

// Frame 0 of photo.gif: 480x270, indexed, its own 256 colours.
const CxImage* GifFrame()
{
    static CxImage* frame = FirstFrame("photo.gif");
    return frame;
}

// A 24-bit picture of a few hundred colours: two indexed pictures' colours side by side, as
// Overlap and Merge make them.
const CxImage* FewColours()
{
    static CxImage* few = [] {
        auto* im = new CxImage;
        const std::unique_ptr<CxImage[]> other = LoadFrames("many40.gif");
        if (!GifFrame()->IsValid() || !other)
            return im;
        im->Create(400, 200, 24, 0);
        CxImage left;
        const_cast<CxImage*>(GifFrame())->Crop(0, 0, 200, 200, &left);
        im->MixFrom(left, 0, 0);
        im->MixFrom(other[0], 200, 0);
        return im;
    }();
    return few;
}

void BM_ResampleGifFrameHalf(benchmark::State& state)
{
    TimeResample(state, GifFrame(), 240, 135);
}
BENCHMARK(BM_ResampleGifFrameHalf)->Unit(benchmark::kMillisecond);

// Onto frame 0's palette, as the centred-square scale maps every frame.
void BM_DecreaseBppOntoPalette270p(benchmark::State& state)
{
    if (Present(state, { Frame(), GifFrame() }))
        TimeDecrease(state, Frame(), state.range(0) != 0, GifFrame()->GetPalette());
}
BENCHMARK(BM_DecreaseBppOntoPalette270p)->Arg(0)->Arg(1)->ArgName("diffuse")->Unit(benchmark::kMillisecond);

void BM_DecreaseBppFewColours(benchmark::State& state)
{
    if (Present(state, { FewColours() }))
        TimeDecrease(state, FewColours(), true, nullptr);
}
BENCHMARK(BM_DecreaseBppFewColours)->Unit(benchmark::kMillisecond);

// Frame 0 of sticker.gif (160x160, transparent) resampled to 80x80: a small frame, where the
// reduction's fixed costs weigh most.
const CxImage* SmallFrame()
{
    static CxImage* small = [] {
        CxImage* im = FirstFrame("sticker.gif");
        if (im->IsValid())
            im->Resample(80, 80, 0);
        return im;
    }();
    return small;
}

void BM_DecreaseBppSmallFrame(benchmark::State& state)
{
    if (Present(state, { SmallFrame() }))
        TimeDecrease(state, SmallFrame(), state.range(0) != 0, nullptr);
}
BENCHMARK(BM_DecreaseBppSmallFrame)->Arg(0)->Arg(1)->ArgName("diffuse")->Unit(benchmark::kMicrosecond);

// The first stage of colour reduction alone: a 24-bit picture's colours counted in cells two
// levels a side, as the palette of a picture with many colours starts.
void TimeCount(benchmark::State& state, const CxImage* source)
{
    if (!Present(state, { source }))
        return;
    CxImage im(*source);
    if (im.GetBpp() != 24)
        im.IncreaseBpp(24);
    const size_t n = size_t(im.GetWidth()) * im.GetHeight();
    std::vector<uint32_t> cellOf(n);
    for (auto _ : state) {
        xkit::ColourCounter counter(xkit::ColourCounter::kPairs, xkit::ColourCounter::kMaxCells, n);
        benchmark::DoNotOptimize(counter.AddPixels(im.GetDIB(), im.AlphaGetPointer(), n, cellOf.data()));
    }
}

void BM_CountColoursSmallFrame(benchmark::State& state)
{
    TimeCount(state, SmallFrame());
}
BENCHMARK(BM_CountColoursSmallFrame)->Unit(benchmark::kMicrosecond);

void BM_CountColours270p(benchmark::State& state)
{
    TimeCount(state, Frame());
}
BENCHMARK(BM_CountColours270p)->Unit(benchmark::kMicrosecond);

// Frame 0 of sticker.gif itself (160x160, indexed, transparent margins) to 80x80: a small frame,
// where the per-call set-up and the margins weigh most.
void BM_ResampleSmallFrame(benchmark::State& state)
{
    static const CxImage* sticker = FirstFrame("sticker.gif");
    TimeResample(state, sticker, 80, 80);
}
BENCHMARK(BM_ResampleSmallFrame)->Unit(benchmark::kMicrosecond);

// Every pixel of a photo frame looked up in a fresh search structure over frame 0's palette.
void BM_NearestFind270p(benchmark::State& state)
{
    if (!Present(state, { Frame(), GifFrame() }))
        return;
    const CxImage& im = *Frame();
    const uint8_t* bgr = im.GetDIB();
    const size_t count = size_t(im.GetWidth()) * im.GetHeight();
    for (auto _ : state) {
        xkit::NearestFinder finder(GifFrame()->GetPalette(), 256, -1);
        uint32_t sum = 0;
        for (size_t i = 0; i < count; ++i)
            sum += finder.Find(bgr[i * 3 + 2], bgr[i * 3 + 1], bgr[i * 3]);
        benchmark::DoNotOptimize(sum);
    }
    state.SetItemsProcessed(int64_t(state.iterations()) * int64_t(count));
}
BENCHMARK(BM_NearestFind270p)->Unit(benchmark::kMillisecond);

} // namespace
