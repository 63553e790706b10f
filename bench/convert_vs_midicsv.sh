#!/usr/bin/env bash
# Times `qvx convert` of a MIDI file (by default the largest valid test file)
# against `midicsv` reading the same file, in the same run, and prints both
# and their ratio. Best of N runs each, interleaved.
# usage: convert_vs_midicsv.sh QVX [FILE] [RUNS]
set -euo pipefail
qvx=$1
file=${2:-}
runs=${3:-7}
if [ -z "$file" ]; then
  root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
  for d in "$root/../shared/testdata" "$root/../../shared/testdata"; do
    [ -f "$d/midi/blackmidi_Pi.mid" ] && file="$d/midi/blackmidi_Pi.mid" && break
  done
fi
[ -f "$file" ] || { echo "no test file found" >&2; exit 2; }
out=$(mktemp --suffix=.mid)
trap 'rm -f "$out"' EXIT

now() { date +%s%N; }
best_qvx=
best_csv=
for ((i = 0; i < runs; i++)); do
  t0=$(now)
  "$qvx" --memory 50 convert "$file" "$out" 2>/dev/null
  t1=$(now)
  midicsv "$file" /dev/null
  t2=$(now)
  q=$((t1 - t0))
  c=$((t2 - t1))
  [ -z "$best_qvx" ] || [ "$q" -lt "$best_qvx" ] && best_qvx=$q
  [ -z "$best_csv" ] || [ "$c" -lt "$best_csv" ] && best_csv=$c
done
printf 'file: %s (%s bytes)\n' "$(basename "$file")" "$(stat -c %s "$file")"
awk -v q="$best_qvx" -v c="$best_csv" -v n="$runs" 'BEGIN {
  printf "qvx convert: %.1f ms   midicsv: %.1f ms   ratio qvx/midicsv: %.2f (best of %d)\n", q / 1e6, c / 1e6, q / c, n
}'
