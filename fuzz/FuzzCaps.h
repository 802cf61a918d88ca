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

// A GIF whose canvas is over kMaxScreenPixels (other formats pass: the kit caps them): the
// logical screen, grown as the decoder grows it to take in the first image with pixels.
inline bool ScreenTooLarge(const uint8_t* data, size_t size)
{
    if (size < 10 || data[0] != 'G' || data[1] != 'I' || data[2] != 'F')
        return false;
    const auto word = [&](size_t at) { return uint64_t(data[at] | (data[at + 1] << 8)); };
    uint64_t w = word(6), h = word(8);
    size_t at = 13 + ((size > 10 && (data[10] & 0x80)) ? 3 * (size_t(2) << (data[10] & 7)) : 0);
    while (at < size && data[at] == 0x21) { // extensions before the first image
        at += 2;
        while (at < size && data[at] != 0)
            at += size_t(data[at]) + 1;
        ++at;
    }
    if (at + 9 < size && data[at] == 0x2C && word(at + 5) > 0 && word(at + 7) > 0) {
        w = std::max(w, word(at + 1) + word(at + 5));
        h = std::max(h, word(at + 3) + word(at + 7));
    }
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
