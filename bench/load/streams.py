#!/usr/bin/python3
"""Readers of long answers made as they are read (the invoice cost report,
and with the paths given the other long lists and reports and the peers' map
data) against a running server: for each load, what the readers saw, the
server's peak memory (resident set) and threads, and the latency of an
unrelated authenticated GET made every tenth of a second meanwhile
(bench/load/attacks.py's Watch).

    bench/load/streams.py --port PORT --pid PID --users N --report PATH [--routes PATH ...] [LOAD...]

bench/load/streams.sh fills a throwaway database and calls this. Users
benchuser1..N carry the API tokens benchstreamtoken000001.. ; readers take
them in turn, so that each user asks for at most a few answers at once. In
the loads of four users (held-*, mixed-*, mapdata-300) users 1-4 read, and a
fifth user (user 5) asks meanwhile, again and again, for a short route list,
the whole route list and the invoice cost report: the time each took to start
(its status line) is what that user waits for.
"""

import argparse
import collections
import json
import os
import random
import socket
import subprocess
import sys
import threading
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import attacks  # noqa: E402

LOADS = collections.OrderedDict()
HOLD_SECONDS = 20


def load(name):
    def register(fn):
        LOADS[name] = fn
        return fn
    return register


def token(i, users):
    return f"benchstreamtoken{(i % users) + 1:06d}"


def request(path, tok):
    return (f"GET {path} HTTP/1.1\r\nHost: x\r\nAuthorization: Bearer {tok}\r\n"
            f"Connection: close\r\n\r\n").encode()


def status_value(pid, key):
    with open(f"/proc/{pid}/status") as f:
        for line in f:
            if line.startswith(key + ":"):
                return int(line.split()[1])
    return 0


def rss_kb(pid):
    return status_value(pid, "VmRSS")


# The long answers the loads of four users read, by the option that names each.
ROUTES = ("routes", "closed", "feedback", "peer_feedback", "report", "source_report")
FOUR_USERS = 4
SLOW_BYTES_PER_S = 14 << 10
MIXED_SECONDS = 30
FIFTH_USER_AFTER_S = 3


def reader(target, path, tok, ready, slow):
    """Asks for `path`; a stalled reader then reads nothing more, a slow one about 14 KB/s, until `ready`."""
    try:
        s = target.connect(timeout=120)
        s.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, 4096)
        s.sendall(request(path, tok))
        status = attacks.read_status(s)
        if slow and status == "200":
            s.settimeout(1)
            while not ready.is_set():
                try:
                    if not s.recv(SLOW_BYTES_PER_S // 10):
                        break
                except socket.timeout:
                    pass
                except OSError:
                    break
                ready.wait(0.1)
    except OSError as e:
        ready.wait()
        return type(e).__name__
    ready.wait()
    s.close()
    return status


class FifthUser:
    """A user who holds nothing asks, from 3 s after the readers on, one after the other, for a short route list, the
    whole route list and the invoice cost report, reading each answer whole; each one's time to its status line is
    kept."""

    def __init__(self, target, opts):
        self.target, self.stop = target, threading.Event()
        tok = token(FOUR_USERS, opts.users)
        self.asks = [("short list", request(opts.routes.split("?")[0] + "?limit=5", tok)),
                     ("whole list", request(opts.routes, tok)), ("report", request(opts.report, tok))]
        self.starts = collections.defaultdict(list)
        self.statuses = collections.defaultdict(collections.Counter)

    def run(self):
        # It comes after the readers have asked, as a colleague who opens the list later would.
        if self.stop.wait(FIFTH_USER_AFTER_S):
            return
        while not self.stop.is_set():
            for name, raw in self.asks:
                if self.stop.is_set():
                    return
                start = time.monotonic()
                try:
                    with self.target.connect(timeout=120, source="127.0.0.1") as s:
                        s.sendall(raw)
                        status = attacks.read_status(s)
                        self.starts[name].append(time.monotonic() - start)
                        while not self.stop.is_set() and s.recv(1 << 16):
                            pass
                except OSError as e:
                    status = type(e).__name__
                self.statuses[name][status] += 1

    def summary(self):
        parts = []
        for name, _ in self.asks:
            t = self.starts[name]
            worst = f"max start {max(t) * 1000:.0f} ms" if t else "never started"
            parts.append(f"{name}: {attacks.counts(self.statuses[name])}, {worst}")
        return "; ".join(parts)


def readers_of(path_of, stalled_per_user, slow_per_user, seconds, users=FOUR_USERS, federation=False):
    """Users 1-4 (or the federation token) each ask for the answer with so many stalled and slow readers."""
    def run(target, opts):
        path = path_of(opts)
        ready = threading.Event()
        plan = []
        for u in range(users):
            tok = opts.federation_token if federation else token(u, opts.users)
            plan += [(tok, False)] * stalled_per_user + [(tok, True)] * slow_per_user
        results = [None] * len(plan)
        base = rss_kb(target.pid)

        def one(i):
            results[i] = reader(target, path, plan[i][0], ready, plan[i][1])
        threads = [threading.Thread(target=one, args=(i,)) for i in range(len(plan))]
        for t in threads:
            t.start()
        time.sleep(min(8, seconds))
        held = rss_kb(target.pid) - base
        time.sleep(max(0, seconds - 8))
        ready.set()
        for t in threads:
            t.join()
        seen = collections.Counter(results)
        admitted = seen.get("200", 0)
        per = f", {held / 1024 / admitted:.1f} MB per answer held at 8 s" if admitted and not slow_per_user else ""
        kinds = f"{stalled_per_user} stalled" + (f" and {slow_per_user} slow" if slow_per_user else "")
        who = "the federation token" if federation else f"{users} users"
        return attacks.counts(seen) + f" ({kinds} readers each of {who}, {seconds} s{per})"
    return run


def route_path(name):
    return lambda opts: getattr(opts, name)


for route in ROUTES:
    load(f"held-{route}")(readers_of(route_path(route), 4, 0, 20))
    load(f"mixed-{route}")(readers_of(route_path(route), 4, 4, MIXED_SECONDS))
load("mapdata-300")(readers_of(route_path("map_data"), 300, 0, MIXED_SECONDS, users=1, federation=True))
# The loads beside which the fifth user asks for its lists and report.
WITH_FIFTH_USER = {f"mixed-{r}" for r in ROUTES} | {"mapdata-300"}


def stalled(target, opts, i, ready):
    """Asks for the report, reads its status line and no more, holds the connection, closes it."""
    return reader(target, opts.report, token(i, opts.users), ready, slow=False)


def stalled_readers(count):
    def run(target, opts):
        ready = threading.Event()
        out = collections.Counter()
        threads = []
        results = [None] * count

        def one(i):
            results[i] = stalled(target, opts, i, ready)
        for i in range(count):
            t = threading.Thread(target=one, args=(i,))
            t.start()
            threads.append(t)
        time.sleep(HOLD_SECONDS)
        ready.set()
        for t in threads:
            t.join()
        out.update(results)
        return attacks.counts(out) + f" (held {HOLD_SECONDS} s without reading)"
    return run


for n in (1, 64, 256):
    load(f"stalled-{n}")(stalled_readers(n))


@load("reports-16")
def parallel_reports(target, opts):
    """16 readers (16 users) take the whole report at once."""
    def one(i):
        start = time.monotonic()
        try:
            with target.connect(timeout=600) as s:
                s.sendall(request(opts.report, token(i, opts.users)))
                status = attacks.read_status(s)
                size = 0
                while True:
                    chunk = s.recv(1 << 16)
                    if not chunk:
                        break
                    size += len(chunk)
        except OSError as e:
            return type(e).__name__, 0, 0
        return status, size, time.monotonic() - start
    results = attacks.in_threads_list(16, one)
    seen = collections.Counter(r[0] for r in results)
    sizes = [r[1] for r in results if r[0] == "200"]
    times = sorted(r[2] for r in results if r[0] == "200")
    extra = f", {max(sizes) / 1e6:.0f} MB each, slowest {times[-1]:.1f} s" if sizes else ""
    return attacks.counts(seen) + extra


# ---- answers read whole while another user deletes and edits routes

CHURN_READS = 50


def whole_answer(target, path, tok):
    """Reads one answer whole: its status, and whether its body is complete and is JSON (the body's object or
    list), or why not."""
    try:
        with target.connect(timeout=600, source="127.0.0.1") as s:
            s.sendall(request(path, tok))
            data = bytearray()
            while True:
                chunk = s.recv(1 << 20)
                if not chunk:
                    break
                data += chunk
    except OSError as e:
        return type(e).__name__, None
    head, _, body = bytes(data).partition(b"\r\n\r\n")
    status = head.split(b" ", 2)[1].decode() if b" " in head else "closed"
    if b"transfer-encoding: chunked" in head.lower():
        out, at = bytearray(), 0
        while True:
            end = body.find(b"\r\n", at)
            if end < 0:
                return status, "cut short"
            size = int(body[at:end], 16)
            if size == 0:
                break
            out += body[end + 2:end + 2 + size]
            at = end + 2 + size + 2
        body = bytes(out)
    try:
        return status, json.loads(body)
    except ValueError:
        return status, "not JSON"


class Churn:
    """Another user: deletes a route (as the route deletion marks its rows) or edits one (its number and price, its
    cargo lines' loaded volumes) every few milliseconds, and deletes a partner's cargo now and then."""

    def __init__(self, opts):
        self.opts, self.stop, self.done = opts, threading.Event(), collections.Counter()

    def sql(self, text):
        subprocess.run(["mariadb", "--no-defaults", f"--socket={self.opts.db_socket}", "-uroot", "bench", "-e", text],
                       check=True, capture_output=True)

    def run(self):
        rng = random.Random(7)
        while not self.stop.is_set():
            route = f"route{rng.randint(1, self.opts.route_count)}"
            now = int(time.time())
            if rng.random() < 0.3:
                self.sql(f"""
                    UPDATE routes SET deleted_at = {now}, updated_at = {now} WHERE id = '{route}';
                    UPDATE route_cargo SET deleted_at = {now} WHERE route_id = '{route}';
                    UPDATE route_cargo_feedback f JOIN route_cargo c ON c.id = f.cargo_id
                      SET f.deleted_at = {now} WHERE c.route_id = '{route}';
                    UPDATE route_cargo_assortments a JOIN route_cargo c ON c.id = a.cargo_id
                      SET a.deleted_at = {now} WHERE c.route_id = '{route}';
                    UPDATE shared_route_cargo SET deleted_at = {now} WHERE route_id = '{route}';
                    UPDATE shared_route_cargo_assortments a JOIN shared_route_cargo c ON c.id = a.cargo_id
                      SET a.deleted_at = {now} WHERE c.route_id = '{route}';
                    UPDATE shared_route_cargo SET deleted_at = {now}
                      WHERE id = 'peercargo{rng.randint(1, 3000)}';""")
                self.done["deleted"] += 1
            else:
                self.sql(f"""
                    UPDATE routes SET number = '20240316-{rng.randint(1, 999999):06d}', price = price + 1,
                      updated_at = {now} WHERE id = '{route}';
                    UPDATE route_cargo_assortments a JOIN route_cargo c ON c.id = a.cargo_id
                      SET a.amount_loaded = a.amount_loaded + 1 WHERE c.route_id = '{route}';""")
                self.done["edited"] += 1
            self.stop.wait(0.02)


def rows_of(answer):
    """The rows of a list, or of a report that names its number of rows."""
    if isinstance(answer, dict):
        return answer.get("route_cargos") or []
    return answer or []


@load("churn")
def churn(target, opts):
    """Each long answer read whole 50 times (four readers at once) while another user deletes and edits routes:
    every answer must come whole, as JSON, and the source report's total must equal its rows."""
    writer = Churn(opts)
    thread = threading.Thread(target=writer.run)
    thread.start()
    lines = []
    try:
        for route in ROUTES:
            path = getattr(opts, route)
            if route == "report":
                path = opts.churn_report

            def one(i):
                status, answer = whole_answer(target, path, token(FOUR_USERS + 1 + i % 4, opts.users))
                if status != "200":
                    return status
                if isinstance(answer, str):
                    return answer
                if isinstance(answer, dict) and answer.get("total_routes") != len(rows_of(answer)):
                    return "total not its rows"
                return "whole"
            seen = collections.Counter()
            for start in range(0, CHURN_READS, 4):
                seen.update(attacks.in_threads_list(min(4, CHURN_READS - start), one))
            lines.append(f"{route}: {attacks.counts(seen)}")
    finally:
        writer.stop.set()
        thread.join()
    return "; ".join(lines) + f" (the other user: {attacks.counts(writer.done)})"


class AuthWatch(attacks.Watch):
    """Watch whose unrelated GET carries an API token."""

    def __init__(self, target, tok):
        super().__init__(target)
        self.tok = tok

    def probe(self, path):
        raw = request(path, self.tok)
        while not self.stop.is_set():
            start = time.monotonic()
            status = attacks.request_status(self.target, raw, source="127.0.0.1")
            if status == "200":
                self.latencies.append(time.monotonic() - start)
            else:
                self.failures[status] += 1
            self.stop.wait(0.1)


def main():
    p = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    p.add_argument("--host", default="127.0.0.1")
    p.add_argument("--port", type=int, required=True)
    p.add_argument("--pid", type=int, required=True)
    p.add_argument("--users", type=int, required=True)
    p.add_argument("--report", required=True)
    for name in ("routes", "closed", "feedback", "peer-feedback", "source-report", "map-data"):
        p.add_argument(f"--{name}")
    p.add_argument("--federation-token")
    p.add_argument("--churn-report", help="the invoice cost report the churn load reads (a shorter window)")
    p.add_argument("--db-socket", help="the database's socket, for the churn load's other user")
    p.add_argument("--route-count", type=int, default=1)
    p.add_argument("--probe", default="/api/auth/session")
    p.add_argument("loads", nargs="*", help="names of loads (default: all): " + ", ".join(LOADS))
    opts = p.parse_args()
    target = attacks.Target(opts.host, opts.port, opts.pid)
    # The unrelated GET's user asks for no report.
    probe_token = token(opts.users - 1, opts.users)
    for name in opts.loads or LOADS:
        if name not in LOADS:
            sys.exit(f"no load {name!r}; known: {', '.join(LOADS)}")
        fn = LOADS[name]
        watch = AuthWatch(target, probe_token)
        threads = [threading.Thread(target=watch.sample), threading.Thread(target=watch.probe, args=(opts.probe,))]
        fifth = FifthUser(target, opts) if name in WITH_FIFTH_USER else None
        if fifth:
            threads.append(threading.Thread(target=fifth.run))
        t0 = time.monotonic()
        for t in threads:
            t.start()
        outcome = fn(target, opts)
        elapsed = time.monotonic() - t0
        watch.stop.set()
        if fifth:
            fifth.stop.set()
        for t in threads:
            t.join()
        alive = os.path.exists(f"/proc/{target.pid}")
        lat = sorted(watch.latencies)
        lat_text = f"median {lat[len(lat) // 2] * 1000:.0f} ms, max {lat[-1] * 1000:.0f} ms" if lat else "none answered"
        if watch.failures:
            lat_text += f" ({attacks.counts(watch.failures)} failed)"
        print(f"== {name} ({elapsed:.1f} s)\n"
              f"   readers saw:     {outcome}\n"
              f"   server:          {'up' if alive else 'DOWN'}, peak RSS {watch.peak_rss_kb / 1024:.0f} MB, "
              f"peak threads {watch.peak_threads}\n"
              f"   unrelated GET:   {opts.probe}: {lat_text}", flush=True)
        if fifth:
            print(f"   fifth user:      {fifth.summary()}", flush=True)
        if not alive:
            sys.exit(1)
        # The server lets go of what the readers held (the write time limit is 120 s).
        time.sleep(3)
        print(f"   RSS 3 s after:   {rss_kb(target.pid) / 1024:.0f} MB", flush=True)
    # Past the handler pool's idle limit (30 s): what the server keeps at rest.
    time.sleep(35)
    print(f"== at rest 35 s after the last load: threads {status_value(target.pid, 'Threads')}, "
          f"RSS {rss_kb(target.pid) / 1024:.0f} MB", flush=True)


if __name__ == "__main__":
    main()
