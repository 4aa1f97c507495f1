#!/usr/bin/env bash
# The route list over a large route history, beside its statement run raw
# on the same data, on throwaway MariaDB and Redis.
#
#   bench/routes/list.sh [-r ROUTES] [-n REPEATS]
#
# Fills ROUTES routes (5,000 by default) with three cargo each and four
# waypoints, then prints the answer time of GET /api/fendo/routes/get?limit=0
# (every route) and of the same statement run by the database client, and
# their ratio (the list should stay within 1.2 times the raw statement).
set -euo pipefail
source "$(dirname "$0")/../auth/lib.sh"

ROUTES=5000
REPEATS=7
while getopts "r:n:" opt; do
  case $opt in
    r) ROUTES=$OPTARG ;;
    n) REPEATS=$OPTARG ;;
    *) exit 2 ;;
  esac
done
prepare_services routelist
start_server

TOKEN=benchroutelisttoken0123456789abcdef
CARGO=$((ROUTES * 3))
WAYPOINTS='[{"properties":{"name":"Krautuve"},"loading_places":{"id":"logyard1"}},{"properties":{"name":"Pauze"}},{"properties":{"name":"Cita"},"loading_places":{"id":"logyardX"}},{"properties":{"name":"Gala"},"destinations":{"id":"dest1"}}]'
echo "filling: $ROUTES routes, $CARGO cargo ..."
bench_sql "
SET SESSION max_recursive_iterations = 10000000;
INSERT INTO users (id, email, role, username, timezone, created) VALUES ('benchadmin', 'a@bench.lv', 'system_admin', 'ubench', '{}', 1);
INSERT INTO user_tokens VALUES ('benchtoken', '$TOKEN', 'benchadmin', '', 0, 1, 1, 0);
INSERT INTO transporter_cars (id, client_id, license_plate, crane) VALUES ('car1', 'client1', 'AB-1234', TRUE);
INSERT INTO rates (id, name) VALUES ('rate1', 'Meža');
INSERT INTO routes (id, car_id, rate_id, number, date, notes, driver_notes, route, waypoints, price, transporter_id,
                    distance_total, completed, created_at, updated_at)
  WITH RECURSIVE seq(n) AS (SELECT 1 UNION ALL SELECT n + 1 FROM seq WHERE n < $ROUTES)
  SELECT CONCAT('route', n), 'car1', 'rate1', CONCAT('20250101-', LPAD(n, 5, '0')), 1700000000 + n,
         'notes of the route', '', '{}', '$WAYPOINTS', 420.5, 'transporter1', 123.4, n % 2, 1700000000 + n,
         1700000000 + n FROM seq;
INSERT INTO route_cargo (id, route_id, logyard_id, destination_id, invoice_nr, date, created_at, updated_at)
  WITH RECURSIVE seq(n) AS (SELECT 1 UNION ALL SELECT n + 1 FROM seq WHERE n < $CARGO)
  SELECT CONCAT('cargo', n), CONCAT('route', (n + 2) DIV 3), 'logyard1', 'dest1', CONCAT('AB', n), 1700000000 + n,
         1700000000 + n, 1700000000 + n FROM seq;
ANALYZE TABLE routes, route_cargo;
" >/dev/null

# The list's statement with the invoice-only rate written in and no limit.
RAW="SELECT r.id, r.car_id, r.rate_id, r.number, r.date, r.notes, r.driver_notes, r.available, r.completed,
r.canceled, r.correction_requred, r.base_price, r.price_per_km_empty, r.price_per_km_loaded, r.price,
r.price_change, r.fuel_price, r.transporter_id, r.driver_id, r.trailer, r.trailer_id, r.sorting_minutes,
r.idling_minutes, r.transfer_minutes, r.loading_minutes, r.fotoweb_minutes, r.distance_total,
r.distance_empty, r.distance_loaded, r.user_id, r.created_at, r.updated_at, r.deleted_at, r.closed_at,
r.draft, COALESCE(c.license_plate, ''), IF(c.crane, '1', ''), COALESCE(rt.name, '') AS rate_name,
COALESCE(r.waypoints, ''),
COALESCE((SELECT GROUP_CONCAT(CONCAT_WS(',', rc.logyard_id, rc.warehouse_id, rc.destination_id,
rc.consumer_id, rc.warehouse_client_id)) FROM route_cargo rc WHERE rc.route_id = r.id AND rc.deleted_at = 0),
'') AS cargo_ids
FROM routes r LEFT JOIN transporter_cars c ON c.id = r.car_id LEFT JOIN rates rt ON rt.id = r.rate_id
WHERE (r.deleted_at IS NULL OR r.deleted_at = 0) AND NOT (r.rate_id <=> 'rate_id')
ORDER BY r.created_at DESC, r.id DESC"

median() { sort -n | awk '{ t[NR] = $1 } END { printf "%.4f", t[int((NR + 1) / 2)] }'; }

api=$(for _ in $(seq 1 "$REPEATS"); do
  curl -s -o "$BASE/answer" -w '%{time_total}\n' -H "Authorization: Bearer $TOKEN" "$URL/api/fendo/routes/get?limit=0"
done | median)
# Raw: the database's own time for the statement (profiling), and the time
# of the client fetching every row, each the median of REPEATS runs.
raw=$( { echo "SET profiling = 1, profiling_history_size = 100;"
         for _ in $(seq 1 "$REPEATS"); do echo "$RAW;"; done
         echo "SHOW PROFILES;"; } | bench_sql "$(cat)" | awk -F'\t' 'NF == 3 && $1 ~ /^[0-9]+$/ { print $2 }' | median)
client=$(for _ in $(seq 1 "$REPEATS"); do
  start=$(date +%s.%N)
  bench_sql "$RAW" >/dev/null
  echo "$(date +%s.%N) - $start" | bc
done | median)
rows=$(python3 -c 'import json,sys; print(len(json.load(open(sys.argv[1]))))' "$BASE/answer")
echo "route list: $rows routes, median $api s over HTTP; raw statement median $raw s in the database, $client s fetched by the client"
awk -v a="$api" -v r="$raw" 'BEGIN { printf "ratio %.2f (target at most 1.2)\n", a / r }'
