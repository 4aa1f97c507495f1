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
  if [ -n "${BENCH_MARIADB_OPTS:-}" ]; then
    start_mariadb_with "$BASE/mysql" "$DBPORT" bench benchpw $BENCH_MARIADB_OPTS
  else
    start_mariadb "$BASE/mysql" "$DBPORT" bench benchpw
  fi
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

# start_mariadb_with BASE PORT USER PASSWORD OPTION...: start_mariadb with
# more options for the server.
start_mariadb_with() {
  local base="$1" port="$2" user="$3" pass="$4"
  shift 4
  mkdir -p "$base"
  mariadb-install-db --no-defaults --datadir="$base/db" --user=root \
    --auth-root-authentication-method=normal --skip-test-db >"$base/install.log" 2>&1
  mariadbd --no-defaults --datadir="$base/db" --user=root --socket="$base/mysqld.sock" \
    --port="$port" --bind-address=127.0.0.1 --pid-file="$base/mysqld.pid" \
    --log-error="$base/mysqld.err" --skip-name-resolve --innodb-buffer-pool-size=128M \
    --innodb-flush-log-at-trx-commit=2 --skip-log-bin \
    --character-set-server=utf8mb4 --collation-server=utf8mb4_unicode_ci "$@" >/dev/null 2>&1 &
  for _ in $(seq 1 100); do
    mariadb-admin --no-defaults --socket="$base/mysqld.sock" -uroot ping >/dev/null 2>&1 && break
    sleep 0.2
  done
  mariadb-admin --no-defaults --socket="$base/mysqld.sock" -uroot ping >/dev/null 2>&1 ||
    { log "MariaDB did not start; see $base/mysqld.err"; return 1; }
  db_user "$base" "$user" "$pass"
}

# db_user BASE USER PASSWORD: a database user with every right, over TCP and the socket.
db_user() {
  mariadb --no-defaults --socket="$1/mysqld.sock" -uroot <<SQL
CREATE USER IF NOT EXISTS '$2'@'127.0.0.1' IDENTIFIED BY '$3';
CREATE USER IF NOT EXISTS '$2'@'localhost' IDENTIFIED BY '$3';
GRANT ALL ON *.* TO '$2'@'127.0.0.1';
GRANT ALL ON *.* TO '$2'@'localhost';
FLUSH PRIVILEGES;
SQL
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
