#!/usr/bin/env bash
# Route deletion at the volume of five years (the data of bench/volume, made
# once by bench/volume/generate.sh), in one run over one copy of the data:
#
# 1. the deletion's statements as they were (each mark of the lines and the
#    feedback an UPDATE with an IN subquery) and as they are (the route's cargo
#    ids read first, then the rows of those ids), on the same routes, each
#    deletion in a transaction that is rolled back: time and rows examined;
# 2. the other writes found with the same pattern, before this checkout's
#    migrations;
# 3. deletions through the server of each tree (-t, in the order given;
#    default this checkout alone): answers, times, and the server's statements;
# 4. the other writes again, after this checkout's migrations.
#
#   bench/route_delete/delete.sh [-s SCALE] [-n ROUTES] [-t TREE]... [-k]
#
#   -n ROUTES  deletions measured in each part (5)
#   -t TREE    a checkout with a built server whose deletions to measure
#   -k         keep the copied datadir (DATA/volume-s<SCALE>/route-delete) for
#              the next run (the deleted routes stay deleted; others are picked)
#
# The routes deleted are open, live and completed, with at least two cargo
# with lines and feedback; their feedback's KPDC document ids are cleared
# first, so that the deletion withdraws nothing (there is no KPDC service).
# VD_BENCH_POOL sets the InnoDB buffer pool (2G by default).
set -euo pipefail
source "$(dirname "$0")/../volume/lib.sh"

SCALE=1
ROUTES=5
TREES=()
KEEP=0
while getopts "s:n:t:k" opt; do
  case $opt in
    s) SCALE=$OPTARG ;;
    n) ROUTES=$OPTARG ;;
    t) TREES+=("$(cd "$OPTARG" && pwd)") ;;
    k) KEEP=1 ;;
    *) exit 2 ;;
  esac
done
((${#TREES[@]})) || TREES=("$ROOT")
DIR="$(vol_dir "$SCALE")"
vol_ready "$SCALE" "${TREES[@]}" "$ROOT"

TOKEN=benchvolumetoken0123456789abcdef
RUN="$(mktemp -d /tmp/vdroutedelete.XXXXXX)"
COPY="$DIR/route-delete"
SERVER_PID=""
cleanup() {
  vol_stop_server
  stop_redis "$RUN"
  vol_stop_db "$RUN"
  [ "$KEEP" = 1 ] || rm -rf "$COPY"
  rm -rf "$RUN"
}
trap cleanup EXIT

vol_copy_datadir "$COPY" "$KEEP"
DBPORT="$(free_port)"; REDISPORT="$(free_port)"; PORT="$(free_port)"
vol_start_db "$COPY/db" "$RUN" "$DBPORT"
VOL_SOCK="$RUN/mysqld.sock"
start_redis "$RUN" "$REDISPORT" redispw
st() { /usr/bin/python3 "$(dirname "$0")/statements.py" --socket "$VOL_SOCK" "$@"; }

echo "data: $(cat "$DIR/base/READY"); schema $(vol_sql -e "SELECT MAX(version) FROM schema_migrations")"
echo "routes: $(vol_sql -e "SELECT COUNT(*) FROM routes"), cargo: $(vol_sql -e "SELECT COUNT(*) FROM route_cargo")," \
  "lines: $(vol_sql -e "SELECT COUNT(*) FROM route_cargo_assortments")," \
  "feedback: $(vol_sql -e "SELECT COUNT(*) FROM route_cargo_feedback")"
mapfile -t PICKED < <(st pick $((ROUTES + (ROUTES + 1) * ${#TREES[@]})))

echo; echo "== 1. the deletion's statements, before and after, on the same $ROUTES routes"
st sql "${PICKED[@]:0:ROUTES}"

echo; echo "== 2. the other writes found, before this checkout's migrations"
st others

at=$ROUTES
for tree in "${TREES[@]}"; do
  echo; echo "== 3. deletions through the server of $tree ($(git -C "$tree" rev-parse --short HEAD 2>/dev/null || echo '?'))"
  vol_start_server "$tree" "$RUN/work" "$PORT" "$DBPORT" "$REDISPORT"
  st http --port "$PORT" --token "$TOKEN" --name "$(basename "$tree")" "${PICKED[@]:at:ROUTES + 1}"
  vol_stop_server
  at=$((at + ROUTES + 1))
done

# This checkout's migrations, if no tree above applied them.
vol_start_server "$ROOT" "$RUN/work" "$PORT" "$DBPORT" "$REDISPORT"
vol_stop_server
echo; echo "== 4. the other writes found, after this checkout's migrations (schema $(vol_sql -e "SELECT MAX(version) FROM schema_migrations"))"
st others
