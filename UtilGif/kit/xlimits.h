#pragma once

// The kit's limits on what it decodes and holds, in one place. Each protects a host process
// (32-bit, 2 GiB of address space) from a file that asks for more than any real picture needs.
// Every decoder checks a file against them, in 64-bit arithmetic, before it allocates for it.

#include <cstddef>
#include <cstdint>

namespace CxLimits {

// Widest or tallest picture: GIF and JPEG store sides in 16 bits, and browsers decode a 20000x1
// GIF; kMaxPixels bounds the memory. 24-bit rows of this width stay far inside 32 bits.
constexpr int32_t kMaxSide = 65535;

// Pixels of one picture: 64 Mpixel at 4 bytes (colour plus alpha) stays under 256 MiB.
constexpr int64_t kMaxPixels = int64_t(64) * 1024 * 1024;

// Bytes one stream may hand Decode for one picture: a picture of kMaxPixels is 256 MiB raw, and
// every format we read compresses or equals that. LoadGif reads a whole animation, which may be
// larger (410 frames of a million pixels that do not compress), within the call's frame budget.
constexpr size_t kMaxInputBytes = size_t(256) * 1024 * 1024;

// What one call may hold at once in pictures (every frame of its animations, the frames it
// builds), canvases and input read: each allocation is taken from it first, and the call gives up
// before the one that would pass it. Stays well inside the 2 GiB of a 32-bit process.
constexpr uint64_t kFrameBudgetBytes = uint64_t(1) << 30;

// Scans of one JPEG: real progressive files use about ten, libjpeg-turbo's own tools stop
// fuzzed files at 500, and each scan may revisit the whole picture (a crafted file of tiny scans
// could otherwise keep the decoder busy for minutes).
constexpr int32_t kMaxJpegScans = 100;

} // namespace CxLimits
