#include <UtilGif/host/wfopen.h>

#if !defined(_WIN32)
#include <cerrno>
#include <string>

#include <UtilGif/host/src/Utf8.h>

extern "C" FILE* _wfopen(const wchar_t* path, const wchar_t* mode)
{
    std::string nativePath;
    std::string nativeMode;
    if (path == nullptr || mode == nullptr || !ZuText::WideToUtf8(path, nativePath)
        || !ZuText::WideToUtf8(mode, nativeMode)) {
        errno = EINVAL;
        return nullptr;
    }
    return std::fopen(nativePath.c_str(), nativeMode.c_str());
}
#endif
