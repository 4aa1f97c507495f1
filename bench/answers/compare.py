#!/usr/bin/env python3
"""Compares two folders of capture.sh: every answer byte for byte, except
that the invoice cost report's rows may come in another order (its rows of
different cargo interleave in no fixed order), and so may the peers' feedback
list's entries of equal cargo dates (the database orders them by date alone),
so their rows are compared as sorted lists of their texts. Prints the
statement counts side by side.

  compare.py BEFORE AFTER"""
import json
import os
import sys

before, after = sys.argv[1], sys.argv[2]
failed = 0


def rows_text(body):
    value = json.loads(body) if body.strip() else None
    if not isinstance(value, list):
        return body
    return sorted(json.dumps(row, sort_keys=False, ensure_ascii=False) for row in value)


names = sorted(n[:-5] for n in os.listdir(before) if n.endswith(".body"))
for name in names:
    a = {k: open(os.path.join(d, name + k), "rb").read() for d in [before] for k in (".status", ".body")}
    b = {k: open(os.path.join(after, name + k), "rb").read() for k in (".status", ".body")}
    same = a == b
    if not same and name.startswith(("invoices-", "feedback-peers-")) and a[".status"] == b[".status"]:
        same = rows_text(a[".body"].decode()) == rows_text(b[".body"].decode())
    if not same:
        failed += 1
        print(f"DIFFERENT {name}: status {a['.status'].strip()} / {b['.status'].strip()}, "
              f"{len(a['.body'])} / {len(b['.body'])} bytes")
    else:
        print(f"same      {name}: status {a['.status'].strip().decode()}, {len(a['.body'])} bytes")


def counts(d):
    return dict(line.split() for line in open(os.path.join(d, "statements")) if line.strip())


ca, cb = counts(before), counts(after)
print("\nstatements per request (before -> after):")
for name in names:
    print(f"  {name}: {ca.get(name)} -> {cb.get(name)}")
sys.exit(1 if failed else 0)
