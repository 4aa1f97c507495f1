#!/usr/bin/env bash
# The map data's cursor beside the writes that partners pull, on the data of
# five years (bench/volume/generate.sh): every tree's server on one copy of
# the data at once (started oldest first), and for each, in turn:
#
#   1. answer time: PULLS change sets of the last minute (`since` = now - 60),
#      the servers asked in turn, each its median and p90;
#   2. ordinary writes: for SECONDS a writer saves a source shared (the first
#      save shares it)
#      (POST /api/fendo/sources/{id}/update, a publishing write) RATE times a
#      second while a partner pulls the map data every 0.3 s from the cursor
#      of its last answer: how far each answer's sync_timestamp lies behind
#      the second the answer was asked in, and the writes' times;
#   3. a long switch: a transaction holds the source's row HOLD seconds while
#      its sharing is switched off (the switch waits for the row), the
#      partner pulling on every 0.3 s: the cursor's distance meanwhile, and
#      whether an answer after the switch brought the source's withdrawal (its
#      copy with deleted_at set); the source is shared again after.
#
#   bench/load/cursor_lag.sh [-s SCALE] [-t TREE]... [-n PULLS] [-w SECONDS] [-r RATE] [-l HOLD]
#
#   -t TREE  a checkout (or a folder with build/verdane, migrations/ and
#            frontend/dist/) whose server is measured; repeat it, the oldest
#            first (default this one)
# Each run copies the data to DATA/volume-s<SCALE>/run-cursor afresh.
set -euo pipefail
source "$(dirname "$0")/../volume/lib.sh"

SCALE=0.25
TREES=()
PULLS=31
SECONDS_WRITING=20
RATE=20
HOLD=5
while getopts "s:t:n:w:r:l:" opt; do
  case $opt in
    s) SCALE=$OPTARG ;;
    t) TREES+=("$(cd "$OPTARG" && pwd)") ;;
    n) PULLS=$OPTARG ;;
    w) SECONDS_WRITING=$OPTARG ;;
    r) RATE=$OPTARG ;;
    l) HOLD=$OPTARG ;;
    *) exit 2 ;;
  esac
done
[ ${#TREES[@]} -gt 0 ] || TREES=("$ROOT")
vol_ready "$SCALE" "${TREES[@]}"
DIR="$(vol_dir "$SCALE")"
COPY="$DIR/run-cursor"
RUN="$(mktemp -d /tmp/vdcursor.XXXXXX)"
PIDS=()
stop_all() {
  for pid in "${PIDS[@]}"; do kill -INT "$pid" 2>/dev/null && wait "$pid" 2>/dev/null || true; done
  stop_redis "$RUN"
  vol_stop_db "$RUN"
  rm -rf "$RUN"
}
trap stop_all EXIT

DBPORT="$(free_port)"; REDISPORT="$(free_port)"
start_redis "$RUN" "$REDISPORT" redispw
vol_copy_datadir "$COPY" 0
vol_start_db "$COPY/db" "$RUN" "$DBPORT"
echo "data: $(cat "$DIR/base/READY")"

PORTS=()
NAMES=()
n=0
for tree in "${TREES[@]}"; do
  n=$((n + 1))
  port="$(free_port)"
  vol_start_server "$tree" "$RUN/work$n" "$port" "$DBPORT" "$REDISPORT"
  PIDS+=("$SERVER_PID")
  PORTS+=("$port")
  NAMES+=("$(git -C "$tree" rev-parse --short HEAD 2>/dev/null || basename "$tree")")
done
SOURCE_ID="$(mariadb --no-defaults --socket="$RUN/mysqld.sock" -uroot -N -B bench \
  -e "SELECT id FROM sources WHERE deleted_at = 0 ORDER BY id LIMIT 1")"
echo "source switched and saved: $SOURCE_ID"

/usr/bin/python3 - "$RUN/mysqld.sock" "$SOURCE_ID" "$PULLS" "$SECONDS_WRITING" "$RATE" "$HOLD" \
  "${NAMES[*]}" "${PORTS[@]}" <<'PY'
import json, statistics, subprocess, sys, threading, time, urllib.request

sock, source_id = sys.argv[1], sys.argv[2]
pulls, seconds_writing, rate, hold = int(sys.argv[3]), float(sys.argv[4]), float(sys.argv[5]), float(sys.argv[6])
names, ports = sys.argv[7].split(), [int(p) for p in sys.argv[8:]]
PEER = {"Authorization": "Bearer benchfederationsecret"}
USER = {"Authorization": "Bearer benchvolumetoken0123456789abcdef", "Content-Type": "application/json"}


def request(port, path, headers, body=None):
    t0 = time.time()
    req = urllib.request.Request(f"http://127.0.0.1:{port}{path}", headers=headers, data=body,
                                 method="POST" if body is not None else "GET")
    with urllib.request.urlopen(req, timeout=600) as r:
        data = r.read()
    return t0, time.time() - t0, data


def map_data(port, since):
    t0, took, data = request(port, f"/api/federation/map/data?since={since}&split=1", PEER)
    return t0, took, json.loads(data)


def pct(values, p):
    v = sorted(values)
    return v[min(len(v) - 1, int(p * len(v)))]


def ms(x):
    return f"{x * 1000:.1f} ms"


source = json.loads(request(ports[0], f"/api/fendo/sources/get/{source_id}", USER)[2])


def save(port, shared):
    body = dict(source, shared=shared)
    return request(port, f"/api/fendo/sources/{source_id}/update", USER, json.dumps(body).encode())[1]


# 1. Answer time of a change set of the last minute, the servers in turn.
times = {name: [] for name in names}
for _ in range(pulls):
    for name, port in zip(names, ports):
        since = int(time.time()) - 60
        times[name].append(map_data(port, since)[1])
print("1. change set of the last minute (since = now - 60), the servers asked in turn:")
for name in names:
    print(f"   {name}: median {ms(statistics.median(times[name]))}, p90 {ms(pct(times[name], 0.9))} "
          f"over {len(times[name])} answers")


class Partner:
    """Pulls every 0.3 s from the cursor of its last answer; notes each answer's lag."""

    def __init__(self, port):
        self.port, self.since, self.lags, self.saw = port, int(time.time()) - 5, [], []
        self.stop = threading.Event()
        self.thread = threading.Thread(target=self.run, daemon=True)

    def run(self):
        while not self.stop.is_set():
            t0, _, m = map_data(self.port, self.since)
            self.lags.append((t0, int(t0) - m["sync_timestamp"]))
            for s in m.get("sources") or []:
                if s.get("id") == source_id:
                    self.saw.append((t0, s.get("deleted_at", 0)))
            self.since = m["sync_timestamp"]
            time.sleep(0.3)


for name, port in zip(names, ports):
    # 2. Ordinary writes.
    partner = Partner(port)
    partner.thread.start()
    writes, end = [], time.time() + seconds_writing
    while time.time() < end:
        t0 = time.time()
        writes.append(save(port, True))
        time.sleep(max(0.0, 1 / rate - (time.time() - t0)))
    partner.stop.set()
    partner.thread.join()
    lags = [lag for _, lag in partner.lags]
    print(f"2. {name}: {len(writes)} saves of the shared source in {seconds_writing:.0f} s, each median "
          f"{ms(statistics.median(writes))}, p90 {ms(pct(writes, 0.9))}; the partner's {len(lags)} answers: cursor "
          f"behind the second asked by {statistics.median(lags)} s median, {max(lags)} s at most")

    # 3. A long switch: the source's row held `hold` s, its sharing switched off meanwhile.
    partner = Partner(port)
    partner.thread.start()
    time.sleep(1)
    holder = subprocess.Popen(
        ["mariadb", "--no-defaults", f"--socket={sock}", "-uroot", "bench", "-e",
         f"BEGIN; SELECT id FROM sources WHERE id = '{source_id}' FOR UPDATE; DO SLEEP({hold}); ROLLBACK;"],
        stdout=subprocess.DEVNULL)
    time.sleep(0.2)
    started = time.time()
    took = save(port, False)
    switched = time.time()
    holder.wait()
    time.sleep(2)
    partner.stop.set()
    partner.thread.join()
    during = [lag for t0, lag in partner.lags if started <= t0 < switched]
    after = [lag for t0, lag in partner.lags if t0 >= switched]
    withdrawn = any(t0 >= started and deleted for t0, deleted in partner.saw)
    print(f"3. {name}: the switch waited {took:.1f} s; the partner's {len(during)} answers meanwhile: cursor behind "
          f"by {min(during, default=0)}-{max(during, default=0)} s; after it: {', '.join(map(str, after))} s; "
          f"the withdrawal reached the partner: {'yes' if withdrawn else 'NO'}")
    save(port, True)
PY
