#!/usr/bin/env bash
# The long lists and reports of several builds side by side on one
# database: the company of seed.py with ROUTES routes (20,000 by default:
# 50,000 cargo, about 100,000 cargo lines, 45,000 feedback rows), filled once
# on throwaway MariaDB (performance schema on) and Redis, with a KPDC
# stand-in that has no new measuring tickets. Every build's server runs at
# once on its own port and its own database user; for each endpoint each
# server answers one request to warm up, then REPEATS rounds of one request
# per build in turn, every other round in the opposite order (so that a
# change of the machine's load, and the cost of coming second, fall on all of
# them alike), then one more whose SQL statements are counted (executions of
# the server's database user, as bench/volume/run.sh counts them).
#
#   bench/answers/times.sh [-r ROUTES] [-n REPEATS] [-e NAME,...] [-v] [-w] [-f] [-q] LABEL=BUILD_DIR...
#
# e.g. bench/answers/times.sh old=../other-checkout/build new=build
#
# Prints per endpoint and build the median answer time and the middle half
# of the times (first to third quartile), the median time to the first byte,
# the statements, round trips and rows examined of one call, the database's
# time in them, the server's processor time during that call (counted in
# ticks of 10 ms), the median of how far its resident memory rose during a
# call above where it stood before it (the kernel's peak, reset before each
# call), the answer's size and whether its bytes equal the first build's,
# and the ratio of each build's median to the first build's. -e measures
# only the endpoints named; -v makes one more call per build with the
# general log on and prints the statements that took longest
# (bench/answers/shapes.py), and one more read by bench/answers/pieces.py
# (its chunks and waits). -w adds
# single writes, each repeated with the same body: the edit of a published
# client's consumer contract and of one of its lines (the own row and its
# copy, under the client's row lock), and the publishing writes of saving a
# source, a route (its patch), a cargo's date and a feedback (each body as
# the first build reads the record), three of one statement (a company form
# renamed, each time to the other of two names, so that every rename changes
# its row; a form saved as it stands, which changes its row only where its
# second's first save stamps it; a bank edited) and of creating a route (a new one each
# time; answers of writes carry their own times and ids, so their bytes
# differ). The round trips of the counted call are the commands its server
# sent the database (the general log's, but for the closing of prepared
# statements, which is answered by nothing; a statement sent without waiting
# for its answer counts as one). -q runs the database, the
# servers and the client at the highest priority (nice -19), so that on a
# machine shared with other work they take the processors they need, as on a
# quiet one. -f has the database flush its log at every commit, as MariaDB
# does unless told otherwise (the throwaway databases flush it once a
# second), so that a write's time holds the flushes of its commits.
# Every build runs on the migrations of the last build's tree (the newest
# schema; bench/answers/builds.sh).
set -euo pipefail
source "$(dirname "$0")/builds.sh"
HERE="$(cd "$(dirname "$0")" && pwd)"

ROUTES=20000
REPEATS=5
ONLY=""
VERBOSE=0
WRITES=0
QUIET=0
FLUSH=0
while getopts "r:n:e:vwfq" opt; do
  case $opt in
    r) ROUTES=$OPTARG ;;
    n) REPEATS=$OPTARG ;;
    e) ONLY=",$OPTARG," ;;
    v) VERBOSE=1 ;;
    w) WRITES=1 ;;
    f) FLUSH=1 ;;
    q) QUIET=1 ;;
    *) exit 2 ;;
  esac
done
shift $((OPTIND - 1))
[ $# -gt 0 ] || { echo "usage: $0 [-r ROUTES] [-n REPEATS] [-e NAME,...] [-v] [-w] [-f] [-q] LABEL=BUILD_DIR..." >&2; exit 2; }
read_builds "$@"

BENCH_MARIADB_OPTS="--performance-schema=ON --performance-schema-events-statements-history-long-size=100000
  --innodb-buffer-pool-size=1G --max-connections=1000"
[ "$FLUSH" = 0 ] || BENCH_MARIADB_OPTS+=" --innodb-flush-log-at-trx-commit=1"
start_services answertimes
# The first server applies the migrations; the data goes in afterwards.
start_build 0
seed_company "$ROUTES"
for i in $(seq 1 $((${#DIRS[@]} - 1))); do start_build "$i"; done
[ "$QUIET" = 0 ] || raise_priority  # and the client through `nice` below

START=1706745600                  # 2024-02-01, the first route
MONTH_FROM=$((START + 400 * 86400))  # a month, a quarter and 62 days in the second year
MONTH_TO=$((MONTH_FROM + 31 * 86400 - 1))
QUARTER_TO=$((MONTH_FROM + 92 * 86400 - 1))
YEARS4_TO=$((MONTH_FROM + 1461 * 86400 - 1))  # 16 quarters
WINDOW_TO=$((MONTH_FROM + 5356800))  # 62 days, the longest window
# A year's list: as many of the newest routes as a year of them holds.
YEAR=$(bench_sql "SELECT COUNT(*) FROM routes WHERE deleted_at = 0 AND rate_id <> 'rate_id'
  AND created_at BETWEEN $MONTH_FROM AND $MONTH_FROM + 365 * 86400 - 1")
ENDPOINTS=(
  "routes-all|/api/fendo/routes/get?limit=0"
  "routes-62-days|/api/fendo/routes/get?date_from=$MONTH_FROM&date_to=$WINDOW_TO"
  "routes-year|/api/fendo/routes/get?limit=$YEAR"
  "feedback-month|/api/fendo/routes/feedback/get?date_from=$MONTH_FROM&date_to=$MONTH_TO"
  "peers-feedback|/api/fendo/routes/feedback/federation/get?date_from=1&date_to=9999999999"
  "invoices-month|/api/fendo/reports/invoices/get?date_from=$MONTH_FROM&date_to=$MONTH_TO"
  "invoices-quarter|/api/fendo/reports/invoices/get?date_from=$MONTH_FROM&date_to=$QUARTER_TO"
  "invoices-16-quarters|/api/fendo/reports/invoices/get?date_from=$MONTH_FROM&date_to=$YEARS4_TO"
  "closed-newest|/api/fendo/routes/closed"
  "closed-all|/api/fendo/routes/closed?from=1&to=9999999999"
  "source-report|/api/fendo/reports/source/source0"
)
if [ "$WRITES" = 1 ]; then
  # client0 published under this server's federation id, with a contract and
  # a line and their copies.
  bench_sql "INSERT INTO shared_clients (id, name, reg_no, federation_id, federation_name) VALUES
               ('client0', 'Klients 0', 'R0', 'homefed000000000000000000000001', 'Meža SIA & Co');
             INSERT INTO consumer_contracts (id, client_id, contract_nr, date_from, date_to, created_at, updated_at)
               VALUES ('benchk', 'client0', 'L-1', 1, 2, 1, 1);
             INSERT INTO shared_consumer_contracts (id, client_id, contract_nr, date_from, date_to, federation_id,
               federation_name, created_at, updated_at) SELECT id, client_id, contract_nr, date_from, date_to,
               'homefed000000000000000000000001', 'Meža SIA & Co', created_at, updated_at FROM consumer_contracts
               WHERE id = 'benchk';
             INSERT INTO consumer_contracts_details (id, contract_id, specification_id, destination_id, amount, price,
               created_at, updated_at) VALUES ('benchl', 'benchk', 'attr1', 'dest1', 10, 20, 1, 1);
             INSERT INTO shared_consumer_contracts_details (id, contract_id, specification_id, destination_id, amount,
               price, federation_id, federation_name, created_at, updated_at) SELECT id, contract_id,
               specification_id, destination_id, amount, price, 'homefed000000000000000000000001', 'Meža SIA & Co',
               created_at, updated_at FROM consumer_contracts_details WHERE id = 'benchl'"
  ENDPOINTS+=(
    "contract-edit|/api/fendo/clients/client0/contracts/consumers/benchk/update|{\"id\":\"benchk\",\"client_id\":\"client0\",\"contract_nr\":\"L-2\",\"date_from\":3,\"date_to\":4}"
    "line-edit|/api/fendo/clients/client0/contracts/benchk/details/consumers/benchl/update|{\"id\":\"benchl\",\"contract_id\":\"benchk\",\"specification_id\":\"attr1\",\"destination_id\":\"dest1\",\"amount\":11,\"price\":21}"
  )
  # The publishing writes: each record saved as the first build reads it;
  # three of one statement (a company form renamed, its two names in turn; a
  # form saved as it stands; a bank edited).
  bench_sql "INSERT INTO company_forms (id, name, created_at, updated_at) VALUES ('benchform', 'SIA', 1, 1),
               ('benchsave', 'SIA', 1, 1);
             INSERT INTO banks (id, name, code, created_at, updated_at) VALUES ('benchbank', 'Banka', 'B0', 1, 1)"
  read_first() { curl -s -m 60 -H "Authorization: Bearer $TOKEN" "http://127.0.0.1:${PORTS[0]}$1"; }
  ENDPOINTS+=(
    "source-save|/api/fendo/sources/source0/update|$(read_first /api/fendo/sources/get/source0)"
    "route-save|/api/fendo/routes/patch|$(read_first /api/fendo/routes/route0003)"
    "cargo-date|/api/fendo/route-cargo/set-date|{\"CargoID\":\"cargo00007\"}"
    "feedback-save|/api/fendo/routes/feedback/update|$(read_first /api/fendo/routes/feedback/cargo00007/get)"
    "form-rename|/api/fendo/company-form/benchform/update|{\"id\":\"benchform\",\"name\":\"SIA 2\"}"$'\t'"{\"id\":\"benchform\",\"name\":\"SIA 3\"}"
    "form-save|/api/fendo/company-form/benchsave/update|{\"id\":\"benchsave\",\"name\":\"SIA\"}"
    "bank-edit|/api/fendo/bank/benchbank/update|{\"id\":\"benchbank\",\"name\":\"Banka\",\"code\":\"B1\"}"
    "route-create|/api/fendo/routes/create|{\"rate_id\":\"rate1\",\"car_id\":\"car1\",\"date\":1706895600,\"route_cargo\":[{\"logyard_id\":\"ly11\",\"destination_id\":\"dest1\",\"consumer_id\":\"client7\",\"invoice_nr\":\"B1\",\"date\":1706895600,\"route_cargo_assortments\":[{\"specification_id\":\"spec10\",\"amount\":5}]}]}"
  )
fi

# Statement executions, rows examined and the database's time in them (ms)
# of build I's database user so far, and the server's processor time (ms).
counters() {
  bench_sql "SELECT COALESCE(SUM(IF(EVENT_NAME LIKE 'statement/sql/%' OR EVENT_NAME = 'statement/com/Execute',
                                    COUNT_STAR, 0)), 0),
                    COALESCE(SUM(SUM_ROWS_EXAMINED), 0), ROUND(COALESCE(SUM(SUM_TIMER_WAIT), 0) / 1e9)
             FROM performance_schema.events_statements_summary_by_user_by_event_name WHERE USER = 'bench$1'" |
    tr '\n' '\t'
  awk -v hz="$(getconf CLK_TCK)" '{ sub(/.*\) /, ""); split($0, f, " "); printf "%d\n", (f[12] + f[13]) * 1000 / hz }' \
    "/proc/${PIDS[$1]}/stat"
}
# Round trips of build I's counted call: the commands in the general log
# (switched on around it), but for the closing of prepared statements.
trips_on() { bench_sql "SET GLOBAL log_output = 'TABLE'; TRUNCATE mysql.general_log; SET GLOBAL general_log = 1"; }
trips_of() {
  bench_sql "SET GLOBAL general_log = 0"
  bench_sql "SELECT COUNT(*) FROM mysql.general_log WHERE user_host LIKE 'bench$1[%'
             AND command_type NOT IN ('Close stmt', 'Quit', 'Connect')"
}
# -v: what one call ran, from the general log (the statements' texts) and
# the performance schema's statement history (the database's time and rows of
# each), joined in order per connection (bench/answers/shapes.py).
mark_statements() {
  bench_sql "UPDATE performance_schema.setup_consumers SET ENABLED = 'YES'
               WHERE NAME IN ('events_statements_current', 'events_statements_history_long');
             TRUNCATE performance_schema.events_statements_history_long;
             SET GLOBAL log_output = 'TABLE'; TRUNCATE mysql.general_log; SET GLOBAL general_log = 1"
}
top_statements() {
  bench_sql "SET GLOBAL general_log = 0"
  bench_sql "SELECT thread_id, command_type, CONVERT(argument USING utf8mb4) FROM mysql.general_log
             WHERE user_host LIKE 'bench$1[%'" >"$BASE/log"
  bench_sql "SELECT t.PROCESSLIST_ID, h.EVENT_NAME, h.TIMER_WAIT, h.ROWS_EXAMINED, h.ROWS_SENT
             FROM performance_schema.events_statements_history_long h
             JOIN performance_schema.threads t ON t.THREAD_ID = h.THREAD_ID
             WHERE t.PROCESSLIST_USER = 'bench$1' ORDER BY h.THREAD_ID, h.EVENT_ID" >"$BASE/history"
  /usr/bin/python3 "$HERE/shapes.py" "$BASE/log" "$BASE/history" 8
}

CLIENT_NICE=()
[ "$QUIET" = 0 ] || CLIENT_NICE=(nice -n -19)
median() { sort -n | awk '{ t[NR] = $1 } END { printf "%.4f", t[int((NR + 1) / 2)] }'; }
# The middle half of the times: "first quartile-third quartile".
quartiles() {
  sort -n | awk '{ t[NR] = $1 } END { printf "%.4f-%.4f", t[int((NR + 3) / 4)], t[int((3 * NR + 3) / 4)] }'
}
# Build I's server: its resident memory (kB), and its peak since the last
# reset_peak (the kernel's high-water mark, which reset_peak sets to now).
rss_kb() { awk -v k="$2" '$1 == k ":" { print $2 }' "/proc/${PIDS[$1]}/status"; }
reset_peak() { echo 5 >"/proc/${PIDS[$1]}/clear_refs"; }
# A body of two (a tab between) is sent as each in turn, whichever build
# asks: every write of it changes the row that the one before it wrote.
TURN=0
get() {  # get I PATH OUT [BODY]: time_total time_starttransfer size status; a body is POSTed
  local body=() sent=${4:-}
  if [[ "$sent" == *$'\t'* ]]; then
    TURN=$((1 - TURN))
    if [ "$TURN" = 1 ]; then sent=${sent%%$'\t'*}; else sent=${sent#*$'\t'}; fi
  fi
  [ -z "$sent" ] || body=(-X POST -H 'Content-Type: application/json' --data-binary "$sent")
  ${CLIENT_NICE[@]+"${CLIENT_NICE[@]}"} curl -s -m 600 -o "$3" -w '%{time_total} %{time_starttransfer} %{size_download} %{http_code}\n' \
    -H "Authorization: Bearer $TOKEN" "${body[@]}" "http://127.0.0.1:${PORTS[$1]}$2"
}

echo "seed.py $ROUTES routes; year's list: $YEAR routes; median of $REPEATS, builds in turn; load average $(cut -d' ' -f1-3 /proc/loadavg)"
printf '%-20s %-8s %8s %15s %8s %11s %6s %10s %8s %8s %8s %10s %6s %7s\n' endpoint build time "middle half" "1st byte" \
  statements trips examined "db ms" "cpu ms" "peak MB" bytes same ratio
for e in "${ENDPOINTS[@]}"; do
  name=${e%%|*}; path=${e#*|}; body=""
  [[ "$path" != *"|"* ]] || { body=${path#*|}; path=${path%%|*}; }
  [ -z "$ONLY" ] || [[ "$ONLY" == *",$name,"* ]] || continue
  n=${#DIRS[@]}
  for i in $(seq 0 $((n - 1))); do get "$i" "$path" "$BASE/warm" "$body" >/dev/null; done
  for i in $(seq 0 $((n - 1))); do : >"$BASE/times$i"; : >"$BASE/peaks$i"; done
  for round in $(seq 1 "$REPEATS"); do
    order=$(seq 0 $((n - 1)))
    [ $((round % 2)) = 1 ] || order=$(seq $((n - 1)) -1 0)
    for i in $order; do
      reset_peak "$i"
      m0=$(rss_kb "$i" VmRSS)
      get "$i" "$path" "$BASE/answer$i" "$body" >>"$BASE/times$i"
      echo $(($(rss_kb "$i" VmHWM) - m0)) >>"$BASE/peaks$i"
    done
  done
  first=""
  for i in $(seq 0 $((n - 1))); do
    read -r s0 r0 d0 c0 < <(counters "$i")
    trips_on
    get "$i" "$path" "$BASE/answer$i" "$body" >/dev/null
    trips=$(trips_of "$i")
    read -r s1 r1 d1 c1 < <(counters "$i")
    if [ "$VERBOSE" = 1 ]; then
      mark_statements
      get "$i" "$path" "$BASE/logged" "$body" >/dev/null
      top_statements "$i" >"$BASE/top$i"
      /usr/bin/python3 "$HERE/pieces.py" "${PORTS[$i]}" "$TOKEN" "$path" | sed 's/^/      pieces: /' >>"$BASE/top$i"
    fi
    t=$(awk '{ print $1 }' "$BASE/times$i" | median)
    spread=$(awk '{ print $1 }' "$BASE/times$i" | quartiles)
    fb=$(awk '{ print $2 }' "$BASE/times$i" | median)
    size=$(awk '{ print $3 }' "$BASE/times$i" | tail -1)
    status=$(awk '{ print $4 }' "$BASE/times$i" | sort -u | tr '\n' ' ')
    [ -n "$first" ] || first=$t
    same=yes
    cmp -s "$BASE/answer0" "$BASE/answer$i" || same=no
    [ "$status" = "200 " ] || same="$same (status $status)"
    ratio=$(awk -v a="$t" -v b="$first" 'BEGIN { printf "%.2fx", (b > 0 ? a / b : 0) }')
    peak=$(median <"$BASE/peaks$i" | awk '{ printf "%.1f", $1 / 1024 }')
    printf '%-20s %-8s %7ss %15s %7ss %11s %6s %10s %8s %8s %8s %10s %6s %7s\n' "$name" "${LABELS[$i]}" "$t" "$spread" \
      "$fb" "$((s1 - s0))" "$trips" "$((r1 - r0))" "$((d1 - d0))" "$((c1 - c0))" "$peak" "$size" "$same" "$ratio"
    [ "$VERBOSE" = 1 ] && sed 's/^/      /' "$BASE/top$i"
  done
done
echo "load average after: $(cut -d' ' -f1-3 /proc/loadavg)"
