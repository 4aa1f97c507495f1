#!/usr/bin/env bash
# Stalled readers of the two reports on throwaway MariaDB and Redis, for one
# source with CARGO delivered cargo (20,000 by default, one every 1,000 s
# from 2024-03-01) on ROUTES routes (CARGO / 3), two lines each, all loaded at
# the source's logyard: READERS readers (16) of the invoice cost report over
# all that cargo, then as many of the source report, each reading its status
# line and no more; the memory one stalled answer holds (bench/reports/stalled.py).
#
#   bench/reports/stalled.sh [-c CARGO] [-n READERS] [-t TREE]
#
#   -t TREE  measure another checkout's built server (build/verdane) with its migrations
set -euo pipefail
source "$(dirname "$0")/../auth/lib.sh"
HERE="$(cd "$(dirname "$0")" && pwd)"

CARGO=20000
READERS=16
while getopts "c:n:t:" opt; do
  case $opt in
    c) CARGO=$OPTARG ;;
    n) READERS=$OPTARG ;;
    t) ROOT="$(cd "$OPTARG" && pwd)"; BUILD_DIR="$ROOT/build" ;;
    *) exit 2 ;;
  esac
done
prepare_services stalled
start_server

HOME_ID=homefed0000000000000000000000001
FROM=1709251200  # 2024-03-01
ROUTES=$((CARGO / 3 + 1))
echo "filling: $CARGO cargo on $ROUTES routes, $READERS users ..."
bench_sql "
SET SESSION max_recursive_iterations = 10000000;
INSERT INTO users (id, email, role, username, name, lastname, timezone, created)
  WITH RECURSIVE seq(n) AS (SELECT 1 UNION ALL SELECT n + 1 FROM seq WHERE n < $READERS)
  SELECT CONCAT('benchuser', n), CONCAT('u', n, '@bench.lv'), 'system_admin', CONCAT('ubench', n), 'Jānis', 'Bērziņš', '{}', 1 FROM seq;
INSERT INTO user_tokens (id, token, user_id, role, revoked, created_at, updated_at, deleted_at)
  WITH RECURSIVE seq(n) AS (SELECT 1 UNION ALL SELECT n + 1 FROM seq WHERE n < $READERS)
  SELECT CONCAT('benchtoken', n), CONCAT('benchstalledtoken', LPAD(n, 6, '0')), CONCAT('benchuser', n), '', 0, 1, 1, 0 FROM seq;
INSERT INTO company (id, name, vat_nr, e_invoice) VALUES ('company1', 'Meža SIA', 'LV1', 1);
INSERT INTO federation_access_tokens VALUES ('$HOME_ID', 'secret', 0, 1, 1, 0);
INSERT INTO rates (id, rate_type, name, hourly_rate) VALUES ('rate1', 'standard', 'Stunda', 60);
INSERT INTO destinations (id, name, working_days, location, printables, waypoints) VALUES ('dest1', 'Zāģētava', '[]', '{}', '{\"support\":true}', 'null');
INSERT INTO clients (id, name, reg_no, e_invoice) VALUES ('consumer1', 'Pircējs', 'R1', 1), ('supplier1', 'Piegādātājs', 'S1', 0), ('carrier1', 'Vedējs SIA', 'C1', 0);
INSERT INTO transporter_cars (id, client_id, license_plate) VALUES ('car1', 'carrier1', 'AB-1');
INSERT INTO source_types (id, name) VALUES ('st1', 'Cirsma');
INSERT INTO timbers VALUES ('timber1', 'P', 'Priede', 1, '1111', '', '[]', 1, 1, 0);
INSERT INTO timber_attributes VALUES ('attr1', 'timber1', 'zāģbaļķi', 400, 14, 40, 'a', 0, 1, 1, 0);
INSERT INTO source_specifications (id, source_id, attributes_id, description) VALUES ('spec1', 'source1', 'attr1', '');
INSERT INTO sources (id, code, cadastre_nr, source_type_id, supplier_id, department_id) VALUES ('source1', 'S-1', '4242', 'st1', 'supplier1', 'dep1');
INSERT INTO source_logyards (id, name, location, source_id, driver_notes, waypoints) VALUES ('logyard1', 'Krautuve', '{}', 'source1', '', 'null');
INSERT INTO routes (id, car_id, rate_id, transporter_id, number, notes, driver_notes, route, waypoints, price, base_price, distance_empty, distance_loaded, sorting_minutes, idling_minutes, completed, driver_id, created_at)
  WITH RECURSIVE seq(n) AS (SELECT 1 UNION ALL SELECT n + 1 FROM seq WHERE n < $ROUTES)
  SELECT CONCAT('route', n), 'car1', 'rate1', 'carrier1', CONCAT('20240315-', LPAD(MOD(n, 10000), 4, '0')), '', '', 'null', 'null', 200, 180, 20, 50, 30, 30, 1, 'benchuser1', n FROM seq;
INSERT INTO route_cargo (id, route_id, logyard_id, destination_id, consumer_id, invoice_nr, date, created_at)
  WITH RECURSIVE seq(n) AS (SELECT 1 UNION ALL SELECT n + 1 FROM seq WHERE n < $CARGO)
  SELECT CONCAT('cargo', n), CONCAT('route', 1 + MOD(n, $ROUTES)), 'logyard1', 'dest1', 'consumer1', CONCAT('AB', n), $FROM + n * 1000, n FROM seq;
INSERT INTO shared_route_cargo (id, route_id, logyard_id, destination_id, consumer_id, invoice_nr, date, federation_id)
  SELECT id, route_id, logyard_id, destination_id, consumer_id, invoice_nr, date, '$HOME_ID' FROM route_cargo;
INSERT INTO route_cargo_assortments (id, cargo_id, specification_id, attribute_id, amount, amount_loaded, amount_accepted)
  WITH RECURSIVE seq(n) AS (SELECT 1 UNION ALL SELECT n + 1 FROM seq WHERE n < 2)
  SELECT CONCAT('line', c.id, '-', n), c.id, 'spec1', 'attr1', 10, 4 + n, -1 FROM route_cargo c, seq;
INSERT INTO shared_route_cargo_assortments (id, cargo_id, specification_id, attribute_id, amount, amount_loaded, amount_accepted, federation_id)
  SELECT id, cargo_id, specification_id, attribute_id, amount, amount_loaded, amount_accepted, '$HOME_ID' FROM route_cargo_assortments;
INSERT INTO route_cargo_feedback (id, cargo_id, status, tdu_id, kva_ids, certificates, created_at)
  SELECT CONCAT('fb', id), id, 1, 'TDU', '[\"KVA\"]', '[\"FSC-C000001\"]', 1 FROM route_cargo;
ANALYZE TABLE routes, route_cargo, route_cargo_assortments, route_cargo_feedback, shared_route_cargo,
  shared_route_cargo_assortments;
" >/dev/null
TO=$((FROM + CARGO * 1000))
for path in "/api/fendo/reports/invoices/get?date_from=$FROM&date_to=$TO" "/api/fendo/reports/source/source1"; do
  /usr/bin/python3 "$HERE/stalled.py" --port "$PORT" --pid "$SERVER_PID" --readers "$READERS" "$path"
done
