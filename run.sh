#!/usr/bin/env bash
# Runs the remote monitor on a built-in demo: a VigilonService on a free loopback port (HTTPS
# with a self-signed certificate), a local web page, and VigilonRemoteClient (its window when a
# display is set, console mode otherwise)
# watching both. Installs what is missing and builds first. Ctrl-C stops everything it started.
set -euo pipefail
cd "$(dirname "$0")"
ROOT=$PWD
BUILD_DIR=${BUILD_DIR:-build}
DEMO=$ROOT/.run

usage() {
  cat <<USAGE
Usage: ./run.sh [client | --help]

./run.sh client (as root) opens the VigilonClient window on a demo settings file in .run/client/,
with a demo VigilonService that a stand-in systemd manager on a private D-Bus starts and stops
(scripts/run-client-demo.sh); the machine's own services are never touched.

./run.sh alone:

Installs the missing Debian packages (scripts/install-deps.sh), builds VigilonRemoteClient and
VigilonService in $BUILD_DIR/, then starts a demo that lives in .run/ inside the checkout:
  - VigilonService on a free loopback port, over HTTPS with a self-signed certificate
    (settings: .run/service/HarrowfieldVigilon.ini, log: .run/service.log),
  - a local web page (.run/www/status.html, served by python3 on a free loopback port),
  - VigilonRemoteClient with the demo settings file .run/Settings.xml, watching the service and
    the page (a code check and an XPath check): its window when DISPLAY or WAYLAND_DISPLAY is
    set, --console otherwise.
In console mode the monitor prints its status table at start and whenever a row changes, and each
tray notification. Closing the window or Ctrl-C stops the monitor, the service and the page
server.
Your own ~/.config/VigilonRemoteClient/Settings.xml is never read or written by the demo.

After a first ./run.sh (or ./test.sh) the programs are built; run them yourself:

  The monitor on your own settings (~/.config/VigilonRemoteClient/Settings.xml):
    $BUILD_DIR/remoteclient/app/VigilonRemoteClient --console
    $BUILD_DIR/remoteclient/app/VigilonRemoteClient --check-once     # one pass, table, exit status
    $BUILD_DIR/remoteclient/app/VigilonRemoteClient --settings PATH --console
    $BUILD_DIR/remoteclient/app/VigilonRemoteClient --help

  The service alone, with a settings file of yours (see $BUILD_DIR/service/VigilonService --help):
    $BUILD_DIR/service/VigilonService --config PATH/HarrowfieldVigilon.ini [--port N]
  for example with the demo's settings (HTTPS, user "demo", password "demo-password"):
    $BUILD_DIR/service/VigilonService --config .run/service/HarrowfieldVigilon.ini --port 8443
  and check it with:
    curl --insecure --user demo:demo-password https://127.0.0.1:8443/Report

Environment: BUILD_DIR (default build), JOBS (parallel build jobs, default all processors).
USAGE
}

case "${1:-}" in
-h | --help)
  usage
  exit 0
  ;;
client)
  exec ./scripts/run-client-demo.sh
  ;;
"") ;;
*)
  echo "run.sh: unknown argument '$1'" >&2
  usage >&2
  exit 2
  ;;
esac

# --- install and build ------------------------------------------------------------------------
./scripts/install-deps.sh
if [ ! -f "$BUILD_DIR/build.ninja" ]; then
  cmake -S . -B "$BUILD_DIR" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo
fi
cmake --build "$BUILD_DIR" -j "${JOBS:-$(nproc)}" --target VigilonRemoteClient VigilonService
CLIENT=$ROOT/$BUILD_DIR/remoteclient/app/VigilonRemoteClient
SERVICE=$ROOT/$BUILD_DIR/service/VigilonService

# --- stop everything on the way out -----------------------------------------------------------
PIDS=()
stop_all() {
  trap - EXIT INT TERM
  for pid in "${PIDS[@]}"; do
    kill -TERM "$pid" 2>/dev/null || true
  done
  for pid in "${PIDS[@]}"; do
    wait "$pid" 2>/dev/null || true
  done
}
trap stop_all EXIT
trap 'stop_all; exit 130' INT
trap 'stop_all; exit 143' TERM

# wait_for_line FILE REGEX PID: the first group of the regex in the file's first matching line.
wait_for_line() {
  local file=$1 regex=$2 pid=$3 value
  for _ in $(seq 1 300); do
    value=$(sed -n -E "s/.*$regex.*/\\1/p" "$file" 2>/dev/null | head -1)
    if [ -n "$value" ]; then
      echo "$value"
      return 0
    fi
    kill -0 "$pid" 2>/dev/null || break
    sleep 0.05
  done
  echo "run.sh: a demo part did not start; its log ($file):" >&2
  cat "$file" >&2
  return 1
}

# --- the demo's files -------------------------------------------------------------------------
mkdir -p "$DEMO/service" "$DEMO/www"
chmod 700 "$DEMO"
if [ ! -s "$DEMO/service/cert.pem" ] || [ ! -s "$DEMO/service/key.pem" ]; then
  openssl req -x509 -newkey rsa:2048 -nodes -days 3650 -subj /CN=127.0.0.1 \
    -keyout "$DEMO/service/key.pem" -out "$DEMO/service/cert.pem" 2>/dev/null
fi
cat >"$DEMO/service/HarrowfieldVigilon.ini" <<INI
[Remote]
Enabled=True
Login=demo
Password=demo-password
UseSSL=True
CertFile=$DEMO/service/cert.pem
KeyFile=$DEMO/service/key.pem
INI
cat >"$DEMO/www/status.html" <<'HTML'
<html><head><title>Vigilon demo page</title></head>
<body><h1>Vigilon demo page</h1><p id="state">All systems normal</p></body></html>
HTML

# --- the service and the page -----------------------------------------------------------------
"$SERVICE" --config "$DEMO/service/HarrowfieldVigilon.ini" --port 0 >"$DEMO/service.log" 2>&1 &
PIDS+=($!)
SERVICE_PORT=$(wait_for_line "$DEMO/service.log" 'Listening on port ([0-9]+)' "${PIDS[-1]}")

python3 -u -m http.server 0 --bind 127.0.0.1 --directory "$DEMO/www" >"$DEMO/www.log" 2>&1 &
PIDS+=($!)
PAGE_PORT=$(wait_for_line "$DEMO/www.log" 'port ([0-9]+)' "${PIDS[-1]}")

# --- the monitor's settings: the service and the page, checked every minute -------------------
SETTINGS=$DEMO/Settings.xml
cat >"$SETTINGS" <<XML
<Options><Servers><ItemDemoService><Active>True</Active><URL>https://127.0.0.1:$SERVICE_PORT</URL><CheckIntervalMinutes>1</CheckIntervalMinutes><Username>demo</Username><Password>demo-password</Password></ItemDemoService></Servers><Sites><ItemDemoPage><Active>True</Active><URL>http://127.0.0.1:$PAGE_PORT/status.html</URL><CheckIntervalMinutes>1</CheckIntervalMinutes><CodeToCheck>Vigilon demo page</CodeToCheck><XPathToCheck>//p[@id='state']/text()</XPathToCheck><AwaitingXMLResponse>All systems normal</AwaitingXMLResponse><Username></Username><Password></Password></ItemDemoPage></Sites></Options>
XML
chmod 600 "$SETTINGS"

echo "Demo: VigilonService on https://127.0.0.1:$SERVICE_PORT (user demo), page on" \
  "http://127.0.0.1:$PAGE_PORT/status.html; settings $SETTINGS. Ctrl-C stops everything."
echo
if [ -n "${DISPLAY:-}" ] || [ -n "${WAYLAND_DISPLAY:-}" ]; then
  MODE=()
else
  MODE=(--console)
fi
"$CLIENT" "${MODE[@]}" --settings "$SETTINGS" &
PIDS+=($!)
wait "${PIDS[-1]}"
