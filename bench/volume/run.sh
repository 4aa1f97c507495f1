#!/usr/bin/env bash
# Times the lists and reports over the data of generate.sh: for each
# endpoint, on a freshly started server over a copy of the loaded datadir,
# one warm-up request, then the median of REPEATS answer times over HTTP,
# the SQL statements the server ran for one request (performance schema,
# statements of the server's database user), the server's peak resident
# memory (VmHWM), and the floor: hand-written queries returning the same
# rows, run by the database client REPEATS times after one warm-up (median),
# with the ratio of the two.
#
#   bench/volume/run.sh [-s SCALE] [-n REPEATS] [-t TREE]... [-e NAME,...] [-o DIR] [-k] [-v] [-x]
#
#   -t TREE  a checkout with a built server (build/verdane) and its
#            migrations; repeat to measure several, one after the other, each
#            on its own copy of the data (default: this checkout)
#   -e       only these endpoints (names as printed)
#   -o DIR   keep each answer as DIR/<tree number>/<name>.json (for diff -r)
#   -k       keep the copied datadir of each tree (DATA/volume-s<SCALE>/run-<tree
#            folder name>) and reuse it next time instead of copying again
#   -v       print the five statements of each request that took longest
#   -x       print the plans of the floors (EXPLAIN) instead of measuring
#
# VD_BENCH_POOL sets the InnoDB buffer pool (2G by default).
set -euo pipefail
source "$(dirname "$0")/lib.sh"

SCALE=1
REPEATS=5
TREES=()
ONLY=""
ANSWERS=""
KEEP=0
VERBOSE=0
PLANS=0
while getopts "s:n:t:e:o:kvx" opt; do
  case $opt in
    s) SCALE=$OPTARG ;;
    n) REPEATS=$OPTARG ;;
    t) TREES+=("$(cd "$OPTARG" && pwd)") ;;
    e) ONLY=",$OPTARG," ;;
    o) ANSWERS=$OPTARG ;;
    k) KEEP=1 ;;
    v) VERBOSE=1 ;;
    x) PLANS=1 ;;
    *) exit 2 ;;
  esac
done
((${#TREES[@]})) || TREES=("$ROOT")
DIR="$(vol_dir "$SCALE")"
vol_ready "$SCALE" "${TREES[@]}"

TOKEN=benchvolumetoken0123456789abcdef
RUN="$(mktemp -d /tmp/vdvolrun.XXXXXX)"
SERVER_PID=""
KPDC_PID=""
COPY=""
stop_tree() {
  vol_stop_server
  stop_redis "$RUN"
  vol_stop_db "$RUN"
  if [ -n "$COPY" ] && [ "$KEEP" = 0 ]; then rm -rf "$COPY"; fi
  COPY=""
}
stop_all() {
  stop_tree
  [ -n "$KPDC_PID" ] && kill "$KPDC_PID" 2>/dev/null || true
  rm -rf "$RUN"
}
trap stop_all EXIT

# ---- the endpoints: name, path, floor (statements separated by ";")
MONTH_FROM=1761955200 # 2025-11-01
MONTH_TO=1764547199   # 2025-11-30 23:59:59
QUARTER_FROM=1756684800 # 2025-09-01
YEAR_FROM=1735689600  # 2025-01-01
YEAR_TO=1767225599    # 2025-12-31 23:59:59
BUSY_SOURCE=$(printf 'source:0' | md5sum | cut -c1-32)
WAREHOUSE=$(printf 'destination:40' | md5sum | cut -c1-32)
WAREHOUSE_CLIENT=$(printf 'client:1200' | md5sum | cut -c1-32)  # counts incoming wood
INVOICED_CLIENT=$(printf 'client:1201' | md5sum | cut -c1-32)   # invoices in, cargo out
HOME_ID="feedf00d000000000000000000000001"

ROUTE_LIST="SELECT r.id, r.car_id, r.rate_id, r.number, r.date, r.notes, r.driver_notes, r.available, r.completed,
r.canceled, r.correction_requred, r.base_price, r.price_per_km_empty, r.price_per_km_loaded, r.price, r.price_change,
r.fuel_price, r.transporter_id, r.driver_id, r.trailer, r.trailer_id, r.sorting_minutes, r.idling_minutes,
r.transfer_minutes, r.loading_minutes, r.fotoweb_minutes, r.distance_total, r.distance_empty, r.distance_loaded,
r.user_id, r.created_at, r.updated_at, r.deleted_at, r.closed_at, r.draft, COALESCE(c.license_plate, ''),
IF(c.crane, '1', ''), COALESCE(rt.name, ''), COALESCE(r.waypoints, ''),
COALESCE((SELECT GROUP_CONCAT(CONCAT_WS(',', rc.logyard_id, rc.warehouse_id, rc.destination_id, rc.consumer_id,
rc.warehouse_client_id)) FROM route_cargo rc WHERE rc.route_id = r.id AND rc.deleted_at = 0), '')
FROM routes r LEFT JOIN transporter_cars c ON c.id = r.car_id LEFT JOIN rates rt ON rt.id = r.rate_id
WHERE r.deleted_at = 0 AND r.rate_id <> 'rate_id'"

# Each floor names its tables in the order a hand-written query would walk
# them (STRAIGHT_JOIN), so that it does not depend on the indexes at hand
# for its plan.
# One feedback entry per cargo with its lines, cargo, route and names.
FEEDBACK_ROWS() {  # $1: the first two tables, in the order walked
  echo "SELECT STRAIGHT_JOIN f.cargo_id, f.status, f.created_at, sc.route_id, sc.logyard_id, sc.warehouse_id, sc.destination_id,
sc.consumer_id, sc.warehouse_client_id, sc.invoice_nr, sc.parent_invoice, sc.date, a.id, a.specification_id,
a.attribute_id, a.amount, a.amount_loaded, a.amount_accepted, a.price, r.transporter_id, r.driver_id,
COALESCE(l.name, d.name), cl.name
FROM $1
JOIN shared_route_cargo sc ON sc.id = f.cargo_id AND sc.deleted_at = 0
JOIN shared_route_cargo_assortments a ON a.cargo_id = sc.id AND a.deleted_at = 0
JOIN routes r ON r.id = sc.route_id
LEFT JOIN source_logyards l ON l.id = sc.logyard_id LEFT JOIN destinations d ON d.id = sc.warehouse_id
LEFT JOIN clients cl ON cl.id = sc.consumer_id
WHERE f.deleted_at = 0"
}

# One row per line of the feedback's cargo with the route and the consumer;
# own, then the peers'.
INVOICE_ROWS() {
  echo "SELECT STRAIGHT_JOIN rcf.cargo_id, rcf.status, rcf.certificates, rcf.tdu_id, rcf.kva_ids, rcf.measuring_ticket_date,
rcf.invoice_snapshot, sc.route_id, sc.logyard_id, sc.destination_id, sc.consumer_id, sc.invoice_nr, sc.date,
a.id, a.specification_id, a.amount, a.amount_loaded, a.amount_accepted, r.number, r.price, r.distance_loaded,
r.sorting_minutes, r.idling_minutes, cl.name, cl.e_invoice, cl.reg_no
FROM route_cargo rc JOIN route_cargo_feedback rcf ON rcf.cargo_id = rc.id
JOIN shared_route_cargo sc ON sc.id = rc.id AND sc.deleted_at = 0
JOIN shared_route_cargo_assortments a ON a.cargo_id = sc.id AND a.deleted_at = 0
JOIN routes r ON r.id = sc.route_id LEFT JOIN clients cl ON cl.id = sc.consumer_id
WHERE rc.date BETWEEN $1 AND $2 AND rcf.deleted_at = 0 AND rc.deleted_at = 0;
SELECT STRAIGHT_JOIN rcf.cargo_id, rcf.status, rcf.federation_name, rc.route_id, rc.logyard_id, rc.destination_id, rc.consumer_id,
rc.invoice_nr, rc.date, a.id, a.amount, a.amount_loaded, a.amount_accepted, r.number, r.price, cl.name
FROM shared_route_cargo rc JOIN shared_route_cargo_feedback rcf ON rcf.cargo_id = rc.id
JOIN shared_route_cargo_assortments a ON a.cargo_id = rc.id AND a.deleted_at = 0
JOIN shared_routes r ON r.id = rc.route_id AND r.federation_id = rc.federation_id
LEFT JOIN shared_clients cl ON cl.id = rc.consumer_id
WHERE rc.date BETWEEN $1 AND $2 AND rcf.deleted_at = 0 AND rc.deleted_at = 0
AND rcf.federation_id <> '$HOME_ID' AND rcf.connected_federation_id = '$HOME_ID'"
}

# One row per line of the source's cargo with its stored invoice snapshot
# (unordered: the report sorts the cargo itself), then the volume of each of
# their routes over all its cargo (each row's share of the route's costs is
# taken from it).
SOURCE_ROWS="SELECT STRAIGHT_JOIN rc.id, rc.logyard_id, rc.invoice_nr, rc.date, rc.destination_id, rc.consumer_id, f.status,
f.certificates, f.invoice_snapshot, a.id, a.specification_id, a.attribute_id, a.amount, a.amount_loaded,
a.amount_accepted, r.id, r.number, r.created_at, r.price, r.distance_loaded, r.driver_id, r.car_id
FROM source_logyards l JOIN route_cargo rc ON rc.logyard_id = l.id AND rc.deleted_at = 0
JOIN route_cargo_feedback f ON f.cargo_id = rc.id AND f.deleted_at = 0
JOIN route_cargo_assortments a ON a.cargo_id = rc.id AND a.deleted_at = 0
JOIN routes r ON r.id = rc.route_id WHERE l.source_id = '$BUSY_SOURCE';
SELECT STRAIGHT_JOIN c.route_id, SUM(CASE WHEN a.amount_accepted <> -1 THEN a.amount_accepted
WHEN a.amount_loaded <> -1 THEN a.amount_loaded ELSE a.amount END)
FROM (SELECT DISTINCT rc.route_id FROM source_logyards l JOIN route_cargo rc ON rc.logyard_id = l.id
AND rc.deleted_at = 0 WHERE l.source_id = '$BUSY_SOURCE') s
JOIN route_cargo c ON c.route_id = s.route_id AND c.deleted_at = 0
JOIN route_cargo_assortments a ON a.cargo_id = c.id AND a.deleted_at = 0 GROUP BY c.route_id"

# The stock of warehouse clients by attribute: invoice lines in, delivered
# cargo in under its specification's attribute, cargo in from warehouses,
# cargo out (own and mirrored cargo of completed routes).
MOVED="CASE WHEN a.amount_accepted <> -1 THEN a.amount_accepted WHEN a.amount_loaded <> -1 THEN a.amount_loaded ELSE 0 END"
STOCK() {  # $1: extra condition on the pair (rc.<place>, rc.<client>): "" for every warehouse client
  local dc="JOIN destination_clients dc ON dc.warehouse = 1 AND dc.deleted_at = 0"
  echo "SELECT i.warehouse_id, i.client_id, f.attribute_id, SUM(REPLACE(f.amount, ',', '.'))
FROM warehouse_invoices i JOIN warehouse_forwards f ON f.warehouse_invoice_id = i.id AND f.deleted_at = 0
$dc AND dc.destination_id = i.warehouse_id AND dc.client_id = i.client_id
WHERE i.deleted_at = 0 $(echo "$1" | sed 's/PLACE/i.warehouse_id/; s/CLIENT/i.client_id/') GROUP BY 1, 2, 3;
SELECT rc.destination_id, rc.consumer_id, IF(rc.logyard_id = 'warehouse', a.attribute_id, sp.attributes_id), SUM($MOVED)
FROM route_cargo rc $dc AND dc.count_incoming_wood = 1 AND dc.destination_id = rc.destination_id AND dc.client_id = rc.consumer_id
JOIN routes r ON r.id = rc.route_id AND r.completed = 1
JOIN route_cargo_assortments a ON a.cargo_id = rc.id AND a.deleted_at = 0
LEFT JOIN source_specifications sp ON sp.id = a.specification_id
WHERE rc.deleted_at = 0 $(echo "$1" | sed 's/PLACE/rc.destination_id/; s/CLIENT/rc.consumer_id/') GROUP BY 1, 2, 3;
SELECT rc.destination_id, rc.consumer_id, a.attribute_id, SUM($MOVED)
FROM shared_route_cargo rc $dc AND dc.count_incoming_wood = 1 AND dc.destination_id = rc.destination_id AND dc.client_id = rc.consumer_id
JOIN shared_routes r ON r.id = rc.route_id AND r.federation_id = rc.federation_id AND r.completed = 1
JOIN shared_route_cargo_assortments a ON a.cargo_id = rc.id AND a.deleted_at = 0
WHERE rc.deleted_at = 0 $(echo "$1" | sed 's/PLACE/rc.destination_id/; s/CLIENT/rc.consumer_id/') GROUP BY 1, 2, 3;
SELECT rc.warehouse_id, rc.warehouse_client_id, a.attribute_id, SUM($MOVED)
FROM route_cargo rc $dc AND dc.destination_id = rc.warehouse_id AND dc.client_id = rc.warehouse_client_id
JOIN routes r ON r.id = rc.route_id AND r.completed = 1
JOIN route_cargo_assortments a ON a.cargo_id = rc.id AND a.deleted_at = 0 AND a.specification_id = 'warehouse'
WHERE rc.deleted_at = 0 $(echo "$1" | sed 's/PLACE/rc.warehouse_id/; s/CLIENT/rc.warehouse_client_id/') GROUP BY 1, 2, 3;
SELECT rc.warehouse_id, rc.warehouse_client_id, a.attribute_id, SUM($MOVED)
FROM shared_route_cargo rc $dc AND dc.destination_id = rc.warehouse_id AND dc.client_id = rc.warehouse_client_id
JOIN shared_routes r ON r.id = rc.route_id AND r.federation_id = rc.federation_id AND r.completed = 1
JOIN shared_route_cargo_assortments a ON a.cargo_id = rc.id AND a.deleted_at = 0 AND a.specification_id = 'warehouse'
WHERE rc.deleted_at = 0 $(echo "$1" | sed 's/PLACE/rc.warehouse_id/; s/CLIENT/rc.warehouse_client_id/') GROUP BY 1, 2, 3;
SELECT ta.id, ta.timber_properties, ta.length, t.code FROM timber_attributes ta JOIN timbers t ON t.id = ta.timber_id"
}

# The registered amounts and the volumes carried under each list of numbers.
EUDR_ROWS="SELECT e.eudr_nr, e.eudr_amount, s.property FROM source_eudr_codes e LEFT JOIN sources s ON s.id = e.source_id
AND s.deleted_at = 0 WHERE e.deleted_at = 0 AND e.eudr_amount <> 0;
SELECT e.eudr_nr, e.eudr_amount, d.name FROM warehouse_eudr_codes e LEFT JOIN destinations d ON d.id = e.warehouse_id
AND d.deleted_at = 0 WHERE e.deleted_at = 0 AND e.is_active = 1 AND e.eudr_amount <> 0;
SELECT STRAIGHT_JOIN f.eudr_ids, SUM(CASE WHEN a.amount_loaded = -1 THEN a.amount WHEN a.amount_accepted = -1 THEN a.amount_loaded
ELSE a.amount_accepted END) FROM route_cargo_feedback f JOIN route_cargo c ON c.id = f.cargo_id
JOIN route_cargo_assortments a ON a.cargo_id = c.id WHERE c.deleted_at = 0 AND f.deleted_at = 0 AND a.deleted_at = 0
AND f.eudr_ids IS NOT NULL AND TRIM(f.eudr_ids) NOT IN ('', '[]') GROUP BY f.eudr_ids;
SELECT STRAIGHT_JOIN f.eudr_ids, SUM(CASE WHEN a.amount_loaded = -1 THEN a.amount WHEN a.amount_accepted = -1 THEN a.amount_loaded
ELSE a.amount_accepted END) FROM shared_route_cargo_feedback f JOIN shared_route_cargo c ON c.id = f.cargo_id
JOIN shared_route_cargo_assortments a ON a.cargo_id = c.id WHERE c.deleted_at = 0 AND f.deleted_at = 0
AND a.deleted_at = 0 AND f.eudr_ids IS NOT NULL AND TRIM(f.eudr_ids) NOT IN ('', '[]')
AND f.federation_id <> '$HOME_ID' AND f.connected_federation_id = '$HOME_ID' GROUP BY f.eudr_ids"

ENDPOINTS=(
  "routes-month|/api/fendo/routes/get?date_from=$MONTH_FROM&date_to=$MONTH_TO|$ROUTE_LIST AND r.created_at BETWEEN $MONTH_FROM AND $MONTH_TO ORDER BY r.created_at DESC, r.id DESC"
  "routes-year|/api/fendo/routes/get?limit=@YEAR@|$ROUTE_LIST ORDER BY r.created_at DESC, r.id DESC LIMIT @YEAR@"
  "routes-all|/api/fendo/routes/get?limit=0|$ROUTE_LIST ORDER BY r.created_at DESC, r.id DESC"
  "feedback-unaccepted|/api/fendo/routes/feedback/get|$(FEEDBACK_ROWS "route_cargo_feedback f JOIN route_cargo c ON c.id = f.cargo_id") AND f.status <> 2 ORDER BY c.date DESC"
  "feedback-month|/api/fendo/routes/feedback/get?date_from=$MONTH_FROM&date_to=$MONTH_TO|$(FEEDBACK_ROWS "route_cargo c JOIN route_cargo_feedback f ON f.cargo_id = c.id") AND c.date BETWEEN $MONTH_FROM AND $MONTH_TO ORDER BY c.date DESC"
  "invoices-month|/api/fendo/reports/invoices/get?date_from=$MONTH_FROM&date_to=$MONTH_TO|$(INVOICE_ROWS $MONTH_FROM $MONTH_TO)"
  "invoices-quarter|/api/fendo/reports/invoices/get?date_from=$QUARTER_FROM&date_to=$MONTH_TO|$(INVOICE_ROWS $QUARTER_FROM $MONTH_TO)"
  "invoices-year|/api/fendo/reports/invoices/get?date_from=$YEAR_FROM&date_to=$YEAR_TO|$(INVOICE_ROWS $YEAR_FROM $YEAR_TO)"
  "source-busy|/api/fendo/reports/source/$BUSY_SOURCE|$SOURCE_ROWS"
  "warehouse-table|/api/fendo/reports/warehouses/get|$(STOCK "")"
  "warehouse-client|/api/fendo/$WAREHOUSE_CLIENT/warehouse-balance/$WAREHOUSE|$(STOCK "AND PLACE = '$WAREHOUSE' AND CLIENT = '$WAREHOUSE_CLIENT'")"
  "warehouse-invoiced|/api/fendo/$INVOICED_CLIENT/warehouse-balance/$WAREHOUSE|$(STOCK "AND PLACE = '$WAREHOUSE' AND CLIENT = '$INVOICED_CLIENT'")"
  "eudr|/api/fendo/reports/eudr/get|$EUDR_ROWS"
)

median() { sort -n | awk '{ t[NR] = $1 } END { printf "%.3f", t[int((NR + 1) / 2)] }'; }
count_rows() {
  /usr/bin/python3 -c '
import json, sys
try:
    a = json.load(open(sys.argv[1]))
except Exception:
    print("?"); sys.exit()
if isinstance(a, dict):
    a = a.get("rows", a.get("route_cargos", [a]))
print(len(a) if isinstance(a, list) else 0)' "$1"
}
# Statements of the server's user: executions of prepared statements and
# plain statements (preparing a statement is not counted).
statements() {
  vol_sql -e "SELECT COALESCE(SUM(COUNT_STAR), 0) FROM performance_schema.events_statements_summary_by_user_by_event_name
              WHERE USER = 'bench' AND (EVENT_NAME LIKE 'statement/sql/%' OR EVENT_NAME = 'statement/com/Execute')"
}
reset_statements() {
  vol_sql -e "TRUNCATE performance_schema.events_statements_summary_by_user_by_event_name;
              CREATE DATABASE IF NOT EXISTS vdbench;
              CREATE OR REPLACE TABLE vdbench.executed AS
                SELECT OBJECT_INSTANCE_BEGIN AS i, COUNT_EXECUTE AS n, SUM_TIMER_EXECUTE AS t
                FROM performance_schema.prepared_statements_instances"
}
# The prepared statements executed since reset_statements that took longest:
# executions, seconds, text (the counts need the current-statements consumer).
top_statements() {
  vol_sql -e "SELECT SUM(p.COUNT_EXECUTE - COALESCE(e.n, 0)) AS n,
                     ROUND(SUM(p.SUM_TIMER_EXECUTE - COALESCE(e.t, 0)) / 1e12, 3) AS s, LEFT(p.SQL_TEXT, 110)
              FROM performance_schema.prepared_statements_instances p
              LEFT JOIN vdbench.executed e ON e.i = p.OBJECT_INSTANCE_BEGIN
              GROUP BY 3 HAVING n > 0 ORDER BY s DESC LIMIT 5"
}

# A KPDC stand-in with no new measuring tickets, for the feedback list.
KPDCPORT="$(free_port)"
/usr/bin/python3 -c '
import http.server, sys
class H(http.server.BaseHTTPRequestHandler):
    def do_GET(self):
        body = b"{\"documents\": []}"
        self.send_response(200); self.send_header("Content-Length", str(len(body))); self.end_headers()
        self.wfile.write(body)
    def log_message(self, *a): pass
http.server.ThreadingHTTPServer(("127.0.0.1", int(sys.argv[1])), H).serve_forever()
' "$KPDCPORT" &
KPDC_PID=$!
SERVICES="{\"KpdcSettings\":{\"BaseURL\":\"http://127.0.0.1:$KPDCPORT\"}}"

echo "data: $(cat "$DIR/base/READY"); buffer pool $POOL; median of $REPEATS warm runs"
tree_no=0
for tree in "${TREES[@]}"; do
  tree_no=$((tree_no + 1))
  echo
  echo "== $tree ($(git -C "$tree" rev-parse --short HEAD 2>/dev/null || echo '?'))"
  COPY="$DIR/run-$(basename "$tree")"
  if [ "$KEEP" = 1 ] && [ -d "$COPY/db" ]; then
    echo "reusing $COPY"
  else
    rm -rf "$COPY"; mkdir -p "$COPY"
    started=$(date +%s.%N)
    cp -a "$DIR/base/db" "$COPY/db"
    echo "copied the data in $(echo "$(date +%s.%N) - $started" | bc | xargs printf '%.0f') s"
  fi
  DBPORT="$(free_port)"; REDISPORT="$(free_port)"; PORT="$(free_port)"
  vol_start_db "$COPY/db" "$RUN" "$DBPORT"
  VOL_SOCK="$RUN/mysqld.sock"
  [ "$VERBOSE" = 1 ] &&
    vol_sql -e "UPDATE performance_schema.setup_consumers SET ENABLED = 'YES' WHERE NAME = 'events_statements_current'"
  start_redis "$RUN" "$REDISPORT" redispw
  WORK="$RUN/work$tree_no"
  started=$(date +%s.%N)
  vol_start_server "$tree" "$WORK" "$PORT" "$DBPORT" "$REDISPORT" "$SERVICES"
  echo "server started (migrations applied) in $(echo "$(date +%s.%N) - $started" | bc | xargs printf '%.1f') s"
  vol_stop_server
  YEAR=$(vol_sql -e "SELECT COUNT(*) FROM routes WHERE deleted_at = 0 AND rate_id <> 'rate_id' AND created_at >= $YEAR_FROM")
  [ -n "$ANSWERS" ] && mkdir -p "$ANSWERS/$tree_no"
  [ "$PLANS" = 1 ] || printf '%-20s %8s %9s %11s %9s %8s %9s\n' endpoint rows time statements floor ratio "peak RSS"
  for e in "${ENDPOINTS[@]}"; do
    name=${e%%|*}; path=${e#*|}; floor=${path#*|}; path=${path%%|*}
    [ -z "$ONLY" ] || [[ "$ONLY" == *",$name,"* ]] || continue
    path=${path//@YEAR@/$YEAR}
    floor=${floor//@YEAR@/$YEAR}
    if [ "$PLANS" = 1 ]; then
      echo "-- $name"
      echo "$floor" | sed '/^SELECT/s/^/EXPLAIN /' | vol_sql --table
      continue
    fi
    vol_start_server "$tree" "$WORK" "$PORT" "$DBPORT" "$REDISPORT" "$SERVICES"
    get() { curl -s -m 1800 -o "$RUN/answer" -w '%{time_total}\n' -H "Authorization: Bearer $TOKEN" "http://127.0.0.1:$PORT$path"; }
    get >/dev/null
    t=$(for _ in $(seq 1 "$REPEATS"); do get; done | median)
    reset_statements
    get >/dev/null
    n=$(statements)
    rss=$(awk '/VmHWM/ { printf "%.0f MB", $2 / 1024 }' "/proc/$SERVER_PID/status")
    if [ "$VERBOSE" = 1 ]; then
      top_statements | sed 's/^/      /' >"$RUN/top"
    fi
    vol_stop_server
    rows=$(count_rows "$RUN/answer")
    [ -n "$ANSWERS" ] && cp "$RUN/answer" "$ANSWERS/$tree_no/$name.json"
    vol_sql -e "$floor" >/dev/null
    f=$(for _ in $(seq 1 "$REPEATS"); do
      started=$(date +%s.%N)
      vol_sql -e "$floor" >/dev/null
      echo "$(date +%s.%N) - $started" | bc
    done | median)
    ratio=$(awk -v a="$t" -v b="$f" 'BEGIN { printf "%.2fx", (b > 0 ? a / b : 0) }')
    printf '%-20s %8s %8ss %11s %8ss %8s %9s\n' "$name" "$rows" "$t" "$n" "$f" "$ratio" "$rss"
    [ "$VERBOSE" = 1 ] && cat "$RUN/top"
  done
  stop_tree
done
