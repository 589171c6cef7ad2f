#!/usr/bin/env bash
# End-to-end measurements of VigilonRemoteClient against VigilonService on loopback, each figure
# printed next to its target and, where there is one, next to a reference measured in the same run:
#
#   throughput  N active servers (base URLs with distinct path prefixes), over plain HTTP and over
#               HTTPS: wall time of --check-once vs `curl --parallel --parallel-max 100` fetching
#               the same N report URLs with the same credentials (target ratio <= 1.2), and the
#               peak resident memory of the monitor.
#   scale       M active items (servers and sites) in one --check-once: every row right, and the
#               most threads and open descriptors the process had meanwhile (target <= 16 threads).
#   silent      S peers that accept and never answer, sorted first, plus S healthy servers: in one
#               --console run, the time from start until every healthy row is done (target <= 2 s);
#               in one --check-once run, the total against the total time-out (target <= 1.1x).
#   quit        --console with Q checks in flight on silent peers, ended by SIGTERM: the time until
#               the process has ended (target <= 1 s).
#   endless     8 peers sending endless report bodies and 16 sending endless pages, all at once:
#               the peak resident memory of --check-once (target <= 384 MiB).
#   startup     --check-once on a settings file of M inactive items vs `xmllint --noout` on the
#               same file, the two runs taken in turn, PAIRS times; the median of the pairs'
#               ratios (target <= 3).
#
# Usage: bench/remote_client_checks.sh [BUILD_DIR] (default: build). Environment: SERVERS
# (default 1000), SCALE_ITEMS (default 10000), SILENT (default 200), QUIT_CHECKS (default 1000),
# RUNS (best of, default 3), PAIRS (start-up pairs, default 7).
set -euo pipefail

ROOT=$(cd "$(dirname "$0")/.." && pwd)
BUILD_DIR=$(cd "${1:-$ROOT/build}" && pwd)
SERVERS=${SERVERS:-1000}
SCALE_ITEMS=${SCALE_ITEMS:-10000}
PAIRS=${PAIRS:-7}
SILENT=${SILENT:-200}
QUIT_CHECKS=${QUIT_CHECKS:-1000}
RUNS=${RUNS:-3}
CLIENT=${CLIENT:-"$BUILD_DIR/remoteclient/app/VigilonRemoteClient"}
SERVICE=${SERVICE:-"$BUILD_DIR/service/VigilonService"}
PEERS="$ROOT/bench/raw_peers.py"
# shellcheck source=bench/bench_helpers.sh
source "$ROOT/bench/bench_helpers.sh"
TOTAL_TIMEOUT_S=60 # the monitor's total time-out of a request
for program in "$CLIENT" "$SERVICE"; do
  [ -x "$program" ] || { echo "missing $program: build first" >&2; exit 1; }
done
for tool in curl xmllint openssl python3; do
  command -v "$tool" >/dev/null || { echo "missing $tool (scripts/install-deps.sh)" >&2; exit 1; }
done
[ -x /usr/bin/time ] || { echo "missing /usr/bin/time (scripts/install-deps.sh)" >&2; exit 1; }

begin_bench

# --- the services -------------------------------------------------------------------------------
openssl req -x509 -newkey rsa:2048 -nodes -keyout "$WORK/key.pem" -out "$WORK/cert.pem" \
  -days 2 -subj /CN=127.0.0.1 2>/dev/null
start_service plain False
start_service tls True
PLAIN_PORT=$(cat "$WORK/plain.port")
TLS_PORT=$(cat "$WORK/tls.port")
PLAIN_BASE="http://127.0.0.1:$PLAIN_PORT"
TLS_BASE="https://127.0.0.1:$TLS_PORT"

# --- helpers ------------------------------------------------------------------------------------
# best_of COMMAND...: the shortest wall time of RUNS runs, in milliseconds.
best_of() {
  local best="" start elapsed
  for _ in $(seq 1 "$RUNS"); do
    start=$(now_ns)
    "$@" >/dev/null 2>&1 || true
    elapsed=$(ms_since "$start")
    if [ -z "$best" ] || [ "$elapsed" -lt "$best" ]; then best=$elapsed; fi
  done
  echo "$best"
}
# wall_ms COMMAND...: the wall time of one run, in milliseconds.
wall_ms() {
  local start
  start=$(now_ns)
  "$@" >/dev/null 2>&1 || true
  ms_since "$start"
}
check_once() { "$CLIENT" --check-once --settings "$1"; }
# The rows of the last complete table that --console printed to FILE and that match PATTERN.
last_table_rows() {
  awk 'BEGIN { RS = "" } { table = $0 } END { print table }' "$1" | grep -c -e "$2" || true
}

# --- throughput ---------------------------------------------------------------------------------
throughput() {
  local label=$1 base=$2 rows_ok client_ms curl_ms peak_kb i
  items "$base" "$SERVERS" 0 | settings "$WORK/servers-$label.xml" True
  : >"$WORK/curl-$label.cfg"
  for ((i = 0; i < SERVERS; i++)); do
    printf 'url = "%s/server%d/Report"\noutput = "/dev/null"\n' "$base" "$i" >>"$WORK/curl-$label.cfg"
  done
  curl_all() {
    curl --silent --insecure --user "$LOGIN:$PASSWORD" --parallel --parallel-max 100 \
      --config "$WORK/curl-$label.cfg"
  }
  # Every row must really hold a report, or the time measured nothing.
  rows_ok=$(check_once "$WORK/servers-$label.xml" | grep -c 'Physical free' || true)
  client_ms=$(best_of check_once "$WORK/servers-$label.xml")
  curl_ms=$(best_of curl_all)
  /usr/bin/time -f '%M' -o "$WORK/peak" "$CLIENT" --check-once --settings \
    "$WORK/servers-$label.xml" >/dev/null 2>&1 || true
  peak_kb=$(tail -1 "$WORK/peak")
  echo "throughput over $label: $SERVERS servers, $rows_ok rows with a report"
  echo "  VigilonRemoteClient --check-once    ${client_ms} ms (peak RSS ${peak_kb} KB)"
  echo "  curl --parallel --parallel-max 100  ${curl_ms} ms"
  local r
  r=$(ratio "$client_ms" "$curl_ms")
  echo "  ratio $r (target <= 1.2: $(verdict "$r" 1.2))"
}
throughput "plain HTTP" "$PLAIN_BASE"
throughput HTTPS "$TLS_BASE"

# --- scale --------------------------------------------------------------------------------------
half=$((SCALE_ITEMS / 2))
items "$TLS_BASE" "$half" $((SCALE_ITEMS - half)) | settings "$WORK/scale.xml" True
start=$(now_ns)
"$CLIENT" --check-once --settings "$WORK/scale.xml" >"$WORK/scale.out" 2>"$WORK/scale.err" &
pid=$!
most_threads=0
most_fds=0
while kill -0 "$pid" 2>/dev/null; do
  threads=$(awk '/^Threads:/ { print $2 }' "/proc/$pid/status" 2>/dev/null || echo 0)
  fds=$(ls "/proc/$pid/fd" 2>/dev/null | wc -l)
  [ "${threads:-0}" -gt "$most_threads" ] && most_threads=$threads
  [ "$fds" -gt "$most_fds" ] && most_fds=$fds
  sleep 0.02
done
set +e
wait "$pid"
status=$?
set -e
scale_ms=$(ms_since "$start")
rows=$(($(wc -l <"$WORK/scale.out") - 1))
servers_ok=$(grep -c $'^Server\t.*Physical free' "$WORK/scale.out" || true)
sites_ok=$(grep -c $'^Site\t.*\tCode found\t' "$WORK/scale.out" || true)
echo "scale: $SCALE_ITEMS active items in ${scale_ms} ms, exit status $status"
echo "  rows $rows, servers with a report $servers_ok, sites with the code $sites_ok"
echo "  most threads $most_threads (target <= 16: $(verdict "$most_threads" 16)), most open" \
  "descriptors $most_fds"
if [ "$rows" -ne "$SCALE_ITEMS" ] || [ $((servers_ok + sites_ok)) -ne "$SCALE_ITEMS" ] ||
  [ "$status" -ne 0 ]; then
  echo "  FAILED: not every row is right" >&2
  head -5 "$WORK/scale.err" >&2
  grep -v -e 'Physical free' -e 'Code found' "$WORK/scale.out" | head -5 >&2
  exit 1
fi

# --- peers that never answer --------------------------------------------------------------------
# start_peers SILENT ENDLESS NAME: starts the peers; their "kind port" lines land in NAME.ports.
start_peers() {
  python3 "$PEERS" "$1" "$2" >"$WORK/$3.ports" 2>/dev/null </dev/null &
  PIDS+=($!)
  local want=$(($1 + $2))
  for _ in $(seq 1 200); do
    [ "$(wc -l <"$WORK/$3.ports")" -ge "$want" ] && return
    sleep 0.05
  done
  echo "the peers did not start" >&2
  exit 1
}
start_peers "$SILENT" 0 silent
{
  awk '{ print "S http://127.0.0.1:" $2 "/" }' "$WORK/silent.ports"
  items "$PLAIN_BASE" "$SILENT" 0
} | settings "$WORK/silent.xml" True

start=$(now_ns)
"$CLIENT" --console --settings "$WORK/silent.xml" >"$WORK/silent.out" 2>&1 &
pid=$!
healthy_ms=""
while [ -z "$healthy_ms" ] && [ "$(ms_since "$start")" -lt 30000 ]; do
  if [ "$(last_table_rows "$WORK/silent.out" "$PLAIN_BASE/server.*Physical free")" -ge "$SILENT" ]
  then
    healthy_ms=$(ms_since "$start")
  fi
  sleep 0.02
done
kill -TERM "$pid"
wait "$pid" || true
echo "silent peers: $SILENT peers that never answer sorted before $SILENT healthy servers"
echo "  --console: every healthy row done ${healthy_ms:-never (30 s)} ms after start" \
  "(target <= 2000: $(verdict "${healthy_ms:-999999}" 2000))"
start=$(now_ns)
check_once "$WORK/silent.xml" >"$WORK/silent-once.out" 2>&1 || true
once_ms=$(ms_since "$start")
timed_out=$(grep -c 'timed out' "$WORK/silent-once.out" || true)
healthy_ok=$(grep -c 'Physical free' "$WORK/silent-once.out" || true)
r=$(ratio "$once_ms" $((TOTAL_TIMEOUT_S * 1000)))
echo "  --check-once: ${once_ms} ms, $healthy_ok healthy rows, $timed_out timed out; ${r}x the" \
  "total time-out of ${TOTAL_TIMEOUT_S} s (target <= 1.1: $(verdict "$r" 1.1))"

# --- quitting with checks in flight -------------------------------------------------------------
awk -v n="$QUIT_CHECKS" '{ port[NR] = $2 } END {
  for (i = 0; i < n; i++) print "S http://127.0.0.1:" port[i % NR + 1] "/quit" i }' \
  "$WORK/silent.ports" | settings "$WORK/quit.xml" True
"$CLIENT" --console --settings "$WORK/quit.xml" >/dev/null 2>&1 &
pid=$!
sleep 2
start=$(now_ns)
kill -TERM "$pid"
wait "$pid" || true
quit_ms=$(ms_since "$start")
echo "quit: SIGTERM with $QUIT_CHECKS checks in flight, ended in ${quit_ms} ms" \
  "(target <= 1000: $(verdict "$quit_ms" 1000))"

# --- endless bodies -----------------------------------------------------------------------------
start_peers 0 24 endless
awk 'NR <= 8 { print "S http://127.0.0.1:" $2 } NR > 8 { print "W http://127.0.0.1:" $2 "/page Welcome" }' \
  "$WORK/endless.ports" | settings "$WORK/endless.xml" True
/usr/bin/time -f '%M' -o "$WORK/peak" "$CLIENT" --check-once --settings "$WORK/endless.xml" \
  >"$WORK/endless.out" 2>&1 || true
peak_mib=$(($(tail -1 "$WORK/peak") / 1024))
capped=$(grep -c 'larger than' "$WORK/endless.out" || true)
echo "endless bodies: 8 endless reports and 16 endless pages, $capped rows ended at their cap"
echo "  peak RSS ${peak_mib} MiB (target <= 384: $(verdict "$peak_mib" 384))"

# --- start-up -----------------------------------------------------------------------------------
items "$TLS_BASE" "$half" $((SCALE_ITEMS - half)) | settings "$WORK/inactive.xml" False
# In turn, so that both runs of a pair meet the same load of the machine.
: >"$WORK/pairs"
for _ in $(seq 1 "$PAIRS"); do
  client_ms=$(wall_ms check_once "$WORK/inactive.xml")
  xmllint_ms=$(wall_ms xmllint --noout "$WORK/inactive.xml")
  echo "$client_ms $xmllint_ms $(ratio "$client_ms" "$xmllint_ms")" >>"$WORK/pairs"
done
echo "startup: $SCALE_ITEMS inactive items ($(stat -c %s "$WORK/inactive.xml") bytes), $PAIRS pairs"
echo "  VigilonRemoteClient --check-once  median $(cut -d' ' -f1 "$WORK/pairs" | median) ms"
echo "  xmllint --noout                   median $(cut -d' ' -f2 "$WORK/pairs" | median) ms"
r=$(cut -d' ' -f3 "$WORK/pairs" | median)
echo "  ratio, median of the pairs $r (target <= 3: $(verdict "$r" 3))"
