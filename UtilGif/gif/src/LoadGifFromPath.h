#pragma once

// GIFScale's frame loader for paths. A plain OS path is read straight from the operating
// system's file system with standard I/O; a path that names a host namespace ("OSRoot:/...",
// or one a host mounted) can only be reached through the host's file service, and is read
// through its file object. Both give the same frames for the same file.

#include <cstdint>
#include <memory>

#include <UtilGif/kit/ximage.h>
#include <UtilGif/kit/ximagehelper.h>

namespace Util {
namespace GIF {

// Every frame of the GIF at path, as the kit's frame array (CxImageHelper::LoadGif). count is
// only written: the frame count, 0 when the file cannot be opened or loaded (then null). error is
// only written: the errno of an open that failed, else 0. The file is closed before this returns.
// The frames are taken from the caller's budget.
std::unique_ptr<CxImage[]> LoadGifFromPath(
    const wchar_t* path, int& count, CxImageHelper::FrameBudget& budget, int32_t& error);

} // namespace GIF
} // namespace Util
