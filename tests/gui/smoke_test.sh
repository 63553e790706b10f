#!/usr/bin/env bash
# The quorvelx binary as a user starts it: on an X server (Xvfb, the xcb
# platform) with a song on the command line, it shows the window, saves a
# picture of it and quits through its Quit command without a save question
# for the unchanged song, exit status 0, settings written. A MIDI file that
# breaks off half way, loaded over that song, leaves it as it was. Without
# a display it says so in one line and exits 1.
# usage: smoke_test.sh QUORVELX QVX MIDI_FILE BROKEN_MIDI_FILE
set -uo pipefail
quorvelx=$1 qvx=$2 midi=$3 broken=$4
work=$(mktemp -d "${TMPDIR:-/tmp}/qvx-smoke.XXXXXX")
trap 'rm -rf "$work"' EXIT
fail() {
  echo "FAIL: $*"
  [ -f "$work/err" ] && sed 's/^/  stderr: /' "$work/err"
  [ -s "$work/xvfb" ] && sed 's/^/  Xvfb: /' "$work/xvfb"
  exit 1
}

command -v Xvfb >/dev/null || { echo "Xvfb is not installed"; exit 77; }
"$qvx" convert "$midi" "$work/song.sng" >/dev/null 2>&1 || fail "qvx could not make the song"
mkdir -p "$work/run" && chmod 700 "$work/run"
# Under LeakSanitizer, the system libraries' own leaks are known and not ours.
export LSAN_OPTIONS="${LSAN_OPTIONS:+$LSAN_OPTIONS:}suppressions=$(dirname "$0")/lsan.supp:print_suppressions=0"
export QUORVEL_SETTINGS="$work/config/QUORVELX.SET" XDG_RUNTIME_DIR="$work/run"

# The X server picks a free display itself and writes its number once it
# accepts connections: a display number chosen before the server starts
# (xvfb-run -a) can be taken by another test's server starting at once.
# -noreset: by default the server resets when its last client leaves and
# drops every connection open at that moment, also one still in its setup;
# the test starts the next quorvelx as soon as one ends, which then met
# "could not connect to display" now and then.
Xvfb -displayfd 3 -screen 0 1280x1024x24 -nolisten tcp -noreset 3>"$work/display" 2>"$work/xvfb" &
xvfb=$!
trap 'kill "$xvfb" 2>/dev/null; wait "$xvfb" 2>/dev/null; rm -rf "$work"' EXIT
for _ in $(seq 200); do
  [ -s "$work/display" ] && break
  kill -0 "$xvfb" 2>/dev/null || break
  sleep 0.1
done
display=$(head -n1 "$work/display" 2>/dev/null)
[ -n "$display" ] || fail "Xvfb did not start"
on_x() { DISPLAY=":$display" QT_QPA_PLATFORM=xcb "$@"; }

on_x "$quorvelx" --self-test "$work/shot.png" "$work/song.sng" >"$work/out" 2>"$work/err"
rc=$?
[ "$rc" -eq 0 ] || fail "exit status $rc"
[ "$(head -c 8 "$work/shot.png" | od -An -tx1 | tr -d ' \n')" = "89504e470d0a1a0a" ] || fail "no PNG picture"
[ "$(stat -c %s "$work/shot.png")" -gt 10000 ] || fail "the picture is nearly empty"
grep -q "Do you want to save" "$work/err" && fail "asked to save an unchanged song"
grep -qi "error\|sanitizer" "$work/err" && fail "errors on stderr"
grep -q "QUORVEL file\|Can't open\|not loaded" "$work/err" && fail "the song did not load"
[ -s "$QUORVEL_SETTINGS" ] || fail "no settings file written"
grep -q "^quorvelx: song song.sng, [1-9][0-9]* tracks with data" "$work/out" || fail "no song in the window"
cp "$work/out" "$work/loaded"

# Load MIDI of a file that breaks off, the erase question answered Yes: the
# failure is said and the song is the one loaded before, unchanged.
cp "$work/song.sng" "$work/song.before"
on_x "$quorvelx" --self-test "$work/shot.png" --open "$broken" "$work/song.sng" >"$work/out" 2>"$work/err"
rc=$?
[ "$rc" -eq 0 ] || fail "over a broken MIDI file: exit status $rc"
grep -q "Erase old song before loading MIDI file?" "$work/err" || fail "the broken MIDI file was not loaded"
grep -q "Loading interrupted" "$work/err" || fail "the broken MIDI file's failure was not said"
grep -q "Do you want to save" "$work/err" && fail "the failed load changed the song"
grep -qi "sanitizer" "$work/err" && fail "errors on stderr"
cmp -s <(grep "^quorvelx: song" "$work/loaded") <(grep "^quorvelx: song" "$work/out") ||
  fail "the song is not the one loaded before: $(grep "^quorvelx: song" "$work/out")"
cmp -s "$work/song.sng" "$work/song.before" || fail "the song file changed"

# The picture of a song at the smallest and the largest zoom, off screen.
for zoom in 1 8; do
  QT_QPA_PLATFORM=offscreen "$quorvelx" --screenshot "$work/zoom$zoom.png" --zoom "$zoom" "$work/song.sng" \
    >"$work/out" 2>"$work/err" || fail "--screenshot at zoom $zoom: exit status $?"
  [ "$(head -c 8 "$work/zoom$zoom.png" | od -An -tx1 | tr -d ' \n')" = "89504e470d0a1a0a" ] || fail "zoom $zoom: no PNG"
done
# PNG width: bytes 16-19 of the header.
width() { od -An -tu1 -j16 -N4 "$1" | awk '{print $1 * 16777216 + $2 * 65536 + $3 * 256 + $4}'; }
[ "$(width "$work/zoom8.png")" -gt "$(( $(width "$work/zoom1.png") * 3 ))" ] || fail "zoom 8 is not larger than zoom 1"

# The mixer and each settings dialog open over the window; a view it does
# not know is a usage error.
for view in mixer midi-setup memory-setup overall-settings internal-recording note-pad; do
  QT_QPA_PLATFORM=offscreen "$quorvelx" --screenshot "$work/$view.png" --view "$view" "$work/song.sng" \
    >"$work/out" 2>"$work/err" || fail "--view $view: exit status $?"
  [ "$(head -c 8 "$work/$view.png" | od -An -tx1 | tr -d ' \n')" = "89504e470d0a1a0a" ] || fail "--view $view: no PNG"
done
QT_QPA_PLATFORM=offscreen "$quorvelx" --screenshot "$work/x.png" --view piano >"$work/out" 2>"$work/err"
[ $? -eq 2 ] || fail "--view piano: not a usage error"

# No display at all: one line, exit 1, no crash.
env -u DISPLAY -u WAYLAND_DISPLAY -u QT_QPA_PLATFORM "$quorvelx" "$work/song.sng" >"$work/out" 2>"$work/err"
rc=$?
[ "$rc" -eq 1 ] || fail "without a display: exit status $rc"
[ "$(wc -l <"$work/err")" -eq 1 ] || fail "without a display: not one line"
grep -q "QT_QPA_PLATFORM=offscreen" "$work/err" && grep -q "qvx" "$work/err" || fail "without a display: the line names neither"
# A display that does not answer.
env -u WAYLAND_DISPLAY -u QT_QPA_PLATFORM DISPLAY=:59999 "$quorvelx" >"$work/out" 2>"$work/err"
rc=$?
[ "$rc" -eq 1 ] || fail "with a dead display: exit status $rc"
echo "smoke test passed"
