# Shared by bench/answers/times.sh and bench/load/writers.sh: several builds'
# servers at once on one throwaway MariaDB and Redis (bench/auth/lib.sh),
# each in its own folder, on its own port and database user, beside a KPDC
# stand-in that has no new measuring tickets, over the company of
# bench/answers/seed.py.
source "$(dirname "${BASH_SOURCE[0]}")/../auth/lib.sh"
ANSWERS_DIR="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
TOKEN=token-admin-0123456789abcdef  # seed.py's system administrator

# read_builds LABEL=BUILD_DIR...: LABELS and DIRS of the builds given, and
# MIGRATIONS, the migrations every build runs on: those of the last build's
# tree (the source folder its CMakeCache.txt names; this checkout's when it
# names none), so that the newest build given runs on its own schema and the
# others beside it on that one.
read_builds() {
  LABELS=(); DIRS=()
  local b dir
  for b in "$@"; do
    LABELS+=("${b%%=*}")
    dir="$(cd "${b#*=}" && pwd)"
    [ -x "$dir/verdane" ] || { echo "not built: $dir/verdane" >&2; exit 1; }
    DIRS+=("$dir")
  done
  local tree
  tree=$(sed -n 's/^CMAKE_HOME_DIRECTORY:INTERNAL=//p' "${DIRS[-1]}/CMakeCache.txt" 2>/dev/null || true)
  MIGRATIONS="${tree:-$ROOT}/migrations"
  [ -d "$MIGRATIONS" ] || MIGRATIONS="$ROOT/migrations"
}

# start_services TAG: the database (with BENCH_MARIADB_OPTS), Redis and the
# KPDC stand-in; on exit every server started by start_build stops, then they.
start_services() {
  BUILD_DIR="${DIRS[0]}"  # prepare_services checks that a server is built
  prepare_services "$1"
  KPDCPORT="$(free_port)"
  /usr/bin/python3 "$ANSWERS_DIR/../load/kpdc_standin.py" "$KPDCPORT" &
  KPDC_PID=$!
  # Listening before a server's port is drawn, so that no server draws its port.
  for _ in $(seq 1 100); do
    (exec 3<>"/dev/tcp/127.0.0.1/$KPDCPORT") 2>/dev/null && break
    sleep 0.1
  done
  PIDS=(); PORTS=()
  trap stop_all EXIT
}
stop_all() {
  for p in "${PIDS[@]}"; do kill -INT "$p" 2>/dev/null && wait "$p" 2>/dev/null || true; done
  kill "$KPDC_PID" 2>/dev/null || true
  stop_services
}

# start_build I: build I's server in its own folder, port (PORTS[I]) and
# database user (benchI). The first one started applies the migrations.
start_build() {
  local i=$1 work="$BASE/work$1" port
  # Below the ephemeral range, so that no outgoing connection (the server's
  # own to the database as it starts, say) takes it before the server listens.
  while :; do
    port=$((20000 + RANDOM % 10000))
    ss -Htan "( sport = :$port )" | grep -q . || break
  done
  db_user "$BASE/mysql" "bench$i" benchpw
  mkdir -p "$work/config" "$work/frontend/dist"
  cp -r "$MIGRATIONS" "$work/migrations"
  # BENCH_FRONTEND: a folder served as the front end instead of the placeholder page.
  if [ -n "${BENCH_FRONTEND:-}" ]; then
    cp -r "$BENCH_FRONTEND/." "$work/frontend/dist/"
  else
    cp "$ROOT/frontend/dist/index.html" "$work/frontend/dist/"
  fi
  # BENCH_SERVER_SETTINGS: members of config.json's ServerSettings ('"A":1,"B":2').
  cat >"$work/config/config.json" <<JSON
{"SqlSettings":{"DataSource":"bench$i:benchpw@tcp(127.0.0.1:$DBPORT)/bench","DriverName":"mysql"},
 "RedisSettings":{"Address":"127.0.0.1:$REDISPORT","Password":"redispw"},
 "ServerSettings":{${BENCH_SERVER_SETTINGS:-}}}
JSON
  echo "{\"KpdcSettings\":{\"BaseURL\":\"http://127.0.0.1:$KPDCPORT\"}}" >"$work/config/services.json"
  (cd "$work" && exec "${DIRS[$i]}/verdane" start --port "$port" >"$work/server.out" 2>"$work/server.err") &
  PIDS+=($!)
  PORTS+=("$port")
  for _ in $(seq 1 300); do
    (exec 3<>"/dev/tcp/127.0.0.1/$port") 2>/dev/null && return 0
    sleep 0.1
  done
  echo "the server of ${LABELS[$i]} did not start; its last lines (the folder goes on exit):" >&2
  tail -n 20 "$work/server.err" >&2
  exit 1
}

# raise_priority: every thread of the database and of the servers at the
# highest priority (threads made later take their maker's), so that on a
# machine shared with other work they take the processors they need, as on a
# quiet one; the client goes through `nice -n -19` itself.
raise_priority() {
  local p t
  for p in "$(cat "$BASE/mysql/mysqld.pid")" "${PIDS[@]}"; do
    for t in /proc/"$p"/task/*; do renice -n -19 -p "${t##*/}" >/dev/null; done
  done
}

# seed_company ROUTES: seed.py's company with ROUTES routes, after the first
# server has made the schema.
seed_company() {
  echo "filling: seed.py with $1 routes ..."
  local started
  started=$(date +%s)
  /usr/bin/python3 "$ANSWERS_DIR/seed.py" "$1" |
    mariadb --no-defaults --socket="$BASE/mysql/mysqld.sock" -uroot bench >/dev/null
  echo "filled in $(($(date +%s) - started)) s: $(bench_sql "SELECT CONCAT((SELECT COUNT(*) FROM routes), ' routes, ',
    (SELECT COUNT(*) FROM route_cargo), ' cargo, ', (SELECT COUNT(*) FROM route_cargo_assortments), ' cargo lines, ',
    (SELECT COUNT(*) FROM route_cargo_feedback), ' feedback rows')")"
}
