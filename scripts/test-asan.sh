#!/usr/bin/env bash
# The whole test suite built with AddressSanitizer and UndefinedBehaviorSanitizer in build-asan/.
# Any report fails the run. Suppressions cover frames inside Qt only: tests/lsan.supp,
# tests/ubsan.supp.
set -euo pipefail
cd "$(dirname "$0")/.."

JOBS=${JOBS:-$(nproc)}
BUILD_DIR=${ASAN_BUILD_DIR:-build-asan}
started=$SECONDS

cmake -S . -B "$BUILD_DIR" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DVIGILON_SANITIZE=address,undefined -DVIGILON_BUILD_BENCH=OFF -DVIGILON_WERROR=ON \
  $(command -v ccache >/dev/null && echo -DCMAKE_CXX_COMPILER_LAUNCHER=ccache)
cmake --build "$BUILD_DIR" -j "$JOBS"
built=$SECONDS

# Helper programs that the tests start inherit these, so they are checked too.
export ASAN_OPTIONS=detect_leaks=1:detect_stack_use_after_return=0
export LSAN_OPTIONS=suppressions=$PWD/tests/lsan.supp:print_suppressions=0
export UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1:suppressions=$PWD/tests/ubsan.supp
ctest --test-dir "$BUILD_DIR" --output-on-failure -j "$JOBS"

echo "test-asan: built in $((built - started)) s, tests ran in $((SECONDS - built)) s"
