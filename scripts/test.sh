#!/usr/bin/env bash
# Installs what is needed, then builds and runs the tests twice: a plain release build, and one
# under AddressSanitizer and UndefinedBehaviorSanitizer (some faults hide under a sanitizer).
# A file that differs from .clang-format fails first.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/deps.sh
scripts/format-check.sh
jobs=$(nproc)
for variant in release asan; do
  dir="build/$variant"
  extra=()
  [ "$variant" = asan ] && extra=(-DUTILGIF_SANITIZE=ON -DCMAKE_BUILD_TYPE=RelWithDebInfo)
  cmake -S . -B "$dir" -DUTILGIF_WERROR=ON "${extra[@]}"
  cmake --build "$dir" -j "$jobs"
  ASAN_OPTIONS=detect_leaks=1 ctest --test-dir "$dir" --output-on-failure -j "$jobs"
done
