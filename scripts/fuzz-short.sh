#!/usr/bin/env bash
# A short run of every fuzz harness (20 seconds each, two at a time), as part of ./test.sh.
exec "$(dirname "$0")/fuzz-run.sh" "${FUZZ_SECONDS:-20}" "$@"
