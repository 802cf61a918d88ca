#pragma once

// Namespaces of the host's file service. A namespace is a prefix ending in its only ':'
// ("OSRoot:", "Mem:") and a provider that makes file objects for paths in it. "OSRoot:" is always
// there; hosts and tests mount their own (a test's namespace can serve files that misbehave on
// purpose) and must unmount them before the provider dies.

#include <cstdint>

#include <UtilGif/host/ZuFile.h>

class COMMON_API IZuNamespace {
public:
    virtual ~IZuNamespace() = default;

    // path is the whole host path, prefix included; mode is one of the four open modes (the
    // service refuses any other before asking). Same result contract as FS::CreateFileW (*file is
    // null on entry).
    virtual int32_t CreateFile(const wchar_t* path, unsigned long mode, IZuFile** file) = 0;
};

namespace FS {

// The built-in namespace of the operating system's files.
constexpr const wchar_t* kOSRoot = L"OSRoot:";

// Mounts provider (borrowed) under prefix. false when the prefix is malformed (it must end in its
// only ':' and have at least two characters before it, so drive letters never look like
// namespaces) or already mounted.
COMMON_API bool MountNamespace(const wchar_t* prefix, IZuNamespace* provider);

// false when prefix is not mounted, or is "OSRoot:", which stays.
COMMON_API bool UnmountNamespace(const wchar_t* prefix);

} // namespace FS
