// Module entry point. This module keeps nothing between calls or per thread: a call makes its
// scratch and frees it before it returns, and it has no thread-local storage (the kit's colour
// reducer keeps per-thread tables of its own, in xImage). So attaching sets nothing up,
// detaching has nothing to tear down, and per-thread notifications are switched off because
// nothing here uses them.
#if defined(_WIN32)
#include <windows.h>

BOOL APIENTRY DllMain(HMODULE module, DWORD reason, LPVOID /*reserved*/)
{
    if (reason == DLL_PROCESS_ATTACH)
        DisableThreadLibraryCalls(module);
    return TRUE;
}
#endif
