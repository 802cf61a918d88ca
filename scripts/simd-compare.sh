#!/usr/bin/env bash
# Runs one fixed set of utilgif jobs with the utilgif of each build folder given and fails unless
# every build writes the same bytes and exits alike: builds with and without the kit's vector
# code (UTILGIF_SIMD) must agree. The jobs read the benchmark pictures (../shared/bench) when
# present, else the pictures that the first build's utilgif_make_fixtures makes; with
# ../shared/corpus present, every picture there is also cut to a 64x64 square, and every GIF
# drawn over itself.
#   scripts/simd-compare.sh BUILD_DIR BUILD_DIR...
set -euo pipefail
cd "$(dirname "$0")/.."
[ $# -ge 2 ] || { echo "usage: scripts/simd-compare.sh BUILD_DIR BUILD_DIR..." >&2; exit 2; }

work=build/simd-compare
rm -rf "$work"
mkdir -p "$work"
pictures=../shared/bench
if [ -f "$pictures/photo.gif" ]; then
  p=$pictures
  # name | arguments, with @P@ for the pictures and @O@ for the output folder
  jobs=(
    "photo.gif|scale @P@/photo.gif 240x135 -o @O@/photo.gif"
    "photo-square.gif|scale @P@/photo.gif 100x100 -o @O@/photo-square.gif --square"
    "sticker.gif|scale @P@/sticker.gif 80x80 -o @O@/sticker.gif"
    "sticker-up.gif|scale @P@/sticker.gif 333x333 -o @O@/sticker-up.gif"
    "big.gif|scale @P@/big.gif 500x500 -o @O@/big.gif"
    "many40-square.gif|scale @P@/many40.gif 100x100 -o @O@/many40-square.gif --square"
    "jpg.jpg|scale @P@/still.jpg 960x540 -o @O@/jpg.jpg"
    "jpg-square.jpg|scale @P@/still.jpg 301x301 -o @O@/jpg-square.jpg --square"
    "bmp.bmp|scale @P@/still.bmp 512x384 -o @O@/bmp.bmp"
    "bmp-up.bmp|scale @P@/still.bmp 1280x960 -o @O@/bmp-up.bmp"
    "overlap.gif|overlap @P@/ovl_a.gif @P@/ovl_b.gif -o @O@/overlap.gif"
    "merge.gif|merge @P@/many40.gif @P@/many40.gif@20 -o @O@/merge.gif"
  )
else
  p=$work/fixtures
  "$1/bin/utilgif_make_fixtures" "$p" >/dev/null
  jobs=(
    "bmp.bmp|scale @P@/a300x200.bmp 150x100 -o @O@/bmp.bmp"
    "bmp-up.bmp|scale @P@/a300x200.bmp 450x300 -o @O@/bmp-up.bmp"
    "jpg-square.jpg|scale @P@/a300x200.jpg 100x100 -o @O@/jpg-square.jpg --square"
    "gif.gif|scale @P@/a300x200.gif 150x100 -o @O@/gif.gif"
    "gif-up.gif|scale @P@/a300x200.gif 600x400 -o @O@/gif-up.gif"
    "top40.gif|scale @P@/top40.gif 25x25 -o @O@/top40.gif"
    "g40.gif|scale @P@/g40.gif 10x10 -o @O@/g40.gif"
    "overlap.gif|overlap @P@/top40.gif @P@/bot30.gif -o @O@/overlap.gif"
    "merge.gif|merge @P@/m6_100.gif @P@/m3_100.gif @P@/m2_100.gif@1 -o @O@/merge.gif"
  )
fi
# Those must succeed; the corpus's pictures may be refused, alike in every build.
fixed=${#jobs[@]}
corpus=../shared/corpus
if [ -d "$corpus" ]; then
  i=0
  while IFS= read -r f; do
    i=$((i + 1))
    ext=${f##*.}
    jobs+=("c$i.$ext|scale $f 64x64 -o @O@/c$i.$ext --square")
    case "$ext" in gif | GIF) jobs+=("c$i-over.gif|overlap $f $f -o @O@/c$i-over.gif") ;; esac
  done < <(find "$corpus" -type f \( -iname '*.gif' -o -iname '*.bmp' -o -iname '*.jpg' -o -iname '*.jpeg' \) | LC_ALL=C sort)
fi

first=""
failed=0
for build in "$@"; do
  out="$work/$(basename "$build")"
  mkdir -p "$out"
  for ((k = 0; k < ${#jobs[@]}; k++)); do
    job=${jobs[k]}
    args=${job#*|}
    args=${args//@P@/$p}
    args=${args//@O@/$out}
    rc=0
    # shellcheck disable=SC2086 # the job's words are its arguments
    timeout 60 "$build/bin/utilgif" $args >/dev/null 2>&1 || rc=$?
    if [ "$rc" -gt 2 ] || { [ "$k" -lt "$fixed" ] && [ "$rc" -ne 0 ]; }; then
      echo "simd-compare.sh: $build/bin/utilgif $args ended with $rc" >&2
      exit 1
    fi
    echo "${job%%|*} $rc" >>"$out/exits"
  done
  if [ -z "$first" ]; then
    first=$out
    continue
  fi
  if ! cmp -s "$first/exits" "$out/exits"; then
    echo "simd-compare.sh: the exit codes differ between $first and $out (see exits in each)" >&2
    failed=1
  fi
  for job in "${jobs[@]}"; do
    name=${job%%|*}
    [ -e "$first/$name" ] || [ -e "$out/$name" ] || continue # refused in both
    if ! cmp -s "$first/$name" "$out/$name"; then
      echo "simd-compare.sh: $name differs between $first and $out" >&2
      failed=1
    fi
  done
done
[ "$failed" -eq 0 ] || exit 1
echo "simd-compare.sh: ${#jobs[@]} jobs, the same bytes from $*"
