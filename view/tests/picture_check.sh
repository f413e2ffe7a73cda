#!/usr/bin/env bash
# picture_check.sh TEXTVIEW X_SHOT: docs/textview.png, the README's picture of the viewer, still
# shows what textview draws: made afresh on a private Xvfb the way scripts/pictures makes it,
# every pixel must agree. On a mismatch the new picture is kept beside the test's output.
# Exit status 77 (skipped) when a needed tool is missing.
set -euo pipefail
HERE=$(cd "$(dirname "$0")" && pwd)
source "$HERE/../../scripts/lib.sh"  # launch_xvfb, stop_xvfb, im_tool
TEXTVIEW=$(realpath "$1") X_SHOT=$(realpath "$2")
for tool in Xvfb xdotool; do
  command -v "$tool" >/dev/null || { echo "skipped: $tool is not installed"; exit 77; }
done
COMPARE=$(im_tool compare) || { echo "skipped: ImageMagick's compare is missing"; exit 77; }
OUT_DIR=$(pwd)
NOW=$(mktemp "${TMPDIR:-/tmp}/textview-picture-XXXXXX.png")
trap 'stop_xvfb; rm -f "$NOW"' EXIT
launch_xvfb 1280x1024x24 || { echo "FAILED: Xvfb did not start" >&2; exit 1; }
"$HERE/picture_shot.sh" "$TEXTVIEW" "$X_SHOT" "$NOW"
diff=$("$COMPARE" -metric AE "$ROOT/docs/textview.png" "$NOW" null: 2>&1) && status=0 || status=$?
if [ "$status" -eq 0 ] && [ "$diff" = 0 ]; then
  echo "docs/textview.png: every pixel as textview draws it"
  exit 0
fi
cp "$NOW" "$OUT_DIR/textview-now.png"
echo "FAILED: docs/textview.png no longer matches what textview draws ($diff pixels differ);" \
     "the new picture is $OUT_DIR/textview-now.png; scripts/pictures makes it anew" >&2
exit 1
