// GifFrames: a GIF's frames one at a time.

#include <UtilGif/kit/ximagehelper.h>

#include <memory>
#include <vector>

#include <UtilGif/kit/src/gif_decode.h>

namespace CxImageHelper {

// Decodes a whole GIF into one array on Open; the other methods only read that array, its count
// and the status.
class GifFrames::Impl {
public:
    std::unique_ptr<CxImage[]> frames;
    int count = 0;
    CxStatus status = CxStatus::Ok;
};

GifFrames::GifFrames()
    : m_impl(std::make_unique<Impl>())
{
}

// Defined here because unique_ptr needs Impl complete to delete it.
GifFrames::~GifFrames() = default;

bool GifFrames::Open(CxFile* stream, FrameBudget& budget)
{
    // Frees the frames of an earlier Open, so pointers Frame gave out then dangle.
    m_impl->frames.reset(LoadGif(stream, m_impl->count, budget));
    // A null array becomes Corrupt, whatever the cause.
    m_impl->status = m_impl->frames ? CxStatus::Ok : CxStatus::Corrupt;
    return m_impl->frames != nullptr;
}

CxStatus GifFrames::Status() const
{
    return m_impl->status;
}

int32_t GifFrames::Count() const
{
    return m_impl->count;
}

uint32_t GifFrames::Width() const
{
    return m_impl->count > 0 ? m_impl->frames[0].GetWidth() : 0;
}

uint32_t GifFrames::Height() const
{
    return m_impl->count > 0 ? m_impl->frames[0].GetHeight() : 0;
}

const CxImage* GifFrames::Frame(int32_t index)
{
    // With 3 frames, 0 to 2 pass.
    if (index < 0 || index >= m_impl->count)
        return nullptr;
    return &m_impl->frames[index];
}

} // namespace CxImageHelper
