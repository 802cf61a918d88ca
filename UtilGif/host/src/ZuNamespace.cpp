#include <UtilGif/host/ZuNamespace.h>

#include <cwchar>
#include <map>
#include <mutex>
#include <string>

#include <UtilGif/host/src/OsFiles.h>

namespace {

// Characters a namespace needs before its ':' so that "C:" stays a drive letter.
constexpr size_t kMinPrefixName = 2;

class Registry {
public:
    Registry() { m_mounted.emplace(FS::kOSRoot, &ZuOs::Namespace()); }

    bool Mount(const std::wstring& prefix, IZuNamespace* provider)
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_mounted.emplace(prefix, provider).second;
    }
    bool Unmount(const std::wstring& prefix)
    {
        if (prefix == FS::kOSRoot)
            return false;
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_mounted.erase(prefix) == 1;
    }
    // The provider is called outside the lock: a test's namespace may itself open OSRoot: files.
    IZuNamespace* Find(const std::wstring& prefix)
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        const auto found = m_mounted.find(prefix);
        return found != m_mounted.end() ? found->second : nullptr;
    }

private:
    std::mutex m_mutex;
    std::map<std::wstring, IZuNamespace*> m_mounted;
};

// Never destroyed, so that files released during static destruction still find their namespace.
Registry& TheRegistry()
{
    static Registry* registry = new Registry;
    return *registry;
}

bool IsWellFormedPrefix(const wchar_t* prefix)
{
    if (prefix == nullptr)
        return false;
    const wchar_t* colon = std::wcschr(prefix, L':');
    return colon != nullptr && colon[1] == L'\0' && static_cast<size_t>(colon - prefix) >= kMinPrefixName;
}

// The namespace part of a path: everything up to and including its first ':'; empty if none.
std::wstring PrefixOf(const wchar_t* path)
{
    const wchar_t* colon = std::wcschr(path, L':');
    if (colon == nullptr || static_cast<size_t>(colon - path) < kMinPrefixName)
        return std::wstring();
    return std::wstring(path, colon + 1);
}

bool IsOpenMode(unsigned long mode)
{
    return mode == FS::kOpenRead || mode == FS::kOpenReadShared || mode == FS::kOpenWrite
        || mode == FS::kOpenWriteFlagged;
}

} // namespace

namespace FS {

bool MountNamespace(const wchar_t* prefix, IZuNamespace* provider)
{
    if (!IsWellFormedPrefix(prefix) || provider == nullptr)
        return false;
    return TheRegistry().Mount(prefix, provider);
}

bool UnmountNamespace(const wchar_t* prefix)
{
    if (prefix == nullptr)
        return false;
    return TheRegistry().Unmount(prefix);
}

int IsFileSystemFile(const wchar_t* path)
{
    if (path == nullptr)
        return 0;
    const std::wstring prefix = PrefixOf(path);
    return !prefix.empty() && TheRegistry().Find(prefix) != nullptr ? 1 : 0;
}

int CreateFileW(const wchar_t* path, unsigned long mode, IZuFile** file)
{
    if (file == nullptr)
        return ZU_E_POINTER;
    *file = nullptr;
    if (path == nullptr || !IsOpenMode(mode))
        return ZU_E_INVALIDARG;
    const std::wstring prefix = PrefixOf(path);
    IZuNamespace* provider = prefix.empty() ? nullptr : TheRegistry().Find(prefix);
    if (provider == nullptr)
        return ZU_E_NOTFOUND;
    const int32_t result = provider->CreateFile(path, mode, file);
    // A provider that fails must not leave an object behind, nor succeed without one.
    if (ZuFailed(result) && *file != nullptr) {
        (*file)->Release();
        *file = nullptr;
    }
    if (ZuSucceeded(result) && *file == nullptr)
        return ZU_E_FAIL;
    return result;
}

} // namespace FS
