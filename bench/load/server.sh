# Sourced by the load scripts: start_bench_server starts the built server on
# a throwaway MariaDB and Redis under a temporary folder (BASE), sets PORT and
# SERVER_PID, and stops everything when the script exits. Set before the call:
# BENCH_SERVICES_JSON, the text of config/services.json (outside services);
# BENCH_SERVER_SETTINGS, members of config.json's ServerSettings ('"A":1,"B":2');
# BENCH_MAX_CONNECTIONS, its MaxConnections (else the server's default);
# BENCH_SERVER_USER, a user the server runs as (root only): a task limit
# (ulimit -u) then counts the server's threads alone; BENCH_TLS=1, the server
# speaks HTTPS with a certificate made for the run. as_server replaces the
# (sub)shell with a command of the server's, run as that user.

start_bench_server() {
  BUILD_DIR="$(cd "$BUILD_DIR" && pwd)"  # the server starts in a folder of its own
  BASE="$(mktemp -d /tmp/vdload.XXXXXX)"
  DBPORT="$(free_port)"; REDISPORT="$(free_port)"; PORT="$(server_port)"
  SERVER_PID=""
  trap stop_bench_server EXIT

  start_mariadb "$BASE/mysql" "$DBPORT" bench benchpw
  mariadb --no-defaults --socket="$BASE/mysql/mysqld.sock" -uroot -e "CREATE DATABASE bench CHARACTER SET utf8mb4"
  start_redis "$BASE" "$REDISPORT" redispw

  WORK="$BASE/work"
  mkdir -p "$WORK/config" "$WORK/frontend/dist"
  cp -r "$ROOT/migrations" "$WORK/"
  cp "$ROOT/frontend/dist/index.html" "$WORK/frontend/dist/"
  local settings="${BENCH_SERVER_SETTINGS:-}"
  if [ -n "${BENCH_MAX_CONNECTIONS:-}" ]; then settings="${settings:+$settings,}\"MaxConnections\":$BENCH_MAX_CONNECTIONS"; fi
  cat >"$WORK/config/config.json" <<JSON
{"SqlSettings":{"DataSource":"bench:benchpw@tcp(127.0.0.1:$DBPORT)/bench","DriverName":"mysql"},
 "RedisSettings":{"Address":"127.0.0.1:$REDISPORT","Password":"redispw"},
 "ServerSettings":{$settings}}
JSON
  [ -z "${BENCH_SERVICES_JSON:-}" ] || printf '%s\n' "$BENCH_SERVICES_JSON" >"$WORK/config/services.json"
  local tls=()
  if [ "${BENCH_TLS:-}" = 1 ]; then
    openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -days 1 -subj /CN=localhost \
      -keyout "$WORK/key.pem" -out "$WORK/cert.pem" >/dev/null 2>&1
    tls=(--cert cert.pem --key key.pem)
  fi
  if [ -n "${BENCH_SERVER_USER:-}" ]; then
    chmod 755 "$BASE"
    chown -R "$BENCH_SERVER_USER" "$WORK"
  fi
  (cd "$WORK" && as_server "$BUILD_DIR/verdane" start --port "$PORT" "${tls[@]}" >"$BASE/server.out" \
    2>"$BASE/server.err") &
  SERVER_PID=$!
  for _ in $(seq 1 200); do
    (exec 3<>"/dev/tcp/127.0.0.1/$PORT") 2>/dev/null && return 0
    sleep 0.1
  done
  echo "the server did not start:" >&2
  tail -n 5 "$BASE/server.err" >&2
  return 1
}

# A free port below the range the kernel hands out to outgoing connections, so
# that the attackers' own connections cannot take it before the server binds it.
server_port() {
  python3 - <<'PY'
import random, socket
low = int(open("/proc/sys/net/ipv4/ip_local_port_range").read().split()[0])
while True:
    port = random.randrange(10000, max(low, 10001))
    try:
        with socket.socket(socket.AF_INET6) as s:
            s.setsockopt(socket.IPPROTO_IPV6, socket.IPV6_V6ONLY, 0)
            s.bind(("::", port))
        print(port)
        break
    except OSError:
        pass
PY
}

as_server() {
  if [ -n "${BENCH_SERVER_USER:-}" ]; then
    local uid gid
    uid="$(id -u "$BENCH_SERVER_USER")"; gid="$(id -g "$BENCH_SERVER_USER")"
    exec setpriv --reuid="$uid" --regid="$gid" --clear-groups "$@"
  fi
  exec "$@"
}

stop_bench_server() {
  [ -n "${SERVER_PID:-}" ] && kill -INT "$SERVER_PID" 2>/dev/null && wait "$SERVER_PID" 2>/dev/null || true
  stop_redis "$BASE"; stop_mariadb "$BASE/mysql"; sleep 0.5; rm -rf "$BASE"
}
