// giflib as the oracle of the GIF decoder: every GIF of the corpus that giflib reads whole gives
// the same indices, image by image, from ours; and giflib reads back, with the same indices,
// every animation our encoder writes from the frames we load.

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include <GifOracle.h>
#include <TestSupport.h>

#include <UtilGif/kit/ximagegif.h>

#include "GifFixtures.h"

namespace {

namespace fs = std::filesystem;
using GifFixtures::Bytes;
using GifFixtures::FrameArray;
using GifFixtures::Load;

// Pixels of all frames one encode may take: the encoder's colour work keeps the test quick.
constexpr uint64_t kMaxEncodedPixels = uint64_t(8) << 20;

bool IsGif(const Bytes& b)
{
    return b.size() >= 6 && std::equal(b.begin(), b.begin() + 3, "GIF");
}

std::vector<fs::path> GifFiles(const std::vector<fs::path>& dirs)
{
    std::vector<fs::path> files;
    for (const fs::path& dir : dirs) {
        if (!fs::is_directory(dir))
            continue;
        for (const auto& entry : fs::recursive_directory_iterator(dir))
            if (entry.is_regular_file() && IsGif(ReadBytes(entry.path())))
                files.push_back(entry.path());
    }
    std::sort(files.begin(), files.end());
    return files;
}

TEST(GifOracle, EveryCorpusFileGiflibReadsDecodesToItsIndices)
{
    UTILGIF_REQUIRE_DIR(CorpusDir());
    int agreed = 0, refused = 0;
    for (const fs::path& path : GifFiles({ CorpusDir(), BenchDir() })) {
        const Bytes file = ReadBytes(path);
        std::string why;
        const gif_oracle::Verdict verdict = gif_oracle::Compare(file.data(), file.size(), why);
        EXPECT_TRUE(verdict == gif_oracle::Verdict::Agree || verdict == gif_oracle::Verdict::GiflibRefuses)
            << path.string() << ": " << why;
        agreed += verdict == gif_oracle::Verdict::Agree;
        refused += verdict == gif_oracle::Verdict::GiflibRefuses;
    }
    RecordProperty("agreed", agreed);
    RecordProperty("giflib_refused", refused);
    EXPECT_GT(agreed, 100);
}

void ExpectGiflibReadsBack(const FrameArray& frames, bool localTables)
{
    std::vector<CxImage*> pointers;
    for (int i = 0; i < frames.count; ++i)
        pointers.push_back(&frames.frames[i]);
    CxImageGIF encoder;
    CxMemFile out;
    ASSERT_TRUE(encoder.Encode(&out, pointers.data(), frames.count, localTables));
    std::string why;
    EXPECT_EQ(gif_oracle::Compare(out.Data().data(), out.Data().size(), why), gif_oracle::Verdict::Agree) << why;
    EXPECT_EQ(Load(out.Data()).count, frames.count);
}

TEST(GifOracle, GiflibReadsBackWhatOurEncoderWrites)
{
    UTILGIF_REQUIRE_DIR(CorpusDir());
    int encoded = 0;
    for (const fs::path& path : GifFiles({ CorpusDir(), BenchDir() })) {
        const FrameArray frames = Load(ReadBytes(path));
        if (frames.count < 1
            || uint64_t(frames.count) * frames.frames[0].GetWidth() * frames.frames[0].GetHeight() > kMaxEncodedPixels)
            continue;
        SCOPED_TRACE(path.string());
        ExpectGiflibReadsBack(frames, false);
        ExpectGiflibReadsBack(frames, true);
        ++encoded;
    }
    EXPECT_GT(encoded, 50);
}

} // namespace
