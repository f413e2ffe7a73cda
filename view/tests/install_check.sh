#!/usr/bin/env bash
# The installed viewer: `cmake --install` of the build into a temporary prefix puts textview,
# its man page and its desktop entry in place, and the installed textview, run from an empty
# folder (it needs no files beside it: its shaders are built in), opens its window and draws.
#   install_check.sh BUILD_DIR X_SHOT
# The run has a private Xvfb, so no other test's window is covered or uncovered by it; without
# Xvfb the files are still checked and the run is skipped (status 77).
set -uo pipefail
HERE=$(cd "$(dirname "$0")" && pwd)
source "$HERE/../../scripts/lib.sh"  # launch_xvfb, stop_xvfb
set +e
BUILD=$1 X_SHOT=$2
WORK=$(mktemp -d "${TMPDIR:-/tmp}/textview-install-XXXXXX")
PID=
trap '[ -z "$PID" ] || kill "$PID" 2>/dev/null; stop_xvfb; rm -rf "$WORK"' EXIT
PREFIX=$WORK/prefix
fail() { echo "FAILED: $*" >&2; exit 1; }

cmake --install "$BUILD" --prefix "$PREFIX" >/dev/null || fail "cmake --install"
for f in bin/textview share/man/man1/textview.1 share/applications/textview.desktop; do
  [ -f "$PREFIX/$f" ] || fail "not installed: $f"
done
[ -x "$PREFIX/bin/textview" ] || fail "bin/textview is not executable"
grep -qx 'Exec=textview %F' "$PREFIX/share/applications/textview.desktop" || fail "desktop entry's Exec"
man -l "$PREFIX/share/man/man1/textview.1" 2>&1 >/dev/null | grep . && fail "the man page has errors"
"$PREFIX/bin/textview" --version | grep -q '^textview ' || fail "--version"

if ! command -v Xvfb >/dev/null || ! launch_xvfb 1280x1024x24; then
  echo "skipped: no Xvfb for the run"
  exit 77
fi
mkdir "$WORK/empty"
printf 'installed\n' >"$WORK/note.txt"
cd "$WORK/empty"
export XDG_CONFIG_HOME="$WORK/config"  # no settings kept from another run
"$PREFIX/bin/textview" "$WORK/note.txt" 2>"$WORK/err" &
PID=$!
for _ in $(seq 100); do
  kill -0 "$PID" 2>/dev/null || fail "textview ended: $(cat "$WORK/err")"
  wid=$(timeout 10 xdotool search --all --onlyvisible --pid "$PID" --name '^note.txt$' 2>/dev/null | head -n1)
  # Drawn: the window holds more than its background, its status line and its scrollbar.
  if [ -n "$wid" ] && timeout 10 "$X_SHOT" "$wid" >"$WORK/shot.ppm" 2>/dev/null &&
     [ "$(od -An -tu1 -v -j 20 "$WORK/shot.ppm" | tr -s ' ' '\n' | grep -c '^2[0-9][0-9]$')" -gt 100 ]; then
    [ -z "$(ls -A "$WORK/empty")" ] || fail "textview wrote into its working folder: $(ls -A "$WORK/empty")"
    echo "installed: bin/textview, its man page and desktop entry; it draws from an empty folder"
    exit 0
  fi
  sleep 0.1
done
fail "the installed textview drew no window: $(cat "$WORK/err")"
