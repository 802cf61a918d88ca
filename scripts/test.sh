#!/usr/bin/env bash
# Installs what is needed, then builds and runs the tests in four builds: a plain release build;
# one under AddressSanitizer and UndefinedBehaviorSanitizer (some faults hide under a sanitizer);
# and two that leave vector code out, one without the AVX kernels (which otherwise replace the
# SSE2 ones wherever the processor has AVX) and one without any (-DUTILGIF_SIMD=SSE2, OFF). Then a
# fixed set of utilgif jobs must give the same bytes in the release, SSE2 and scalar builds, and
# the Python package's tests run over the release build's module.
# A file that differs from .clang-format fails first.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/deps.sh
scripts/format-check.sh
jobs=$(nproc)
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
  ASAN_OPTIONS=detect_leaks=1 ctest --test-dir "$dir" --output-on-failure -j "$jobs"
done
scripts/simd-compare.sh build/release build/sse2 build/scalar
UTILGIF_LIBRARY=build/release/lib/libUtilGif.so UTILGIF_PROGRAM=build/release/bin/utilgif \
  pytest-3 -q -p no:cacheprovider tests/python
