#!/usr/bin/env bash
# Runs the MIDI importer fuzz target for a while, seeded with the shared MIDI
# test files (each once per option set: the first byte picks the options and
# the reader).
# usage: run_midi_import.sh FUZZER TESTDATA_MIDI_DIR SECONDS
set -euo pipefail
fuzzer=$(realpath "$1")
testdata=$2
seconds=${3:-25}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/corpus" "$work/seeds"
i=0
for f in "$testdata"/*; do
  case "$f" in *.md) continue ;; esac
  # Large seeds slow every run down; the big files are loaded by the tests.
  [ "$(stat -c %s "$f")" -le 65536 ] || continue
  for mode in 05 47 02; do
    { printf "\\x$mode"; cat "$f"; } >"$work/seeds/$i-$mode"
  done
  i=$((i + 1))
done
cd "$work"
"$fuzzer" -max_total_time="$seconds" -max_len=65536 -timeout=10 -rss_limit_mb=2048 -print_final_stats=1 \
  corpus seeds 2>&1 | tail -n 60
