#!/usr/bin/env python3
"""Tables of bench/load/writers.sh from its results, one line a run:
  WRITE WRITERS ROUND I LABEL TABLE_LOCKS_WAITED ROW_LOCK_WAITS OK OTHER DURATION_US P50_US P99_US MAX_US ERRORS
  [STATUS:COUNT...]
(the lock waits are the growth of MariaDB's counters during the run).
  writers.py RESULTS WRITE WRITERS   one write's runs at a number of writers, build by build
  writers.py RESULTS                 every write and number of writers, one line each, with the ratios of each
                                     build to every build before it"""
import statistics
import sys


def load(path):
    runs = []
    for line in open(path):
        f = line.split()
        runs.append({"write": f[0], "writers": int(f[1]), "round": int(f[2]), "build": int(f[3]), "label": f[4],
                     "table_locks": int(f[5]), "row_locks": int(f[6]), "ok": int(f[7]), "other": int(f[8]),
                     "seconds": int(f[9]) / 1e6, "p99": int(f[11]) / 1000, "errors": int(f[13]),
                     "statuses": f[14:]})
    return runs


def builds(runs):
    """Each build's figures over its rounds, in the builds' order."""
    out = {}
    for r in sorted(runs, key=lambda r: (r["build"], r["round"])):
        b = out.setdefault(r["build"], {"label": r["label"], "rates": [], "p99s": [], "other": 0, "errors": 0,
                                        "table_locks": [], "row_locks": [], "statuses": {}})
        b["rates"].append(r["ok"] / r["seconds"])
        b["p99s"].append(r["p99"])
        b["other"] += r["other"]
        b["errors"] += r["errors"]
        b["table_locks"].append(r["table_locks"])
        b["row_locks"].append(r["row_locks"])
        for s in r["statuses"]:
            code, count = s.split(":")
            b["statuses"][code] = b["statuses"].get(code, 0) + int(count)
    for b in out.values():
        b["rate"] = statistics.median(b["rates"])
        b["p99"] = statistics.median(b["p99s"])
    return [out[k] for k in sorted(out)]


def ratio(a, b):
    return f"{a / b:.2f}x" if b else "-"


def one(runs, write, writers):
    bs = builds([r for r in runs if r["write"] == write and r["writers"] == writers])
    print(f"{write}, {writers} writer{'s' if writers > 1 else ''}")
    print(f"  {'build':<10} {'writes/s':>9} {'rounds':<22} {'ratio':>6} {'p99 ms':>8} {'ratio':>6} {'not 2xx':>8} "
          f"{'errors':>6}  {'Table_locks_waited':<22} Innodb_row_lock_waits")
    first = bs[0]
    for b in bs:
        rounds = " ".join(f"{x:.0f}" for x in b["rates"])
        other = str(b["other"]) + ("" if not b["statuses"] else
                                   " (" + ", ".join(f"{c}: {n}" for c, n in sorted(b["statuses"].items())) + ")")
        print(f"  {b['label']:<10} {b['rate']:>9.0f} {rounds:<22} {ratio(b['rate'], first['rate']):>6} "
              f"{b['p99']:>8.1f} {ratio(b['p99'], first['p99']):>6} {other:>8} {b['errors']:>6}  "
              f"{' '.join(map(str, b['table_locks'])):<22} {' '.join(map(str, b['row_locks']))}")


def summary(runs):
    keys = []
    for r in runs:
        if (r["write"], r["writers"]) not in keys:
            keys.append((r["write"], r["writers"]))
    labels = [b["label"] for b in builds(runs)]
    pairs = [(a, b) for b in range(len(labels)) for a in range(b)]  # each build against every one before it
    print("writes/s (2xx, median of rounds), p99 ms, and their ratios")
    head = f"{'write':<12} {'writers':>7}"
    for label in labels:
        head += f" | {label + ' w/s':>12} {'p99':>7}"
    for a, b in pairs:
        head += f" | {labels[b] + '/' + labels[a] + ' w/s':>18} {'p99':>6}"
    print(head + " | not 2xx | table locks waited (median a run)")
    for write, writers in keys:
        bs = builds([r for r in runs if r["write"] == write and r["writers"] == writers])
        line = f"{write:<12} {writers:>7}"
        for b in bs:
            line += f" | {b['rate']:>12.0f} {b['p99']:>7.1f}"
        for a, b in pairs:
            line += f" | {ratio(bs[b]['rate'], bs[a]['rate']):>18} {ratio(bs[b]['p99'], bs[a]['p99']):>6}"
        line += " | " + " ".join(str(b["other"] + b["errors"]) for b in bs)
        line += " | " + " ".join(f"{statistics.median(b['table_locks']):.0f}" for b in bs)
        print(line)


if __name__ == "__main__":
    results = load(sys.argv[1])
    if len(sys.argv) > 2:
        one(results, sys.argv[2], int(sys.argv[3]))
    else:
        summary(results)
