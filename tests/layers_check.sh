#!/usr/bin/env bash
# The layers, as the README states them, checked in the tree and in the built archives:
#   the core (core/) includes nothing of the program (src/), the engine (lib/) or textview;
#   the engine includes the core's headers and its own, never the program's;
#   textview (view/, its tests apart) includes only the engine's public header and its own;
#   the engine's archives hold no object and no text of the program.
#   layers_check.sh SOURCE_DIR ENGINE_ARCHIVE CORE_ARCHIVE
set -uo pipefail
SRC=$1 ENGINE=$2 CORE=$3
status=0
fail() { echo "FAILED: $*" >&2; status=1; }

names() { for f in "$@"; do basename "$f"; done; }
program_headers=$(names "$SRC"/src/*.hpp)
core_headers=$(names "$SRC"/core/*.hpp)
engine_headers=$(names "$SRC"/lib/*.hpp "$SRC"/lib/include/*.hpp)
view_headers=$(names "$SRC"/view/*.hpp)

# includes FILES...: the quoted includes of the files, one "file: header" a line.
includes() { grep -H -o '^#include "[^"]*"' "$@" | sed 's/#include "\(.*\)"/\1/'; }
# allowed LIST FILE...: fails for each quoted include not in LIST.
allowed() {
  local list=$1; shift
  while IFS=: read -r file header; do
    grep -qx -- "$header" <<<"$list" || fail "$file includes $header"
  done < <(includes "$@")
}

allowed "$core_headers" "$SRC"/core/*.cpp "$SRC"/core/*.hpp
allowed "$core_headers"$'\n'"$engine_headers" "$SRC"/lib/*.cpp "$SRC"/lib/*.hpp "$SRC"/lib/include/*.hpp
allowed "textrender.hpp"$'\n'"$view_headers" "$SRC"/view/*.cpp "$SRC"/view/*.hpp
# No program header may share a name with a header the engine or textview may include.
for h in $program_headers; do
  grep -qx -- "$h" <<<"$core_headers"$'\n'"$engine_headers"$'\n'"$view_headers" &&
    fail "the program's $h has the name of a header of another layer"
done

program_objects=$(for f in "$SRC"/src/*.cpp; do basename "$f" .cpp; done)
for archive in "$ENGINE" "$CORE"; do
  for obj in $(ar t "$archive"); do
    grep -qx -- "${obj%.cpp.o}" <<<"$program_objects" && fail "$archive holds the program's $obj"
  done
  for text in "test render" "./monospace.ttf" "rendering text"; do
    strings "$archive" | grep -qF -- "$text" && fail "$archive holds the program's text '$text'"
  done
done
[ "$status" -eq 0 ] && echo "layers: ok"
exit "$status"
