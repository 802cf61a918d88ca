#pragma once

// The host's file service: reference-counted file and buffer objects, the counting holder that
// owns them, and the functions that make them.
//
// Objects are reference counted in the COM manner. A factory (FS::CreateFileW,
// Util::Data::CreateZuBuffer) hands out exactly one reference, which its receiver must drop with
// Release once; CZuPtr does that bookkeeping. Results are 32-bit codes: negative means failure.
//
// Paths are host paths: "<namespace>:<rest>". The namespace "OSRoot:" maps <rest> onto the
// operating system's file system ("OSRoot:/home/u/a.gif"). Tests and hosts may mount further
// namespaces (UtilGif/host/ZuNamespace.h).
//
// Open modes of FS::CreateFileW (no other value opens anything):
//   0x0000  kOpenRead          an existing file, for reading
//   0x0020  kOpenReadShared    the same (others may read it meanwhile; no difference on POSIX)
//   0x1001  kOpenWrite         a file for writing, created or replaced
//   0x9001  kOpenWriteFlagged  the same; its writer brackets the content with SetFlag(0)/SetFlag(1)
// A file opened for writing never touches the existing file while it is written: the bytes go to
// a temporary file beside it, which replaces the destination atomically when the file is closed
// (Close, or the release of the last reference), and only if at least one byte was written, no
// write failed and the content is not flagged incomplete (SetFlag(0); SetFlag(1) marks it
// complete again, the default). Otherwise, and when the replace itself fails, the temporary is
// removed and the destination stays exactly as it was; Close says which happened. A process that
// dies before the close leaves no temporary on Linux and Windows, where the file system allows. A
// destination that is a symbolic link has the file it leads to replaced, and the link stays. A
// new file gets the permissions a plain create gives under the umask; a replaced one keeps its
// permissions. A write-mode file cannot be read, and a read-mode file cannot be written. Only
// regular files are opened, in either mode: a FIFO, device or socket is refused at once,
// without waiting on it.

#include <cstdint>

#include <UtilGif/host/CommonExport.h>

constexpr int32_t ZU_S_OK = 0;
constexpr int32_t ZU_S_FALSE = 1;
constexpr int32_t ZU_E_NOTIMPL = static_cast<int32_t>(0x80004001u);
constexpr int32_t ZU_E_NOINTERFACE = static_cast<int32_t>(0x80004002u);
constexpr int32_t ZU_E_POINTER = static_cast<int32_t>(0x80004003u);
constexpr int32_t ZU_E_FAIL = static_cast<int32_t>(0x80004005u);
constexpr int32_t ZU_E_ACCESSDENIED = static_cast<int32_t>(0x80070005u);
constexpr int32_t ZU_E_INVALIDARG = static_cast<int32_t>(0x80070057u);
constexpr int32_t ZU_E_NOTFOUND = static_cast<int32_t>(0x80070002u);

// A failure that the operating system reported, carrying its error number as errno gives it (on
// Windows, the C runtime's errno for the system's error), so that a caller can say what the system
// said: "No space left on device", "File name too long".
constexpr int32_t kZuFacilityErrno = 0x0A7;
constexpr int32_t ZuFromErrno(int32_t error)
{
    return static_cast<int32_t>(0x80000000u | (uint32_t(kZuFacilityErrno) << 16) | (uint32_t(error) & 0xFFFFu));
}
// The errno behind a failure: the number ZuFromErrno carries, EACCES for ZU_E_ACCESSDENIED, ENOENT
// for ZU_E_NOTFOUND, EINVAL for ZU_E_INVALIDARG; 0 when the result says no more (ZU_E_FAIL) or is
// no failure.
COMMON_API int32_t ZuErrnoOf(int32_t result);

constexpr bool ZuSucceeded(int32_t result)
{
    return result >= 0;
}
constexpr bool ZuFailed(int32_t result)
{
    return result < 0;
}

// Interface identifier, laid out as a GUID.
struct ZuIID {
    uint32_t data1;
    uint16_t data2;
    uint16_t data3;
    uint8_t data4[8];
};
COMMON_API bool operator==(const ZuIID& left, const ZuIID& right);
inline bool operator!=(const ZuIID& left, const ZuIID& right)
{
    return !(left == right);
}

extern COMMON_API const ZuIID IID_IZuUnknown;
extern COMMON_API const ZuIID IID_IZuFile;
extern COMMON_API const ZuIID IID_IZuBuffer;

// The three first operations of every host object. Objects die in Release, never by delete.
struct COMMON_API IZuUnknown {
    virtual int32_t QueryInterface(const ZuIID& iid, void** object) = 0;
    virtual uint32_t AddRef() = 0;
    virtual uint32_t Release() = 0;

protected:
    ~IZuUnknown() = default;
};

// A buffer stands either for nothing (as made) or for memory that a caller attached. It never
// copies and never frees attached memory: the attacher keeps owning it and must Detach before it
// frees it.
struct COMMON_API IZuBuffer : IZuUnknown {
    // length >= 0; data may be null only with length 0.
    virtual int32_t Attach(void* data, int32_t length) = 0;
    // Writes the attached pointer (may be null) when data is non-null; the buffer is empty after.
    virtual int32_t Detach(void** data) = 0;
    virtual void* GetData() = 0;
    virtual int32_t GetLength() = 0;

protected:
    ~IZuBuffer() = default;
};

// An open file with one byte position. Out parameters are always written, also on failure.
struct COMMON_API IZuFile : IZuUnknown {
    virtual int32_t GetPosition(uint64_t* position) = 0;
    // origin 0 from the start, 1 from the current position, 2 from the end. *status is 0 when the
    // position moved, nonzero when it did not (a negative target, a bad origin, a closed file).
    virtual int32_t SetPosition(int32_t offset, int32_t origin, int32_t* status) = 0;
    // Bytes in the file; for a file being written, the bytes written so far. Saturates at INT32_MAX.
    virtual int32_t GetSize(int32_t* size) = 0;
    // Reads up to the buffer's length at the position into the buffer's memory; *count gets the
    // bytes read (0 at the end). Negative on failure, with *count 0.
    virtual int32_t ReadBuffer(IZuBuffer* buffer, int32_t* count) = 0;
    // Writes all of the buffer's bytes at the position. Negative on failure.
    virtual int32_t WriteBuffer(IZuBuffer* buffer) = 0;
    // 0: the content is incomplete (do not commit it); 1: complete. Other values are ignored.
    virtual int32_t SetFlag(int32_t flag) = 0;
    // Ends the use of the file; every later operation fails. A file opened for writing is
    // committed or discarded here, as above: ZU_S_OK when its content is now the destination, else
    // a failure and the destination as it was (the system's error, ZuErrnoOf, when a write, the
    // flush or the replace failed; ZU_E_FAIL when nothing was written or the content was flagged
    // incomplete). A second Close gives the first one's result. Releasing the last reference of a
    // file not closed closes it, and nobody learns the result: a writer that needs to know closes.
    virtual int32_t Close() = 0;

protected:
    ~IZuFile() = default;
};

// Counting holder. Construction from T* and Attach take over the reference the pointer carries
// (a factory's one reference); assignment from T* takes a new reference on it; the old object's
// reference is dropped in both cases, and the holder drops its own exactly once when destroyed.
template <class T> class CZuPtr {
public:
    CZuPtr() = default;
    explicit CZuPtr(T* adopted)
        : m_p(adopted)
    {
    }
    CZuPtr(const CZuPtr& other)
        : m_p(other.m_p)
    {
        if (m_p != nullptr)
            m_p->AddRef();
    }
    CZuPtr(CZuPtr&& other) noexcept
        : m_p(other.m_p)
    {
        other.m_p = nullptr;
    }
    ~CZuPtr() { Reset(); }

    CZuPtr& operator=(T* object)
    {
        if (object != nullptr)
            object->AddRef();
        Attach(object);
        return *this;
    }
    CZuPtr& operator=(const CZuPtr& other) { return *this = other.m_p; }
    CZuPtr& operator=(CZuPtr&& other) noexcept
    {
        if (this != &other)
            Attach(other.Detach());
        return *this;
    }

    void Attach(T* adopted)
    {
        T* old = m_p;
        m_p = adopted;
        if (old != nullptr)
            old->Release();
    }
    T* Detach()
    {
        T* p = m_p;
        m_p = nullptr;
        return p;
    }
    void Reset() { Attach(nullptr); }

    // For a factory's out parameter: drops what is held, then lets the factory store its one
    // reference here.
    T** operator&()
    {
        Reset();
        return &m_p;
    }

    T* Get() const { return m_p; }
    T* operator->() const { return m_p; }
    explicit operator bool() const { return m_p != nullptr; }

private:
    T* m_p = nullptr;
};

namespace FS {

constexpr unsigned long kOpenRead = 0x0000;
constexpr unsigned long kOpenReadShared = 0x0020;
constexpr unsigned long kOpenWrite = 0x1001;
constexpr unsigned long kOpenWriteFlagged = 0x9001;

// Nonzero when path starts with a mounted namespace ("OSRoot:" or a mounted one), 0 for a plain
// OS path (or null).
COMMON_API int IsFileSystemFile(const wchar_t* path);

// Opens a host path in one of the open modes. On success stores a new file object carrying one
// reference in *file and returns ZU_S_OK; otherwise leaves *file null and returns a failure code.
COMMON_API int CreateFileW(const wchar_t* path, unsigned long mode, IZuFile** file);

} // namespace FS

namespace Util {
namespace Data {

// Stores a new, empty buffer carrying one reference in *buffer.
COMMON_API int CreateZuBuffer(IZuBuffer** buffer);

} // namespace Data
} // namespace Util
