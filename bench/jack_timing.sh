#!/usr/bin/env bash
# The timing of `qvx play` at a JACK port: steady 16ths at 120 BPM played to
# a recorder through a dummy-driver server of each period, and the p99 and
# largest deviation of the recorded frames from the ideal grid once the
# fixed latency is taken off; then the drift of the last note over a long
# run, counted from the first on the recorder's frame clock.
#
# usage: bench/jack_timing.sh BUILD_DIR [SECONDS] [DRIFT_SECONDS]
#   SECONDS        length of each grid run (default 30)
#   DRIFT_SECONDS  length of the drift run at period 256 (default 180; 0 skips it)
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
build=${1:?usage: $0 BUILD_DIR [SECONDS] [DRIFT_SECONDS]}
seconds=${2:-30}
drift=${3:-180}
tests="$build/tests/integration/play_tests"
[ -x "$tests" ] || { echo "no $tests (build the tests first)" >&2; exit 2; }

run() {  # period seconds
  QVX_GRID_SECONDS=$2 "$root/scripts/jack-dummy" run --period "$1" \
    "$tests" --gtest_filter='QvxPlay.steady_16ths_land_on_their_frames_without_drift' 2>&1 |
    grep -E '^grid:|FAILED|Failure' || true
}

for period in 128 256 1024; do
  echo "== period $period frames ($(awk "BEGIN { printf \"%.2f\", $period / 48 }") ms), $seconds s"
  run "$period" "$seconds"
done
if [ "$drift" -gt 0 ]; then
  echo "== drift over $drift s, period 256"
  run 256 "$drift"
fi
