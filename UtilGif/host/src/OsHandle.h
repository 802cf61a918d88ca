#pragma once

// The few calls the "OSRoot:" files make on the operating system, one implementation a platform:
// OsHandlePosix.cpp over file descriptors and UTF-8 paths, OsHandleWin32.cpp over Win32 handles
// and UTF-16 paths. The file objects above them (OsFiles.cpp) hold the counting, the argument
// checks, the read and write loops and when to commit; these calls hold what the system does.
// Paths are the rest of a host path after "OSRoot:", not empty and valid Unicode.

#include <cstdint>
#include <memory>
#include <string>

namespace ZuOs {

// An open file; for a temporary, also the names of it and of the destination it replaces.
struct OsHandle;

// Closes the file if still open, and frees the handle. A named temporary is not removed by this.
struct OsHandleDeleter {
    void operator()(OsHandle* handle) const;
};
using OsHandlePtr = std::unique_ptr<OsHandle, OsHandleDeleter>;

// Opens an existing regular file for reading, without waiting on a FIFO or device: directories,
// FIFOs, devices and sockets are ZU_E_ACCESSDENIED; other failures are the system's error as a
// ZU_ result.
int32_t OpenExisting(const wchar_t* path, OsHandlePtr& handle);

// Creates a new, empty temporary for writing that will replace destination, after refusing what
// a plain create of destination would refuse (a directory, a file this process may not write, a
// missing folder) and what is not a regular file. A destination that is a symbolic link stands
// for the file it leads to: that file is replaced, in its own folder, and the link stays. Where
// the system allows, the temporary has no name until CommitTemporary, so a process killed while
// writing leaves nothing behind. On POSIX the temporary takes an existing destination's
// permission bits and a new one those of a plain create under the umask. A name with no file
// part is ZU_E_INVALIDARG.
int32_t CreateTemporary(const wchar_t* destination, OsHandlePtr& handle);

// Bytes read into data (count > 0): at most count, 0 at the end of the file, -1 on failure.
int32_t ReadSome(OsHandle& handle, void* data, int32_t count);
// Bytes written from data (count > 0): 1 to count, or -1 on failure.
int32_t WriteSome(OsHandle& handle, const void* data, int32_t count);
// The system's error of the call that failed last on this thread, as a ZU_ failure (ZuFromErrno
// or one of the ZU_E_ codes); asked right after ReadSome or WriteSome gave -1.
int32_t LastFailure();

// The system's code for an invalid argument, the status of a seek with an unknown origin.
extern const int32_t kOsInvalidArgument;
// origin 0, 1, 2: from the start, the position, the end. 0 when the position moved, else the
// system's error code (never 0); a target before the start is refused.
int32_t Seek(OsHandle& handle, int32_t offset, int32_t origin);
bool Tell(OsHandle& handle, uint64_t& position);
bool Size(OsHandle& handle, int64_t& bytes);

// Puts the written data on disk: ZU_S_OK, or the system's error as a ZU_ failure.
int32_t Flush(OsHandle& handle);
// After Flush: closes the temporary and makes it the destination, atomically. ZU_S_OK, or the
// system's error as a ZU_ failure when the naming, the close or the replace failed; the
// destination is then as it was, and the temporary is for DiscardTemporary to remove.
int32_t CommitTemporary(OsHandle& handle);
// Closes the temporary if still open and removes it.
void DiscardTemporary(OsHandle& handle);

// Eight ASCII hex digits for the name of a temporary: seed is made once per CreateTemporary from
// the system's randomness, the clock and the process, and attempt counts the names tried with it.
uint32_t TemporarySeed(uint32_t processId, const void* call);
std::string TemporaryTag(uint32_t seed, int attempt);

} // namespace ZuOs
