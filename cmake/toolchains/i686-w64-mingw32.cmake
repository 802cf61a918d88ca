# 32-bit Windows with Debian's MinGW-w64 (g++-mingw-w64-i686), the "-posix" thread model so that
# std::thread and friends exist. The codec libraries come from scripts/win-deps.sh: pass its
# prefix as UTILGIF_WIN_PREFIX. Without Wine, configure with -DUTILGIF_BUILD_TESTS=OFF.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR i686)

set(_triple i686-w64-mingw32)
set(CMAKE_C_COMPILER ${_triple}-gcc-posix)
set(CMAKE_CXX_COMPILER ${_triple}-g++-posix)
set(CMAKE_RC_COMPILER ${_triple}-windres)

set(UTILGIF_WIN_PREFIX "" CACHE PATH "Prefix with giflib, libjpeg-turbo, libpng and GoogleTest for Windows")
set(CMAKE_FIND_ROOT_PATH ${UTILGIF_WIN_PREFIX} /usr/${_triple})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# SSE2 (every x86 processor since 2003, and required by Windows 8 and later) turns on the
# vector paths of the kit, which a plain i686 build leaves out; floating point in SSE registers
# rounds as the 64-bit builds do. GCC realigns the stack where vectors are spilled, since 32-bit
# Windows keeps it aligned to 4 bytes only. The -m32 Linux build stays plain, so the scalar
# paths keep a test run of their own.
set(CMAKE_C_FLAGS_INIT "-msse2 -mfpmath=sse")
set(CMAKE_CXX_FLAGS_INIT "-msse2 -mfpmath=sse")

# libstdc++ is linked statically into each module. libgcc is not: i686 MinGW unwinds with DWARF-2
# tables, and an unwinder linked statically into a DLL knows only that DLL's frames, so an
# exception (std::bad_alloc) thrown inside it terminates the process instead of reaching the
# caller. With the shared libgcc every module registers its frames with the one unwinder of
# libgcc_s_dw2-1.dll (which needs libwinpthread-1.dll); both are copied beside the modules.
set(_static_runtime "-static-libstdc++ -shared-libgcc")
set(CMAKE_EXE_LINKER_FLAGS_INIT "${_static_runtime}")
set(CMAKE_SHARED_LINKER_FLAGS_INIT "${_static_runtime}")
set(CMAKE_MODULE_LINKER_FLAGS_INIT "${_static_runtime}")

# Tests run through Wine, quietly and in a Wine prefix of the build's own (start "wineserver -p"
# with the same WINEPREFIX before ctest, so that each test does not pay Wine's start-up).
find_program(UTILGIF_WINE wine)
if(UTILGIF_WINE)
  set(UTILGIF_WINEPREFIX "${CMAKE_BINARY_DIR}/wine" CACHE PATH "Wine prefix the tests run in")
  set(CMAKE_CROSSCOMPILING_EMULATOR env WINEDEBUG=-all WINEPREFIX=${UTILGIF_WINEPREFIX} ${UTILGIF_WINE})
endif()
