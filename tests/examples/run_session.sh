#!/usr/bin/env bash
# Replays a shell session as the README shows it: each "$ " line runs in bash, in a fresh folder,
# with the program's folder first on PATH; the lines below it are what it must print (stdout and
# stderr together), exactly. Every command must exit 0, so a refusal is shown with || echo.
#   run_session.sh SESSION PROGRAM_DIR WORK
set -euo pipefail
session=$(realpath "$1") bin=$(realpath "$2") work=$3
rm -rf "$work"
mkdir -p "$work"
cd "$work"
export PATH="$bin:$PATH"
failed=0
command=""
expected=""
check() {
  [ -n "$command" ] || return 0
  local got status=0
  got=$(bash -o pipefail -c "$command" 2>&1) || status=$?
  if [ "$status" -ne 0 ]; then
    echo "\$ $command: exit status $status, output:"$'\n'"$got"
    failed=1
  elif [ "$got" != "$expected" ]; then
    echo "\$ $command: printed"$'\n'"$got"$'\n'"instead of"$'\n'"$expected"
    failed=1
  fi
}
while IFS= read -r line || [ -n "$line" ]; do
  if [[ $line == '$ '* ]]; then
    check
    command=${line#'$ '}
    expected=""
  else
    expected+="${expected:+$'\n'}$line"
  fi
done < "$session"
check
[ "$failed" -eq 0 ] && echo "the session printed what it shows"
exit "$failed"
