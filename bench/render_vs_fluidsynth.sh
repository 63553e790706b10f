#!/usr/bin/env bash
# Times `qvx render` of a 24-track General MIDI song (bench/gm_song.py, two
# minutes, nine tracks at a time) against Debian's `fluidsynth -F` rendering
# the same MIDI file with the same SoundFont at the same rate, in the same
# run, and prints both as seconds of music per second of wall time, their
# ratio, and whether the render reaches 50 times real time. Best of N runs
# each, interleaved. Both times include loading the SoundFont.
# usage: render_vs_fluidsynth.sh QVX [RUNS] [SOUNDFONT]
set -euo pipefail
qvx=$1
runs=${2:-5}
sf2=${3:-/usr/share/sounds/sf2/FluidR3_GM.sf2}
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

music=$(/usr/bin/python3 "$here/gm_song.py" "$work/song.mid")
now() { date +%s%N; }
best_qvx=
best_fs=
for ((i = 0; i < runs; i++)); do
  t0=$(now)
  "$qvx" render "$work/song.mid" "$work/qvx.wav" --soundfont "$sf2" --rate 44100 >/dev/null
  t1=$(now)
  fluidsynth -ni -q -r 44100 -F "$work/fluidsynth.wav" "$sf2" "$work/song.mid" >/dev/null 2>&1
  t2=$(now)
  q=$((t1 - t0))
  f=$((t2 - t1))
  [ -z "$best_qvx" ] || [ "$q" -lt "$best_qvx" ] && best_qvx=$q
  [ -z "$best_fs" ] || [ "$f" -lt "$best_fs" ] && best_fs=$f
done
awk -v m="$music" -v q="$best_qvx" -v f="$best_fs" -v n="$runs" 'BEGIN {
  qs = m / (q / 1e9); fs = m / (f / 1e9)
  printf "song: 24 tracks, %.1f s of music, 44100 Hz\n", m
  printf "qvx render: %.2f s (%.1f x real time)   fluidsynth -F: %.2f s (%.1f x real time)   speed qvx/fluidsynth: %.2f (best of %d)\n",
    q / 1e9, qs, f / 1e9, fs, qs / fs, n
  printf "render target 50 x real time: %s\n", (qs >= 50 ? "met" : "NOT met")
}'
