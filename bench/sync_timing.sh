#!/usr/bin/env bash
# Thru and clock-slave timing of `qvx play` through JACK, side by side with
# another qvx (a build of before a change): at each period, a dummy-driver
# server runs the two JACK tests that measure them, once with this build's
# qvx and once with the other one.
#   thru:        notes written into qvx's input at random frames by a second
#                client; the latency from each note's frame to its frame at
#                the output, lowest to highest (the spread is the difference)
#   clock slave: 16ths under a master sending clocks at 120, then 140 BPM,
#                then a ramp to 100; the median lag of the notes behind the
#                master's clock and the p99 deviation from the master's grid
#   follow:      (this build only; a build before it cannot follow the JACK
#                transport) quarters under a second client as the transport's
#                master: a start, a stop, a start again across a tempo change
#                and a relocation while rolling; how many frames after the
#                transport reached each note's frame it is heard, and the
#                spread of that over every note
#
# usage: bench/sync_timing.sh BUILD_DIR [OTHER_QVX]
#   OTHER_QVX  the qvx to compare with (for example a build of the commit
#              before the change); without one only this build is measured
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
build=${1:?usage: $0 BUILD_DIR [OTHER_QVX]}
other=${2:-}
tests="$build/tests/integration/sync_tests"
follow_tests="$build/tests/integration/follow_tests"
[ -x "$tests" ] || { echo "no $tests (build the tests first)" >&2; exit 2; }
[ -x "$follow_tests" ] || { echo "no $follow_tests (build the tests first)" >&2; exit 2; }
filter='QvxSync.thru_keeps_the_timing_it_was_played_with:QvxSync.a_clock_slave_plays_on_the_masters_grid_one_period_behind'

measure() {  # period qvx-or-empty [test binary]
  local out
  local binary=${3:-$tests}
  for _ in $(seq 1 60); do
    # The other qvx fails the tests' bounds; its figures are what counts here.
    out=$(QVX_OTHER_BINARY=$2 "$root/scripts/jack-dummy" run --period "$1" "$binary" --gtest_filter="${4:-$filter}" 2>&1 || true)
    # A machine running other servers may refuse a new one for a while.
    if ! grep -q 'Too many servers\|did not start' <<<"$out"; then break; fi
    sleep 5
  done
  grep -E '^(thru|clock slave|follow):' <<<"$out" ||
    echo "  (no figures: $(grep -m1 -E 'Too many servers|did not start|Failure|rror' <<<"$out" || tail -1 <<<"$out"))"
}

for period in 128 256 1024; do
  echo "== period $period frames ($(awk "BEGIN { printf \"%.2f\", $period / 48 }") ms)"
  echo "-- this build"
  measure "$period" ""
  measure "$period" "" "$follow_tests" 'QvxFollow.*'
  if [ -n "$other" ]; then
    echo "-- $other"
    measure "$period" "$other"
  fi
done
