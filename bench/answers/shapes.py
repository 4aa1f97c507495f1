#!/usr/bin/python3
"""The statements one call ran, by their text (values and lists of values made
?), with the database's time and rows of each: joins the general log (what
ran, per connection, in order) to the performance schema's statement history
(how long each took and the rows it examined and sent, per connection, in the
same order), and prints the TOP texts that took longest.

    bench/answers/shapes.py LOG HISTORY [TOP]

LOG: lines `connection<TAB>command_type<TAB>argument` of mysql.general_log;
HISTORY: lines `connection<TAB>event_name<TAB>picoseconds<TAB>examined<TAB>sent`
of performance_schema.events_statements_history_long, each in order.
"""
import collections
import re
import sys

KIND = {"Query": "query", "Execute": "execute", "Prepare": "prepare"}


def kind_of_event(name):
    if name == "statement/com/Execute":
        return "execute"
    if name == "statement/com/Prepare":
        return "prepare"
    if name.startswith("statement/sql/"):
        return "query"
    return None


def shape(text):
    text = text.replace("\\n", " ").replace("\\t", " ")
    text = re.sub(r"'(?:[^'\\]|\\.)*'", "?", text)
    text = re.sub(r"\b\d+(?:\.\d+)?\b", "N", text)
    text = re.sub(r"[?N](?:\s*,\s*[?N])+", "?...", text)
    return re.sub(r"\s+", " ", text)


logged = collections.defaultdict(lambda: collections.defaultdict(list))
with open(sys.argv[1], encoding="utf-8", errors="replace") as f:
    for line in f:
        conn, kind, text = (line.rstrip("\n").split("\t", 2) + ["", ""])[:3]
        if kind in KIND:
            logged[conn][KIND[kind]].append(text)
timed = collections.defaultdict(lambda: collections.defaultdict(list))
with open(sys.argv[2]) as f:
    for line in f:
        conn, name, ps, examined, sent = line.rstrip("\n").split("\t")
        kind = kind_of_event(name)
        if kind:
            timed[conn][kind].append((int(ps), int(examined), int(sent)))
top = int(sys.argv[3]) if len(sys.argv) > 3 else 8

totals = collections.defaultdict(lambda: [0, 0, 0, 0])  # calls, ps, examined, sent
for conn, kinds in logged.items():
    for kind, texts in kinds.items():
        events = timed[conn][kind]
        for i, text in enumerate(texts):
            t = totals[(kind, shape(text)[:140])]
            t[0] += 1
            if i < len(events):
                t[1] += events[i][0]
                t[2] += events[i][1]
                t[3] += events[i][2]
for (kind, text), (n, ps, examined, sent) in sorted(totals.items(), key=lambda kv: -kv[1][1])[:top]:
    print(f"{n:5d} {kind:7s} {ps / 1e9:8.1f} ms {examined:7d} examined {sent:6d} sent  {text}")
