// Files of the "OSRoot:" namespace: the rest of the host path is the OS path. Reading opens the
// file itself. Writing goes to a temporary file in the destination's directory (so the final
// replace stays on one file system and is atomic); the last Release commits it over the
// destination, or removes it, as ZuFile.h states. Only regular files are opened, so a FIFO or
// device never blocks an open or a read; directories, empty paths and text that is not valid
// Unicode are refused too. The system calls beneath are in OsHandlePosix.cpp and
// OsHandleWin32.cpp.

#include <UtilGif/host/src/OsFiles.h>

#include <atomic>
#include <cstdint>
#include <cwchar>
#include <limits>
#include <random>
#include <string>
#include <utility>

#include <UtilGif/host/src/OsHandle.h>
#include <UtilGif/host/src/Utf8.h>
#include <UtilGif/host/src/ZuObject.h>

namespace ZuOs {

std::string TemporaryTag(uint32_t processId)
{
    static std::atomic<uint32_t> counter { 0 };
    static const uint32_t seed = std::random_device {}();
    const uint32_t mixed = seed ^ (counter.fetch_add(1) * 0x9E3779B9u) ^ processId;
    static const char kHex[] = "0123456789abcdef";
    std::string text;
    for (int shift = 28; shift >= 0; shift -= 4)
        text += kHex[(mixed >> shift) & 0xF];
    return text;
}

namespace {

int32_t ClampToInt32(int64_t value)
{
    if (value > std::numeric_limits<int32_t>::max())
        return std::numeric_limits<int32_t>::max();
    return value < 0 ? 0 : static_cast<int32_t>(value);
}

// What both kinds of file share: one handle and its position.
class COsFile : public CZuObject<IZuFile> {
public:
    explicit COsFile(OsHandlePtr handle)
        : m_handle(std::move(handle))
    {
    }

    int32_t GetPosition(uint64_t* position) override
    {
        if (position == nullptr)
            return ZU_E_POINTER;
        if (!Tell(*m_handle, *position)) {
            *position = 0;
            return ZU_E_FAIL;
        }
        return ZU_S_OK;
    }

    int32_t SetPosition(int32_t offset, int32_t origin, int32_t* status) override
    {
        if (status == nullptr)
            return ZU_E_POINTER;
        if (origin < 0 || origin > 2) {
            *status = kOsInvalidArgument;
            return ZU_E_INVALIDARG;
        }
        *status = Seek(*m_handle, offset, origin);
        return *status == 0 ? ZU_S_OK : ZU_E_FAIL;
    }

    int32_t GetSize(int32_t* size) override
    {
        if (size == nullptr)
            return ZU_E_POINTER;
        int64_t bytes = 0;
        if (!Size(*m_handle, bytes)) {
            *size = 0;
            return ZU_E_FAIL;
        }
        *size = ClampToInt32(bytes);
        return ZU_S_OK;
    }

protected:
    ~COsFile() override = default;

    const OsHandlePtr m_handle;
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
        // A read may stop short of the request before the end; only 0 means the end.
        while (done < wanted) {
            const int32_t got = ReadSome(*m_handle, data + done, wanted - done);
            if (got < 0)
                return ZU_E_FAIL;
            if (got == 0)
                break;
            done += got;
        }
        *count = done;
        return ZU_S_OK;
    }

    int32_t WriteBuffer(IZuBuffer*) override { return ZU_E_ACCESSDENIED; }
    int32_t SetFlag(int32_t) override { return ZU_S_OK; }

private:
    ~COsReadFile() override = default;
};

class COsWriteFile final : public COsFile {
public:
    using COsFile::COsFile;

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
            const int32_t put = WriteSome(*m_handle, data + done, length - done);
            if (put <= 0) {
                // Part of the content is missing now; committing it would install a broken file.
                m_failed = true;
                return ZU_E_FAIL;
            }
            done += put;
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
        // The data must be on disk before the replace makes it the destination.
        if (commit && !Flush(*m_handle))
            commit = false;
        if (!commit || !CommitTemporary(*m_handle))
            DiscardTemporary(*m_handle);
    }

    uint64_t m_written = 0;
    bool m_failed = false;
    bool m_complete = true;
};

class COsNamespace final : public IZuNamespace {
public:
    int32_t CreateFile(const wchar_t* path, unsigned long mode, IZuFile** file) override
    {
        // The registry hands over only paths that start with this namespace.
        const wchar_t* rest = path + std::wcslen(FS::kOSRoot);
        // Windows takes lone surrogates in names; such a name is not text and is refused.
        std::string checked;
        if (*rest == L'\0' || !ZuText::WideToUtf8(rest, checked))
            return ZU_E_INVALIDARG;
        OsHandlePtr handle;
        if (mode == FS::kOpenRead || mode == FS::kOpenReadShared) {
            const int32_t result = OpenExisting(rest, handle);
            if (ZuSucceeded(result))
                *file = new COsReadFile(std::move(handle));
            return result;
        }
        const int32_t result = CreateTemporary(rest, handle);
        if (ZuSucceeded(result))
            *file = new COsWriteFile(std::move(handle));
        return result;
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
