#!/usr/bin/env python3
"""SQL for a small company with a bit of everything the lists and reports
read: own and peers' routes, cargo (logyard and warehouse cargo, deleted and
invoice-only cargo), lines in every volume state (an invalid one included),
feedback in every status with and without waybill snapshots, names that are
found only in the mirrors, attributes of every display form, departments.
Deterministic for a given seed. Usage: seed.py [ROUTES] [SEED] > seed.sql"""
import json
import random
import sys

ROUTES = int(sys.argv[1]) if len(sys.argv) > 1 else 120
rnd = random.Random(int(sys.argv[2]) if len(sys.argv) > 2 else 7)
HOME, PEER, OTHER = "homefed000000000000000000000001", "peerfed000000000000000000000001", "otherfed00000000000000000000001"
START = 1706745600  # 2024-02-01
# Cargo that only the feedback list can pass over (no line, a line whose
# attribute cannot be found) is dated in a band of its own, after the report
# windows; cargo that fails every list lies further still.
ODD_BAND = START + 200 * 86400
BROKEN_BAND = START + 400 * 86400
out = []


def q(v):
    if v is None:
        return "NULL"
    if isinstance(v, bool):
        return "1" if v else "0"
    if isinstance(v, (int, float)):
        return repr(v)
    return "'" + str(v).replace("\\", "\\\\").replace("'", "''") + "'"


def insert(table, rows):
    if not rows:
        return
    cols = list(rows[0].keys())
    for i in range(0, len(rows), 500):
        chunk = rows[i:i + 500]
        out.append(f"INSERT INTO {table} ({', '.join(cols)}) VALUES\n" +
                   ",\n".join("(" + ", ".join(q(r[c]) for c in cols) + ")" for r in chunk) + ";")


# ---- people, company, access
perms = " ".join(["view_route_cargo_feedback", "view_report_invoices", "view_report_invoices_short",
                  "view_report_invoices_source", "view_routes", "view_sources"])
insert("roles", [{"id": "roleclerk", "name": "clerk", "display_name": "clerk", "permissions": perms,
                  "created_at": 1, "updated_at": 1, "deleted_at": 0}])
users = [("admin", "system_admin", "Ādams", "Admins"), ("clerk", "clerk", "Klāra", "Kļava"),
         ("driver1", "driver", "Jānis", "Bērziņš"), ("driver2", "driver", "Pēteris", "<Ozols>")]
insert("users", [{"id": u, "email": f"{u}@x.lv", "role": r, "username": u, "name": n, "lastname": l,
                  "timezone": "{}", "created": 1} for u, r, n, l in users])
insert("user_tokens", [{"id": f"tok{u}", "token": f"token-{u}-0123456789abcdef", "user_id": u, "role": "" if r == "system_admin" else r,
                        "revoked": 0, "created_at": 1, "updated_at": 1, "deleted_at": 0} for u, r, *_ in users])
insert("company", [{"id": "company1", "name": "Meža SIA & Co", "vat_nr": "LV40001", "e_invoice": 1}])
insert("federation_access_tokens", [{"id": HOME, "token": "secret", "revoked": 0, "created_at": 1, "updated_at": 1,
                                     "deleted_at": 0}])
insert("kpdc_access_token", [{"id": "kpdc1", "token": "kpdc-token", "refresh_token": "r", "revoked": 0,
                              "created_at": 1, "updated_at": 1, "deleted_at": 0}])
insert("kpdc_sync_state", [{"id": "sync1", "endpoint": "MeasuringTicket", "last_doc_id": 100, "created_at": 1,
                            "updated_at": 1}])
deps = ["dep1", "dep2", "dep3"]
insert("departments", [{"id": d, "parent_id": "", "name": f"Nodaļa {d}", "description": "", "address": "",
                        "payment_order": "", "invoice_footer": "", "created_at": 1, "updated_at": 1,
                        "deleted_at": 0} for d in deps])
insert("department_users", [{"id": "du1", "department_id": "dep1", "user_id": "clerk", "created_at": 1,
                             "updated_at": 1, "deleted_at": 0}])

# ---- clients, own and mirrored
clients = [f"client{i}" for i in range(10)]
insert("clients", [{"id": c, "name": f"Klients {i} \"SIA\"", "reg_no": f"R{i}", "e_invoice": i % 2, "vat_nr": f"V{i}"}
                   for i, c in enumerate(clients)])
insert("shared_clients", [{"id": f"sclient{i}", "name": f"Partnera klients {i}", "reg_no": f"SR{i}",
                           "e_invoice": 1, "federation_id": PEER} for i in range(5)] +
       [{"id": "client3", "name": "Klients 3 spogulī", "reg_no": "X", "e_invoice": 0, "federation_id": PEER}])
consumers = clients + ["sclient0", "sclient1", "company1"]

# ---- destinations and their clients
dests = [f"dest{i}" for i in range(4)]
insert("destinations", [{"id": d, "name": f"Galamērķis {i}", "working_days": "[]", "location": "{}",
                         "printables": json.dumps({"support": i % 2 == 0}), "waypoints": "null"}
                        for i, d in enumerate(dests)])
insert("shared_destinations", [{"id": f"sdest{i}", "name": f"Partnera galamērķis {i}", "working_days": "[]",
                                "location": "{}", "printables": "{}", "waypoints": "null", "federation_id": PEER}
                               for i in range(2)])
insert("destination_clients", [{"id": f"dc{i}", "destination_id": "dest1", "client_id": c, "department_id": deps[i % 3],
                                "notes": "", "warehouse": 1} for i, c in enumerate(clients[:4])])
insert("shared_destination_clients", [{"id": "sdc1", "destination_id": "sdest0", "client_id": "sclient0",
                                       "federation_id": PEER, "department_id": "pdep", "notes": "", "warehouse": 1}])

# ---- products
insert("timbers", [{"id": f"timber{i}", "code": f"T{i}", "description": f"Koks {i} <bērzs>", "group_id": i,
                    "papinet_code": f"11{i}1", "papinet_alt_codes": json.dumps([f"A{i}", f"B{i}"]) if i else ""}
                   for i in range(3)])
attrs = []
for i in range(6):
    attrs.append({"id": f"attr{i}", "timber_id": f"timber{i % 3}",
                  "timber_properties": "ievadīt garumu" if i % 3 == 0 else f"īpašības {i}", "length": 300 + i * 10,
                  "min_diameter": 10 + i, "max_diameter": 40 + i, "code": f"C{i}",
                  "disabled_at": 5 if i == 4 else 0, "deleted_at": 0})
attrs.append(dict(attrs[0], id="attrdel", deleted_at=9))
insert("timber_attributes", attrs)
insert("shared_timbers", [{"id": "stimber", "code": "ST", "description": "Partnera koks", "group_id": 9,
                           "papinet_code": "9999", "papinet_alt_codes": "[]", "federation_id": PEER}])
insert("shared_timber_attributes", [
    {"id": "sattr", "timber_id": "stimber", "timber_properties": "p", "length": 500, "min_diameter": 1,
     "max_diameter": 2, "code": "SC", "federation_id": PEER, "federation_name": "Partneris"},
    {"id": "sattrnotimber", "timber_id": "missing", "timber_properties": "p", "length": 1, "min_diameter": 1,
     "max_diameter": 2, "code": "SC", "federation_id": PEER, "federation_name": "Partneris"}])

# ---- sources, logyards, specifications
insert("source_types", [{"id": "st1", "name": "Cirsma"}, {"id": "st2", "name": "Krautuve"}])
insert("shared_source_types", [{"id": "pst", "name": "Partnera tips", "federation_id": PEER}])
sources = [f"source{i}" for i in range(6)]
insert("sources", [{"id": s, "code": f"S-{i}", "cadastre_nr": f"4242{i}", "source_type_id": ["st1", "st2", "", "st9"][i % 4],
                    "supplier_id": clients[i] if i % 2 == 0 else "", "department_id": deps[i % 3]}
                   for i, s in enumerate(sources)])
insert("shared_sources", [{"id": "psource", "code": "P-1", "cadastre_nr": "999", "source_type_id": "pst",
                           "supplier_id": "sclient1", "department_id": "pdep", "federation_id": PEER}])
logyards = []
for i, s in enumerate(sources):
    for j in range(2):
        logyards.append({"id": f"ly{i}{j}", "name": f"Krautuve {i}.{j}", "location": "{}", "source_id": s,
                         "driver_notes": "", "waypoints": "null"})
insert("source_logyards", logyards)
insert("shared_source_logyards", [{"id": "plogyard", "name": "Partnera krautuve", "location": "{}",
                                   "source_id": "psource", "driver_notes": "", "waypoints": "null",
                                   "federation_id": PEER}])
specs = []
for i, s in enumerate(sources):
    for j in range(3):
        specs.append({"id": f"spec{i}{j}", "source_id": s, "attributes_id": f"attr{(i + j) % 6}", "description": ""})
insert("source_specifications", specs)
insert("shared_source_specifications", [
    {"id": "sspec", "source_id": "psource", "attributes_id": "sattr", "description": "", "federation_id": PEER},
    {"id": "sspec2", "source_id": "psource", "attributes_id": "attr2", "description": "", "federation_id": PEER},
    {"id": "sspecbad", "source_id": "psource", "attributes_id": "sattrnotimber", "description": "",
     "federation_id": PEER}])

# ---- rates and cars
insert("rates", [{"id": "rate1", "rate_type": "standard", "name": "Stunda", "hourly_rate": 60},
                 {"id": "rate2", "rate_type": "standard", "name": "Cita", "hourly_rate": 45.5}])
insert("shared_rates", [{"id": "prate", "name": "P", "hourly_rate": 30, "federation_id": PEER}])
insert("transporter_cars", [{"id": "car1", "client_id": "client0", "license_plate": "AB-1", "crane": 1},
                            {"id": "car2", "client_id": "client1", "license_plate": "CD-2", "crane": 0}])


def snapshot(i):
    party = lambda n: {"id": n, "name": f"{n} nosaukums", "reg_no": f"{n}-reg"}
    s = {"sender": party("sūtītājs"), "recipient": party("saņēmējs") if i % 3 else {"name": ""},
         "carrier": party("pārvadātājs"), "subcontractor": {"name": "Apakšuzņēmējs"} if i % 4 == 0 else {},
         "is_self_shipment": i % 2 == 0, "department": {"name": "Nodaļa no pavadzīmes" if i % 5 else ""},
         "car_license_plate": "SN-1" if i % 2 else "", "logyard_name": "Krautuve no pavadzīmes" if i % 3 else "",
         "warehouse_name": "Noliktava no pavadzīmes", "destination_name": "Galamērķis no pavadzīmes" if i % 4 else "",
         "cadastre_nr": "CAD-9" if i % 5 == 0 else "", "supplier_name": "Piegādātājs no pavadzīmes" if i % 2 else "",
         "supplier_reg_nr": "", "hourly_rate": 72.5 if i % 3 == 0 else 0}
    return json.dumps(s, ensure_ascii=False)


def amounts():
    k = rnd.random()
    amount = round(rnd.uniform(1, 30), 3)
    if k < 0.2:
        return amount, -1, -1
    if k < 0.5:
        return amount, round(amount * rnd.uniform(0.8, 1.1), 3), -1
    if k < 0.98:
        return amount, round(amount * rnd.uniform(0.8, 1.1), 3), round(amount * rnd.uniform(0.7, 1.0), 3)
    return amount, -2, -1  # invalid state


routes, cargo, lines, feedback = [], [], [], []
scargo, slines = [], []
n_cargo = 0
for r in range(ROUTES):
    rid = f"route{r:04d}"
    # The last routes hold what makes the feedback list fail as a whole: a
    # deleted route, cargo without a mirror row, deleted cargo with live feedback.
    broken = r >= ROUTES - 3
    created = (BROKEN_BAND if broken else START) + r * 50000
    invoice_only = r % 37 == 5
    routes.append({"id": rid, "car_id": "car_id" if invoice_only else ["car1", "car2", "carX"][r % 3],
                   "rate_id": "rate_id" if invoice_only else ["rate1", "rate2", "rateX"][r % 3 if r % 11 else 0],
                   "number": f"2024{(r % 12) + 1:02d}{(r % 28) + 1:02d}-{r:04d}" if r % 29 else "bad-number",
                   "date": created, "notes": "<piezīmes>", "driver_notes": "", "completed": r % 2,
                   "canceled": 0, "route": "{}", "waypoints": "null", "base_price": 100 + r, "price": 150.5 + r,
                   "price_change": r % 5, "transporter_id": clients[r % 4], "driver_id": ["driver1", "driver2", ""][r % 3],
                   "sorting_minutes": r % 40, "idling_minutes": r % 25, "transfer_minutes": r % 15,
                   "loading_minutes": r % 30, "distance_total": 100.5, "distance_empty": 40 + r % 7,
                   "distance_loaded": 60.25 + r % 9, "created_at": created, "updated_at": created,
                   "deleted_at": 9 if broken and r % 3 == 0 else 0, "closed_at": created + 10 if r % 6 == 0 else 0,
                   "draft": 0})
    for c in range(1 + r % 4):
        n_cargo += 1
        cid = f"cargo{n_cargo:05d}"
        warehouse = n_cargo % 13 == 0
        src = n_cargo % 6
        line_count = (n_cargo % 3) + (0 if n_cargo % 23 == 0 else 1)
        odd = not broken and (line_count == 0 or (n_cargo % 41 == 0 and not warehouse))
        row = {"id": cid, "route_id": rid, "logyard_id": "warehouse" if warehouse else f"ly{src}{n_cargo % 2}",
               "warehouse_id": "dest1" if warehouse else "", "destination_id":
                   "destination_id" if invoice_only else (["dest0", "dest1", "dest2", "dest3", "sdest1", "destX"][n_cargo % 6]),
               "consumer_id": consumers[n_cargo % len(consumers)],
               "warehouse_client_id": clients[n_cargo % 5] if warehouse else "",
               "invoice_nr": f"INV{n_cargo}" if n_cargo % 17 else "", "parent_invoice": "PARENT" if n_cargo % 19 == 0 else "",
               "date": (ODD_BAND + n_cargo if odd else created + c * 3600), "fotoweb": n_cargo % 7 == 0, "created_at": created + c,
               "updated_at": created, "deleted_at": 9 if broken and n_cargo % 3 == 1 else 0}
        cargo.append(row)
        if not (broken and n_cargo % 3 == 2):
            scargo.append(dict(row, federation_id=HOME, federation_name="Meža SIA & Co"))
        for l in range(line_count):
            a, loaded, accepted = amounts()
            spec = "warehouse" if warehouse else (["sspec2", "specmissing"][l % 2] if n_cargo % 41 == 0 else f"spec{src}{l % 3}")
            line = {"id": f"l{cid}-{l}", "cargo_id": cid, "specification_id": spec,
                    "attribute_id": f"attr{l % 6}" if warehouse else "ignored", "amount": a, "amount_loaded": loaded,
                    "amount_accepted": accepted, "price": round(rnd.uniform(0, 500), 2), "created_at": created + l,
                    "updated_at": created, "deleted_at": 9 if l == 2 and n_cargo % 5 == 0 else 0}
            lines.append(line)
            slines.append(dict(line, federation_id=HOME, federation_name="Meža SIA & Co"))
        if n_cargo % 9 != 0:
            st = 2 if broken else [0, 1, 2, 2][n_cargo % 4]
            feedback.append({"id": f"fb{cid}", "cargo_id": cid, "status": st, "tdu_id": "TDU" if n_cargo % 3 else None,
                             "tdu_name": "tdu", "kva_ids": json.dumps(["KVA1"]) if n_cargo % 2 else ("[]" if n_cargo % 5 else None),
                             "certificates": json.dumps(["FSC-1", "PEFC <2>"]) if n_cargo % 4 else "",
                             "eudr_ids": "[]", "created_at": created + 5, "updated_at": created,
                             "deleted_at": 9 if n_cargo % 47 == 0 else 0,
                             "measuring_ticket_date": created + 99 if st else None,
                             "invoice_snapshot": snapshot(n_cargo) if n_cargo % 3 else (None if n_cargo % 2 else "")})
insert("routes", routes)
insert("route_cargo", cargo)
insert("shared_route_cargo", scargo)
insert("route_cargo_assortments", lines)
insert("shared_route_cargo_assortments", slines)
insert("route_cargo_feedback", feedback)

# ---- a peer's routes, connected to this server or to another
proutes, pcargo, plines, pfeedback = [], [], [], []
for r in range(ROUTES // 6):
    rid = f"proute{r:03d}"
    created = START + r * 300000
    proutes.append({"id": rid, "car_id": "pcar", "rate_id": "prate" if r % 4 else "rateX", "number": f"20240316-{r:04d}",
                    "notes": "", "driver_notes": "", "route": "null", "waypoints": "null", "price": 100 + r,
                    "distance_loaded": 10 + r, "distance_empty": r % 3, "federation_id": PEER,
                    "federation_name": "Partneris", "closed_at": 5 if r % 2 else 0, "completed": 1})
    for c in range(1 + r % 2):
        cid = f"pcargo{r:03d}{c}"
        pcargo.append({"id": cid, "route_id": rid, "logyard_id": "plogyard" if r % 5 else "warehouse",
                       "warehouse_id": "" if r % 5 else "sdest0", "warehouse_client_id": "" if r % 5 else "sclient0",
                       "destination_id": ["dest0", "sdest0", "dest2"][r % 3], "consumer_id": ["sclient0", "sclient1", "client3"][r % 3],
                       "invoice_nr": f"P{cid}", "date": (ODD_BAND if r % 7 == 0 else created) + c, "federation_id": PEER, "federation_name": "Partneris"})
        for l in range(1 + (r + c) % 3):
            a, loaded, accepted = amounts()
            plines.append({"id": f"pl{cid}-{l}", "cargo_id": cid,
                           "specification_id": "warehouse" if r % 5 == 0 else ["sspec", "sspec2", "spec00", "sspecbad"][(r + l) % 4 if r % 7 == 0 else l % 3],
                           "attribute_id": "sattr", "amount": a, "amount_loaded": loaded, "amount_accepted": accepted,
                           "price": 10, "federation_id": PEER})
        pfeedback.append({"id": f"pfb{cid}", "cargo_id": cid, "status": r % 3, "tdu_id": "PT", "kva_ids": "[]",
                          "certificates": json.dumps(["P-CERT"]), "federation_id": PEER, "federation_name": "Partneris SIA",
                          "connected_federation_id": OTHER if r % 9 == 4 else HOME,
                          "invoice_snapshot": snapshot(r) if r % 2 else None, "measuring_ticket_date": created if r % 2 else None,
                          "created_at": created})
# Own routes that the mirror also holds with their feedback (the source
# report lists such cargo once, from the mirror), and cargo with two live
# feedback rows (alike but for their ids: the lists leave their order open).
mirrored = {r["id"] for r in routes[3::10] if r["deleted_at"] == 0}
insert("shared_routes", [dict({k: v for k, v in r.items() if k != "draft"}, route="null", federation_id=HOME,
                               federation_name="Meža SIA & Co") for r in routes if r["id"] in mirrored])
route_of = {c["id"]: c["route_id"] for c in cargo}
for f in feedback:
    cid = f["cargo_id"]
    if route_of[cid] in mirrored and f["deleted_at"] == 0:
        pfeedback.append({"id": f["id"], "cargo_id": cid, "status": 3, "tdu_id": "MT", "kva_ids": "[]",
                          "certificates": json.dumps(["M-CERT"]), "federation_id": HOME,
                          "federation_name": "Meža SIA & Co", "connected_federation_id": HOME,
                          "invoice_snapshot": None, "measuring_ticket_date": None, "created_at": f["created_at"]})
insert("route_cargo_feedback", [dict(f, id=f["id"] + "b") for f in feedback[7::50] if f["deleted_at"] == 0])
insert("shared_routes", proutes)
insert("shared_route_cargo", pcargo)
insert("shared_route_cargo_assortments", plines)
insert("shared_route_cargo_feedback", pfeedback)
out.append("ANALYZE TABLE routes, route_cargo, route_cargo_assortments, route_cargo_feedback, shared_routes, "
           "shared_route_cargo, shared_route_cargo_assortments, shared_route_cargo_feedback;")
print("\n".join(out))
