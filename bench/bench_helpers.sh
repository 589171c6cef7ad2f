# Helpers of the end-to-end bench scripts, sourced by them. The caller sets SERVICE (the
# VigilonService program) and calls begin_bench, which sets WORK (a scratch folder), LOGIN,
# PASSWORD and the array PIDS (processes to end on exit); INTERVAL (minutes between checks,
# default 10) is read when settings are written.

# begin_bench: the scratch folder and the credentials of a run, everything it starts ended on exit,
# and as many descriptors as the hard limit allows (the monitor takes them; so may curl).
begin_bench() {
  WORK=$(mktemp -d)
  PIDS=()
  trap end_bench_processes EXIT
  LOGIN=monitor
  PASSWORD=bench-secret
  ulimit -n "$(ulimit -Hn)"
}

# end_bench_processes: the EXIT trap of the scripts. Ends every process in PIDS and removes WORK.
# A killed process's wait fails; under set -e that must not end the trap before the rest.
end_bench_processes() {
  local pid
  for pid in "${PIDS[@]}"; do
    kill "$pid" 2>/dev/null || true
    wait "$pid" 2>/dev/null || true
  done
  rm -rf "$WORK"
}

# start_service NAME USE_SSL: starts one VigilonService; its port lands in NAME.port.
start_service() {
  local name=$1 ssl=$2 port=""
  cat >"$WORK/$name.ini" <<INI
[Remote]
Enabled=True
Login=$LOGIN
Password=$PASSWORD
UseSSL=$ssl
CertFile=$WORK/cert.pem
KeyFile=$WORK/key.pem
INI
  "$SERVICE" --config "$WORK/$name.ini" --port 0 >"$WORK/$name.log" 2>&1 </dev/null &
  PIDS+=($!)
  for _ in $(seq 1 200); do
    port=$(sed -n 's/.*Listening on port \([0-9]*\).*/\1/p' "$WORK/$name.log" | head -1)
    [ -n "$port" ] && break
    sleep 0.05
  done
  [ -n "$port" ] || { echo "the service did not start:" >&2; cat "$WORK/$name.log" >&2; exit 1; }
  echo "$port" >"$WORK/$name.port"
}

# write_settings FILE ACTIVE: a settings file with the servers and sites read from FILE.items,
# one per line: "S URL" for a server (with the service's credentials), "W URL CODE" for a site.
write_settings() {
  local file=$1 active=$2 kind url code i=0 interval=${INTERVAL:-10}
  {
    printf '<Options><Servers>'
    { grep '^S ' "$file.items" || true; } | while read -r kind url; do
      printf '<S%d><Active>%s</Active><URL>%s</URL><CheckIntervalMinutes>%d' "$i" "$active" "$url" \
        "$interval"
      printf '</CheckIntervalMinutes><Username>%s</Username><Password>%s</Password></S%d>' \
        "$LOGIN" "$PASSWORD" "$i"
      i=$((i + 1))
    done
    printf '</Servers><Sites>'
    { grep '^W ' "$file.items" || true; } | while read -r kind url code; do
      printf '<W%d><Active>%s</Active><URL>%s</URL><CheckIntervalMinutes>%d' "$i" "$active" "$url" \
        "$interval"
      printf '</CheckIntervalMinutes><CodeToCheck>%s</CodeToCheck>' "$code"
      printf '<Username>%s</Username><Password>%s</Password></W%d>' "$LOGIN" "$PASSWORD" "$i"
      i=$((i + 1))
    done
    printf '</Sites></Options>'
  } >"$file"
}
# items BASE SERVERS SITES: item lines for that many servers of one service (each with its own
# path prefix) and sites (the service's report page, looking for "<CurrentTime>").
items() {
  local base=$1 servers=$2 sites=$3 i
  for ((i = 0; i < servers; i++)); do echo "S $base/server$i"; done
  for ((i = 0; i < sites; i++)); do echo "W $base/site$i/Report &lt;CurrentTime&gt;"; done
}
# settings FILE ACTIVE < item lines
settings() {
  cat >"$1.items"
  write_settings "$1" "$2" </dev/null
}

now_ns() { date +%s%N; }
ms_since() { echo $((($(now_ns) - $1) / 1000000)); }
ratio() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.2f", (b > 0 ? a / b : 0) }'; }
# The median of the numbers on standard input, one a line.
median() { sort -g | awk '{ v[NR] = $1 } END { print (NR % 2 ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2) }'; }
# verdict VALUE LIMIT: "met" or "NOT MET" for a figure that must not exceed its limit.
verdict() { awk -v v="$1" -v l="$2" 'BEGIN { print (v <= l ? "met" : "NOT MET") }'; }
