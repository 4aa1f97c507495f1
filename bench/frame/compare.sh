#!/usr/bin/env bash
# This server and the reference server (bench-ref) side by side on one
# throwaway MariaDB and Redis seeded with 1000 users: wrk against GET /,
# GET /api/auth/session and GET /api/users/get-users for each server in turn,
# a cheap write (POST /api/notifications/notifications/{id}, a delete that
# finds nothing) for this server, and the servers' resident memory. Each row
# counts the answers that were not 2xx and gives the 2xx answers a second
# beside all of them, so that refusals never pass for throughput.
#
#   bench/frame/compare.sh
#   BENCH_BUILDS="before=../base/build after=build" WRK_CONNS=64,1000 bench/frame/compare.sh
#
# Environment: BENCH_REF_DIR (the reference's folder; default ../shared/bench-ref
# beside the repository), WRK_THREADS 4, WRK_CONNS 64, WRK_DURATION 10s.
# Needs the built server (scripts/setup verdane); installs Go and the
# reference's Debian packages when they are missing.
#
# With BENCH_BUILDS (LABEL=BUILD_DIR ...) it measures builds of this server
# instead, all running at once on the same services (each in a folder of its
# own, on the migrations of this checkout), without the reference: for each
# of BENCH_ROUNDS rounds (4) and each number of connections in WRK_CONNS (a
# list), a signed-in GET /api/auth/session (the cookie of one sign-in) kept
# alive on every connection, each build in turn (every other round in the
# opposite order) while the others are idle. Per number of connections it
# prints each build's 2xx answers a second and the server's processor time
# per 2xx answer (its user and system time over the run, from /proc), the
# medians of the rounds, and each round's ratio to the first build's.
set -euo pipefail
source "$(dirname "$0")/../../scripts/lib/common.sh"

REF_DIR=${BENCH_REF_DIR:-$(cd "$ROOT/.." && pwd)/shared/bench-ref}
[ -x "$REF_DIR/run-bench.sh" ] || { echo "no reference server in $REF_DIR (set BENCH_REF_DIR)" >&2; exit 1; }
[ -x "$BUILD_DIR/verdane" ] || { echo "build first: scripts/setup verdane" >&2; exit 1; }
export WRK_THREADS=${WRK_THREADS:-4} WRK_CONNS=${WRK_CONNS:-64} WRK_DURATION=${WRK_DURATION:-10s}

LOAD_BEFORE="$(cut -d' ' -f1-3 /proc/loadavg)"
T="$(mktemp -d /tmp/vdframe.XXXXXX)"
export BENCH_TMP="$T" DB_PORT="$(free_port)" REDIS_PORT="$(free_port)"
SVC_PID="" OURS_PID="" REF_PID=""
stop() {
  set +e
  [ -n "$OURS_PID" ] && kill -INT "$OURS_PID" 2>/dev/null && wait "$OURS_PID" 2>/dev/null
  [ -n "$REF_PID" ] && kill "$REF_PID" 2>/dev/null && wait "$REF_PID" 2>/dev/null
  [ -n "$SVC_PID" ] && kill "$SVC_PID" 2>/dev/null && wait "$SVC_PID" 2>/dev/null
  OURS_PID="" REF_PID="" SVC_PID=""
  rm -rf "$T"
}
trap stop EXIT

if [ -z "${BENCH_BUILDS:-}" ]; then
  if ! command -v go >/dev/null; then
    log "installing Go and the reference's packages"
    DEBIAN_FRONTEND=noninteractive apt-get install -y -q golang-go golang-github-gorilla-mux-dev \
      golang-github-go-sql-driver-mysql-dev golang-github-gomodule-redigo-dev golang-golang-x-crypto-dev >/dev/null
  fi
  (cd "$REF_DIR" && GO111MODULE=off GOPATH=/usr/share/gocode go build -o "$T/bench-ref" .)
fi

# The shared services, seeded; the index page both servers serve is in $T/www.
"$REF_DIR/run-bench.sh" --services >"$T/services.log" 2>&1 &
SVC_PID=$!
for _ in $(seq 1 240); do
  grep -q '^Then:' "$T/services.log" && break
  kill -0 "$SVC_PID" 2>/dev/null || { cat "$T/services.log" >&2; exit 1; }
  sleep 0.25
done

wait_port() {
  for _ in $(seq 1 400); do
    curl -s -o /dev/null "http://127.0.0.1:$1/" && return 0
    sleep 0.1
  done
  echo "nothing answers on port $1" >&2
  return 1
}
kb() { awk -v k="$2:" '$1 == k {print $2}' "/proc/$1/status"; }
mb() { awk -v v="$1" 'BEGIN {printf "%.0f MB", v / 1024}'; }
# config FOLDER: this server's configuration on the shared services.
config() {
  mkdir -p "$1/config"
  cat >"$1/config/config.json" <<JSON
{"SqlSettings":{"DataSource":"bench:benchpw@tcp(127.0.0.1:$DB_PORT)/bench","DriverName":"mysql"},
 "RedisSettings":{"Address":"127.0.0.1:$REDIS_PORT","Password":"benchpw"}}
JSON
}

# wrk FILE -> "requests non-2xx seconds"
wrk_counts() {
  awk '/ requests in / {n=$1; d=$4; sub(/,$/, "", d)
         if (d ~ /ms$/) d = d / 1000; else if (d ~ /m$/) d = d * 60; else d = d + 0}
       /Non-2xx/ {bad=$NF}
       END {printf "%d %d %s\n", n, bad + 0, d}' "$1"
}
# --- builds of this server side by side (BENCH_BUILDS) ------------------------
if [ -n "${BENCH_BUILDS:-}" ]; then
  read -r -a BUILDS <<<"$BENCH_BUILDS"
  IFS=, read -r -a CONNS <<<"$WRK_CONNS"
  ROUNDS=${BENCH_ROUNDS:-4}
  LABELS=() PIDS=() PORTS=()
  stop_builds() {
    for p in "${PIDS[@]}"; do kill -INT "$p" 2>/dev/null && wait "$p" 2>/dev/null; done
    stop
  }
  trap stop_builds EXIT
  for i in "${!BUILDS[@]}"; do
    dir="$(cd "${BUILDS[$i]#*=}" && pwd)"
    [ -x "$dir/verdane" ] || { echo "not built: $dir/verdane" >&2; exit 1; }
    work="$T/build$i"
    config "$work"
    cp -r "$T/www/frontend" "$ROOT/migrations" "$work/"
    port="$(free_port)"
    (cd "$work" && exec "$dir/verdane" start --port "$port" >"$work/out" 2>"$work/err") &
    LABELS+=("${BUILDS[$i]%%=*}") PIDS+=($!) PORTS+=("$port")
    wait_port "$port"  # one after the other: the first makes the schema
  done
  curl -s -o /dev/null -c "$T/jar" -H 'Content-Type: application/json' \
    --data-binary '{"email":"user0001@bench.test","password":"benchpass"}' "http://127.0.0.1:${PORTS[0]}/api/auth/login"
  COOKIE="VDAUTH=$(awk '$6 == "VDAUTH" {print $7}' "$T/jar")"
  for i in "${!PORTS[@]}"; do
    code="$(curl -s -o /dev/null -w '%{http_code}' -H "Cookie: $COOKIE" "http://127.0.0.1:${PORTS[$i]}/api/auth/session")"
    [ "$code" = 200 ] || { echo "${LABELS[$i]}: GET /api/auth/session answered $code" >&2; exit 1; }
  done
  # ticks PID: the process's user and system time so far, in clock ticks.
  ticks() { awk '{print $14 + $15}' "/proc/$1/stat"; }
  HZ="$(getconf CLK_TCK)"
  echo "label connections round answers seconds ticks" >"$T/runs.txt"
  for r in $(seq 1 "$ROUNDS"); do
    order=("${!PORTS[@]}")
    if [ $((r % 2)) = 0 ]; then mapfile -t order < <(printf '%s\n' "${order[@]}" | tac); fi
    for c in "${CONNS[@]}"; do
      for i in "${order[@]}"; do
        before="$(ticks "${PIDS[$i]}")"
        wrk -t"$WRK_THREADS" -c"$c" -d"$WRK_DURATION" -H "Cookie: $COOKIE" \
          "http://127.0.0.1:${PORTS[$i]}/api/auth/session" >"$T/wrk.txt"
        after="$(ticks "${PIDS[$i]}")"
        read -r n bad secs < <(wrk_counts "$T/wrk.txt")
        echo "${LABELS[$i]} $c $r $((n - bad)) $secs $((after - before))" >>"$T/runs.txt"
      done
    done
  done
  echo "GET /api/auth/session signed in, wrk -t$WRK_THREADS -d$WRK_DURATION, $ROUNDS rounds, $(nproc) cores;" \
    "load average at the start $LOAD_BEFORE, at the end $(cut -d' ' -f1-3 /proc/loadavg)"
  awk -v hz="$HZ" -v first="${LABELS[0]}" '
    function median(list,    n, a, i, j, t) {
      n = split(list, a, " ")
      for (i = 1; i <= n; i++) for (j = i + 1; j <= n; j++) if (a[j] + 0 < a[i] + 0) { t = a[i]; a[i] = a[j]; a[j] = t }
      return n % 2 ? a[(n + 1) / 2] : (a[n / 2] + a[n / 2 + 1]) / 2
    }
    NR == 1 { next }
    {
      key = $1 SUBSEP $2; us = $6 * 1e6 / hz / $4
      rate[key] = rate[key] " " $4 / $5; cpu[key] = cpu[key] " " us; per[$1, $2, $3] = us
      if (!($1 in seen)) { seen[$1] = 1; order[++labels] = $1 }
      if (!(($2) in cseen)) { cseen[$2] = 1; conns[++nconns] = $2 }
      if ($3 > rounds) rounds = $3
    }
    END {
      printf "%-12s %6s %12s %16s %10s  %s\n", "build", "conns", "2xx/s", "cpu us/answer", "ratio", "ratio by round"
      for (c = 1; c <= nconns; c++) for (l = 1; l <= labels; l++) {
        b = order[l]; k = b SUBSEP conns[c]; rs = ""
        for (r = 1; r <= rounds; r++) rs = rs sprintf(" %.3f", per[b, conns[c], r] / per[first, conns[c], r])
        printf "%-12s %6s %12.0f %16.1f %10.3f %s\n", b, conns[c], median(rate[k]), median(cpu[k]),
          median(cpu[k]) / median(cpu[first SUBSEP conns[c]]), rs
      }
    }' "$T/runs.txt"
  exit 0
fi

# --- this server ---------------------------------------------------------------
WORK="$T/www"
config "$WORK"
cp -r "$ROOT/migrations" "$WORK/"
OURS_PORT="$(free_port)"
(cd "$WORK" && exec "$BUILD_DIR/verdane" start --port "$OURS_PORT" >"$T/ours.out" 2>"$T/ours.err") &
OURS_PID=$!
wait_port "$OURS_PORT"
sleep 1
OURS_IDLE="$(kb "$OURS_PID" VmRSS)"
"$REF_DIR/run-bench.sh" --target "$OURS_PORT" >"$T/ours.txt"
# wrk's own output of each run (run-bench names it after the path), kept apart per server.
mkdir -p "$T/ours-wrk" "$T/ref-wrk"
cp "$T"/wrk*.txt "$T/ours-wrk/"

# The write: a signed-in user's delete of a notification that does not exist.
curl -s -o /dev/null -c "$T/jar" -H 'Content-Type: application/json' \
  --data-binary '{"email":"user0001@bench.test","password":"benchpass"}' "http://127.0.0.1:$OURS_PORT/api/auth/login"
export BENCH_AUTH="$(awk '$6 == "VDAUTH" {print $7}' "$T/jar")" BENCH_CSRF="$(awk '$6 == "VDCSRF" {print $7}' "$T/jar")"
cat >"$T/post.lua" <<'LUA'
wrk.method = "POST"
wrk.headers["Cookie"] = "VDAUTH=" .. os.getenv("BENCH_AUTH") .. "; VDCSRF=" .. os.getenv("BENCH_CSRF")
wrk.headers["X-CSRF-TOKEN"] = os.getenv("BENCH_CSRF")
LUA
WRITE_PATH=/api/notifications/notifications/bench-none
code="$(curl -s -o /dev/null -w '%{http_code}' -X POST -b "$T/jar" -H "X-CSRF-TOKEN: $BENCH_CSRF" \
  "http://127.0.0.1:$OURS_PORT$WRITE_PATH")"
[ "$code" = 200 ] || { echo "POST $WRITE_PATH answered $code" >&2; exit 1; }
wrk -t"$WRK_THREADS" -c"$WRK_CONNS" -d"$WRK_DURATION" --latency -s "$T/post.lua" \
  "http://127.0.0.1:$OURS_PORT$WRITE_PATH" >"$T/write.txt"
OURS_PEAK="$(kb "$OURS_PID" VmHWM)"
OURS_THREADS="$(kb "$OURS_PID" Threads)"
kill -INT "$OURS_PID"; wait "$OURS_PID" 2>/dev/null || true; OURS_PID=""

# --- the reference ---------------------------------------------------------------
REF_PORT="$(free_port)"
(cd "$WORK" && exec "$T/bench-ref" -port "$REF_PORT" -dsn "bench:benchpw@tcp(127.0.0.1:$DB_PORT)/bench" \
  -redis "127.0.0.1:$REDIS_PORT" -redis-password benchpw >"$T/ref.log" 2>&1) &
REF_PID=$!
wait_port "$REF_PORT"
sleep 1
REF_IDLE="$(kb "$REF_PID" VmRSS)"
"$REF_DIR/run-bench.sh" --target "$REF_PORT" >"$T/ref.txt"
cp "$T"/wrk*.txt "$T/ref-wrk/"
REF_PEAK="$(kb "$REF_PID" VmHWM)"
kill "$REF_PID"; wait "$REF_PID" 2>/dev/null || true; REF_PID=""

# --- the figures -------------------------------------------------------------------
# Every answer that is not 2xx counts: wrk counts those of status 400 and above
# ("Non-2xx or 3xx responses"), and each route was checked to answer 200 before
# its run, so a 3xx does not come. Each row gives the answers a second, the
# 2xx answers a second, p50, p99 and the non-2xx answers of all.
count_table() {
  for p in $(awk '$1 == "GET" {print $2}' "$T/ours.txt"); do
    f="wrk$(echo "$p" | tr '/' '_').txt"
    echo "$p $(wrk_counts "$T/ours-wrk/$f") $(wrk_counts "$T/ref-wrk/$f")"
  done
}
count_table >"$T/counts.txt"
echo "wrk -t$WRK_THREADS -c$WRK_CONNS -d$WRK_DURATION, $(nproc) cores; load average at the start $LOAD_BEFORE," \
  "at the end $(cut -d' ' -f1-3 /proc/loadavg)"
WRITE_COUNTS="$(wrk_counts "$T/write.txt")"
WRITE_LINE="$(awk -v p="POST $WRITE_PATH" -v c="$WRITE_COUNTS" '
  /^Requests\/sec:/ {rps=$2} $1=="50%" {p50=$2} $1=="99%" {p99=$2}
  END {split(c, k, " "); printf "%s %s req/s (2xx %.0f/s) p50 %s p99 %s non-2xx %d of %d\n", p, rps,
       (k[1] - k[2]) / k[3], p50, p99, k[2], k[1]}' "$T/write.txt")"
awk '
  function ms(v) { if (v ~ /us$/) return v / 1000; if (v ~ /ms$/) return v + 0; if (v ~ /s$/) return v * 1000; return v }
  FILENAME ~ /counts.txt$/ { n1[$1] = $2; bad1[$1] = $3; d1[$1] = $4; n2[$1] = $5; bad2[$1] = $6; d2[$1] = $7; next }
  FNR == 1 { file++ }
  $1 == "GET" { rps[file, $2] = $3; p50[file, $2] = $6; p99[file, $2] = $8; if (file == 1) order[++n] = $2 }
  END {
    printf "%-26s | %-44s | %-44s | %s\n", "request", "this server (req/s, 2xx/s, p50, p99, non-2xx)",
      "reference", "ratio (2xx/s, p99)"
    for (i = 1; i <= n; i++) {
      p = order[i]
      ok1 = (n1[p] - bad1[p]) / d1[p]; ok2 = (n2[p] - bad2[p]) / d2[p]
      printf "%-26s | %9s %7.0f %8s %8s %7d | %9s %7.0f %8s %8s %7d | %.2fx, %.2fx\n", "GET " p,
        rps[1, p], ok1, p50[1, p], p99[1, p], bad1[p], rps[2, p], ok2, p50[2, p], p99[2, p], bad2[p],
        (ok2 > 0 ? ok1 / ok2 : 0), ms(p99[1, p]) / ms(p99[2, p])
    }
  }' "$T/counts.txt" "$T/ours.txt" "$T/ref.txt"
echo "$WRITE_LINE (this server only: the reference has no such route)"
echo "memory: this server idle $(mb "$OURS_IDLE"), peak $(mb "$OURS_PEAK") ($OURS_THREADS threads);" \
  "reference idle $(mb "$REF_IDLE"), peak $(mb "$REF_PEAK")"
grep -h -i "socket errors [^n]" "$T/ours.txt" "$T/ref.txt" || true
