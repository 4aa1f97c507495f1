#!/usr/bin/python3
"""The load of bench/load/partner_pulls.sh: --pulls connections with the partner's federation token, from 8
addresses (127.0.9.1-8), each asking GET /api/federation/map/data?since=0 and reading the answer at 300 bytes a
second through a 4 KiB receive buffer, asking again as soon as it ends or is refused; from the fifth second on, a
newcomer signs in (a wrong password: a hash all the same) from a new address every 3 s, ten in all, and a colleague
asks for its session (the seeded administrator's API token) every 2 s. Prints the newcomers' and the colleague's
answers and times, the pulls' answers, and the processor time the server and the database used meanwhile."""

import argparse
import collections
import os
import socket
import threading
import time


def cpu_seconds(pid):
    try:
        with open(f"/proc/{pid}/stat") as f:
            fields = f.read().rsplit(")", 1)[1].split()
        return (int(fields[11]) + int(fields[12])) / os.sysconf("SC_CLK_TCK")
    except OSError:
        return 0.0


def main():
    p = argparse.ArgumentParser()
    p.add_argument("--port", type=int, required=True)
    p.add_argument("--pid", type=int, required=True)
    p.add_argument("--db-pid", type=int, required=True)
    p.add_argument("--pulls", type=int, default=138)
    p.add_argument("--token", required=True, help="a signed-in colleague's API token")
    args = p.parse_args()
    stop = threading.Event()
    lock = threading.Lock()
    pulls = collections.Counter()
    newcomers, colleague = [], []

    def ask(raw, source, timeout):
        start = time.monotonic()
        try:
            with socket.create_connection(("127.0.0.1", args.port), timeout=timeout, source_address=(source, 0)) as s:
                s.sendall(raw)
                head = s.recv(64)
            status = head[9:12].decode() if head.startswith(b"HTTP/1.1 ") else "closed"
        except OSError as e:
            status = type(e).__name__
        return status, time.monotonic() - start

    def puller(i):
        raw = (b"GET /api/federation/map/data?since=0 HTTP/1.1\r\nHost: x\r\n"
               b"Authorization: Bearer benchpartnertoken\r\n\r\n")
        while not stop.is_set():
            try:
                with socket.create_connection(("127.0.0.1", args.port), timeout=130,
                                              source_address=(f"127.0.9.{1 + i % 8}", 0)) as s:
                    s.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, 4096)
                    s.sendall(raw)
                    head = s.recv(300)
                    status = head[9:12].decode() if head.startswith(b"HTTP/1.1 ") else "closed"
                    with lock:
                        pulls[status] += 1
                    while status == "200" and not stop.is_set():
                        chunk = s.recv(300)
                        if not chunk:
                            break
                        time.sleep(len(chunk) / 300)
            except OSError as e:
                with lock:
                    pulls[type(e).__name__] += 1
                stop.wait(0.1)

    def colleague_asks():
        raw = f"GET /api/auth/session HTTP/1.1\r\nHost: x\r\nAuthorization: Bearer {args.token}\r\n\r\n".encode()
        while not stop.wait(2):
            colleague.append(ask(raw, "127.0.4.1", 10))

    def newcomer(n):
        body = b'{"email":"nobody@bench.lv","password":"wrong"}'
        raw = (b"POST /api/auth/login HTTP/1.1\r\nHost: x\r\nContent-Type: application/json\r\nContent-Length: " +
               str(len(body)).encode() + b"\r\n\r\n" + body)
        newcomers.append(ask(raw, f"127.8.0.{n}", 60))

    cpu0, db0, t0 = cpu_seconds(args.pid), cpu_seconds(args.db_pid), time.monotonic()
    threads = [threading.Thread(target=puller, args=(i,)) for i in range(args.pulls)]
    threads.append(threading.Thread(target=colleague_asks))
    for t in threads:
        t.start()
    time.sleep(5)
    asked = []
    for n in range(1, 11):
        asked.append(threading.Thread(target=newcomer, args=(n,)))
        asked[-1].start()
        time.sleep(3)
    for t in asked:
        t.join()
    elapsed = time.monotonic() - t0
    cpu, db = cpu_seconds(args.pid) - cpu0, cpu_seconds(args.db_pid) - db0
    stop.set()
    for t in threads:
        t.join()

    def summary(seen):
        times = sorted(took for _, took in seen)
        statuses = collections.Counter(status for status, _ in seen)
        return (", ".join(f"{k}: {v}" for k, v in sorted(statuses.items())) +
                (f"; median {times[len(times) // 2]:.2f} s, slowest {times[-1]:.2f} s" if times else ""))

    print(f"   newcomers' sign-ins: {summary(newcomers)}")
    print(f"   colleague's session: {summary(colleague)}")
    print(f"   partner's pulls:     {', '.join(f'{k}: {v}' for k, v in sorted(pulls.items()))}")
    print(f"   processor over {elapsed:.0f} s: server {cpu / elapsed:.2f} cores, database {db / elapsed:.2f} cores",
          flush=True)


if __name__ == "__main__":
    main()
