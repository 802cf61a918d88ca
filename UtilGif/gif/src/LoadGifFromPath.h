#pragma once

// GIFScale's frame loader for paths: reads an animated GIF straight from the operating system's
// file system, by the plain path, without the host file service's namespace mapping.

#include <memory>

#include <UtilGif/kit/ximage.h>
#include <UtilGif/kit/ximagehelper.h>

namespace Util {
namespace GIF {

// Every frame of the GIF at path, as the kit's frame array (CxImageHelper::LoadGif). count is
// only written: the frame count, 0 when the file cannot be opened or loaded (then null). The
// file is closed before this returns. The frames are taken from the caller's budget.
std::unique_ptr<CxImage[]> LoadGifFromPath(const wchar_t* path, int& count, CxImageHelper::FrameBudget& budget);

} // namespace GIF
} // namespace Util
