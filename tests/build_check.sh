#!/usr/bin/env bash
# The scripts' build step must report a failed build as failed, and the test command must stop on
# it; otherwise a tree that no longer compiles is tested with the executables of an earlier one.
#   build_check.sh
# Cases, each on a tiny CMake tree of its own (or a stand-in cmake), in a temporary folder:
#   - a tree that compiles: build returns 0 (the control);
#   - a tree with a compile error: build returns non-zero and names the build folder;
#   - a tree that only warns, with TEXTRENDER_WERROR=ON and the project's warning policy: fails;
#   - scripts/test with a cmake whose build step fails: exits non-zero before any test runs.
set -uo pipefail
ROOT=$(cd "$(dirname "$0")/.." && pwd)
WORK=$(mktemp -d "${TMPDIR:-/tmp}/textrender-build-check-XXXXXX")
trap 'rm -rf "$WORK"' EXIT
FAILED=0
fail() { echo "FAILED: $*" >&2; FAILED=1; }

# tree NAME SOURCE: a CMake project in $WORK/NAME of one C++ file whose text is SOURCE, built
# with the project's own warning option, so TEXTRENDER_WERROR means there what it means here.
tree() {
  mkdir -p "$WORK/$1"
  cat >"$WORK/$1/CMakeLists.txt" <<'EOF'
cmake_minimum_required(VERSION 3.25)
project(tiny LANGUAGES CXX)
option(TEXTRENDER_WERROR "" OFF)
add_executable(tiny tiny.cpp)
target_compile_options(tiny PRIVATE -Wall -Wextra $<$<BOOL:${TEXTRENDER_WERROR}>:-Werror>)
EOF
  printf '%s\n' "$2" >"$WORK/$1/tiny.cpp"
}

# run_build NAME [WERROR]: the scripts' build() on tree NAME; prints its output, returns its status.
run_build() {
  BUILD_SOURCE="$WORK/$1" TEXTRENDER_WERROR=${2:-OFF} \
    bash -c 'source "$0/scripts/lib.sh"; build "$1"' "$ROOT" "$WORK/$1/build" 2>&1
}

tree good 'int main() { return 0; }'
tree broken 'int main() { return undeclared_name; }'
tree warns 'int main() { int unused; return 0; }'

out=$(run_build good) || fail "a tree that compiles was reported as failed: $out"
out=$(run_build broken) && fail "a compile error was reported as success: $out"
grep -q "build of $WORK/broken/build failed" <<<"$out" || fail "no failure line for the compile error: $out"
out=$(run_build warns OFF) || fail "a warning failed the build without TEXTRENDER_WERROR: $out"
out=$(run_build warns ON) && fail "a warning passed with TEXTRENDER_WERROR=ON: $out"

# The test command itself, with a stand-in cmake that configures and then fails to build: it must
# stop there, with no test run on whatever an earlier build left behind.
mkdir -p "$WORK/bin"
cat >"$WORK/bin/cmake" <<'EOF'
#!/bin/sh
case " $* " in *" --build "*) echo "stand-in: the build fails" >&2; exit 2 ;; esac
exit 0
EOF
chmod +x "$WORK/bin/cmake"
out=$(PATH="$WORK/bin:$PATH" timeout 120 bash "$ROOT/scripts/test" 2>&1)
status=$?
[ "$status" -ne 0 ] || fail "scripts/test passed with a failing build: $out"
! grep -q '^== tests on' <<<"$out" || fail "scripts/test ran the tests after a failed build: $out"
grep -q 'stand-in: the build fails' <<<"$out" || fail "scripts/test hid the build's error: $out"

[ "$FAILED" -eq 0 ] && echo "build failures are reported and stop the test command"
exit "$FAILED"
