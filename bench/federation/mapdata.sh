#!/usr/bin/env bash
# The map data that every partner screen pulls from every peer, on a server
# with a large transport history, on throwaway MariaDB and Redis.
#
#   bench/federation/mapdata.sh [-r ROUTES] [-n REPEATS]
#
# Fills ROUTES routes (20,000 by default) with two cargo each, two or three
# assortment lines per cargo (100,000 lines for 20,000 routes) in the
# working and the mirror tables, one feedback row per cargo and one KPDC
# answer per line, then prints the answer time and size of the full map
# data (no since: its first answer, which stops at MaxPeerExportRows rows)
# and of a change set of ten rows over the same data. A whole catch-up from
# since=0 is bench/load/peer_catchup.sh.
set -euo pipefail
source "$(dirname "$0")/../auth/lib.sh"

ROUTES=20000
REPEATS=5
while getopts "r:n:" opt; do
  case $opt in
    r) ROUTES=$OPTARG ;;
    n) REPEATS=$OPTARG ;;
    *) exit 2 ;;
  esac
done
prepare_services mapdata
# The server applies the migrations before it listens; the data goes in afterwards.
start_server

FED=0feda000000000000000000000000001
TOKEN=0123456789abcdef0123456789abcdef0123456789
CARGO=$((ROUTES * 2))
echo "filling: $ROUTES routes, $CARGO cargo ..."
bench_sql "
SET SESSION max_recursive_iterations = 10000000;
INSERT INTO company (id, name, vat_nr, created_at, updated_at) VALUES ('benchcompany', 'Bench SIA', 'LV1', 1, 1);
INSERT INTO federation_access_tokens VALUES ('$FED', '$TOKEN', 0, 1, 1, 0);
INSERT INTO destinations (id, working_days, location, printables, waypoints) VALUES ('own-dest', '[]', '{}', '{}', '[]');
INSERT INTO shared_destinations (id, working_days, location, printables, waypoints, federation_id)
  VALUES ('peer-dest', '[]', '{}', '{}', '[]', 'peerfederation');
INSERT INTO routes (id, car_id, rate_id, number, date, notes, driver_notes, route, waypoints, price, transporter_id,
                    distance_total, created_at, updated_at)
  WITH RECURSIVE seq(n) AS (SELECT 1 UNION ALL SELECT n + 1 FROM seq WHERE n < $ROUTES)
  SELECT CONCAT('route', n), 'car1', 'rate1', CONCAT('20250101-', LPAD(n, 5, '0')), 1700000000 + n,
         'notes of the route', '', '{}', '[]', 420.5, 'transporter1', 123.4, 1700000000 + n, 1700000000 + n FROM seq;
INSERT INTO route_cargo (id, route_id, logyard_id, destination_id, invoice_nr, date, created_at, updated_at)
  WITH RECURSIVE seq(n) AS (SELECT 1 UNION ALL SELECT n + 1 FROM seq WHERE n < $CARGO)
  SELECT CONCAT('cargo', n), CONCAT('route', (n + 1) DIV 2), 'logyard1', IF(n % 2 = 0, 'own-dest', 'peer-dest'),
         CONCAT('AB', n), 1700000000 + n, 1700000000 + n, 1700000000 + n FROM seq;
INSERT INTO shared_route_cargo (id, route_id, logyard_id, destination_id, invoice_nr, date, federation_id,
                                federation_name, created_at, updated_at)
  SELECT id, route_id, logyard_id, destination_id, invoice_nr, date, '$FED', 'Bench SIA', created_at, updated_at
  FROM route_cargo;
INSERT INTO shared_route_cargo_assortments (id, cargo_id, specification_id, attribute_id, amount, amount_loaded,
                                            amount_accepted, price, federation_id, federation_name, created_at,
                                            updated_at)
  WITH RECURSIVE seq(n) AS (SELECT 1 UNION ALL SELECT n + 1 FROM seq WHERE n < $CARGO * 5 DIV 2)
  SELECT CONCAT('line', n), CONCAT('cargo', (n * 2 + 4) DIV 5), 'spec1', 'attr1', 12.5, 12.25, -1, 31.4, '$FED',
         'Bench SIA', 1700000000 + n, 1700000000 + n FROM seq;
INSERT INTO route_cargo_feedback (id, cargo_id, status, tdu_id, kva_ids, certificates, eudr_ids, invoice_snapshot,
                                  created_at, updated_at)
  SELECT CONCAT('fb-', id), id, 2, 'tdu', '[\"k1\",\"k2\"]', '[\"FSC\"]', '[]',
         '{\"logyard_name\":\"Logyard\",\"car_license_plate\":\"AB-1234\",\"destination_name\":\"Mill\"}',
         created_at, updated_at FROM route_cargo;
INSERT INTO kpdc_feedback (id, cargo_id, amount, papinet_code, is_accepted, created_at, updated_at)
  SELECT CONCAT('tp-', id), cargo_id, 12.1, 'P100', 1, created_at, updated_at FROM shared_route_cargo_assortments;
"
# Ten rows changed after the cursor, over five lists.
SINCE=1800000000
bench_sql "
UPDATE routes SET updated_at = $SINCE + 1 WHERE id IN ('route1', 'route2');
UPDATE shared_route_cargo SET updated_at = $SINCE + 1 WHERE id IN ('cargo1', 'cargo2');
UPDATE shared_route_cargo_assortments SET updated_at = $SINCE + 1 WHERE id IN ('line1', 'line2');
UPDATE route_cargo_feedback SET deleted_at = $SINCE + 1 WHERE id IN ('fb-cargo1', 'fb-cargo2');
UPDATE kpdc_feedback SET updated_at = $SINCE + 1 WHERE id IN ('tp-line1', 'tp-line2');
ANALYZE TABLE routes, route_cargo, shared_route_cargo, shared_route_cargo_assortments, route_cargo_feedback,
  kpdc_feedback;
" >/dev/null

measure() {  # label query
  local label=$1 query=$2 i
  for i in $(seq 1 "$REPEATS"); do
    curl -s -o "$BASE/answer" -w '%{http_code} %{time_total} %{size_download}\n' \
      -H "Authorization: Bearer $TOKEN" "$URL/api/federation/map/data$query"
  done | awk -v label="$label" '
    $1 != 200 { bad++ } { t[NR] = $2; size = $3 }
    END {
      n = asort(t); printf "%-12s median %.3f s, best %.3f s, worst %.3f s, %.1f MB", label, t[int((n + 1) / 2)], t[1], t[n], size / 1e6
      if (bad) printf ", %d answers not 200", bad
      printf "\n"
    }'
}
measure "full" ""
measure "change set" "?since=$SINCE"
python3 - "$BASE/answer" <<'PY'
import json, sys
data = json.load(open(sys.argv[1]))
print("change set rows:", {k: len(v) for k, v in data.items() if isinstance(v, list) and v})
PY
