#pragma once

// What Overlap and Merge share around their frames: opening their files and keeping the reason a
// file could not be opened, a frame source that remembers which input failed, the encoding of the
// output a frame at a time, and, for a path, the commit of the output, which happens only when
// the whole animation was written.

#include <cstdint>
#include <memory>

#include <UtilGif/gif/outcome.h>
#include <UtilGif/kit/xfile.h>
#include <UtilGif/kit/ximagegif.h>

namespace Util {
namespace GIF {

// Opening modes of the host's file service for a picture read and a picture written.
extern const unsigned long kSourceOpenMode;
extern const unsigned long kOutputOpenMode;

// A source path opened with CreatexFile; null with the system's error (0 when not known).
struct OpenedStream {
    std::unique_ptr<CxFile> stream;
    int32_t error = 0;
};
OpenedStream OpenStream(const wchar_t* path, unsigned long mode);

// An output path opened with CreatexFile. The file is marked incomplete from the start, so that
// a call that fails, or throws, after the encoder began writing leaves the destination as it was;
// Close marks it complete only for a call that succeeded, and reports a failed commit.
class OutputStream {
public:
    OutputStream(const wchar_t* path, unsigned long mode);
    ~OutputStream();
    OutputStream(const OutputStream&) = delete;
    OutputStream& operator=(const OutputStream&) = delete;

    CxFile* Stream() const { return m_stream.get(); }
    int32_t OpenError() const { return m_error; }
    // Deletes the stream, committing the file when `done` succeeded; `done`, or CannotWrite when
    // the commit failed.
    Outcome Close(const Outcome& done);

private:
    std::unique_ptr<CxFile> m_stream;
    int32_t m_error = 0;
};

// The output frames of an Overlap or Merge, made as the encoder asks for them; a frame of an input
// that cannot be read is recorded, and the encoding then stops.
class AnimationSource : public CxGifFrameSource {
public:
    int32_t FailedInput() const { return m_failedInput; }
    CxStatus FailedStatus() const { return m_failedStatus; }

protected:
    void Failed(int32_t input, CxStatus status)
    {
        m_failedInput = input;
        m_failedStatus = status;
    }

private:
    int32_t m_failedInput = -1;
    CxStatus m_failedStatus = CxStatus::Ok;
};

// An input that does not load, or no longer reads as it did: the budget, or not a picture.
Outcome Unreadable(CxStatus status, int32_t input);
// The same for an input stream that did not open as a GIF from `start`: one whose first bytes name
// another picture format (a BMP, a JPEG) is the wrong type rather than no picture at all.
Outcome Unreadable(CxFile* stream, int32_t start, CxStatus status, int32_t input);

// The animation of `frames` frames from `source`, encoded to `output` as they are made.
Outcome EncodeAnimation(CxFile* output, AnimationSource& source, int32_t frames);

} // namespace GIF
} // namespace Util
