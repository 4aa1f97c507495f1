#!/usr/bin/env bash
# Generates the data of a company five years in (generate.py) and loads it
# with LOAD DATA into a MariaDB datadir that run.sh reuses:
# $VD_BENCHDATA (default: the checkout's parent folder/benchdata)/volume-s<SCALE>/base.
# The schema is this checkout's migrations, applied by its built server.
#
#   bench/volume/generate.sh [-s SCALE] [-f]     (-f: replace existing data)
#
# Scale 1 (about 3 GB of tables) takes several minutes; -s 0.01 a few seconds.
set -euo pipefail
source "$(dirname "$0")/lib.sh"

SCALE=1
FORCE=0
while getopts "s:f" opt; do
  case $opt in
    s) SCALE=$OPTARG ;;
    f) FORCE=1 ;;
    *) exit 2 ;;
  esac
done
[ -x "$BUILD_DIR/verdane" ] || { echo "build first: scripts/setup" >&2; exit 1; }
DIR="$(vol_dir "$SCALE")"
if [ -f "$DIR/base/READY" ] && [ "$FORCE" = 0 ]; then
  echo "already generated: $DIR/base (-f to replace)"
  exit 0
fi
rm -rf "$DIR/base" "$DIR/tsv"
mkdir -p "$DIR/base" "$DIR/tsv"
RUN="$(mktemp -d /tmp/vdvolgen.XXXXXX)"
DBPORT="$(free_port)"; REDISPORT="$(free_port)"; PORT="$(free_port)"
SERVER_PID=""
cleanup() {
  vol_stop_server
  stop_redis "$RUN"
  mariadb-admin --no-defaults --socket="$RUN/mysqld.sock" -uroot shutdown >/dev/null 2>&1 || true
  rm -rf "$RUN" "$DIR/tsv"
}
trap cleanup EXIT

started=$(date +%s)
echo "writing the tables (scale $SCALE) ..."
/usr/bin/python3 "$(dirname "$0")/generate.py" -s "$SCALE" "$DIR/tsv"

mariadb-install-db --no-defaults --datadir="$DIR/base/db" --user=root \
  --auth-root-authentication-method=normal --skip-test-db >"$RUN/install.log" 2>&1
vol_start_db "$DIR/base/db" "$RUN" "$DBPORT"
VOL_SOCK="$RUN/mysqld.sock"
mariadb --no-defaults --socket="$VOL_SOCK" -uroot <<SQL
CREATE DATABASE bench CHARACTER SET utf8mb4;
CREATE USER 'bench'@'127.0.0.1' IDENTIFIED BY 'benchpw';
CREATE USER 'bench'@'localhost' IDENTIFIED BY 'benchpw';
GRANT ALL ON *.* TO 'bench'@'127.0.0.1';
GRANT ALL ON *.* TO 'bench'@'localhost';
SQL
start_redis "$RUN" "$REDISPORT" redispw
# The server makes the schema; the data goes in without it.
vol_start_server "$ROOT" "$RUN/work" "$PORT" "$DBPORT" "$REDISPORT"
vol_stop_server
echo "loading ..."
vol_sql <"$DIR/tsv/load.sql" >/dev/null
vol_sql -e "SELECT MAX(version) FROM schema_migrations" >"$DIR/base/SCHEMA"
cat >"$DIR/base/READY" <<EOF
scale $SCALE, generated $(date -u +%FT%TZ) from $(git -C "$ROOT" rev-parse --short HEAD) in $(( $(date +%s) - started )) s
EOF
vol_sql -e "SELECT table_name, table_rows, ROUND((data_length + index_length) / 1048576) AS mb
            FROM information_schema.tables WHERE table_schema = 'bench' AND table_rows > 1000 ORDER BY mb DESC" |
  awk -F'\t' '{ printf "  %-34s %10s rows %7s MB\n", $1, $2, $3; total += $3 } END { printf "  %-34s %26s MB\n", "total", total }'
cat "$DIR/base/READY"
