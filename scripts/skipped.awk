# Reads ctest's LastTest.log and the "did not run" list that ctest printed, and prints one line
# per test that did not run: its reason. gtest's GTEST_SKIP writes "FILE:LINE: Skipped" with the
# reason on the next line; the script tests print "SKIPPED: reason". A path at the end of a reason
# is left out, so that one missing folder gives one reason.
#   awk -f skipped.awk LastTest.log ctest-output
FNR == 1 { file++ }
file == 1 && /^[0-9]+\/[0-9]+ Test: / { name = $0; sub(/^[0-9]+\/[0-9]+ Test: /, "", name); next }
file == 1 && /: Skipped$/ { want = 1; next }
file == 1 && want { want = 0; reason[name] = $0; next }
file == 1 && /^SKIPPED: / { line = $0; sub(/^SKIPPED: /, "", line); reason[name] = line; next }
file == 2 && /^\t *[0-9]+ - .* \((Skipped|Disabled)\)$/ {
  line = $0
  sub(/^\t *[0-9]+ - /, "", line)
  kind = line; sub(/.* \(/, "", kind); sub(/\)$/, "", kind)
  sub(/ \((Skipped|Disabled)\)$/, "", line)
  why = (line in reason) ? reason[line] : (kind == "Disabled" ? "disabled in this build" : "no reason given")
  sub(/: \/.*$/, "", why)
  print why
}
