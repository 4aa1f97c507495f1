#!/usr/bin/env bash
# The invoice cost report on throwaway MariaDB and Redis, for OWN delivered
# cargo (2,000 by default, one every 1,000 s from 2024-03-01) on ROUTES
# routes (700), two lines each, and PEER cargo of a partner (200) connected
# to this server: the answer time of GET /api/fendo/reports/invoices/get over
# DAYS days (31) and of its first byte, median of REPEATS, and the statements
# the server ran for one call.
#
#   bench/reports/invoice_cost.sh [-c OWN] [-r ROUTES] [-p PEER] [-d DAYS] [-n REPEATS]
set -euo pipefail
source "$(dirname "$0")/../auth/lib.sh"

OWN=2000
ROUTES=700
PEER=200
DAYS=31
REPEATS=5
while getopts "c:r:p:d:n:" opt; do
  case $opt in
    c) OWN=$OPTARG ;;
    r) ROUTES=$OPTARG ;;
    p) PEER=$OPTARG ;;
    d) DAYS=$OPTARG ;;
    n) REPEATS=$OPTARG ;;
    *) exit 2 ;;
  esac
done
prepare_services invoicecost
start_server

TOKEN=benchinvoicecosttoken0123456789abc
HOME_ID=homefed0000000000000000000000001
PEER_ID=partner000000000000000000000001
FROM=1709251200  # 2024-03-01
echo "filling: $OWN own cargo on $ROUTES routes, $PEER peer cargo ..."
bench_sql "
SET SESSION max_recursive_iterations = 10000000;
INSERT INTO users (id, email, role, username, name, lastname, timezone, created) VALUES ('benchadmin', 'a@bench.lv', 'system_admin', 'ubench', 'Jānis', 'Bērziņš', '{}', 1);
INSERT INTO user_tokens VALUES ('benchtoken', '$TOKEN', 'benchadmin', '', 0, 1, 1, 0);
INSERT INTO company (id, name, vat_nr, e_invoice) VALUES ('company1', 'Meža SIA', 'LV1', 1);
INSERT INTO federation_access_tokens VALUES ('$HOME_ID', 'secret', 0, 1, 1, 0);
INSERT INTO rates (id, rate_type, name, hourly_rate) VALUES ('rate1', 'standard', 'Stunda', 60);
INSERT INTO shared_rates (id, name, hourly_rate, federation_id) VALUES ('prate', 'T', 60, '$PEER_ID');
INSERT INTO destinations (id, name, working_days, location, printables, waypoints) VALUES ('dest1', 'Zāģētava', '[]', '{}', '{\"support\":true}', 'null');
INSERT INTO clients (id, name, reg_no, e_invoice) VALUES ('consumer1', 'Pircējs', 'R1', 1), ('supplier1', 'Piegādātājs', 'S1', 0);
INSERT INTO shared_clients (id, name, reg_no, federation_id) VALUES ('pconsumer', 'Partnera pircējs', 'PR', '$PEER_ID');
INSERT INTO source_types (id, name) VALUES ('st1', 'Cirsma');
INSERT INTO timbers VALUES ('timber1', 'P', 'Priede', 1, '1111', '', '[]', 1, 1, 0);
INSERT INTO timber_attributes VALUES ('attr1', 'timber1', 'zāģbaļķi', 400, 14, 40, 'a', 0, 1, 1, 0);
INSERT INTO source_specifications (id, source_id, attributes_id, description) VALUES ('spec1', 'source1', 'attr1', '');
INSERT INTO sources (id, cadastre_nr, source_type_id, supplier_id, department_id) VALUES ('source1', '4242', 'st1', 'supplier1', 'dep1');
INSERT INTO source_logyards (id, name, location, source_id, driver_notes, waypoints) VALUES ('logyard1', 'Krautuve', '{}', 'source1', '', 'null');
INSERT INTO shared_sources (id, cadastre_nr, source_type_id, federation_id) VALUES ('psource', '999', 'st1', '$PEER_ID');
INSERT INTO shared_source_logyards (id, name, location, source_id, driver_notes, waypoints, federation_id) VALUES ('plogyard', 'Partnera krautuve', '{}', 'psource', '', 'null', '$PEER_ID');
INSERT INTO routes (id, car_id, rate_id, number, notes, driver_notes, route, waypoints, price, base_price, distance_empty, distance_loaded, sorting_minutes, idling_minutes, completed, driver_id)
  WITH RECURSIVE seq(n) AS (SELECT 1 UNION ALL SELECT n + 1 FROM seq WHERE n < $ROUTES)
  SELECT CONCAT('route', n), 'car1', 'rate1', CONCAT('20240315-', LPAD(n, 4, '0')), '', '', 'null', 'null', 200, 180, 20, 50, 30, 30, 1, 'benchadmin' FROM seq;
INSERT INTO route_cargo (id, route_id, logyard_id, destination_id, consumer_id, invoice_nr, date)
  WITH RECURSIVE seq(n) AS (SELECT 1 UNION ALL SELECT n + 1 FROM seq WHERE n < $OWN)
  SELECT CONCAT('cargo', n), CONCAT('route', 1 + MOD(n, $ROUTES)), 'logyard1', 'dest1', 'consumer1', CONCAT('AB', n), $FROM + n * 1000 FROM seq;
INSERT INTO shared_route_cargo (id, route_id, logyard_id, destination_id, consumer_id, invoice_nr, date, federation_id)
  SELECT id, route_id, logyard_id, destination_id, consumer_id, invoice_nr, date, '$HOME_ID' FROM route_cargo;
INSERT INTO route_cargo_assortments (id, cargo_id, specification_id, amount, amount_loaded, amount_accepted)
  WITH RECURSIVE seq(n) AS (SELECT 1 UNION ALL SELECT n + 1 FROM seq WHERE n < 2)
  SELECT CONCAT('line', c.id, '-', n), c.id, 'spec1', 10, 4 + n, -1 FROM route_cargo c, seq;
INSERT INTO shared_route_cargo_assortments (id, cargo_id, specification_id, amount, amount_loaded, amount_accepted, federation_id)
  SELECT id, cargo_id, specification_id, amount, amount_loaded, amount_accepted, '$HOME_ID' FROM route_cargo_assortments;
INSERT INTO route_cargo_feedback (id, cargo_id, status, tdu_id, kva_ids, certificates, created_at)
  SELECT CONCAT('fb', id), id, 1, 'TDU', '[\"KVA\"]', '[\"FSC-C000001\"]', 1 FROM route_cargo;
INSERT INTO shared_routes (id, car_id, rate_id, number, notes, driver_notes, route, waypoints, price, distance_loaded, federation_id)
  WITH RECURSIVE seq(n) AS (SELECT 1 UNION ALL SELECT n + 1 FROM seq WHERE n < $PEER)
  SELECT CONCAT('proute', n), 'pcar', 'prate', CONCAT('20240316-', LPAD(n, 4, '0')), '', '', 'null', 'null', 100, 10, '$PEER_ID' FROM seq;
INSERT INTO shared_route_cargo (id, route_id, logyard_id, destination_id, consumer_id, invoice_nr, date, federation_id)
  SELECT CONCAT('pcargo', SUBSTRING(id, 7)), id, 'plogyard', 'dest1', 'pconsumer', CONCAT('P', id), $FROM + 5000, '$PEER_ID' FROM shared_routes;
INSERT INTO shared_route_cargo_assortments (id, cargo_id, specification_id, amount, amount_loaded, amount_accepted, federation_id)
  WITH RECURSIVE seq(n) AS (SELECT 1 UNION ALL SELECT n + 1 FROM seq WHERE n < 2)
  SELECT CONCAT('pl', c.id, '-', n), c.id, 'spec1', 10, 4 + n, -1, '$PEER_ID' FROM shared_route_cargo c, seq WHERE c.id LIKE 'pcargo%';
INSERT INTO shared_route_cargo_feedback (id, cargo_id, status, federation_id, federation_name, connected_federation_id)
  SELECT CONCAT('pfb', id), id, 1, '$PEER_ID', 'Partneris SIA', '$HOME_ID' FROM shared_route_cargo WHERE id LIKE 'pcargo%';
ANALYZE TABLE routes, route_cargo, route_cargo_assortments, route_cargo_feedback, shared_routes, shared_route_cargo,
  shared_route_cargo_assortments, shared_route_cargo_feedback;
" >/dev/null

median() { sort -n | awk '{ t[NR] = $1 } END { printf "%.4f", t[int((NR + 1) / 2)] }'; }
executed() { bench_sql "SHOW GLOBAL STATUS LIKE 'Com_stmt_execute'" | awk '{ print $NF }' | tail -1; }
TO=$((FROM + DAYS * 86400 - 1))
PATH_Q="/api/fendo/reports/invoices/get?date_from=$FROM&date_to=$TO"
before=$(executed)
curl -s -o "$BASE/answer" -H "Authorization: Bearer $TOKEN" "$URL$PATH_Q"
after=$(executed)
times=$(for _ in $(seq 1 "$REPEATS"); do
  curl -s -o "$BASE/answer" -w '%{time_starttransfer} %{time_total}\n' -H "Authorization: Bearer $TOKEN" "$URL$PATH_Q"
done)
first=$(echo "$times" | awk '{ print $1 }' | median)
api=$(echo "$times" | awk '{ print $2 }' | median)
rows=$(python3 -c 'import json,sys; print(len(json.load(open(sys.argv[1])) or []))' "$BASE/answer")
echo "invoice cost report over $DAYS days: $rows rows, median $api s over HTTP (first byte $first s), $((after - before)) statements in one call"
