# Shared by generate.sh and run.sh: where the loaded data lives and how its
# MariaDB starts.
source "$(dirname "${BASH_SOURCE[0]}")/../../scripts/lib/common.sh"

# The loaded data stays between runs outside the checkout, one folder per
# scale: DATA_ROOT/volume-s<scale>/base is the datadir as generated.
DATA_ROOT="${VD_BENCHDATA:-$(dirname "$ROOT")/benchdata}"
POOL="${VD_BENCH_POOL:-2G}"

vol_dir() { echo "$DATA_ROOT/volume-s$1"; }

# vol_ready SCALE TREE...: the data of SCALE is generated and each tree's
# server built; else a line saying what to do, and the script ends.
vol_ready() {
  local scale="$1" tree
  shift
  [ -f "$(vol_dir "$scale")/base/READY" ] ||
    { echo "no data for scale $scale: bench/volume/generate.sh -s $scale" >&2; exit 1; }
  for tree in "$@"; do
    [ -x "$tree/build/verdane" ] || { echo "not built: $tree/build/verdane" >&2; exit 1; }
  done
}

# vol_start_db DATADIR SOCKETDIR PORT: MariaDB over an existing datadir,
# with the performance schema on and a buffer pool of POOL.
vol_start_db() {
  local datadir=$1 run=$2 port=$3
  mkdir -p "$run"
  mariadbd --no-defaults --datadir="$datadir" --user=root --socket="$run/mysqld.sock" \
    --port="$port" --bind-address=127.0.0.1 --pid-file="$run/mysqld.pid" \
    --log-error="$run/mysqld.err" --skip-name-resolve --innodb-buffer-pool-size="$POOL" \
    --innodb-log-file-size=512M --innodb-flush-log-at-trx-commit=2 --skip-log-bin \
    --performance-schema=ON --max-allowed-packet=256M --tmpdir="$run" \
    --character-set-server=utf8mb4 --collation-server=utf8mb4_unicode_ci >/dev/null 2>&1 &
  for _ in $(seq 1 300); do
    mariadb-admin --no-defaults --socket="$run/mysqld.sock" -uroot ping >/dev/null 2>&1 && return 0
    sleep 0.2
  done
  log "MariaDB did not start; see $run/mysqld.err"
  return 1
}

# vol_copy_datadir COPY KEEP: COPY/db, a copy of the generated datadir that a
# run may change; one already there is reused as it is when KEEP is 1.
vol_copy_datadir() {
  local copy=$1 keep=$2
  if [ "$keep" = 1 ] && [ -d "$copy/db" ]; then
    echo "reusing $copy"
  else
    rm -rf "$copy"; mkdir -p "$copy"
    cp -a "$DIR/base/db" "$copy/db"
  fi
}

# vol_stop_db SOCKETDIR: stops the MariaDB of vol_start_db, if it runs.
vol_stop_db() {
  if [ -S "$1/mysqld.sock" ]; then
    mariadb-admin --no-defaults --socket="$1/mysqld.sock" -uroot shutdown >/dev/null 2>&1 || true
  fi
}

vol_sql() { mariadb --no-defaults --socket="$VOL_SOCK" -uroot -N -B bench "$@"; }

# vol_start_server TREE WORK PORT DBPORT REDISPORT [SERVICES_JSON]: the
# tree's built server in WORK (applies the tree's pending migrations before
# it listens); SERVER_PID.
vol_start_server() {
  local tree=$1 work=$2 port=$3 dbport=$4 redisport=$5 services=${6:-}
  mkdir -p "$work/config" "$work/frontend/dist"
  rm -rf "$work/migrations"
  cp -r "$tree/migrations" "$work/"
  cp "$tree/frontend/dist/index.html" "$work/frontend/dist/"
  cat >"$work/config/config.json" <<JSON
{"SqlSettings":{"DataSource":"bench:benchpw@tcp(127.0.0.1:$dbport)/bench","DriverName":"mysql"},
 "RedisSettings":{"Address":"127.0.0.1:$redisport","Password":"redispw"}}
JSON
  [ -n "$services" ] && echo "$services" >"$work/config/services.json"
  (cd "$work" && exec "$tree/build/verdane" start --port "$port" >>"$work/server.out" 2>>"$work/server.err") &
  SERVER_PID=$!
  for _ in $(seq 1 6000); do
    (exec 3<>"/dev/tcp/127.0.0.1/$port") 2>/dev/null && return 0
    kill -0 "$SERVER_PID" 2>/dev/null || break
    sleep 0.1
  done
  log "the server did not start; see $work/server.err"
  return 1
}

vol_stop_server() {
  [ -n "${SERVER_PID:-}" ] || return 0
  kill -INT "$SERVER_PID" 2>/dev/null && wait "$SERVER_PID" 2>/dev/null || true
  SERVER_PID=""
}
