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
import re
import resource
import socket
import struct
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

    # It comes after the readers have asked, as a colleague who opens the list later would.
    after_s = FIFTH_USER_AFTER_S
    timeout_s = 120
    source = "127.0.0.1"

    def __init__(self, target, opts):
        self.target, self.stop = target, threading.Event()
        tok = token(FOUR_USERS, opts.users)
        self.asks = [("short list", request(opts.routes.split("?")[0] + "?limit=5", tok)),
                     ("whole list", request(opts.routes, tok)), ("report", request(opts.report, tok))]
        self.starts = collections.defaultdict(list)
        self.wholes = collections.defaultdict(list)  # the answers read to their end
        self.statuses = collections.defaultdict(collections.Counter)

    def run(self):
        if self.stop.wait(self.after_s):
            return
        while not self.stop.is_set():
            for name, raw in self.asks:
                if self.stop.is_set():
                    return
                start = time.monotonic()
                try:
                    with self.target.connect(timeout=self.timeout_s, source=self.source) as s:
                        s.sendall(raw)
                        status = attacks.read_status(s)
                        self.starts[name].append(time.monotonic() - start)
                        while not self.stop.is_set():
                            if not s.recv(1 << 16):
                                self.wholes[name].append(time.monotonic() - start)
                                break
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


# ---- a flood of one caller's requests beside another user

FLOOD_REQUESTS = 600
FLOOD_ADDRESSES = [f"127.0.0.{i}" for i in range(2, 7)]
FLOOD_HOLD_SECONDS = 20
REFUSED_BATCH = 50
REFUSED_LOGGED = 10
# Set while the unrelated GET waits, so that what the database counts is the load's alone.
QUIET = threading.Event()


def flood_request(opts, auth):
    return f"GET {opts.flood_path} HTTP/1.1\r\nHost: x\r\n{auth}\r\nConnection: close\r\n\r\n".encode()


def by_session(opts, i):
    """Request `i` of the flood with the flooding user's one session."""
    return flood_request(opts, f"Cookie: VDAUTH={opts.flood_cookie}")


def by_tokens(opts, i):
    """Request `i` of the flood with the i-th of the flooding user's API tokens, in turn."""
    return flood_request(opts, f"Authorization: Bearer {opts.flood_token_prefix}{(i % opts.flood_token_count) + 1:06d}")


class Holders:
    """Connections that each send one request, read its status line (an answer of 200 no further, or with
    `first_bytes` that many bytes of it), and hold the connection until released."""

    def __init__(self, target, raws, sources, first_bytes=0):
        self.target, self.raws, self.sources, self.first_bytes = target, raws, sources, first_bytes
        self.release = threading.Event()
        self.statuses = [None] * len(raws)
        self.seen = threading.Semaphore(0)
        self.threads = [threading.Thread(target=self.one, args=(i,)) for i in range(len(raws))]

    def one(self, i):
        s = None
        try:
            s = self.target.connect(timeout=120, source=self.sources[i % len(self.sources)])
            s.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, 4096)
            s.sendall(self.raws[i])
            self.statuses[i] = attacks.read_status(s)
            taken = 0
            while taken < self.first_bytes:
                chunk = s.recv(self.first_bytes - taken)
                if not chunk:
                    break
                taken += len(chunk)
        except OSError as e:
            self.statuses[i] = type(e).__name__
        self.seen.release()
        self.release.wait()
        if s is not None:
            # Reset, as a client that goes with unread data does.
            s.setsockopt(socket.SOL_SOCKET, socket.SO_LINGER, struct.pack("ii", 1, 0))
            s.close()

    def start(self):
        for t in self.threads:
            t.start()

    def wait_statuses(self):
        for _ in self.threads:
            self.seen.acquire()

    def close(self):
        self.release.set()
        for t in self.threads:
            t.join()
        return collections.Counter(self.statuses)


class OtherUser(FifthUser):
    """Another user who asks, from the start on, one after the other, for the company's settings, a short route list
    and its whole route list, reading each whole; each one's time to its status line and to its end is kept."""

    after_s = 0
    timeout_s = 300

    def __init__(self, target, opts):
        super().__init__(target, opts)
        tok = token(FOUR_USERS, opts.users)
        self.asks = [("company", request("/api/settings/company", tok)),
                     ("short list", request(opts.routes.split("?")[0] + "?limit=5", tok)),
                     ("whole list", request(opts.routes, tok))]

    def summary(self):
        parts = []
        for name, _ in self.asks:
            t, w = self.starts[name], self.wholes[name]
            worst = (f"slowest start {max(t) * 1000:.0f} ms, slowest whole {max(w) * 1000:.0f} ms" if t and w
                     else "never started" if not t else f"slowest start {max(t) * 1000:.0f} ms, never whole")
            parts.append(f"{name}: {attacks.counts(self.statuses[name])}, {worst}")
        return "; ".join(parts)


class Statements:
    """Statements the server's database account ran, and the rows they examined and sent (performance schema), read
    before and after a batch of requests; with the general log, the statements' texts."""

    def __init__(self, opts):
        self.opts = opts

    def sql(self, text):
        out = subprocess.run(["mariadb", "--no-defaults", f"--socket={self.opts.db_socket}", "-uroot", "-N", "-B",
                              "-e", text], check=True, capture_output=True, text=True).stdout
        return [line.split("\t") for line in out.splitlines()]

    def counters(self):
        row = self.sql("""SELECT COALESCE(SUM(COUNT_STAR), 0), COALESCE(SUM(SUM_ROWS_EXAMINED), 0),
                                 COALESCE(SUM(SUM_ROWS_SENT), 0)
                          FROM performance_schema.events_statements_summary_by_account_by_event_name
                          WHERE USER = 'bench' AND (EVENT_NAME LIKE 'statement/sql/%'
                                                    OR EVENT_NAME = 'statement/com/Execute')""")[0]
        return [int(v) for v in row]

    def log(self, on):
        if on:
            self.sql("SET GLOBAL log_output = 'TABLE'; TRUNCATE mysql.general_log; SET GLOBAL general_log = 1")
        else:
            self.sql("SET GLOBAL general_log = 0")

    def logged(self):
        """The statements the server ran while the log was on, by their text (numbers and quoted values made ?)."""
        rows = self.sql("""SELECT command_type, REPLACE(REPLACE(CONVERT(argument USING utf8mb4), '\n', ' '), '\t', ' ')
                           FROM mysql.general_log WHERE user_host LIKE 'bench[%'
                           AND command_type IN ('Query', 'Execute')""")
        shapes = collections.Counter()
        for _, text in rows:
            text = re.sub(r"'(?:[^'\\]|\\.)*'", "?", text)
            text = re.sub(r"\b\d+\b", "?", text)
            text = re.sub(r"\?(?:\s*,\s*\?)+", "?...", text)
            shapes[text[:150]] += 1
        return shapes


def refused_cost(target, opts, raw_of):
    """The work of a refused request: the flooding user's places are held by 4 readers who read nothing, then 50
    requests are sent one after the other (each refused), with the statements and rows counted before and after;
    then 10 more with the general log on, for the statements' texts. The unrelated GET pauses meanwhile."""
    # The four places, once the answers that held them before have let go (a few tries).
    for _ in range(10):
        holders = Holders(target, [raw_of(i) for i in range(4)], FLOOD_ADDRESSES)
        holders.start()
        holders.wait_statuses()
        if holders.statuses.count("200") == 4:
            break
        holders.close()
        time.sleep(3)
    QUIET.set()
    time.sleep(3)
    db = Statements(opts)
    # Until the held answers have made what they make before their readers' queues are full: what is counted next
    # is the refused requests' alone.
    last = None
    for _ in range(60):
        now = db.counters()
        if now == last:
            break
        last = now
        time.sleep(1)
    seen = collections.Counter()

    def batch(count):
        for i in range(count):
            seen[attacks.request_status(target, raw_of(4 + i), timeout=120, source=FLOOD_ADDRESSES[i % 5])] += 1
    before = db.counters()
    start = time.monotonic()
    batch(REFUSED_BATCH)
    elapsed = time.monotonic() - start
    after = db.counters()
    refused = seen.get("503", 0) or 1
    db.log(True)
    batch(REFUSED_LOGGED)
    db.log(False)
    shapes = db.logged()
    QUIET.clear()
    held = holders.close()
    # The next load starts with the user's places free.
    found = place_again(target, raw_of(0), time.monotonic())
    statements, examined, sent = (a - b for a, b in zip(after, before))
    lines = [f"places held: {attacks.counts(held)}; {REFUSED_BATCH + REFUSED_LOGGED} more, one after the other: "
             f"{attacks.counts(seen)}, {elapsed / REFUSED_BATCH * 1000:.1f} ms each; per refused request "
             f"{statements / refused:.1f} statements, {examined / refused:.0f} rows examined, "
             f"{sent / refused:.0f} rows sent; places free again "
             f"{f'{found:.0f} s' if found is not None else 'not within 150 s'} after the 4 went; their texts:"]
    for text, count in shapes.most_common(12):
        lines.append(f"      {count / REFUSED_LOGGED:6.1f} x {text}")
    return "\n".join(lines)


def place_again(target, raw, since, limit=150):
    """Asks once a second (reading the status line, then resetting) until the flooding user gets a place again; the
    seconds from `since` (a time.monotonic()) it took, or None."""
    while time.monotonic() - since < limit:
        try:
            with target.connect(timeout=120, source=FLOOD_ADDRESSES[0]) as s:
                s.sendall(raw)
                status = attacks.read_status(s)
                s.setsockopt(socket.SOL_SOCKET, socket.SO_LINGER, struct.pack("ii", 1, 0))
            if status == "200":
                return time.monotonic() - since
        except OSError:
            pass
        time.sleep(1)
    return None


def sample_after(target, marks):
    """The server's threads and memory `marks` seconds from now, sampled on a thread of its own (join it)."""
    out = {}

    def run():
        t0 = time.monotonic()
        for mark in marks:
            time.sleep(max(0, t0 + mark - time.monotonic()))
            out[mark] = (status_value(target.pid, "Threads"), rss_kb(target.pid))
    thread = threading.Thread(target=run)
    thread.start()
    return thread, out


def flood(raw_of):
    def run(target, opts):
        """600 requests of one user at once from five addresses, none read past its status line, held 20 s, beside
        the other user; then when the user has a place again after its readers went (resetting their connections),
        the server's threads 30 and 35 s after, and the cost of a refused request."""
        other = OtherUser(target, opts)
        other_thread = threading.Thread(target=other.run)
        holders = Holders(target, [raw_of(opts, i) for i in range(FLOOD_REQUESTS)], FLOOD_ADDRESSES)
        start = time.monotonic()
        other_thread.start()
        holders.start()
        holders.wait_statuses()
        answered = time.monotonic() - start
        time.sleep(max(0, FLOOD_HOLD_SECONDS - answered))
        seen = holders.close()
        went = time.monotonic()
        sampler, threads = sample_after(target, (30, 35))
        other.stop.set()
        other_thread.join()
        other_done = time.monotonic() - went
        found = place_again(target, raw_of(opts, 0), went)
        sampler.join()
        lines = [f"{attacks.counts(seen)} (all answered in {answered:.1f} s, held {FLOOD_HOLD_SECONDS} s)",
                 f"   other user:      {other.summary()} (its last request ended {other_done:.0f} s after the "
                 f"readers went)",
                 "   after the flood: " + (f"a place again {found:.0f} s after the readers went" if found is not None
                                           else "no place within 150 s") + "; " +
                 "; ".join(f"threads {m} s after {t}, RSS {r / 1024:.0f} MB" for m, (t, r) in sorted(threads.items())),
                 "   refused request: " + refused_cost(target, opts, lambda i: raw_of(opts, i))]
        return "\n".join(lines)
    return run


load("flood-session")(flood(by_session))
load("flood-tokens")(flood(by_tokens))


# ---- the shares of callers: a peer's token from many addresses, one user's websockets, one caller alone

PEER_ADDRESSES = [f"127.0.1.{i}" for i in range(1, 41)]
PEER_EACH = 20
SHARE_HOLD_SECONDS = 20


class Partner(OtherUser):
    """A partner peer with a token of its own, from an address of its own, that reads the map data whole again and
    again."""

    source = "127.0.0.200"

    def __init__(self, target, opts):
        super().__init__(target, opts)
        self.asks = [("map data", request(opts.map_data, opts.partner_token))]


@load("peer-spread")
def peer_spread(target, opts):
    """The federation token asks for the map data 20 times from each of 40 addresses at once, reads 4 KB of each
    answer and holds the connections 20 s, beside the other user and a partner peer."""
    others = [OtherUser(target, opts)] + ([Partner(target, opts)] if opts.partner_token else [])
    threads = [threading.Thread(target=o.run) for o in others]
    raws = [request(opts.map_data, opts.federation_token)] * (len(PEER_ADDRESSES) * PEER_EACH)
    holders = Holders(target, raws, PEER_ADDRESSES, first_bytes=4096)
    start = time.monotonic()
    for t in threads:
        t.start()
    holders.start()
    holders.wait_statuses()
    answered = time.monotonic() - start
    time.sleep(max(0, SHARE_HOLD_SECONDS - answered))
    seen = holders.close()
    for o in others:
        o.stop.set()
    for t in threads:
        t.join()
    lines = [f"{attacks.counts(seen)} (from {len(PEER_ADDRESSES)} addresses, all answered in {answered:.1f} s, "
             f"held {SHARE_HOLD_SECONDS} s)", f"   other user:      {others[0].summary()}"]
    if len(others) > 1:
        lines.append(f"   partner peer:    {others[1].summary()}")
    return "\n".join(lines)


def open_websocket(target, tok, source=None):
    """Opens the notification websocket with an API token; returns (status, seconds, socket kept open or None)."""
    raw = (f"GET /api/notifications/ws/notifications HTTP/1.1\r\nHost: {target.host}:{target.port}\r\n"
           f"Connection: Upgrade\r\nUpgrade: websocket\r\nSec-WebSocket-Version: 13\r\n"
           f"Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\nAuthorization: Bearer {tok}\r\n\r\n").encode()
    start = time.monotonic()
    try:
        s = target.connect(timeout=30, source=source)
        s.sendall(raw)
        status = attacks.read_status(s)
    except OSError as e:
        return type(e).__name__, time.monotonic() - start, None
    if status != "101":
        s.close()
        return status, time.monotonic() - start, None
    return status, time.monotonic() - start, s


@load("socket-tokens")
def socket_tokens(target, opts):
    """One user opens 16 notification websockets on each of its 130 API tokens and holds them 10 s; then another
    user opens one."""
    soft, hard = resource.getrlimit(resource.RLIMIT_NOFILE)
    resource.setrlimit(resource.RLIMIT_NOFILE, (max(soft, min(hard, 65536)), hard))
    opened = []
    seen = collections.Counter()
    for t in range(opts.socket_token_count):
        tok = f"{opts.socket_token_prefix}{t + 1:06d}"
        for _ in range(16):
            status, _, s = open_websocket(target, tok)
            seen[status] += 1
            if s is not None:
                opened.append(s)
    other = [open_websocket(target, token(FOUR_USERS + i, opts.users), source="127.0.0.1") for i in range(3)]
    time.sleep(10)
    for s in opened + [o[2] for o in other if o[2] is not None]:
        s.close()
    return (f"{attacks.counts(seen)} ({opts.socket_token_count} tokens x 16)\n"
            f"   other users:     {attacks.counts(collections.Counter(o[0] for o in other))}, "
            f"slowest {max(o[1] for o in other) * 1000:.0f} ms")


ONE_CALLER_CONNECTIONS = 64
ONE_CALLER_SECONDS = 10


def keep_asking(target, raw, until, source):
    """Asks again and again on one kept-alive connection until `until`; returns (statuses, slowest answer)."""
    seen, slowest = collections.Counter(), 0.0
    try:
        s = target.connect(timeout=60, source=source)
    except OSError as e:
        seen[type(e).__name__] += 1
        return seen, slowest
    buf = b""
    with s:
        while time.monotonic() < until:
            start = time.monotonic()
            try:
                s.sendall(raw)
                while b"\r\n\r\n" not in buf:
                    chunk = s.recv(1 << 16)
                    if not chunk:
                        raise OSError("closed")
                    buf += chunk
                head, buf = buf.split(b"\r\n\r\n", 1)
                status = head.split(b" ", 2)[1].decode()
                length = int(re.search(rb"(?i)content-length: *(\d+)", head).group(1))
                while len(buf) < length:
                    chunk = s.recv(1 << 16)
                    if not chunk:
                        raise OSError("closed")
                    buf += chunk
                buf = buf[length:]
            except (OSError, AttributeError) as e:
                seen[type(e).__name__] += 1
                return seen, slowest
            seen[status] += 1
            slowest = max(slowest, time.monotonic() - start)
    return seen, slowest


@load("one-caller-64")
def one_caller(target, opts):
    """One user's 64 kept-alive connections ask for the list of users (GET /api/users/get-users) again and again for
    10 s, on an otherwise idle server but for the other user."""
    other = OtherUser(target, opts)
    other_thread = threading.Thread(target=other.run)
    raw = (f"GET /api/users/get-users HTTP/1.1\r\nHost: x\r\nAuthorization: Bearer {token(0, opts.users)}"
           f"\r\n\r\n").encode()
    until = time.monotonic() + ONE_CALLER_SECONDS
    other_thread.start()
    results = attacks.in_threads_list(
        ONE_CALLER_CONNECTIONS, lambda i: keep_asking(target, raw, until, attacks.ATTACKERS[i % 8]))
    other.stop.set()
    other_thread.join()
    seen = sum((r[0] for r in results), collections.Counter())
    ok = seen.get("200", 0)
    return (f"{attacks.counts(seen)} ({ok / ONE_CALLER_SECONDS:.0f} answers 200 a second, slowest "
            f"{max(r[1] for r in results) * 1000:.0f} ms)\n   other user:      {other.summary()}")


# ---- a whole list read while others start theirs

START_ROUNDS = 3


def whole_read(target, raw):
    """Reads one answer whole: (status, seconds to the status line, seconds in all, bytes)."""
    start = time.monotonic()
    size = 0
    try:
        with target.connect(timeout=300, source="127.0.0.1") as s:
            s.sendall(raw)
            status = attacks.read_status(s)
            first = time.monotonic() - start
            while True:
                chunk = s.recv(1 << 16)
                if not chunk:
                    break
                size += len(chunk)
    except OSError as e:
        return type(e).__name__, 0, time.monotonic() - start, size
    return status, first, time.monotonic() - start, size


@load("start-routes")
def start_routes(target, opts):
    """A fifth user reads the whole route list alone, then while four other users start 16 whole route lists at once
    (4 each) and read none of them past the status line; three times, four new users each time (a reader that went
    may keep its place a while)."""
    raw = request(opts.routes, token(FOUR_USERS, opts.users))
    alone, during = [], []
    starts = collections.Counter()
    for r in range(START_ROUNDS):
        alone.append(whole_read(target, raw))
        users = [FOUR_USERS + 1 + 4 * r + u for u in range(FOUR_USERS)]
        holders = Holders(target, [request(opts.routes, token(u, opts.users)) for u in users for _ in range(4)],
                          attacks.ATTACKERS)
        holders.start()
        during.append(whole_read(target, raw))
        holders.wait_statuses()
        starts.update(holders.close())
        time.sleep(2)

    def text(reads):
        times = sorted(r[2] for r in reads)
        firsts = max(r[1] for r in reads)
        return (f"{attacks.counts(collections.Counter(r[0] for r in reads))}, {reads[0][3] / 1e6:.2f} MB, "
                f"{', '.join(f'{r[2]:.2f}' for r in reads)} s (median {times[len(times) // 2]:.2f} s), "
                f"slowest status line {firsts * 1000:.0f} ms")
    return (f"the 16 (of each round): {attacks.counts(starts)}\n   fifth user alone:  {text(alone)}\n"
            f"   fifth user during: {text(during)}")


class AuthWatch(attacks.Watch):
    """Watch whose unrelated GET carries an API token."""

    def __init__(self, target, tok):
        super().__init__(target)
        self.tok = tok

    def probe(self, path):
        raw = request(path, self.tok)
        while not self.stop.is_set():
            if QUIET.is_set():
                self.stop.wait(0.1)
                continue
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
    p.add_argument("--partner-token", help="a second peer's federation token (peer-spread)")
    p.add_argument("--socket-token-prefix", default="benchsockettoken", help="the socket user's API tokens")
    p.add_argument("--socket-token-count", type=int, default=130)
    p.add_argument("--churn-report", help="the invoice cost report the churn load reads (a shorter window)")
    p.add_argument("--db-socket", help="the database's socket, for the churn load's other user")
    p.add_argument("--route-count", type=int, default=1)
    p.add_argument("--probe", default="/api/auth/session")
    p.add_argument("--flood-path", help="what the flooding user asks (flood-* loads)")
    p.add_argument("--flood-cookie", help="the flooding user's session (its VDAUTH cookie)")
    p.add_argument("--flood-token-prefix", default="benchfloodtoken", help="its API tokens: PREFIX000001...")
    p.add_argument("--flood-token-count", type=int, default=50)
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
