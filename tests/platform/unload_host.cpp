// A Windows host that loads UtilGif.dll at run time, scales a GIF (or with "bmp", a BMP, which
// takes no colour reduction) on a worker thread and frees the
// library while that worker still lives, then lets the worker exit. Every module of the library
// must be gone at once, and the worker's exit must not wait on any of them: a module with
// thread-local objects to destroy at thread exit keeps both from happening. Exit status 0 when
// all holds; the process ends itself when the worker does not come back.

#include <windows.h>

#include <cstdio>
#include <string>
#include <vector>

#include "TinyBmp.h"
#include "TinyGif.h"

namespace {

// Util::GIF::GIFScale(const wchar_t*, const wchar_t*, int, int, int)
using ScaleFn = long (*)(const wchar_t*, const wchar_t*, int, int, int);
constexpr const char* kScaleSymbol = "_ZN4Util3GIF8GIFScaleEPKwS2_iii";
constexpr DWORD kPatienceMs = 10000;

const wchar_t* const kModules[] = { L"UtilGif.dll", L"xImage.dll", L"Common.dll" };

struct Work {
    ScaleFn scale = nullptr;
    std::wstring in, out;
    long result = -1;
    HANDLE scaled = nullptr; // set by the worker once it has scaled
    HANDLE release = nullptr; // set by the host to let the worker exit
};

DWORD WINAPI Worker(LPVOID param)
{
    Work& work = *static_cast<Work*>(param);
    work.result = work.scale(work.in.c_str(), work.out.c_str(), 96, 96, 1);
    SetEvent(work.scaled);
    WaitForSingleObject(work.release, INFINITE);
    return 0;
}

// The library's modules still loaded, by name.
std::string Loaded()
{
    std::string names;
    for (const wchar_t* module : kModules)
        if (GetModuleHandleW(module) != nullptr) {
            char name[64];
            std::snprintf(name, sizeof(name), "%ls", module);
            names += (names.empty() ? "" : ", ") + std::string(name);
        }
    return names;
}

int Fail(const char* what, const std::string& detail = "")
{
    std::fprintf(stderr, "unload_host: %s%s%s\n", what, detail.empty() ? "" : ": ", detail.c_str());
    std::fflush(stderr);
    return 1;
}

int Run(bool bmp)
{
    wchar_t temp[MAX_PATH];
    if (GetTempPathW(MAX_PATH, temp) == 0)
        return Fail("no temporary folder");
    const std::wstring base = std::wstring(temp) + L"utilgif-unload-" + std::to_wstring(GetCurrentProcessId());
    Work work;
    const wchar_t* type = bmp ? L".bmp" : L".gif";
    work.in = base + type;
    work.out = base + L"-out" + type;
    {
        const std::vector<uint8_t> picture = bmp ? TinyBmp::Picture(48, 48) : TinyGif::Animation(48, 48, 4);
        FILE* f = _wfopen(work.in.c_str(), L"wb");
        const bool written = f != nullptr && std::fwrite(picture.data(), 1, picture.size(), f) == picture.size();
        if (f != nullptr)
            std::fclose(f);
        if (!written)
            return Fail("cannot write the picture");
    }

    if (!Loaded().empty())
        return Fail("loaded before LoadLibraryW", Loaded());
    HMODULE library = LoadLibraryW(L"UtilGif.dll");
    if (library == nullptr)
        return Fail("LoadLibraryW(UtilGif.dll) failed");
    work.scale = reinterpret_cast<ScaleFn>(reinterpret_cast<void*>(GetProcAddress(library, kScaleSymbol)));
    if (work.scale == nullptr)
        return Fail("GIFScale is not exported as", kScaleSymbol);

    work.scaled = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    work.release = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    HANDLE worker = CreateThread(nullptr, 0, Worker, &work, 0, nullptr);
    if (worker == nullptr || WaitForSingleObject(work.scaled, kPatienceMs) != WAIT_OBJECT_0)
        return Fail("the worker did not scale");
    if (work.result != 0)
        return Fail("GIFScale refused the picture");

    if (!FreeLibrary(library))
        return Fail("FreeLibrary failed");
    const std::string afterFree = Loaded();
    SetEvent(work.release);
    if (WaitForSingleObject(worker, kPatienceMs) != WAIT_OBJECT_0)
        return Fail("the worker's exit hangs");
    CloseHandle(worker);
    CloseHandle(work.scaled);
    CloseHandle(work.release);
    DeleteFileW(work.in.c_str());
    DeleteFileW(work.out.c_str());
    if (!afterFree.empty())
        return Fail("still loaded after FreeLibrary", afterFree);
    if (!Loaded().empty())
        return Fail("still loaded after the worker left", Loaded());
    std::printf("unload_host: the modules left with FreeLibrary and the worker exited\n");
    return 0;
}

} // namespace

int main(int argc, char** argv)
{
    const int status = Run(argc > 1 && std::string(argv[1]) == "bmp");
    std::fflush(stdout);
    // A hung worker would hold up a plain exit too.
    if (status != 0)
        TerminateProcess(GetCurrentProcess(), static_cast<UINT>(status));
    return status;
}
