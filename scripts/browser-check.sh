#!/usr/bin/env bash
# Decodes every GIF, BMP and JPEG under a corpus with headless Chromium (GIFs through WebCodecs
# ImageDecoder, BMPs and JPEGs through createImageBitmap with the EXIF orientation applied and the
# colours as stored; each frame drawn to a canvas and read back) and with the kit (LoadGif, or
# Decode for one picture: the gif_frames tool), and prints a table per folder: files that agree,
# and files that differ by class (picture size, frame count, pixels past rounding, stored delay,
# loop count, refused by one side, refused where Chromium shows a blank canvas, canvas growth,
# over the pixel cap), with the Chromium version and a line per file. Each JPEG is also scaled
# to its own size by utilgif, and Chromium's view of the copy, ICC profile applied, is compared
# with its view of the source ("scaled copy shown otherwise": a turn or a profile lost). Then a
# departures table: every difference, with its reason from scripts/browser-check/departures.js,
# or UNLISTED; the script exits 1 when one is unlisted. A GIF that
# ImageDecoder cannot decode whole is read again through a stream left open, as an <img> shows a
# download cut short; one it gives no frame of at all, through an <img> (first frame only).
# Delays are compared as stored, as ImageDecoder reports them: the 10 cs that browsers play for
# delays under 2 cs is playback (a Chromium that reported it would show as "delay floor", apart
# from "delay"). Run by hand; not a CI stage.
#
#   scripts/browser-check.sh [--corpus DIR | --probes] [--build DIR] [--gif-frames PROGRAM] [--json FILE]
#
#   --corpus DIR          GIFs to compare, searched recursively (default ../shared/corpus)
#   --probes              compare instead the tiny pictures of scripts/browser-check/make-probes.js,
#                         one per edge the corpus has no file for (each EXIF orientation, an
#                         ICC-tagged JPEG, ...)
#   --build DIR           build folder in which gif_frames is built and run (default build/release)
#   --gif-frames PROGRAM  a gif_frames built elsewhere, e.g. against another branch's library
#   --utilgif PROGRAM     a utilgif built elsewhere (default: the build folder's)
#   --json FILE           every file's facts and differences as JSON
#   CHROMIUM=PROGRAM      the browser to run (default: chromium on PATH)
#
# Installs Debian's chromium and Node (apt-get, through sudo when not root) when missing, and the
# pinned puppeteer-core with npm ci in scripts/browser-check/. The page is served on 127.0.0.1
# only and the browser runs with a fresh profile and its background network traffic switched off.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
here="$root/scripts/browser-check"
corpus="$root/../shared/corpus"
build="$root/build/release"
gif_frames=""
utilgif=""
probes=""
json=()
while [ $# -gt 0 ]; do
  case "$1" in
    --corpus) corpus="$2"; shift 2 ;;
    --probes) probes=1; shift ;;
    --build) build="$2"; shift 2 ;;
    --gif-frames) gif_frames="$2"; shift 2 ;;
    --utilgif) utilgif="$2"; shift 2 ;;
    --json) json=(--json "$2"); shift 2 ;;
    -h|--help) sed -n '2,33p' "$0" | sed 's/^# \{0,1\}//'; exit 0 ;;
    *) echo "browser-check: unknown argument $1" >&2; exit 2 ;;
  esac
done
if [ -z "$probes" ]; then
  [ -d "$corpus" ] || { echo "browser-check: no corpus at $corpus" >&2; exit 2; }
fi

missing=()
chromium="${CHROMIUM:-$(command -v chromium || true)}"
[ -n "$chromium" ] || missing+=(chromium)
command -v node >/dev/null || missing+=(nodejs)
command -v npm >/dev/null || missing+=(npm)
if [ ${#missing[@]} -gt 0 ]; then
  "$root/scripts/apt-install.sh" "${missing[@]}"
  chromium="${CHROMIUM:-$(command -v chromium)}"
fi

# npm ci again only when the lock file changed since the last install.
if ! cmp -s "$here/package-lock.json" "$here/node_modules/.installed-lock.json" 2>/dev/null; then
  (cd "$here" && npm ci --ignore-scripts --no-audit --no-fund --loglevel=error) >&2
  cp "$here/package-lock.json" "$here/node_modules/.installed-lock.json"
fi

if [ -z "$gif_frames" ] || [ -z "$utilgif" ]; then
  # Built every time (a no-op when up to date), so the table is the tree's as it is now.
  if [ ! -f "$build/CMakeCache.txt" ]; then
    "$root/scripts/deps.sh"
    cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=Release >/dev/null
  fi
  cmake --build "$build" -j "$(nproc)" --target gif_frames utilgif >/dev/null
  gif_frames="${gif_frames:-$build/bin/gif_frames}"
  utilgif="${utilgif:-$build/bin/utilgif}"
fi

if [ -n "$probes" ]; then
  corpus="$(mktemp -d)"
  trap 'rm -rf "$corpus"' EXIT
  node "$here/make-probes.js" "$corpus"
fi

node "$here/check.js" --corpus "$corpus" --gif-frames "$gif_frames" --utilgif "$utilgif" --chromium "$chromium" \
  "${json[@]}"
