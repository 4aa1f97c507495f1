#!/usr/bin/python3
"""Replays attacks against a running server and prints, for each, the server's
peak memory (resident set), its peak thread count, the processor time it used
and the latency of an unrelated GET made every tenth of a second during the attack.

    bench/load/attacks.py --port PORT --pid PID [ATTACK...]

bench/load/attack.sh starts a server on throwaway services and calls this.
Each attack is one function taking the target and returning a one-line
summary of what the attacking clients saw; add one with @attack("name").
"""

import argparse
import collections
import os
import socket
import subprocess
import sys
import threading
import time

ATTACKS = collections.OrderedDict()


def attack(name):
    def register(fn):
        ATTACKS[name] = fn
        return fn
    return register


class Target:
    def __init__(self, host, port, pid, email="", password=""):
        self.host, self.port, self.pid = host, port, pid
        self.email, self.password = email, password

    def connect(self, timeout=30):
        s = socket.create_connection((self.host, self.port), timeout=timeout)
        s.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
        return s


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


def request_status(target, raw):
    try:
        with target.connect() as s:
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


@attack("upload-bodies")
def upload_bodies(target):
    """The same against an upload route, which takes 11 MiB bodies (before asking for a session)."""
    return counts(in_threads(100, lambda i: send_body(target, "/api/users/upload-photo", (11 << 20) - 1)))


@attack("open-files")
def open_files(target):
    """At the open-file limit: the server's limit lowered to 256, 400 idle connections held for 8 s."""
    limit = subprocess.run(["prlimit", f"--pid={target.pid}", "--nofile", "--raw", "--noheadings", "-o", "SOFT,HARD"],
                           capture_output=True, text=True, check=True).stdout.split()
    subprocess.run(["prlimit", f"--pid={target.pid}", "--nofile=256:" + limit[1]], check=True)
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
        subprocess.run(["prlimit", f"--pid={target.pid}", f"--nofile={limit[0]}:{limit[1]}"], check=True)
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


class Watch:
    """Samples the server's memory, threads and processor time, and times an unrelated GET."""

    def __init__(self, target):
        self.target = target
        self.peak_rss_kb = 0
        self.peak_threads = 0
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
            except OSError:
                return
            time.sleep(0.05)

    def probe(self):
        raw = b"GET /api/settings/password-policy HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n"
        while not self.stop.is_set():
            start = time.monotonic()
            status = request_status(self.target, raw)
            if status == "200":
                self.latencies.append(time.monotonic() - start)
            else:
                self.failures[status] += 1
            self.stop.wait(0.1)

    def cpu_seconds(self):
        with open(f"/proc/{self.target.pid}/stat") as f:
            fields = f.read().rsplit(")", 1)[1].split()
        return (int(fields[11]) + int(fields[12])) / os.sysconf("SC_CLK_TCK")


def run(name, fn, target):
    watch = Watch(target)
    threads = [threading.Thread(target=watch.sample), threading.Thread(target=watch.probe)]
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
          f"peak threads {watch.peak_threads}, {cpu:.2f} cores\n"
          f"   unrelated GET:   {lat_text}", flush=True)
    return alive


def main():
    p = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    p.add_argument("--host", default="127.0.0.1")
    p.add_argument("--port", type=int, required=True)
    p.add_argument("--pid", type=int, required=True)
    p.add_argument("--email", default="", help="a user the websocket attack signs in as")
    p.add_argument("--password", default="")
    p.add_argument("attacks", nargs="*", help="names of attacks (default: all): " + ", ".join(ATTACKS))
    args = p.parse_args()
    target = Target(args.host, args.port, args.pid, args.email, args.password)
    for name in args.attacks or ATTACKS:
        if name not in ATTACKS:
            sys.exit(f"no attack {name!r}; known: {', '.join(ATTACKS)}")
        if not run(name, ATTACKS[name], target):
            sys.exit(1)
        time.sleep(2)


if __name__ == "__main__":
    main()
