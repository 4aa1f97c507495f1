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

BASE="$(mktemp -d /tmp/vdload.XXXXXX)"
DBPORT="$(free_port)"; REDISPORT="$(free_port)"; PORT="$(free_port)"
SERVER_PID=""
cleanup() {
  [ -n "$SERVER_PID" ] && kill -INT "$SERVER_PID" 2>/dev/null && wait "$SERVER_PID" 2>/dev/null || true
  stop_redis "$BASE"; stop_mariadb "$BASE/mysql"; sleep 0.5; rm -rf "$BASE"
}
trap cleanup EXIT

start_mariadb "$BASE/mysql" "$DBPORT" bench benchpw
mariadb --no-defaults --socket="$BASE/mysql/mysqld.sock" -uroot -e "CREATE DATABASE bench CHARACTER SET utf8mb4"
start_redis "$BASE" "$REDISPORT" redispw

WORK="$BASE/work"
mkdir -p "$WORK/config" "$WORK/frontend"
cp -r "$ROOT/migrations" "$ROOT/frontend/dist" "$WORK/" 2>/dev/null || true
mkdir -p "$WORK/frontend/dist" && cp "$ROOT/frontend/dist/index.html" "$WORK/frontend/dist/"
cat >"$WORK/config/config.json" <<JSON
{"SqlSettings":{"DataSource":"bench:benchpw@tcp(127.0.0.1:$DBPORT)/bench","DriverName":"mysql"},
 "RedisSettings":{"Address":"127.0.0.1:$REDISPORT","Password":"redispw"}}
JSON
(cd "$WORK" && exec "$BUILD_DIR/verdane" start --port "$PORT" >"$BASE/server.out" 2>"$BASE/server.err") &
SERVER_PID=$!
for _ in $(seq 1 200); do
  (exec 3<>"/dev/tcp/127.0.0.1/$PORT") 2>/dev/null && break
  sleep 0.1
done

for path in "$@"; do
  echo "== GET $path ($CONNS connections, ${SECS}s)"
  wrk -t "$(nproc)" -c "$CONNS" -d "${SECS}s" --latency "http://127.0.0.1:$PORT$path"
done
