#!/usr/bin/env bash
# The clerk's feedback list on throwaway MariaDB and Redis with a KPDC
# stand-in on loopback:
# 1. over FEEDBACK unaccepted feedback rows (500 by default), each with one
#    cargo line, while the stand-in publishes no new ticket: the answer time
#    of GET /api/fendo/routes/feedback/get, median of REPEATS;
# 2. then TICKETS new tickets (20 by default), each for a cargo of 20 lines:
#    the time of the one list that fetches and applies them, per ticket.
#
#   bench/measuring_tickets/feedback_list.sh [-f FEEDBACK] [-n REPEATS] [-t TICKETS]
set -euo pipefail
source "$(dirname "$0")/../auth/lib.sh"

FEEDBACK=500
REPEATS=7
TICKETS=20
while getopts "f:n:t:" opt; do
  case $opt in
    f) FEEDBACK=$OPTARG ;;
    n) REPEATS=$OPTARG ;;
    t) TICKETS=$OPTARG ;;
    *) exit 2 ;;
  esac
done
prepare_services feedbacklist

# A KPDC stand-in: the document list is the file documents.json (ids above
# id_gt), every ticket measures 12.5 m3 of code 1111 and 3 of 2222.
KPDCPORT="$(free_port)"
echo '[]' >"$BASE/documents.json"
python3 -c '
import http.server, json, sys, urllib.parse
TICKET = (b"<S:Envelope xmlns:S=\"http://schemas.xmlsoap.org/soap/envelope/\"><S:Body><MeasuringTicket>"
          b"<MeasuringTicketSequence>" + b"".join(
          b"<MeasuringTicketSequenceLineItem><Product><ProductIdentifier>" + c + b"</ProductIdentifier></Product>"
          b"<QuantityInformation><Quantity QuantityType=\"SolidWoodVolume\"><Value>" + v + b"</Value></Quantity>"
          b"</QuantityInformation></MeasuringTicketSequenceLineItem>" for c, v in ((b"1111", b"12.5"), (b"2222", b"3")))
          + b"</MeasuringTicketSequence></MeasuringTicket></S:Body></S:Envelope>")
class H(http.server.BaseHTTPRequestHandler):
    def answer(self, body):
        self.send_response(200); self.send_header("Content-Length", str(len(body))); self.end_headers()
        self.wfile.write(body)
    def do_GET(self):
        after = int(urllib.parse.parse_qs(urllib.parse.urlparse(self.path).query)["id_gt"][0])
        docs = [d for d in json.load(open(sys.argv[2])) if d["id"] > after][:50]
        self.answer(json.dumps({"documents": docs}).encode())
    def do_POST(self):
        self.rfile.read(int(self.headers["Content-Length"]))
        self.answer(TICKET)
    def log_message(self, *a): pass
http.server.ThreadingHTTPServer(("127.0.0.1", int(sys.argv[1])), H).serve_forever()
' "$KPDCPORT" "$BASE/documents.json" &
KPDC_PID=$!
trap 'kill $KPDC_PID 2>/dev/null; stop_services' EXIT
echo "{\"KpdcSettings\":{\"BaseURL\":\"http://127.0.0.1:$KPDCPORT\"}}" >"$WORK/config/services.json"
start_server

TOKEN=benchfeedbacklisttoken0123456789ab
echo "filling: $FEEDBACK feedback rows ..."
bench_sql "
SET SESSION max_recursive_iterations = 10000000;
INSERT INTO users (id, email, role, username, timezone, created) VALUES ('benchadmin', 'a@bench.lv', 'system_admin', 'ubench', '{}', 1);
INSERT INTO user_tokens VALUES ('benchtoken', '$TOKEN', 'benchadmin', '', 0, 1, 1, 0);
INSERT INTO company (id, name) VALUES ('company1', 'Meža SIA');
INSERT INTO kpdc_access_token VALUES ('kpdc1', 'kpdc-token', 'kpdc-refresh', 0, UNIX_TIMESTAMP(), 0, 0);
INSERT INTO kpdc_sync_state VALUES ('sync1', 'MeasuringTicket', 100, 1, 1);
INSERT INTO timbers VALUES ('timber1', 'P', 'Priede', 1, '1111', '', '[]', 1, 1, 0);
INSERT INTO timber_attributes VALUES ('attr1', 'timber1', 'zāģbaļķi', 400, 14, 40, 'a', 0, 1, 1, 0);
INSERT INTO source_specifications (id, source_id, attributes_id, description) VALUES ('spec1', 'source1', 'attr1', '');
INSERT INTO sources (id, department_id) VALUES ('source1', 'dep1');
INSERT INTO source_logyards (id, name, location, source_id, driver_notes, waypoints) VALUES ('logyard1', 'Krautuve', '{}', 'source1', '', 'null');
INSERT INTO routes (id, rate_id, number, notes, driver_notes, route, waypoints) VALUES ('route1', 'rate1', '20250101-0001', '', '', 'null', 'null');
INSERT INTO route_cargo (id, route_id, logyard_id, consumer_id, invoice_nr, date)
  WITH RECURSIVE seq(n) AS (SELECT 1 UNION ALL SELECT n + 1 FROM seq WHERE n < $FEEDBACK)
  SELECT CONCAT('cargo', n), 'route1', 'logyard1', 'company1', CONCAT('AB', n), 1700000000 + n FROM seq;
INSERT INTO shared_route_cargo (id, route_id, logyard_id, consumer_id, invoice_nr, date)
  SELECT id, route_id, logyard_id, consumer_id, invoice_nr, date FROM route_cargo;
INSERT INTO shared_route_cargo_assortments (id, cargo_id, specification_id, amount, amount_loaded, amount_accepted)
  SELECT CONCAT('line', id), id, 'spec1', 10, 9, -1 FROM route_cargo;
INSERT INTO route_cargo_feedback (id, cargo_id, status, tdu_id, created_at)
  SELECT CONCAT('fb', id), id, 0, 'TDU', 1 FROM route_cargo;
ANALYZE TABLE route_cargo, shared_route_cargo, shared_route_cargo_assortments, route_cargo_feedback;
" >/dev/null

median() { sort -n | awk '{ t[NR] = $1 } END { printf "%.4f", t[int((NR + 1) / 2)] }'; }
api=$(for _ in $(seq 1 "$REPEATS"); do
  curl -s -o "$BASE/answer" -w '%{time_total}\n' -H "Authorization: Bearer $TOKEN" "$URL/api/fendo/routes/feedback/get"
done | median)
rows=$(python3 -c 'import json,sys; print(len(json.load(open(sys.argv[1])) or []))' "$BASE/answer")
echo "feedback list: $rows entries, median $api s over HTTP"

echo "filling: $TICKETS cargo of 20 lines with new tickets ..."
bench_sql "
INSERT INTO rates (id, rate_type, name) VALUES ('rate1', 'ladder', 'Kāpnes');
INSERT INTO ladder_rates VALUES ('rate1', '[{\"km_to\":100,\"coefficient\":2}]', 1, 1, 0);
INSERT INTO route_cargo (id, route_id, logyard_id, consumer_id, invoice_nr, date)
  WITH RECURSIVE seq(n) AS (SELECT 1 UNION ALL SELECT n + 1 FROM seq WHERE n < $TICKETS)
  SELECT CONCAT('tcargo', n), 'route1', 'logyard1', 'company1', CONCAT('TK', n), 1600000000 + n FROM seq;
INSERT INTO shared_route_cargo (id, route_id, logyard_id, consumer_id, invoice_nr, date)
  SELECT id, route_id, logyard_id, consumer_id, invoice_nr, date FROM route_cargo WHERE id LIKE 'tcargo%';
INSERT INTO route_cargo_assortments (id, cargo_id, specification_id, amount, amount_loaded, amount_accepted)
  WITH RECURSIVE seq(n) AS (SELECT 1 UNION ALL SELECT n + 1 FROM seq WHERE n < 20)
  SELECT CONCAT('tl', c.id, '-', n), c.id, 'spec1', 10, n, -1 FROM route_cargo c, seq WHERE c.id LIKE 'tcargo%';
INSERT INTO shared_route_cargo_assortments (id, cargo_id, specification_id, amount, amount_loaded, amount_accepted)
  SELECT id, cargo_id, specification_id, amount, amount_loaded, amount_accepted FROM route_cargo_assortments
  WHERE cargo_id LIKE 'tcargo%';
INSERT INTO route_cargo_feedback (id, cargo_id, status, tdu_id, created_at)
  SELECT CONCAT('fb', id), id, 0, 'TDU', 1 FROM route_cargo WHERE id LIKE 'tcargo%';
" >/dev/null
python3 -c '
import json, sys
n = int(sys.argv[1])
json.dump([{"id": 100 + i, "date": "2024-03-02 10:00:00", "references": [{"type": "InvoiceNumber", "value": "TK%d" % i}]}
           for i in range(1, n + 1)], open(sys.argv[2], "w"))' "$TICKETS" "$BASE/documents.json"
total=$(curl -s -o /dev/null -w '%{time_total}' -H "Authorization: Bearer $TOKEN" "$URL/api/fendo/routes/feedback/get")
applied=$(bench_sql "SELECT COUNT(*) FROM route_cargo_feedback WHERE status = 1")
echo "ticket import: $applied of $TICKETS tickets applied in $total s (list included)"
awk -v t="$total" -v n="$TICKETS" -v l="$api" 'BEGIN { printf "per ticket, fetch and apply: %.4f s\n", (t - l) / n }'
