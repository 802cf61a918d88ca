# The GCC runtime DLLs that MinGW modules need beside them (see the toolchain file for why libgcc
# is shared): copied next to the built modules, so that tests and tools run from the build
# folder, and installed with them.
set(UTILGIF_MINGW_RUNTIME_DLLS "")
foreach(dll libgcc_s_dw2-1.dll libwinpthread-1.dll)
  execute_process(COMMAND ${CMAKE_CXX_COMPILER} -print-file-name=${dll}
    OUTPUT_VARIABLE _path OUTPUT_STRIP_TRAILING_WHITESPACE)
  if(NOT IS_ABSOLUTE "${_path}" OR NOT EXISTS "${_path}")
    message(FATAL_ERROR "The compiler does not know ${dll}")
  endif()
  list(APPEND UTILGIF_MINGW_RUNTIME_DLLS "${_path}")
endforeach()
file(COPY ${UTILGIF_MINGW_RUNTIME_DLLS} DESTINATION ${CMAKE_RUNTIME_OUTPUT_DIRECTORY})
install(FILES ${UTILGIF_MINGW_RUNTIME_DLLS} DESTINATION ${CMAKE_INSTALL_BINDIR})
