// GIF decoding and encoding on the benchmark animations, against giflib's DGifSlurp as the floor
// (decompression alone, no compositing), the probe (first frame and frame count) against a full
// decode, and the load of each animation's first frame written as a GIF of its own.

#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstring>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include <gif_lib.h>

#include <UtilGif/kit/ximage.h>
#include <UtilGif/kit/ximagegif.h>
#include <UtilGif/kit/ximagehelper.h>
#include <UtilGif/kit/xmemfile.h>

#include "BenchFiles.h"

namespace {

// sticker.gif: a small animation, where the per-frame work counts more than decompression.
const char* const kFiles[] = { "photo.gif", "big.gif", "sticker.gif" };
constexpr int kFileCount = int(std::size(kFiles));

// Loads a picture on first use and keeps it for the whole run, so disk time stays outside the
// timed loops. The reference stays valid because the array is static; an absent file stays empty
// and is tried again on the next call.
const std::vector<uint8_t>& File(int which)
{
    static std::vector<uint8_t> files[kFileCount];
    std::vector<uint8_t>& f = files[which];
    if (f.empty()) {
        f = ReadBenchFile(kFiles[which]);
    }
    return f;
}

// Labels the run with its file name and tells the caller whether to go on. On false the run is
// already marked as skipped, and the caller must return before its timed loop.
bool Ready(benchmark::State& state, const std::vector<uint8_t>& file)
{
    state.SetLabel(kFiles[state.range(0)]);
    if (file.empty())
        state.SkipWithError("benchmark pictures not present");
    return !file.empty();
}

void BM_LoadGif(benchmark::State& state)
{
    const auto& file = File(int(state.range(0)));
    if (!Ready(state, file))
        return;
    // Made once, as giflib's floor reads the file from memory too.
    CxMemFile in(file.data(), uint32_t(file.size()));
    for (auto _ : state) {
        // The previous pass left the position where its decoding stopped, so each load has to
        // rewind first.
        in.Seek(0, 0);
        int count = 0;
        // LoadGif hands over an array, which is freed inside the loop; the time therefore includes
        // releasing the frames.
        std::unique_ptr<CxImage[]> frames(CxImageHelper::LoadGif(&in, count));
        benchmark::DoNotOptimize(frames.get());
        if (count == 0)
            state.SkipWithError("decode failed");
    }
}

// The file's first frame written alone: a one-image GIF, which is all a still picture is.
void BM_LoadGifOneImage(benchmark::State& state)
{
    const auto& file = File(int(state.range(0)));
    if (!Ready(state, file))
        return;
    CxMemFile in(file.data(), uint32_t(file.size()));
    int count = 0;
    std::unique_ptr<CxImage[]> frames(CxImageHelper::LoadGif(&in, count));
    CxImage* first = count > 0 ? &frames[0] : nullptr;
    CxImageGIF gif;
    CxMemFile one;
    // Encode takes an array of image pointers, so the address of first serves as an array of one.
    // This preparation runs once, before timing starts.
    if (first == nullptr || !gif.Encode(&one, &first, 1)) {
        state.SkipWithError("encode failed");
        return;
    }
    for (auto _ : state) {
        one.Seek(0, 0);
        int n = 0;
        std::unique_ptr<CxImage[]> loaded(CxImageHelper::LoadGif(&one, n));
        benchmark::DoNotOptimize(loaded.get());
        // The file was written with one image, so any other count means that the round trip went
        // wrong.
        if (n != 1)
            state.SkipWithError("decode failed");
    }
}

// The read state giflib carries in UserData: the borrowed file bytes and how far they have been
// consumed.
struct Source {
    const std::vector<uint8_t>* data;
    size_t pos;
};

// Input callback for DGifOpen. It gives at most what is left, so a request for 100 bytes with 30
// remaining copies 30 and returns 30, and at the end it returns 0.
int Read(GifFileType* gif, GifByteType* buf, int len)
{
    auto* s = static_cast<Source*>(gif->UserData);
    const size_t n = std::min(size_t(len), s->data->size() - s->pos);
    std::memcpy(buf, s->data->data() + s->pos, n);
    s->pos += n;
    return int(n);
}

void BM_DGifSlurp(benchmark::State& state)
{
    const auto& file = File(int(state.range(0)));
    if (!Ready(state, file))
        return;
    for (auto _ : state) {
        // A new Source starts at position 0, which takes the place of a rewind. It must outlive
        // gif, which keeps a pointer to it.
        Source src { &file, 0 };
        int error = 0;
        GifFileType* gif = DGifOpen(&src, Read, &error);
        if (gif == nullptr || DGifSlurp(gif) != GIF_OK)
            state.SkipWithError("DGifSlurp failed");
        benchmark::DoNotOptimize(gif);
        DGifCloseFile(gif, &error);
    }
}

void BM_Probe(benchmark::State& state)
{
    const auto& file = File(int(state.range(0)));
    if (!Ready(state, file))
        return;
    CxMemFile in(file.data(), uint32_t(file.size()));
    for (auto _ : state) {
        in.Seek(0, 0);
        CxImage probe;
        // Decoding into a single CxImage gives one picture plus the frame count. Fewer than 2
        // frames counts as a failure, so a still picture cannot be added to kFiles without
        // changing this test.
        if (!probe.Decode(&in, CXIMAGE_FORMAT_UNKNOWN) || probe.GetNumFrames() < 2)
            state.SkipWithError("probe failed");
        benchmark::DoNotOptimize(probe.GetNumFrames());
    }
}

void BM_Encode(benchmark::State& state)
{
    const auto& file = File(int(state.range(0)));
    if (!Ready(state, file))
        return;
    CxMemFile in(file.data(), uint32_t(file.size()));
    int count = 0;
    // Decoding happens once, outside the timing. The pointers collected below lead into this
    // array, so it has to live until the last Encode.
    std::unique_ptr<CxImage[]> frames(CxImageHelper::LoadGif(&in, count));
    std::vector<CxImage*> ptrs;
    for (int i = 0; i < count; ++i)
        ptrs.push_back(&frames[i]);
    for (auto _ : state) {
        // The encoder and its output are new in each pass, so their setup and the growth of the
        // memory file are part of the measured time.
        CxImageGIF gif;
        gif.SetLoops(-1);
        CxMemFile out;
        if (ptrs.empty() || !gif.Encode(&out, ptrs.data(), int32_t(ptrs.size())))
            state.SkipWithError("encode failed");
        benchmark::DoNotOptimize(out.Data().data());
    }
}

} // namespace

// DenseRange includes both ends, so the arguments are 0, 1 and 2, the valid indexes into kFiles.
BENCHMARK(BM_LoadGif)->DenseRange(0, kFileCount - 1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LoadGifOneImage)->DenseRange(0, kFileCount - 1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DGifSlurp)->DenseRange(0, kFileCount - 1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Probe)->DenseRange(0, kFileCount - 1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Encode)->DenseRange(0, kFileCount - 1)->Unit(benchmark::kMillisecond);

// Encoding alone on frames already indexed, shaped like the operations' outputs: 600x200 frames
// joined from three many40.gif frames (as Merge writes them), and sticker.gif cut down to 80x80,
// where the per-frame work counts most.
namespace {

// Builds the input for BM_EncodeMade: which 0 gives the joined frames, any other value the reduced
// ones. An absent file leaves count at 0, and the result is empty.
std::vector<std::unique_ptr<CxImage>> MadeFrames(int which)
{
    const char* name = which == 0 ? "many40.gif" : "sticker.gif";
    const std::vector<uint8_t> file = ReadBenchFile(name);
    std::vector<std::unique_ptr<CxImage>> made;
    CxMemFile mem(file.data(), uint32_t(file.size()));
    int count = 0;
    std::unique_ptr<CxImage[]> frames(file.empty() ? nullptr : CxImageHelper::LoadGif(&mem, count));
    for (int i = 0; i < count; ++i) {
        auto frame = std::make_unique<CxImage>();
        if (which == 0) {
            const CxImage& first = frames[i];
            const int32_t w = int32_t(first.GetWidth()), h = int32_t(first.GetHeight());
            frame->Copy(first);
            // Three times the width makes room for the parts. The resampled pixels do not survive,
            // since the row copies below overwrite the full width; the copy of first supplies the
            // image format.
            frame->Resample(3 * w, h, 1);
            const int offsets[] = { 0, 20, 7 };
            for (int part = 0; part < 3; ++part) {
                // The remainder wraps the offsets round the animation: with 30 frames and i at 25,
                // the parts come from frames 25, 15 and 2. Rows are copied as w bytes, so this
                // relies on one byte per pixel and on frames of equal size. Source and target rows
                // differ in length, hence each uses its own GetEffWidth.
                const CxImage& src = frames[(i + offsets[part]) % count];
                for (int32_t y = 0; y < h; ++y)
                    std::memcpy(frame->GetDIB() + size_t(y) * frame->GetEffWidth() + size_t(part * w),
                        src.GetDIB() + size_t(y) * src.GetEffWidth(), size_t(w));
            }
        } else {
            frames[i].Resample(80, 80, 1, frame.get());
        }
        // Holding frames by pointer keeps their addresses fixed while the vector grows.
        made.push_back(std::move(frame));
    }
    return made;
}

void BM_EncodeMade(benchmark::State& state)
{
    state.SetLabel(state.range(0) == 0 ? "600x200 from many40.gif" : "80x80 from sticker.gif");
    const auto frames = MadeFrames(int(state.range(0)));
    std::vector<CxImage*> ptrs;
    for (const auto& f : frames)
        ptrs.push_back(f.get());
    // Checks the first frame as a sample for all of them. Without indexed pixels the figure would
    // no longer be for encoding alone.
    if (ptrs.empty() || !ptrs[0]->IsIndexed()) {
        state.SkipWithError("benchmark pictures not present");
        return;
    }
    for (auto _ : state) {
        CxImageGIF gif;
        CxMemFile out;
        if (!gif.Encode(&out, ptrs.data(), int32_t(ptrs.size())))
            state.SkipWithError("encode failed");
        benchmark::DoNotOptimize(out.Data().data());
    }
}

} // namespace

// The two arguments select the shapes in MadeFrames, not entries of kFiles.
BENCHMARK(BM_EncodeMade)->DenseRange(0, 1)->Unit(benchmark::kMillisecond);
