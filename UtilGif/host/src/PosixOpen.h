#pragma once

// The POSIX open that both the "OSRoot:" files and _wfopen use, so that neither waits for a FIFO's
// other end nor opens a device.

#include <sys/types.h>

namespace ZuOs {

// open(2) of path with flags and mode, keeping the descriptor only for a regular file, which it
// leaves blocking; -1 with errno EISDIR for a directory, ENXIO for a FIFO, device or socket.
int OpenRegularFile(const char* path, int flags, mode_t mode);

} // namespace ZuOs
