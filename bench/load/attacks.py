#!/usr/bin/python3
"""Replays attacks against a running server and prints, for each, the server's
peak memory (resident set), its peak thread count, the processor time it used
and the latency of an unrelated GET made every tenth of a second during the attack.

    bench/load/attacks.py --port PORT --pid PID [ATTACK...]

bench/load/attack.sh starts a server on throwaway services and calls this.
Each attack is one function taking the target and returning a one-line
summary of what the attacking clients saw; add one with @attack("name").
Attackers connect from 127.0.0.2-127.0.0.9 (loopback addresses), the
unrelated GET from 127.0.0.1: another client, as the server counts them.
With --services-port and --peer-ports this also serves the outside services
the server was configured with: a routing service that is slow to route and
answers OpenRouteService requests with a gzip bomb, and silent peers.
"""

import argparse
import collections
import http.server
import os
import resource
import select
import selectors
import socket
import ssl
import subprocess
import sys
import threading
import time
import zlib

ATTACKS = collections.OrderedDict()
# Where the attackers connect from; the unrelated GET comes from 127.0.0.1.
ATTACKERS = [f"127.0.0.{i}" for i in range(2, 10)]


def attack(name, probe="/api/settings/password-policy"):
    """Registers an attack; `probe` is the unrelated GET timed during it."""
    def register(fn):
        ATTACKS[name] = (fn, probe)
        return fn
    return register


class Target:
    def __init__(self, host, port, pid, email="", password="", tls=False):
        self.host, self.port, self.pid = host, port, pid
        self.email, self.password = email, password
        self.next_source = 0
        self.tls = None
        if tls:
            self.tls = ssl.create_default_context()
            self.tls.check_hostname = False
            self.tls.verify_mode = ssl.CERT_NONE

    def connect(self, timeout=30, source=None):
        """A connection from `source`, or from the next attacker address."""
        if source is None:
            self.next_source += 1
            source = ATTACKERS[self.next_source % len(ATTACKERS)]
        s = socket.create_connection((self.host, self.port), timeout=timeout, source_address=(source, 0))
        s.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
        return self.tls.wrap_socket(s) if self.tls else s


def read_status(sock):
    """The status of the first answer on the socket, or the error met reading it."""
    data = b""
    try:
        while b"\r\n" not in data:
            chunk = sock.recv(4096)
            if not chunk:
                break
            data += chunk
    except OSError as e:
        return type(e).__name__
    line = data.split(b"\r\n", 1)[0].split(b" ")
    return line[1].decode() if len(line) > 1 else "closed"


def request_status(target, raw, timeout=30, source=None):
    try:
        with target.connect(timeout=timeout, source=source) as s:
            s.sendall(raw)
            return read_status(s)
    except OSError as e:
        return type(e).__name__


def in_threads(count, fn):
    return collections.Counter(in_threads_list(count, fn))


def in_threads_list(count, fn):
    results = [None] * count
    def run(i):
        results[i] = fn(i)
    threads = [threading.Thread(target=run, args=(i,)) for i in range(count)]
    for t in threads:
        t.start()
    for t in threads:
        t.join()
    return results


def counts(counter):
    return ", ".join(f"{k}: {v}" for k, v in sorted(counter.items(), key=str))


def send_body(target, path, length, headers=""):
    """Sends a request with a body of `length` bytes as fast as the server takes it."""
    try:
        with target.connect() as s:
            s.sendall(f"POST {path} HTTP/1.1\r\nHost: x\r\nContent-Type: application/json\r\n{headers}"
                      f"Content-Length: {length}\r\n\r\n".encode())
            piece = b"{" * 65536
            sent = 0
            try:
                while sent < length:
                    n = min(len(piece), length - sent)
                    s.sendall(piece[:n])
                    sent += n
            except OSError:
                pass  # refused early; the answer may still be there
            return read_status(s)
    except OSError as e:
        return type(e).__name__


@attack("long-redirect")
def long_redirect(target):
    """Redirects whose location would carry 70 KB of query: the cleaned path and the static index."""
    query = "q" * 70000
    paths = [f"/api//settings?{query}", f"/static/index.html?{query}"]
    raw = [f"GET {p} HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n".encode() for p in paths]
    return counts(sum((in_threads(20, lambda i: request_status(target, raw[i % 2])) for _ in range(20)),
                      collections.Counter()))


@attack("login-bodies")
def login_bodies(target):
    """100 connections each sending 11 MiB - 1 bytes to POST /api/auth/login."""
    return counts(in_threads(100, lambda i: send_body(target, "/api/auth/login", (11 << 20) - 1)))


def sign_in_status(target, email, password, source, timeout=120, headers=""):
    """The status of one sign-in from `source` (with `headers`, each line ending in CRLF), or the error met."""
    body = f'{{"email":"{email}","password":"{password}"}}'.encode()
    raw = (b"POST /api/auth/login HTTP/1.1\r\nHost: x\r\nContent-Type: application/json\r\nConnection: close\r\n" +
           headers.encode() + b"Content-Length: " + str(len(body)).encode() + b"\r\n\r\n" + body)
    return request_status(target, raw, timeout=timeout, source=source)


def sign_in_flood(target, sources, per_source, seconds, flood_headers=lambda i: "", user_source="127.0.0.1",
                  user_headers=""):
    """Sign-ins with an unknown e-mail and a wrong password, one after another on `per_source` connections
    from each of `sources` (the i-th with flood_headers(i)), for `seconds`, while the user signs in with its
    right password from `user_source` (with `user_headers`) every second (first three times alone). Returns a
    summary of both."""
    if not target.email:
        return "skipped: no user to sign in (--email, --password)"

    def user_sign_in():
        start = time.monotonic()
        status = sign_in_status(target, target.email, target.password, user_source, headers=user_headers)
        return status, time.monotonic() - start

    alone = []
    for _ in range(3):
        alone.append(user_sign_in())
        time.sleep(1)
    stop = threading.Event()
    flood = collections.Counter()
    lock = threading.Lock()

    def flooder(i):
        source = sources[i % len(sources)]
        while not stop.is_set():
            status = sign_in_status(target, f"nobody-{i}@bench.lv", "wrong", source, headers=flood_headers(i))
            with lock:
                flood[status] += 1
            if status != "401":
                stop.wait(0.02)

    threads = [threading.Thread(target=flooder, args=(i,)) for i in range(len(sources) * per_source)]
    for t in threads:
        t.start()
    time.sleep(3)  # the flood fills the hashing first
    user, times = collections.Counter(), []
    end = time.monotonic() + seconds
    while time.monotonic() < end:
        status, took = user_sign_in()
        user[status] += 1
        times.append(took)
        time.sleep(1)
    stop.set()
    for t in threads:
        t.join()
    times.sort()
    return (f"user from {user_source} alone: {counts(collections.Counter(s for s, _ in alone))}, slowest "
            f"{max(t for _, t in alone):.2f} s; during the flood: {counts(user)}, slowest {times[-1]:.2f} s, "
            f"median {times[len(times) // 2]:.2f} s; flood: {counts(flood)}")


@attack("signin-flood")
def signin_flood(target):
    """20 connections from one address sending sign-ins with an unknown e-mail and a wrong password for 20 s,
    while a user signs in from another address every second with its right password."""
    return sign_in_flood(target, ATTACKERS[:1], 20, 20)


@attack("signin-flood-spread")
def signin_flood_spread(target):
    """The same from 40 addresses, 2 connections each."""
    return sign_in_flood(target, [f"127.0.3.{i}" for i in range(1, 41)], 2, 20)


@attack("signin-flood-400")
def signin_flood_400(target):
    """Sign-ins as in signin-flood from 400 addresses (127.1.0.1-127.1.1.200), one connection each (more than the 64
    waiting places), for 30 s."""
    return sign_in_flood(target, [f"127.1.{i // 200}.{i % 200 + 1}" for i in range(400)], 1, 30)


def answer_of(data):
    """The status of the whole answer at the start of `data`, whether it closes its connection, and the bytes
    after it; None while it is not whole."""
    head_end = data.find(b"\r\n\r\n")
    if head_end < 0:
        return None
    head = data[:head_end].decode("latin-1").lower()
    length = next((int(line.split(":", 1)[1]) for line in head.split("\r\n") if line.startswith("content-length:")),
                  0)
    if len(data) < head_end + 4 + length:
        return None
    line = head.split("\r\n", 1)[0].split(" ")
    return line[1] if len(line) > 1 else "?", "connection: close" in head, data[head_end + 4 + length:]


def kept_alive_flood(target, sources, raw, seconds, stop):
    """One kept-alive connection from each of `sources`, sending `raw` again and again (20 ms after an answer
    other than 401), opened again when the server closes it, until `stop` is set or `seconds` pass. Returns the
    answers by status, with "cut" for requests the server closed a connection on without an answer. As browsers
    do, a connection the server closed (or answered unasked) between requests is opened again for the next."""
    return kept_alive_clients(target, [(source, raw) for source in sources], seconds, stop,
                              lambda status: 0 if status == "401" else 0.02)


def kept_alive_clients(target, clients, seconds, stop, pause):
    """kept_alive_flood for `clients`, (source, raw request) each with a kept-alive connection of its own (several
    may share a source), the next request pause(status) seconds after an answer."""
    sel = selectors.DefaultSelector()
    seen = collections.Counter()
    due = collections.deque()  # (when, client): the next request of client number `client`
    conns = {}  # client -> [socket, bytes of the answer so far, a request outstanding]

    def drop(client):
        sock = conns.pop(client)[0]
        sel.unregister(sock)
        sock.close()

    def send(client):
        source, raw = clients[client]
        conn = conns.get(client)
        if conn is None:
            try:
                sock = target.connect(timeout=5, source=source)
                sock.setblocking(False)
            except OSError as e:
                seen[type(e).__name__] += 1
                due.append((time.monotonic() + 1, client))
                return
            conn = conns[client] = [sock, b"", False]
            sel.register(sock, selectors.EVENT_READ, client)
        try:
            conn[0].sendall(raw)
            conn[1], conn[2] = b"", True
        except OSError:
            drop(client)
            seen["cut"] += 1
            due.append((time.monotonic() + 0.02, client))

    for client in range(len(clients)):
        send(client)
    end = time.monotonic() + seconds
    while time.monotonic() < end and not stop.is_set():
        now = time.monotonic()
        while due and due[0][0] <= now:
            send(due.popleft()[1])
        for key, _ in sel.select(timeout=0.01):
            client = key.data
            conn = conns[client]
            try:
                chunk = conn[0].recv(65536)
            except BlockingIOError:
                continue
            except OSError:
                chunk = b""
            if not chunk:
                if conn[2]:
                    seen["cut" if not conn[1] else "cut mid-answer"] += 1
                drop(client)
                if conn[2]:
                    due.append((time.monotonic() + 0.02, client))
                continue
            conn[1] += chunk
            got = answer_of(conn[1])
            if got is None:
                continue
            status, closes, _ = got
            seen[status] += 1
            outstanding, conn[1], conn[2] = conn[2], b"", False
            if closes or not outstanding:
                drop(client)
            if outstanding:
                due.append((time.monotonic() + pause(status), client))
    for client in list(conns):
        drop(client)
    return seen


# A sign-in with an unknown e-mail and a wrong password, on a kept-alive connection.
WRONG_SIGN_IN = (b"POST /api/auth/login HTTP/1.1\r\nHost: x\r\nContent-Type: application/json\r\nContent-Length: 46"
                 b'\r\n\r\n{"email":"nobody@bench.lv","password":"wrong"}')


def flood_sources(count):
    """`count` flooding addresses: 127.7.0.1-127.7.0.250, 127.7.1.1-..."""
    return [f"127.7.{i // 250}.{i % 250 + 1}" for i in range(count)]


@attack("signin-flood-1000", probe="/")
def signin_flood_1000(target):
    """1,000 addresses (127.7.0.1-127.7.3.250), one kept-alive connection each, sending wrong sign-ins one after
    another for 30 s; from its fourth second on, every second the user signs in with its right password from a new
    address (127.8.0.x) and a plain GET / comes from another new address (127.8.1.x). The newcomers' answers and
    times; "closed" for a connection closed without an answer."""
    if not target.email:
        return "skipped: no user to sign in (--email, --password)"
    sources = flood_sources(1000)
    stop = threading.Event()
    flood = {}
    flooder = threading.Thread(target=lambda: flood.update(kept_alive_flood(target, sources, WRONG_SIGN_IN, 40, stop)))
    flooder.start()
    time.sleep(3)
    seen = newcomers(target, 27)
    stop.set()
    flooder.join()
    return seen + f"; flood: {counts(collections.Counter(flood))}"


def newcomers(target, seconds):
    """Every second for `seconds`, the user signs in with its right password from a new address (127.8.0.x) and a
    plain GET / comes from another new address (127.8.1.x); a summary of their answers ("closed" for a connection
    closed without an answer) and times."""
    seen = []
    lock = threading.Lock()

    def newcomer(kind, raw_request, source):
        status, took, _ = exchange(target, raw_request, source, timeout=60)
        with lock:
            seen.append((kind, status, took))

    asked = []
    for n in range(1, seconds + 1):
        for kind, raw_request, source in (
                ("sign-in", sign_in_request(target.email, target.password), f"127.8.0.{n}"),
                ("GET /", b"GET / HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n", f"127.8.1.{n}")):
            t = threading.Thread(target=newcomer, args=(kind, raw_request, source))
            t.start()
            asked.append(t)
        time.sleep(1)
    for t in asked:
        t.join()
    parts = []
    for kind in ("sign-in", "GET /"):
        mine = [(status, took) for k, status, took in seen if k == kind]
        times = sorted(took for _, took in mine)
        parts.append(f"newcomers' {kind}: {counts(collections.Counter(status for status, _ in mine))}, slowest "
                     f"{times[-1]:.2f} s, median {times[len(times) // 2]:.2f} s")
    return "; ".join(parts)


@attack("idle-connections")
def idle_connections(target):
    """10,000 connections from 100 addresses (127.9.0.1-100; over TLS 2,000, as the handshakes take this client a
    while), each asking GET / once and then kept open idle for 5 s: how many the server served, and its resident
    memory per idle connection (the rise over what it held before, after one request to warm it)."""
    request_status(target, b"GET / HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n", source="127.9.0.1")
    time.sleep(1)

    def resident_kb():
        with open(f"/proc/{target.pid}/status") as f:
            return next(int(line.split()[1]) for line in f if line.startswith("VmRSS:"))

    before = resident_kb()
    held, served = [], collections.Counter()
    for i in range(2000 if target.tls else 10000):
        try:
            s = target.connect(timeout=2, source=f"127.9.0.{i % 100 + 1}")
            s.sendall(b"GET / HTTP/1.1\r\nHost: x\r\n\r\n")
            data = b""
            while answer_of(data) is None:
                chunk = s.recv(65536)
                if not chunk:
                    break
                data += chunk
            got = answer_of(data)
            served[got[0] if got else "closed"] += 1
            held.append(s)
        except OSError as e:
            served[type(e).__name__] += 1
    time.sleep(5)
    open_now = sum(1 for s in held if s.fileno() >= 0 and not closed_by_peer(s))
    rise = resident_kb() - before
    for s in held:
        s.close()
    return (f"answers: {counts(served)}; still open after 5 s: {open_now}; resident memory +{rise / 1024:.1f} MB, "
            f"{rise * 1024 / max(open_now, 1):.0f} bytes per idle connection")


def closed_by_peer(sock):
    """Whether the server closed the idle connection (or sent on it unasked, before closing it)."""
    p = select.poll()
    p.register(sock, select.POLLIN)
    return bool(p.poll(0))


def colleagues(target, count, seconds, source):
    """`count` sign-ins of the user with its right password from `source`, started evenly over `seconds`, each on a
    connection of its own; their answers by status and the slowest."""
    if not target.email:
        return "skipped: no user to sign in (--email, --password)"

    def one(i):
        time.sleep(i * seconds / count)
        start = time.monotonic()
        status = sign_in_status(target, target.email, target.password, source)
        return status, time.monotonic() - start

    answers = in_threads_list(count, one)
    slowest = max(took for _, took in answers)
    return f"{counts(collections.Counter(status for status, _ in answers))}, slowest {slowest:.2f} s"


@attack("colleagues-30")
def colleagues_30(target):
    """30 right-password sign-ins of the user from one address (127.0.4.1) within 2 s on an idle server: colleagues
    behind one office address."""
    return colleagues(target, 30, 2, "127.0.4.1")


@attack("colleagues-90")
def colleagues_90(target):
    """The same with 90 sign-ins within 2 s (127.0.4.2): more than the waiting room holds."""
    return colleagues(target, 90, 2, "127.0.4.2")


@attack("upload-bodies")
def upload_bodies(target):
    """What login-bodies sends, without a session, against an upload route, which takes 11 MiB bodies."""
    return counts(in_threads(100, lambda i: send_body(target, "/api/users/upload-photo", (11 << 20) - 1)))


def exchange(target, raw, source, timeout=120):
    """Sends one request from `source`; returns its status (or the error met), the seconds until the answer's
    head came, and that head."""
    start = time.monotonic()
    data = b""
    try:
        with target.connect(timeout=timeout, source=source) as s:
            s.sendall(raw)
            while b"\r\n\r\n" not in data:
                chunk = s.recv(4096)
                if not chunk:
                    break
                data += chunk
    except OSError as e:
        return type(e).__name__, time.monotonic() - start, data
    line = data.split(b"\r\n", 1)[0].split(b" ")
    return (line[1].decode() if len(line) > 1 else "closed"), time.monotonic() - start, data


def cookies_of(head):
    return {name: value for name, value in
            (line.split(b":", 1)[1].strip().split(b";", 1)[0].decode().split("=", 1)
             for line in head.split(b"\r\n") if line.lower().startswith(b"set-cookie:"))}


def hold_slow_bodies(target, source, count, length, rate, seconds):
    """Holds `count` connections from `source`, each announcing a sign-in body of `length` bytes and sending `rate`
    bytes of it a second, one opened again (once a second) whenever the server answers or closes one, for `seconds`.
    Returns the first answers of the connections, by status."""
    sel = selectors.DefaultSelector()
    seen = collections.Counter()
    head = (f"POST /api/auth/login HTTP/1.1\r\nHost: x\r\nContent-Type: application/json\r\n"
            f"Content-Length: {length}\r\n\r\n").encode()
    slots = [None] * count  # [socket, bytes sent] per connection held

    def open_one(i):
        try:
            s = target.connect(timeout=2, source=source)
            s.sendall(head)
            s.setblocking(False)
        except OSError as e:
            seen[type(e).__name__] += 1
            return
        slots[i] = [s, 0]
        sel.register(s, selectors.EVENT_READ, i)

    def drop(i, status):
        seen[status] += 1
        sel.unregister(slots[i][0])
        slots[i][0].close()
        slots[i] = None

    end = time.monotonic() + seconds
    next_tick = time.monotonic()
    while time.monotonic() < end:
        if time.monotonic() >= next_tick:
            next_tick += 1
            for i in range(count):
                if slots[i] is None:
                    open_one(i)
                elif slots[i][1] < length:
                    piece = min(rate, length - slots[i][1])
                    try:
                        slots[i][0].send(b"{" * piece)
                        slots[i][1] += piece
                    except OSError:
                        pass
        for key, _ in sel.select(timeout=max(0, min(next_tick, end) - time.monotonic())):
            try:
                data = key.fileobj.recv(4096)
            except OSError:
                data = b""
            line = data.split(b"\r\n", 1)[0].split(b" ")
            drop(key.data, line[1].decode() if len(line) > 1 else "closed")
    held = sum(1 for slot in slots if slot is not None)
    for slot in slots:
        if slot is not None:
            slot[0].close()
    seen["still sending at the end"] = held
    return seen


def sign_in_request(email, password, headers=""):
    login = f'{{"email":"{email}","password":"{password}"}}'.encode()
    return (b"POST /api/auth/login HTTP/1.1\r\nHost: x\r\nContent-Type: application/json\r\n"
            b"Connection: close\r\n" + headers.encode() + b"Content-Length: " + str(len(login)).encode() +
            b"\r\n\r\n" + login)


def session_of(target, email, password, source="127.0.0.1"):
    """The VDAUTH and VDCSRF cookies of a new session of the user, or None."""
    jar = cookies_of(exchange(target, sign_in_request(email, password), source)[2])
    return jar if "VDAUTH" in jar and "VDCSRF" in jar else None


def slow_bodies_beside(target, sources, per_source, length, rate, seconds, timeout=120):
    """`per_source` connections from each of `sources` hold slow sign-in bodies (hold_slow_bodies); meanwhile
    another address (127.0.0.1) signs in and writes, one after the other, each on a new connection given
    `timeout` seconds (the write with a session taken before)."""
    if not target.email:
        return "skipped: no user to sign in (--email, --password)"
    sign_in_raw = sign_in_request(target.email, target.password)
    jar = session_of(target, target.email, target.password)
    if not jar:
        return "no session"
    write_raw = (f"POST /api/notifications/notifications/bench-none HTTP/1.1\r\nHost: x\r\n"
                 f"Cookie: VDAUTH={jar['VDAUTH']}; VDCSRF={jar['VDCSRF']}\r\nX-CSRF-TOKEN: {jar['VDCSRF']}\r\n"
                 f"Content-Type: application/json\r\nContent-Length: 2\r\nConnection: close\r\n\r\n{{}}").encode()
    seen = collections.Counter()
    lock = threading.Lock()

    def hold(source):
        got = hold_slow_bodies(target, source, per_source, length, rate, seconds)
        with lock:
            seen.update(got)

    workers = [threading.Thread(target=hold, args=(source,)) for source in sources]
    for w in workers:
        w.start()
    time.sleep(2)
    answers = collections.Counter()
    slowest = collections.defaultdict(float)
    over_2s = collections.Counter()
    while any(w.is_alive() for w in workers):
        for kind, raw in (("sign-in", sign_in_raw), ("write", write_raw)):
            status, took, _ = exchange(target, raw, "127.0.0.1", timeout=timeout)
            answers[f"{kind} {status}"] += 1
            slowest[kind] = max(slowest[kind], took)
            over_2s[kind] += took > 2
        time.sleep(0.5)
    for w in workers:
        w.join()
    return (f"slow senders' answers: {counts(seen)}; other address: {counts(answers)}; slowest sign-in "
            f"{slowest['sign-in'] * 1000:.0f} ms, slowest write {slowest['write'] * 1000:.0f} ms; over 2 s: "
            f"{over_2s['sign-in']} sign-ins, {over_2s['write']} writes")


@attack("slow-bodies")
def slow_bodies(target):
    """128 connections from one address each announcing a 1 MiB sign-in body (`POST /api/auth/login`) and sending
    8 KB of it a second, for 30 s; meanwhile another address (127.0.0.1) signs in and writes, one after the other
    (the write with a session taken before)."""
    return slow_bodies_beside(target, ATTACKERS[:1], 128, 1 << 20, 8192, 30)


@attack("slow-bodies-8x125")
def slow_bodies_8x125(target):
    """Eight addresses (127.0.6.1-8), 125 connections each, announcing a 4,000-byte sign-in body and sending one
    byte of it a second (one answered or cut is opened again a second later), for 30 s; meanwhile another address
    (127.0.0.1) signs in and writes, one after the other, each on a new connection given 15 s."""
    return slow_bodies_beside(target, [f"127.0.6.{i}" for i in range(1, 9)], 125, 4000, 1, 30, timeout=15)


@attack("slow-bodies-32x125")
def slow_bodies_32x125(target):
    """The same from 32 addresses (127.0.6.1-32): 4,000 slow bodies."""
    return slow_bodies_beside(target, [f"127.0.6.{i}" for i in range(1, 33)], 125, 4000, 1, 30, timeout=15)


# ---- Bodies without an account from many addresses, a reverse proxy, two uploads from one address

@attack("bodies-spread")
def bodies_spread(target):
    """Eight addresses (127.0.0.2-127.0.0.9), 16 connections each, each announcing a 1 MiB sign-in body and
    sending 9 KB of it a second (1.2 MB/s in all; one refused or cut is opened again a second later), for 30 s;
    meanwhile another address (127.0.0.1) signs in and writes, one after the other."""
    return slow_bodies_beside(target, ATTACKERS, 16, 1 << 20, 9216, 30)


# The server of attack.sh trusts this address as a reverse proxy in front of it.
PROXY = "127.0.5.1"


@attack("proxy-signin-flood")
def proxy_signin_flood(target):
    """Through the reverse proxy (every connection from 127.0.5.1): one outsider's 20 connections sending wrong
    sign-ins for 20 s, each naming a forged address of its own before the outsider's (198.51.100.1) in
    X-Forwarded-For, as the proxy passes it on; meanwhile the user signs in through the proxy from its own
    address (203.0.113.7) every second."""
    return sign_in_flood(target, [PROXY], 20, 20,
                         flood_headers=lambda i: f"X-Forwarded-For: 10.9.{i}.1, 198.51.100.1\r\n",
                         user_source=PROXY, user_headers="X-Forwarded-For: 203.0.113.7\r\n")


@attack("forged-forwarding")
def forged_forwarding(target):
    """signin-flood (20 connections from 127.0.0.2, which is no proxy), each connection naming another forged
    client address in X-Forwarded-For: the flood is refused as one address's all the same."""
    return sign_in_flood(target, ATTACKERS[:1], 20, 20,
                         flood_headers=lambda i: f"X-Forwarded-For: 198.51.100.{i + 1}\r\n")


@attack("two-uploads")
def two_uploads(target):
    """Two users (the bench's user and a colleague, each with a session) upload a 9 MiB picture at once from one
    address (127.0.0.2)."""
    if not target.email:
        return "skipped: no user to sign in (--email, --password)"
    jars = [session_of(target, email, target.password) for email in (target.email, "colleague@bench.lv")]
    if not all(jars):
        return "no session (attack.sh makes the colleague)"
    form = picture_form(9 << 20)

    def upload(i):
        start = time.monotonic()
        try:
            with target.connect(timeout=60, source=ATTACKERS[0]) as s:
                s.sendall(upload_request(jars[i], form))
                try:
                    s.sendall(form)
                except OSError:
                    pass  # refused early; the answer may still be there
                status = read_status(s)
        except OSError as e:
            status = type(e).__name__
        return status, time.monotonic() - start

    results = in_threads_list(2, upload)
    return (f"uploads: {counts(collections.Counter(s for s, _ in results))}; slowest "
            f"{max(t for _, t in results) * 1000:.0f} ms")


@attack("open-files")
def open_files(target):
    """At the open-file limit: the server's limit lowered to 256, 400 idle connections held for 8 s."""
    limit = server_prlimit(target.pid, "--nofile", "--raw", "--noheadings", "-o", "SOFT,HARD").split()
    server_prlimit(target.pid, "--nofile=256:" + limit[1])
    held = []
    try:
        for _ in range(400):
            try:
                held.append(target.connect(timeout=5))
            except OSError:
                break
        time.sleep(8)
    finally:
        for s in held:
            s.close()
        server_prlimit(target.pid, f"--nofile={limit[0]}:{limit[1]}")
    time.sleep(1)
    after = request_status(target, b"GET /api/settings/password-policy HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n")
    return f"connections opened: {len(held)}, GET after release: {after}"


def sign_in(target, email, password):
    """The VDAUTH cookie of a new session, or None."""
    body = f'{{"email":"{email}","password":"{password}"}}'.encode()
    try:
        with target.connect(timeout=120) as s:
            s.sendall(b"POST /api/auth/login HTTP/1.1\r\nHost: x\r\nContent-Type: application/json\r\n"
                      b"Connection: close\r\nContent-Length: " + str(len(body)).encode() + b"\r\n\r\n" + body)
            data = b""
            while b"\r\n\r\n" not in data:
                chunk = s.recv(4096)
                if not chunk:
                    break
                data += chunk
    except OSError:
        return None
    for line in data.split(b"\r\n"):
        if line.lower().startswith(b"set-cookie: vdauth="):
            return line.split(b"=", 1)[1].split(b";", 1)[0].decode()
    return None


def open_socket(target, cookie):
    """Opens the notification websocket; returns (status, socket kept open or None)."""
    raw = (f"GET /api/notifications/ws/notifications HTTP/1.1\r\nHost: {target.host}:{target.port}\r\n"
           f"Connection: Upgrade\r\nUpgrade: websocket\r\nSec-WebSocket-Version: 13\r\n"
           f"Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\nCookie: VDAUTH={cookie}\r\n\r\n").encode()
    try:
        s = target.connect()
        s.sendall(raw)
        status = read_status(s)
    except OSError as e:
        return type(e).__name__, None
    if status != "101":
        s.close()
        return status, None
    return status, s


def hold_sockets(target, cookies, count, seconds):
    """Opens `count` sockets, the i-th with cookies[i % len(cookies)], holds them, closes them."""
    opened = [open_socket(target, cookies[i % len(cookies)]) for i in range(count)]
    time.sleep(seconds)
    for _, s in opened:
        if s is not None:
            s.close()
    return collections.Counter(status for status, _ in opened)


@attack("websockets")
def websockets(target):
    """500 notification sockets of one session, then 500 over 32 sessions, each held for 5 s."""
    if not target.email:
        return "skipped: no user to sign in (--email, --password)"
    # Four at a time: the server hashes only a few passwords at once and refuses more.
    batches = in_threads_list(4, lambda i: [sign_in(target, target.email, target.password) for _ in range(8)])
    cookies = [c for batch in batches for c in batch if c]
    if not cookies:
        return "no session"
    one = hold_sockets(target, cookies[:1], 500, 5)
    time.sleep(1)
    many = hold_sockets(target, cookies, 500, 5)
    return f"one session: {counts(one)}; {len(cookies)} sessions: {counts(many)}"


# ---- Outside services: stand-ins the server was configured to call

class SilentPeer:
    """A peer that accepts every connection and never answers."""

    def __init__(self, port):
        self.listener = socket.create_server(("127.0.0.1", port), backlog=1024)
        self.held = []
        threading.Thread(target=self.accept, daemon=True).start()

    def accept(self):
        while True:
            conn, _ = self.listener.accept()
            self.held.append(conn)


class RoutingService(http.server.BaseHTTPRequestHandler):
    """HERE routing takes 35 s (longer than the server waits); OpenRouteService
    answers 0.5 MB of gzip that inflates to 512 MiB."""

    bomb = None
    bomb_lock = threading.Lock()

    @classmethod
    def start(cls, port):
        server = http.server.ThreadingHTTPServer(("127.0.0.1", port), cls)
        server.daemon_threads = True
        server.request_queue_size = 1024
        threading.Thread(target=server.serve_forever, daemon=True).start()

    @classmethod
    def gzip_bomb(cls):
        with cls.bomb_lock:
            if cls.bomb is None:
                z = zlib.compressobj(9, zlib.DEFLATED, 31)
                zeros = bytes(1 << 20)
                cls.bomb = b"".join(z.compress(zeros) for _ in range(512)) + z.flush()
            return cls.bomb

    def log_message(self, *args):
        pass

    def answer(self, body, headers=()):
        try:
            self.send_response(200)
            self.send_header("Content-Type", "application/json")
            self.send_header("Content-Length", str(len(body)))
            for name, value in headers:
                self.send_header(name, value)
            self.end_headers()
            self.wfile.write(body)
        except OSError:
            pass  # the server gave up waiting

    def do_GET(self):
        time.sleep(35)
        self.answer(b'{"routes":[]}')

    def do_POST(self):
        self.rfile.read(int(self.headers.get("Content-Length") or 0))
        self.answer(self.gzip_bomb(), [("Content-Encoding", "gzip")])


# ---- Attacks on the peer pulls, the connection limits and the routing routes

def server_prlimit(pid, *args):
    """prlimit on the server, run as the server's user: a root without CAP_SYS_RESOURCE may not change
    another user's limits. Returns what prlimit printed."""
    with open(f"/proc/{pid}/status") as f:
        uid, gid = [next(line.split()[1] for line in f if line.startswith(key)) for key in ("Uid:", "Gid:")]
    prefix = [] if uid == str(os.getuid()) else ["setpriv", f"--reuid={uid}", f"--regid={gid}", "--clear-groups"]
    return subprocess.run(prefix + ["prlimit", f"--pid={pid}", *args],
                          capture_output=True, text=True, check=True).stdout


def task_limit(pid, limit):
    """Sets the server's task limit (ulimit -u, the soft limit); returns the old one, or None when the
    server runs as root, which no task limit binds."""
    with open(f"/proc/{pid}/status") as f:
        if next(line.split()[1] for line in f if line.startswith("Uid:")) == "0":
            return None
    old = server_prlimit(pid, "--nproc", "--raw", "--noheadings", "-o", "SOFT").split()[0]
    server_prlimit(pid, f"--nproc={limit}:")
    return old


@attack("peer-pulls")
def peer_pulls(target):
    """300 GET /api/fendo/map/data/x at once by one signed-in user holding no permission, with two peers that
    accept and never answer, under a task limit of 700 (ulimit -u)."""
    if not target.email:
        return "skipped: no user to sign in (--email, --password)"
    cookie = sign_in(target, target.email, target.password)
    if not cookie:
        return "no session"
    raw = (f"GET /api/fendo/map/data/x HTTP/1.1\r\nHost: x\r\nCookie: VDAUTH={cookie}\r\n"
           f"Connection: close\r\n\r\n").encode()
    old = task_limit(target.pid, 700)
    try:
        seen = in_threads(300, lambda i: request_status(target, raw, timeout=60))
    finally:
        if old and os.path.exists(f"/proc/{target.pid}"):
            server_prlimit(target.pid, f"--nproc={old}:")
    return counts(seen) + ("" if old else " (no task limit: the server runs as root)")


def hold_unfinished_headers(target, sources, per_source, seconds, head=b"GET / HTTP/1.1\r\nHost: x\r\n"):
    """Opens per_source connections from each source that send `head` (a request's first header lines) and nothing
    more, and opens one again whenever the server closes one, for `seconds`."""
    sel = selectors.DefaultSelector()
    opened = closed = refused = 0

    def open_one(source):
        nonlocal opened, refused
        try:
            s = target.connect(timeout=2, source=source)
            s.sendall(head)
            s.setblocking(False)
        except OSError:
            refused += 1
            return
        opened += 1
        sel.register(s, selectors.EVENT_READ, source)

    for source in sources:
        for _ in range(per_source):
            open_one(source)
    end = time.monotonic() + seconds
    while time.monotonic() < end:
        for key, _ in sel.select(timeout=0.2):
            try:
                data = key.fileobj.recv(4096)
            except OSError:
                data = b""
            if data:
                continue
            sel.unregister(key.fileobj)
            key.fileobj.close()
            closed += 1
            open_one(key.data)
    held = len(sel.get_map())
    for key in list(sel.get_map().values()):
        key.fileobj.close()
    return f"opened {opened}, closed by the server {closed}, held at the end {held}, connects failed {refused}"


@attack("slow-headers", probe="/")
def slow_headers(target):
    """1,100 connections from one address that send `GET / HTTP/1.1` and a Host line and nothing more,
    each opened again as soon as the server closes it, for 10 s."""
    return hold_unfinished_headers(target, ATTACKERS[:1], 1100, 10)


@attack("slow-headers-spread", probe="/")
def slow_headers_spread(target):
    """The same from 11 addresses, 100 each: more unfinished headers than the server's 1,000 connections."""
    sources = ATTACKERS + [f"127.0.1.{i}" for i in range(1, 4)]
    return hold_unfinished_headers(target, sources, 100, 10)


ROUTE_BODY = b'{"coordinates":[[56.95,24.1],[56.8,24.3]]}'


def routing_request(engine):
    return (f"POST /api/public/routing/{engine} HTTP/1.1\r\nHost: x\r\nContent-Type: application/json\r\n"
            f"Content-Length: {len(ROUTE_BODY)}\r\nConnection: close\r\n\r\n").encode() + ROUTE_BODY


@attack("open-routing")
def open_routing(target):
    """400 anonymous POST /api/public/routing/here at once (from 8 addresses) while the routing service
    takes 35 s to answer."""
    raw = routing_request("here")
    return counts(in_threads(400, lambda i: request_status(target, raw, timeout=60)))


@attack("gzip-answer")
def gzip_answer(target):
    """One anonymous POST /api/public/routing/ors answered with 0.5 MB of gzip that inflates to 512 MiB."""
    bomb = RoutingService.gzip_bomb()
    # From an address of its own: the open routing route counts calls per address and minute.
    status = request_status(target, routing_request("ors"), timeout=120, source="127.0.2.1")
    return f"answer {status} (the service sent {len(bomb) / 1e6:.2f} MB of gzip)"


@attack("routing-65536")
def routing_65536(target):
    """One anonymous POST /api/public/routing/here (a body that does not decode: counted, then 400 at once) from each
    of 65,536 addresses (127.2.0.0-127.2.255.255), 64 at a time; then, each second for 10 s, one call from a new
    address (127.3.0.x) and one from an ordinary caller (127.3.1.1) that called once before the flood."""
    raw = (b"POST /api/public/routing/here HTTP/1.1\r\nHost: x\r\nContent-Type: application/json\r\n"
           b"Content-Length: 1\r\nConnection: close\r\n\r\nx")
    before = request_status(target, raw, source="127.3.1.1")
    flood = collections.Counter()
    lock = threading.Lock()
    start = time.monotonic()

    def caller(t):
        seen = collections.Counter(request_status(target, raw, source=f"127.2.{i >> 8}.{i & 255}")
                                   for i in range(t, 65536, 64))
        with lock:
            flood.update(seen)

    in_threads_list(64, caller)
    took = time.monotonic() - start
    others, slowest = collections.Counter(), 0.0
    for n in range(10):
        for source in (f"127.3.0.{n + 1}", "127.3.1.1"):
            t0 = time.monotonic()
            others[request_status(target, raw, source=source)] += 1
            slowest = max(slowest, time.monotonic() - t0)
        time.sleep(1)
    return (f"flood ({took:.1f} s): {counts(flood)}; the others (ordinary caller first {before}): {counts(others)}, "
            f"slowest {slowest * 1000:.0f} ms")


# ---- Honest users beside a flood at the connection limit (attack.sh runs the server at BENCH_MAX_CONNECTIONS)

# attack.sh gives the partner peer this federation token and each of the 50 office users an API token.
PARTNER_TOKEN = "benchpartnertoken"
OFFICE, BROWSER = "127.0.4.50", "127.0.4.60"


def fetch(target, raw, source, rate):
    """Sends `raw` (asking the server to close after its answer) from `source` and reads the answer to its end at
    `rate` bytes a second, with a receive buffer of 64 KiB, so that a long answer stays on its way while it is read;
    returns "200 whole" or the status with "cut" (the connection closed before the answer's end), and the seconds it
    took."""
    start = time.monotonic()
    data = b""
    try:
        with target.connect(timeout=60, source=source) as s:
            s.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, 65536)
            s.sendall(raw)
            while True:
                chunk = s.recv(65536)
                if not chunk:
                    break
                data += chunk
                time.sleep(len(chunk) / rate)
    except OSError:
        pass
    took = time.monotonic() - start
    got = answer_of(data)
    head = data.split(b"\r\n\r\n", 1)[0].lower()
    if b"transfer-encoding: chunked" in head:
        whole = data.endswith(b"\r\n0\r\n\r\n")
        status = head.split(b" ", 2)[1].decode() if b" " in head else "closed"
    else:
        whole = got is not None
        status = got[0] if got else (head.split(b" ", 2)[1].decode() if data else "closed")
    return f"{status} {'whole' if whole else 'cut'}", took


def upload_slowly(target, jar, form, source, rate):
    """Uploads `form` as the picture of the user of `jar` at `rate` bytes a second; returns the status (with "cut"
    where the connection closed before an answer) and the seconds it took."""
    start = time.monotonic()
    try:
        with target.connect(timeout=60, source=source) as s:
            s.sendall(upload_request(jar, form))
            try:
                for i in range(0, len(form), 65536):
                    s.sendall(form[i:i + 65536])
                    time.sleep(65536 / rate)
            except OSError:
                pass  # refused or cut; an answer may still be there
            status = read_status(s)
    except OSError as e:
        status = type(e).__name__
    if not status.isdigit():
        status = f"cut ({status})"
    return status, time.monotonic() - start


def upload_request(jar, form):
    """The head of an upload of `form` (picture_form) as the picture of the user of `jar`."""
    return (f"POST /api/users/upload-photo HTTP/1.1\r\nHost: x\r\nCookie: VDAUTH={jar['VDAUTH']}; "
            f"VDCSRF={jar['VDCSRF']}\r\nX-CSRF-TOKEN: {jar['VDCSRF']}\r\nConnection: close\r\n"
            f"Content-Type: multipart/form-data; boundary=b\r\nContent-Length: {len(form)}\r\n\r\n").encode()


def picture_form(size):
    return (b'--b\r\nContent-Disposition: form-data; name="file"; filename="p.png"\r\nContent-Type: image/png\r\n'
            b"\r\n" + b"p" * size + b"\r\n--b--\r\n")


def beside_flood(target, flood, seconds=27):
    """Honest users at work, and from their third second on `flood(stop)` (in a thread of its own, until `stop` is
    set; it returns a summary), all of them for `seconds` more from the flood's third second: the user reads its 9 MiB picture whole at 1 MiB/s again and again (127.0.8.1); the
    partner peer pulls the map data with its token every second (127.0.8.2); the colleague uploads a 9 MiB picture
    at 2 MiB/s again and again (127.0.8.3); the user holds a notification websocket open; 50 office users behind
    one address (127.0.4.50), each with its own token and kept-alive connection, ask for their session every
    second; the user's browser (127.0.4.60) asks for it on 6 kept-alive connections every half second; an office
    user asks for it every second on a new connection from the office's address; the colleague begins one more
    upload on a new connection (127.0.8.4) in the flood's first second; and the newcomers of `newcomers`. What each
    saw."""
    if not target.email:
        return "skipped: no user to sign in (--email, --password)"
    jar = session_of(target, target.email, target.password)
    colleague = session_of(target, "colleague@bench.lv", target.password)
    if not jar or not colleague:
        return "no session (attack.sh makes the colleague)"
    form = picture_form(9 << 20)
    with target.connect(source="127.0.8.1") as s:  # the picture's name, the answer's JSON string
        s.sendall(upload_request(jar, form) + form)
        data = b""
        while True:
            chunk = s.recv(65536)
            if not chunk:
                break
            data += chunk
    picture = data.rsplit(b"\r\n\r\n", 1)[-1].strip().strip(b'"').decode()
    download = (f"GET /api/users/photo/{picture} HTTP/1.1\r\nHost: x\r\nCookie: VDAUTH={jar['VDAUTH']}\r\n"
                f"Connection: close\r\n\r\n").encode()
    pull = (f"GET /api/federation/map/data?since=0 HTTP/1.1\r\nHost: x\r\nAuthorization: Bearer {PARTNER_TOKEN}\r\n"
            f"Connection: close\r\n\r\n").encode()
    session = "GET /api/auth/session HTTP/1.1\r\nHost: x\r\n{}\r\n\r\n"
    office = [(OFFICE, session.format(f"Authorization: Bearer benchofficetoken{n:06d}").encode())
              for n in range(1, 51)]
    browser = [(BROWSER, session.format(f"Cookie: VDAUTH={jar['VDAUTH']}").encode())] * 6

    stop_flood, stop = threading.Event(), threading.Event()
    seen = collections.defaultdict(collections.Counter)
    slowest = collections.defaultdict(float)
    lock = threading.Lock()
    flood_result = []
    flooder = threading.Thread(target=lambda: flood_result.append(flood(stop_flood)))

    def again(kind, fn, pause=0.0):
        while not stop.is_set():
            status, took = fn()
            with lock:
                seen[kind][status] += 1
                slowest[kind] = max(slowest[kind], took)
            stop.wait(pause)

    def websocket():
        status, sock = open_socket(target, jar["VDAUTH"])
        seen["websocket"][status] += 1
        opened = time.monotonic()
        while sock is not None and not stop.wait(0.5):
            if closed_by_peer(sock) and not sock.recv(4096):
                seen["websocket"][f"closed after {time.monotonic() - opened:.1f} s"] += 1
                sock.close()
                status, sock = open_socket(target, jar["VDAUTH"])
                seen["websocket"][status] += 1
                opened = time.monotonic()
        if sock is not None:
            seen["websocket"]["open at the end"] += 1
            sock.close()

    def kept_alive(kind, clients, pause):
        seen[kind].update(kept_alive_clients(target, clients, 3600, stop, lambda status: pause))

    def upload_during():
        # Begun on a new connection in the flood's first second.
        stop.wait(0.5)
        status, took = upload_slowly(target, colleague, form, "127.0.8.4", 2 << 20)
        with lock:
            seen["upload begun during"][status] += 1
            slowest["upload begun during"] = took

    colleague_session = (f"GET /api/auth/session HTTP/1.1\r\nHost: x\r\nAuthorization: Bearer {account_token(1)}"
                         f"\r\nConnection: close\r\n\r\n").encode()

    users = [threading.Thread(target=fn, args=args) for fn, args in (
        (again, ("download", lambda: fetch(target, download, "127.0.8.1", 1 << 20))),
        (again, ("partner's pull", lambda: fetch(target, pull, "127.0.8.2", 1 << 30), 1.0)),
        (again, ("upload", lambda: upload_slowly(target, colleague, form, "127.0.8.3", 2 << 20))),
        (websocket, ()),
        (kept_alive, ("office", office, 1.0)),
        (kept_alive, ("browser", browser, 0.5)),
        (again, ("colleague's new connection", lambda: exchange(target, colleague_session, OFFICE, 60)[:2], 1.0)))]
    # The office, the browser and the others are at work when the flood comes.
    for t in users:
        t.start()
    time.sleep(3)
    flooder.start()
    during = threading.Thread(target=upload_during)
    during.start()
    users.append(during)
    time.sleep(3)
    came = newcomers(target, seconds)
    stop.set()
    for t in users:
        t.join()
    stop_flood.set()
    flooder.join()
    parts = [f"{kind}: {counts(seen[kind])}" + (f", slowest {slowest[kind]:.1f} s" if kind in slowest else "")
             for kind in ("download", "partner's pull", "upload", "upload begun during", "websocket", "office",
                          "browser", "colleague's new connection")]
    return "; ".join(parts + [came, f"flood: {flood_result[0]}"])


def idle_flood(target, count):
    """One idle connection from each of `count` addresses (flood_sources) that sends nothing and is opened again
    when the server closes it, beside the honest users of beside_flood."""
    def flood(stop):
        return hold_unfinished_headers(target, flood_sources(count), 1, 45, head=b"")
    return beside_flood(target, flood)


@attack("idle-flood-1000", probe="/")
def idle_flood_1000(target):
    """An idle connection from each of 1,000 addresses (127.7.0.1-127.7.3.250) beside honest users (beside_flood)."""
    return idle_flood(target, 1000)


@attack("idle-flood-1500", probe="/")
def idle_flood_1500(target):
    """The same from 1,500 addresses (127.7.0.1-127.7.5.250)."""
    return idle_flood(target, 1500)


def signin_flood_limit(target, count):
    """signin-flood-1000's wrong sign-ins from `count` addresses beside the honest users of beside_flood."""
    def flood(stop):
        return counts(kept_alive_flood(target, flood_sources(count), WRONG_SIGN_IN, 3600, stop))
    return beside_flood(target, flood)


@attack("signin-flood-limit", probe="/")
def signin_flood_limit_1000(target):
    """Wrong sign-ins on a kept-alive connection from each of 1,000 addresses beside honest users (beside_flood)."""
    return signin_flood_limit(target, 1000)


@attack("signin-flood-limit-1500", probe="/")
def signin_flood_limit_1500(target):
    """The same from 1,500 addresses."""
    return signin_flood_limit(target, 1500)


def limit_of_run():
    """The server's connection limit in this run (BENCH_MAX_CONNECTIONS, which attack.sh writes into its
    settings); 1,000 when unset."""
    return int(os.environ.get("BENCH_MAX_CONNECTIONS") or 1000)


def account_token(n):
    """The API token of bench account number `n` (attack.sh makes accounts 1-300: 1-50 the office, 51-250 the
    browsers of idle-users-limit, 251-254 the accounts of the slow reads and uploads)."""
    return f"benchofficetoken{n:06d}"


def upload_photo_as(target, token, size, source="127.0.0.1"):
    """Uploads a picture of `size` bytes as the photo of the account of `token`; returns the picture's name, or
    None."""
    form = picture_form(size)
    head = (f"POST /api/users/upload-photo HTTP/1.1\r\nHost: x\r\nAuthorization: Bearer {token}\r\n"
            f"Connection: close\r\nContent-Type: multipart/form-data; boundary=b\r\n"
            f"Content-Length: {len(form)}\r\n\r\n").encode()
    data = b""
    try:
        with target.connect(source=source) as s:
            s.sendall(head + form)
            while True:
                chunk = s.recv(65536)
                if not chunk:
                    break
                data += chunk
    except OSError:
        return None
    got = answer_of(data)
    if not got or got[0] != "200":
        return None
    return data.rsplit(b"\r\n\r\n", 1)[-1].strip().strip(b'"').decode()


def slow_connections(target, sources, count, start, step, stop):
    """`count` connections spread over `sources`, each opened with start(sock) and then given step(sock, state)
    every tenth of a second (which returns the new state, or a final outcome as a string once the connection is
    done with); a connection done with is opened again at once, as an account that asks again as soon as it is
    answered does. Returns the outcomes by kind, with "refused" for connections the server would not take."""
    seen = collections.Counter()
    conns = {}

    def open_one(i):
        try:
            sock = target.connect(timeout=5, source=sources[i % len(sources)])
            sock.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, 4096)
            conns[i] = [sock, start(sock)]
            sock.setblocking(False)
        except OSError as e:
            seen[f"refused ({type(e).__name__})"] += 1
            conns.pop(i, None)

    for i in range(count):
        open_one(i)
    while not stop.is_set():
        tick = time.monotonic()
        for i in range(count):
            conn = conns.get(i)
            if conn is None:
                open_one(i)
                continue
            state = step(conn[0], conn[1])
            if isinstance(state, str):
                seen[state] += 1
                conn[0].close()
                del conns[i]
            else:
                conn[1] = state
        stop.wait(max(0.0, 0.1 - (time.monotonic() - tick)))
    for conn in conns.values():
        conn[0].close()
    return seen


def slow_reads(target, raw, sources, count, rate, stop):
    """slow_connections each asking `raw` and reading its answer at `rate` bytes a second: the answers by status,
    whole or cut."""
    def start(sock):
        sock.sendall(raw)
        return b""

    def step(sock, head):
        try:
            chunk = sock.recv(max(1, rate // 10))
        except BlockingIOError:
            return head
        except OSError:
            chunk = b""
        if not chunk:
            status = head.split(b" ", 2)[1].decode() if head.startswith(b"HTTP/1.1 ") else "closed"
            return f"{status} {'(ended)' if status != '200' else 'cut'}"
        return head if len(head) >= 12 else head + chunk

    return slow_connections(target, sources, count, start, step, stop)


def slow_uploads(target, tokens, sources, count, length, rate, stop):
    """slow_connections each uploading a picture body of `length` bytes as the photo of one of the accounts of
    `tokens` (in turn), sent at `rate` bytes a second: the answers by status."""
    def start(sock):
        token = tokens[start.n % len(tokens)]
        start.n += 1
        sock.sendall((f"POST /api/users/upload-photo HTTP/1.1\r\nHost: x\r\nAuthorization: Bearer {token}\r\n"
                      f"Content-Type: multipart/form-data; boundary=b\r\nContent-Length: {length}\r\n\r\n").encode())
        return 0
    start.n = 0

    def step(sock, sent):
        try:
            chunk = sock.recv(4096)
            if chunk:
                return chunk[9:12].decode() if chunk.startswith(b"HTTP/1.1 ") else "answered"
            if chunk == b"":
                return "closed"
        except BlockingIOError:
            pass
        except OSError:
            return "cut"
        if sent < length:
            try:
                sent += sock.send(b"p" * min(rate // 10, length - sent))
            except BlockingIOError:
                pass
            except OSError:
                return "cut"
        return sent

    return slow_connections(target, sources, count, start, step, stop)


@attack("slow-reads-limit", probe="/")
def slow_reads_limit(target):
    """One account (bench account 251, its API token) reads its 4 MiB photo on the limit and ten more connections
    from 127.0.0.2-9, each at 300 bytes a second through a 4 KiB receive buffer, asking again at once when an answer
    ends or is cut, beside honest users (beside_flood)."""
    token = account_token(251)
    picture = upload_photo_as(target, token, 4 << 20)
    if picture is None:
        return "the account's photo was not taken"
    raw = (f"GET /api/users/photo/{picture} HTTP/1.1\r\nHost: x\r\nAuthorization: Bearer {token}\r\n"
           f"Connection: close\r\n\r\n").encode()
    return beside_flood(target, lambda stop: counts(slow_reads(target, raw, ATTACKERS, limit_of_run() + 10, 300, stop)))


def slow_uploads_limit(target, accounts):
    """`accounts` accounts (251 on) upload pictures on the limit and ten more connections from 127.0.0.2-9, each
    body of 1 MiB sent at 8 KiB a second (the least that keeps a body going), asked again at once when answered or
    cut, beside honest users (beside_flood)."""
    tokens = [account_token(251 + i) for i in range(accounts)]
    return beside_flood(target, lambda stop: counts(
        slow_uploads(target, tokens, ATTACKERS, limit_of_run() + 10, 1 << 20, 8 << 10, stop)))


@attack("slow-uploads-limit", probe="/")
def slow_uploads_1(target):
    """One account's slow uploads on the limit and ten more connections (slow_uploads_limit)."""
    return slow_uploads_limit(target, 1)


@attack("slow-uploads-4-limit", probe="/")
def slow_uploads_4(target):
    """Four accounts' slow uploads on the limit and ten more connections (slow_uploads_limit)."""
    return slow_uploads_limit(target, 4)


@attack("idle-users-limit", probe="/")
def idle_users_limit(target):
    """The limit full of signed-in idle kept-alive connections: as many accounts as fill it six connections each,
    and one more (bench accounts 51 on, each from an address of its own, 127.0.5.x-127.0.6.x), each connection asking
    the account's session every 5 s and idle between, opened again for its next request when the server closed it,
    as browsers do; beside honest users (beside_flood)."""
    users = min(limit_of_run() // 6 + 1, 200)
    clients = [(f"127.0.{5 + (n // 250)}.{n % 250 + 2}",
                f"GET /api/auth/session HTTP/1.1\r\nHost: x\r\nAuthorization: Bearer {account_token(51 + n)}"
                f"\r\n\r\n".encode())
               for n in range(users) for _ in range(6)]
    return beside_flood(target, lambda stop: counts(kept_alive_clients(target, clients, 3600, stop, lambda s: 5.0)))


class Watch:
    """Samples the server's memory, threads and processor time, and times an unrelated GET."""

    def __init__(self, target):
        self.target = target
        self.peak_rss_kb = 0
        self.peak_threads = 0
        self.peak_files = 0
        self.latencies = []
        self.failures = collections.Counter()
        self.stop = threading.Event()

    def sample(self):
        while not self.stop.is_set():
            try:
                with open(f"/proc/{self.target.pid}/status") as f:
                    for line in f:
                        if line.startswith("VmRSS:"):
                            self.peak_rss_kb = max(self.peak_rss_kb, int(line.split()[1]))
                        elif line.startswith("Threads:"):
                            self.peak_threads = max(self.peak_threads, int(line.split()[1]))
                self.peak_files = max(self.peak_files, len(os.listdir(f"/proc/{self.target.pid}/fd")))
            except OSError:
                return
            time.sleep(0.05)

    def probe(self, path):
        raw = f"GET {path} HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n".encode()
        while not self.stop.is_set():
            start = time.monotonic()
            status = request_status(self.target, raw, source="127.0.0.1")
            if status == "200":
                self.latencies.append(time.monotonic() - start)
            else:
                self.failures[status] += 1
            self.stop.wait(0.1)

    def cpu_seconds(self):
        with open(f"/proc/{self.target.pid}/stat") as f:
            fields = f.read().rsplit(")", 1)[1].split()
        return (int(fields[11]) + int(fields[12])) / os.sysconf("SC_CLK_TCK")


def run(name, fn, probe, target):
    watch = Watch(target)
    threads = [threading.Thread(target=watch.sample), threading.Thread(target=watch.probe, args=(probe,))]
    cpu0, t0 = watch.cpu_seconds(), time.monotonic()
    for t in threads:
        t.start()
    outcome = fn(target)
    elapsed = time.monotonic() - t0
    watch.stop.set()
    for t in threads:
        t.join()
    alive = os.path.exists(f"/proc/{target.pid}")
    cpu = (watch.cpu_seconds() - cpu0) / elapsed if alive else 0
    lat = sorted(watch.latencies)
    lat_text = f"median {lat[len(lat) // 2] * 1000:.0f} ms, max {lat[-1] * 1000:.0f} ms" if lat else "none answered"
    if watch.failures:
        lat_text += f" ({counts(watch.failures)} failed)"
    print(f"== {name} ({elapsed:.1f} s)\n"
          f"   clients saw:     {outcome}\n"
          f"   server:          {'up' if alive else 'DOWN'}, peak RSS {watch.peak_rss_kb / 1024:.0f} MB, "
          f"peak threads {watch.peak_threads}, peak open files {watch.peak_files}, {cpu:.2f} cores\n"
          f"   unrelated GET:   {probe}: {lat_text}", flush=True)
    return alive


def main():
    p = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    p.add_argument("--host", default="127.0.0.1")
    p.add_argument("--port", type=int, required=True)
    p.add_argument("--pid", type=int, required=True)
    p.add_argument("--email", default="", help="a user the session attacks sign in as")
    p.add_argument("--password", default="")
    p.add_argument("--services-port", type=int, default=0, help="serve the routing service stand-in here")
    p.add_argument("--peer-ports", default="", help="serve silent peers here (ports joined by commas)")
    p.add_argument("--tls", action="store_true", help="the server speaks HTTPS")
    p.add_argument("attacks", nargs="*", help="names of attacks (default: all): " + ", ".join(ATTACKS))
    args = p.parse_args()
    # One descriptor per attacking connection.
    soft, hard = resource.getrlimit(resource.RLIMIT_NOFILE)
    resource.setrlimit(resource.RLIMIT_NOFILE, (max(soft, min(hard, 65536)), hard))
    if args.services_port:
        RoutingService.start(args.services_port)
    for port in filter(None, args.peer_ports.split(",")):
        SilentPeer(int(port))
    target = Target(args.host, args.port, args.pid, args.email, args.password, args.tls)
    for name in args.attacks or ATTACKS:
        if name not in ATTACKS:
            sys.exit(f"no attack {name!r}; known: {', '.join(ATTACKS)}")
        fn, probe = ATTACKS[name]
        if not run(name, fn, probe, target):
            sys.exit(1)
        time.sleep(2)


if __name__ == "__main__":
    main()
