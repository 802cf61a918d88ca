# The layers of the library and what each may include. Every layer compiles against an include
# root of its own, build/include-<layer>/UtilGif/, that holds its own folder and the public
# headers of the layers beneath it, and nothing else: an include that reaches up or sideways, or
# into another layer's src/, fails to build. The roots are links into the source tree, so headers
# keep the <UtilGif/...> paths they are installed under.
#
#   kit, host   themselves only
#   streams     host and kit, and the module's API header, which it helps implement
#   gif         streams, host and kit, and the API header
#   all         everything: what programs and tests built here see through UtilGif
add_library(utilgif_headers INTERFACE)
if(WIN32)
  # One set of objects goes into both the DLL and the static archive, so code built here cannot
  # say dllimport: MinGW's linker reaches DLL functions through the import library's thunks and
  # DLL data through auto-import. Programs built against the installed package do import.
  target_compile_definitions(utilgif_headers INTERFACE $<BUILD_INTERFACE:UTILGIF_NO_DLLIMPORT>)
endif()
# UTILGIF_SIMD as the kit's src/simd.h reads it; whatever includes the kit's internals agrees.
if(UTILGIF_SIMD STREQUAL "SSE2")
  target_compile_definitions(utilgif_headers INTERFACE $<BUILD_INTERFACE:UTILGIF_NO_AVX>)
elseif(NOT UTILGIF_SIMD)
  target_compile_definitions(utilgif_headers INTERFACE $<BUILD_INTERFACE:UTILGIF_NO_SIMD>)
endif()
if(MINGW)
  include(${CMAKE_CURRENT_LIST_DIR}/UtilGifMinGWRuntime.cmake)
endif()

set(_utilgif_src ${PROJECT_SOURCE_DIR}/UtilGif)

# Links `link` to `target` (both of one name). Where the file system refuses links it copies the
# headers instead, and configures again whenever a copied one changes.
function(_utilgif_link target link)
  file(CREATE_LINK ${target} ${link} RESULT rc SYMBOLIC)
  if(rc EQUAL 0)
    return()
  endif()
  get_filename_component(parent ${link} DIRECTORY)
  if(IS_DIRECTORY ${target})
    file(GLOB_RECURSE headers CONFIGURE_DEPENDS ${target}/*.h)
    file(COPY ${target} DESTINATION ${parent} FILES_MATCHING PATTERN "*.h")
  else()
    set(headers ${target})
    file(COPY ${target} DESTINATION ${parent})
  endif()
  set_property(DIRECTORY ${PROJECT_SOURCE_DIR} APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${headers})
endfunction()

# utilgif_layer_root(<layer> [OWN <folder>...] [PUBLIC <folder>...] [FILES <file>...])
# OWN folders are seen whole, PUBLIC ones by their public headers (not src/), FILES are single
# headers of UtilGif/.
function(utilgif_layer_root layer)
  cmake_parse_arguments(ARG "" "" "OWN;PUBLIC;FILES" ${ARGN})
  set(root ${PROJECT_BINARY_DIR}/include-${layer})
  # Removing a link never touches what it points to.
  file(REMOVE_RECURSE ${root})
  file(MAKE_DIRECTORY ${root}/UtilGif)
  foreach(folder ${ARG_OWN})
    _utilgif_link(${_utilgif_src}/${folder} ${root}/UtilGif/${folder})
  endforeach()
  foreach(folder ${ARG_PUBLIC})
    file(MAKE_DIRECTORY ${root}/UtilGif/${folder})
    # A new public header reaches the roots at the next configure, which its addition triggers.
    file(GLOB headers CONFIGURE_DEPENDS RELATIVE ${_utilgif_src}/${folder} ${_utilgif_src}/${folder}/*.h)
    foreach(header ${headers})
      _utilgif_link(${_utilgif_src}/${folder}/${header} ${root}/UtilGif/${folder}/${header})
    endforeach()
  endforeach()
  foreach(file ${ARG_FILES})
    _utilgif_link(${_utilgif_src}/${file} ${root}/UtilGif/${file})
  endforeach()
endfunction()

utilgif_layer_root(kit OWN kit)
utilgif_layer_root(host OWN host)
utilgif_layer_root(streams OWN streams PUBLIC host kit FILES UtilGif.h UtilGifExport.h)
utilgif_layer_root(gif OWN gif PUBLIC streams host kit FILES UtilGif.h UtilGifExport.h)
file(REMOVE_RECURSE ${PROJECT_BINARY_DIR}/include-all)
file(MAKE_DIRECTORY ${PROJECT_BINARY_DIR}/include-all)
_utilgif_link(${_utilgif_src} ${PROJECT_BINARY_DIR}/include-all/UtilGif)

# utilgif_add_objects(<target> <building macro> <layer>): objects of one layer, compiled once with
# hidden visibility against that layer's root.
function(utilgif_add_objects target building_macro layer)
  add_library(${target} OBJECT)
  set_target_properties(${target} PROPERTIES
    POSITION_INDEPENDENT_CODE ON
    CXX_VISIBILITY_PRESET hidden
    C_VISIBILITY_PRESET hidden
    VISIBILITY_INLINES_HIDDEN ON)
  target_compile_definitions(${target} PRIVATE ${building_macro})
  target_include_directories(${target} PRIVATE ${PROJECT_BINARY_DIR}/include-${layer})
  target_link_libraries(${target} PUBLIC utilgif_headers)
endfunction()

# utilgif_add_layer(<module> <building macro> <layer> [SEEN <layer>])
# One module of the library: the objects of <layer> (<module>_objects) linked both as the shared
# module that ships and as a static archive (<module>_static) that the tests use to reach
# internals the module does not export. What links either sees the root of SEEN (default: the
# module's own layer). utilgif_add_part adds the objects of another layer to the module.
function(utilgif_add_layer name building_macro layer)
  cmake_parse_arguments(ARG "" "SEEN" "" ${ARGN})
  if(NOT ARG_SEEN)
    set(ARG_SEEN ${layer})
  endif()
  utilgif_add_objects(${name}_objects ${building_macro} ${layer})
  set(seen $<BUILD_INTERFACE:${PROJECT_BINARY_DIR}/include-${ARG_SEEN}>)

  add_library(${name} SHARED $<TARGET_OBJECTS:${name}_objects>)
  # The modules ship side by side, so each finds its siblings in its own folder. The build tree
  # uses the same path: CMake pads a build path that install rewrites with empty entries, and an
  # empty entry makes the loader search the working directory.
  set_target_properties(${name} PROPERTIES VERSION ${PROJECT_VERSION} SOVERSION ${PROJECT_VERSION_MAJOR}
    INSTALL_RPATH "$ORIGIN" BUILD_WITH_INSTALL_RPATH ON)
  target_link_libraries(${name} PUBLIC $<BUILD_INTERFACE:utilgif_headers>)
  target_include_directories(${name} PUBLIC ${seen} $<INSTALL_INTERFACE:${CMAKE_INSTALL_INCLUDEDIR}>)
  if(WIN32)
    # The modules are xImage.dll, Common.dll and UtilGif.dll, as the host loads them.
    set_target_properties(${name} PROPERTIES PREFIX "")
  endif()
  add_library(UtilGif::${name} ALIAS ${name})

  add_library(${name}_static STATIC $<TARGET_OBJECTS:${name}_objects>)
  target_link_libraries(${name}_static PUBLIC utilgif_headers)
  target_include_directories(${name}_static PUBLIC ${seen})
endfunction()

# utilgif_add_part(<module> <objects target> <building macro> <layer>): a further layer built
# into <module>.
function(utilgif_add_part name target building_macro layer)
  utilgif_add_objects(${target} ${building_macro} ${layer})
  target_sources(${name} PRIVATE $<TARGET_OBJECTS:${target}>)
  target_sources(${name}_static PRIVATE $<TARGET_OBJECTS:${target}>)
endfunction()
