/*
 * Opens sources and outputs by path, runs the encoder over a frame source, and turns stream and
 * decoder states into an Outcome. An output is marked incomplete once opened and complete only in
 * Close, which takes the operation's result and so has to come after the work.
 */
#include <UtilGif/gif/src/StreamedAnimation.h>

#include <cerrno>
#include <memory>

#include <UtilGif/UtilGif.h>
#include <UtilGif/host/ZuFile.h>
#include <UtilGif/streams/CxHostFile.h>

namespace Util {
namespace GIF {

const unsigned long kSourceOpenMode = FS::kOpenReadShared;
const unsigned long kOutputOpenMode = FS::kOpenWrite;

namespace {

// As CreatexFile opens a path, keeping the host's answer when the open is refused: the system's
// error comes from it, not from errno, which the host's Windows calls do not set.
CxFile* Create(const wchar_t* path, unsigned long mode, int32_t& error)
{
    auto stream = std::make_unique<CxHostFile>(CZuStringW(path), mode);
    error = ZuErrnoOf(stream->OpenResult());
    return stream->GetZuFile() != nullptr ? stream.release() : nullptr;
}

void MarkComplete(CxFile* stream, bool complete)
{
    if (auto* host = dynamic_cast<CxHostFile*>(stream); host != nullptr && host->GetZuFile() != nullptr)
        host->GetZuFile()->SetFlag(complete ? 1 : 0);
}

} // namespace

OpenedStream OpenStream(const wchar_t* path, unsigned long mode)
{
    OpenedStream opened;
    opened.stream.reset(Create(path, mode, opened.error));
    return opened;
}

OutputStream::OutputStream(const wchar_t* path, unsigned long mode)
    : m_stream(Create(path, mode, m_error))
{
    MarkComplete(m_stream.get(), false);
}

OutputStream::~OutputStream() = default;

Outcome OutputStream::Close(const Outcome& done)
{
    if (!m_stream)
        return done;
    // A failed operation keeps its own reason, and its stream is dropped while still marked
    // incomplete.
    if (!done.Done()) {
        m_stream.reset();
        return done;
    }
    MarkComplete(m_stream.get(), true);
    const bool committed = m_stream->Close();
    // The close result lives in the stream, so it is read before the reset destroys it.
    const auto* host = dynamic_cast<const CxHostFile*>(m_stream.get());
    const int32_t error = host != nullptr ? ZuErrnoOf(host->CloseResult()) : 0;
    m_stream.reset();
    if (!committed)
        return { Failure::CannotWrite, error };
    return done;
}

Outcome Unreadable(CxStatus status, int32_t input)
{
    return { status == CxStatus::TooLarge ? Failure::OverBudget : Failure::NotAPicture, 0, input };
}

Outcome Unreadable(CxFile* stream, int32_t start, CxStatus status, int32_t input)
{
    // Only an unrecognised format is worth a second look: the first four bytes are read again from
    // where the input began, to tell a picture of another kind (WrongType) from no known picture
    // (NotAPicture).
    if (status == CxStatus::UnknownFormat && start >= 0 && stream->Seek(start, 0)) {
        uint8_t head[4] = {};
        const uint32_t format = CxImage::FormatOfSignature(head, stream->Read(head, 1, sizeof head));
        if (format != CXIMAGE_FORMAT_UNKNOWN && format != CXIMAGE_FORMAT_GIF)
            return { Failure::WrongType, 0, input };
    }
    return Unreadable(status, input);
}

Outcome EncodeAnimation(CxFile* output, AnimationSource& source, int32_t frames)
{
    CxImageGIF encoder;
    // Cleared so that a code left by earlier work is not reported as this write's error.
    errno = 0;
    if (encoder.Encode(output, source, frames, false))
        return {};
    const int32_t error = errno;
    // A frame the source could not supply is the input's failure, so it is tested before the
    // output is blamed.
    if (source.FailedInput() >= 0)
        return Unreadable(source.FailedStatus(), source.FailedInput());
    return { Failure::CannotWrite, encoder.GetLastStatus() == CxStatus::WriteFailed ? error : 0 };
}

} // namespace GIF
} // namespace Util
