# One layer of the library: its objects are compiled once, with hidden visibility, and linked
# both as the shared module that ships and as a static archive that the tests use to reach
# internals the module does not export.
add_library(utilgif_headers INTERFACE)
target_include_directories(utilgif_headers INTERFACE $<BUILD_INTERFACE:${PROJECT_SOURCE_DIR}>)
if(WIN32)
  # One set of objects goes into both the DLL and the static archive, so code built here cannot
  # say dllimport: MinGW's linker reaches DLL functions through the import library's thunks and
  # DLL data through auto-import. Programs built against the installed package do import.
  target_compile_definitions(utilgif_headers INTERFACE $<BUILD_INTERFACE:UTILGIF_NO_DLLIMPORT>)
endif()
if(MINGW)
  include(${CMAKE_CURRENT_LIST_DIR}/UtilGifMinGWRuntime.cmake)
endif()

function(utilgif_add_layer name building_macro)
  add_library(${name}_objects OBJECT)
  set_target_properties(${name}_objects PROPERTIES
    POSITION_INDEPENDENT_CODE ON
    CXX_VISIBILITY_PRESET hidden
    C_VISIBILITY_PRESET hidden
    VISIBILITY_INLINES_HIDDEN ON)
  target_compile_definitions(${name}_objects PRIVATE ${building_macro})
  target_link_libraries(${name}_objects PUBLIC utilgif_headers)

  add_library(${name} SHARED $<TARGET_OBJECTS:${name}_objects>)
  # The modules ship side by side, so each finds its siblings in its own folder. The build tree
  # uses the same path: CMake pads a build path that install rewrites with empty entries, and an
  # empty entry makes the loader search the working directory.
  set_target_properties(${name} PROPERTIES VERSION ${PROJECT_VERSION} SOVERSION ${PROJECT_VERSION_MAJOR}
    INSTALL_RPATH "$ORIGIN" BUILD_WITH_INSTALL_RPATH ON)
  target_link_libraries(${name} PUBLIC $<BUILD_INTERFACE:utilgif_headers>)
  target_include_directories(${name} PUBLIC $<INSTALL_INTERFACE:${CMAKE_INSTALL_INCLUDEDIR}>)
  if(WIN32)
    # The modules are xImage.dll, Common.dll and UtilGif.dll, as the host loads them.
    set_target_properties(${name} PROPERTIES PREFIX "")
  endif()
  add_library(UtilGif::${name} ALIAS ${name})

  add_library(${name}_static STATIC $<TARGET_OBJECTS:${name}_objects>)
  target_link_libraries(${name}_static PUBLIC utilgif_headers)
endfunction()
