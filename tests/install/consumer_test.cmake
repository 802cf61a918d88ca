# Installs the build into a staging prefix, then builds the consumer and the README's C++ example
# (examples/cpp) against it and runs them, as the README tells. Run with cmake -P; every step must
# succeed. MODE=cmake (default) configures each as a project of its own, which finds the CMake
# package; MODE=pkgconfig compiles each source with what PKG_CONFIG says of utilgif.pc and nothing
# else, the consumer run through LD_LIBRARY_PATH and the example linked with an rpath.
cmake_policy(VERSION 3.16)
foreach(var BUILD_DIR STAGE LIBDIR CONSUMER_SOURCE CONSUMER_BUILD EXAMPLE_SOURCE GENERATOR CXX)
  if(NOT DEFINED ${var})
    message(FATAL_ERROR "${var} is not set")
  endif()
endforeach()
if(NOT CONFIG)
  set(CONFIG Release)
endif()

function(run)
  execute_process(COMMAND ${ARGN} RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE out)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "step failed (${rc}): ${ARGN}\n${out}")
  endif()
  message(STATUS "${out}")
endfunction()

file(REMOVE_RECURSE "${STAGE}" "${CONSUMER_BUILD}")
file(MAKE_DIRECTORY "${CONSUMER_BUILD}")
run(${CMAKE_COMMAND} --install "${BUILD_DIR}" --prefix "${STAGE}" --config "${CONFIG}")
set(consumer "${CONSUMER_BUILD}/consumer")
set(example "${CONSUMER_BUILD}/utilgif_example")
set(consumer_env "")
if(MODE STREQUAL "pkgconfig")
  # Only the staged file: the system's own .pc files stay out of sight.
  set(ENV{PKG_CONFIG_LIBDIR} "${STAGE}/${LIBDIR}/pkgconfig")
  execute_process(COMMAND ${PKG_CONFIG} --cflags --libs utilgif
    RESULT_VARIABLE rc OUTPUT_VARIABLE pc ERROR_VARIABLE pc_error OUTPUT_STRIP_TRAILING_WHITESPACE)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "pkg-config does not know utilgif (${rc}): ${pc_error}")
  endif()
  execute_process(COMMAND ${PKG_CONFIG} --variable=libdir utilgif
    OUTPUT_VARIABLE libdir OUTPUT_STRIP_TRAILING_WHITESPACE)
  message(STATUS "pkg-config: ${pc}; libdir ${libdir}")
  separate_arguments(pc UNIX_COMMAND "${pc}")
  separate_arguments(flags UNIX_COMMAND "${FLAGS}")
  # The staging prefix is outside the loader's path: the consumer finds the libraries through
  # LD_LIBRARY_PATH, the example through the rpath that the README's compile line gives it.
  run(${CXX} -std=c++17 ${flags} "${CONSUMER_SOURCE}/main.cpp" ${pc} -o "${consumer}")
  set(consumer_env "LD_LIBRARY_PATH=${libdir}")
  run(${CXX} -std=c++17 ${flags} "${EXAMPLE_SOURCE}/main.cpp" -o "${example}" ${pc} "-Wl,-rpath,${libdir}")
else()
  foreach(which consumer example)
    set(source "${CONSUMER_SOURCE}")
    set(build "${CONSUMER_BUILD}")
    if(which STREQUAL "example")
      set(source "${EXAMPLE_SOURCE}")
      set(build "${CONSUMER_BUILD}/example")
    endif()
    run(${CMAKE_COMMAND} -S "${source}" -B "${build}" -G "${GENERATOR}"
      "-DCMAKE_PREFIX_PATH=${STAGE}"
      -DCMAKE_FIND_PACKAGE_NO_PACKAGE_REGISTRY=ON
      "-DCMAKE_CXX_COMPILER=${CXX}"
      "-DCMAKE_BUILD_TYPE=${CONFIG}"
      "-DCMAKE_CXX_FLAGS=${FLAGS}"
      "-DCMAKE_EXE_LINKER_FLAGS=${FLAGS}")
    run(${CMAKE_COMMAND} --build "${build}" --config "${CONFIG}")
  endforeach()
  set(example "${CONSUMER_BUILD}/example/utilgif_example")
endif()

# A real file on disk, opened by a relative OS path so that the build folder's name never matters.
file(WRITE "${CONSUMER_BUILD}/sample.gif" "GIF89a, then whatever follows")
execute_process(COMMAND ${CMAKE_COMMAND} -E env ${consumer_env} "${consumer}" sample.gif
  WORKING_DIRECTORY "${CONSUMER_BUILD}"
  RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE out)
if(NOT rc EQUAL 0 OR NOT out MATCHES "read GIF89a")
  message(FATAL_ERROR "consumer failed (${rc}):\n${out}")
endif()
message(STATUS "${out}")

# The example on the pictures that the installed utilgif draws, as the README runs it.
if(NOT WITH_UTILGIF)
  message(STATUS "no utilgif installed (UTILGIF_BUILD_TOOLS=OFF) to draw the example's pictures")
  return()
endif()
run("${STAGE}/bin/utilgif" demo "${CONSUMER_BUILD}/pictures")
execute_process(COMMAND "${example}" pictures/in results
  WORKING_DIRECTORY "${CONSUMER_BUILD}"
  RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
string(REGEX MATCHALL "wrote results/" wrote "${out}")
list(LENGTH wrote wrote)
if(NOT rc EQUAL 0 OR NOT wrote EQUAL 6)
  message(FATAL_ERROR "the example failed (${rc}, ${wrote} files):\n${out}${err}")
endif()
message(STATUS "${out}")
