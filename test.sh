#!/usr/bin/env bash
# Installs what is missing, builds, and runs every test. Non-zero exit on any failure.
set -euo pipefail
cd "$(dirname "$0")"

./scripts/install-deps.sh

JOBS=${JOBS:-$(nproc)}
BUILD_DIR=${BUILD_DIR:-build}

cmake -S . -B "$BUILD_DIR" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo
cmake --build "$BUILD_DIR" -j "$JOBS"
ctest --test-dir "$BUILD_DIR" --output-on-failure -j "$JOBS"

# The core suites once more under ThreadSanitizer: checks run on worker threads while the main
# thread rebuilds and reads the status table, and every race there must show. The suppressions
# name only frames of uninstrumented libraries (Qt and the like), never our code.
TSAN_BUILD_DIR=${TSAN_BUILD_DIR:-build-tsan}
cmake -S . -B "$TSAN_BUILD_DIR" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DVIGILON_SANITIZE=thread -DVIGILON_BUILD_UI=OFF -DVIGILON_BUILD_BENCH=OFF
cmake --build "$TSAN_BUILD_DIR" -j "$JOBS" --target test_common test_remote_core
# die_after_fork=0: the suites start helper programs (QProcess forks a threaded process).
# The hostile-server tests count the process's threads and time their answers; the sanitizer's
# own background thread and slowdown void both, and they run in the plain and ASan stages.
TSAN_OPTIONS="suppressions=$PWD/tests/tsan.supp halt_on_error=1 die_after_fork=0" \
  ctest --test-dir "$TSAN_BUILD_DIR" --output-on-failure -j "$JOBS" -L '^(common|remote_core)$' \
  -E '^HostileServerTest\.'

# The whole suite once more under AddressSanitizer and UndefinedBehaviorSanitizer (build-asan),
# then a short run of every fuzz harness (build-fuzz). Any report or crash fails the run.
./scripts/test-asan.sh
./scripts/fuzz-short.sh
