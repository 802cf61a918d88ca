// Module entry point. The library keeps no state, so attaching sets nothing up and detaching
// has nothing to tear down; per-thread notifications are switched off because nothing uses them.
#if defined(_WIN32)
#include <windows.h>

BOOL APIENTRY DllMain(HMODULE module, DWORD reason, LPVOID /*reserved*/)
{
    if (reason == DLL_PROCESS_ATTACH)
        DisableThreadLibraryCalls(module);
    return TRUE;
}
#endif
