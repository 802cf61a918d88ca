#!/usr/bin/env bash
# Builds the codec libraries (giflib, libjpeg-turbo, libpng with zlib) and GoogleTest for
# 32-bit Windows (i686-w64-mingw32), as static archives, from Debian's own source packages,
# into a cached prefix. Prints the prefix on its last line. A warm cache returns at once.
#
#   scripts/win-deps.sh [prefix]   default: ${XDG_CACHE_HOME:-$HOME/.cache}/utilgif/win32
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
prefix="${1:-${XDG_CACHE_HOME:-$HOME/.cache}/utilgif/win32}"
triple=i686-w64-mingw32
# What the prefix was built from: this script. A changed script rebuilds.
stamp="$(sha256sum "$here/win-deps.sh" | cut -c1-16)"
if [ -f "$prefix/.built" ] && [ "$(cat "$prefix/.built")" = "$stamp" ]; then
  echo "$prefix"
  exit 0
fi

sudo=""
[ "$(id -u)" -eq 0 ] || sudo="sudo"
# apt-get source needs source entries; mirror the configured binary ones.
sources=/etc/apt/sources.list.d/debian.sources
src_list=/etc/apt/sources.list.d/utilgif-deb-src.sources
if [ ! -f "$src_list" ]; then
  sed 's/^Types: deb$/Types: deb-src/' "$sources" | $sudo tee "$src_list" >/dev/null
  $sudo apt-get update -q
fi

jobs=$(nproc)
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
rm -rf "$prefix"
mkdir -p "$prefix/include" "$prefix/lib"
cd "$work"
release="$(. /etc/os-release && echo "$VERSION_CODENAME")"
for package in giflib libjpeg-turbo libpng1.6 zlib; do
  # The newest (security) version first; a mirror that lacks it still has the release's own.
  apt-get source -q "$package" >/dev/null 2>&1 || apt-get source -q "$package/$release" >/dev/null
done

toolchain="$here/../cmake/toolchains/$triple.cmake"
cc="$triple-gcc-posix"
cmake_cross=(-DCMAKE_TOOLCHAIN_FILE="$toolchain" -DCMAKE_BUILD_TYPE=Release
  -DCMAKE_INSTALL_PREFIX="$prefix" -DCMAKE_PREFIX_PATH="$prefix" -DUTILGIF_WIN_PREFIX="$prefix")

# zlib and giflib: a handful of C files each, archived by hand.
(cd zlib-*/ && for f in adler32 compress crc32 deflate gzclose gzlib gzread gzwrite infback inffast \
    inflate inftrees trees uncompr zutil; do $cc -O2 -c $f.c; done \
  && $triple-ar rcs "$prefix/lib/libz.a" ./*.o && cp zlib.h zconf.h "$prefix/include/")
(cd giflib-*/ && for f in dgif_lib egif_lib gifalloc gif_err gif_font gif_hash openbsd-reallocarray quantize; do
    $cc -O2 -c $f.c; done \
  && $triple-ar rcs "$prefix/lib/libgif.a" ./*.o && cp gif_lib.h "$prefix/include/")

cmake -S libjpeg-turbo-*/ -B jpeg-build "${cmake_cross[@]}" -DENABLE_SHARED=OFF -DENABLE_STATIC=ON \
  -DWITH_TURBOJPEG=OFF -DWITH_SIMD=ON -DCMAKE_ASM_NASM_COMPILER=nasm >/dev/null
cmake --build jpeg-build -j "$jobs" --target jpeg-static >/dev/null
cp jpeg-build/libjpeg.a "$prefix/lib/"
cp jpeg-build/jconfig.h libjpeg-turbo-*/jerror.h libjpeg-turbo-*/jmorecfg.h libjpeg-turbo-*/jpeglib.h "$prefix/include/"

cmake -S libpng1.6-*/ -B png-build "${cmake_cross[@]}" -DPNG_SHARED=OFF -DPNG_STATIC=ON -DPNG_TESTS=OFF \
  -DPNG_EXECUTABLES=OFF -DZLIB_INCLUDE_DIR="$prefix/include" -DZLIB_LIBRARY="$prefix/lib/libz.a" >/dev/null
cmake --build png-build -j "$jobs" >/dev/null
cmake --install png-build >/dev/null

cmake -S /usr/src/googletest -B gtest-build "${cmake_cross[@]}" -DBUILD_GMOCK=OFF -DINSTALL_GTEST=ON >/dev/null
cmake --build gtest-build -j "$jobs" >/dev/null
cmake --install gtest-build >/dev/null

echo "$stamp" > "$prefix/.built"
echo "$prefix"
