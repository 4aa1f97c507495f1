# Shared by the bench/auth scripts: a throwaway MariaDB and Redis, a working
# folder for the server, and the server itself.
source "$(dirname "${BASH_SOURCE[0]}")/../../scripts/lib/common.sh"

# prepare_services TAG: starts MariaDB and Redis under a fresh folder (BASE)
# and writes the server's working folder (WORK); everything stops on exit.
# BENCH_MARIADB_OPTS, when set, adds options to MariaDB's own (for instance
# --performance-schema=ON, which can only be set at its start).
prepare_services() {
  [ -x "$BUILD_DIR/verdane" ] || { echo "build first: scripts/setup" >&2; exit 1; }
  BASE="$(mktemp -d "/tmp/vd$1.XXXXXX")"
  DBPORT="$(free_port)"; REDISPORT="$(free_port)"; PORT="$(free_port)"
  SERVER_PID=""
  trap stop_services EXIT
  # shellcheck disable=SC2086  # the options are words
  start_mariadb "$BASE/mysql" "$DBPORT" bench benchpw ${BENCH_MARIADB_OPTS:-}
  mariadb --no-defaults --socket="$BASE/mysql/mysqld.sock" -uroot -e "CREATE DATABASE bench CHARACTER SET utf8mb4"
  start_redis "$BASE" "$REDISPORT" redispw

  WORK="$BASE/work"
  mkdir -p "$WORK/config" "$WORK/frontend/dist"
  cp -r "$ROOT/migrations" "$WORK/"
  cp "$ROOT/frontend/dist/index.html" "$WORK/frontend/dist/"
  cat >"$WORK/config/config.json" <<JSON
{"SqlSettings":{"DataSource":"bench:benchpw@tcp(127.0.0.1:$DBPORT)/bench","DriverName":"mysql"},
 "RedisSettings":{"Address":"127.0.0.1:$REDISPORT","Password":"redispw"}}
JSON
}

stop_services() {
  [ -n "$SERVER_PID" ] && kill -INT "$SERVER_PID" 2>/dev/null && wait "$SERVER_PID" 2>/dev/null || true
  stop_redis "$BASE"; stop_mariadb "$BASE/mysql"; sleep 0.5; rm -rf "$BASE"
}

bench_sql() { mariadb --no-defaults --socket="$BASE/mysql/mysqld.sock" -uroot -N -B bench -e "$1"; }

# start_server: runs the server in WORK on PORT and waits until it listens (URL).
start_server() {
  (cd "$WORK" && exec "$BUILD_DIR/verdane" start --port "$PORT" >"$BASE/server.out" 2>"$BASE/server.err") &
  SERVER_PID=$!
  for _ in $(seq 1 200); do
    (exec 3<>"/dev/tcp/127.0.0.1/$PORT") 2>/dev/null && break
    sleep 0.1
  done
  URL="http://127.0.0.1:$PORT"
}
