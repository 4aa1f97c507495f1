#!/usr/bin/python3
"""Long answers over the data of bench/volume (five years of a company), each
load asked by several clients at once, printing as attacks.py does the
server's peak memory and threads, its processor use and the latency of an
unrelated authenticated GET made every tenth of a second, and also the
server's memory a few seconds after the load (what it keeps).

    bench/load/volume_loads.py --port PORT --pid PID --token TOKEN [LOAD...]

bench/load/volume.sh starts a server over a copy of the data and calls this.
"""

import argparse
import collections
import http.client
import os
import sys
import threading
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import attacks  # noqa: E402  (the watch and the helpers of the attacks)

LOADS = collections.OrderedDict()
PROBE = "/api/settings/company"
BUSY_SOURCE = __import__("hashlib").md5(b"source:0").hexdigest()  # the busiest source of generate.py


def load(name, clients, path):
    LOADS[name] = (clients, path)


load("routes-limit", 16, "/api/fendo/routes/get?limit=199999")
load("routes-limit-one", 1, "/api/fendo/routes/get?limit=99999999")
load("feedback-all-dates", 1, "/api/fendo/routes/feedback/get?date_from=1&date_to=4102444800")
load("source-report", 1, f"/api/fendo/reports/source/{BUSY_SOURCE}")
load("source-report-parallel", 8, f"/api/fendo/reports/source/{BUSY_SOURCE}")


def fetch(target, token, path, source):
    """Status and length of the whole answer, read as fast as it comes."""
    try:
        conn = http.client.HTTPConnection(target.host, target.port, timeout=1800, source_address=(source, 0))
        conn.request("GET", path, headers={"Authorization": f"Bearer {token}"})
        resp = conn.getresponse()
        size = 0
        while True:
            piece = resp.read(1 << 20)
            if not piece:
                break
            size += len(piece)
        conn.close()
        return resp.status, size
    except (OSError, http.client.HTTPException) as e:
        return type(e).__name__, 0


class Watch(attacks.Watch):
    """The watch of attacks.py with the unrelated GET signed in."""

    def __init__(self, target, token):
        super().__init__(target)
        self.token = token

    def probe(self, path):
        raw = (f"GET {path} HTTP/1.1\r\nHost: x\r\nAuthorization: Bearer {self.token}\r\n"
               f"Connection: close\r\n\r\n").encode()
        while not self.stop.is_set():
            start = time.monotonic()
            status = attacks.request_status(self.target, raw, source="127.0.0.1")
            if status == "200":
                self.latencies.append(time.monotonic() - start)
            else:
                self.failures[status] += 1
            self.stop.wait(0.1)


def rss_mb(pid):
    with open(f"/proc/{pid}/status") as f:
        for line in f:
            if line.startswith("VmRSS:"):
                return int(line.split()[1]) / 1024
    return 0


def run(name, target, token):
    clients, path = LOADS[name]
    watch = Watch(target, token)
    threads = [threading.Thread(target=watch.sample), threading.Thread(target=watch.probe, args=(PROBE,))]
    cpu0, t0 = watch.cpu_seconds(), time.monotonic()
    for t in threads:
        t.start()
    answers = attacks.in_threads_list(
        clients, lambda i: fetch(target, token, path, attacks.ATTACKERS[i % len(attacks.ATTACKERS)]))
    elapsed = time.monotonic() - t0
    watch.stop.set()
    for t in threads:
        t.join()
    alive = os.path.exists(f"/proc/{target.pid}")
    cpu = (watch.cpu_seconds() - cpu0) / elapsed if alive else 0
    time.sleep(3)
    kept = rss_mb(target.pid) if alive else 0
    statuses = collections.Counter(status for status, _ in answers)
    sizes = sorted(size for _, size in answers)
    lat = sorted(watch.latencies)
    lat_text = f"median {lat[len(lat) // 2] * 1000:.0f} ms, max {lat[-1] * 1000:.0f} ms" if lat else "none answered"
    if watch.failures:
        lat_text += f" ({attacks.counts(watch.failures)} failed)"
    print(f"== {name}: {clients} x GET {path} ({elapsed:.1f} s)\n"
          f"   clients saw:     {attacks.counts(statuses)}; answers {sizes[0] / 1e6:.1f}-{sizes[-1] / 1e6:.1f} MB\n"
          f"   server:          {'up' if alive else 'DOWN'}, peak RSS {watch.peak_rss_kb / 1024:.0f} MB, "
          f"{kept:.0f} MB 3 s after, peak threads {watch.peak_threads}, {cpu:.2f} cores\n"
          f"   unrelated GET:   {PROBE}: {lat_text}", flush=True)
    return alive


def main():
    p = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    p.add_argument("--host", default="127.0.0.1")
    p.add_argument("--port", type=int)
    p.add_argument("--pid", type=int)
    p.add_argument("--token", help="an API token of a system administrator")
    p.add_argument("--list", action="store_true", help="print the names of the loads and end")
    p.add_argument("--warm", action="store_true", help="ask each load's path once, unmeasured (warms the database)")
    p.add_argument("loads", nargs="*", help="names of loads (default: all): " + ", ".join(LOADS))
    args = p.parse_args()
    if args.list:
        print("\n".join(LOADS))
        return
    if not (args.port and args.pid and args.token):
        p.error("--port, --pid and --token are needed")
    target = attacks.Target(args.host, args.port, args.pid)
    for name in args.loads or LOADS:
        if name not in LOADS:
            sys.exit(f"no load {name!r}; known: {', '.join(LOADS)}")
        if args.warm:
            fetch(target, args.token, LOADS[name][1], "127.0.0.1")
            continue
        if not run(name, target, args.token):
            sys.exit(1)
        time.sleep(2)


if __name__ == "__main__":
    main()
