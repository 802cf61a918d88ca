// Files of the "OSRoot:" namespace, over POSIX file descriptors. The rest of the host path is the
// OS path, converted to UTF-8. Reading opens the file itself. Writing goes to a temporary file in
// the destination's directory (so the final rename stays on one file system and is atomic); the
// last Release commits it over the destination, or removes it, as ZuFile.h states. Directories,
// empty paths and text that is not valid Unicode are refused.

#include <UtilGif/host/src/OsFiles.h>

#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cwchar>
#include <limits>
#include <random>
#include <string>
#include <utility>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <UtilGif/host/src/Utf8.h>
#include <UtilGif/host/src/ZuObject.h>

namespace ZuOs {
namespace {

// open() applies the umask to this, so a new file gets the permissions of a plain create, not
// the 0600 of mkstemp.
constexpr mode_t kNewFileMode = 0666;
// A clash needs another writer racing for the same random name; this many means something is wrong.
constexpr int kTempNameAttempts = 64;
// NAME_MAX is 255 bytes; the temporary's dot, random part and suffix take at most 40 of them.
constexpr size_t kTempBaseBytes = 200;

int32_t ClampToInt32(int64_t value)
{
    if (value > std::numeric_limits<int32_t>::max())
        return std::numeric_limits<int32_t>::max();
    return value < 0 ? 0 : static_cast<int32_t>(value);
}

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

// What both kinds of file share: one descriptor and its position.
class COsFile : public CZuObject<IZuFile> {
public:
    explicit COsFile(int fd)
        : m_fd(fd)
    {
    }

    int32_t GetPosition(uint64_t* position) override
    {
        if (position == nullptr)
            return ZU_E_POINTER;
        const off_t at = lseek(m_fd, 0, SEEK_CUR);
        *position = at < 0 ? 0 : static_cast<uint64_t>(at);
        return at < 0 ? ZU_E_FAIL : ZU_S_OK;
    }

    int32_t SetPosition(int32_t offset, int32_t origin, int32_t* status) override
    {
        if (status == nullptr)
            return ZU_E_POINTER;
        static const int kWhence[] = { SEEK_SET, SEEK_CUR, SEEK_END };
        if (origin < 0 || origin > 2) {
            *status = EINVAL;
            return ZU_E_INVALIDARG;
        }
        // lseek itself refuses a target before the start.
        if (lseek(m_fd, offset, kWhence[origin]) < 0) {
            *status = errno != 0 ? errno : EINVAL;
            return ZU_E_FAIL;
        }
        *status = 0;
        return ZU_S_OK;
    }

    int32_t GetSize(int32_t* size) override
    {
        if (size == nullptr)
            return ZU_E_POINTER;
        struct stat info;
        if (fstat(m_fd, &info) != 0) {
            *size = 0;
            return ZU_E_FAIL;
        }
        *size = ClampToInt32(info.st_size);
        return ZU_S_OK;
    }

protected:
    ~COsFile() override = default;

    const int m_fd;
};

class COsReadFile final : public COsFile {
public:
    using COsFile::COsFile;

    int32_t ReadBuffer(IZuBuffer* buffer, int32_t* count) override
    {
        if (count == nullptr || buffer == nullptr) {
            if (count != nullptr)
                *count = 0;
            return ZU_E_POINTER;
        }
        *count = 0;
        char* data = static_cast<char*>(buffer->GetData());
        const int32_t wanted = buffer->GetLength();
        int32_t done = 0;
        // read() may stop short of the request before the end; only 0 means the end.
        while (done < wanted) {
            const ssize_t got = read(m_fd, data + done, static_cast<size_t>(wanted - done));
            if (got < 0) {
                if (errno == EINTR)
                    continue;
                return ZU_E_FAIL;
            }
            if (got == 0)
                break;
            done += static_cast<int32_t>(got);
        }
        *count = done;
        return ZU_S_OK;
    }

    int32_t WriteBuffer(IZuBuffer*) override { return ZU_E_ACCESSDENIED; }
    int32_t SetFlag(int32_t) override { return ZU_S_OK; }

private:
    ~COsReadFile() override { close(m_fd); }
};

class COsWriteFile final : public COsFile {
public:
    COsWriteFile(int fd, std::string destination, std::string temporary)
        : COsFile(fd)
        , m_destination(std::move(destination))
        , m_temporary(std::move(temporary))
    {
    }

    int32_t ReadBuffer(IZuBuffer*, int32_t* count) override
    {
        if (count != nullptr)
            *count = 0;
        return ZU_E_ACCESSDENIED;
    }

    int32_t WriteBuffer(IZuBuffer* buffer) override
    {
        if (buffer == nullptr) {
            m_failed = true;
            return ZU_E_POINTER;
        }
        const char* data = static_cast<const char*>(buffer->GetData());
        const int32_t length = buffer->GetLength();
        int32_t done = 0;
        while (done < length) {
            const ssize_t put = write(m_fd, data + done, static_cast<size_t>(length - done));
            if (put < 0) {
                if (errno == EINTR)
                    continue;
                // Part of the content is missing now; committing it would install a broken file.
                m_failed = true;
                return ZU_E_FAIL;
            }
            done += static_cast<int32_t>(put);
        }
        m_written += static_cast<uint64_t>(length);
        return ZU_S_OK;
    }

    int32_t SetFlag(int32_t flag) override
    {
        if (flag == 0 || flag == 1)
            m_complete = flag == 1;
        return ZU_S_OK;
    }

private:
    ~COsWriteFile() override
    {
        bool commit = m_written > 0 && !m_failed && m_complete;
        // The data must be on disk before the rename makes it the destination.
        if (commit && fsync(m_fd) != 0)
            commit = false;
        if (close(m_fd) != 0)
            commit = false;
        if (commit && rename(m_temporary.c_str(), m_destination.c_str()) == 0)
            SyncDirectory();
        else
            unlink(m_temporary.c_str());
    }

    // Makes the rename itself durable; a failure here cannot undo it, so it is not reported.
    void SyncDirectory() const
    {
        const size_t slash = m_destination.rfind('/');
        const std::string directory = slash == std::string::npos ? "." : m_destination.substr(0, slash + 1);
        const int fd = open(directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (fd >= 0) {
            fsync(fd);
            close(fd);
        }
    }

    const std::string m_destination;
    const std::string m_temporary;
    uint64_t m_written = 0;
    bool m_failed = false;
    bool m_complete = true;
};

int32_t OpenForReading(const std::string& path, IZuFile** file)
{
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return FromErrno(errno);
    struct stat info;
    if (fstat(fd, &info) != 0 || S_ISDIR(info.st_mode)) {
        close(fd);
        return ZU_E_ACCESSDENIED;
    }
    *file = new COsReadFile(fd);
    return ZU_S_OK;
}

std::string RandomPart()
{
    static std::atomic<uint32_t> counter { 0 };
    static const uint32_t seed = std::random_device {}();
    const uint32_t mixed = seed ^ (counter.fetch_add(1) * 0x9E3779B9u) ^ static_cast<uint32_t>(getpid());
    static const char kHex[] = "0123456789abcdef";
    std::string text;
    for (int shift = 28; shift >= 0; shift -= 4)
        text += kHex[(mixed >> shift) & 0xF];
    return text;
}

int32_t OpenForWriting(const std::string& path, IZuFile** file)
{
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

    const std::string stem = directory + "." + base.substr(0, kTempBaseBytes) + ".";
    for (int attempt = 0; attempt < kTempNameAttempts; ++attempt) {
        std::string temporary = stem + RandomPart() + ".tmp";
        const int fd = open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, kNewFileMode);
        if (fd >= 0) {
            if (replacing && fchmod(fd, info.st_mode & 0777) != 0) {
                const int error = errno;
                close(fd);
                unlink(temporary.c_str());
                return FromErrno(error);
            }
            *file = new COsWriteFile(fd, path, std::move(temporary));
            return ZU_S_OK;
        }
        if (errno != EEXIST)
            return FromErrno(errno);
    }
    return ZU_E_FAIL;
}

class COsNamespace final : public IZuNamespace {
public:
    int32_t CreateFile(const wchar_t* path, unsigned long mode, IZuFile** file) override
    {
        // The registry hands over only paths that start with this namespace.
        const wchar_t* rest = path + std::wcslen(FS::kOSRoot);
        std::string native;
        if (*rest == L'\0' || !ZuText::WideToUtf8(rest, native))
            return ZU_E_INVALIDARG;
        if (mode == FS::kOpenRead || mode == FS::kOpenReadShared)
            return OpenForReading(native, file);
        return OpenForWriting(native, file);
    }
};

} // namespace

IZuNamespace& Namespace()
{
    // Never destroyed, as the registry that points to it.
    static COsNamespace* provider = new COsNamespace;
    return *provider;
}

} // namespace ZuOs
