#pragma once

// Caps shared by the fuzz targets, so that one input costs milliseconds and a few MiB: the kit
// itself allows pictures and animations far larger than a fuzzer should spend its time on.

#include <algorithm>
#include <cstddef>
#include <cstdint>

#include <UtilGif/gif/rules.h>
#include <UtilGif/kit/ximagehelper.h>
#include <UtilGif/kit/xmemfile.h>

namespace fuzzcaps {

// Larger inputs find nothing small ones do not, and slow every run down.
constexpr size_t kMaxInputBytes = 64 * 1024;
// Per picture: a logical screen or frame declared larger than this is skipped before decoding.
constexpr uint64_t kMaxScreenPixels = 512 * 512;
// Overlap and Merge make the least common multiple of their frame counts; cap it.
constexpr int32_t kMaxOutputFrames = 64;
// Pixels of all frames handed to the encoder at once: reducing a frame of many colours costs up
// to a second under the sanitizers, and -timeout=10 must not fire on a legitimate animation.
constexpr uint64_t kMaxEncodedPixels = 1 << 20;

// A GIF header that declares a screen over kMaxScreenPixels (other formats pass: the kit caps them).
inline bool ScreenTooLarge(const uint8_t* data, size_t size)
{
    if (size < 10 || data[0] != 'G' || data[1] != 'I' || data[2] != 'F')
        return false;
    const uint64_t w = data[6] | (data[7] << 8), h = data[8] | (data[9] << 8);
    return w * h > kMaxScreenPixels;
}

// The frame count the kit finds in bytes, or -1 when they do not load as frames.
inline int32_t FrameCount(const uint8_t* data, size_t size)
{
    CxMemFile in(data, static_cast<uint32_t>(size));
    int count = 0;
    CxImage* frames = CxImageHelper::LoadGif(&in, count);
    delete[] frames;
    return frames != nullptr ? count : -1;
}

// The library's own, so the caps count frames as Overlap and Merge do.
inline int32_t Gcd(int32_t a, int32_t b)
{
    return Util::GIF::GreatestCommonDivisor(a, b);
}

} // namespace fuzzcaps
