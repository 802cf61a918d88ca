// The kit's hot paths on realistic pictures: resampling a full-HD photo to a quarter of its size,
// reducing a 480x270 photo frame to 256 colours, decoding a full-HD JPEG. Skips cleanly when
// the benchmark pictures are absent.

#include <UtilGif/kit/ximage.h>
#include <UtilGif/kit/xmemfile.h>

#include <benchmark/benchmark.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <vector>

namespace {

std::vector<uint8_t> ReadBenchFile(const char* name)
{
    std::ifstream in(std::filesystem::path(UTILGIF_BENCH_DIR) / name, std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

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

void BM_Resample1080pTo270p(benchmark::State& state)
{
    if (!Still()->IsValid()) {
        state.SkipWithError("bench pictures not present");
        return;
    }
    for (auto _ : state) {
        CxImage out;
        benchmark::DoNotOptimize(const_cast<CxImage*>(Still())->Resample(480, 270, 0, &out));
    }
}
BENCHMARK(BM_Resample1080pTo270p)->Unit(benchmark::kMillisecond);

void BM_DecreaseBpp270p(benchmark::State& state)
{
    if (!Frame()->IsValid()) {
        state.SkipWithError("bench pictures not present");
        return;
    }
    const bool diffuse = state.range(0) != 0;
    for (auto _ : state) {
        state.PauseTiming();
        CxImage im(*Frame());
        state.ResumeTiming();
        benchmark::DoNotOptimize(im.DecreaseBpp(8, diffuse));
    }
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

}  // namespace
