#!/usr/bin/env bash
# cmake --install puts everything where a Linux desktop looks for it, and
# the installed programs run from there (they find their library).
# usage: install_test.sh BUILD_DIR
set -uo pipefail
build=$1
prefix=$(mktemp -d "${TMPDIR:-/tmp}/qvx-install.XXXXXX")
trap 'rm -rf "$prefix"' EXIT
fail() { echo "FAIL: $*"; exit 1; }
cmake --install "$build" --prefix "$prefix" >/dev/null || fail "cmake --install"
for f in bin/quorvelx bin/qvx lib/libqvx_time.so share/quorvel/help/index.html share/quorvel/help/keyboard.html \
         share/applications/quorvel.desktop share/icons/hicolor/scalable/apps/quorvel.svg \
         share/mime/packages/quorvel.xml; do
  [ -e "$prefix/$f" ] || fail "$f not installed"
done
grep -q '^Exec=quorvelx %f' "$prefix/share/applications/quorvel.desktop" || fail "desktop file"
grep -q 'application/x-quorvel-song' "$prefix/share/mime/packages/quorvel.xml" || fail "MIME type"
"$prefix/bin/qvx" --help >/dev/null || fail "installed qvx does not run"
QT_QPA_PLATFORM=offscreen "$prefix/bin/quorvelx" --screenshot "$prefix/shot.png" 2>/dev/null || fail "installed quorvelx does not run"
echo "install test passed"
