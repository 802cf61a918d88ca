// main of the test programs on Windows, in place of gtest_main.
//
// GoogleTest on Windows gives each thread that first touches its per-thread state (a trace, a
// skip, a failure) a watcher thread. Wine cannot end a thread that is still starting: a process
// that exits then dies of SIGSEGV after its tests passed, as tests ending in a SCOPED_TRACE did on
// a loaded machine. So the main thread's watcher starts here, and the tests begin once it runs.

#include <gtest/gtest.h>

#include <cstdio>

#include <windows.h>

namespace {

// Set by the next thread that starts once main has made it.
HANDLE g_threadStarted = nullptr;

void NTAPI OnThreadEvent(PVOID, DWORD reason, PVOID)
{
    if (reason == DLL_THREAD_ATTACH && g_threadStarted != nullptr)
        SetEvent(g_threadStarted);
}

} // namespace

// The loader calls the program's TLS callbacks in each new thread, once the thread runs code.
extern "C" __attribute__((used, section(".CRT$XLB"))) const PIMAGE_TLS_CALLBACK utilgif_thread_started = OnThreadEvent;

int main(int argc, char** argv)
{
    testing::InitGoogleTest(&argc, argv);
#if GTEST_IS_THREADSAFE
    g_threadStarted = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    {
        const testing::ScopedTrace startsTheWatcher(__FILE__, __LINE__, "");
    }
    if (g_threadStarted == nullptr || WaitForSingleObject(g_threadStarted, 60000) != WAIT_OBJECT_0)
        std::fprintf(stderr, "GoogleTest's watcher thread did not start\n");
#endif
    return RUN_ALL_TESTS();
}
