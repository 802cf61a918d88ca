include(CMakePackageConfigHelpers)

install(TARGETS xImage Common UtilGif EXPORT UtilGifTargets
  LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR}
  ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR}
  RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})

# Public headers only: each layer keeps its private headers under src/.
install(DIRECTORY UtilGif/ DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}/UtilGif
  FILES_MATCHING PATTERN "*.h"
  PATTERN "src" EXCLUDE
  PATTERN "c" EXCLUDE
  # The rules and the forms that say why an operation failed are for the front ends built here,
  # which link the objects; the module does not export them. Hosts get reasons from <utilgif.h>.
  PATTERN "rules.h" EXCLUDE
  PATTERN "outcome.h" EXCLUDE)
# The C interface is <utilgif.h>, at the top of the include folder.
install(FILES UtilGif/c/utilgif.h DESTINATION ${CMAKE_INSTALL_INCLUDEDIR})

install(EXPORT UtilGifTargets NAMESPACE UtilGif::
  DESTINATION ${CMAKE_INSTALL_LIBDIR}/cmake/UtilGif)
configure_package_config_file(cmake/UtilGifConfig.cmake.in
  ${PROJECT_BINARY_DIR}/UtilGifConfig.cmake
  INSTALL_DESTINATION ${CMAKE_INSTALL_LIBDIR}/cmake/UtilGif)
write_basic_package_version_file(${PROJECT_BINARY_DIR}/UtilGifConfigVersion.cmake
  COMPATIBILITY SameMajorVersion)
install(FILES ${PROJECT_BINARY_DIR}/UtilGifConfig.cmake ${PROJECT_BINARY_DIR}/UtilGifConfigVersion.cmake
  DESTINATION ${CMAKE_INSTALL_LIBDIR}/cmake/UtilGif)

# pkg-config, for builds that do not use CMake. The file finds the prefix from its own place, as
# the CMake package does, so an installed tree can move.
if(IS_ABSOLUTE "${CMAKE_INSTALL_LIBDIR}")
  set(UTILGIF_PC_PREFIX "${CMAKE_INSTALL_PREFIX}")
  set(UTILGIF_PC_LIBDIR "${CMAKE_INSTALL_LIBDIR}")
else()
  file(RELATIVE_PATH _up "/_/${CMAKE_INSTALL_LIBDIR}/pkgconfig" "/_")
  string(REGEX REPLACE "/$" "" _up "${_up}")
  set(UTILGIF_PC_PREFIX "\${pcfiledir}/${_up}")
  set(UTILGIF_PC_LIBDIR "\${prefix}/${CMAKE_INSTALL_LIBDIR}")
endif()
if(IS_ABSOLUTE "${CMAKE_INSTALL_INCLUDEDIR}")
  set(UTILGIF_PC_INCLUDEDIR "${CMAKE_INSTALL_INCLUDEDIR}")
else()
  set(UTILGIF_PC_INCLUDEDIR "\${prefix}/${CMAKE_INSTALL_INCLUDEDIR}")
endif()
configure_file(cmake/utilgif.pc.in ${PROJECT_BINARY_DIR}/utilgif.pc @ONLY)
install(FILES ${PROJECT_BINARY_DIR}/utilgif.pc DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig)
