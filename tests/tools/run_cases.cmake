# Runs utilgif once per row of a cases file and checks its exit status, stdout and stderr.
#   cmake -DUTILGIF=<program> -DFIXTURES=<dir> -DWORK=<dir> -DCASES=<file> -P run_cases.cmake
#
# A row is   EXIT | STDOUT-REGEX | STDERR-REGEX | ARGUMENTS
# with an empty regex checking nothing and ^$ asking for no output at all. @F@ stands for the
# fixtures folder and @W@ for this test's own, fresh work folder, in arguments and regexes alike.
# Rows run in order, so a row may look at what an earlier one wrote. Lines starting with # and
# blank lines are skipped. Regexes are CMake's, with \n for a line break; '|' cannot appear in
# one, and ';' is matched with '.'. Output has its trailing newline stripped before matching.

foreach(var UTILGIF FIXTURES WORK CASES)
  if(NOT DEFINED ${var})
    message(FATAL_ERROR "run_cases.cmake needs -D${var}=...")
  endif()
endforeach()

file(REMOVE_RECURSE "${WORK}")
file(MAKE_DIRECTORY "${WORK}")

# The folders as regex text: their characters match themselves.
function(regex_quote out text)
  string(REGEX REPLACE "([][+.*()^$?\\\\])" "\\\\\\1" quoted "${text}")
  set(${out} "${quoted}" PARENT_SCOPE)
endfunction()
regex_quote(F_RE "${FIXTURES}")
regex_quote(W_RE "${WORK}")

file(STRINGS "${CASES}" rows ENCODING UTF-8)
set(report "")
set(failed 0)
set(count 0)
foreach(row IN LISTS rows)
  if(row MATCHES "^[ \t]*(#|$)")
    continue()
  endif()
  if(NOT row MATCHES "^([0-9]+) *\\|(.*)\\|(.*)\\|(.*)$")
    string(APPEND report "\nmalformed row: ${row}")
    math(EXPR failed "${failed} + 1")
    continue()
  endif()
  set(want_rc "${CMAKE_MATCH_1}")
  string(STRIP "${CMAKE_MATCH_2}" want_out)
  string(STRIP "${CMAKE_MATCH_3}" want_err)
  string(STRIP "${CMAKE_MATCH_4}" args)
  string(REPLACE "@F@" "${FIXTURES}" args "${args}")
  string(REPLACE "@W@" "${WORK}" args "${args}")
  foreach(re want_out want_err)
    string(REPLACE "\\n" "\n" ${re} "${${re}}")
    string(REPLACE "@F@" "${F_RE}" ${re} "${${re}}")
    string(REPLACE "@W@" "${W_RE}" ${re} "${${re}}")
  endforeach()
  separate_arguments(argv UNIX_COMMAND "${args}")

  execute_process(COMMAND "${UTILGIF}" ${argv}
    WORKING_DIRECTORY "${WORK}"
    RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
  string(REGEX REPLACE "\n$" "" out "${out}")
  string(REGEX REPLACE "\n$" "" err "${err}")
  math(EXPR count "${count} + 1")

  set(why "")
  if(NOT rc STREQUAL want_rc)
    string(APPEND why " exit ${rc}, expected ${want_rc}.")
  endif()
  if(NOT want_out STREQUAL "" AND NOT out MATCHES "${want_out}")
    string(APPEND why " stdout does not match '${want_out}'.")
  endif()
  if(NOT want_err STREQUAL "" AND NOT err MATCHES "${want_err}")
    string(APPEND why " stderr does not match '${want_err}'.")
  endif()
  if(why)
    string(APPEND report "\nutilgif ${args}:${why}\n    stdout: ${out}\n    stderr: ${err}")
    math(EXPR failed "${failed} + 1")
  endif()
endforeach()

if(failed GREATER 0)
  message(FATAL_ERROR "${failed} of ${count} rows failed:${report}")
endif()
message(STATUS "${count} rows passed")
