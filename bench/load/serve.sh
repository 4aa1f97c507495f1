#!/usr/bin/env bash
# Starts the built server on a throwaway MariaDB and Redis for load tests and
# runs wrk against it on 127.0.0.1.
#
#   bench/load/serve.sh [-c CONNECTIONS] [-d SECONDS] PATH [PATH...]
#
# Each PATH is loaded in turn (GET) and wrk's summary with latency
# percentiles is printed. The services and the server stop afterwards.
set -euo pipefail
source "$(dirname "$0")/../../scripts/lib/common.sh"
source "$(dirname "$0")/server.sh"

CONNS=64
SECS=10
while getopts "c:d:" opt; do
  case $opt in
    c) CONNS=$OPTARG ;;
    d) SECS=$OPTARG ;;
    *) exit 2 ;;
  esac
done
shift $((OPTIND - 1))
[ $# -gt 0 ] || { echo "usage: $0 [-c N] [-d S] PATH..." >&2; exit 2; }
[ -x "$BUILD_DIR/verdane" ] || { echo "build first: scripts/setup" >&2; exit 1; }

start_bench_server

for path in "$@"; do
  echo "== GET $path ($CONNS connections, ${SECS}s)"
  wrk -t "$(nproc)" -c "$CONNS" -d "${SECS}s" --latency "http://127.0.0.1:$PORT$path"
done
