#include <UtilGif/host/wfopen.h>

#if !defined(_WIN32)
#include <cerrno>
#include <string>

#include <fcntl.h>
#include <unistd.h>

#include <UtilGif/host/src/PosixOpen.h>
#include <UtilGif/host/src/Utf8.h>

namespace {

// open(2) flags of an fopen mode ("r", "w+", "ab", "wx", ...); false for a mode fopen refuses.
bool OpenFlags(const std::string& mode, int& flags)
{
    if (mode.empty())
        return false;
    const bool update = mode.find('+', 1) != std::string::npos;
    switch (mode[0]) {
    case 'r':
        flags = update ? O_RDWR : O_RDONLY;
        break;
    case 'w':
        flags = (update ? O_RDWR : O_WRONLY) | O_CREAT | O_TRUNC;
        break;
    case 'a':
        flags = (update ? O_RDWR : O_WRONLY) | O_CREAT | O_APPEND;
        break;
    default:
        return false;
    }
    if (mode[0] != 'r' && mode.find('x', 1) != std::string::npos)
        flags |= O_EXCL;
    return true;
}

} // namespace

extern "C" FILE* _wfopen(const wchar_t* path, const wchar_t* mode)
{
    std::string nativePath;
    std::string nativeMode;
    int flags = 0;
    if (path == nullptr || mode == nullptr || !ZuText::WideToUtf8(path, nativePath)
        || !ZuText::WideToUtf8(mode, nativeMode) || !OpenFlags(nativeMode, flags)) {
        errno = EINVAL;
        return nullptr;
    }
    // Only regular files: a FIFO would hold the open or the first read for ever.
    const int fd = ZuOs::OpenRegularFile(nativePath.c_str(), flags, 0666);
    if (fd < 0)
        return nullptr;
    FILE* file = fdopen(fd, nativeMode.c_str());
    if (file == nullptr) {
        const int error = errno;
        close(fd);
        errno = error;
    }
    return file;
}
#endif
