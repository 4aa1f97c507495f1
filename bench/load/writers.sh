#!/usr/bin/env bash
# Publishing writes from many writers at once, several builds side by side on
# one database (bench/answers/builds.sh: seed.py's company with ROUTES routes,
# every build's server running at once on its own port, every build on the
# migrations of the last build's tree). Each writer is a user of its own with
# its own session token, writing its own row again and again, so that writers
# wait on nothing of one another's but what the server and the database
# share. A write that changes its row takes two bodies in turn, so that every
# write changes it: a company form renamed (a form of its own, two names) and
# a route patch (a route of its own, read as the first build reads it, its
# notes two texts). A save without change is a row of its own: a cargo's date
# asked again (each writer a cargo of its own route, dated by its first
# write), a company form saved as it stands and a route patch sent as the
# route stands (within a second; the first save of each second stamps the
# row). For every write, number of writers and round, each build's server in
# turn (every other round in the opposite order) takes SECONDS of wrk, one
# connection a thread, a writer a connection (bench/load/writers.lua);
# meanwhile the others are idle.
#
#   bench/load/writers.sh [-d SECONDS] [-n ROUNDS] [-w WRITERS,...] [-r ROUTES] [-e WRITE,...] [-q] LABEL=BUILD_DIR...
#
# e.g. bench/load/writers.sh old=../other-checkout/build new=build
#
# Prints per write and number of writers each build's 2xx writes a second
# and p99 latency (medians of the rounds, and each round's writes a second),
# their ratios to the first build's, the answers that were not 2xx and the
# growth of MariaDB's Table_locks_waited and Innodb_row_lock_waits in each of
# the build's runs; then all of it in one table. -e runs only the writes named
# (form-rename, route-patch, cargo-date-again, form-save, route-save); -q runs the database, the servers
# and wrk at the highest priority (nice -19), as times.sh -q does.
set -euo pipefail
source "$(dirname "$0")/../answers/builds.sh"
HERE="$(cd "$(dirname "$0")" && pwd)"

SECONDS_RUN=5
ROUNDS=3
COUNTS=1,8,32,64
ROUTES=2000
ONLY=""
QUIET=0
while getopts "d:n:w:r:e:q" opt; do
  case $opt in
    d) SECONDS_RUN=$OPTARG ;;
    n) ROUNDS=$OPTARG ;;
    w) COUNTS=$OPTARG ;;
    r) ROUTES=$OPTARG ;;
    e) ONLY=",$OPTARG," ;;
    q) QUIET=1 ;;
    *) exit 2 ;;
  esac
done
shift $((OPTIND - 1))
[ $# -gt 0 ] || {
  echo "usage: $0 [-d SECONDS] [-n ROUNDS] [-w WRITERS,...] [-r ROUTES] [-e WRITE,...] [-q] LABEL=BUILD_DIR..." >&2
  exit 2
}
read_builds "$@"
IFS=, read -r -a WRITERS <<<"$COUNTS"
MOST=$(printf '%s\n' "${WRITERS[@]}" | sort -n | tail -1)

BENCH_MARIADB_OPTS="--innodb-buffer-pool-size=1G --max-connections=1000"
start_services writers
start_build 0
seed_company "$ROUTES"
for i in $(seq 1 $((${#DIRS[@]} - 1))); do start_build "$i"; done
CLIENT_NICE=()
if [ "$QUIET" = 1 ]; then
  raise_priority
  CLIENT_NICE=(nice -n -19)
fi

# The writers: users with every right, each with a session token of its own.
{
  echo "INSERT INTO users (id, email, role, username, name, lastname, timezone, created) VALUES"
  for w in $(seq 0 $((MOST - 1))); do
    printf "('writer%02d', 'writer%02d@x.lv', 'system_admin', 'writer%02d', 'W', 'W', '{}', 1)" "$w" "$w" "$w"
    [ "$w" = $((MOST - 1)) ] && echo ";" || echo ","
  done
  echo "INSERT INTO user_tokens (id, token, user_id, role, revoked, created_at, updated_at, deleted_at) VALUES"
  for w in $(seq 0 $((MOST - 1))); do
    printf "('tokwriter%02d', '%s', 'writer%02d', '', 0, 1, 1, 0)" "$w" "$(printf 'token-writer%02d-0123456789abcdef' "$w")" "$w"
    [ "$w" = $((MOST - 1)) ] && echo ";" || echo ","
  done
  echo "INSERT INTO company_forms (id, name, created_at, updated_at) VALUES"
  for w in $(seq 0 $((MOST - 1))); do
    printf "('benchform%02d', 'SIA %02d', 1, 1), ('benchsave%02d', 'SIA %02d', 1, 1)" "$w" "$w" "$w" "$w"
    [ "$w" = $((MOST - 1)) ] && echo ";" || echo ","
  done
} | mariadb --no-defaults --socket="$BASE/mysql/mysqld.sock" -uroot bench
token_of() { printf 'token-writer%02d-0123456789abcdef' "$1"; }

# post I PATH BODY: the status of one write to build I's server, as the admin.
post() {
  curl -s -m 60 -o /dev/null -w '%{http_code}' -X POST -H "Authorization: Bearer $TOKEN" \
    -H 'Content-Type: application/json' --data-binary "$3" "http://127.0.0.1:${PORTS[$1]}$2"
}
# Each write's writers, one line each: token, path, body or two bodies taken
# in turn (tabs between). A
# row becomes a writer's when the first build takes its write; candidates
# it refuses are left out.
writers_of() {  # writers_of WRITE: candidates on stdin as "path<TAB>body[<TAB>body]"
  local out="$BASE/$1.writers" n=0 path body
  : >"$out"
  while IFS=$'\t' read -r path body; do
    if [ "$n" = "$MOST" ]; then
      continue  # (reading on, so that what writes the candidates ends well)
    elif [ "$(post 0 "$path" "${body%%$'\t'*}")" = 200 ]; then
      printf '%s\t%s\t%s\n' "$(token_of "$n")" "$path" "$body" >>"$out"
      n=$((n + 1))
    else
      echo "left out (the first build refused it): $path $body" >&2
    fi
  done
  [ "$n" = "$MOST" ] || { echo "$1: only $n writers of $MOST" >&2; exit 1; }
}
# A cargo of each open route (so that no two writers share a route's row).
bench_sql "SELECT MIN(c.id) FROM route_cargo c JOIN routes r ON r.id = c.route_id
           WHERE r.closed_at = 0 AND r.deleted_at = 0 AND c.deleted_at = 0
           GROUP BY r.id ORDER BY r.id LIMIT $((MOST * 2))" |
  while read -r cargo; do printf '/api/fendo/route-cargo/set-date\t{"CargoID":"%s"}\n' "$cargo"; done |
  writers_of cargo-date-again
for w in $(seq 0 $((MOST - 1))); do
  printf '/api/fendo/company-form/benchform%02d/update\t{"id":"benchform%02d","name":"SIA %02d 2"}\t{"id":"benchform%02d","name":"SIA %02d 3"}\n' "$w" "$w" "$w" "$w" "$w"
done | writers_of form-rename
for w in $(seq 0 $((MOST - 1))); do
  printf '/api/fendo/company-form/benchsave%02d/update\t{"id":"benchsave%02d","name":"SIA %02d"}\n' "$w" "$w" "$w"
done | writers_of form-save
# Routes like route0003 (an own open route, its rate and car known), each as
# the first build reads it (JSON has no raw line breaks or tabs within its
# strings, so those between its tokens can go): those of route-patch with
# two texts of notes in turn, those of route-save as read.
routes_read() {  # routes_read FIRST: MOST routes from the FIRST-th on, path and body
  bench_sql "SELECT id FROM routes WHERE closed_at = 0 AND deleted_at = 0 AND rate_id = 'rate1' AND car_id = 'car1'
             ORDER BY id LIMIT $((MOST * 2)) OFFSET $1" |
    while read -r route; do
      printf '/api/fendo/routes/patch\t%s\n' "$(curl -s -m 60 -H "Authorization: Bearer $TOKEN" \
        "http://127.0.0.1:${PORTS[0]}/api/fendo/routes/$route" | tr -d '\n\t')"
    done
}
routes_read 0 | /usr/bin/python3 -c '
import json, sys
for line in sys.stdin:
    path, body = line.rstrip("\n").split("\t", 1)
    route = json.loads(body)
    bodies = []
    for notes in ("bench notes 1", "bench notes 2"):
        route["notes"] = notes
        bodies.append(json.dumps(route, ensure_ascii=False, separators=(",", ":")))
    print(path, *bodies, sep="\t")
' | writers_of route-patch
routes_read $((MOST * 2)) | writers_of route-save

lock_waits() {  # Table_locks_waited and Innodb_row_lock_waits so far
  bench_sql "SELECT VARIABLE_VALUE FROM information_schema.GLOBAL_STATUS
             WHERE VARIABLE_NAME IN ('TABLE_LOCKS_WAITED', 'INNODB_ROW_LOCK_WAITS') ORDER BY VARIABLE_NAME DESC" |
    tr '\n' ' '
}
# run I WRITE N SECONDS: the "writes ..." line of writers.lua, build I's server
# written by the first N writers of WRITE.
run() {
  WRITERS_FILE="$BASE/$2.writers" ${CLIENT_NICE[@]+"${CLIENT_NICE[@]}"} wrk -t "$3" -c "$3" -d "${4}s" \
    --timeout 30s -s "$HERE/writers.lua" "http://127.0.0.1:${PORTS[$1]}" | grep '^writes '
}

RESULTS="$BASE/results"
: >"$RESULTS"
n=${#DIRS[@]}
echo "seed.py $ROUTES routes; $SECONDS_RUN s a run, $ROUNDS rounds, builds in turn; load average $(cut -d' ' -f1-3 /proc/loadavg)"
for write in form-rename route-patch cargo-date-again form-save route-save; do
  [ -z "$ONLY" ] || [[ "$ONLY" == *",$write,"* ]] || continue
  # Warm-up: a second of the most writers on every build.
  for i in $(seq 0 $((n - 1))); do
    read -r _ ok rest _ <<<"$(run "$i" "$write" "$MOST" 1)"
    [ "$rest" = 0 ] || echo "warm-up of $write on ${LABELS[$i]}: $ok 2xx, $rest not" >&2
  done
  for count in "${WRITERS[@]}"; do
    for round in $(seq 1 "$ROUNDS"); do
      order=$(seq 0 $((n - 1)))
      [ $((round % 2)) = 1 ] || order=$(seq $((n - 1)) -1 0)
      for i in $order; do
        read -r t0 r0 <<<"$(lock_waits)"
        line=$(run "$i" "$write" "$count" "$SECONDS_RUN")
        read -r t1 r1 <<<"$(lock_waits)"
        echo "$write $count $round $i ${LABELS[$i]} $((t1 - t0)) $((r1 - r0)) ${line#writes }" >>"$RESULTS"
      done
    done
    /usr/bin/python3 "$HERE/writers.py" "$RESULTS" "$write" "$count"
  done
done
echo "load average after: $(cut -d' ' -f1-3 /proc/loadavg)"
/usr/bin/python3 "$HERE/writers.py" "$RESULTS"
