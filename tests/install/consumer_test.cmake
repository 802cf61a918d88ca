# Installs the build into a staging prefix, then builds the consumer against it and runs it. Run
# with cmake -P; every step must succeed. MODE=cmake (default) configures the consumer project,
# which finds the CMake package; MODE=pkgconfig compiles its source with what PKG_CONFIG says of
# utilgif.pc and nothing else.
foreach(var BUILD_DIR STAGE LIBDIR CONSUMER_SOURCE CONSUMER_BUILD GENERATOR CXX)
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
run(${CMAKE_COMMAND} --install "${BUILD_DIR}" --prefix "${STAGE}" --config "${CONFIG}")
if(MODE STREQUAL "pkgconfig")
  # Only the staged file: the system's own .pc files stay out of sight.
  set(ENV{PKG_CONFIG_LIBDIR} "${STAGE}/${LIBDIR}/pkgconfig")
  execute_process(COMMAND ${PKG_CONFIG} --cflags --libs utilgif
    RESULT_VARIABLE rc OUTPUT_VARIABLE pc ERROR_VARIABLE pc_error OUTPUT_STRIP_TRAILING_WHITESPACE)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "pkg-config does not know utilgif (${rc}): ${pc_error}")
  endif()
  message(STATUS "pkg-config: ${pc}")
  separate_arguments(pc UNIX_COMMAND "${pc}")
  separate_arguments(flags UNIX_COMMAND "${FLAGS}")
  file(MAKE_DIRECTORY "${CONSUMER_BUILD}")
  # The program runs from the staging prefix, which no loader path names.
  run(${CXX} -std=c++17 ${flags} "${CONSUMER_SOURCE}/main.cpp" ${pc} "-Wl,-rpath,${STAGE}/${LIBDIR}"
    -o "${CONSUMER_BUILD}/consumer")
else()
  run(${CMAKE_COMMAND} -S "${CONSUMER_SOURCE}" -B "${CONSUMER_BUILD}" -G "${GENERATOR}"
    "-DCMAKE_PREFIX_PATH=${STAGE}"
    -DCMAKE_FIND_PACKAGE_NO_PACKAGE_REGISTRY=ON
    "-DCMAKE_CXX_COMPILER=${CXX}"
    "-DCMAKE_BUILD_TYPE=${CONFIG}"
    "-DCMAKE_CXX_FLAGS=${FLAGS}"
    "-DCMAKE_EXE_LINKER_FLAGS=${FLAGS}")
  run(${CMAKE_COMMAND} --build "${CONSUMER_BUILD}" --config "${CONFIG}")
endif()

# A real file on disk, opened by a relative OS path so that the build folder's name never matters.
file(WRITE "${CONSUMER_BUILD}/sample.gif" "GIF89a, then whatever follows")
execute_process(COMMAND "${CONSUMER_BUILD}/consumer" sample.gif
  WORKING_DIRECTORY "${CONSUMER_BUILD}"
  RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE out)
if(NOT rc EQUAL 0 OR NOT out MATCHES "read GIF89a")
  message(FATAL_ERROR "consumer failed (${rc}):\n${out}")
endif()
message(STATUS "${out}")
