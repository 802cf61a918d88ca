// Module entry point. No module of the library keeps anything between calls or per thread: a
// call makes its scratch tables and frees them before it returns, and none has thread-local
// storage. So attaching sets nothing up, detaching has nothing to tear down (FreeLibrary may come
// while threads that called in still run), and per-thread notifications are switched off
// because nothing uses them.
#if defined(_WIN32)
#include <windows.h>

BOOL APIENTRY DllMain(HMODULE module, DWORD reason, LPVOID /*reserved*/)
{
    if (reason == DLL_PROCESS_ATTACH)
        DisableThreadLibraryCalls(module);
    return TRUE;
}
#endif
