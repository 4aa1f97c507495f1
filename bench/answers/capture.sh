#!/usr/bin/env bash
# Captures the answers of the lists and reports over a small varied company
# (seed.py) on throwaway MariaDB and Redis, one file per request (status
# line, then the body), with the statements each request ran beside it in
# OUT/statements. Run it with two builds and compare the folders with
# compare.py to see that a change left the answers as they were.
#
#   VD_BUILD_DIR=/path/to/build bench/answers/capture.sh OUT [ROUTES]
set -euo pipefail
source "$(dirname "$0")/../auth/lib.sh"

OUT="$1"
ROUTES="${2:-120}"
mkdir -p "$OUT"
prepare_services answers

KPDCPORT="$(free_port)"
python3 -c '
import http.server, json, sys
class H(http.server.BaseHTTPRequestHandler):
    def do_GET(self):
        body = json.dumps({"documents": []}).encode()
        self.send_response(200); self.send_header("Content-Length", str(len(body))); self.end_headers()
        self.wfile.write(body)
    def log_message(self, *a): pass
http.server.ThreadingHTTPServer(("127.0.0.1", int(sys.argv[1])), H).serve_forever()
' "$KPDCPORT" &
KPDC_PID=$!
trap 'kill $KPDC_PID 2>/dev/null; stop_services' EXIT
echo "{\"KpdcSettings\":{\"BaseURL\":\"http://127.0.0.1:$KPDCPORT\"}}" >"$WORK/config/services.json"
start_server

python3 "$(dirname "$0")/seed.py" "$ROUTES" |
  mariadb --no-defaults --socket="$BASE/mysql/mysqld.sock" -uroot bench >/dev/null

statements() { bench_sql "SHOW GLOBAL STATUS LIKE 'Questions'" | awk '{ print $NF }'; }
FROM=1706745600  # 2024-02-01
MONTH=$((31 * 86400))
: >"$OUT/statements"
get() {  # get NAME USER PATH
  local before after
  before=$(statements)
  # An answer that fails after its first pieces went out is cut short: its
  # status line says so after the code.
  curl -s -o "$OUT/$1.body" -w '%{http_code}\n' -H "Authorization: Bearer token-$2-0123456789abcdef" "$URL$3" \
    >"$OUT/$1.status" || echo "cut short (curl exit $?)" >>"$OUT/$1.status"
  after=$(statements)
  # The two status reads count themselves.
  echo "$1 $((after - before - 1))" >>"$OUT/statements"
}
for user in admin clerk; do
  get "feedback-unaccepted-$user" "$user" "/api/fendo/routes/feedback/get"
  get "feedback-month-$user" "$user" "/api/fendo/routes/feedback/get?date_from=$FROM&date_to=$((FROM + MONTH))"
  get "feedback-all-$user" "$user" "/api/fendo/routes/feedback/get?date_from=1&date_to=9999999999"
  get "feedback-first-quarter-$user" "$user" "/api/fendo/routes/feedback/get?date_from=$FROM&date_to=$((FROM + 3 * MONTH))"
  get "invoices-month-$user" "$user" "/api/fendo/reports/invoices/get?date_from=$FROM&date_to=$((FROM + MONTH))"
  get "invoices-quarter-$user" "$user" "/api/fendo/reports/invoices/get?date_from=$FROM&date_to=$((FROM + 3 * MONTH))"
  get "invoices-all-$user" "$user" "/api/fendo/reports/invoices/get?date_from=0&date_to=9999999999&source=invoices-short"
  get "invoices-none-$user" "$user" "/api/fendo/reports/invoices/get?date_from=1&date_to=2"
  for s in source0 source1 source2 source3 source4 source5 psource nosource; do
    get "source-$s-$user" "$user" "/api/fendo/reports/source/$s"
  done
  get "routes-all-$user" "$user" "/api/fendo/routes/get?limit=0"
  get "routes-default-$user" "$user" "/api/fendo/routes/get"
  get "routes-window-$user" "$user" "/api/fendo/routes/get?date_from=$FROM&date_to=$((FROM + MONTH))"
  get "routes-window-limited-$user" "$user" "/api/fendo/routes/get?limit=2&date_from=$FROM&date_to=$((FROM + MONTH))"
  get "routes-limit3-$user" "$user" "/api/fendo/routes/get?limit=3"
  get "routes-limit-long-$user" "$user" "/api/fendo/routes/get?limit=199999"
  get "routes-closed-newest-$user" "$user" "/api/fendo/routes/closed"
  get "routes-closed-all-$user" "$user" "/api/fendo/routes/closed?from=1&to=9999999999"
  get "feedback-peers-unaccepted-$user" "$user" "/api/fendo/routes/feedback/federation/get"
  get "feedback-peers-all-$user" "$user" "/api/fendo/routes/feedback/federation/get?date_from=1&date_to=9999999999"
done
cp "$BASE/server.err" "$OUT/server.err"
echo "answers in $OUT"
