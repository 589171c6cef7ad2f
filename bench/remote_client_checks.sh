#!/usr/bin/env bash
# End-to-end measurements of VigilonRemoteClient --check-once against one VigilonService on
# loopback (HTTPS, self-signed certificate), each next to a reference measured in the same run:
#
#   throughput  N active servers (base URLs with distinct path prefixes): wall time of
#               --check-once vs `curl --parallel --parallel-max 100` fetching the same N report
#               URLs with the same credentials; the ratio (target <= 1.5) and the peak resident
#               memory of the monitor.
#   scale       M active items (servers and sites) complete a --check-once with every row right.
#   startup     --check-once on a settings file of M inactive items vs `xmllint --noout` on the
#               same file (target ratio <= 3).
#
# Usage: bench/remote_client_checks.sh [BUILD_DIR] (default: build). Environment: SERVERS
# (default 1000), SCALE_ITEMS (default 10000), RUNS (best of, default 3).
set -euo pipefail

ROOT=$(cd "$(dirname "$0")/.." && pwd)
BUILD_DIR=$(cd "${1:-$ROOT/build}" && pwd)
SERVERS=${SERVERS:-1000}
SCALE_ITEMS=${SCALE_ITEMS:-10000}
RUNS=${RUNS:-3}
CLIENT=${CLIENT:-"$BUILD_DIR/remoteclient/app/VigilonRemoteClient"}
SERVICE=${SERVICE:-"$BUILD_DIR/service/VigilonService"}
for program in "$CLIENT" "$SERVICE"; do
  [ -x "$program" ] || { echo "missing $program: build first" >&2; exit 1; }
done
for tool in curl xmllint openssl; do
  command -v "$tool" >/dev/null || { echo "missing $tool (scripts/install-deps.sh)" >&2; exit 1; }
done
[ -x /usr/bin/time ] || { echo "missing /usr/bin/time (scripts/install-deps.sh)" >&2; exit 1; }

WORK=$(mktemp -d)
SERVICE_PID=""
cleanup() {
  [ -n "$SERVICE_PID" ] && kill "$SERVICE_PID" 2>/dev/null && wait "$SERVICE_PID" 2>/dev/null
  rm -rf "$WORK"
}
trap cleanup EXIT

LOGIN=monitor
PASSWORD=bench-secret

# --- the service --------------------------------------------------------------------------------
openssl req -x509 -newkey rsa:2048 -nodes -keyout "$WORK/key.pem" -out "$WORK/cert.pem" \
  -days 2 -subj /CN=127.0.0.1 2>/dev/null
cat >"$WORK/HarrowfieldVigilon.ini" <<INI
[Remote]
Enabled=True
Login=$LOGIN
Password=$PASSWORD
UseSSL=True
CertFile=$WORK/cert.pem
KeyFile=$WORK/key.pem
INI
"$SERVICE" --config "$WORK/HarrowfieldVigilon.ini" --port 0 >"$WORK/service.log" 2>&1 &
SERVICE_PID=$!
for _ in $(seq 1 200); do
  grep -q "Listening on port" "$WORK/service.log" && break
  sleep 0.05
done
PORT=$(sed -n 's/.*Listening on port \([0-9]*\).*/\1/p' "$WORK/service.log" | head -1)
[ -n "$PORT" ] || { echo "the service did not start:" >&2; cat "$WORK/service.log" >&2; exit 1; }
BASE="https://127.0.0.1:$PORT"

# --- helpers ------------------------------------------------------------------------------------
# settings FILE SERVERS SITES ACTIVE: a settings file with that many servers of the service (each
# with its own path prefix) and sites (the service's report page, looking for "<CurrentTime>").
settings() {
  local file=$1 servers=$2 sites=$3 active=$4 i
  {
    printf '<Options><Servers>'
    for ((i = 0; i < servers; i++)); do
      printf '<S%d><Active>%s</Active><URL>%s/server%d</URL><CheckIntervalMinutes>10' \
        "$i" "$active" "$BASE" "$i"
      printf '</CheckIntervalMinutes><Username>%s</Username><Password>%s</Password></S%d>' \
        "$LOGIN" "$PASSWORD" "$i"
    done
    printf '</Servers><Sites>'
    for ((i = 0; i < sites; i++)); do
      printf '<W%d><Active>%s</Active><URL>%s/site%d/Report</URL><CheckIntervalMinutes>10' \
        "$i" "$active" "$BASE" "$i"
      printf '</CheckIntervalMinutes><CodeToCheck>&lt;CurrentTime&gt;</CodeToCheck>'
      printf '<Username>%s</Username><Password>%s</Password></W%d>' "$LOGIN" "$PASSWORD" "$i"
    done
    printf '</Sites></Options>'
  } >"$file"
}

now_ns() { date +%s%N; }
# best_of COMMAND...: the shortest wall time of RUNS runs, in milliseconds.
best_of() {
  local best="" start elapsed
  for _ in $(seq 1 "$RUNS"); do
    start=$(now_ns)
    "$@" >/dev/null 2>&1 || true
    elapsed=$((($(now_ns) - start) / 1000000))
    if [ -z "$best" ] || [ "$elapsed" -lt "$best" ]; then best=$elapsed; fi
  done
  echo "$best"
}
ratio() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.2f", (b > 0 ? a / b : 0) }'; }

# --- throughput ---------------------------------------------------------------------------------
settings "$WORK/servers.xml" "$SERVERS" 0 True
: >"$WORK/curl.cfg"
for ((i = 0; i < SERVERS; i++)); do
  printf 'url = "%s/server%d/Report"\noutput = "/dev/null"\n' "$BASE" "$i" >>"$WORK/curl.cfg"
done
check_once() { "$CLIENT" --check-once --settings "$1"; }
curl_all() {
  curl --silent --insecure --user "$LOGIN:$PASSWORD" --parallel --parallel-max 100 \
    --config "$WORK/curl.cfg"
}
# Every row must really hold a report, or the time measured nothing.
rows_ok=$("$CLIENT" --check-once --settings "$WORK/servers.xml" | grep -c 'Physical free' || true)
client_ms=$(best_of check_once "$WORK/servers.xml")
curl_ms=$(best_of curl_all)
/usr/bin/time -f '%M' -o "$WORK/peak" "$CLIENT" --check-once --settings "$WORK/servers.xml" \
  >/dev/null 2>&1 || true
peak_kb=$(tail -1 "$WORK/peak")
echo "throughput: $SERVERS servers, $rows_ok rows with a report"
echo "  VigilonRemoteClient --check-once  ${client_ms} ms (peak RSS ${peak_kb} KB)"
echo "  curl --parallel --parallel-max 100  ${curl_ms} ms"
echo "  ratio $(ratio "$client_ms" "$curl_ms") (target <= 1.5)"

# --- scale --------------------------------------------------------------------------------------
half=$((SCALE_ITEMS / 2))
settings "$WORK/scale.xml" "$half" $((SCALE_ITEMS - half)) True
start=$(now_ns)
set +e
"$CLIENT" --check-once --settings "$WORK/scale.xml" >"$WORK/scale.out" 2>"$WORK/scale.err"
status=$?
set -e
scale_ms=$((($(now_ns) - start) / 1000000))
rows=$(($(wc -l <"$WORK/scale.out") - 1))
servers_ok=$(grep -c $'^Server\t.*Physical free' "$WORK/scale.out" || true)
sites_ok=$(grep -c $'^Site\t.*\tCode found\t' "$WORK/scale.out" || true)
echo "scale: $SCALE_ITEMS active items in ${scale_ms} ms, exit status $status"
echo "  rows $rows, servers with a report $servers_ok, sites with the code $sites_ok"
if [ "$rows" -ne "$SCALE_ITEMS" ] || [ $((servers_ok + sites_ok)) -ne "$SCALE_ITEMS" ] ||
  [ "$status" -ne 0 ]; then
  echo "  FAILED: not every row is right" >&2
  head -5 "$WORK/scale.err" >&2
  grep -v -e 'Physical free' -e 'Code found' "$WORK/scale.out" | head -5 >&2
  exit 1
fi

# --- start-up -----------------------------------------------------------------------------------
settings "$WORK/inactive.xml" "$half" $((SCALE_ITEMS - half)) False
startup_ms=$(best_of check_once "$WORK/inactive.xml")
xmllint_ms=$(best_of xmllint --noout "$WORK/inactive.xml")
echo "startup: $SCALE_ITEMS inactive items ($(stat -c %s "$WORK/inactive.xml") bytes)"
echo "  VigilonRemoteClient --check-once  ${startup_ms} ms"
echo "  xmllint --noout                   ${xmllint_ms} ms"
echo "  ratio $(ratio "$startup_ms" "$xmllint_ms") (target <= 3)"
