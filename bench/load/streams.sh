#!/usr/bin/env bash
# Readers of long streamed answers against the built server on throwaway
# MariaDB and Redis: the invoice cost report of OWN cargo (two lines each),
# the other long lists and reports over the same routes and cargo (route
# list, closed routes, feedback list, the source report of their source,
# PEER cargo of a partner in the peers' feedback list) asked by USERS users
# (each with an API token), and the peers' map data asked with the
# federation token; for each load the server's peak memory and threads and
# the latency of an unrelated authenticated GET (bench/load/streams.py); a
# second federation token (a partner peer) and 130 API tokens of user 3 (the
# socket-tokens load). The flood-* loads send the peers' feedback list as one more user, who holds
# view_route_cargo_feedback alone and has one session and 50 API tokens; for
# them MariaDB runs with the performance schema, to count what a refused
# request ran.
#
#   bench/load/streams.sh [-c OWN] [-p PEER] [-u USERS] [-t TREE] [LOAD...]
#
#   -t TREE  measure another checkout's built server (build/verdane) with its migrations
set -euo pipefail
source "$(dirname "$0")/../auth/lib.sh"
HERE="$(cd "$(dirname "$0")" && pwd)"

OWN=20000
PEER=3000
USERS=64
while getopts "c:p:u:t:" opt; do
  case $opt in
    c) OWN=$OPTARG ;;
    p) PEER=$OPTARG ;;
    u) USERS=$OPTARG ;;
    t) ROOT="$(cd "$OPTARG" && pwd)"; BUILD_DIR="$ROOT/build" ;;
    *) exit 2 ;;
  esac
done
shift $((OPTIND - 1))
case " $* " in *" flood-"*) BENCH_MARIADB_OPTS="--performance-schema=ON" ;; esac
prepare_services streams
# A KPDC stand-in with no new measuring tickets, for the feedback list.
KPDCPORT="$(free_port)"
/usr/bin/python3 "$HERE/kpdc_standin.py" "$KPDCPORT" &
KPDC_PID=$!
trap 'kill $KPDC_PID 2>/dev/null; stop_services' EXIT
echo "{\"KpdcSettings\":{\"BaseURL\":\"http://127.0.0.1:$KPDCPORT\"}}" >"$WORK/config/services.json"
start_server

HOME_ID=homefed0000000000000000000000001
FROM=1709251200  # 2024-03-01
ROUTES=$((OWN / 3 + 1))
echo "filling: $OWN own cargo on $ROUTES routes, $USERS users ..."
bench_sql "
SET SESSION max_recursive_iterations = 10000000;
INSERT INTO users (id, email, role, username, name, lastname, timezone, created)
  WITH RECURSIVE seq(n) AS (SELECT 1 UNION ALL SELECT n + 1 FROM seq WHERE n < $USERS)
  SELECT CONCAT('benchuser', n), CONCAT('u', n, '@bench.lv'), 'system_admin', CONCAT('ubench', n), 'Jānis', 'Bērziņš', '{}', 1 FROM seq;
INSERT INTO user_tokens (id, token, user_id, role, revoked, created_at, updated_at, deleted_at)
  WITH RECURSIVE seq(n) AS (SELECT 1 UNION ALL SELECT n + 1 FROM seq WHERE n < $USERS)
  SELECT CONCAT('benchtoken', n), CONCAT('benchstreamtoken', LPAD(n, 6, '0')), CONCAT('benchuser', n), '', 0, 1, 1, 0 FROM seq;
INSERT INTO company (id, name, vat_nr, e_invoice) VALUES ('company1', 'Meža SIA', 'LV1', 1);
INSERT INTO federation_access_tokens VALUES ('$HOME_ID', 'secret', 0, 1, 1, 0);
INSERT INTO federation_access_tokens VALUES ('partnerfed0000000000000000000001', 'partnersecret', 0, 2, 2, 0);
INSERT INTO user_tokens (id, token, user_id, role, revoked, created_at, updated_at, deleted_at)
  WITH RECURSIVE seq(n) AS (SELECT 1 UNION ALL SELECT n + 1 FROM seq WHERE n < 130)
  SELECT CONCAT('benchsocket', n), CONCAT('benchsockettoken', LPAD(n, 6, '0')), 'benchuser3', '', 0, 1, 1, 0 FROM seq;
INSERT INTO kpdc_access_token (id, token, refresh_token, revoked, created_at, updated_at, deleted_at)
  VALUES ('kpdc1', 'kpdc-token', 'kpdc-refresh', 0, 1, 1, 0);
INSERT INTO rates (id, rate_type, name, hourly_rate) VALUES ('rate1', 'standard', 'Stunda', 60);
INSERT INTO destinations (id, name, working_days, location, printables, waypoints) VALUES ('dest1', 'Zāģētava', '[]', '{}', '{\"support\":true}', 'null');
INSERT INTO clients (id, name, reg_no, e_invoice) VALUES ('consumer1', 'Pircējs', 'R1', 1), ('supplier1', 'Piegādātājs', 'S1', 0);
INSERT INTO source_types (id, name) VALUES ('st1', 'Cirsma');
INSERT INTO timbers VALUES ('timber1', 'P', 'Priede', 1, '1111', '', '[]', 1, 1, 0);
INSERT INTO timber_attributes VALUES ('attr1', 'timber1', 'zāģbaļķi', 400, 14, 40, 'a', 0, 1, 1, 0);
INSERT INTO source_specifications (id, source_id, attributes_id, description) VALUES ('spec1', 'source1', 'attr1', '');
INSERT INTO sources (id, cadastre_nr, source_type_id, supplier_id, department_id) VALUES ('source1', '4242', 'st1', 'supplier1', 'dep1');
INSERT INTO source_logyards (id, name, location, source_id, driver_notes, waypoints) VALUES ('logyard1', 'Krautuve', '{}', 'source1', '', 'null');
INSERT INTO routes (id, car_id, rate_id, number, notes, driver_notes, route, waypoints, price, base_price, distance_empty, distance_loaded, sorting_minutes, idling_minutes, completed, driver_id)
  WITH RECURSIVE seq(n) AS (SELECT 1 UNION ALL SELECT n + 1 FROM seq WHERE n < $ROUTES)
  SELECT CONCAT('route', n), 'car1', 'rate1', CONCAT('20240315-', LPAD(n, 6, '0')), '', '', 'null', 'null', 200, 180, 20, 50, 30, 30, 1, 'benchuser1' FROM seq;
INSERT INTO route_cargo (id, route_id, logyard_id, destination_id, consumer_id, invoice_nr, date)
  WITH RECURSIVE seq(n) AS (SELECT 1 UNION ALL SELECT n + 1 FROM seq WHERE n < $OWN)
  SELECT CONCAT('cargo', n), CONCAT('route', 1 + MOD(n, $ROUTES)), 'logyard1', 'dest1', 'consumer1', CONCAT('AB', n), $FROM + n * 100 FROM seq;
INSERT INTO shared_route_cargo (id, route_id, logyard_id, destination_id, consumer_id, invoice_nr, date, federation_id)
  SELECT id, route_id, logyard_id, destination_id, consumer_id, invoice_nr, date, '$HOME_ID' FROM route_cargo;
INSERT INTO route_cargo_assortments (id, cargo_id, specification_id, amount, amount_loaded, amount_accepted)
  WITH RECURSIVE seq(n) AS (SELECT 1 UNION ALL SELECT n + 1 FROM seq WHERE n < 2)
  SELECT CONCAT('line', c.id, '-', n), c.id, 'spec1', 10, 4 + n, -1 FROM route_cargo c, seq;
INSERT INTO shared_route_cargo_assortments (id, cargo_id, specification_id, amount, amount_loaded, amount_accepted, federation_id)
  SELECT id, cargo_id, specification_id, amount, amount_loaded, amount_accepted, '$HOME_ID' FROM route_cargo_assortments;
INSERT INTO route_cargo_feedback (id, cargo_id, status, tdu_id, kva_ids, certificates, created_at)
  SELECT CONCAT('fb', id), id, 1, 'TDU', '[\"KVA\"]', '[\"FSC-C000001\"]', 1 FROM route_cargo;
UPDATE routes SET closed_at = 1, date = $FROM + CAST(SUBSTRING(id, 6) AS UNSIGNED), created_at = date;
INSERT INTO shared_routes (id, car_id, rate_id, number, notes, driver_notes, route, waypoints, transporter_id,
                           driver_id, federation_id)
  WITH RECURSIVE seq(n) AS (SELECT 1 UNION ALL SELECT n + 1 FROM seq WHERE n < $PEER)
  SELECT CONCAT('peerroute', n), 'pcar', 'prate', CONCAT('20240315-', LPAD(n, 6, '0')), '', '', 'null', 'null', 'tr1',
         'dr1', 'peerfed0000000000000000000000001' FROM seq;
INSERT INTO shared_route_cargo (id, route_id, logyard_id, destination_id, consumer_id, invoice_nr, date, federation_id)
  SELECT CONCAT('peercargo', SUBSTRING(id, 10)), id, 'plog', 'dest1', 'consumer1', CONCAT('PC', SUBSTRING(id, 10)),
         $FROM - CAST(SUBSTRING(id, 10) AS UNSIGNED), federation_id FROM shared_routes WHERE id LIKE 'peerroute%';
INSERT INTO shared_route_cargo_assortments (id, cargo_id, specification_id, amount, amount_loaded, amount_accepted, federation_id)
  SELECT CONCAT('pline', id), id, 'spec1', 10, 5, -1, federation_id FROM shared_route_cargo WHERE id LIKE 'peercargo%';
INSERT INTO shared_source_logyards (id, name, location, source_id, driver_notes, waypoints, federation_id)
  VALUES ('plog', 'Partnera krautuve', '{}', 'psource', '', 'null', 'peerfed0000000000000000000000001');
INSERT INTO shared_route_cargo_feedback (id, cargo_id, status, federation_id, federation_name, connected_federation_id, created_at)
  SELECT CONCAT('pfb', id), id, 1, federation_id, 'Partneris SIA', '$HOME_ID', 1 FROM shared_route_cargo
  WHERE id LIKE 'peercargo%';
ANALYZE TABLE routes, route_cargo, route_cargo_assortments, route_cargo_feedback, shared_route_cargo,
  shared_route_cargo_assortments, shared_routes, shared_route_cargo_feedback;
" >/dev/null
# The flooding user: one role with one permission, a password, one session
# (signed in once) and 50 API tokens.
(cd "$WORK" && "$BUILD_DIR/verdane" user create --username flooder --email flooder@bench.lv --password benchpw \
  --firstname F --lastname U --role feedbackviewer >/dev/null 2>&1)
bench_sql "
SET SESSION max_recursive_iterations = 1000;
INSERT INTO roles (id, name, display_name, permissions, created_at, updated_at, deleted_at)
  VALUES ('feedbackviewer', 'feedbackviewer', 'Feedback viewer', 'view_route_cargo_feedback', 1, 1, 0);
INSERT INTO user_roles (id, user_id, role_id, created_at, updated_at, deleted_at)
  SELECT 'flooderrole', id, 'feedbackviewer', 1, 1, 0 FROM users WHERE username = 'flooder';
INSERT INTO user_tokens (id, token, user_id, role, revoked, created_at, updated_at, deleted_at)
  WITH RECURSIVE seq(n) AS (SELECT 1 UNION ALL SELECT n + 1 FROM seq WHERE n < 50)
  SELECT CONCAT('benchflood', n), CONCAT('benchfloodtoken', LPAD(n, 6, '0')), u.id, '', 0, 1, 1, 0
  FROM seq, users u WHERE u.username = 'flooder';
" >/dev/null
FLOOD_COOKIE=$(curl -s -o /dev/null -c - -H 'Content-Type: application/json' \
  -d '{"email":"flooder@bench.lv","password":"benchpw"}' "$URL/api/auth/login" | awk '$6 == "VDAUTH" { print $7 }')
[ -n "$FLOOD_COOKIE" ] || echo "the flooding user did not sign in" >&2
TO=$((FROM + OWN * 100 + 1))
/usr/bin/python3 "$HERE/streams.py" --port "$PORT" --pid "$SERVER_PID" --users "$USERS" \
  --report "/api/fendo/reports/invoices/get?date_from=$FROM&date_to=$TO" \
  --routes "/api/fendo/routes/get?limit=0" \
  --closed "/api/fendo/routes/closed?from=$FROM&to=$TO" \
  --feedback "/api/fendo/routes/feedback/get" \
  --peer-feedback "/api/fendo/routes/feedback/federation/get" \
  --source-report "/api/fendo/reports/source/source1" \
  --map-data "/api/federation/map/data?since=0" --federation-token secret --partner-token partnersecret \
  --churn-report "/api/fendo/reports/invoices/get?date_from=$FROM&date_to=$((FROM + OWN * 20))" \
  --flood-path "/api/fendo/routes/feedback/federation/get?date_from=1&date_to=9999999999" \
  --flood-cookie "$FLOOD_COOKIE" \
  --db-socket "$BASE/mysql/mysqld.sock" --route-count "$ROUTES" "$@"
