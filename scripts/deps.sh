#!/usr/bin/env bash
# Installs the Debian packages that building and testing need.
set -euo pipefail
packages=(cmake g++ make pkg-config clang-format-14 libgif-dev libjpeg62-turbo-dev libgtest-dev libbenchmark-dev libpng-dev
  python3-pytest)
missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
"$(dirname "$0")/apt-install.sh" "${missing[@]}"
