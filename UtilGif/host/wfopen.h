#pragma once

// _wfopen for every platform: Windows' runtime has it; elsewhere the host library supplies one
// with the same contract, which opens the wide path converted to UTF-8 as fopen would. It opens
// only regular files, without waiting on a FIFO: a directory gives null with errno EISDIR, a
// FIFO, device or socket null with ENXIO. A path or mode that cannot be converted gives null with
// errno EINVAL.

#include <cstdio>

#if !defined(_WIN32)
#include <UtilGif/host/CommonExport.h>

extern "C" COMMON_API FILE* _wfopen(const wchar_t* path, const wchar_t* mode);
#endif
