// Overlap and Merge on realistic inputs, in process: the 160x160 transparent sticker (24 frames)
// over a 160x160 photographic animation (8 frames), and three 160x160 photographic animations of
// 4, 8 and 8 frames joined into a 480x160 strip. The photographic inputs are cut from photo.gif
// with the kit once, before timing. Overlap also reports its PSNR against the exact 24-bit
// composite of the decoded inputs. Every benchmark skips when the bench pictures are absent.

#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <vector>

#include <UtilGif/UtilGif.h>
#include <UtilGif/kit/ximagegif.h>
#include <UtilGif/kit/ximagehelper.h>
#include <UtilGif/kit/xmemfile.h>

#include "BenchFiles.h"

namespace {

using Bytes = std::vector<uint8_t>;

const std::filesystem::path kBenchDir = UTILGIF_BENCH_DIR;

std::vector<CxImage> LoadAll(const Bytes& bytes)
{
    CxMemFile file(bytes.data(), static_cast<uint32_t>(bytes.size()));
    int count = 0;
    std::unique_ptr<CxImage[]> frames(CxImageHelper::LoadGif(&file, count));
    std::vector<CxImage> out;
    for (int k = 0; frames && k < count; ++k)
        out.push_back(frames[k]);
    return out;
}

// frames photo.gif frames from first on, each a size x size square cut at horizontal position
// left and resized with the kit's filter, encoded as one animation.
Bytes PhotoSquares(std::vector<CxImage>& photo, int first, int frames, int32_t left, int32_t size)
{
    std::vector<CxImage> squares;
    for (int k = 0; k < frames; ++k) {
        CxImage square;
        CxImage& src = photo[(first + k) % photo.size()];
        const int32_t side = static_cast<int32_t>(src.GetHeight());
        if (!src.Crop(left, 0, left + side, side, &square))
            return {};
        square.Resample(size, size, 0, nullptr);
        square.SetFrameDelay(8);
        squares.push_back(square);
    }
    std::vector<CxImage*> table;
    for (CxImage& s : squares)
        table.push_back(&s);
    CxImageGIF encoder;
    CxMemFile out;
    if (!encoder.Encode(&out, table.data(), static_cast<int32_t>(table.size()), false))
        return {};
    return out.Data();
}

struct Inputs {
    bool ok = false;
    Bytes sticker;
    Bytes photo8;
    Bytes strip4, strip8a, strip8b;
};

const Inputs& GetInputs()
{
    static const Inputs inputs = [] {
        Inputs in;
        if (!std::filesystem::is_directory(kBenchDir))
            return in;
        in.sticker = ReadBenchFile("sticker.gif");
        std::vector<CxImage> photo = LoadAll(ReadBenchFile("photo.gif"));
        if (in.sticker.empty() || photo.size() < 8)
            return in;
        in.photo8 = PhotoSquares(photo, 0, 8, 105, 160);
        in.strip4 = PhotoSquares(photo, 8, 4, 0, 160);
        in.strip8a = PhotoSquares(photo, 16, 8, 105, 160);
        in.strip8b = PhotoSquares(photo, 24, 8, 210, 160);
        in.ok = !in.photo8.empty() && !in.strip4.empty() && !in.strip8a.empty() && !in.strip8b.empty();
        return in;
    }();
    return inputs;
}

// PSNR of the decoded output against the 24-bit composite of the decoded inputs, over all pixels.
double OverlapPsnr(const Bytes& output, const Inputs& in)
{
    const std::vector<CxImage> out = LoadAll(output);
    const std::vector<CxImage> top = LoadAll(in.sticker);
    const std::vector<CxImage> bottom = LoadAll(in.photo8);
    if (out.empty() || top.empty() || bottom.empty())
        return 0;
    double squared = 0;
    uint64_t samples = 0;
    for (size_t i = 0; i < out.size(); ++i) {
        CxImage exact(bottom[i % bottom.size()]);
        exact.IncreaseBpp(24);
        exact.SetTransIndex(-1);
        exact.MixFrom(top[i % top.size()], 0, 0);
        for (int32_t y = 0; y < static_cast<int32_t>(exact.GetHeight()); ++y)
            for (int32_t x = 0; x < static_cast<int32_t>(exact.GetWidth()); ++x) {
                const RGBQUAD a = exact.GetPixelColor(x, y, false);
                const RGBQUAD b = out[i].GetPixelColor(x, y, false);
                const double d[3]
                    = { double(a.rgbRed) - b.rgbRed, double(a.rgbGreen) - b.rgbGreen, double(a.rgbBlue) - b.rgbBlue };
                squared += d[0] * d[0] + d[1] * d[1] + d[2] * d[2];
                samples += 3;
            }
    }
    if (squared == 0)
        return 99;
    return 10 * std::log10(255.0 * 255.0 / (squared / double(samples)));
}

void BM_OverlapStickerOverPhoto(benchmark::State& state)
{
    const Inputs& in = GetInputs();
    if (!in.ok) {
        state.SkipWithError("bench pictures not present");
        return;
    }
    Bytes last;
    for (auto _ : state) {
        CxMemFile first(in.sticker.data(), static_cast<uint32_t>(in.sticker.size()));
        CxMemFile second(in.photo8.data(), static_cast<uint32_t>(in.photo8.size()));
        CxMemFile out;
        if (Util::GIF::Overlap(&first, &second, &out, 6) != S_OK) {
            state.SkipWithError("Overlap failed");
            return;
        }
        benchmark::DoNotOptimize(out.Data().data());
        state.PauseTiming();
        last = out.Data();
        state.ResumeTiming();
    }
    state.counters["out_KiB"] = double(last.size()) / 1024;
    state.counters["psnr_dB"] = OverlapPsnr(last, in);
}

void BM_MergeThreeIntoStrip(benchmark::State& state)
{
    const Inputs& in = GetInputs();
    if (!in.ok) {
        state.SkipWithError("bench pictures not present");
        return;
    }
    size_t outBytes = 0;
    for (auto _ : state) {
        CxMemFile a(in.strip4.data(), static_cast<uint32_t>(in.strip4.size()));
        CxMemFile b(in.strip8a.data(), static_cast<uint32_t>(in.strip8a.size()));
        CxMemFile c(in.strip8b.data(), static_cast<uint32_t>(in.strip8b.size()));
        std::vector<CxFile*> streams = { &a, &b, &c };
        std::vector<int> offsets = { 0, 2, 4 };
        CxMemFile out;
        if (Util::GIF::Merge(streams, offsets, &out, 8) != S_OK) {
            state.SkipWithError("Merge failed");
            return;
        }
        outBytes = out.Data().size();
        benchmark::DoNotOptimize(out.Data().data());
    }
    state.counters["out_KiB"] = double(outBytes) / 1024;
}

// Registered only where the bench pictures are, so a clone without them runs nothing and says why.
const bool kRegistered = [] {
    if (!std::filesystem::is_directory(kBenchDir)) {
        std::fprintf(stderr, "bench pictures not present in %s: skipped\n", kBenchDir.string().c_str());
        return false;
    }
    benchmark::RegisterBenchmark("Overlap/sticker_over_photo_24_frames", BM_OverlapStickerOverPhoto)
        ->Unit(benchmark::kMillisecond)
        ->UseRealTime();
    benchmark::RegisterBenchmark("Merge/strip_480x160_8_frames", BM_MergeThreeIntoStrip)
        ->Unit(benchmark::kMillisecond)
        ->UseRealTime();
    return true;
}();

} // namespace
