#!/usr/bin/env bash
# The monitor's window (offscreen) against VigilonService on loopback, each figure printed next to
# a reference measured in the same run and its target:
#
#   start-up  the real VigilonRemoteClient on STARTUP_SERVERS active servers of one service: the
#             time from the start of the process to the first paint of the status table, with
#             every row in it, vs the same program on an empty settings file to its first paint;
#             the two runs taken in turn, RUNS times; the ratio of the medians (target <= 1.5).
#             The program reports the paint itself (VIGILON_BENCH_FIRST_PAINT, see
#             remoteclient/app/WindowProgram.cpp) and ends.
#   stalls    bench_remote_window: WINDOW_SERVERS servers checked every minute, while their first
#   memory    completions stream in: the largest gap between 10 ms timer ticks on the main thread
#             (limit 100 ms) and the peak resident memory (limit 80 MiB), each next to the window
#             on no items.
#
# Usage: bench/remote_window.sh [BUILD_DIR] (default: build). Environment: STARTUP_SERVERS
# (default 10000), WINDOW_SERVERS (default 1000), RUNS (default 7), TLS=1 to check over HTTPS.
# Exits 1 when a target is missed.
set -euo pipefail
export LC_ALL=C

ROOT=$(cd "$(dirname "$0")/.." && pwd)
BUILD_DIR=$(cd "${1:-$ROOT/build}" && pwd)
STARTUP_SERVERS=${STARTUP_SERVERS:-10000}
WINDOW_SERVERS=${WINDOW_SERVERS:-1000}
RUNS=${RUNS:-7}
CLIENT=${CLIENT:-"$BUILD_DIR/remoteclient/app/VigilonRemoteClient"}
SERVICE=${SERVICE:-"$BUILD_DIR/service/VigilonService"}
WINDOW_BENCH=${WINDOW_BENCH:-"$BUILD_DIR/bench/bench_remote_window"}
STARTUP_LIMIT=1.5
# shellcheck source=bench/bench_helpers.sh
source "$ROOT/bench/bench_helpers.sh"
for program in "$CLIENT" "$SERVICE" "$WINDOW_BENCH"; do
  [ -x "$program" ] || { echo "missing $program: build first" >&2; exit 1; }
done
command -v openssl >/dev/null || { echo "missing openssl (scripts/install-deps.sh)" >&2; exit 1; }

begin_bench
# The window runs offscreen, away from the user's own settings and running monitor.
export QT_QPA_PLATFORM=offscreen
export XDG_CONFIG_HOME="$WORK/config" XDG_RUNTIME_DIR="$WORK/runtime"
mkdir -p -m 0700 "$XDG_CONFIG_HOME" "$XDG_RUNTIME_DIR"

openssl req -x509 -newkey rsa:2048 -nodes -keyout "$WORK/key.pem" -out "$WORK/cert.pem" \
  -days 2 -subj /CN=127.0.0.1 2>/dev/null
if [ "${TLS:-0}" = 1 ]; then
  start_service service True
  BASE="https://127.0.0.1:$(cat "$WORK/service.port")"
else
  start_service service False
  BASE="http://127.0.0.1:$(cat "$WORK/service.port")"
fi
missed=0

# --- start-up -----------------------------------------------------------------------------------
# first_paint SETTINGS: "<ms from exec to the first paint> <rows painted>" of one run.
first_paint() {
  local start line paint
  (
    echo "$EPOCHREALTIME" >"$WORK/exec.start"
    VIGILON_BENCH_FIRST_PAINT=1 exec timeout 60 "$CLIENT" --settings "$1"
  ) >"$WORK/paint.out" 2>"$WORK/paint.err" || true
  line=$(grep '^first-paint ' "$WORK/paint.out" || true)
  [ -n "$line" ] || { echo "no first paint reported:" >&2; cat "$WORK/paint.err" >&2; exit 1; }
  start=$(tr -d . <"$WORK/exec.start")
  paint=$(sed -n 's/.*epoch-us=\([0-9]*\).*/\1/p' <<<"$line")
  echo "$(((paint - start) / 1000)) $(sed -n 's/.*rows=\([0-9]*\).*/\1/p' <<<"$line")"
}
items "$BASE" "$STARTUP_SERVERS" 0 | settings "$WORK/startup.xml" True
items "$BASE" 0 0 | settings "$WORK/empty.xml" True
: >"$WORK/startup.runs"
for _ in $(seq 1 "$RUNS"); do
  read -r loaded_ms loaded_rows < <(first_paint "$WORK/startup.xml")
  read -r empty_ms _ < <(first_paint "$WORK/empty.xml")
  if [ "$loaded_rows" -ne "$STARTUP_SERVERS" ]; then
    echo "the first paint showed $loaded_rows rows, not $STARTUP_SERVERS" >&2
    exit 1
  fi
  echo "$loaded_ms $empty_ms" >>"$WORK/startup.runs"
done
loaded_ms=$(cut -d' ' -f1 "$WORK/startup.runs" | median)
empty_ms=$(cut -d' ' -f2 "$WORK/startup.runs" | median)
r=$(ratio "$loaded_ms" "$empty_ms")
echo "start-up to the first paint of the status table, median of $RUNS runs each"
echo "  $STARTUP_SERVERS active servers  ${loaded_ms} ms  ($(cut -d' ' -f1 "$WORK/startup.runs" |
  tr '\n' ' ')ms)"
echo "  empty settings file    ${empty_ms} ms  ($(cut -d' ' -f2 "$WORK/startup.runs" |
  tr '\n' ' ')ms)"
echo "  ratio $r (target <= $STARTUP_LIMIT: $(verdict "$r" "$STARTUP_LIMIT"))"
[ "$(verdict "$r" "$STARTUP_LIMIT")" = met ] || missed=1

# --- stalls and memory --------------------------------------------------------------------------
"$WINDOW_BENCH" "$BASE" "$LOGIN" "$PASSWORD" "$WINDOW_SERVERS" || missed=1

exit "$missed"
