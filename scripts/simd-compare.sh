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
    "photo.gif|scale @P@/photo.gif @O@/photo.gif 240x135"
    "photo-square.gif|scale @P@/photo.gif @O@/photo-square.gif 100x100 --square"
    "sticker.gif|scale @P@/sticker.gif @O@/sticker.gif 80x80"
    "sticker-up.gif|scale @P@/sticker.gif @O@/sticker-up.gif 333x333"
    "big.gif|scale @P@/big.gif @O@/big.gif 500x500"
    "many40-square.gif|scale @P@/many40.gif @O@/many40-square.gif 100x100 --square"
    "jpg.jpg|scale @P@/still.jpg @O@/jpg.jpg 960x540"
    "jpg-square.jpg|scale @P@/still.jpg @O@/jpg-square.jpg 301x301 --square"
    "bmp.bmp|scale @P@/still.bmp @O@/bmp.bmp 512x384"
    "bmp-up.bmp|scale @P@/still.bmp @O@/bmp-up.bmp 1280x960"
    "overlap.gif|overlap @P@/ovl_a.gif @P@/ovl_b.gif @O@/overlap.gif"
    "merge.gif|merge @O@/merge.gif @P@/many40.gif @P@/many40.gif@20"
  )
else
  p=$work/fixtures
  "$1/bin/utilgif_make_fixtures" "$p" >/dev/null
  jobs=(
    "bmp.bmp|scale @P@/a300x200.bmp @O@/bmp.bmp 150x100"
    "bmp-up.bmp|scale @P@/a300x200.bmp @O@/bmp-up.bmp 450x300"
    "jpg-square.jpg|scale @P@/a300x200.jpg @O@/jpg-square.jpg 100x100 --square"
    "gif.gif|scale @P@/a300x200.gif @O@/gif.gif 150x100"
    "gif-up.gif|scale @P@/a300x200.gif @O@/gif-up.gif 600x400"
    "top40.gif|scale @P@/top40.gif @O@/top40.gif 25x25"
    "g40.gif|scale @P@/g40.gif @O@/g40.gif 10x10"
    "overlap.gif|overlap @P@/top40.gif @P@/bot30.gif @O@/overlap.gif"
    "merge.gif|merge @O@/merge.gif @P@/m6_100.gif @P@/m3_100.gif @P@/m2_100.gif@1"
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
    jobs+=("c$i.$ext|scale $f @O@/c$i.$ext 64x64 --square")
    case "$ext" in gif | GIF) jobs+=("c$i-over.gif|overlap $f $f @O@/c$i-over.gif") ;; esac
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
