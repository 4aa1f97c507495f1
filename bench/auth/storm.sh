#!/usr/bin/env bash
# A storm of wrong-password sign-ins on throwaway MariaDB and Redis.
#
#   bench/auth/storm.sh [-r SIGN-INS PER SECOND] [-d SECONDS]
#
# Prints:
# - the answer times of wrong-password sign-ins for a known and for an
#   unknown address (they should not tell the two apart);
# - the latency of an unrelated GET (/api/auth/session with a session cookie)
#   alone, then while RATE wrong-password sign-ins per second for the known
#   address arrive for SECONDS seconds, with the storm's answers by status.
set -euo pipefail
source "$(dirname "$0")/lib.sh"

RATE=25
SECS=30
while getopts "r:d:" opt; do
  case $opt in
    r) RATE=$OPTARG ;;
    d) SECS=$OPTARG ;;
    *) exit 2 ;;
  esac
done
prepare_services storm

# The known user, hashed by the command at the server's cost.
(cd "$WORK" && "$BUILD_DIR/verdane" user create --username known --email known@bench.lv --password benchpw \
  --firstname B --lastname U --role system_user 2>/dev/null)

start_server

curl -s -o /dev/null -c "$BASE/cookies" -H 'Content-Type: application/json' \
  -d '{"email":"known@bench.lv","password":"benchpw"}' "$URL/api/auth/login"
COOKIE="$(awk '$6 == "VDAUTH" {print $7}' "$BASE/cookies")"
[ -n "$COOKIE" ] || { echo "no session cookie" >&2; exit 1; }

python3 - "$URL" "$COOKIE" "$RATE" "$SECS" <<'PY'
import statistics, sys, threading, time, urllib.error, urllib.request

url, cookie, rate, secs = sys.argv[1], sys.argv[2], int(sys.argv[3]), int(sys.argv[4])

def call(path, body=None, headers=None):
    req = urllib.request.Request(url + path, data=body, headers=headers or {})
    start = time.monotonic()
    try:
        with urllib.request.urlopen(req, timeout=120) as r:
            r.read()
            status = r.status
    except urllib.error.HTTPError as e:
        status = e.code
    except Exception:
        status = 0
    return status, time.monotonic() - start

def sign_in(email):
    return call("/api/auth/login", ('{"email":"%s","password":"wrong"}' % email).encode(),
                {"Content-Type": "application/json"})

def unrelated():
    return call("/api/auth/session", headers={"Cookie": "VDAUTH=" + cookie})[1]

def summary(times):
    times = sorted(times)
    p = lambda q: times[min(len(times) - 1, int(q * len(times)))] * 1000
    return "n=%d p50=%.1f ms p99=%.1f ms max=%.1f ms" % (len(times), p(0.5), p(0.99), times[-1] * 1000)

print("== wrong password, one at a time (5 each)")
for label, email in (("known address", "known@bench.lv"), ("unknown address", "nobody@bench.lv")):
    times = [sign_in(email)[1] for _ in range(5)]
    print("%-16s mean %.3f s  (min %.3f, max %.3f)" % (label, statistics.mean(times), min(times), max(times)))

print("== unrelated GET /api/auth/session alone (5 s)")
quiet, end = [], time.monotonic() + 5
while time.monotonic() < end:
    quiet.append(unrelated())
    time.sleep(0.02)
print(summary(quiet))

print("== the same GET during %d wrong-password sign-ins per second for %d s" % (rate, secs))
answers, lock = {}, threading.Lock()
def storm_one():
    status, t = sign_in("known@bench.lv")
    with lock:
        answers.setdefault(status, []).append(t)
threads, loud, start = [], [], time.monotonic()
def storm():
    for i in range(rate * secs):
        delay = start + i / rate - time.monotonic()
        if delay > 0:
            time.sleep(delay)
        t = threading.Thread(target=storm_one)
        t.start()
        threads.append(t)
sender = threading.Thread(target=storm)
sender.start()
while time.monotonic() < start + secs:
    loud.append(unrelated())
    time.sleep(0.02)
sender.join()
for t in threads:
    t.join()
print(summary(loud))
for status in sorted(answers):
    ts = answers[status]
    print("sign-ins answered %d: %d (mean %.3f s, max %.3f s)" % (status, len(ts), statistics.mean(ts), max(ts)))
PY
