#pragma once

// The kit's limits on what it decodes and holds, in one place. Each protects a host process
// (32-bit, 2 GiB of address space) from a file that asks for more than any real picture needs.
// Every decoder checks a file against them, in 64-bit arithmetic, before it allocates for it.
// Pictures are bounded by the memory they take, not by a count of pixels: an indexed picture
// may have four times the pixels of a colour one.

#include <cstddef>
#include <cstdint>

namespace CxLimits {

// Widest or tallest picture: GIF stores sides in 16 bits and JPEG in 16 bits too (libjpeg stops
// at 65500); browsers decode a 20000x1 GIF. 24-bit rows of this width stay far inside 32 bits.
constexpr int32_t kMaxSide = 65535;

// What one call may hold at once in pictures (every frame of its animations, the frames it
// builds), canvases and input read: each allocation is taken from it first, and the call gives up
// before the one that would pass it. Stays well inside the 2 GiB of a 32-bit process.
constexpr uint64_t kFrameBudgetBytes = uint64_t(1) << 30;

// Storage of one picture, its alpha plane included: half the call's budget, so that an operation
// can hold a source and a result as large at once (GIFScale's decode and its cut, the file read
// and the picture decoded from it).
constexpr uint64_t kMaxPictureBytes = kFrameBudgetBytes / 2;

// What a pixel may come to cost: a colour picture is counted with the alpha plane it may be
// given (3 + 1 bytes), an indexed one at its 1 byte.
constexpr uint64_t kColourBytesPerPixel = 4;
constexpr uint64_t kIndexedBytesPerPixel = 1;

// Pixels of a colour picture, the costliest kind: 128 Mpixel (a 9000x9000 GIF screen, a
// 12000x10000 BMP). Operations that make colour pictures of a requested size refuse larger
// requests up front; indexed pictures may have kMaxPictureBytes pixels.
constexpr int64_t kMaxPixels = int64_t(kMaxPictureBytes / kColourBytesPerPixel);

// Bytes one stream may hand Decode for one picture: every format we read compresses a picture
// or stores it raw, and a raw 24-bit picture of 9000x9000 is 232 MiB. LoadGif reads a whole
// animation, which may be larger (410 frames of a million pixels that do not compress), within
// the call's frame budget.
constexpr size_t kMaxInputBytes = size_t(256) * 1024 * 1024;

// Scans of one JPEG: real progressive files use about ten, libjpeg-turbo's own tools stop
// fuzzed files at 500, and each scan may revisit the whole picture (a crafted file of tiny scans
// could otherwise keep the decoder busy for minutes).
constexpr int32_t kMaxJpegScans = 100;

} // namespace CxLimits
