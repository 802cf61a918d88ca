// Files of the "OSRoot:" namespace: the rest of the host path is the OS path. Reading opens the
// file itself. Writing goes to a temporary file in the destination's directory (so the final
// replace stays on one file system and is atomic); the last Release commits it over the
// destination, or removes it, as ZuFile.h states; Close does the same and says which. Only regular files are opened, so
// a FIFO or device never blocks an open or a read; directories, empty paths and text that is not valid Unicode are
// refused too. The system calls beneath are in OsHandlePosix.cpp and OsHandleWin32.cpp.

#include <UtilGif/host/src/OsFiles.h>

#include <chrono>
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

namespace {

// A 32-bit mix (the finaliser of MurmurHash3), so that nearby seeds give unrelated names.
uint32_t Mix(uint32_t x)
{
    x ^= x >> 16;
    x *= 0x85EBCA6Bu;
    x ^= x >> 13;
    x *= 0xC2B2AE35u;
    return x ^ (x >> 16);
}

} // namespace

uint32_t TemporarySeed(uint32_t processId, const void* call)
{
    // The clock and the call's own address part two calls where randomness is weak (old MinGW
    // gives the same random_device numbers in every process).
    const uint64_t ticks = static_cast<uint64_t>(std::chrono::steady_clock::now().time_since_epoch().count());
    const uint64_t address = static_cast<uint64_t>(reinterpret_cast<uintptr_t>(call));
    return Mix(std::random_device {}() ^ Mix(static_cast<uint32_t>(ticks) ^ static_cast<uint32_t>(ticks >> 32))
        ^ Mix(processId ^ static_cast<uint32_t>(address) ^ static_cast<uint32_t>(address >> 32)));
}

std::string TemporaryTag(uint32_t seed, int attempt)
{
    const uint32_t mixed = Mix(seed + static_cast<uint32_t>(attempt) * 0x9E3779B9u);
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
        if (!m_handle || !Tell(*m_handle, *position)) {
            *position = 0;
            return ZU_E_FAIL;
        }
        return ZU_S_OK;
    }

    int32_t SetPosition(int32_t offset, int32_t origin, int32_t* status) override
    {
        if (status == nullptr)
            return ZU_E_POINTER;
        if (origin < 0 || origin > 2 || !m_handle) {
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
        if (!m_handle || !Size(*m_handle, bytes)) {
            *size = 0;
            return ZU_E_FAIL;
        }
        *size = ClampToInt32(bytes);
        return ZU_S_OK;
    }

protected:
    ~COsFile() override = default;

    // Null once the file is closed.
    OsHandlePtr m_handle;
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
        if (!m_handle)
            return ZU_E_FAIL;
        char* data = static_cast<char*>(buffer->GetData());
        const int32_t wanted = buffer->GetLength();
        int32_t done = 0;
        // A read may stop short of the request before the end; only 0 means the end.
        while (done < wanted) {
            const int32_t got = ReadSome(*m_handle, data + done, wanted - done);
            if (got < 0)
                return LastFailure();
            if (got == 0)
                break;
            done += got;
        }
        *count = done;
        return ZU_S_OK;
    }

    int32_t WriteBuffer(IZuBuffer*) override { return ZU_E_ACCESSDENIED; }
    int32_t SetFlag(int32_t) override { return ZU_S_OK; }
    int32_t Close() override
    {
        m_handle.reset();
        return ZU_S_OK;
    }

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
        if (!m_handle)
            return ZU_E_FAIL;
        if (buffer == nullptr) {
            Fail(ZU_E_POINTER);
            return ZU_E_POINTER;
        }
        const char* data = static_cast<const char*>(buffer->GetData());
        const int32_t length = buffer->GetLength();
        int32_t done = 0;
        while (done < length) {
            const int32_t put = WriteSome(*m_handle, data + done, length - done);
            if (put <= 0) {
                // Part of the content is missing now; committing it would install a broken file.
                const int32_t failure = put < 0 ? LastFailure() : ZU_E_FAIL;
                Fail(failure);
                return failure;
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

    int32_t Close() override
    {
        if (!m_handle)
            return m_closed;
        m_closed = Commit();
        m_handle.reset();
        return m_closed;
    }

private:
    ~COsWriteFile() override { Close(); }

    // The first failed write is the one that says why the content is missing.
    void Fail(int32_t failure)
    {
        if (ZuSucceeded(m_failure))
            m_failure = failure;
    }

    int32_t Commit()
    {
        int32_t result = m_failure;
        if (ZuSucceeded(result) && (m_written == 0 || !m_complete))
            result = ZU_E_FAIL;
        // The data must be on disk before the replace makes it the destination.
        if (ZuSucceeded(result))
            result = Flush(*m_handle);
        if (ZuSucceeded(result))
            result = CommitTemporary(*m_handle);
        if (ZuFailed(result))
            DiscardTemporary(*m_handle);
        return result;
    }

    uint64_t m_written = 0;
    int32_t m_failure = ZU_S_OK;
    bool m_complete = true;
    int32_t m_closed = ZU_S_OK; // what Close gave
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
