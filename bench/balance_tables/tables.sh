#!/usr/bin/env bash
# The balance tables and the EUDR report on throwaway MariaDB and Redis:
# 1. the logyard table over LOGYARDS open logyards (500 by default), each
#    with its own source and forwards of 4 of 20 specifications;
# 2. the warehouse table over CLIENTS warehouse clients (300 by default),
#    each with 2 invoices of 5 lines;
# 3. the EUDR report over LINES cargo lines (20000 by default) on 200 source
#    codes, each line's feedback naming one or two numbers.
# Each: the answer time over HTTP, median of REPEATS.
#
#   bench/balance_tables/tables.sh [-l LOGYARDS] [-c CLIENTS] [-e LINES] [-n REPEATS]
set -euo pipefail
source "$(dirname "$0")/../auth/lib.sh"

LOGYARDS=500
CLIENTS=300
LINES=20000
REPEATS=5
while getopts "l:c:e:n:" opt; do
  case $opt in
    l) LOGYARDS=$OPTARG ;;
    c) CLIENTS=$OPTARG ;;
    e) LINES=$OPTARG ;;
    n) REPEATS=$OPTARG ;;
    *) exit 2 ;;
  esac
done
prepare_services balancetables
start_server

TOKEN=benchbalancetablestoken0123456789
echo "filling: $LOGYARDS logyards, $CLIENTS warehouse clients, $LINES cargo lines ..."
bench_sql "
SET SESSION max_recursive_iterations = 10000000;
INSERT INTO users (id, email, role, username, timezone, created) VALUES ('benchadmin', 'a@bench.lv', 'system_admin', 'ubench', '{}', 1);
INSERT INTO user_tokens VALUES ('benchtoken', '$TOKEN', 'benchadmin', '', 0, 1, 1, 0);
INSERT INTO company (id, name) VALUES ('company1', 'Meža SIA');
INSERT INTO federation_access_tokens VALUES ('home', 'secret', 0, 1, 1, 0);
INSERT INTO departments (id, name, description, payment_order, invoice_footer)
  WITH RECURSIVE seq(n) AS (SELECT 1 UNION ALL SELECT n + 1 FROM seq WHERE n < 10)
  SELECT CONCAT('dep', n), CONCAT('Nodaļa ', n), '', '', '' FROM seq;
INSERT INTO timbers VALUES ('timber1', 'P', 'Priede', 1, '', '', '[]', 1, 1, 0);
INSERT INTO timber_attributes VALUES ('attr0', 'timber1', 'zāģbaļķi', 100, 14, 40, 'a', 0, 1, 1, 0);
INSERT INTO timber_attributes
  WITH RECURSIVE seq(n) AS (SELECT 1 UNION ALL SELECT n + 1 FROM seq WHERE n < 19)
  SELECT CONCAT('attr', n), 'timber1', 'zāģbaļķi', 100 + 10 * n, 14, 40, 'a', 0, 1, 1, 0 FROM seq;
INSERT INTO sources (id, property, department_id)
  WITH RECURSIVE seq(n) AS (SELECT 1 UNION ALL SELECT n + 1 FROM seq WHERE n < $LOGYARDS)
  SELECT CONCAT('source', n), CONCAT('Īpašums ', n), CONCAT('dep', n % 10) FROM seq;
INSERT INTO source_specifications (id, source_id, attributes_id, description)
  SELECT CONCAT('spec', s.id, '-', a.id), s.id, a.id, '' FROM sources s, timber_attributes a;
INSERT INTO source_logyards (id, name, location, source_id, driver_notes, waypoints)
  SELECT CONCAT('logyard', id), CONCAT('Krautuve ', id), '{}', id, '', 'null' FROM sources;
INSERT INTO source_forwards (id, logyard_id, specification_id, amount, created_at)
  SELECT CONCAT('fw', sp.id), CONCAT('logyard', sp.source_id), sp.id, 12.5, 1 FROM source_specifications sp
  WHERE CRC32(sp.id) % 5 = 0;
INSERT INTO destinations (id, name, working_days, location, printables, waypoints)
  WITH RECURSIVE seq(n) AS (SELECT 1 UNION ALL SELECT n + 1 FROM seq WHERE n < 30)
  SELECT CONCAT('wh', n), CONCAT('Noliktava ', n), 'null', 'null', 'null', 'null' FROM seq;
INSERT INTO clients (id, name, reg_no, shared)
  WITH RECURSIVE seq(n) AS (SELECT 1 UNION ALL SELECT n + 1 FROM seq WHERE n < $CLIENTS)
  SELECT CONCAT('client', n), CONCAT('Klients ', n), CONCAT('R', n), 0 FROM seq;
INSERT INTO destination_clients (id, destination_id, client_id, department_id, notes, warehouse)
  SELECT CONCAT('dc', id), CONCAT('wh', 1 + CRC32(id) % 30), id, CONCAT('dep', CRC32(id) % 10), '', 1 FROM clients;
INSERT INTO warehouse_invoices (id, warehouse_id, client_id, invoice_nr, created_at)
  WITH RECURSIVE seq(n) AS (SELECT 1 UNION ALL SELECT n + 1 FROM seq WHERE n < 2)
  SELECT CONCAT('inv', dc.id, '-', n), dc.destination_id, dc.client_id, 'INV', 1 FROM destination_clients dc, seq;
INSERT INTO warehouse_forwards (id, warehouse_id, client_id, warehouse_invoice_id, attribute_id, amount, notes, created_at)
  WITH RECURSIVE seq(n) AS (SELECT 1 UNION ALL SELECT n + 1 FROM seq WHERE n < 5)
  SELECT CONCAT('wf', i.id, '-', n), i.warehouse_id, i.client_id, i.id, CONCAT('attr', (CRC32(i.id) + n) % 20), '3,5', '', 1
  FROM warehouse_invoices i, seq;
INSERT INTO source_eudr_codes (id, source_id, eudr_nr, eudr_amount, created_at)
  WITH RECURSIVE seq(n) AS (SELECT 1 UNION ALL SELECT n + 1 FROM seq WHERE n < 200)
  SELECT CONCAT('eu', n), CONCAT('source', 1 + n % $LOGYARDS), CONCAT('EU-', n), 1000, n FROM seq;
INSERT INTO route_cargo (id, route_id, logyard_id, date)
  WITH RECURSIVE seq(n) AS (SELECT 1 UNION ALL SELECT n + 1 FROM seq WHERE n < $LINES / 4)
  SELECT CONCAT('cargo', n), 'route1', 'logyard1', 1 FROM seq;
INSERT INTO route_cargo_feedback (id, cargo_id, eudr_ids)
  SELECT CONCAT('fb', id), id,
         IF(CRC32(id) % 2 = 0, CONCAT('[\"EU-', 1 + CRC32(id) % 200, '\"]'),
            CONCAT('[\"eu-', 1 + CRC32(id) % 200, '\", \" EU-', 1 + (CRC32(id) + 7) % 200, '\"]'))
  FROM route_cargo;
INSERT INTO route_cargo_assortments (id, cargo_id, specification_id, amount, amount_loaded, amount_accepted)
  WITH RECURSIVE seq(n) AS (SELECT 1 UNION ALL SELECT n + 1 FROM seq WHERE n < 4)
  SELECT CONCAT('line', c.id, '-', n), c.id, 'spec', 10, 9, -1 FROM route_cargo c, seq;
ANALYZE TABLE sources, source_logyards, source_forwards, source_specifications, destination_clients,
  warehouse_invoices, warehouse_forwards, route_cargo, route_cargo_feedback, route_cargo_assortments;
" >/dev/null

median() { sort -n | awk '{ t[NR] = $1 } END { printf "%.4f", t[int((NR + 1) / 2)] }'; }
measure() {
  local name=$1 path=$2
  local t
  t=$(for _ in $(seq 1 "$REPEATS"); do
    curl -s -o "$BASE/answer" -w '%{time_total}\n' -H "Authorization: Bearer $TOKEN" "$URL$path"
  done | median)
  local size
  size=$(python3 -c '
import json, sys
a = json.load(open(sys.argv[1]))
print(len(a["rows"]) if isinstance(a, dict) else len(a))' "$BASE/answer")
  echo "$name: $size rows, median $t s over HTTP"
}
measure "logyard table" "/api/fendo/reports/logyards/get"
measure "warehouse table" "/api/fendo/reports/warehouses/get"
measure "EUDR report" "/api/fendo/reports/eudr/get"
