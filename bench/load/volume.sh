#!/usr/bin/env bash
# Starts a built server over a copy of the five-year data of bench/volume
# (generate.sh makes it once) and runs the long-answer loads of
# volume_loads.py against it, each on a server started afresh: several
# clients reading one long list or report each, with the server's peak
# memory, threads and the latency of an unrelated signed-in GET.
#
#   bench/load/volume.sh [-s SCALE] [-t TREE] [-k] [LOAD...]    (default: every load)
#
#   -t TREE  a checkout with a built server (build/verdane) and its migrations
#            (default: this checkout)
#   -k       keep the copied datadir (DATA/volume-s<SCALE>/load-<tree folder
#            name>) and reuse it next time instead of copying again
#
# VD_BENCH_POOL sets the InnoDB buffer pool (2G by default).
set -euo pipefail
source "$(dirname "$0")/../volume/lib.sh"

SCALE=1
TREE="$ROOT"
KEEP=0
while getopts "s:t:k" opt; do
  case $opt in
    s) SCALE=$OPTARG ;;
    t) TREE="$(cd "$OPTARG" && pwd)" ;;
    k) KEEP=1 ;;
    *) exit 2 ;;
  esac
done
shift $((OPTIND - 1))
DIR="$(vol_dir "$SCALE")"
[ -f "$DIR/base/READY" ] || { echo "no data for scale $SCALE: bench/volume/generate.sh -s $SCALE" >&2; exit 1; }
[ -x "$TREE/build/verdane" ] || { echo "not built: $TREE/build/verdane" >&2; exit 1; }

TOKEN=benchvolumetoken0123456789abcdef
RUN="$(mktemp -d /tmp/vdvolload.XXXXXX)"
COPY="$DIR/load-$(basename "$TREE")"
SERVER_PID=""
KPDC_PID=""
cleanup() {
  vol_stop_server
  stop_redis "$RUN"
  vol_stop_db "$RUN"
  [ -n "$KPDC_PID" ] && kill "$KPDC_PID" 2>/dev/null || true
  [ "$KEEP" = 1 ] || rm -rf "$COPY"
  rm -rf "$RUN"
}
trap cleanup EXIT

vol_copy_datadir "$COPY" "$KEEP"
DBPORT="$(free_port)"; REDISPORT="$(free_port)"; PORT="$(free_port)"
vol_start_db "$COPY/db" "$RUN" "$DBPORT"
start_redis "$RUN" "$REDISPORT" redispw

# A KPDC stand-in with no new measuring tickets, for the feedback list.
KPDCPORT="$(free_port)"
/usr/bin/python3 "$(dirname "$0")/kpdc_standin.py" "$KPDCPORT" &
KPDC_PID=$!

echo "data: $(cat "$DIR/base/READY"); server $TREE ($(git -C "$TREE" rev-parse --short HEAD 2>/dev/null || echo '?'))"
LOADS=("$@")
((${#LOADS[@]})) || mapfile -t LOADS < <(/usr/bin/python3 "$(dirname "$0")/volume_loads.py" --list)
# Each load on a server started afresh, so that its memory is its own, after
# one unmeasured request of it on another (the database's pages in memory).
for name in "${LOADS[@]}"; do
  for warm in --warm ""; do
    vol_start_server "$TREE" "$RUN/work" "$PORT" "$DBPORT" "$REDISPORT" \
      "{\"KpdcSettings\":{\"BaseURL\":\"http://127.0.0.1:$KPDCPORT\"}}"
    /usr/bin/python3 "$(dirname "$0")/volume_loads.py" --port "$PORT" --pid "$SERVER_PID" --token "$TOKEN" \
      $warm "$name"
    vol_stop_server
  done
done
