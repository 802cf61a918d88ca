#!/usr/bin/env bash
# Whole-process runs of utilgif beside gifsicle and ImageMagick on the benchmark pictures:
# hyperfine measures the wall time, bench/psnr the quality against an ideal floating-point result.
#
#   bench/compare.sh [PICTURES]     PICTURES defaults to ../shared/bench beside the checkout
#
# Installs hyperfine, imagemagick and gifsicle with apt-get when they are missing, and builds
# utilgif and psnr into build/bench (or $UTILGIF_BUILD_DIR).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
pics=$(cd "${1:-$root/../shared/bench}" && pwd)
for f in photo.gif sticker.gif still.jpg; do
  [ -f "$pics/$f" ] || { echo "compare.sh: $pics/$f is missing" >&2; exit 1; }
done

missing=()
command -v hyperfine >/dev/null || missing+=(hyperfine)
command -v convert >/dev/null || missing+=(imagemagick)
command -v gifsicle >/dev/null || missing+=(gifsicle)
if [ ${#missing[@]} -gt 0 ]; then
  sudo=""
  [ "$(id -u)" -eq 0 ] || sudo="sudo"
  $sudo apt-get update -q
  DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -q --no-install-recommends "${missing[@]}"
fi
"$root/scripts/deps.sh"

build="${UTILGIF_BUILD_DIR:-$root/build/bench}"
cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=Release -DUTILGIF_BUILD_TESTS=OFF -DUTILGIF_BUILD_BENCH=ON >/dev/null
cmake --build "$build" -j "$(nproc)" --target utilgif psnr >/dev/null
utilgif="$build/bin/utilgif"
psnr="$build/bin/psnr"

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work"

# Inputs for overlap and merge, made once, outside the timings: 160x160 animations cut from the
# photo, and the frame counts that ImageMagick needs equal made equal by repeating frames.
convert "$pics/photo.gif[0-7]" -coalesce -gravity center -crop 270x270+0+0 +repage -resize 160x160 bg8.gif
convert bg8.gif bg8.gif bg8.gif bg24.gif
convert "$pics/photo.gif[8-11]" -coalesce -gravity west -crop 270x270+0+0 +repage -resize 160x160 a4.gif
convert a4.gif a4.gif a8.gif
convert "$pics/sticker.gif[0-7]" -coalesce c8.gif
im_merge=()
for i in 0 1 2 3 4 5 6 7; do
  im_merge+=("(" "a8.gif[$i]" "bg8.gif[$i]" "c8.gif[$i]" +append ")")
done

table="$work/table.txt"
: >"$table"

# run CASE NAME OUTPUT PSNR-ARGS -- COMMAND...: times the command, then rates what it wrote.
run() {
  local case=$1 name=$2 out=$3
  shift 3
  local rate=()
  while [ "$1" != "--" ]; do rate+=("$1"); shift; done
  shift
  local cmd
  printf -v cmd '%q ' "$@"
  if ! hyperfine --style none --warmup 1 --min-runs 3 --max-runs 10 --export-csv "$work/t.csv" \
    -n "$name" "$cmd" >/dev/null 2>"$work/hyperfine.err"; then
    cat "$work/hyperfine.err" >&2
    exit 1
  fi
  local median
  median=$(awk -F, 'NR == 2 { printf "%.3f", $4 }' "$work/t.csv")
  local q
  q=$("$psnr" "${rate[@]}" 2>"$work/psnr.err" || echo "n/a")
  printf '%-34s %-12s %9s %9s\n' "$case" "$name" "$median" "$q" >>"$table"
}

P="$pics/photo.gif"
run "photo.gif -> 240x135" utilgif s1.gif scale s1.gif "$P" -- "$utilgif" scale "$P" s1.gif 240x135
run "photo.gif -> 240x135" gifsicle s2.gif scale s2.gif "$P" -- gifsicle --resize 240x135 "$P" -o s2.gif
run "photo.gif -> 240x135" imagemagick s3.gif scale s3.gif "$P" -- convert "$P" -coalesce -resize 240x135 s3.gif

run "photo.gif -> 100x100 square" utilgif q1.gif scale q1.gif "$P" --square -- \
  "$utilgif" scale "$P" q1.gif 100x100 --square
run "photo.gif -> 100x100 square" gifsicle q2.gif scale q2.gif "$P" --square -- \
  gifsicle --crop 105,0+270x270 --resize 100x100 "$P" -o q2.gif
run "photo.gif -> 100x100 square" imagemagick q3.gif scale q3.gif "$P" --square -- \
  convert "$P" -coalesce -gravity center -crop 270x270+0+0 +repage -resize 100x100 q3.gif

J="$pics/still.jpg"
run "still.jpg -> 960x540" utilgif j1.jpg scale j1.jpg "$J" -- "$utilgif" scale "$J" j1.jpg 960x540
run "still.jpg -> 960x540" imagemagick j2.jpg scale j2.jpg "$J" -- convert "$J" -resize 960x540 j2.jpg

S="$pics/sticker.gif"
run "overlap sticker over 160x160x8" utilgif o1.gif overlap o1.gif "$S" bg8.gif -- \
  "$utilgif" overlap "$S" bg8.gif o1.gif --delay 6
run "overlap sticker over 160x160x8" imagemagick o2.gif overlap o2.gif "$S" bg8.gif -- \
  convert bg24.gif -coalesce null: "(" "$S" -coalesce ")" -layers composite o2.gif

run "merge 160x160 x (4, 8, 8)" utilgif m1.gif merge m1.gif a4.gif bg8.gif c8.gif -- \
  "$utilgif" merge m1.gif a4.gif bg8.gif c8.gif --delay 4
run "merge 160x160 x (4, 8, 8)" imagemagick m2.gif merge m2.gif a4.gif bg8.gif c8.gif -- \
  convert "${im_merge[@]}" -loop 0 m2.gif

printf '%-34s %-12s %9s %9s\n' "case" "tool" "median s" "PSNR dB"
cat "$table"
