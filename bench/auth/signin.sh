#!/usr/bin/env bash
# Sign-in storm and session-gate load on throwaway MariaDB and Redis.
#
#   bench/auth/signin.sh [-c CONNECTIONS] [-d SECONDS]
#
# Creates 64 users sharing one bcrypt hash at the server's cost, signs all of
# them in at once (timing the storm, and one plain request made during it),
# then runs wrk on GET /api/auth/session with one user's session cookie.
set -euo pipefail
source "$(dirname "$0")/../../scripts/lib/common.sh"

CONNS=64
SECS=10
USERS=64
while getopts "c:d:" opt; do
  case $opt in
    c) CONNS=$OPTARG ;;
    d) SECS=$OPTARG ;;
    *) exit 2 ;;
  esac
done
[ -x "$BUILD_DIR/verdane" ] || { echo "build first: scripts/setup" >&2; exit 1; }

BASE="$(mktemp -d /tmp/vdauth.XXXXXX)"
DBPORT="$(free_port)"; REDISPORT="$(free_port)"; PORT="$(free_port)"
SERVER_PID=""
cleanup() {
  [ -n "$SERVER_PID" ] && kill -INT "$SERVER_PID" 2>/dev/null && wait "$SERVER_PID" 2>/dev/null || true
  stop_redis "$BASE"; stop_mariadb "$BASE/mysql"; sleep 0.5; rm -rf "$BASE"
}
trap cleanup EXIT

start_mariadb "$BASE/mysql" "$DBPORT" bench benchpw
sql() { mariadb --no-defaults --socket="$BASE/mysql/mysqld.sock" -uroot -N -B bench -e "$1"; }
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

# One user made by the command (bcrypt at the server's cost), then copies of it.
(cd "$WORK" && "$BUILD_DIR/verdane" user create --username u0 --email u0@bench.lv --password benchpw \
  --firstname B --lastname U --role system_user 2>/dev/null)
for i in $(seq 1 $((USERS - 1))); do
  sql "INSERT INTO users SELECT MD5('u$i'), 'u$i@bench.lv', role, password, 'u$i', 'u$i', name, lastname, quota,
       photo, timezone, mfa_active, mfa_secret, created, deactivated_at FROM users WHERE username = 'u0'"
done

(cd "$WORK" && exec "$BUILD_DIR/verdane" start --port "$PORT" >"$BASE/server.out" 2>"$BASE/server.err") &
SERVER_PID=$!
for _ in $(seq 1 200); do
  (exec 3<>"/dev/tcp/127.0.0.1/$PORT") 2>/dev/null && break
  sleep 0.1
done

URL="http://127.0.0.1:$PORT"
echo "== $USERS sign-ins at once"
start=$(date +%s.%N)
PIDS=()
for i in $(seq 0 $((USERS - 1))); do
  curl -s -o /dev/null -w "%{http_code}\n" -c "$BASE/cookies.$i" -H 'Content-Type: application/json' \
    -d "{\"email\":\"u$i@bench.lv\",\"password\":\"benchpw\"}" "$URL/api/auth/login" >"$BASE/status.$i" &
  PIDS+=($!)
done
sleep 0.5
echo "GET / during the storm: $(curl -s -o /dev/null -w '%{http_code} in %{time_total}s' "$URL/")"
wait "${PIDS[@]}"
end=$(date +%s.%N)
echo "statuses: $(cat "$BASE"/status.* | sort | uniq -c | tr -s ' \n' ' ')"
echo "storm took $(python3 -c "print(round($end - $start, 2))") s"

COOKIE="$(awk '$6 == "VDAUTH" {print $7}' "$BASE/cookies.0")"
[ -n "$COOKIE" ] || { echo "no session cookie" >&2; exit 1; }
echo "== GET /api/auth/session with a session cookie ($CONNS connections, ${SECS}s)"
wrk -t "$(nproc)" -c "$CONNS" -d "${SECS}s" --latency -H "Cookie: VDAUTH=$COOKIE" "$URL/api/auth/session"
