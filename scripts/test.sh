#!/usr/bin/env bash
# Installs what is needed, then builds and runs the tests in four builds: a plain release build;
# one under AddressSanitizer and UndefinedBehaviorSanitizer (some faults hide under a sanitizer);
# and two that leave vector code out, one without the AVX kernels (which otherwise replace the
# SSE2 ones wherever the processor has AVX) and one without any (-DUTILGIF_SIMD=SSE2, OFF). Then a
# fixed set of utilgif jobs must give the same bytes in the release, SSE2 and scalar builds, and
# the Python package's tests run over the release build's module.
# A file that differs from .clang-format fails first. The last line says how many tests were
# skipped, and why (the outside pictures of ../shared missing, above all).
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/deps.sh
# The demo test measures the demo page in headless Chromium.
command -v chromium >/dev/null || scripts/apt-install.sh chromium
scripts/format-check.sh
jobs=$(nproc)
skipped=$(mktemp)
trap 'rm -f "$skipped" "$skipped.out"' EXIT
total=0
for variant in release asan sse2 scalar; do
  dir="build/$variant"
  extra=()
  case "$variant" in
    asan) extra=(-DUTILGIF_SANITIZE=ON -DCMAKE_BUILD_TYPE=RelWithDebInfo) ;;
    sse2) extra=(-DUTILGIF_SIMD=SSE2) ;;
    scalar) extra=(-DUTILGIF_SIMD=OFF) ;;
  esac
  cmake -S . -B "$dir" -DUTILGIF_WERROR=ON "${extra[@]}"
  cmake --build "$dir" -j "$jobs"
  # A build without its tests (GoogleTest missing) fails here rather than passing on no test.
  ASAN_OPTIONS=detect_leaks=1 ctest --test-dir "$dir" --output-on-failure --no-tests=error -j "$jobs" \
    | tee "$skipped.out"
  total=$((total + $(sed -n 's/.* tests failed out of \([0-9]*\)$/\1/p' "$skipped.out")))
  awk -f scripts/skipped.awk "$dir/Testing/Temporary/LastTest.log" "$skipped.out" >> "$skipped"
done
scripts/simd-compare.sh build/release build/sse2 build/scalar
UTILGIF_LIBRARY=build/release/lib/libUtilGif.so UTILGIF_PROGRAM=build/release/bin/utilgif \
  pytest-3 -q -p no:cacheprovider tests/python

# One line: how many tests did not run in the four builds, by reason.
reasons=$(sort "$skipped" | uniq -c | sort -rn | sed 's/^ *\([0-9]*\) \(.*\)$/\1 "\2"/' \
  | awk 'NR > 1 { printf ", " } { printf "%s", $0 }')
line="test.sh: all passed; $(wc -l < "$skipped") of $total tests skipped in the 4 builds"
[ -s "$skipped" ] && line+=": $reasons"
grep -q '^outside pictures not present' "$skipped" \
  && line+=" (the corpus is ../shared/corpus beside the checkout: README, Tests)"
echo "$line"
