# What a machine without the tests' packages gets: the configure passes without GoogleTest, giflib
# and libpng, the warning names the Debian packages, and no test is made; with
# -DUTILGIF_BUILD_TESTS=OFF there is no warning, and giflib is needed neither way.
#   cmake -DSOURCE=<checkout> -DWORK=<dir> -DGENERATOR=<generator> -P prerequisites.cmake
cmake_policy(VERSION 3.16)
foreach(var SOURCE WORK GENERATOR)
  if(NOT DEFINED ${var})
    message(FATAL_ERROR "prerequisites.cmake needs -D${var}=...")
  endif()
endforeach()
file(REMOVE_RECURSE "${WORK}")
set(none -DCMAKE_DISABLE_FIND_PACKAGE_GTest=ON -DCMAKE_DISABLE_FIND_PACKAGE_GIF=ON
  -DCMAKE_DISABLE_FIND_PACKAGE_PNG=ON)

execute_process(COMMAND ${CMAKE_COMMAND} -S "${SOURCE}" -B "${WORK}/default" -G "${GENERATOR}" ${none}
  RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
string(REGEX REPLACE "[ \n]+" " " said "${err}")
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "the configure failed without the tests' packages (${rc}):\n${err}")
endif()
if(NOT said MATCHES "the tests are not built" OR NOT said MATCHES "apt-get install libgtest-dev libgif-dev libpng-dev"
   OR NOT said MATCHES "-DUTILGIF_BUILD_TESTS=OFF")
  message(FATAL_ERROR "no warning that names the missing packages:\n${err}")
endif()
if(EXISTS "${WORK}/default/tests")
  message(FATAL_ERROR "tests were configured without GoogleTest")
endif()

execute_process(COMMAND ${CMAKE_COMMAND} -S "${SOURCE}" -B "${WORK}/off" -G "${GENERATOR}" ${none}
  -DUTILGIF_BUILD_TESTS=OFF RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
if(NOT rc EQUAL 0 OR err MATCHES "UtilGif:")
  message(FATAL_ERROR "-DUTILGIF_BUILD_TESTS=OFF without giflib (${rc}):\n${err}")
endif()
message(STATUS "configured without GoogleTest, giflib and libpng, with the warning; and with the tests off, quietly")
