#!/usr/bin/env bash
# The source report at the volume of five years (the data of bench/volume,
# made once by bench/volume/generate.sh), for the busiest source, through the
# server of each tree given (-t, in the order given; default this checkout),
# one after the other over one copy of the data: one unmeasured answer, then
# the answer time and the time of its first byte (median of REPEATS), its rows
# (and whether they are those of the first tree), and the memory one answer
# holds while its reader stalls (bench/reports/stalled.py with READERS
# readers).
#
#   bench/reports/source_years.sh [-s SCALE] [-n REPEATS] [-m READERS] [-t TREE]... [-k]
#
#   -t TREE  a checkout with a built server (build/verdane) and its
#            migrations. The trees share the copy, and each applies its pending
#            migrations to it: give them oldest schema first.
#   -k       keep the copied datadir (DATA/volume-s<SCALE>/source-years) for the
#            next run (its schema is then that of the last tree)
#
# VD_BENCH_POOL sets the InnoDB buffer pool (2G by default).
set -euo pipefail
source "$(dirname "$0")/../volume/lib.sh"
HERE="$(cd "$(dirname "$0")" && pwd)"

SCALE=1
REPEATS=5
READERS=16
TREES=()
KEEP=0
while getopts "s:n:m:t:k" opt; do
  case $opt in
    s) SCALE=$OPTARG ;;
    n) REPEATS=$OPTARG ;;
    m) READERS=$OPTARG ;;
    t) TREES+=("$(cd "$OPTARG" && pwd)") ;;
    k) KEEP=1 ;;
    *) exit 2 ;;
  esac
done
((${#TREES[@]})) || TREES=("$ROOT")
DIR="$(vol_dir "$SCALE")"
vol_ready "$SCALE" "${TREES[@]}"

TOKEN=benchvolumetoken0123456789abcdef
BUSY_SOURCE=$(printf 'source:0' | md5sum | cut -c1-32)
PATH_OF_REPORT="/api/fendo/reports/source/$BUSY_SOURCE"
RUN="$(mktemp -d /tmp/vdsourceyears.XXXXXX)"
COPY="$DIR/source-years"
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
# The stalled readers' users (bench/reports/stalled.py), administrators.
vol_sql -e "
SET SESSION max_recursive_iterations = 100000;
INSERT IGNORE INTO users (id, email, role, username, name, lastname, timezone, created)
  WITH RECURSIVE seq(n) AS (SELECT 1 UNION ALL SELECT n + 1 FROM seq WHERE n < $READERS)
  SELECT CONCAT('benchuser', n), CONCAT('u', n, '@bench.lv'), 'system_admin', CONCAT('ubench', n), 'Jānis', 'Bērziņš', '{}', 1 FROM seq;
INSERT IGNORE INTO user_tokens (id, token, user_id, role, revoked, created_at, updated_at, deleted_at)
  WITH RECURSIVE seq(n) AS (SELECT 1 UNION ALL SELECT n + 1 FROM seq WHERE n < $READERS)
  SELECT CONCAT('benchstalled', n), CONCAT('benchstalledtoken', LPAD(n, 6, '0')), CONCAT('benchuser', n), '', 0, 1, 1, 0 FROM seq"

median() { sort -n | awk '{ t[NR] = $1 } END { printf "%.3f", t[int((NR + 1) / 2)] }'; }
# Rows of an answer, its total_routes, and whether its rows are those of
# another answer (the same rows in the same order, whatever the member order).
rows_of() {
  /usr/bin/python3 - "$@" <<'PY'
import hashlib, json, sys
def rows(path):
    a = json.load(open(path))
    return a, [hashlib.sha1(json.dumps(r, sort_keys=True).encode()).digest() for r in a["route_cargos"]]
a, mine = rows(sys.argv[1])
same = ""
if len(sys.argv) > 2:
    _, first = rows(sys.argv[2])
    same = ", the rows of the first tree" if mine == first else f", NOT the rows of the first tree ({len(first)} rows)"
print(f"{len(mine)} rows, total_routes {a['total_routes']}{same}")
PY
}

echo "data: $(cat "$DIR/base/READY"); buffer pool $POOL; busiest source $BUSY_SOURCE:" \
  "$(vol_sql -e "SELECT COUNT(DISTINCT rc.route_id), COUNT(*) FROM source_logyards l JOIN route_cargo rc
                 ON rc.logyard_id = l.id AND rc.deleted_at = 0 WHERE l.source_id = '$BUSY_SOURCE'" |
     awk '{ print $1 " routes, " $2 " cargo" }')"
tree_no=0
for tree in "${TREES[@]}"; do
  tree_no=$((tree_no + 1))
  echo
  echo "== $tree ($(git -C "$tree" rev-parse --short HEAD 2>/dev/null || echo '?'))"
  vol_start_server "$tree" "$RUN/work$tree_no" "$PORT" "$DBPORT" "$REDISPORT"
  get() {
    curl -s -m 1800 -o "$RUN/answer$tree_no.json" -w '%{time_starttransfer} %{time_total}\n' \
      -H "Authorization: Bearer $TOKEN" "http://127.0.0.1:$PORT$PATH_OF_REPORT"
  }
  get >/dev/null
  times=$(for _ in $(seq 1 "$REPEATS"); do get; done)
  first=$(echo "$times" | awk '{ print $1 }' | median)
  total=$(echo "$times" | awk '{ print $2 }' | median)
  if [ "$tree_no" = 1 ]; then rows=$(rows_of "$RUN/answer1.json"); else rows=$(rows_of "$RUN/answer$tree_no.json" "$RUN/answer1.json"); fi
  echo "answer: median $total s, first byte $first s (of $REPEATS); $rows"
  /usr/bin/python3 "$HERE/stalled.py" --port "$PORT" --pid "$SERVER_PID" --readers "$READERS" "$PATH_OF_REPORT"
  vol_stop_server
done
