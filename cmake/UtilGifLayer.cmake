# One layer of the library: its objects are compiled once, with hidden visibility, and linked
# both as the shared module that ships and as a static archive that the tests use to reach
# internals the module does not export.
add_library(utilgif_headers INTERFACE)
target_include_directories(utilgif_headers INTERFACE $<BUILD_INTERFACE:${PROJECT_SOURCE_DIR}>)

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
  # The modules ship side by side, so each finds its siblings in its own folder.
  set_target_properties(${name} PROPERTIES VERSION ${PROJECT_VERSION} SOVERSION ${PROJECT_VERSION_MAJOR}
    INSTALL_RPATH "$ORIGIN")
  target_link_libraries(${name} PUBLIC $<BUILD_INTERFACE:utilgif_headers>)
  target_include_directories(${name} PUBLIC $<INSTALL_INTERFACE:${CMAKE_INSTALL_INCLUDEDIR}>)
  add_library(UtilGif::${name} ALIAS ${name})

  add_library(${name}_static STATIC $<TARGET_OBJECTS:${name}_objects>)
  target_link_libraries(${name}_static PUBLIC utilgif_headers)
endfunction()
