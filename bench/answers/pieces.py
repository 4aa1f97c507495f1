#!/usr/bin/python3
"""How an answer comes: its chunks (an answer made piece by piece sends each
piece as one chunk), their sizes, and the time to the status line, to the
first and last byte, and the longest wait between two chunks; read as fast as
it comes.

    bench/answers/pieces.py PORT TOKEN PATH
"""
import socket
import sys
import time


def main():
    port, token, path = int(sys.argv[1]), sys.argv[2], sys.argv[3]
    s = socket.create_connection(("127.0.0.1", port))
    start = time.monotonic()
    s.sendall(f"GET {path} HTTP/1.1\r\nHost: x\r\nAuthorization: Bearer {token}\r\nConnection: close\r\n\r\n".encode())
    buf = bytearray()
    arrivals = []  # (seconds, total bytes received so far)

    def fill():
        chunk = s.recv(1 << 20)
        if chunk:
            buf.extend(chunk)
            arrivals.append((time.monotonic() - start, len(buf)))
        return bool(chunk)

    while b"\r\n\r\n" not in buf:
        if not fill():
            sys.exit("closed before the headers")
    head_end = buf.index(b"\r\n\r\n") + 4
    head = bytes(buf[:head_end]).decode("latin-1")
    status_at = arrivals[0][0]
    chunks = []  # (size, seconds its last byte came)
    at = head_end
    if "transfer-encoding: chunked" in head.lower():
        while True:
            while b"\r\n" not in buf[at:]:
                if not fill():
                    sys.exit("cut short")
            line_end = buf.index(b"\r\n", at)
            size = int(buf[at:line_end].split(b";")[0], 16)
            need = line_end + 2 + size + 2
            while len(buf) < need:
                if not fill():
                    sys.exit("cut short")
            came = next(t for t, n in arrivals if n >= need)
            at = need
            if size == 0:
                break
            chunks.append((size, came))
    else:
        while fill():
            pass
        chunks.append((len(buf) - head_end, arrivals[-1][0]))
    end = time.monotonic() - start
    sizes = sorted(c[0] for c in chunks)
    gaps = [b[1] - a[1] for a, b in zip(chunks, chunks[1:])]
    print(f"{head.split(chr(13))[0]}; {sum(sizes)} bytes in {len(chunks)} chunks "
          f"(smallest {sizes[0] if sizes else 0}, median {sizes[len(sizes) // 2] if sizes else 0}, "
          f"largest {sizes[-1] if sizes else 0}); status line {status_at * 1000:.0f} ms, "
          f"last byte {end * 1000:.0f} ms, longest wait between chunks {max(gaps, default=0) * 1000:.0f} ms")


main()
