#!/usr/bin/python3
"""Readers of a long streamed answer (the invoice cost report) against a
running server: for each load, what the readers saw, the server's peak memory
(resident set) and threads, and the latency of an unrelated authenticated GET
made every tenth of a second meanwhile (bench/load/attacks.py's Watch).

    bench/load/streams.py --port PORT --pid PID --users N --report PATH [LOAD...]

bench/load/streams.sh fills a throwaway database and calls this. Users
benchuser1..N carry the API tokens benchstreamtoken000001.. ; readers take
them in turn, so that each user asks for at most a few answers at once.
"""

import argparse
import collections
import os
import socket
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


def stalled(target, opts, i, ready):
    """Asks for the report, reads its status line and no more, holds the connection, closes it."""
    try:
        s = target.connect(timeout=120)
        s.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, 4096)
        s.sendall(request(opts.report, token(i, opts.users)))
        status = attacks.read_status(s)
    except OSError as e:
        ready.wait()
        return type(e).__name__
    ready.wait()
    s.close()
    return status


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
        t0 = time.monotonic()
        for t in threads:
            t.start()
        outcome = fn(target, opts)
        elapsed = time.monotonic() - t0
        watch.stop.set()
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
        if not alive:
            sys.exit(1)
        # The server lets go of what the readers held (the write time limit is 120 s).
        time.sleep(3)


if __name__ == "__main__":
    main()
