# utilgif demo's page in headless Chromium with a 1366x768 window (the commonest laptop screen):
# the page must be no wider than the window, every cell of every row inside it and every picture
# loaded, and each "draw" row's input cell must say what was drawn. The page is measured through a
# copy with a script at its end; a screenshot of the page itself, demo-1366.png, is left in WORK
# for a person to look at. Skips without Chromium (CHROMIUM, else chromium on PATH).
#   cmake -DUTILGIF=<program> -DWORK=<dir> -P demo_page.cmake
cmake_policy(VERSION 3.16)
foreach(var UTILGIF WORK)
  if(NOT DEFINED ${var})
    message(FATAL_ERROR "demo_page.cmake needs -D${var}=...")
  endif()
endforeach()
set(chromium "$ENV{CHROMIUM}")
if(NOT chromium)
  find_program(chromium_on_path NAMES chromium chromium-browser)
  set(chromium "${chromium_on_path}")
endif()
if(NOT chromium)
  message("SKIPPED: no chromium to measure the demo page with (Debian: apt-get install chromium)")
  return()
endif()
set(width 1366)
file(REMOVE_RECURSE "${WORK}")
file(MAKE_DIRECTORY "${WORK}")
execute_process(COMMAND "${UTILGIF}" demo "${WORK}/demo" RESULT_VARIABLE rc OUTPUT_QUIET ERROR_VARIABLE err)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "utilgif demo failed (${rc}): ${err}")
endif()

file(READ "${WORK}/demo/index.html" page)
file(WRITE "${WORK}/demo/measure.html" "${page}" [[
<script>
addEventListener('load', () => {
  const faults = [];
  const view = document.documentElement.clientWidth;
  for (const [r, row] of [...document.querySelectorAll('tr')].entries()) {
    const cells = [...row.children];
    if (cells.length !== 4)
      faults.push(`row ${r} has ${cells.length} cells`);
    for (const [c, cell] of cells.entries()) {
      const right = cell.getBoundingClientRect().right;
      if (right > view)
        faults.push(`row ${r} cell ${c} ends at ${Math.round(right)} px`);
    }
    if (/^draw /.test(cells[0].textContent) && cells[1].textContent.trim() === '')
      faults.push(`row ${r} (${cells[0].textContent}) has an empty input cell`);
  }
  for (const img of document.images)
    if (!img.complete || img.naturalWidth === 0)
      faults.push(`${img.getAttribute('src')} did not load`);
  const out = document.createElement('pre');
  out.id = 'measured';
  out.textContent = `page ${document.documentElement.scrollWidth} of ${view} px; ` +
    (faults.length ? faults.join('; ') : 'no fault');
  document.body.appendChild(out);
});
</script>
]])

execute_process(COMMAND id -u OUTPUT_VARIABLE uid OUTPUT_STRIP_TRAILING_WHITESPACE)
# Chromium's background traffic would only meet a closed network; its sandbox cannot start as
# root, so it is left out for root alone.
set(flags --headless --disable-gpu --disable-quic --no-first-run --disable-background-networking
  --disable-component-update --disable-sync "--user-data-dir=${WORK}/profile" --window-size=${width},768)
if(uid STREQUAL "0")
  list(APPEND flags --no-sandbox)
endif()
execute_process(COMMAND "${chromium}" ${flags} --dump-dom "file://${WORK}/demo/measure.html"
  RESULT_VARIABLE rc OUTPUT_VARIABLE dom ERROR_VARIABLE err TIMEOUT 120)
if(NOT dom MATCHES "<pre id=\"measured\">page ([0-9]+) of ([0-9]+) px; ([^<]*)</pre>")
  message(FATAL_ERROR "Chromium did not measure the page (${rc}):\n${err}")
endif()
set(page_width ${CMAKE_MATCH_1})
set(view ${CMAKE_MATCH_2})
set(faults "${CMAKE_MATCH_3}")
message(STATUS "in a ${width} px window: page ${page_width} px wide, ${view} px shown; ${faults}")
# A vertical scroll bar may take its share of the window.
math(EXPR narrowest "${width} - 30")
if(view GREATER width OR view LESS narrowest)
  message(FATAL_ERROR "the window is ${view} px wide, not ${width}")
endif()
if(page_width GREATER view OR NOT faults STREQUAL "no fault")
  message(FATAL_ERROR "the demo page does not fit a ${width} px screen: ${page_width} px wide; ${faults}")
endif()

execute_process(COMMAND "${chromium}" ${flags} "--screenshot=${WORK}/demo-1366.png" "file://${WORK}/demo/index.html"
  RESULT_VARIABLE rc OUTPUT_QUIET ERROR_VARIABLE err TIMEOUT 120)
if(NOT EXISTS "${WORK}/demo-1366.png")
  message(FATAL_ERROR "Chromium took no screenshot (${rc}):\n${err}")
endif()
message(STATUS "screenshot: ${WORK}/demo-1366.png")
