#!/usr/bin/env bash
# pictures_check.sh RUN_DIR X_TOOLS_DIR: the README's pictures still show what the program draws.
# Runs the real program on a private Xvfb from a temporary copy of RUN_DIR, takes its window the
# way scripts/pictures does, and compares the decoded pixels with docs/window.png, and those of
# the "atlas.png" it wrote with docs/atlas.png: sizes and every pixel must agree (file bytes may
# differ). On a mismatch it says which picture and keeps the new one beside the test's output;
# scripts/pictures makes both afresh. Exit status 77 (skipped) when a needed tool is missing.
set -euo pipefail
source "$(dirname "$0")/../scripts/lib.sh"  # launch_xvfb, program_shot

RUN_DIR=$(realpath "${1:?run folder}")
TOOLS=$(realpath "${2:?folder of x_shot and wm_close}")
export X_SHOT="$TOOLS/x_shot" WM_CLOSE="$TOOLS/wm_close"

skip() { echo "skipped: $*"; exit 77; }
for tool in Xvfb xdotool; do
  command -v "$tool" >/dev/null || skip "$tool is not installed"
done
COMPARE=$(im_tool compare) || skip "ImageMagick's compare is missing"

OUT_DIR=$(pwd)
WORK=$(mktemp -d "${TMPDIR:-/tmp}/textrender-pictures-XXXXXX")
trap 'stop_program; stop_xvfb; rm -rf "$WORK"' EXIT
cp "$RUN_DIR/"{textrender,monospace.ttf,font_vertshader.glsl,font_fragshader.glsl} "$WORK"
# The same screen as scripts/pictures: a private server, so no other window covers this one.
launch_xvfb 1280x1024x24 || { echo "FAILED: Xvfb did not start" >&2; exit 1; }
cd "$WORK"
program_shot "$WORK/window.png" >"$WORK/out.log" ||
  { cat "$WORK/out.log"; echo "FAILED: the program did not draw and close cleanly" >&2; exit 1; }

failed=0
for name in window atlas; do
  # AE: the number of pixels that differ at all; compare fails outright on differing sizes.
  diff=$("$COMPARE" -metric AE "$ROOT/docs/$name.png" "$WORK/$name.png" null: 2>&1) && status=0 || status=$?
  if [ "$status" -eq 0 ] && [ "$diff" = 0 ]; then
    echo "docs/$name.png: every pixel as the program draws it"
  else
    cp "$WORK/$name.png" "$OUT_DIR/$name-now.png"
    echo "FAILED: docs/$name.png no longer matches what the program draws ($diff pixels differ);" \
         "the program's picture is $OUT_DIR/$name-now.png; scripts/pictures makes both anew" >&2
    failed=1
  fi
done
exit "$failed"
