#!/usr/bin/env bash
# The installed package: `cmake --install` of the build into a temporary prefix, then a program
# outside the tree (tests/outside) built against it twice, through find_package(textrender) and
# through pkg-config, and each build run once with the delivered font.
#   install_check.sh BUILD_DIR FONT [FLAGS]
# FLAGS, for a sanitized build, go to both builds of the outside program, compiling and linking.
# Each run needs a display; without one the builds are still checked and the runs skipped.
set -uo pipefail
HERE=$(cd "$(dirname "$0")" && pwd)
BUILD=$1 FONT=$2 FLAGS=${3:-}
WORK=$(mktemp -d "${TMPDIR:-/tmp}/textrender-install-XXXXXX")
trap 'rm -rf "$WORK"' EXIT
PREFIX=$WORK/prefix
fail() { echo "FAILED: $*" >&2; exit 1; }

cmake --install "$BUILD" --prefix "$PREFIX" >/dev/null || fail "cmake --install"
for f in include/textrender.hpp lib/libtextrender.a lib/cmake/textrender/textrenderConfig.cmake \
         lib/pkgconfig/textrender.pc; do
  [ -f "$PREFIX/$f" ] || fail "not installed: $f"
done

cmake -S "$HERE/outside" -B "$WORK/cm" -DCMAKE_PREFIX_PATH="$PREFIX" -DCMAKE_CXX_FLAGS="$FLAGS" >/dev/null \
  || fail "configuring with find_package(textrender)"
cmake --build "$WORK/cm" >/dev/null || fail "building with find_package(textrender)"

flags=$(PKG_CONFIG_PATH="$PREFIX/lib/pkgconfig" pkg-config --cflags --libs textrender sdl2) \
  || fail "pkg-config textrender"
# shellcheck disable=SC2086
g++ -std=c++20 $FLAGS "$HERE/outside/outside.cpp" -o "$WORK/outside-pc" $flags || fail "building with pkg-config"

status=0
for prog in "$WORK/cm/outside" "$WORK/outside-pc"; do
  out=$("$prog" "$FONT" 2>&1)
  case $? in
  0) grep -q '^outside: ok' <<<"$out" || fail "$prog: $out" ;;
  77) status=77 ;;
  *) fail "$prog: $out" ;;
  esac
done
exit $status
