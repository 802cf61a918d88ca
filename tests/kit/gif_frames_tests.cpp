// GifFrames: a GIF's frames one at a time, each the frame LoadGif gives at that place, from any
// stream, in any order of asking.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include <TestSupport.h>

#include <UtilGif/kit/src/access.h>
#include <UtilGif/kit/ximage.h>
#include <UtilGif/kit/ximagehelper.h>
#include <UtilGif/kit/xmemfile.h>

#include "GifFixtures.h"

namespace {

using GifFixtures::Bytes;

// A stream over bytes that is not a CxMemFile, so the reader reads it a part at a time; one that
// cannot tell its position cannot be sought back either.
class ByteStream final : public CxFile {
public:
    // Keeps a reference to the caller's bytes, not a copy, so the vector must outlive the stream.
    ByteStream(const Bytes& bytes, bool seekable)
        : m_bytes(bytes)
        , m_seekable(seekable)
    {
    }
    bool Close() override { return true; }
    // Counts as fread does: the return value is whole items, while the position and reads move by
    // every byte copied. With 10 bytes left, a size of 4 and a count of 3 ask for 12, copy 10 and
    // return 2; the two odd bytes are consumed as well.
    uint32_t Read(void* buffer, uint32_t size, uint32_t count) override
    {
        const size_t want = size_t(size) * count;
        // The subtraction cannot wrap, because Read, Seek and GetC each keep m_pos at or below the
        // size.
        const size_t n = std::min(want, m_bytes.size() - m_pos);
        std::memcpy(buffer, m_bytes.data() + m_pos, n);
        m_pos += n;
        reads += n;
        // An item size of 0 copies nothing and must not reach the division.
        return size == 0 ? 0 : static_cast<uint32_t>(n / size);
    }
    uint32_t Write(const void*, uint32_t, uint32_t) override { return 0; }
    // Takes only absolute offsets (origin 0). The end itself is a valid target, and a refused seek
    // leaves the position where it was.
    bool Seek(int32_t offset, int32_t origin) override
    {
        if (!m_seekable || origin != 0 || offset < 0 || size_t(offset) > m_bytes.size())
            return false;
        m_pos = size_t(offset);
        return true;
    }
    int32_t Tell() override { return m_seekable ? static_cast<int32_t>(m_pos) : -1; }
    int32_t Size() override { return m_seekable ? static_cast<int32_t>(m_bytes.size()) : -1; }
    bool Flush() override { return true; }
    bool Eof() override { return m_pos >= m_bytes.size(); }
    int32_t Error() override { return 0; }
    // Moves the position but is not counted in reads.
    int32_t GetC() override { return m_pos < m_bytes.size() ? m_bytes[m_pos++] : -1; }

    // Bytes handed out by Read over the stream's whole life. Seeking back does not lower it, so
    // bytes read twice count twice.
    size_t reads = 0;

private:
    const Bytes& m_bytes;
    const bool m_seekable;
    size_t m_pos = 0;
};

// A failed ASSERT here leaves only this helper; the caller's loop goes on to its next frame.
void ExpectSameFrame(const CxImage& got, const CxImage& want)
{
    ASSERT_EQ(got.GetWidth(), want.GetWidth());
    ASSERT_EQ(got.GetHeight(), want.GetHeight());
    ASSERT_EQ(got.GetBpp(), want.GetBpp());
    EXPECT_TRUE(CxImageAccess::Pixels(got) == CxImageAccess::Pixels(want));
    EXPECT_TRUE(CxImageAccess::Alpha(got) == CxImageAccess::Alpha(want));
    EXPECT_EQ(got.GetTransIndex(), want.GetTransIndex());
    EXPECT_EQ(got.GetNumColors(), want.GetNumColors());
    EXPECT_EQ(got.GetFrameDelay(), want.GetFrameDelay());
    EXPECT_EQ(got.GetGifLoops(), want.GetGifLoops());
    EXPECT_EQ(got.GetGifDisposal(), want.GetGifDisposal());
    EXPECT_EQ(got.GetNumFrames(), want.GetNumFrames());
    // All 256 entries are compared, not just the first GetNumColors, so entries past the used ones
    // must match too.
    if (want.IsIndexed()) {
        EXPECT_EQ(std::memcmp(got.GetPalette(), want.GetPalette(), 256 * sizeof(RGBQUAD)), 0);
    }
}

// Every frame in order, then the last, the first and one from the middle again (an earlier frame
// starts the file again unless the frames are kept), against LoadGif's array.
void ExpectFramesOf(const Bytes& file, const std::string& name)
{
    const GifFixtures::FrameArray whole = GifFixtures::Load(file);
    enum Kind { Memory, Seekable, Unseekable };
    for (const Kind kind : { Memory, Seekable, Unseekable }) {
        SCOPED_TRACE(name + (kind == Memory ? " from memory" : kind == Seekable ? " sought back" : " held whole"));
        CxMemFile mem(file.data(), static_cast<uint32_t>(file.size()));
        ByteStream bytes(file, kind == Seekable);
        CxFile* stream = kind == Memory ? static_cast<CxFile*>(&mem) : &bytes;
        // Each kind of stream gets a budget of its own, noted before the reader exists. The reader
        // lives in the inner block, so its destructor has run by the time the budget is compared
        // again.
        CxImageHelper::FrameBudget budget;
        const uint64_t before = budget.Left();
        {
            CxImageHelper::GifFrames frames;
            const bool opened = frames.Open(stream, budget);
            // LoadGif decides whether a file counts as readable: the reader must open exactly
            // those files for which it gave frames.
            ASSERT_EQ(opened, whole.frames != nullptr);
            if (!opened) {
                EXPECT_EQ(frames.Count(), 0);
                // There is no whole.frames[0] to compare with from here on.
                continue;
            }
            ASSERT_EQ(frames.Count(), whole.count);
            EXPECT_EQ(frames.Width(), whole.frames[0].GetWidth());
            EXPECT_EQ(frames.Height(), whole.frames[0].GetHeight());
            std::vector<int32_t> order;
            for (int32_t i = 0; i < whole.count; ++i)
                order.push_back(i);
            // For 5 frames the order is 0 1 2 3 4, then 4 0 2 2: the current frame again, a step
            // back, a jump ahead over frame 1, and a repeat. A single frame is asked for five
            // times.
            order.insert(order.end(), { whole.count - 1, 0, whole.count / 2, whole.count / 2 });
            for (const int32_t i : order) {
                SCOPED_TRACE(testing::Message() << "frame " << i);
                const CxImage* frame = frames.Frame(i);
                ASSERT_NE(frame, nullptr);
                ExpectSameFrame(*frame, whole.frames[i]);
            }
            // One past the end and -1 must give null, also after frames have been read.
            EXPECT_EQ(frames.Frame(whole.count), nullptr);
            EXPECT_EQ(frames.Frame(-1), nullptr);
        }
        EXPECT_EQ(budget.Left(), before) << "the reader gives back what it took";
    }
}

std::vector<std::filesystem::path> GifsUnder(const std::filesystem::path& dir)
{
    std::vector<std::filesystem::path> gifs;
    // The iterator throws if the directory cannot be opened, so callers check that it exists
    // first.
    for (const auto& entry : std::filesystem::recursive_directory_iterator(dir)) {
        std::string ext = entry.path().extension().string();
        // The unsigned char parameter keeps bytes above 127 from reaching tolower as negative
        // values, which is undefined.
        std::transform(ext.begin(), ext.end(), ext.begin(), [](unsigned char c) { return char(std::tolower(c)); });
        if (entry.is_regular_file() && ext == ".gif")
            gifs.push_back(entry.path());
    }
    // Directory order is unspecified; sorting makes runs visit the files in the same order.
    std::sort(gifs.begin(), gifs.end());
    return gifs;
}

TEST(GifFrameReader, HandMadeFilesGiveLoadGifsFrames)
{
    using namespace GifFixtures;
    struct Row {
        const char* what;
        Bytes file;
    };
    // The rows give no expected result, since ExpectFramesOf takes it from LoadGif; the text only
    // labels a failure.
    const Row rows[] = {
        { "not a GIF", Bytes { 'P', 'N', 'G', 0, 0, 0 } },
        { "a cut screen", Bytes { 'G', 'I', 'F', '8', '9', 'a', 4, 0 } },
        { "a screen without images", Bytes { 'G', 'I', 'F', '8', '9', 'a', 4, 0, 3, 0, 0, 0, 0, 0x3B } },
    };
    for (const Row& r : rows)
        ExpectFramesOf(r.file, r.what);
}

TEST(GifFrameReader, CorpusAndBenchFilesGiveLoadGifsFrames)
{
    std::vector<std::filesystem::path> gifs;
    // Either directory may be absent; the test is skipped only when both leave the list empty.
    if (std::filesystem::is_directory(CorpusDir()))
        gifs = GifsUnder(CorpusDir());
    if (std::filesystem::is_directory(BenchDir()))
        for (const char* name : { "sticker.gif", "many40.gif", "ovl_a.gif", "ovl_b.gif" })
            gifs.push_back(BenchDir() / name);
    if (gifs.empty())
        GTEST_SKIP() << "outside pictures not present";
    for (const auto& path : gifs) {
        const Bytes file = ReadBytes(path);
        // Files over 4 MiB are passed over, as each one kept is loaded whole and then read through
        // three kinds of stream.
        if (file.size() > (size_t(4) << 20))
            continue;
        ExpectFramesOf(file, path.filename().string());
    }
}

// A reader holds a part of the file and a frame at a time, not the file or all of its frames.
TEST(GifFrameReader, ReadsAPartAtATime)
{
    UTILGIF_REQUIRE_DIR(BenchDir());
    const Bytes file = ReadBytes(BenchDir() / "many41.gif");
    ByteStream stream(file, true);
    CxImageHelper::FrameBudget budget;
    CxImageHelper::GifFrames frames;
    ASSERT_TRUE(frames.Open(&stream, budget));
    ASSERT_GT(frames.Count(), 40);
    // Widened before multiplying, so the product is formed in 64 bits.
    const uint64_t framePixels = uint64_t(frames.Width()) * frames.Height();
    // The lowest budget seen, starting with what Open left. If 100 falls to 70 and returns to 90,
    // least stays 70 and the peak use is 30.
    uint64_t least = budget.Left();
    for (int32_t i = 0; i < frames.Count(); ++i) {
        ASSERT_NE(frames.Frame(i), nullptr);
        // Sampled after each frame, while the reader still holds what it needs for that frame.
        least = std::min(least, budget.Left());
    }
    // A canvas, its saved copy and a frame, and at most one image's data: far from the 1 MiB file.
    EXPECT_LE(budget.Left() == 0 ? 0 : CxImageHelper::kFrameBudgetBytes - least, 24 * framePixels + (256u << 10));
    // Counted once and read once more.
    EXPECT_LE(stream.reads, 2 * file.size() + (128u << 10));
}

} // namespace
