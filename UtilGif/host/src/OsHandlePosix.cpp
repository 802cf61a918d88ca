// The "OSRoot:" files' system calls on POSIX, over file descriptors. Paths are converted to
// UTF-8. A temporary lives in its destination's directory, so that rename() replaces atomically;
// on Linux it is an unnamed O_TMPFILE that gets a name only at commit, else a file named after
// the destination. Names are made relative to a descriptor of that directory, so a destination
// whose path is close to PATH_MAX takes a temporary whose longer path would not fit. It gets the
// permissions a plain create would give: an existing destination's bits, or 0666 under the
// umask, not the 0600 of mkstemp.

#include <UtilGif/host/src/OsHandle.h>
#include <UtilGif/host/src/PosixOpen.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <string>
#include <utility>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <UtilGif/host/ZuFile.h>
#include <UtilGif/host/src/Utf8.h>

namespace ZuOs {

struct OsHandle {
    int fd = -1;
    // A temporary's directory, which its names below are relative to; -1 for a file read.
    int directory = -1;
    // The temporary's name; empty while it has none (unnamed, or not a temporary).
    std::string temporary;
    // What a temporary's names start with.
    std::string stem;
    // The destination's name in the directory.
    std::string destination;
    uint32_t seed = 0;
};

namespace {

// open() applies the umask to this, so a new file gets the permissions of a plain create.
constexpr mode_t kNewFileMode = 0666;
// A clash needs another writer racing for the same random name; this many means something is wrong.
constexpr int kTempNameAttempts = 64;
// NAME_MAX is 255 bytes; the temporary's dot, random part and suffix take at most 40 of them.
constexpr size_t kTempBaseBytes = 200;
// The kernel's own limit on links followed in one lookup.
constexpr int kMaxLinkHops = 40;

// The two commonest answers keep their own codes; every other carries its errno.
int32_t FromErrno(int error)
{
    switch (error) {
    case ENOENT:
        return ZU_E_NOTFOUND;
    case EACCES:
        return ZU_E_ACCESSDENIED;
    default:
        return ZuFromErrno(error);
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

int32_t LastFailure()
{
    return FromErrno(errno);
}

void OsHandleDeleter::operator()(OsHandle* handle) const
{
    if (handle->fd >= 0)
        close(handle->fd);
    if (handle->directory >= 0)
        close(handle->directory);
    delete handle;
}

int OpenRegularFile(const char* path, int flags, mode_t mode)
{
    // Without O_NONBLOCK, opening a FIFO waits for its other end, for ever if none comes.
    const int fd = open(path, flags | O_NONBLOCK | O_CLOEXEC, mode);
    if (fd < 0)
        return -1;
    struct stat info;
    int error = 0;
    if (fstat(fd, &info) != 0)
        error = errno;
    else if (!S_ISREG(info.st_mode))
        error = S_ISDIR(info.st_mode) ? EISDIR : ENXIO;
    else if ((flags & O_NONBLOCK) == 0 && fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK) != 0)
        error = errno;
    if (error != 0) {
        close(fd);
        errno = error;
        return -1;
    }
    return fd;
}

int32_t OpenExisting(const wchar_t* path, OsHandlePtr& handle)
{
    std::string native;
    if (!ZuText::WideToUtf8(path, native))
        return ZU_E_INVALIDARG;
    OsHandlePtr opened(new OsHandle);
    opened->fd = OpenRegularFile(native.c_str(), O_RDONLY, 0);
    if (opened->fd < 0)
        return errno == EISDIR || errno == ENXIO ? ZU_E_ACCESSDENIED : FromErrno(errno);
    handle = std::move(opened);
    return ZU_S_OK;
}

namespace {

// Follows symbolic links in the last part of path until it names no link. A link that leads
// nowhere gives its target, which a plain create would make. false with errno on a loop or when
// a link cannot be read.
bool FollowLinks(std::string& path)
{
    for (int hop = 0; hop < kMaxLinkHops; ++hop) {
        struct stat info;
        if (lstat(path.c_str(), &info) != 0 || !S_ISLNK(info.st_mode))
            return true;
        std::vector<char> target(256);
        ssize_t length = 0;
        while ((length = readlink(path.c_str(), target.data(), target.size())) >= 0
            && static_cast<size_t>(length) == target.size())
            target.resize(target.size() * 2);
        if (length < 0)
            return false;
        const std::string link(target.data(), static_cast<size_t>(length));
        const size_t slash = path.rfind('/');
        path = link[0] == '/' || slash == std::string::npos ? link : path.substr(0, slash + 1) + link;
    }
    errno = ELOOP;
    return false;
}

// Gives the temporary a fresh name made by make(name), which returns false with errno on failure.
template <class Make> bool NameTemporary(OsHandle& handle, Make make)
{
    for (int attempt = 0; attempt < kTempNameAttempts; ++attempt) {
        std::string name = handle.stem + TemporaryTag(handle.seed, attempt) + ".tmp";
        if (make(name)) {
            handle.temporary = std::move(name);
            return true;
        }
        if (errno != EEXIST)
            return false;
    }
    errno = EEXIST;
    return false;
}

// snprintf, not std::to_string: the latter's digit table is a unique symbol, which would keep
// the module mapped after dlclose.
std::string DescriptorPath(int fd)
{
    char path[32];
    std::snprintf(path, sizeof path, "/proc/self/fd/%d", fd);
    return path;
}

// An unnamed temporary in directory, or -1 where the system or file system has none, or where
// it could not be given a name later.
int OpenUnnamed(int directory)
{
#if defined(O_TMPFILE)
    const int fd = openat(directory, ".", O_WRONLY | O_TMPFILE | O_CLOEXEC, kNewFileMode);
    struct stat info;
    if (fd >= 0 && lstat(DescriptorPath(fd).c_str(), &info) == 0)
        return fd;
    if (fd >= 0)
        close(fd);
#else
    (void)directory;
#endif
    return -1;
}

// The temporary's directory, for names relative to it. A folder one may write but not list takes
// files as a plain create does; only a descriptor that cannot read it can name it there.
int OpenDirectory(const char* directory)
{
    const int fd = open(directory, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
#if defined(O_PATH)
    if (fd < 0 && errno == EACCES)
        return open(directory, O_PATH | O_DIRECTORY | O_CLOEXEC);
#endif
    return fd;
}

// Gives an unnamed temporary its name in the destination's directory.
bool LinkUnnamed(OsHandle& handle)
{
    const std::string source = DescriptorPath(handle.fd);
    return NameTemporary(handle, [&](const std::string& name) {
        return linkat(AT_FDCWD, source.c_str(), handle.directory, name.c_str(), AT_SYMLINK_FOLLOW) == 0;
    });
}

} // namespace

int32_t CreateTemporary(const wchar_t* destination, OsHandlePtr& handle)
{
    std::string path;
    if (!ZuText::WideToUtf8(destination, path))
        return ZU_E_INVALIDARG;
    // Replacing a link would leave the file it leads to as it was.
    if (!FollowLinks(path))
        return FromErrno(errno);
    const size_t slash = path.rfind('/');
    const std::string directory = slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
    const std::string base = slash == std::string::npos ? path : path.substr(slash + 1);
    if (base.empty() || base == "." || base == "..")
        return ZU_E_INVALIDARG;

    // Refuse what a plain create would refuse, and what is no regular file (a rename would put
    // a file in the place of a FIFO or a device), before anything is written; and, as a plain
    // create over an existing file would, keep that file's permissions.
    struct stat info;
    bool replacing = false;
    if (stat(path.c_str(), &info) == 0) {
        if (S_ISDIR(info.st_mode))
            return FromErrno(EISDIR);
        if (!S_ISREG(info.st_mode))
            return ZU_E_ACCESSDENIED;
        if (access(path.c_str(), W_OK) != 0)
            return FromErrno(errno);
        replacing = true;
    } else if (errno != ENOENT) {
        return FromErrno(errno);
    }

    OsHandlePtr created(new OsHandle);
    created->directory = OpenDirectory(directory.empty() ? "." : directory.c_str());
    if (created->directory < 0)
        return FromErrno(errno);
    created->seed = TemporarySeed(static_cast<uint32_t>(getpid()), created.get());
    created->stem = "." + base.substr(0, kTempBaseBytes) + ".";
    created->fd = OpenUnnamed(created->directory);
    if (created->fd < 0) {
        OsHandle& named = *created;
        const bool made = NameTemporary(named, [&](const std::string& name) {
            named.fd = openat(named.directory, name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, kNewFileMode);
            return named.fd >= 0;
        });
        if (!made)
            return FromErrno(errno);
    }
    if (replacing && fchmod(created->fd, info.st_mode & 0777) != 0) {
        const int error = errno;
        DiscardTemporary(*created);
        return FromErrno(error);
    }
    created->destination = base;
    handle = std::move(created);
    return ZU_S_OK;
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

int32_t Flush(OsHandle& handle)
{
    return fsync(handle.fd) == 0 ? ZU_S_OK : FromErrno(errno);
}

int32_t CommitTemporary(OsHandle& handle)
{
    // Named only now, and renamed at once: a process killed before this leaves no file behind.
    if (handle.temporary.empty() && !LinkUnnamed(handle))
        return FromErrno(errno);
    if (close(std::exchange(handle.fd, -1)) != 0)
        return FromErrno(errno);
    if (renameat(handle.directory, handle.temporary.c_str(), handle.directory, handle.destination.c_str()) != 0)
        return FromErrno(errno);
    handle.temporary.clear();
    // Makes the rename durable; a failure here cannot undo it, so it is not reported.
    fsync(handle.directory);
    return ZU_S_OK;
}

void DiscardTemporary(OsHandle& handle)
{
    if (handle.fd >= 0)
        close(std::exchange(handle.fd, -1));
    if (!handle.temporary.empty())
        unlinkat(handle.directory, handle.temporary.c_str(), 0);
    handle.temporary.clear();
}

} // namespace ZuOs
