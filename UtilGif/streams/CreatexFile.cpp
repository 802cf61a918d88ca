#include <UtilGif/UtilGif.h>

#include <memory>

#include <UtilGif/streams/CxHostFile.h>

namespace Util {
namespace GIF {

void CreatexFile(CxFile** out, CZuStringW path, unsigned long mode)
{
    if (out == nullptr)
        return;
    auto stream = std::make_unique<CxHostFile>(path, mode);
    // No closed stream reaches a caller: a refused open gives null.
    *out = stream->GetZuFile() != nullptr ? stream.release() : nullptr;
}

} // namespace GIF
} // namespace Util
