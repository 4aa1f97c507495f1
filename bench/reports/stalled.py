#!/usr/bin/python3
"""Stalled readers of a long report against a running server: READERS
readers (one user each) ask for PATH, read its status line and nothing more;
once every reader has its status line (the answer's first piece is made and
its production waits for the reader) and the server has settled, the
server's resident memory is sampled, and the growth over the memory before
the readers, divided by the readers, is the memory one stalled answer holds.
The readers then close their connections.

    bench/reports/stalled.py --port PORT --pid PID --readers N PATH

bench/reports/stalled.sh fills a throwaway database and calls this. Users
benchuser1..N carry the API tokens benchstalledtoken000001.."""

import argparse
import collections
import os
import socket
import sys
import threading
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "load"))
import attacks  # noqa: E402


def rss_kb(pid):
    with open(f"/proc/{pid}/status") as f:
        for line in f:
            if line.startswith("VmRSS:"):
                return int(line.split()[1])
    return 0


def threads_of(pid):
    with open(f"/proc/{pid}/status") as f:
        for line in f:
            if line.startswith("Threads:"):
                return int(line.split()[1])
    return 0


def main():
    p = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    p.add_argument("--port", type=int, required=True)
    p.add_argument("--pid", type=int, required=True)
    p.add_argument("--readers", type=int, required=True)
    p.add_argument("--settle", type=float, default=3, help="seconds to wait after the last status line")
    p.add_argument("path")
    opts = p.parse_args()
    target = attacks.Target("127.0.0.1", opts.port, opts.pid)

    def request(i):
        return (f"GET {opts.path} HTTP/1.1\r\nHost: x\r\nAuthorization: Bearer benchstalledtoken{i + 1:06d}\r\n"
                f"Connection: close\r\n\r\n").encode()

    # One whole answer first, so that what a report keeps for the process
    # (statements prepared, pool connections) is in the memory before.
    with target.connect(timeout=600) as s:
        s.sendall(request(0))
        size = 0
        start = time.monotonic()
        while chunk := s.recv(1 << 20):
            size += len(chunk)
        whole = time.monotonic() - start
    time.sleep(opts.settle)
    before = rss_kb(opts.pid)

    statuses = [None] * opts.readers
    socks = [None] * opts.readers
    done = threading.Event()

    def one(i):
        try:
            s = target.connect(timeout=600)
            s.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, 4096)
            s.sendall(request(i))
            statuses[i] = attacks.read_status(s)
            socks[i] = s
        except OSError as e:
            statuses[i] = type(e).__name__
        done.wait()

    start = time.monotonic()
    threads = [threading.Thread(target=one, args=(i,)) for i in range(opts.readers)]
    for t in threads:
        t.start()
    while any(s is None for s in statuses) and time.monotonic() - start < 600:
        time.sleep(0.05)
    started = time.monotonic() - start
    time.sleep(opts.settle)
    held = rss_kb(opts.pid)
    threads_now = threads_of(opts.pid)
    done.set()
    for t in threads:
        t.join()
    for s in socks:
        if s:
            s.close()
    admitted = sum(1 for s in statuses if s == "200")
    per = (held - before) / 1024 / admitted if admitted else 0
    print(f"{opts.path}: one whole answer {size / 1e6:.1f} MB in {whole:.1f} s; {opts.readers} stalled readers: "
          f"{attacks.counts(collections.Counter(statuses))}, all started in {started:.1f} s; "
          f"RSS {before / 1024:.0f} MB before, {held / 1024:.0f} MB held ({per:.1f} MB per stalled answer), "
          f"{threads_now} threads")


if __name__ == "__main__":
    main()
