#!/usr/bin/env bash
# The front end's files, several builds side by side (bench/answers/builds.sh:
# every build's server running at once on its own port, on one throwaway
# MariaDB and Redis), each serving a front end of the shape of a real one
# (made for the run outside the repository: the index page and 9 assets,
# 3.2 MB, 7 of them over 64 KB) and a static file of 4 MiB. Two loads: a
# page load (GET / and the 9 assets under /static/, one after the other on
# each kept-alive connection, as a browser asks them) and the 4 MiB file
# asked again and again; at each number of readers (connections), and each
# round, each build's server in turn (every other round in the opposite
# order) takes SECONDS of wrk (bench/load/files.lua) while the others are
# idle. The server's processor time (user and system, from /proc) is read
# before and after each run.
#
#   bench/load/files.sh [-d SECONDS] [-n ROUNDS] [-r READERS,...] [-e LOAD,...] LABEL=BUILD_DIR...
#
# e.g. bench/load/files.sh before=/work/base-c48a55d/build after=build
#
# Prints per load and number of readers each build's page loads (or files) a
# second and processor milliseconds per page load (or file), medians of the
# rounds, and their ratios to the first build's; answers of status 400 or
# more and socket errors, where any. -e runs only the loads named (page, file).
set -euo pipefail
source "$(dirname "$0")/../answers/builds.sh"
HERE="$(cd "$(dirname "$0")" && pwd)"

SECONDS_RUN=5
ROUNDS=3
COUNTS=1,64,512
ONLY=""
while getopts "d:n:r:e:" opt; do
  case $opt in
    d) SECONDS_RUN=$OPTARG ;;
    n) ROUNDS=$OPTARG ;;
    r) COUNTS=$OPTARG ;;
    e) ONLY=",$OPTARG," ;;
    *) exit 2 ;;
  esac
done
shift $((OPTIND - 1))
[ $# -gt 0 ] || { echo "usage: $0 [-d SECONDS] [-n ROUNDS] [-r READERS,...] [-e LOAD,...] LABEL=BUILD_DIR..." >&2; exit 2; }
read_builds "$@"
IFS=, read -r -a READERS <<<"$COUNTS"

start_services files
# The front end: files of random bytes of a real front end's sizes.
BENCH_FRONTEND="$BASE/frontend"
PAGE="/"
/usr/bin/python3 - "$BENCH_FRONTEND" <<'PY'
import os, sys
root = sys.argv[1]
sizes = {"assets/app.js": 1_350_000, "assets/vendor.js": 820_000, "assets/app.css": 310_000,
         "assets/fonts/text.woff2": 160_000, "assets/fonts/icons.woff2": 120_000, "assets/map.png": 260_000,
         "assets/logo.png": 96_000, "assets/locale.json": 42_000, "assets/favicon.ico": 15_000,
         "big.bin": 4 << 20}
for name, size in sizes.items():
    os.makedirs(os.path.dirname(os.path.join(root, name)), exist_ok=True)
    with open(os.path.join(root, name), "wb") as f:
        f.write(os.urandom(size))
links = "".join(f'<script src="/static/{n}"></script>\n' for n in sizes if n != "big.bin")
with open(os.path.join(root, "index.html"), "w") as f:
    f.write("<!DOCTYPE html>\n<html><head><meta charset=\"utf-8\"><title>Verdane</title>\n" + links +
            "</head><body><div id=\"app\"></div>" + " " * 1200 + "</body></html>\n")
PY
for f in assets/app.js assets/vendor.js assets/app.css assets/fonts/text.woff2 assets/fonts/icons.woff2 \
  assets/map.png assets/logo.png assets/locale.json assets/favicon.ico; do
  PAGE="$PAGE /static/$f"
done
export BENCH_FRONTEND
# Every reader comes from 127.0.0.1: its connections must not be held to an address's share.
export BENCH_SERVER_SETTINGS='"MaxConnectionsPerAddress":4096,"MaxConnections":4096'
for i in $(seq 0 $((${#DIRS[@]} - 1))); do start_build "$i"; done

ticks() {  # the processor time of build I's server so far, in clock ticks
  awk '{ print $14 + $15 }' "/proc/${PIDS[$1]}/stat"
}
# run I PATHS N SECONDS: the "files ..." line of files.lua, with the server's
# processor time in ticks at its end
run() {
  local t0 t1 line threads=$(($3 < 4 ? $3 : 4))
  t0=$(ticks "$1")
  line=$(FILES_PATHS="$2" wrk -t "$threads" -c "$3" -d "${4}s" --timeout 30s -s "$HERE/files.lua" \
    "http://127.0.0.1:${PORTS[$1]}" | grep '^files ')
  t1=$(ticks "$1")
  echo "$line $((t1 - t0))"
}

RESULTS="$BASE/results"
: >"$RESULTS"
n=${#DIRS[@]}
echo "$SECONDS_RUN s a run, $ROUNDS rounds, builds in turn; load average $(cut -d' ' -f1-3 /proc/loadavg)"
for load in page file; do
  [ -z "$ONLY" ] || [[ "$ONLY" == *",$load,"* ]] || continue
  paths=$PAGE; per=10
  [ "$load" = page ] || { paths=/static/big.bin; per=1; }
  for i in $(seq 0 $((n - 1))); do run "$i" "$paths" 8 1 >/dev/null; done  # warm-up
  for count in "${READERS[@]}"; do
    for round in $(seq 1 "$ROUNDS"); do
      order=$(seq 0 $((n - 1)))
      [ $((round % 2)) = 1 ] || order=$(seq $((n - 1)) -1 0)
      for i in $order; do
        echo "$load $count $round $i ${LABELS[$i]} $per $(run "$i" "$paths" "$count" "$SECONDS_RUN")" >>"$RESULTS"
      done
    done
  done
done
echo "load average after: $(cut -d' ' -f1-3 /proc/loadavg)"
/usr/bin/python3 - "$RESULTS" "$(getconf CLK_TCK)" <<'PY'
import statistics, sys
rows = {}
for line in open(sys.argv[1]):
    load, count, rnd, i, label, per, _, req, non, byt, dur, p50, p99, err, ticks = line.split()
    r = rows.setdefault((load, int(count)), {}).setdefault(int(i), {"label": label, "rates": [], "cpu": [], "bad": 0})
    units = int(req) / int(per)
    r["rates"].append(units / (int(dur) / 1e6))
    r["cpu"].append(int(ticks) / float(sys.argv[2]) * 1000 / max(units, 1))
    r["bad"] += int(non) + int(err)
print("load   readers  build         a second   CPU ms each   ratio (a second, CPU)   refused or failed")
for (load, count), builds in rows.items():
    first = None
    for i in sorted(builds):
        b = builds[i]
        rate, cpu = statistics.median(b["rates"]), statistics.median(b["cpu"])
        first = first or (rate, cpu)
        print(f"{load:6} {count:7}  {b['label']:12} {rate:9.1f}   {cpu:9.2f}     {rate / first[0]:5.2f}x  {cpu / first[1]:5.2f}x"
              f"        {b['bad']}")
PY
