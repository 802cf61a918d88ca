// Module entry point. Neither this module nor the image kit keeps anything between calls or per
// thread: a call makes its scratch tables and frees them before it returns, and neither has
// thread-local storage (the host library keeps only its namespace registry and temporary-name
// counter). So attaching sets nothing up, detaching has nothing to tear down (FreeLibrary may
// come while threads that called in still run), and per-thread notifications are switched off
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
