// GIFScale in process, through the stream overload over memory: the 40-frame photographic GIF
// at half size and as a 100x100 centred square, and a 1920x1080 JPEG at half size. Reading the
// input file is outside the timed loop; decoding, scaling, reduction and encoding are inside.

#include <benchmark/benchmark.h>

#include <filesystem>
#include <string>
#include <vector>

#include <UtilGif/UtilGif.h>
#include <UtilGif/kit/xmemfile.h>

#include "BenchFiles.h"

namespace {

void Scale(benchmark::State& state, const char* name, int width, int height, int wholePicture)
{
    const std::vector<uint8_t> input = ReadBenchFile(name);
    if (input.empty()) {
        state.SkipWithError((std::string(name) + " not found in the bench folder").c_str());
        return;
    }
    size_t written = 0;
    for (auto _ : state) {
        CxMemFile src(input.data(), static_cast<uint32_t>(input.size()));
        CxMemFile dst;
        if (Util::GIF::GIFScale(&src, &dst, width, height, wholePicture) != 0) {
            state.SkipWithError("GIFScale refused the request");
            break;
        }
        written = dst.Data().size();
        benchmark::DoNotOptimize(written);
    }
    state.counters["out_bytes"] = static_cast<double>(written);
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(input.size()));
}

void BM_ScalePhotoGifHalf(benchmark::State& state)
{
    Scale(state, "photo.gif", 240, 135, 1);
}
void BM_ScalePhotoGifSquare100(benchmark::State& state)
{
    Scale(state, "photo.gif", 100, 100, 0);
}
void BM_ScaleStillJpegHalf(benchmark::State& state)
{
    Scale(state, "still.jpg", 960, 540, 1);
}

BENCHMARK(BM_ScalePhotoGifHalf)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_ScalePhotoGifSquare100)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_ScaleStillJpegHalf)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace
