#!/usr/bin/env bash
# Drives the real program on a private Xvfb from a temporary copy of its run folder.
#   program_check.sh memcheck RUN_DIR WM_CLOSE SUPPRESSIONS
#       under valgrind memcheck: start, wait for the first frame, resize a few times, close;
#       fails on any memcheck error (definite leaks included) not suppressed as the system's own.
#   program_check.sh storm RUN_DIR WM_CLOSE [SIZES]
#       resizes the window through SIZES (default 300) sizes, from 1 x 1 to 1200 x 1000, then to
#       640 x 480; the program must stay alive, draw the right final frame and exit 0 on close.
# WM_CLOSE is the tool that sends WM_DELETE_WINDOW. Exit status 77 (skipped) when a needed tool
# is missing.
set -euo pipefail
source "$(dirname "$0")/../scripts/lib.sh"  # launch_xvfb

MODE=${1:?mode}
RUN_DIR=${2:?run folder}
WM_CLOSE=${3:?wm_close}
EXTRA=${4:-}
[ "$MODE" != memcheck ] || EXTRA=$(realpath "$EXTRA")
RUN_DIR=$(realpath "$RUN_DIR")
WM_CLOSE=$(realpath "$WM_CLOSE")

skip() { echo "skipped: $*"; exit 77; }
fail() { echo "FAILED: $*" >&2; exit 1; }

for tool in Xvfb xdotool; do
  command -v "$tool" >/dev/null || skip "$tool is not installed"
done
[ "$MODE" != memcheck ] || command -v valgrind >/dev/null || skip "valgrind is not installed"
CONVERT=$(im_tool convert) || skip "ImageMagick's convert is missing"
# Screenshots come from the project's own x_shot, built beside wm_close: ImageMagick's import
# grabs the server and can stall with the grab held.
X_SHOT="$(dirname "$WM_CLOSE")/x_shot"
[ -x "$X_SHOT" ] || fail "x_shot is not built at $X_SHOT"

OUT_DIR=$(pwd)
WORK=$(mktemp -d "${TMPDIR:-/tmp}/textrender-check-XXXXXX")
XVFB_PID= PID=
cleanup() {
  [ -z "$PID" ] || { kill "$PID" 2>/dev/null || true; wait "$PID" 2>/dev/null || true; }
  [ -z "$XVFB_PID" ] || { kill "$XVFB_PID" 2>/dev/null || true; wait "$XVFB_PID" 2>/dev/null || true; }
  rm -rf "$WORK"
}
trap cleanup EXIT

# A private X server: no other test's window can cover this one in a screenshot.
launch_xvfb 1600x1200x24 || fail "Xvfb did not start"

mkdir "$WORK/run"
cp "$RUN_DIR/textrender" "$RUN_DIR/monospace.ttf" "$RUN_DIR/font_vertshader.glsl" \
   "$RUN_DIR/font_fragshader.glsl" "$WORK/run/"
cd "$WORK/run"

start_program() {
  if [ "$MODE" = memcheck ]; then
    # --keep-debuginfo names the frames of the GL driver, which is unloaded before the leak check.
    valgrind --tool=memcheck --error-exitcode=99 --leak-check=full --errors-for-leak-kinds=definite \
      --keep-debuginfo=yes --num-callers=40 --suppressions="$EXTRA" --gen-suppressions=all \
      --log-file="$WORK/valgrind.log" ./textrender >"$WORK/out.log" 2>&1 &
  else
    # In the sanitized build, LeakSanitizer's exit scan of the whole program crashes on the
    # dynamic TLS of the GL driver Mesa loads, and what it does see leaked lies in that unloaded
    # driver. Memory errors stay fatal; leaks of the whole program are memcheck's job.
    ASAN_OPTIONS="${ASAN_OPTIONS:+$ASAN_OPTIONS:}detect_leaks=0" ./textrender >"$WORK/out.log" 2>&1 &
  fi
  PID=$!
}
# tenths of a second: valgrind makes start-up and each frame far slower
if [ "$MODE" = memcheck ]; then WAIT_STEPS=1200; else WAIT_STEPS=300; fi

alive() { kill -0 "$PID" 2>/dev/null; }
shot() { timeout 10 "$X_SHOT" "$WID" >"$WORK/shot.ppm" 2>/dev/null; }
colours() { "$CONVERT" "$WORK/shot.ppm" -format %k info: 2>/dev/null || echo 0; }

start_program
WID=
for _ in $(seq "$WAIT_STEPS"); do
  alive || fail "the program ended before its window showed: $(cat "$WORK/out.log" "$WORK/valgrind.log" 2>/dev/null)"
  WID=$(xdotool search --all --pid "$PID" --name '^test render$' 2>/dev/null | head -n1 || true)
  [ -n "$WID" ] && shot && [ "$(colours)" -gt 1 ] && break
  WID=
  sleep 0.1
done
[ -n "$WID" ] || fail "no drawn window within $((WAIT_STEPS / 10)) s"
log "window $WID drawn"

# Waits until the window has size WxH and its picture passes check_frame, or fails.
wait_frame() {
  local w=$1 h=$2 why=
  for _ in $(seq "$WAIT_STEPS"); do
    alive || fail "the program died at ${w}x$h"
    if shot && why=$(check_frame "$w" "$h"); then
      return 0
    fi
    sleep 0.1
  done
  "$CONVERT" "$WORK/shot.ppm" "$OUT_DIR/program_check-$MODE.png" 2>/dev/null || true
  fail "final frame at ${w}x$h is wrong: $why (picture kept as $OUT_DIR/program_check-$MODE.png)"
}

# The frame: text in the top-left corner, the rest of the window the clear grey 76,76,76.
TEXT_W=280 TEXT_H=64
check_frame() {
  local w=$1 h=$2 info
  info=$("$CONVERT" "$WORK/shot.ppm" -format '%w %h' info:)
  [ "$info" = "$w $h" ] || { echo "picture is $info"; return 1; }
  info=$("$CONVERT" "$WORK/shot.ppm" -fill 'rgb(76,76,76)' \
         -draw "rectangle 0,0,$((TEXT_W - 1)),$((TEXT_H - 1))" \
         -format '%[fx:round(255*minima)] %[fx:round(255*maxima)]' info:)
  [ "$info" = "76 76" ] || { echo "outside the text: grey levels $info, not only 76"; return 1; }
  # Bright text pixels: both lines (at least 30 rows), a good part of the longer line's width,
  # starting at the window's top-left corner.
  info=$("$CONVERT" "$WORK/shot.ppm" -crop "${TEXT_W}x$TEXT_H+0+0" +repage -threshold 50% \
         -format '%@' info:)
  [[ $info =~ ^([0-9]+)x([0-9]+)\+([0-9]+)\+([0-9]+)$ ]] || { echo "no text ($info)"; return 1; }
  local bw=${BASH_REMATCH[1]} bh=${BASH_REMATCH[2]} bx=${BASH_REMATCH[3]} by=${BASH_REMATCH[4]}
  if [ "$bw" -lt 150 ] || [ "$bh" -lt 30 ] || [ "$bx" -gt 4 ] || [ "$by" -gt 8 ]; then
    echo "text box ${bw}x$bh+$bx+$by"
    return 1
  fi
}

resize() { xdotool windowsize --sync "$WID" "$1" "$2"; }

if [ "$MODE" = memcheck ]; then
  for size in "800 600" "120 90" "1 1" "640 480"; do
    resize $size
    alive || fail "the program died at size $size"
  done
  wait_frame 640 480
else
  COUNT=${EXTRA:-300}
  # Sizes from a fixed linear congruential sequence, with the extremes first. Sent without
  # waiting, so events pile up as in a real drag; every 50th waits for the server's answer.
  sizes=("1 1" "1200 1000" "1 1000" "1200 1")
  s=12345
  while [ ${#sizes[@]} -lt "$COUNT" ]; do
    s=$(( (s * 1103515245 + 12345) % 2147483648 )); w=$(( s % 1200 + 1 ))
    s=$(( (s * 1103515245 + 12345) % 2147483648 )); h=$(( s % 1000 + 1 ))
    sizes+=("$w $h")
  done
  for ((i = 0; i < COUNT; i++)); do
    if (( i % 50 == 49 )); then
      resize ${sizes[i]}
      alive || fail "the program died during the resize storm, at size ${sizes[i]}"
    else
      xdotool windowsize "$WID" ${sizes[i]}
    fi
  done
  resize 640 480
  wait_frame 640 480
  log "$COUNT sizes, then 640x480 drawn right"
fi

"$WM_CLOSE" "$WID" || fail "could not send WM_DELETE_WINDOW"
STATUS=
for _ in $(seq "$WAIT_STEPS"); do
  alive || break
  sleep 0.1
done
alive && fail "the program did not exit within $((WAIT_STEPS / 10)) s of the close request"
STATUS=0
wait "$PID" || STATUS=$?
PID=
if [ "$MODE" = memcheck ]; then
  grep -E 'ERROR SUMMARY|definitely lost' "$WORK/valgrind.log" || true
  if [ "$STATUS" = 99 ]; then
    cat "$WORK/valgrind.log" >&2
    fail "memcheck found errors (log above)"
  fi
fi
[ "$STATUS" = 0 ] || fail "exit status $STATUS after the close request: $(tail -n 20 "$WORK/out.log")"
REDRAWS=$(grep -c '^rendering text' "$WORK/out.log" || true)
log "$REDRAWS redraws"
# Each new size is at least one redraw; far fewer means the storm never reached the program.
[ "$MODE" != storm ] || [ "$REDRAWS" -ge $((COUNT / 2)) ] || fail "only $REDRAWS redraws for $COUNT sizes"
log "exit status 0"
