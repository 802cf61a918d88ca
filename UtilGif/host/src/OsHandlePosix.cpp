// The "OSRoot:" files' system calls on POSIX, over file descriptors. Paths are converted to
// UTF-8. A temporary is named after its destination, in the same directory, so that rename()
// replaces atomically; it gets the permissions a plain create would give: an existing
// destination's bits, or 0666 under the umask, not the 0600 of mkstemp.

#include <UtilGif/host/src/OsHandle.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <string>
#include <utility>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <UtilGif/host/ZuFile.h>
#include <UtilGif/host/src/Utf8.h>

namespace ZuOs {

struct OsHandle {
    int fd = -1;
    // Empty unless the file is a temporary.
    std::string temporary;
    std::string destination;
};

namespace {

// open() applies the umask to this, so a new file gets the permissions of a plain create.
constexpr mode_t kNewFileMode = 0666;
// A clash needs another writer racing for the same random name; this many means something is wrong.
constexpr int kTempNameAttempts = 64;
// NAME_MAX is 255 bytes; the temporary's dot, random part and suffix take at most 40 of them.
constexpr size_t kTempBaseBytes = 200;

int32_t FromErrno(int error)
{
    switch (error) {
    case ENOENT:
    case ENOTDIR:
        return ZU_E_NOTFOUND;
    case EACCES:
    case EPERM:
    case EROFS:
    case EISDIR:
        return ZU_E_ACCESSDENIED;
    default:
        return ZU_E_FAIL;
    }
}

// Makes a rename durable; a failure here cannot undo it, so it is not reported.
void SyncDirectoryOf(const std::string& path)
{
    const size_t slash = path.rfind('/');
    const std::string directory = slash == std::string::npos ? "." : path.substr(0, slash + 1);
    const int fd = open(directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd >= 0) {
        fsync(fd);
        close(fd);
    }
}

// Repeats a read() or write() that a signal interrupted; the bytes it moved, or -1.
template <class Call> int32_t Uninterrupted(Call call)
{
    for (;;) {
        const ssize_t moved = call();
        if (moved >= 0)
            return static_cast<int32_t>(moved);
        if (errno != EINTR)
            return -1;
    }
}

} // namespace

const int32_t kOsInvalidArgument = EINVAL;

void OsHandleDeleter::operator()(OsHandle* handle) const
{
    if (handle->fd >= 0)
        close(handle->fd);
    delete handle;
}

int32_t OpenExisting(const wchar_t* path, OsHandlePtr& handle)
{
    std::string native;
    if (!ZuText::WideToUtf8(path, native))
        return ZU_E_INVALIDARG;
    OsHandlePtr opened(new OsHandle);
    opened->fd = open(native.c_str(), O_RDONLY | O_CLOEXEC);
    if (opened->fd < 0)
        return FromErrno(errno);
    struct stat info;
    if (fstat(opened->fd, &info) != 0 || S_ISDIR(info.st_mode))
        return ZU_E_ACCESSDENIED;
    handle = std::move(opened);
    return ZU_S_OK;
}

int32_t CreateTemporary(const wchar_t* destination, OsHandlePtr& handle)
{
    std::string path;
    if (!ZuText::WideToUtf8(destination, path))
        return ZU_E_INVALIDARG;
    const size_t slash = path.rfind('/');
    const std::string directory = slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
    const std::string base = slash == std::string::npos ? path : path.substr(slash + 1);
    if (base.empty() || base == "." || base == "..")
        return ZU_E_INVALIDARG;

    // Refuse what a plain create would refuse, before anything is written; and, as a plain
    // create over an existing file would, keep that file's permissions.
    struct stat info;
    bool replacing = false;
    if (stat(path.c_str(), &info) == 0) {
        if (S_ISDIR(info.st_mode) || access(path.c_str(), W_OK) != 0)
            return ZU_E_ACCESSDENIED;
        replacing = true;
    } else if (errno != ENOENT) {
        return FromErrno(errno);
    }

    OsHandlePtr created(new OsHandle);
    const std::string stem = directory + "." + base.substr(0, kTempBaseBytes) + ".";
    for (int attempt = 0; attempt < kTempNameAttempts; ++attempt) {
        created->temporary = stem + TemporaryTag(static_cast<uint32_t>(getpid())) + ".tmp";
        created->fd = open(created->temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, kNewFileMode);
        if (created->fd >= 0) {
            if (replacing && fchmod(created->fd, info.st_mode & 0777) != 0) {
                const int error = errno;
                Close(*created);
                DiscardTemporary(*created);
                return FromErrno(error);
            }
            created->destination = std::move(path);
            handle = std::move(created);
            return ZU_S_OK;
        }
        if (errno != EEXIST)
            return FromErrno(errno);
    }
    return ZU_E_FAIL;
}

int32_t ReadSome(OsHandle& handle, void* data, int32_t count)
{
    return Uninterrupted([&] { return read(handle.fd, data, static_cast<size_t>(count)); });
}

int32_t WriteSome(OsHandle& handle, const void* data, int32_t count)
{
    return Uninterrupted([&] { return write(handle.fd, data, static_cast<size_t>(count)); });
}

int32_t Seek(OsHandle& handle, int32_t offset, int32_t origin)
{
    static const int kWhence[] = { SEEK_SET, SEEK_CUR, SEEK_END };
    if (lseek(handle.fd, offset, kWhence[origin]) < 0)
        return errno != 0 ? errno : EINVAL;
    return 0;
}

bool Tell(OsHandle& handle, uint64_t& position)
{
    const off_t at = lseek(handle.fd, 0, SEEK_CUR);
    if (at < 0)
        return false;
    position = static_cast<uint64_t>(at);
    return true;
}

bool Size(OsHandle& handle, int64_t& bytes)
{
    struct stat info;
    if (fstat(handle.fd, &info) != 0)
        return false;
    bytes = static_cast<int64_t>(info.st_size);
    return true;
}

bool Flush(OsHandle& handle)
{
    return fsync(handle.fd) == 0;
}

bool Close(OsHandle& handle)
{
    const int fd = std::exchange(handle.fd, -1);
    return close(fd) == 0;
}

bool CommitTemporary(OsHandle& handle)
{
    if (rename(handle.temporary.c_str(), handle.destination.c_str()) != 0)
        return false;
    SyncDirectoryOf(handle.destination);
    return true;
}

void DiscardTemporary(OsHandle& handle)
{
    unlink(handle.temporary.c_str());
}

} // namespace ZuOs
