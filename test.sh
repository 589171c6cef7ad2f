#!/usr/bin/env bash
# Installs what is missing, builds, and runs every test. Non-zero exit on any failure.
#   ./test.sh           the full run (CI): plain suite, ThreadSanitizer, ASan+UBSan, short fuzzing
#   ./test.sh --quick   daily work: the plain build and suite only, slow tests scaled down
set -euo pipefail
cd "$(dirname "$0")"

QUICK=0
case "${1:-}" in
  --quick) QUICK=1 ;;
  "") ;;
  *) echo "usage: $0 [--quick]" >&2; exit 2 ;;
esac

./scripts/install-deps.sh

JOBS=${JOBS:-$(nproc)}
BUILD_DIR=${BUILD_DIR:-build}
# Warnings fail the test builds (not the plain builds a user makes by hand).
CONFIGURE=(-G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVIGILON_WERROR=ON)
if command -v ccache >/dev/null 2>&1; then
  CONFIGURE+=(-DCMAKE_CXX_COMPILER_LAUNCHER=ccache)
fi

cmake -S . -B "$BUILD_DIR" "${CONFIGURE[@]}"
cmake --build "$BUILD_DIR" -j "$JOBS"
if [ "$QUICK" -eq 1 ]; then
  # The slow tests read this and run a smaller number of rounds.
  VIGILON_QUICK=1 ctest --test-dir "$BUILD_DIR" --output-on-failure -j "$JOBS"
  exit 0
fi
ctest --test-dir "$BUILD_DIR" --output-on-failure -j "$JOBS"

# The core suites once more under ThreadSanitizer: the transfer engine's I/O and evaluation
# threads complete checks while the main thread rebuilds and reads the status table, and every
# race there must show (the engine's own tests and the background-check tests run here too). The
# suppressions name only frames of uninstrumented libraries (Qt and the like), never our code.
TSAN_BUILD_DIR=${TSAN_BUILD_DIR:-build-tsan}
cmake -S . -B "$TSAN_BUILD_DIR" "${CONFIGURE[@]}" \
  -DVIGILON_SANITIZE=thread -DVIGILON_BUILD_UI=OFF -DVIGILON_BUILD_BENCH=OFF
cmake --build "$TSAN_BUILD_DIR" -j "$JOBS" --target test_common test_remote_core
# die_after_fork=0: the suites start helper programs (QProcess forks a threaded process).
# The hostile-server tests count the process's threads, time their answers and stream hundreds of
# megabytes; the sanitizer's own thread, slowdown and shadow memory void all three, and they run
# in the plain and ASan stages.
# The tests that start a child process (openssl for a test certificate, VigilonService, a bus
# daemon, Prometheus, the program itself) and then hand work to the transfer engine are left out
# too: after the child starts, the sanitizer no longer sees the engine's mutex hand-over and
# reports every transfer as a race, although the engine's own concurrency tests, which start
# no child, pass here. They run in the plain and ASan stages.
TSAN_CHILD_PROCESS_TESTS='ReportOverHttpsWhateverTheSchemeCase|ValidatesTheXPathAnswerTakenFromTheLivePage'
TSAN_CHILD_PROCESS_TESTS+='|^DesktopNotificationsTest\.|SpeaksTlsToASelfSignedServerWhateverTheSchemeCase'
TSAN_CHILD_PROCESS_TESTS+='|^DownloadURL\.AcceptsAnyCertificate|^PinnedPublicKeyTest\.|^PrometheusScrapeTest\.'
TSAN_CHILD_PROCESS_TESTS+='|^RemoteClientProgramTest\.ConsolePrintsTheTable|^Transport/ServiceChecksTest\.'
TSAN_OPTIONS="suppressions=$PWD/tests/tsan.supp halt_on_error=1 die_after_fork=0" \
  ctest --test-dir "$TSAN_BUILD_DIR" --output-on-failure -j "$JOBS" -L '^(common|remote_core)$' \
  -E "^Hostile(Server|Crowd)Test\.|$TSAN_CHILD_PROCESS_TESTS"

# The whole suite once more under AddressSanitizer and UndefinedBehaviorSanitizer (build-asan),
# then a short run of every fuzz harness (build-fuzz). Any report or crash fails the run.
./scripts/test-asan.sh
./scripts/fuzz-short.sh
