#!/usr/bin/env bash
# picture_shot.sh TEXTVIEW X_SHOT OUT.png: the README's picture of the viewer, made from the real
# program on DISPLAY: view/sample.txt in DejaVu Sans Mono at 16 px, its window as first drawn, saved
# as a PNG without time chunks, so one frame always gives the same file. Used by
# scripts/pictures to make it and by the test that checks it.
set -euo pipefail
TEXTVIEW=$1 X_SHOT=$2 OUT=$3
HERE=$(cd "$(dirname "$0")" && pwd)
CONVERT=$(command -v convert-im6.q16) || { echo "ImageMagick's convert is missing" >&2; exit 77; }
WORK=$(mktemp -d "${TMPDIR:-/tmp}/textview-picture-XXXXXX")
PID=
trap '[ -z "$PID" ] || kill "$PID" 2>/dev/null; rm -rf "$WORK"' EXIT
cp "$HERE/../sample.txt" "$WORK/sample.txt"
cd "$WORK"
export XDG_CONFIG_HOME="$WORK/config"  # no settings kept from another run
"$TEXTVIEW" --font /usr/share/fonts/truetype/dejavu/DejaVuSansMono.ttf --size 16 sample.txt 2>"$WORK/err" &
PID=$!
for _ in $(seq 200); do
  kill -0 "$PID" 2>/dev/null || { echo "textview ended: $(cat "$WORK/err")" >&2; exit 1; }
  wid=$(timeout 10 xdotool search --all --onlyvisible --pid "$PID" --name '^sample.txt$' 2>/dev/null | head -n1 || true)
  if [ -n "$wid" ] && timeout 10 "$X_SHOT" "$wid" >"$WORK/shot.ppm" 2>/dev/null &&
     timeout 10 "$CONVERT" "$WORK/shot.ppm" -strip -define png:exclude-chunks=date,time "$WORK/shot.png" &&
     [ "$(timeout 10 "$CONVERT" "$WORK/shot.png" -format %k info:)" -gt 20 ]; then
    cp "$WORK/shot.png" "$OUT"
    exit 0
  fi
  sleep 0.1
done
echo "textview drew no window: $(cat "$WORK/err")" >&2
exit 1
