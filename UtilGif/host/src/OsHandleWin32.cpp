// The "OSRoot:" files' system calls on Windows, over Win32 file handles. Paths stay in UTF-16
// and go to the wide calls as they are. A temporary is named after its destination, in the same
// folder, so that MoveFileExW stays on one volume and replaces atomically. Windows has no file
// without a name, and a file opened with FILE_FLAG_DELETE_ON_CLOSE cannot be renamed or kept; so
// the temporary is marked for deletion (FileDispositionInfo) right after it is made, which the
// system carries out when the last handle closes, also when the process is killed, and the mark
// is lifted only at commit, right before the rename. Where the mark cannot be set, the
// temporary stays a plain one. Devices (NUL, CON, pipes) and read-only destinations are refused.

#include <UtilGif/host/src/OsHandle.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <string>
#include <utility>

#include <windows.h>

#include <UtilGif/host/ZuFile.h>

namespace ZuOs {

struct OsHandle {
    HANDLE file = INVALID_HANDLE_VALUE;
    // Empty unless the file is a temporary.
    std::wstring temporary;
    std::wstring destination;
    // The temporary goes when its handle closes, unless commit lifts this first.
    bool deleteOnClose = false;
};

namespace {

// A clash needs another writer racing for the same random name; this many means something is wrong.
constexpr int kTempNameAttempts = 64;
// A name is at most 255 UTF-16 units; the temporary's dot, random part and suffix take at most 40.
constexpr size_t kTempBaseUnits = 200;
// ReadFile and WriteFile take a DWORD count; the buffers are at most INT32_MAX bytes anyway.
constexpr DWORD kMaxChunk = 1u << 30;
// Others may read a file being read, and may replace it (a transform writing over its own
// source). The two read modes make no difference here, as on POSIX.
constexpr DWORD kReadSharing = FILE_SHARE_READ | FILE_SHARE_DELETE;

// The system's error as a ZU_ failure; those without a code of their own carry the C runtime's
// errno that names them, so that a caller can say what happened.
int32_t FromLastError(DWORD error)
{
    switch (error) {
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND:
    case ERROR_INVALID_DRIVE:
    case ERROR_BAD_NETPATH:
        return ZU_E_NOTFOUND;
    case ERROR_ACCESS_DENIED:
    case ERROR_SHARING_VIOLATION:
    case ERROR_LOCK_VIOLATION:
        return ZU_E_ACCESSDENIED;
    case ERROR_WRITE_PROTECT:
        return ZuFromErrno(EROFS);
    case ERROR_DISK_FULL:
    case ERROR_HANDLE_DISK_FULL:
        return ZuFromErrno(ENOSPC);
    case ERROR_FILENAME_EXCED_RANGE:
    case ERROR_BUFFER_OVERFLOW:
        return ZuFromErrno(ENAMETOOLONG);
    case ERROR_INVALID_NAME:
    case ERROR_INVALID_PARAMETER:
        return ZU_E_INVALIDARG;
    default:
        return ZuFromErrno(EIO);
    }
}

bool IsSeparator(wchar_t c)
{
    return c == L'\\' || c == L'/';
}

// Where the file name in path starts.
size_t NameStart(const std::wstring& path)
{
    size_t cut = path.size();
    while (cut > 0 && !IsSeparator(path[cut - 1]))
        --cut;
    // "C:name" names a file in drive C's current folder.
    if (cut == 0 && path.size() > 2 && path[1] == L':')
        cut = 2;
    return cut;
}

bool HasFileName(const std::wstring& path)
{
    const std::wstring base = path.substr(NameStart(path));
    return !base.empty() && base != L"." && base != L"..";
}

// The first units of a name, never splitting a surrogate pair.
std::wstring NamePrefix(const std::wstring& name, size_t units)
{
    if (name.size() <= units)
        return name;
    if (units > 0 && name[units - 1] >= 0xD800 && name[units - 1] <= 0xDBFF)
        --units;
    return name.substr(0, units);
}

bool MarkForDeletion(HANDLE file, bool remove)
{
    FILE_DISPOSITION_INFO disposition {};
    disposition.DeleteFile = remove ? TRUE : FALSE;
    return SetFileInformationByHandle(file, FileDispositionInfo, &disposition, sizeof disposition) != FALSE;
}

// What an existing destination leads to: a link's final target, the path itself otherwise.
// Refuses what is not a file on disk, and a link that leads nowhere.
int32_t ResolveExisting(std::wstring& path, DWORD attributes)
{
    // Opening follows links; no access is asked, so an open file does not stand in the way.
    const HANDLE probe
        = CreateFileW(path.c_str(), FILE_READ_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
            nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (probe == INVALID_HANDLE_VALUE)
        return FromLastError(GetLastError());
    int32_t result = GetFileType(probe) == FILE_TYPE_DISK ? ZU_S_OK : ZU_E_ACCESSDENIED;
    if (result == ZU_S_OK && (attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0) {
        std::wstring target(MAX_PATH, L'\0');
        DWORD length = GetFinalPathNameByHandleW(probe, &target[0], static_cast<DWORD>(target.size()), 0);
        if (length >= target.size()) {
            target.resize(length);
            length = GetFinalPathNameByHandleW(probe, &target[0], static_cast<DWORD>(target.size()), 0);
        }
        if (length == 0 || length >= target.size())
            result = FromLastError(GetLastError());
        else
            path.assign(target, 0, length);
    }
    CloseHandle(probe);
    return result;
}

} // namespace

const int32_t kOsInvalidArgument = ERROR_INVALID_PARAMETER;

int32_t LastFailure()
{
    return FromLastError(GetLastError());
}

void OsHandleDeleter::operator()(OsHandle* handle) const
{
    if (handle->file != INVALID_HANDLE_VALUE)
        CloseHandle(handle->file);
    delete handle;
}

int32_t OpenExisting(const wchar_t* path, OsHandlePtr& handle)
{
    OsHandlePtr opened(new OsHandle);
    opened->file
        = CreateFileW(path, GENERIC_READ, kReadSharing, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (opened->file == INVALID_HANDLE_VALUE)
        return FromLastError(GetLastError());
    // Devices open like files; they are not pictures on disk.
    if (GetFileType(opened->file) != FILE_TYPE_DISK)
        return ZU_E_ACCESSDENIED;
    handle = std::move(opened);
    return ZU_S_OK;
}

int32_t CreateTemporary(const wchar_t* destination, OsHandlePtr& handle)
{
    std::wstring path = destination;
    if (!HasFileName(path))
        return ZU_E_INVALIDARG;

    // Refuse what a plain create would refuse, before anything is written. A link stands for the
    // file it leads to, which is replaced in its own folder, so that the link stays.
    DWORD attributes = GetFileAttributesW(path.c_str());
    if (attributes != INVALID_FILE_ATTRIBUTES) {
        if ((attributes & FILE_ATTRIBUTE_DIRECTORY) != 0)
            return ZU_E_ACCESSDENIED;
        const int32_t resolved = ResolveExisting(path, attributes);
        if (ZuFailed(resolved))
            return resolved;
        if ((attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0)
            attributes = GetFileAttributesW(path.c_str());
        if (attributes == INVALID_FILE_ATTRIBUTES || !HasFileName(path)
            || (attributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_READONLY)) != 0)
            return ZU_E_ACCESSDENIED;
    } else if (GetLastError() != ERROR_FILE_NOT_FOUND) {
        return FromLastError(GetLastError());
    }
    const size_t cut = NameStart(path);
    const std::wstring directory = path.substr(0, cut);
    const std::wstring base = path.substr(cut);

    OsHandlePtr created(new OsHandle);
    const uint32_t seed = TemporarySeed(static_cast<uint32_t>(GetCurrentProcessId()), created.get());
    const std::wstring stem = directory + L"." + NamePrefix(base, kTempBaseUnits) + L".";
    for (int attempt = 0; attempt < kTempNameAttempts; ++attempt) {
        const std::string tag = TemporaryTag(seed, attempt);
        created->temporary = stem + std::wstring(tag.begin(), tag.end()) + L".tmp";
        created->file = CreateFileW(created->temporary.c_str(), GENERIC_READ | GENERIC_WRITE | DELETE, 0, nullptr,
            CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
        if (created->file != INVALID_HANDLE_VALUE) {
            created->deleteOnClose = MarkForDeletion(created->file, true);
            created->destination = std::move(path);
            handle = std::move(created);
            return ZU_S_OK;
        }
        const DWORD error = GetLastError();
        if (error != ERROR_FILE_EXISTS && error != ERROR_ALREADY_EXISTS)
            return FromLastError(error);
    }
    return ZuFromErrno(EEXIST);
}

int32_t ReadSome(OsHandle& handle, void* data, int32_t count)
{
    DWORD got = 0;
    const DWORD chunk = std::min(static_cast<DWORD>(count), kMaxChunk);
    if (!ReadFile(handle.file, data, chunk, &got, nullptr))
        return -1;
    return static_cast<int32_t>(got);
}

int32_t WriteSome(OsHandle& handle, const void* data, int32_t count)
{
    DWORD put = 0;
    const DWORD chunk = std::min(static_cast<DWORD>(count), kMaxChunk);
    if (!WriteFile(handle.file, data, chunk, &put, nullptr))
        return -1;
    return static_cast<int32_t>(put);
}

int32_t Seek(OsHandle& handle, int32_t offset, int32_t origin)
{
    static const DWORD kMethod[] = { FILE_BEGIN, FILE_CURRENT, FILE_END };
    LARGE_INTEGER distance {};
    distance.QuadPart = offset;
    if (!SetFilePointerEx(handle.file, distance, nullptr, kMethod[origin])) {
        const DWORD error = GetLastError();
        return error != 0 ? static_cast<int32_t>(error) : ERROR_NEGATIVE_SEEK;
    }
    return 0;
}

bool Tell(OsHandle& handle, uint64_t& position)
{
    LARGE_INTEGER at {};
    const LARGE_INTEGER zero {};
    if (!SetFilePointerEx(handle.file, zero, &at, FILE_CURRENT) || at.QuadPart < 0)
        return false;
    position = static_cast<uint64_t>(at.QuadPart);
    return true;
}

bool Size(OsHandle& handle, int64_t& bytes)
{
    LARGE_INTEGER size {};
    if (!GetFileSizeEx(handle.file, &size))
        return false;
    bytes = size.QuadPart;
    return true;
}

int32_t Flush(OsHandle& handle)
{
    return FlushFileBuffers(handle.file) != FALSE ? ZU_S_OK : LastFailure();
}

int32_t CommitTemporary(OsHandle& handle)
{
    if (handle.deleteOnClose && !MarkForDeletion(handle.file, false))
        return LastFailure();
    handle.deleteOnClose = false;
    if (CloseHandle(std::exchange(handle.file, INVALID_HANDLE_VALUE)) == FALSE)
        return LastFailure();
    const DWORD flags = MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH;
    if (MoveFileExW(handle.temporary.c_str(), handle.destination.c_str(), flags) == FALSE)
        return LastFailure();
    handle.temporary.clear();
    return ZU_S_OK;
}

void DiscardTemporary(OsHandle& handle)
{
    if (handle.file != INVALID_HANDLE_VALUE)
        CloseHandle(std::exchange(handle.file, INVALID_HANDLE_VALUE));
    // Already gone when it was marked for deletion.
    if (!handle.temporary.empty())
        DeleteFileW(handle.temporary.c_str());
    handle.temporary.clear();
}

} // namespace ZuOs
