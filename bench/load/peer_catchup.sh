#!/usr/bin/env bash
# A partner catching up with this server's map data from since=0 at the
# volume of five years (bench/volume/generate.sh makes it). The partner pulls
# GET /api/federation/map/data as the current puller does: it keeps the
# answer's sync_timestamp as its next cursor, says that it takes the rows of
# one second in parts (split=1) and sends back where an answer stopped within
# one (resume; a server before them ignores both), and refuses an answer over
# its MaxPeerAnswerSizeMB (32 by default), keeping its cursor. It goes on
# while an answer says has_more (an answer that stopped at its cursor), and
# stops at a refused answer (the next pull would ask for the same again).
# Prints each answer's size, time and rows, the pulls it took, the server's
# peak resident memory, and the latency of an unrelated authenticated GET
# made every tenth of a second meanwhile.
#
# With -f the feedback rows are those of a company that fills every field:
# every client and the company with a company form, a bank, an account, a
# region and a second address line, each department with its payment terms
# and invoice footer, each source with a licence and a felling permit; every
# live feedback row's invoice snapshot is then made again from them by
# `invoice snapshot backfill` (with the first tree's server, about 500 rows a
# second, so that they read as changed then). Prepared once in
# DATA/volume-s<SCALE>/full-rows (-F makes it again).
#
# With -p, a partner server of the same tree then catches up through its own
# pull: it is registered as this server's peer, and its peers' feedback list
# (which pulls the map data first) is asked until a request's pull no longer
# leaves a peer for the next one; prints each request's time and answers, the
# requests it took, and both servers' peak memory.
#
#   bench/load/peer_catchup.sh [-s SCALE] [-t TREE]... [-m MB] [-n MAXPULLS] [-f|-F] [-p]
#
#   -t TREE  a checkout whose build/verdane is measured (repeat it for
#            several, one after the other on the same data, the oldest first:
#            a later tree's migrations stay in the copy; default this one)
#   -m MB    the partner's answer limit (32)
# Each run copies the data to DATA/volume-s<SCALE>/run-catchup afresh.
set -euo pipefail
source "$(dirname "$0")/../volume/lib.sh"

SCALE=1
TREES=()
LIMIT_MB=32
MAX_PULLS=2000
PARTNER=0
FULL=0
while getopts "s:t:m:n:fFp" opt; do
  case $opt in
    s) SCALE=$OPTARG ;;
    t) TREES+=("$(cd "$OPTARG" && pwd)") ;;
    m) LIMIT_MB=$OPTARG ;;
    n) MAX_PULLS=$OPTARG ;;
    f) FULL=1 ;;
    F) FULL=2 ;;
    p) PARTNER=1 ;;
    *) exit 2 ;;
  esac
done
[ ${#TREES[@]} -gt 0 ] || TREES=("$ROOT")
DIR="$(vol_dir "$SCALE")"
[ -f "$DIR/base/READY" ] || { echo "generate the data first: bench/volume/generate.sh -s $SCALE" >&2; exit 1; }
COPY="$DIR/run-catchup"
RUN="$(mktemp -d /tmp/vdcatchup.XXXXXX)"
SERVER_PID=""
PARTNER_PID=""
stop_partner() {
  [ -n "$PARTNER_PID" ] && kill -INT "$PARTNER_PID" 2>/dev/null && wait "$PARTNER_PID" 2>/dev/null || true
  PARTNER_PID=""
}
stop_all() {
  stop_partner
  vol_stop_server
  stop_redis "$RUN"
  mariadb-admin --no-defaults --socket="$RUN/mysqld.sock" -uroot shutdown >/dev/null 2>&1 || true
  rm -rf "$RUN"
}
trap stop_all EXIT

DBPORT="$(free_port)"; REDISPORT="$(free_port)"
start_redis "$RUN" "$REDISPORT" redispw
SOURCE="$DIR/base"
if [ "$FULL" != 0 ]; then
  SOURCE="$DIR/full-rows"
  if [ ! -f "$SOURCE/READY" ] || [ "$FULL" = 2 ]; then
    rm -rf "$SOURCE"
    mkdir -p "$SOURCE"
    cp -a "$DIR/base/db" "$SOURCE/db"
    vol_start_db "$SOURCE/db" "$RUN" "$DBPORT"
    echo "filling every field, then the invoice snapshots (invoice snapshot backfill)"
    mariadb --no-defaults --socket="$RUN/mysqld.sock" -uroot bench <<'SQL'
INSERT INTO company_forms (id, name, created_at, updated_at) VALUES
  ('benchform1', 'Sabiedrība ar ierobežotu atbildību', 1, 1), ('benchform2', 'Akciju sabiedrība', 1, 1),
  ('benchform3', 'Individuālais komersants', 1, 1);
INSERT INTO banks (id, name, code, created_at, updated_at) VALUES
  ('benchbank1', 'Swedbank AS', 'HABALV22', 1, 1), ('benchbank2', 'AS SEB banka', 'UNLALV2X', 1, 1),
  ('benchbank3', 'Luminor Bank AS Latvijas filiāle', 'RIKOLV2X', 1, 1), ('benchbank4', 'AS Citadele banka', 'PARXLV22', 1, 1);
UPDATE clients SET company_form_id = ELT(1 + CRC32(id) % 3, 'benchform1', 'benchform2', 'benchform3'),
  bank_id = ELT(1 + CRC32(id) % 4, 'benchbank1', 'benchbank2', 'benchbank3', 'benchbank4'),
  account = CONCAT('LV', 10 + CRC32(id) % 89, 'HABA', LPAD(CRC32(CONCAT(id, 'a')) % 10000000000000, 13, '0')),
  county = ELT(1 + CRC32(id) % 5, 'Rīgas plānošanas reģions', 'Vidzemes plānošanas reģions',
               'Kurzemes plānošanas reģions', 'Zemgales plānošanas reģions', 'Latgales plānošanas reģions'),
  line2 = CONCAT('Biroju ēka "Priedes", ', 1 + CRC32(id) % 9, '. stāvs, ', 100 + CRC32(id) % 800, '. kabinets'),
  zip_code = CONCAT('LV-', 1000 + CRC32(id) % 4000), phone = CONCAT('+371 6', LPAD(CRC32(id) % 10000000, 7, '0')),
  email = CONCAT('gramatvediba@klients', CRC32(id) % 100000, '.lv'),
  global_id = CONCAT('475', LPAD(CRC32(id) % 10000000000, 10, '0'));
UPDATE company SET bank_id = 'benchbank1', account = 'LV80HABA0551012345678', county = 'Rīgas plānošanas reģions',
  line2 = 'Biroju ēka "Meži", 4. stāvs, 412. kabinets', phone = '+371 67000000', email = 'birojs@mezalogistika.lv',
  global_id = '4750000000017';
UPDATE departments SET payment_order = 'Apmaksa 30 (trīsdesmit) dienu laikā no rēķina izrakstīšanas dienas ar pārskaitījumu uz rēķinā norādīto kontu; kavējuma nauda 0,1 % dienā',
  invoice_footer = CONCAT('Rēķins sagatavots elektroniski un ir derīgs bez paraksta saskaņā ar Grāmatvedības likuma 11. panta prasībām. ',
    'Jautājumu gadījumā lūdzam sazināties ar ', name, ' grāmatvedību pa tālruni +371 67000000 vai e-pastu birojs@mezalogistika.lv. ',
    'Kokmateriālu izcelsme atbilst Regulas (ES) 2023/1115 prasībām; EUDR deklarācijas numurs norādīts pavadzīmē.');
UPDATE sources SET county = ELT(1 + CRC32(id) % 4, 'Siguldas novads', 'Cēsu novads', 'Madonas novads', 'Valmieras novads'),
  parish = ELT(1 + CRC32(id) % 4, 'Mores pagasts', 'Drabešu pagasts', 'Lazdonas pagasts', 'Kocēnu pagasts');
INSERT INTO source_licenses (id, source_id, license_nr, forestry, forestry_department, cadastres, date_from, date_to,
                             created_at, updated_at)
  SELECT MD5(CONCAT('license', id)), id, CONCAT('LIC-', LPAD(CRC32(id) % 1000000, 6, '0')),
         'Centrālvidzemes virsmežniecība', 'Siguldas nodaļa',
         CONCAT('[{"cadastre_nr":"', cadastre_nr, '","blocks":[{"block_nr":"', 1 + CRC32(id) % 300,
                '","counties":[{"county_name":"', county, '"}]}]},{"cadastre_nr":"8090', LPAD(CRC32(id) % 10000000, 7, '0'),
                '","blocks":[{"block_nr":"', 1 + CRC32(code) % 300, '","counties":[{"county_name":"', parish, '"}]}]}]'),
         1577836800, 1798761600, 1, 1
  FROM sources;
INSERT INTO source_permits (id, source_id, permit_nr, county, parish, cadastre_nr, property, date_from, date_to,
                            created_at, updated_at)
  SELECT MD5(CONCAT('permit', id)), id, CONCAT('CP-', LPAD(CRC32(id) % 10000000, 7, '0')), county, parish, cadastre_nr,
         property, 1577836800, 1798761600, 1, 1
  FROM sources;
UPDATE route_cargo_feedback SET invoice_snapshot = NULL WHERE deleted_at = 0;
SQL
    BACKFILL="$RUN/backfill"
    mkdir -p "$BACKFILL/config"
    cp -r "${TREES[0]}/migrations" "$BACKFILL/"
    cat >"$BACKFILL/config/config.json" <<JSON
{"SqlSettings":{"DataSource":"bench:benchpw@tcp(127.0.0.1:$DBPORT)/bench","DriverName":"mysql"},
 "RedisSettings":{"Address":"127.0.0.1:$REDISPORT","Password":"redispw"}}
JSON
    started=$(date +%s)
    (cd "$BACKFILL" && "${TREES[0]}/build/verdane" invoice snapshot backfill 2>&1 | tail -1)
    echo "backfill: $(( $(date +%s) - started )) s"
    mariadb --no-defaults --socket="$RUN/mysqld.sock" -uroot -N -B bench -e "
      SELECT CONCAT(COUNT(*), ' feedback rows with a snapshot, ', ROUND(AVG(LENGTH(invoice_snapshot))), ' bytes on average, ',
                    MAX(c), ' at most in one second')
      FROM route_cargo_feedback, (SELECT MAX(n) AS c FROM (SELECT COUNT(*) AS n FROM route_cargo_feedback
                                   WHERE invoice_snapshot IS NOT NULL GROUP BY updated_at) s) m
      WHERE invoice_snapshot IS NOT NULL"
    mariadb-admin --no-defaults --socket="$RUN/mysqld.sock" -uroot shutdown >/dev/null 2>&1 || true
    sleep 2
    echo "$(cat "$DIR/base/READY"), every field filled by $(git -C "${TREES[0]}" rev-parse --short HEAD 2>/dev/null)" \
      >"$SOURCE/READY"
  fi
fi
rm -rf "$COPY"
mkdir -p "$COPY"
cp -a "$SOURCE/db" "$COPY/db"
vol_start_db "$COPY/db" "$RUN" "$DBPORT"
echo "data: $(cat "$SOURCE/READY"); the partner's limit: $LIMIT_MB MB"

tree_no=0
for tree in "${TREES[@]}"; do
  tree_no=$((tree_no + 1))
  PORT="$(free_port)"
  echo
  echo "== $tree ($(git -C "$tree" rev-parse --short HEAD 2>/dev/null || echo '?'))"
  vol_start_server "$tree" "$RUN/work$tree_no" "$PORT" "$DBPORT" "$REDISPORT"
  /usr/bin/python3 - "$PORT" "$SERVER_PID" "$LIMIT_MB" "$MAX_PULLS" <<'PY'
import json, sys, threading, time, urllib.parse, urllib.request

port, pid, limit_mb, max_pulls = int(sys.argv[1]), sys.argv[2], int(sys.argv[3]), int(sys.argv[4])
base = f"http://127.0.0.1:{port}"
PEER = {"Authorization": "Bearer benchfederationsecret"}
USER = {"Authorization": "Bearer benchvolumetoken0123456789abcdef"}
PROBE = "/api/fendo/departments/get"


def status(field):
    for line in open(f"/proc/{pid}/status"):
        if line.startswith(field + ":"):
            value = int(line.split()[1])
            return value // 1024 if line.rstrip().endswith("kB") else value
    return 0


def get(path, headers, keep=True):
    t0 = time.monotonic()
    with urllib.request.urlopen(urllib.request.Request(base + path, headers=headers), timeout=600) as r:
        size, chunks = 0, []
        while True:
            chunk = r.read(1 << 20)
            if not chunk:
                break
            size += len(chunk)
            if keep:
                chunks.append(chunk)
                if size > limit_mb << 20:  # the partner refuses it; the rest is only counted
                    keep, chunks = False, []
        return r.status, size, time.monotonic() - t0, b"".join(chunks) if keep else None


latencies, done = [], threading.Event()


def probe():
    while not done.is_set():
        try:
            latencies.append(get(PROBE, USER)[2])
        except Exception:
            latencies.append(float("inf"))
        time.sleep(0.1)


code = get(PROBE, USER)[0]
print(f"idle RSS {status('VmRSS')} MB; unrelated GET {PROBE}: {code}")
threading.Thread(target=probe, daemon=True).start()
since, resume, pulls, total_rows, total_bytes, started = 0, "", 0, 0, 0, time.monotonic()
largest, slowest = (0, 0), 0.0
outcome = "caught up"
while pulls < max_pulls:
    pulls += 1
    query = f"since={since}&split=1" + (f"&resume={urllib.parse.quote(resume, safe='')}" if resume else "")
    code, size, took, body = get(f"/api/federation/map/data?{query}", PEER)
    total_bytes += size
    if body is None:
        print(f"pull {pulls}: since={since} {size / 1e6:.1f} MB in {took:.1f} s: over the limit, refused; "
              f"the cursor stays at {since}")
        outcome = "never (the same answer is asked for again)"
        break
    answer = json.loads(body)
    rows = sum(len(v) for k, v in answer.items() if isinstance(v, list) and k != "departments")
    total_rows += rows
    largest, slowest = max(largest, (size, rows)), max(slowest, took)
    more = answer.get("has_more", False)
    if pulls <= 3 or not more or pulls % 20 == 0:
        print(f"pull {pulls}: since={since} {size / 1e6:.1f} MB, {rows} rows in {took:.2f} s"
              f"{', has_more' if more else ''}")
    since, resume = answer["sync_timestamp"], answer.get("resume", "")
    if not more:
        break
done.set()
time.sleep(0.2)
lat = sorted(latencies)
print(f"pulls: {pulls} ({outcome}); {total_rows} rows, {total_bytes / 1e6:.0f} MB in "
      f"{time.monotonic() - started:.0f} s")
if largest[0]:
    print(f"largest answer {largest[0] / 1e6:.1f} MB ({largest[1]} rows), slowest {slowest:.2f} s")
print(f"peak RSS {status('VmHWM')} MB, threads {status('Threads')}")
if lat:
    print(f"unrelated GET: {len(lat)} probes, median {lat[len(lat) // 2] * 1000:.0f} ms, "
          f"max {lat[-1] * 1000:.0f} ms")
PY
  if [ "$PARTNER" = 1 ]; then
    # The partner: a database of its own beside the data, its own identity, this server as its peer.
    HOME_WORK="$RUN/partner$tree_no"; HOME_PORT="$(free_port)"
    mariadb --no-defaults --socket="$RUN/mysqld.sock" -uroot \
      -e "DROP DATABASE IF EXISTS partner$tree_no; CREATE DATABASE partner$tree_no CHARACTER SET utf8mb4"
    mkdir -p "$HOME_WORK/config" "$HOME_WORK/frontend/dist"
    cp -r "$tree/migrations" "$HOME_WORK/"
    cp "$tree/frontend/dist/index.html" "$HOME_WORK/frontend/dist/"
    cat >"$HOME_WORK/config/config.json" <<JSON
{"SqlSettings":{"DataSource":"bench:benchpw@tcp(127.0.0.1:$DBPORT)/partner$tree_no","DriverName":"mysql"},
 "RedisSettings":{"Address":"127.0.0.1:$REDISPORT","Password":"redispw"}}
JSON
    (cd "$HOME_WORK" && exec "$tree/build/verdane" start --port "$HOME_PORT" >"$HOME_WORK/server.out" 2>"$HOME_WORK/server.err") &
    PARTNER_PID=$!
    for _ in $(seq 1 600); do (exec 3<>"/dev/tcp/127.0.0.1/$HOME_PORT") 2>/dev/null && break; sleep 0.1; done
    (cd "$HOME_WORK" && "$tree/build/verdane" federation create >/dev/null 2>&1 &&
      "$tree/build/verdane" federation add --server "http://127.0.0.1:$PORT/" --token benchfederationsecret >/dev/null 2>&1)
    mariadb --no-defaults --socket="$RUN/mysqld.sock" -uroot "partner$tree_no" -e "
      INSERT INTO users (id, email, role, password, username, name, lastname, timezone, created)
        VALUES ('partneradmin', 'admin@partner.lv', 'system_admin', '', 'admin', 'A', 'B', '{}', 1);
      INSERT INTO user_tokens (id, token, user_id, role, revoked, created_at, updated_at, deleted_at)
        VALUES ('partnertoken', 'partnertoken0123456789abcdef', 'partneradmin', '', 0, 1, 1, 0);"
    /usr/bin/python3 - "$HOME_PORT" "$PARTNER_PID" "$SERVER_PID" "$HOME_WORK/server.err" <<'PY'
import sys, time, urllib.request

port, partner_pid, server_pid, log = sys.argv[1], sys.argv[2], sys.argv[3], sys.argv[4]
PATH = "/api/fendo/routes/feedback/federation/get"


def peak(pid):
    for line in open(f"/proc/{pid}/status"):
        if line.startswith("VmHWM:"):
            return int(line.split()[1]) // 1024
    return 0


requests, answers, longest, started = 0, 0, 0.0, time.monotonic()
while requests < 1000:
    requests += 1
    mark = len(open(log, "rb").read())
    t0 = time.monotonic()
    req = urllib.request.Request(f"http://127.0.0.1:{port}{PATH}",
                                 headers={"Authorization": "Bearer partnertoken0123456789abcdef"})
    try:
        with urllib.request.urlopen(req, timeout=900) as r:
            r.read()
            code = r.status
    except urllib.error.HTTPError as e:
        code = e.code
    took = time.monotonic() - t0
    longest = max(longest, took)
    text = open(log, "rb").read()[mark:].decode(errors="replace")
    stored = text.count("[federation] sync done:")
    answers += stored
    more = "goes on with the next pull" in text
    if requests <= 3 or not more or requests % 10 == 0:
        print(f"request {requests}: {code} in {took:.1f} s, {stored} answers stored")
    if code != 200 or not more:
        break
print(f"partner: {requests} requests, {answers} answers in {time.monotonic() - started:.0f} s, "
      f"longest request {longest:.1f} s; peak RSS partner {peak(partner_pid)} MB, this server {peak(server_pid)} MB")
PY
    stop_partner
  fi
  vol_stop_server
done
