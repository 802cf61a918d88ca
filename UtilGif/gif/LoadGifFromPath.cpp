/*
 * Decodes the GIF at a path into an array of pictures, reading through the FS layer when that
 * claims the path and through stdio otherwise. Both routes end in the same kit loader, which works
 * against the caller's budget.
 */
#include <UtilGif/gif/src/LoadGifFromPath.h>

#include <cerrno>
#include <cstdio>

#include <UtilGif/host/ZuFile.h>
#include <UtilGif/host/wfopen.h>
#include <UtilGif/kit/ximagehelper.h>
#include <UtilGif/streams/CxHostFile.h>
#include <UtilGif/streams/CxStdioFile.h>

namespace Util {
namespace GIF {

namespace {
struct FileCloser {
    void operator()(FILE* fp) const { std::fclose(fp); }
};
} // namespace

std::unique_ptr<CxImage[]> LoadGifFromPath(
    const wchar_t* path, int& count, CxImageHelper::FrameBudget& budget, int32_t& error)
{
    count = 0;
    error = 0;
    if (path == nullptr) {
        error = EINVAL;
        return nullptr;
    }
    if (FS::IsFileSystemFile(path) != 0) {
        CxHostFile stream(path, FS::kOpenRead);
        if (stream.GetZuFile() == nullptr) {
            error = ZuErrnoOf(stream.OpenResult());
            return nullptr;
        }
        // The error stays 0 from here, so null with error 0 means the loader gave nothing.
        return std::unique_ptr<CxImage[]>(CxImageHelper::LoadGif(&stream, count, budget));
    }
    // Declared before the stream so that the stream, which does not own the FILE, goes first.
    const std::unique_ptr<FILE, FileCloser> file(_wfopen(path, L"rb"));
    if (!file) {
        // EIO stands in when errno is 0, so a failed open still reports an error.
        error = errno != 0 ? errno : EIO;
        return nullptr;
    }
    CxStdioFile stream(file.get(), false);
    return std::unique_ptr<CxImage[]>(CxImageHelper::LoadGif(&stream, count, budget));
}

} // namespace GIF
} // namespace Util
