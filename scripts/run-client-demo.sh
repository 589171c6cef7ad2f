#!/usr/bin/env bash
# ./run.sh client: the VigilonClient window on a demo copy of the service settings file, with the
# service control pointed at a stand-in systemd manager on a private D-Bus. The stand-in really
# starts and stops a demo VigilonService, so every button shows its effect; the machine's own
# services are never touched. Everything lives in .run/client/ inside the checkout.
set -euo pipefail
cd "$(dirname "$0")/.."
ROOT=$PWD
BUILD_DIR=${BUILD_DIR:-build}
DEMO=$ROOT/.run/client

if [ "$(id -u)" -ne 0 ]; then
  echo "run.sh client: run it as root (sudo ./run.sh client); VigilonClient would ask for elevation otherwise" >&2
  exit 1
fi

# --- install and build ------------------------------------------------------------------------
./scripts/install-deps.sh
if [ ! -f "$BUILD_DIR/build.ninja" ]; then
  cmake -S . -B "$BUILD_DIR" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo
fi
cmake --build "$BUILD_DIR" -j "${JOBS:-$(nproc)}" --target VigilonClient VigilonService standin_systemd
SERVICE=$ROOT/$BUILD_DIR/service/VigilonService
STANDIN=$ROOT/$BUILD_DIR/tests/fixtures/standin-systemd/standin_systemd

# --- stop everything on the way out -----------------------------------------------------------
PIDS=()
stop_all() {
  trap - EXIT INT TERM
  # The stand-in's services end with it.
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
  echo "run.sh client: a demo part did not start; its log ($file):" >&2
  cat "$file" >&2
  return 1
}

# --- the demo's files -------------------------------------------------------------------------
mkdir -p "$DEMO/units"
chmod 700 "$ROOT/.run" "$DEMO"
if [ ! -s "$DEMO/cert.pem" ] || [ ! -s "$DEMO/key.pem" ]; then
  openssl req -x509 -newkey rsa:2048 -nodes -days 3650 -subj /CN=127.0.0.1 \
    -keyout "$DEMO/key.pem" -out "$DEMO/cert.pem" 2>/dev/null
fi
# The settings file is found beside the program, so the demo runs a copy of it.
cp "$ROOT/$BUILD_DIR/client/app/VigilonClient" "$DEMO/VigilonClient"
PORT=$(python3 -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')
cat >"$DEMO/HarrowfieldVigilon.ini" <<INI
[Remote]
Enabled=True
Port=$PORT
Login=demo
Password=demo-password
UseSSL=True
CertFile=$DEMO/cert.pem
KeyFile=$DEMO/key.pem
INI
chmod 600 "$DEMO/HarrowfieldVigilon.ini"
cat >"$DEMO/units/Vigilon.service" <<UNIT
[Unit]
Description=Vigilon demo service

[Service]
ExecStart="$SERVICE" --config "$DEMO/HarrowfieldVigilon.ini"

[X-StandIn]
Spawn=yes
LogFile=$DEMO/service.log
UNIT
sed "s#@BUS_PATH@#$DEMO/bus#" tests/fixtures/private-system-bus.conf >"$DEMO/bus.conf"

# --- the private bus, the stand-in manager and the service ------------------------------------
rm -f "$DEMO/bus"
dbus-daemon --config-file="$DEMO/bus.conf" --nofork --print-address >"$DEMO/bus.log" 2>&1 &
PIDS+=($!)
export DBUS_SYSTEM_BUS_ADDRESS
DBUS_SYSTEM_BUS_ADDRESS=$(wait_for_line "$DEMO/bus.log" '(unix:.*)' "${PIDS[-1]}")

"$STANDIN" --unit-dir "$DEMO/units" >"$DEMO/standin.log" 2>&1 &
PIDS+=($!)
wait_for_line "$DEMO/standin.log" '(READY)' "${PIDS[-1]}" >/dev/null

: >"$DEMO/service.log"
"$DEMO/VigilonClient" /StartService
wait_for_line "$DEMO/service.log" 'Listening on port ([0-9]+)' "${PIDS[-1]}" >/dev/null

echo "Demo: VigilonService runs on https://127.0.0.1:$PORT (user demo, password demo-password),"
echo "controlled through a stand-in systemd manager on $DBUS_SYSTEM_BUS_ADDRESS."
echo "Settings: $DEMO/HarrowfieldVigilon.ini; service log: $DEMO/service.log."
echo "Try it: curl --insecure --user demo:demo-password https://127.0.0.1:$PORT/Report"
echo "Closing the window ends the demo."
# The remote page writes its address history, iphist.dat, into the current folder.
cd "$DEMO"
"$DEMO/VigilonClient"
