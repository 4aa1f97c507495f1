#!/usr/bin/env python3
"""The statements of a route deletion at the volume of five years, run by
bench/route_delete/delete.sh over a MariaDB with the performance schema on.

  statements.py --socket SOCK pick COUNT        routes to delete (ids, one a line)
  statements.py --socket SOCK sql ROUTE...      the deletion's statements, before and after
  statements.py --socket SOCK others            the other writes found with the same pattern
  statements.py --socket SOCK http --port P --token T --name NAME ROUTE...
                                                deletions through a running server

The statements run in transactions that are rolled back, in one session each,
and are timed with the rows they examined from the session's statement events;
the deletions through the server are timed over HTTP, and their statements
from the server's prepared statements.
"""

import argparse
import http.client
import statistics
import subprocess
import sys
import time

SOCKET = None


def sql(text, database="bench"):
    """Runs the statements of `text` in one session; the rows of the last result."""
    out = subprocess.run(["mariadb", "--no-defaults", f"--socket={SOCKET}", "-uroot", "-N", "-B", database, "-e", text],
                         check=True, capture_output=True, text=True).stdout
    return [line.split("\t") for line in out.splitlines()]


def quoted(values):
    return ", ".join("'" + v.replace("'", "''") + "'" for v in values)


def timed(statements):
    """Runs the statements in one session, inside BEGIN ... ROLLBACK, and
    answers (milliseconds, rows examined, rows changed) of each."""
    body = "\n".join(s + ";" for s in statements)
    sql("UPDATE performance_schema.setup_consumers SET ENABLED = 'YES' WHERE NAME LIKE 'events_statements%';"
        "CREATE DATABASE IF NOT EXISTS vdbench")
    sql(f"""BEGIN;
{body}
ROLLBACK;
CREATE OR REPLACE TABLE vdbench.timed AS
  SELECT EVENT_ID AS e, TIMER_WAIT AS t, ROWS_EXAMINED AS x, ROWS_AFFECTED AS a
  FROM performance_schema.events_statements_history_long
  WHERE THREAD_ID = (SELECT THREAD_ID FROM performance_schema.threads WHERE PROCESSLIST_ID = CONNECTION_ID())
    AND EVENT_NAME <> 'statement/sql/begin' AND EVENT_NAME <> 'statement/sql/rollback'
    AND SQL_TEXT NOT LIKE '%performance_schema%'""")
    rows = sql("SELECT t / 1e9, x, a FROM vdbench.timed ORDER BY e")
    if len(rows) != len(statements):
        sys.exit(f"timed {len(rows)} statements of {len(statements)} (is the history long enough?)")
    return [(float(t), int(x), int(a)) for t, x, a in rows]


def pick(count):
    """Open, live, completed routes whose cargo has lines and feedback: the
    heaviest a deletion meets. Their feedback loses its KPDC document ids, so
    that deleting them withdraws nothing from the (absent) KPDC service."""
    rows = sql(f"""SELECT r.id FROM routes r
        WHERE r.closed_at = 0 AND r.deleted_at = 0 AND r.draft = 0 AND r.completed = 1
          AND (SELECT COUNT(*) FROM route_cargo c JOIN route_cargo_feedback f ON f.cargo_id = c.id
               WHERE c.route_id = r.id AND c.deleted_at = 0 AND f.deleted_at = 0) >= 2
        ORDER BY r.id LIMIT {int(count)}""")
    ids = [r[0] for r in rows]
    if len(ids) < count:
        sys.exit(f"only {len(ids)} routes to delete, {count} wanted")
    sql(f"""UPDATE route_cargo_feedback f JOIN route_cargo c ON c.id = f.cargo_id
        SET f.pf_id = NULL, f.tdu_id = NULL WHERE c.route_id IN ({quoted(ids)})""")
    print("\n".join(ids))


OLD = [
    ("feedback", "UPDATE route_cargo_feedback SET deleted_at = {t} "
                 "WHERE cargo_id IN (SELECT id FROM route_cargo WHERE route_id = '{r}')"),
    ("lines", "UPDATE route_cargo_assortments SET deleted_at = {t} "
              "WHERE cargo_id IN (SELECT id FROM route_cargo WHERE route_id = '{r}')"),
    ("mirror lines", "UPDATE shared_route_cargo_assortments SET deleted_at = {t} "
                     "WHERE cargo_id IN (SELECT id FROM shared_route_cargo WHERE route_id = '{r}')"),
    ("cargo", "UPDATE route_cargo SET deleted_at = {t} WHERE route_id = '{r}'"),
    ("mirror cargo", "UPDATE shared_route_cargo SET deleted_at = {t} WHERE route_id = '{r}'"),
    ("route", "UPDATE routes SET deleted_at = {t} WHERE id = '{r}'"),
]
NEW = [
    ("cargo ids", "SELECT id FROM route_cargo WHERE route_id = '{r}' FOR UPDATE"),
    ("mirror cargo ids", "SELECT id FROM shared_route_cargo WHERE route_id = '{r}' FOR UPDATE"),
    ("feedback", "UPDATE route_cargo_feedback SET deleted_at = {t} WHERE cargo_id IN ({ids})"),
    ("lines", "UPDATE route_cargo_assortments SET deleted_at = {t} WHERE cargo_id IN ({ids})"),
    ("mirror lines", "UPDATE shared_route_cargo_assortments SET deleted_at = {t} WHERE cargo_id IN ({shared_ids})"),
] + OLD[3:]
LOCK = "SELECT closed_at FROM routes WHERE id = '{r}' FOR UPDATE"


def deletion(steps, route):
    ids = [r[0] for r in sql(f"SELECT id FROM route_cargo WHERE route_id = '{route}'")]
    shared_ids = sorted({r[0] for r in sql(f"SELECT id FROM shared_route_cargo WHERE route_id = '{route}'")})
    t = int(time.time())
    values = {"r": route, "t": t, "ids": quoted(ids), "shared_ids": quoted(shared_ids)}
    return [LOCK.format(**values)] + [text.format(**values) for _, text in steps]


def median_row(name, runs):
    ms = statistics.median(r[0] for r in runs)
    examined = statistics.median(r[1] for r in runs)
    changed = statistics.median(r[2] for r in runs)
    return f"| {name} | {ms:,.1f} ms | {examined:,.0f} | {changed:,.0f} |"


def statements(routes):
    """Each route's deletion as the statements ran before (IN subqueries) and
    as they run now, the new ones first (the route's pages not yet read)."""
    results = {"before": [], "after": []}
    for route in routes:
        results["after"].append(timed(deletion(NEW, route)))
        results["before"].append(timed(deletion(OLD, route)))
        print(f"route {route}: before {sum(r[0] for r in results['before'][-1]) / 1000:.2f} s, "
              f"after {sum(r[0] for r in results['after'][-1]) / 1000:.3f} s", flush=True)
    for label, steps in (("before", OLD), ("after", NEW)):
        print(f"\n{label} (median of {len(routes)} routes, in one transaction each, rolled back)\n")
        print("| statement | time | rows examined | rows changed |\n|---|---|---|---|")
        runs = results[label]
        print(median_row("route lock", [r[0] for r in runs]))
        for i, (name, _) in enumerate(steps):
            print(median_row(name, [r[i + 1] for r in runs]))
        total = statistics.median(sum(s[0] for s in r) for r in runs)
        print(f"| all | {total:,.1f} ms | | |")


# The nightly closing: kAutoCloseOldRoutes of src/store/sqlstore/route_closing.cpp with its values.
AUTO_CLOSE = (
    "UPDATE routes r SET r.closed_at = {now}, r.updated_at = {now} WHERE r.completed = 1 AND r.correction_requred = 0 "
    "AND (r.closed_at = 0 OR r.closed_at IS NULL) AND (r.deleted_at IS NULL OR r.deleted_at = 0) "
    "AND (SELECT COUNT(*) FROM route_cargo rc WHERE rc.route_id = r.id AND rc.deleted_at = 0) = 1 "
    "AND NOT EXISTS (SELECT 1 FROM route_cargo rc WHERE rc.route_id = r.id AND rc.deleted_at = 0 "
    "AND NOT EXISTS (SELECT 1 FROM route_cargo_feedback f WHERE f.cargo_id = rc.id AND f.deleted_at = 0)) "
    "AND NOT EXISTS (SELECT 1 FROM route_cargo rc JOIN route_cargo_feedback f ON f.cargo_id = rc.id "
    "AND f.deleted_at = 0 WHERE rc.route_id = r.id AND rc.deleted_at = 0 AND (f.status IS NULL OR f.status <> 2)) "
    "AND (EXISTS (SELECT 1 FROM route_cargo rc JOIN source_logyards sl ON sl.id = rc.logyard_id "
    "JOIN sources s ON s.id = sl.source_id JOIN source_types st ON st.id = s.source_type_id  AND st.deleted_at = 0 "
    "WHERE rc.route_id = r.id AND rc.deleted_at = 0 AND st.name IN ('Augošs mežs', 'Franko ceļš')) "
    "OR EXISTS (SELECT 1 FROM route_cargo rc JOIN shared_source_logyards sl ON sl.id = rc.logyard_id "
    "JOIN shared_sources s ON s.id = sl.source_id JOIN shared_source_types st "
    "ON st.id = s.source_type_id COLLATE utf8mb4_unicode_ci AND st.deleted_at = 0 "
    "WHERE rc.route_id = r.id AND rc.deleted_at = 0 AND st.name IN ('Augošs mežs', 'Franko ceļš'))) "
    "AND (SELECT MAX(f.closed_at) FROM route_cargo rc JOIN route_cargo_feedback f ON f.cargo_id = rc.id "
    "AND f.deleted_at = 0 WHERE rc.route_id = r.id AND rc.deleted_at = 0) < {cutoff}")
OTHERS = [
    ("nightly closing (route_closing.cpp)", AUTO_CLOSE),
    ("own logyards touched on a rename (federation_sources.cpp)",
     "UPDATE source_logyards SET updated_at = {now} WHERE id IN "
     "(SELECT id FROM shared_source_logyards WHERE federation_id = '{home}')"),
    ("logyard copies renamed (federation_sources.cpp)",
     "UPDATE shared_source_logyards SET federation_name = 'Meža SIA', updated_at = {now} "
     "WHERE federation_id = '{home}'"),
    ("shared destinations touched (federation_servers.cpp)",
     "UPDATE destinations SET updated_at = {now} WHERE shared = 1"),
]


def others(repeats):
    """The other writes found with the pattern, each the median of REPEATS
    runs, the first run apart (the pages it reads not yet in memory)."""
    home = sql("SELECT id FROM federation_access_tokens LIMIT 1")[0][0]
    now = int(time.time())
    values = {"now": now, "cutoff": now - 345600, "home": home}
    print("| statement | first run | median of the next | rows examined | rows changed |\n|---|---|---|---|---|")
    for name, text in OTHERS:
        runs = [timed([text.format(**values)])[0] for _ in range(repeats + 1)]
        rest = runs[1:]
        print(f"| {name} | {runs[0][0]:,.1f} ms | {statistics.median(r[0] for r in rest):,.1f} ms "
              f"| {runs[0][1]:,} | {runs[0][2]:,} |", flush=True)


def executed():
    return {(r[0], r[1]): (int(r[2]), int(r[3]), int(r[4])) for r in sql(
        "SELECT OBJECT_INSTANCE_BEGIN, SQL_TEXT, COUNT_EXECUTE, SUM_TIMER_EXECUTE, SUM_ROWS_EXAMINED "
        "FROM performance_schema.prepared_statements_instances")}


def deletions(port, token, name, routes):
    """The first route unmeasured (the server's statements prepared, the
    database's pages of the other tables in memory), then one request each."""
    def delete(route):
        conn = http.client.HTTPConnection("127.0.0.1", port, timeout=120)
        started = time.monotonic()
        conn.request("POST", f"/api/fendo/routes/{route}/delete", headers={"Authorization": f"Bearer {token}"})
        reply = conn.getresponse()
        body = reply.read().decode(errors="replace").strip()
        return reply.status, time.monotonic() - started, body

    delete(routes[0])
    before = executed()
    answers = []
    for route in routes[1:]:
        status, seconds, body = delete(route)
        answers.append((status, seconds, body))
        print(f"{name}: route {route}: {status} in {seconds:.3f} s {body[:80]}", flush=True)
    after = executed()
    print(f"\n{name}: {len(answers)} deletions, answers "
          + ", ".join(f"{s}: {sum(1 for a in answers if a[0] == s)}" for s in sorted({a[0] for a in answers}))
          + f"; median {statistics.median(a[1] for a in answers):.3f} s, slowest {max(a[1] for a in answers):.3f} s\n")
    print("| statement (the server's) | executions | time each | rows examined each |\n|---|---|---|---|")
    rows = {}
    for key, (n, t, x) in after.items():
        n0, t0, x0 = before.get(key, (0, 0, 0))
        text = " ".join(key[1].split())
        if n > n0 and (text.startswith("UPDATE") or text.endswith("FOR UPDATE")):
            a = rows.setdefault(text, [0, 0, 0])
            a[0] += n - n0
            a[1] += t - t0
            a[2] += x - x0
    for text, (n, t, x) in sorted(rows.items(), key=lambda kv: -kv[1][1]):
        print(f"| `{text[:150]}` | {n} | {t / n / 1e9:,.1f} ms | {x / n:,.0f} |")


def main():
    global SOCKET
    p = argparse.ArgumentParser()
    p.add_argument("--socket", required=True)
    sub = p.add_subparsers(dest="what", required=True)
    sub.add_parser("pick").add_argument("count", type=int)
    sub.add_parser("sql").add_argument("routes", nargs="+")
    sub.add_parser("others").add_argument("--repeats", type=int, default=3)
    h = sub.add_parser("http")
    h.add_argument("--port", type=int, required=True)
    h.add_argument("--token", required=True)
    h.add_argument("--name", required=True)
    h.add_argument("routes", nargs="+")
    a = p.parse_args()
    SOCKET = a.socket
    if a.what == "pick":
        pick(a.count)
    elif a.what == "sql":
        statements(a.routes)
    elif a.what == "others":
        others(a.repeats)
    else:
        deletions(a.port, a.token, a.name, a.routes)


if __name__ == "__main__":
    main()
