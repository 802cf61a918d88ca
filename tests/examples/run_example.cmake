# The C++ example on the demo's pictures: every call succeeds and each file is what the comment
# beside its call says; then on a folder without them, where each call must say that it failed.
#   cmake -DUTILGIF=<utilgif> -DEXAMPLE=<utilgif_example> -DWORK=<dir> -P run_example.cmake
foreach(var UTILGIF EXAMPLE WORK)
  if(NOT DEFINED ${var})
    message(FATAL_ERROR "run_example.cmake needs -D${var}=...")
  endif()
endforeach()
file(REMOVE_RECURSE "${WORK}")
file(MAKE_DIRECTORY "${WORK}")

function(run want_rc)
  execute_process(COMMAND ${ARGN} WORKING_DIRECTORY "${WORK}"
    RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
  if(NOT rc STREQUAL want_rc)
    message(FATAL_ERROR "${ARGN}: exit ${rc}, expected ${want_rc}\nstdout: ${out}\nstderr: ${err}")
  endif()
  set(out "${out}" PARENT_SCOPE)
  set(err "${err}" PARENT_SCOPE)
endfunction()

run(0 "${UTILGIF}" demo pictures)
run(0 "${EXAMPLE}" pictures/in results)
set(said "${out}")
message(STATUS "${said}")
set(expected
  "scene-120x80.gif=GIF 120x80, 12 frames"
  "dusk-square-100.jpg=JPEG 100x100"
  "over.gif=GIF 240x160, 12 frames"
  "strip.gif=GIF 480x160, 12 frames"
  "lake-square-120.bmp=BMP 120x120"
  "sticker-120x80.gif=GIF 120x80, 1 frame")
foreach(pair IN LISTS expected)
  string(REPLACE "=" ";" pair "${pair}")
  list(GET pair 0 file)
  list(GET pair 1 facts)
  if(NOT said MATCHES "wrote results/${file}\n")
    message(FATAL_ERROR "the example did not say it wrote results/${file}:\n${said}")
  endif()
  run(0 "${UTILGIF}" info "results/${file}")
  if(NOT out MATCHES "^results/${file}: ${facts}")
    message(FATAL_ERROR "results/${file} is not ${facts}:\n${out}")
  endif()
endforeach()

# Without the pictures every call fails, and each says so.
file(MAKE_DIRECTORY "${WORK}/empty")
run(1 "${EXAMPLE}" empty results-empty)
string(REGEX MATCHALL "failed: [^\n]+" lines "${err}")
list(LENGTH lines count)
if(NOT count EQUAL 6)
  message(FATAL_ERROR "expected 6 failure lines, got ${count}:\n${err}")
endif()
run(2 "${EXAMPLE}")
if(NOT err MATCHES "usage:")
  message(FATAL_ERROR "no usage line:\n${err}")
endif()
