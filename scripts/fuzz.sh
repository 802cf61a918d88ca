#!/usr/bin/env bash
# Builds the libFuzzer targets with clang into build/fuzz, replays every input in fuzz/crashes/
# through every target (each must run clean), then fuzzes each target for SECONDS (default 60)
# from seeds made of the repository's own pictures and ../shared/corpus/ (when present), two
# targets at a time. Any finding fails the script; its input is left in build/fuzz/findings/.
#   scripts/fuzz.sh [SECONDS]
set -euo pipefail
cd "$(dirname "$0")/.."
seconds=${1:-60}
case "$seconds" in '' | *[!0-9]*) echo "usage: scripts/fuzz.sh [SECONDS]" >&2; exit 2 ;; esac

scripts/deps.sh
missing=()
command -v clang++ >/dev/null 2>&1 || missing+=(clang)
# libFuzzer and the sanitizer runtimes of clang 14 (Debian 12) come in their own package.
dpkg-query -W -f='${Status}' libclang-rt-14-dev 2>/dev/null | grep -q "install ok installed" || missing+=(libclang-rt-14-dev)
scripts/apt-install.sh "${missing[@]}"

targets=(fuzz_decode fuzz_loadgif fuzz_frames fuzz_scale fuzz_overlap fuzz_merge fuzz_roundtrip fuzz_oracle)
dir=build/fuzz
CC=clang CXX=clang++ cmake -S . -B "$dir" -DUTILGIF_BUILD_FUZZ=ON -DUTILGIF_BUILD_TESTS=OFF \
  -DUTILGIF_BUILD_TOOLS=OFF -DCMAKE_BUILD_TYPE=RelWithDebInfo -DUTILGIF_WERROR=ON
cmake --build "$dir" -j "$(nproc)" --target "${targets[@]}" fuzz_seeds

# Caps per input, the same for the replay and the runs.
caps=(-rss_limit_mb=2048 -timeout=10)
export ASAN_OPTIONS=detect_leaks=1:abort_on_error=0
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1

rm -rf "$dir/seeds" "$dir/findings" "$dir/logs"
mkdir -p "$dir/findings" "$dir/logs"
corpus=../shared/corpus
if [ -d "$corpus" ]; then
  "$dir/bin/fuzz_seeds" "$dir/seeds" "$corpus"
else
  echo "fuzz.sh: $corpus not present; seeding from the repository's own pictures only"
  "$dir/bin/fuzz_seeds" "$dir/seeds"
fi

# Regression first: every reproducer through every target, each input run once.
reproducers=(fuzz/crashes/*)
if [ -e "${reproducers[0]}" ]; then
  for t in "${targets[@]}"; do
    if ! "$dir/bin/$t" "${caps[@]}" "${reproducers[@]}" >"$dir/logs/$t-replay.log" 2>&1; then
      tail -n 40 "$dir/logs/$t-replay.log"
      echo "fuzz.sh: a reproducer in fuzz/crashes/ fails $t again (log: $dir/logs/$t-replay.log)" >&2
      exit 1
    fi
  done
  echo "fuzz.sh: ${#reproducers[@]} reproducer(s) replayed clean through ${#targets[@]} targets"
fi

# One run: new corpus entries go to build/fuzz/corpus/<target>, a finding to findings/<target>/.
run() {
  local t=$1
  mkdir -p "$dir/corpus/$t" "$dir/findings/$t"
  cp -f "$dir/seeds/$t/"* "$dir/corpus/$t/" 2>/dev/null || true
  "$dir/bin/$t" "${caps[@]}" -max_total_time="$seconds" -dict=fuzz/utilgif.dict -print_final_stats=1 \
    -artifact_prefix="$dir/findings/$t/" "$dir/corpus/$t" >"$dir/logs/$t.log" 2>&1
}

failed=()
report() {
  local t=$1 rc=$2
  local stats
  stats=$(grep -E '^stat::number_of_executed_units' "$dir/logs/$t.log" | awk '{print $2}' || true)
  local cov
  cov=$(grep -oE 'cov: [0-9]+ ft: [0-9]+' "$dir/logs/$t.log" | tail -n 1 || true)
  if [ "$rc" -eq 0 ]; then
    echo "fuzz.sh: $t clean: ${stats:-?} executions, $cov"
  else
    failed+=("$t")
    tail -n 40 "$dir/logs/$t.log"
    echo "fuzz.sh: $t FOUND A FAULT (exit $rc); input: $(ls "$dir/findings/$t/" | sed "s|^|$dir/findings/$t/|" | tr '\n' ' ')" >&2
  fi
}

# Two at a time: a CI machine has two cores.
for ((i = 0; i < ${#targets[@]}; i += 2)); do
  a=${targets[i]}
  b=${targets[i + 1]:-}
  run "$a" & pa=$!
  [ -n "$b" ] && { run "$b" & pb=$!; }
  rc=0; wait "$pa" || rc=$?; report "$a" "$rc"
  if [ -n "$b" ]; then rc=0; wait "$pb" || rc=$?; report "$b" "$rc"; fi
done

if [ ${#failed[@]} -gt 0 ]; then
  echo "fuzz.sh: findings in ${failed[*]}; copy each input into fuzz/crashes/ with a row in tests/kit/corpus_sweep_tests.cpp" >&2
  exit 1
fi
echo "fuzz.sh: all ${#targets[@]} targets clean for $seconds s each"
