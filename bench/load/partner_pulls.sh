#!/usr/bin/env bash
# A partner's token pulling the whole map data many times at once, each pull
# read slowly and asked again as soon as it ends or is refused, while
# newcomers sign in: what the newcomers wait, what colleagues wait, and the
# processor time of the server and of the database. Each build in turn on a
# fresh throwaway MariaDB and Redis over bench/answers/seed.py's company.
#
#   bench/load/partner_pulls.sh [-l LIMIT] [-n PULLS] [-r ROUTES] LABEL=BUILD_DIR...
#
# LIMIT is the server's MaxConnections (128), PULLS the partner's pulls at once
# (LIMIT + 10), ROUTES the routes seeded (20000).
set -euo pipefail
HERE="$(cd "$(dirname "$0")" && pwd)"
LIMIT=128
PULLS=""
ROUTES=20000
while getopts "l:n:r:" opt; do
  case $opt in
    l) LIMIT=$OPTARG ;;
    n) PULLS=$OPTARG ;;
    r) ROUTES=$OPTARG ;;
    *) exit 2 ;;
  esac
done
shift $((OPTIND - 1))
[ $# -gt 0 ] || { echo "usage: $0 [-l LIMIT] [-n PULLS] [-r ROUTES] LABEL=BUILD_DIR..." >&2; exit 2; }
PULLS=${PULLS:-$((LIMIT + 10))}

for build in "$@"; do
  (
    source "$HERE/../answers/builds.sh"
    read_builds "$build"
    BENCH_MARIADB_OPTS="--innodb-buffer-pool-size=512M --max-connections=1000"
    start_services partner-pulls
    # The server with its connection limit (a start whose port was taken meanwhile is tried again).
    work="$BASE/work0"
    db_user "$BASE/mysql" bench0 benchpw
    mkdir -p "$work/config" "$work/frontend/dist"
    cp -r "$MIGRATIONS" "$work/migrations"
    cp "$ROOT/frontend/dist/index.html" "$work/frontend/dist/"
    cat >"$work/config/config.json" <<JSON
{"SqlSettings":{"DataSource":"bench0:benchpw@tcp(127.0.0.1:$DBPORT)/bench","DriverName":"mysql"},
 "RedisSettings":{"Address":"127.0.0.1:$REDISPORT","Password":"redispw"},
 "ServerSettings":{"MaxConnections":$LIMIT}}
JSON
    echo "{\"KpdcSettings\":{\"BaseURL\":\"http://127.0.0.1:$KPDCPORT\"}}" >"$work/config/services.json"
    for attempt in $(seq 1 20); do
      # Below the ephemeral range, so that no outgoing connection (the
      # server's own to the database, say) takes it before the server listens.
      port=$((20000 + RANDOM % 10000))
      if ss -Htan exclude time-wait "( sport = :$port )" | grep -q .; then continue; fi
      (cd "$work" && exec "${DIRS[0]}/verdane" start --port "$port" >"$work/server.out" 2>"$work/server.err") &
      pid=$!
      up=0
      for _ in $(seq 1 300); do
        kill -0 "$pid" 2>/dev/null || break
        (exec 3<>"/dev/tcp/127.0.0.1/$port") 2>/dev/null && { up=1; break; }
        sleep 0.1
      done
      [ $up = 1 ] && break
      kill "$pid" 2>/dev/null || true
    done
    [ "${up:-0}" = 1 ] || { echo "the server of ${LABELS[0]} did not start" >&2; tail -5 "$work/server.err" >&2; exit 1; }
    PIDS+=("$pid")
    seed_company "$ROUTES"
    bench_sql "INSERT INTO federation_access_tokens (id, token, revoked, created_at, updated_at, deleted_at)
               VALUES ('partnerfed0000000000000000000001', 'benchpartnertoken', 0, 2, 2, 0)"
    echo "== ${LABELS[0]} (MaxConnections $LIMIT, $PULLS pulls, load $(cut -d' ' -f1-3 /proc/loadavg))"
    /usr/bin/python3 "$HERE/partner_pulls.py" --port "$port" --pid "$pid" --db-pid "$(cat "$BASE/mysql/mysqld.pid")" \
      --pulls "$PULLS" --token "$TOKEN"
  )
done
