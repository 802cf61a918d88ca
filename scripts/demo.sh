#!/usr/bin/env bash
# From a fresh Debian 12 machine to the demo: installs the packages (scripts/deps.sh), builds the
# library and the utilgif program, and runs `utilgif demo` into ./demo-out (or the folder given).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
out=${1:-demo-out}
"$root/scripts/deps.sh"
build="$root/build/demo"
cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=Release -DUTILGIF_BUILD_TESTS=OFF
cmake --build "$build" -j "$(nproc)" --target utilgif
"$build/bin/utilgif" demo "$out"
