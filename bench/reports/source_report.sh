#!/usr/bin/env bash
# The source report on throwaway MariaDB and Redis, for one source with years
# of deliveries: CARGO delivered cargo (3,000 by default) on ROUTES routes
# (1,500), two lines each, all loaded at the source's logyard: the answer
# time of GET /api/fendo/reports/source/<id> and of its first byte, median
# of REPEATS, and the statements the server ran for one call.
#
#   bench/reports/source_report.sh [-c CARGO] [-r ROUTES] [-n REPEATS]
set -euo pipefail
source "$(dirname "$0")/../auth/lib.sh"

CARGO=3000
ROUTES=1500
REPEATS=5
while getopts "c:r:n:" opt; do
  case $opt in
    c) CARGO=$OPTARG ;;
    r) ROUTES=$OPTARG ;;
    n) REPEATS=$OPTARG ;;
    *) exit 2 ;;
  esac
done
prepare_services sourcereport
start_server

TOKEN=benchsourcereporttoken0123456789ab
FROM=1580515200  # 2020-02-01
echo "filling: $CARGO cargo on $ROUTES routes ..."
bench_sql "
SET SESSION max_recursive_iterations = 10000000;
INSERT INTO users (id, email, role, username, name, lastname, timezone, created) VALUES ('benchadmin', 'a@bench.lv', 'system_admin', 'ubench', 'Jānis', 'Bērziņš', '{}', 1);
INSERT INTO user_tokens VALUES ('benchtoken', '$TOKEN', 'benchadmin', '', 0, 1, 1, 0);
INSERT INTO company (id, name, vat_nr, e_invoice) VALUES ('company1', 'Meža SIA', 'LV1', 1);
INSERT INTO rates (id, rate_type, name, hourly_rate) VALUES ('rate1', 'standard', 'Stunda', 60);
INSERT INTO destinations (id, name, working_days, location, printables, waypoints) VALUES ('dest1', 'Zāģētava', '[]', '{}', '{}', 'null');
INSERT INTO clients (id, name) VALUES ('consumer1', 'Pircējs AS'), ('carrier1', 'Vedējs SIA');
INSERT INTO transporter_cars (id, client_id, license_plate) VALUES ('car1', 'carrier1', 'AB-1');
INSERT INTO timbers VALUES ('timber1', 'P', 'Priede', 1, '1111', '', '[]', 1, 1, 0);
INSERT INTO timber_attributes VALUES ('attr1', 'timber1', 'zāģbaļķi', 400, 14, 40, 'a', 0, 1, 1, 0);
INSERT INTO source_specifications (id, source_id, attributes_id, description) VALUES ('spec1', 'source1', 'attr1', '');
INSERT INTO sources (id, code, department_id) VALUES ('source1', 'S-1', 'dep1');
INSERT INTO source_logyards (id, name, location, source_id, driver_notes, waypoints) VALUES ('logyard1', 'Krautuve', '{}', 'source1', '', 'null');
INSERT INTO routes (id, car_id, rate_id, transporter_id, number, notes, driver_notes, route, waypoints, price, distance_loaded, sorting_minutes, idling_minutes, created_at)
  WITH RECURSIVE seq(n) AS (SELECT 1 UNION ALL SELECT n + 1 FROM seq WHERE n < $ROUTES)
  SELECT CONCAT('route', n), 'car1', 'rate1', 'carrier1', CONCAT('20240315-', LPAD(n, 4, '0')), '', '', 'null', 'null', 200, 50, 30, 30, n FROM seq;
INSERT INTO route_cargo (id, route_id, logyard_id, destination_id, consumer_id, invoice_nr, date, created_at)
  WITH RECURSIVE seq(n) AS (SELECT 1 UNION ALL SELECT n + 1 FROM seq WHERE n < $CARGO)
  SELECT CONCAT('cargo', n), CONCAT('route', 1 + MOD(n, $ROUTES)), 'logyard1', 'dest1', 'consumer1', CONCAT('AB', n), $FROM + n * 20000, n FROM seq;
INSERT INTO route_cargo_assortments (id, cargo_id, specification_id, attribute_id, amount, amount_loaded, amount_accepted)
  WITH RECURSIVE seq(n) AS (SELECT 1 UNION ALL SELECT n + 1 FROM seq WHERE n < 2)
  SELECT CONCAT('line', c.id, '-', n), c.id, 'spec1', 'attr1', 10, 4 + n, -1 FROM route_cargo c, seq;
INSERT INTO route_cargo_feedback (id, cargo_id, status, certificates, created_at)
  SELECT CONCAT('fb', id), id, 1, '[\"FSC-C000001\"]', 1 FROM route_cargo;
ANALYZE TABLE routes, route_cargo, route_cargo_assortments, route_cargo_feedback;
" >/dev/null

median() { sort -n | awk '{ t[NR] = $1 } END { printf "%.4f", t[int((NR + 1) / 2)] }'; }
executed() { bench_sql "SHOW GLOBAL STATUS LIKE 'Com_stmt_execute'" | awk '{ print $NF }' | tail -1; }
before=$(executed)
curl -s -o "$BASE/answer" -H "Authorization: Bearer $TOKEN" "$URL/api/fendo/reports/source/source1"
after=$(executed)
times=$(for _ in $(seq 1 "$REPEATS"); do
  curl -s -o "$BASE/answer" -w '%{time_starttransfer} %{time_total}\n' -H "Authorization: Bearer $TOKEN" \
    "$URL/api/fendo/reports/source/source1"
done)
first=$(echo "$times" | awk '{ print $1 }' | median)
api=$(echo "$times" | awk '{ print $2 }' | median)
rows=$(python3 -c 'import json,sys; print(json.load(open(sys.argv[1]))["total_routes"])' "$BASE/answer")
echo "source report: $rows rows, median $api s over HTTP (first byte $first s), $((after - before)) statements in one call (session, source, company, logyards, rate, carrier and destination reads included)"
