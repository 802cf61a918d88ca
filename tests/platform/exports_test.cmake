# The names the module exports in Util::GIF are the nine entry points and nothing else: the rules
# and every other helper stay inside. Reads the dynamic symbols (TOOL "nm") or the export table
# (TOOL "objdump") of MODULE.
#   cmake -DTOOL=nm|objdump -DPROGRAM=<path> -DMODULE=<path> -P exports_test.cmake
if(TOOL STREQUAL "nm")
  execute_process(COMMAND ${PROGRAM} -D --defined-only ${MODULE} OUTPUT_VARIABLE listing RESULT_VARIABLE rc)
else()
  execute_process(COMMAND ${PROGRAM} -p ${MODULE} OUTPUT_VARIABLE listing RESULT_VARIABLE rc)
endif()
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "${PROGRAM} could not read ${MODULE}")
endif()
# Itanium mangling: _ZN4Util3GIF, then the function's name with its length before it.
string(REGEX MATCHALL "_ZN4Util3GIF[0-9]+[A-Za-z]+" found "${listing}")
set(names)
foreach(symbol ${found})
  string(REGEX MATCH "^_ZN4Util3GIF([0-9]+)" prefix "${symbol}")
  string(LENGTH "${prefix}" from)
  string(SUBSTRING "${symbol}" ${from} ${CMAKE_MATCH_1} name)
  list(APPEND names ${name})
endforeach()
list(SORT names)
set(expected CreateCompatibleImage CreatexFile GIFScale GIFScale GetPaletteIndex Merge Merge Overlap Overlap)
if(NOT names STREQUAL expected)
  message(FATAL_ERROR "Util::GIF exports: ${names}\nexpected: ${expected}")
endif()
