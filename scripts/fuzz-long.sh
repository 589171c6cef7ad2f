#!/usr/bin/env bash
# A long run of every fuzz harness: scripts/fuzz-long.sh [seconds per harness, default 600].
exec "$(dirname "$0")/fuzz-run.sh" "${1:-600}" "${@:2}"
