#!/usr/bin/python3
"""Writes the tables of a company five years in as tab-separated files that
LOAD DATA reads, plus load.sql that loads them.

    generate.py [-s SCALE] [--seed N] OUTDIR

At scale 1: 200,000 routes (2021-2025), 500,000 cargo, about 1,000,000
cargo lines, about 494,000 feedback rows with invoice snapshots, their
twins in the mirror tables under this server's federation id, 2% of peer
traffic (two peers) in the mirror tables, 2,000 clients, 500 sources with
logyards, specifications and EUDR numbers, 50 destinations of which 10 are
warehouses with 40 warehouse clients, their invoices, lines and EUDR
numbers. The scale multiplies the routes, cargo, lines, feedback and
warehouse invoices; the reference tables stay as they are. Ids are 32 hex
digits from a hash, so rows lie in the tables in no order of time, as the
server's random ids do. The same scale and seed give the same files.
"""
import argparse
import hashlib
import json
import os
import random
from itertools import accumulate

START = 1609459200  # 2021-01-01 UTC
END = 1767225600  # 2026-01-01 UTC
DAY = 86400
EUDR_FROM = 1719792000  # 2024-07-01: feedback names EUDR numbers from then on

TOKEN = "benchvolumetoken0123456789abcdef"
HOME = "feedf00d" + "0" * 23 + "1"  # this server's federation id
PEERS = [("a" * 8 + "000000000000000000000001", "Partneris SIA"),
         ("b" * 8 + "000000000000000000000002", "Kaimiņš AS")]
COMPANY_NAME = "Meža Loģistika SIA"


def hid(kind, n):
    return hashlib.md5(f"{kind}:{n}".encode()).hexdigest()


def esc(v):
    if v is None:
        return "\\N"
    if isinstance(v, bool):
        return "1" if v else "0"
    if isinstance(v, float):
        return repr(v)
    s = str(v)
    if "\\" in s or "\t" in s or "\n" in s:
        s = s.replace("\\", "\\\\").replace("\t", "\\t").replace("\n", "\\n")
    return s


class Out:
    """One TSV file per table, with its column list for LOAD DATA."""

    def __init__(self, folder):
        self.folder = folder
        self.files = {}
        self.order = []

    def table(self, name, columns):
        path = os.path.join(self.folder, name + ".tsv")
        f = open(path, "w", encoding="utf-8", newline="\n")
        self.files[name] = (f, columns, path)
        self.order.append(name)

    def row(self, name, *values):
        f, columns, _ = self.files[name]
        assert len(values) == len(columns), (name, len(values), len(columns))
        f.write("\t".join(esc(v) for v in values))
        f.write("\n")

    def close(self):
        with open(os.path.join(self.folder, "load.sql"), "w") as sql:
            sql.write("SET SESSION unique_checks = 0, foreign_key_checks = 0, sql_log_bin = 0;\n")
            for name in self.order:
                f, columns, path = self.files[name]
                f.close()
                sql.write(f"LOAD DATA INFILE '{os.path.abspath(path)}' INTO TABLE `{name}` "
                          f"CHARACTER SET utf8mb4 ({', '.join(columns)});\n")
            sql.write("ANALYZE TABLE " + ", ".join(f"`{n}`" for n in self.order) + ";\n")


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("-s", "--scale", type=float, default=1.0)
    ap.add_argument("--seed", type=int, default=68)
    ap.add_argument("outdir")
    a = ap.parse_args()
    os.makedirs(a.outdir, exist_ok=True)
    rnd = random.Random(a.seed)
    out = Out(a.outdir)
    scale = a.scale

    def r2(x):
        return round(x, 2)

    # ---- company, users, federation
    out.table("company", ["id", "name", "vat_nr", "city", "zip_code", "county", "country", "line1", "line2",
                          "bank_id", "account", "e_invoice", "global_id", "phone", "email", "created_at",
                          "updated_at"])
    out.row("company", "company", COMPANY_NAME, "LV40003000001", "Rīga", "LV-1010", "Rīga", "LV", "Meža iela 1", "",
            "HABALV22", "LV80HABA0551000000001", 1, "475000000001", "+37167000001", "birojs@meza.lv", START, START)
    out.table("federation_access_tokens", ["id", "token", "revoked", "created_at", "updated_at", "deleted_at"])
    out.row("federation_access_tokens", HOME, "benchfederationsecret", 0, START, START, 0)
    out.table("users", ["id", "email", "role", "password", "storage", "username", "name", "lastname", "quota", "photo",
                        "timezone", "mfa_active", "mfa_secret", "created", "deactivated_at", "email_key"])
    out.row("users", "benchadmin", "admin@meza.lv", "system_admin", "", "", "admin", "Jānis", "Bērziņš", "", "", "{}",
            0, "", START, 0, "")
    drivers = [hid("driver", i) for i in range(150)]
    first = ["Jānis", "Andris", "Pēteris", "Mārtiņš", "Edgars", "Raimonds", "Guntis", "Valdis"]
    last = ["Kalniņš", "Ozols", "Liepa", "Krūmiņš", "Bērziņš", "Zariņš", "Vītols", "Jansons"]
    for i, d in enumerate(drivers):
        out.row("users", d, f"driver{i}@meza.lv", "driver", "", "", f"driver{i}", first[i % 8], last[i // 8 % 8], "", "",
                "{}", 0, "", START, 0, "")
    out.table("user_tokens", ["id", "token", "user_id", "role", "revoked", "created_at", "updated_at", "deleted_at"])
    out.row("user_tokens", "benchtoken", TOKEN, "benchadmin", "", 0, START, START, 0)
    out.table("kpdc_access_token", ["id", "token", "refresh_token", "revoked", "created_at", "updated_at",
                                    "deleted_at"])
    out.row("kpdc_access_token", "kpdc1", "kpdc-token", "kpdc-refresh", 0, END, END, 0)
    out.table("kpdc_sync_state", ["id", "endpoint", "last_doc_id", "created_at", "updated_at"])
    out.row("kpdc_sync_state", "sync1", "MeasuringTicket", 100, END, END)

    # ---- departments, clients
    departments = [hid("department", i) for i in range(10)]
    out.table("departments", ["id", "parent_id", "name", "description", "address", "payment_order", "invoice_footer",
                              "created_at", "updated_at", "deleted_at"])
    for i, d in enumerate(departments):
        out.row("departments", d, "", f"Nodaļa {i + 1}", "", f"Ozolu iela {i + 1}", "30 dienas",
                "Paldies par sadarbību", START, START, 0)
    n_clients = 2000
    clients = [hid("client", i) for i in range(n_clients)]
    out.table("clients", ["id", "company_form_id", "vat_nr", "name", "line1", "line2", "city", "zip_code", "county",
                          "country", "phone", "email", "bank_id", "account", "reg_no", "e_invoice", "global_id",
                          "shared", "created_at", "updated_at", "deleted_at"])
    for i, c in enumerate(clients):
        out.row("clients", c, "", f"LV4000{i:07d}", f"Klients {i + 1} SIA", f"Priežu iela {i % 90 + 1}", "",
                ["Rīga", "Cēsis", "Valmiera", "Jelgava", "Talsi"][i % 5], f"LV-{1000 + i % 9000}", "", "LV",
                "", "", "HABALV22", f"LV80HABA{i:013d}", f"4000{i:07d}", i % 3 == 0, "", 0, START, START, 0)
    suppliers = clients[0:800]
    consumers = clients[800:1100]
    transporters = clients[1100:1200]
    warehouse_clients = clients[1200:1240]

    # ---- products
    out.table("timbers", ["id", "code", "description", "group_id", "papinet_code", "papinet_name",
                          "papinet_alt_codes", "created_at", "updated_at", "deleted_at"])
    out.table("timber_attributes", ["id", "timber_id", "timber_properties", "length", "min_diameter",
                                    "max_diameter", "code", "disabled_at", "created_at", "updated_at", "deleted_at"])
    species = [("P", "Priede"), ("E", "Egle"), ("B", "Bērzs"), ("A", "Apse"), ("M", "Melnalksnis"),
               ("Z", "Baltalksnis"), ("O", "Ozols"), ("L", "Liepa")]
    attributes = []
    for t, (code, name) in enumerate(species):
        tid = hid("timber", t)
        out.row("timbers", tid, code, name, t % 3 + 1, f"{1111 + t * 111}", name, "[]", START, START, 0)
        for k, (props, length) in enumerate([("zāģbaļķi", 400), ("zāģbaļķi", 500), ("finieris", 300),
                                             ("papīrmalka", 300), ("malka", 300)]):
            aid = hid("attribute", t * 5 + k)
            attributes.append(aid)
            out.row("timber_attributes", aid, tid, props, length, 14 + k * 2, 40 + k * 5, f"{code}{k}", 0, START,
                    START, 0)

    # ---- sources, logyards, specifications, EUDR numbers
    out.table("source_types", ["id", "name", "created_at", "updated_at", "deleted_at"])
    source_types = [hid("source_type", i) for i in range(3)]
    for i, (st, name) in enumerate(zip(source_types, ["Cirsma", "Krautuve", "Iepirkums"])):
        out.row("source_types", st, name, START, START, 0)
    out.table("sources", ["id", "code", "property", "cadastre_nr", "source_type_id", "season_type_id",
                          "payment_type_id", "county", "parish", "supplier_id", "department_id", "date_from",
                          "date_to", "date_finished", "shared", "created_at", "updated_at", "deleted_at"])
    out.table("source_logyards", ["id", "name", "location", "source_id", "driver_notes", "waypoints", "created_at",
                                  "updated_at", "deleted_at", "code"])
    out.table("source_specifications", ["id", "source_id", "attributes_id", "description", "created_at",
                                        "updated_at", "deleted_at"])
    out.table("source_eudr_codes", ["id", "source_id", "eudr_nr", "eudr_amount", "created_at", "updated_at",
                                    "deleted_at"])
    n_sources = 500
    sources = []  # (id, logyards, specs [(id, attribute)], eudr numbers, supplier, department, property)
    counties = ["Cēsu", "Madonas", "Valmieras", "Talsu", "Kuldīgas", "Alūksnes"]
    eudr_rows = 0
    for i in range(n_sources):
        sid = hid("source", i)
        supplier = suppliers[i % len(suppliers)]
        department = departments[i % len(departments)]
        prop = f"Īpašums {i + 1}"
        out.row("sources", sid, f"S-{i + 1:04d}", prop, f"{42000000000 + i * 17}", source_types[i % 3], "", "",
                counties[i % 6], f"{counties[(i + 2) % 6]} pagasts", supplier, department, START, END, 0, 0, START,
                START, 0)
        logyards = []
        for k in range(1 + (i % 2)):
            lid = hid("logyard", f"{i}-{k}")
            logyards.append(lid)
            out.row("source_logyards", lid, f"Krautuve {i + 1}-{k + 1}", '{"lat":57.1,"lng":25.2}', sid, "", "null",
                    START, START, 0, f"K{i + 1}{k}")
        specs = []
        for k in range(6):
            spid = hid("specification", f"{i}-{k}")
            attr = attributes[(i * 7 + k * 3) % len(attributes)]
            specs.append((spid, attr))
            out.row("source_specifications", spid, sid, attr, "", START, START, 0)
        numbers = []
        for k in range(3 + (i * 5 + 3) % 6):  # 3..8, 5.5 on average
            number = f"25LV{hashlib.md5(f'eudr{i}-{k}'.encode()).hexdigest()[:8].upper()}"
            numbers.append(number)
            amount = 0.0 if (i + k) % 97 == 0 else float(200 + (i * 31 + k * 17) % 2800)
            out.row("source_eudr_codes", hid("source_eudr", f"{i}-{k}"), sid, number, amount,
                    EUDR_FROM - DAY * 30 + k * DAY, EUDR_FROM, 1 if (i + k) % 53 == 0 else 0)
            eudr_rows += 1
        sources.append((sid, logyards, specs, numbers, supplier, department, prop))
    # Busy sources first: one takes about 9 % of the loads.
    source_weights = list(accumulate(1.0 / (k + 1) ** 0.85 for k in range(n_sources)))

    # ---- destinations, their clients, warehouses
    out.table("destinations", ["id", "name", "address", "working_days", "location", "printables", "waypoints",
                               "kpdc", "shared", "created_at", "updated_at", "deleted_at"])
    out.table("destination_clients", ["id", "destination_id", "client_id", "department_id", "notes", "warehouse",
                                      "count_incoming_wood", "created_at", "updated_at", "deleted_at"])
    mills = []  # (id, [consumer ids])
    warehouses = []  # (id, [(client, counts incoming)])
    for i in range(50):
        did = hid("destination", i)
        is_warehouse = i >= 40
        name = f"Noliktava {i - 39}" if is_warehouse else f"Zāģētava {i + 1}"
        out.row("destinations", did, name, f"Ceļš {i + 1}", '["1","2","3","4","5"]', '{"lat":56.9,"lng":24.1}',
                '{"support":true}', "null", 0, 0, START, START, 0)
        if is_warehouse:
            w = i - 40
            links = []
            for k in range(4):
                client = warehouse_clients[w * 4 + k]
                counts = (w + k) % 2 == 0
                links.append((client, counts))
                out.row("destination_clients", hid("dc", f"{i}-{k}"), did, client, departments[(w + k) % 10], "", 1,
                        counts, START, START, 0)
            warehouses.append((did, links))
        else:
            buyers = [consumers[(i * 7 + k) % len(consumers)] for k in range(1 + i % 3)]
            for k, b in enumerate(buyers):
                out.row("destination_clients", hid("dc", f"{i}-{k}"), did, b, departments[i % 10], "", 0, 0, START,
                        START, 0)
            mills.append((did, buyers))
    mill_weights = list(accumulate(1.0 / (k + 1) ** 0.7 for k in range(len(mills))))

    # ---- cars, rates
    out.table("transporter_cars", ["id", "client_id", "license_plate", "weight", "crane", "kpdc_id", "created_at",
                                   "updated_at", "deleted_at"])
    cars = []
    for i in range(200):
        cid = hid("car", i)
        cars.append((cid, transporters[i % len(transporters)], f"{chr(65 + i % 26)}{chr(65 + i // 26 % 26)}-{1000 + i}"))
        out.row("transporter_cars", cid, cars[-1][1], cars[-1][2], 40000, i % 3 == 0, 0, START, START, 0)
    out.table("rates", ["id", "rate_type", "name", "hourly_rate", "created_at", "updated_at", "deleted_at"])
    rates = [hid("rate", i) for i in range(5)]
    for i, rid in enumerate(rates):
        out.row("rates", rid, "standard", f"Tarifs {i + 1}", 55.0 + i * 5, START, START, 0)

    # ---- peers' reference rows in the mirror tables
    out.table("shared_clients", ["id", "name", "reg_no", "e_invoice", "federation_id", "federation_name",
                                 "created_at", "updated_at", "deleted_at"])
    out.table("shared_sources", ["id", "code", "property", "cadastre_nr", "source_type_id", "supplier_id",
                                 "department_id", "federation_id", "federation_name", "created_at", "updated_at",
                                 "deleted_at"])
    out.table("shared_source_logyards", ["id", "name", "location", "source_id", "driver_notes", "waypoints",
                                         "federation_id", "federation_name", "created_at", "updated_at",
                                         "deleted_at"])
    out.table("shared_source_specifications", ["id", "source_id", "attributes_id", "description", "federation_id",
                                               "federation_name", "created_at", "updated_at", "deleted_at"])
    out.table("shared_rates", ["id", "rate_type", "name", "hourly_rate", "federation_id", "federation_name",
                               "created_at", "updated_at", "deleted_at"])
    peer_refs = []
    for p, (fid, fname) in enumerate(PEERS):
        pconsumers = [hid(f"pclient{p}", k) for k in range(20)]
        for k, c in enumerate(pconsumers):
            out.row("shared_clients", c, f"Partnera klients {p}-{k}", f"P{p}{k:05d}", k % 2, fid, fname, START, START,
                    0)
        plogyards = []
        for k in range(30):
            psid, plid = hid(f"psource{p}", k), hid(f"plogyard{p}", k)
            out.row("shared_sources", psid, f"PS-{k}", f"Partnera īpašums {k}", f"99{p}{k:05d}", source_types[0], "",
                    "", fid, fname, START, START, 0)
            out.row("shared_source_logyards", plid, f"Partnera krautuve {k}", "{}", psid, "", "null", fid, fname,
                    START, START, 0)
            pspecs = []
            for j in range(3):
                pspid = hid(f"pspec{p}", f"{k}-{j}")
                pspecs.append((pspid, attributes[(k + j * 11) % len(attributes)]))
                out.row("shared_source_specifications", pspid, psid, pspecs[-1][1], "", fid, fname, START, START, 0)
            plogyards.append((plid, pspecs))
        prate = hid(f"prate{p}", 0)
        out.row("shared_rates", prate, "standard", "Partnera tarifs", 60.0, fid, fname, START, START, 0)
        peer_refs.append((fid, fname, pconsumers, plogyards, prate))

    # ---- routes, cargo, lines, feedback, and their mirror twins
    out.table("routes", ["id", "car_id", "rate_id", "number", "date", "notes", "driver_notes", "available",
                         "completed", "canceled", "correction_requred", "route", "waypoints", "base_price",
                         "price_per_km_empty", "price_per_km_loaded", "price", "price_change", "fuel_price",
                         "transporter_id", "driver_id", "trailer", "trailer_id", "sorting_minutes", "idling_minutes",
                         "transfer_minutes", "loading_minutes", "fotoweb_minutes", "distance_total", "distance_empty",
                         "distance_loaded", "user_id", "created_at", "updated_at", "deleted_at", "closed_at",
                         "draft"])
    cargo_cols = ["id", "route_id", "logyard_id", "warehouse_id", "destination_id", "consumer_id",
                  "warehouse_client_id", "invoice_nr", "parent_invoice", "date", "fotoweb", "created_at",
                  "updated_at", "deleted_at"]
    line_cols = ["id", "cargo_id", "specification_id", "attribute_id", "amount", "amount_loaded", "amount_accepted",
                 "price", "created_at", "updated_at", "deleted_at"]
    feedback_cols = ["id", "cargo_id", "status", "tdu_name", "tdu_id", "kva_ids", "pf_id", "certificates",
                     "eudr_ids", "created_at", "updated_at", "deleted_at", "measuring_ticket_date", "closed_at",
                     "invoice_snapshot"]
    out.table("route_cargo", cargo_cols)
    out.table("route_cargo_assortments", line_cols)
    out.table("route_cargo_feedback", feedback_cols)
    out.table("shared_routes", ["id", "car_id", "rate_id", "number", "date", "notes", "driver_notes", "completed",
                                "route", "waypoints", "price", "distance_loaded", "transporter_id", "driver_id",
                                "federation_id", "federation_name", "created_at", "updated_at", "deleted_at"])
    out.table("shared_route_cargo", cargo_cols[:11] + ["federation_id", "federation_name"] + cargo_cols[11:])
    out.table("shared_route_cargo_assortments",
              line_cols[:8] + ["federation_id", "federation_name"] + line_cols[8:])
    out.table("shared_route_cargo_feedback",
              ["id", "cargo_id", "status", "tdu_id", "kva_ids", "certificates", "eudr_ids", "invoice_snapshot",
               "federation_id", "federation_name", "connected_federation_id", "created_at", "updated_at",
               "deleted_at", "measuring_ticket_date", "closed_at"])

    def party(client_index, role):
        return {"id": clients[client_index], "name": f"Klients {client_index + 1} SIA", "company_type": "",
                "company_type_name": "SIA", "vat_nr": f"LV4000{client_index:07d}", "reg_no": f"4000{client_index:07d}",
                "line1": f"Priežu iela {client_index % 90 + 1}", "line2": "", "city": "Rīga", "zip_code": "LV-1010",
                "state": "", "country": "LV", "bank_id": "HABALV22", "bank_name": "Swedbank", "bank_code": "HABALV22",
                "account": f"LV80HABA{client_index:013d}", "global_id": ""}

    client_index = {c: i for i, c in enumerate(clients)}

    def snapshot(source, logyard_name, destination_name, car, driver_index, hourly, date):
        sid, _, _, _, supplier, department, prop = source
        snap = {
            "sender": party(client_index[supplier], "sender"),
            "recipient": party(client_index[consumers[date % len(consumers)]], "recipient"),
            "carrier": party(client_index[car[1]], "carrier"),
            "subcontractor": {k: "" for k in party(0, "")},
            "is_self_shipment": False,
            "department": {"name": f"Nodaļa {departments.index(department) + 1}", "payment_order": "30 dienas",
                           "invoice_footer": "Paldies par sadarbību"},
            "car_license_plate": car[2],
            "driver_name": f"{first[driver_index % 8]} {last[driver_index // 8 % 8]}",
            "loading_address": f"{prop}, {counties[date % 6]} novads",
            "loading_place_code": "K1",
            "destination_name": destination_name,
            "logyard_name": logyard_name,
            "cadastre_nr": "42000000017",
            "supplier_name": f"Klients {client_index[supplier] + 1} SIA",
            "supplier_reg_nr": f"4000{client_index[supplier]:07d}",
            "source_licenses": [{"license_nr": f"L-{date % 100000}", "date_from": date - 200 * DAY,
                                 "date_to": date + 100 * DAY}],
            "hourly_rate": hourly,
        }
        return json.dumps(snap, ensure_ascii=False, separators=(",", ":"))

    geometry_alphabet = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789_@?~"

    def geometry(n):
        return "".join(rnd.choice(geometry_alphabet) for _ in range(n))

    n_routes = max(1, int(round(200000 * scale)))
    span = END - START
    cargo_n = line_n = feedback_n = 0
    warehouse_stock = {}  # (warehouse, client) -> {attribute: amount} delivered so far, to send out
    wh_weights = list(accumulate(1.0 / (k + 1) ** 0.5 for k in range(40)))
    wh_pairs = [(w[0], c, counts) for w in warehouses for (c, counts) in w[1]]
    # The stored route: the routing service's answer, a polyline and its summary.
    geometry_cache = [json.dumps({"polyline": geometry(1600), "summary": {"length": 120000 + k, "duration": 7200}})
                      for k in range(64)]

    for i in range(n_routes):
        created = START + int((i + rnd.random()) * span / n_routes)
        rid = hid("route", i)
        car = cars[rnd.randrange(len(cars))]
        driver_index = rnd.randrange(len(drivers))
        rate = rates[rnd.randrange(len(rates))]
        age = END - created
        completed = age > 3 * DAY
        deleted = rnd.random() < 0.005
        day = created - created % DAY
        t = created % DAY
        number = f"{_ymd(created)}-{i % 9000 + 1:04d}"
        n_cargo = rnd.choice((1, 2, 2, 3, 3, 4))
        kind = rnd.random()
        source = sources[rnd.choices(range(n_sources), cum_weights=source_weights)[0]]
        waypoints = []
        cargo_specs = []
        for k in range(n_cargo):
            if kind < 0.08:
                # Delivered to a warehouse client.
                pair = wh_pairs[rnd.choices(range(len(wh_pairs)), cum_weights=wh_weights)[0]]
                cargo_specs.append(("to_warehouse", source, pair))
            elif kind < 0.12:
                pair = wh_pairs[rnd.choices(range(len(wh_pairs)), cum_weights=wh_weights)[0]]
                cargo_specs.append(("from_warehouse", None, pair))
            else:
                cargo_specs.append(("mill", source, mills[rnd.choices(range(len(mills)), cum_weights=mill_weights)[0]]))
        logyard = source[1][rnd.randrange(len(source[1]))]
        waypoints.append({"properties": {"name": "Krautuve"}, "loading_places": {"id": logyard}})
        waypoints.append({"properties": {"name": "Pauze"}})
        first_dest = cargo_specs[0][2][0]
        waypoints.append({"properties": {"name": "Galamērķis"}, "destinations": {"id": first_dest}})
        closed = completed and age > 60 * DAY
        distance_loaded = r2(20 + rnd.random() * 150)
        distance_empty = r2(10 + rnd.random() * 100)
        price = r2(150 + distance_loaded * 2.1)
        out.row("routes", rid, car[0], rate, number, created, "Piezīmes par maršrutu", "", 0, completed, 0, 0,
                geometry_cache[i % 64], json.dumps(waypoints, ensure_ascii=False), r2(price * 0.9), 1.1, 1.6, price,
                0, 1.55, car[1], drivers[driver_index], 0, "", 30.0, 15.0, 0.0, 20.0, 0.0,
                r2(distance_loaded + distance_empty), distance_empty, distance_loaded, "benchadmin", created,
                created + 3600, created + DAY if deleted else 0, created + 61 * DAY if closed else 0, 0)
        for k, (what, src, target) in enumerate(cargo_specs):
            cid = hid("cargo", cargo_n)
            date = created + 3600 * (k + 1)
            cargo_deleted = deleted or rnd.random() < 0.005
            warehouse_id = warehouse_client = ""
            if what == "mill":
                destination, consumer = target[0], target[1][rnd.randrange(len(target[1]))]
                logyard_id = src[1][rnd.randrange(len(src[1]))]
            elif what == "to_warehouse":
                destination, consumer = target[0], target[1]
                logyard_id = src[1][rnd.randrange(len(src[1]))]
            else:
                warehouse_id, warehouse_client = target[0], target[1]
                logyard_id = "warehouse"
                m = mills[rnd.randrange(len(mills))]
                destination, consumer = m[0], m[1][0]
            invoice = f"AB{cargo_n + 1000000:07d}"
            row = (cid, rid, logyard_id, warehouse_id, destination, consumer, warehouse_client, invoice, "", date,
                   0, created, created + 3600)
            d_at = created + DAY if cargo_deleted else 0
            out.row("route_cargo", *row, d_at)
            out.row("shared_route_cargo", *row[:11], HOME, COMPANY_NAME, *row[11:], d_at)
            cargo_n += 1
            # Feedback: most loads of completed routes; the last 40 days not all accepted.
            has_feedback = completed and rnd.random() < 0.991
            status = 2
            if has_feedback and age < 40 * DAY:
                status = rnd.choices((0, 1, 2), (15, 10, 75))[0]
            n_lines = rnd.choice((1, 2, 2, 2, 3))
            for j in range(n_lines):
                lid = hid("line", line_n)
                line_n += 1
                if what == "from_warehouse":
                    spec, attr = "warehouse", attributes[rnd.randrange(len(attributes))]
                else:
                    spec, attr = src[2][rnd.randrange(len(src[2]))]
                amount = r2(8 + rnd.random() * 22)
                if what == "from_warehouse":
                    amount = r2(amount * 0.4)
                loaded = r2(amount * (0.95 + rnd.random() * 0.1)) if completed else -1.0
                accepted = round(loaded * (0.97 + rnd.random() * 0.06), 3) if has_feedback and status == 2 else -1.0
                # A line taken off a live cargo leaves the others: a cargo keeps its first line.
                line_deleted = d_at or (created + 2 * DAY if j > 0 and rnd.random() < 0.005 else 0)
                lrow = (lid, cid, spec, attr, amount, loaded, accepted, 0.0, created, created + 3600)
                out.row("route_cargo_assortments", *lrow, line_deleted)
                out.row("shared_route_cargo_assortments", *lrow[:8], HOME, COMPANY_NAME, *lrow[8:], line_deleted)
            if not has_feedback:
                continue
            eudr = None
            if date >= EUDR_FROM and src is not None:
                numbers = src[3]
                pick = rnd.random()
                if pick < 0.80:
                    chosen = [numbers[rnd.randrange(len(numbers))]]
                elif pick < 0.92:
                    chosen = rnd.sample(numbers, 2)
                else:
                    chosen = []
                variants = []
                for n in chosen:
                    v = rnd.random()
                    variants.append(n.lower() if v < 0.04 else (" " + n + " " if v < 0.06 else n))
                eudr = json.dumps(variants)
            elif rnd.random() < 0.3:
                eudr = "[]"
            mdate = date + DAY if status else None
            fb_created = date + DAY // 2
            if rnd.random() < 0.002:
                out.row("route_cargo_feedback", hid("feedback-aside", cargo_n), cid, 0, None, "TDU-0", "[]", None,
                        "[]", None, fb_created - 3600, fb_created - 3600, 1, None, None, None)
            logyard_name = "Noliktava" if what == "from_warehouse" else "Krautuve"
            snap = snapshot(src or source, logyard_name, f"Galamērķis {destination[:4]}", car, driver_index,
                            55.0, date)
            out.row("route_cargo_feedback", hid("feedback", cargo_n), cid, status, "TDU", f"TDU-{cargo_n}",
                    json.dumps([f"KVA{cargo_n % 100000:05d}"]), f"PF{cargo_n}", '["FSC-C012345"]', eudr,
                    fb_created, fb_created + DAY, d_at, mdate, mdate if status == 2 else None, snap)
            feedback_n += 1

    # Peers' routes delivered to this company's destinations, with feedback
    # connected to this server.
    n_peer = max(1, int(round(2000 * scale)))
    pcargo_n = 0
    for p, (fid, fname, pconsumers, plogyards, prate) in enumerate(peer_refs):
        for i in range(n_peer):
            created = START + int((i + rnd.random()) * span / n_peer)
            prid = hid(f"proute{p}", i)
            out.row("shared_routes", prid, hid(f"pcar{p}", i % 20), prate, f"{_ymd(created)}-{i % 9000 + 1:04d}",
                    created, "", "", 1, "null", "null", 300.0, 80.0, hid(f"ptransporter{p}", 0),
                    hid(f"pdriver{p}", i % 10), fid, fname, created, created, 0)
            for k in range(2):
                pcid = hid(f"pcargo{p}", pcargo_n)
                pcargo_n += 1
                plid, pspecs = plogyards[rnd.randrange(len(plogyards))]
                mill = mills[rnd.randrange(len(mills))]
                date = created + 3600 * (k + 1)
                out.row("shared_route_cargo", pcid, prid, plid, "", mill[0], pconsumers[rnd.randrange(20)], "",
                        f"P{p}{pcargo_n:07d}", "", date, 0, fid, fname, created, created, 0)
                for j in range(2):
                    spec, attr = pspecs[rnd.randrange(len(pspecs))]
                    amount = r2(8 + rnd.random() * 22)
                    loaded = r2(amount * 1.01)
                    out.row("shared_route_cargo_assortments", hid(f"pline{p}", f"{pcargo_n}-{j}"), pcid, spec, attr,
                            amount, loaded, round(loaded * 0.99, 3), 0.0, fid, fname, created, created, 0)
                eudr = None
                if date >= EUDR_FROM:
                    src = sources[rnd.randrange(n_sources)]
                    eudr = json.dumps([src[3][0]]) if rnd.random() < 0.5 else json.dumps([f"25PEER{p}{k}"])
                out.row("shared_route_cargo_feedback", hid(f"pfeedback{p}", pcargo_n), pcid, 2, f"PTDU-{pcargo_n}",
                        "[]", "[]", eudr, None, fid, fname, HOME, date + DAY, date + DAY, 0, date + DAY, date + DAY)

    # ---- warehouse invoices, their lines and EUDR numbers
    out.table("warehouse_invoices", ["id", "warehouse_id", "client_id", "invoice_nr", "incoming", "date",
                                     "seller_id", "created_at", "updated_at", "deleted_at"])
    out.table("warehouse_forwards", ["id", "warehouse_id", "client_id", "warehouse_invoice_id", "attribute_id",
                                     "amount", "price", "notes", "created_by", "route_cargo_id", "created_at",
                                     "updated_at", "deleted_at"])
    out.table("warehouse_eudr_codes", ["id", "warehouse_id", "client_id", "warehouse_invoice_id", "eudr_nr",
                                       "eudr_amount", "is_active", "created_at", "updated_at", "deleted_at"])
    per_pair = max(1, int(round(25 * scale)))
    for w, c, _ in wh_pairs:
        for k in range(per_pair):
            iid = hid("winvoice", f"{w}-{c}-{k}")
            created = START + int((k + rnd.random()) * span / per_pair)
            deleted = created + DAY if k % 37 == 5 else 0
            out.row("warehouse_invoices", iid, w, c, f"WI-{k + 1}", 1, created, "Pārdevējs SIA", created, created,
                    deleted)
            total = 0.0
            for j in range(4):
                amount = r2(20 + rnd.random() * 80)
                total += amount
                text = f"{amount}".replace(".", ",") if j == 3 else f"{amount}"
                out.row("warehouse_forwards", hid("wline", f"{iid}-{j}"), w, c, iid,
                        attributes[rnd.randrange(len(attributes))], text, "31.5", "", "benchadmin", "", created,
                        created, deleted)
            if created >= EUDR_FROM - 200 * DAY:
                out.row("warehouse_eudr_codes", hid("weudr", iid), w, c, iid,
                        f"25WH{hashlib.md5(iid.encode()).hexdigest()[:8].upper()}", r2(total),
                        1 if k == per_pair - 1 else 0, created, created, deleted)

    out.close()
    print(f"routes {n_routes}, cargo {cargo_n}, lines {line_n}, feedback {feedback_n}, "
          f"peer cargo {pcargo_n}, source EUDR codes {eudr_rows}")


def _ymd(t):
    import time
    return time.strftime("%Y%m%d", time.gmtime(t))


if __name__ == "__main__":
    main()
