include(CMakePackageConfigHelpers)

install(TARGETS xImage Common UtilGif EXPORT UtilGifTargets
  LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR}
  ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR}
  RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})

# Public headers only: each layer keeps its private headers under src/.
install(DIRECTORY UtilGif/ DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}/UtilGif
  FILES_MATCHING PATTERN "*.h"
  PATTERN "src" EXCLUDE)

install(EXPORT UtilGifTargets NAMESPACE UtilGif::
  DESTINATION ${CMAKE_INSTALL_LIBDIR}/cmake/UtilGif)
configure_package_config_file(cmake/UtilGifConfig.cmake.in
  ${PROJECT_BINARY_DIR}/UtilGifConfig.cmake
  INSTALL_DESTINATION ${CMAKE_INSTALL_LIBDIR}/cmake/UtilGif)
write_basic_package_version_file(${PROJECT_BINARY_DIR}/UtilGifConfigVersion.cmake
  COMPATIBILITY SameMajorVersion)
install(FILES ${PROJECT_BINARY_DIR}/UtilGifConfig.cmake ${PROJECT_BINARY_DIR}/UtilGifConfigVersion.cmake
  DESTINATION ${CMAKE_INSTALL_LIBDIR}/cmake/UtilGif)
