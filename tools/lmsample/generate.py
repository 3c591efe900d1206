#!/usr/bin/env python3
"""Synthetic land-survey GeoPackages, one per collection and municipality, in the layer
layouts the program's GeoPackage reader expects (tables, columns and geometry encodings of
lantmateriet/gpkg/layers.cpp).

    generate.py --out DIR [--kommuner 0114,0180,1480] [--rows 200] [--collections ...]
                [--rows-for COLLECTION=N ...] [--vertices 5] [--change F] [--remove F]
                [--zip] [--seed 1]

writes DIR/<collection>/<collection>_kn<code>.gpkg for every collection and municipality and,
with --zip, the archive DIR/<collection>/<collection>_kn<code>.zip next to each GeoPackage and
the catalogue listing DIR/catalogue.json that serve.py publishes.

Rows are produced by generators and written in batches inside one transaction, so a file of
millions of rows (--rows) needs no more memory than one batch. --vertices gives building and
parcel outlines that many points (5: a closed square). --change and --remove make a later
edition of the same files: about that fraction of the rows carries other content, another
such fraction is left out, and every other row is the same as without them (the import
benchmark, bench/run_lm_bench.sh, loads both editions). Only the standard library is
used. The data is invented: names, identities and geometry follow the shape of the real
datasets but describe nothing real (the municipality codes and names are the public ones).
"""

import argparse
import datetime
import hashlib
import json
import math
import os
import random
import sqlite3
import struct
import sys
import uuid
import zipfile

COLLECTIONS = ["belagenhetsadresser", "byggnader", "fastighetsindelning", "ortnamn",
               "kommun-lan-rike"]

# Public municipality codes with their names and a point near their centre (SWEREF 99 TM).
KOMMUNER = {
    "0114": ("Upplands Väsby", "01", "Stockholms län", 664000.0, 6599000.0),
    "0180": ("Stockholm", "01", "Stockholms län", 674000.0, 6580000.0),
    "0380": ("Uppsala", "03", "Uppsala län", 648000.0, 6640000.0),
    "1280": ("Malmö", "12", "Skåne län", 374000.0, 6164000.0),
    "1480": ("Göteborg", "14", "Västra Götalands län", 319000.0, 6400000.0),
    "2480": ("Umeå", "24", "Västerbottens län", 758000.0, 7087000.0),
}

TITLES = {
    "belagenhetsadresser": "Belägenhetsadresser",
    "byggnader": "Byggnader",
    "fastighetsindelning": "Fastighetsindelning",
    "ortnamn": "Ortnamn",
    "kommun-lan-rike": "Kommun, län och rike",
}

BATCH = 5000
SRS = 3006

STREETS = ["Storgatan", "Kyrkvägen", "Skolgatan", "Björkvägen", "Ängsvägen", "Sjövägen",
           "Tallstigen", "Parkgatan", "Åsvägen", "Industrivägen"]
PURPOSES = ["Bostad; Småhus friliggande", "Bostad; Flerfamiljshus", "Ekonomibyggnad; Komplementbyggnad",
            "Verksamhet; Kontor", "Samhällsfunktion; Skola"]
PLACE_KINDS = ["BEBYGG", "BEBYGGO", "TERRÄNG", "VATTEN", "GÅRD"]


# ---- geometry ---------------------------------------------------------------------------

def gpb(wkb, envelope=None):
    """GeoPackage binary: "GP", version 0, flags (little-endian header, envelope code), SRS id,
    the envelope (minx, maxx, miny, maxy) when given, then the WKB."""
    code = 1 if envelope else 0
    flags = (code << 1) | 1
    head = b"GP" + bytes([0, flags]) + struct.pack("<i", SRS)
    if envelope:
        head += struct.pack("<4d", *envelope)
    return head + wkb


def wkb_point(x, y):
    return struct.pack("<BIdd", 1, 1, x, y)


def wkb_multipolygon(polygons):
    out = struct.pack("<BII", 1, 6, len(polygons))
    for rings in polygons:
        out += struct.pack("<BII", 1, 3, len(rings))
        for ring in rings:
            out += struct.pack("<I", len(ring))
            for x, y in ring:
                out += struct.pack("<dd", x, y)
    return out


def square(x, y, w, h):
    return [(x, y), (x + w, y), (x + w, y + h), (x, y + h), (x, y)]


def envelope_of(ring):
    xs = [p[0] for p in ring]
    ys = [p[1] for p in ring]
    return (min(xs), max(xs), min(ys), max(ys))


def outline(x, y, w, h, points):
    """A closed ring of `points` points in the w x h box at (x, y): the box itself for 5."""
    if points <= 5:
        return square(x, y, w, h)
    ring = []
    for k in range(points - 1):
        a = 2 * math.pi * k / (points - 1)
        ring.append((round(x + w / 2 * (1 + math.cos(a)), 3),
                     round(y + h / 2 * (1 + math.sin(a)), 3)))
    return ring + [ring[0]]


class Edition:
    """Which rows of a later edition changed or are gone: every round(1/fraction)-th row."""

    def __init__(self, change=0.0, remove=0.0, vertices=5):
        self.vertices = vertices
        self._change = round(1 / change) if change > 0 else 0
        self._remove = round(1 / remove) if remove > 0 else 0

    def removed(self, i):
        return self._remove > 0 and i % self._remove == self._remove // 2

    def changed(self, i):
        return self._change > 0 and i % self._change == 0 and not self.removed(i)


def grid(i, cx, cy, step):
    """The i-th cell of a square spiral-free grid around a centre, 80 cells a row."""
    return cx + (i % 80 - 40) * step, cy + (i // 80 - 40) * step


# ---- layers -----------------------------------------------------------------------------

def stable_uuid(*parts):
    return str(uuid.UUID(hashlib.md5("/".join(parts).encode()).hexdigest()))


def timestamp(rng):
    d = datetime.datetime(2015, 1, 1, tzinfo=datetime.timezone.utc) + datetime.timedelta(
        seconds=rng.randrange(0, 9 * 365 * 86400))
    return d.strftime("%Y-%m-%dT%H:%M:%S.%f")[:-3] + "Z"


def address_layer(kod, rows, rng, ed):
    name, lan, _, cx, cy = KOMMUNER[kod]
    cols = [("fid", "INTEGER"), ("adressplatspunkt", "POINT"),
            ("belagenhetsadress_objektidentitet", "TEXT"), ("versiongiltigfran", "DATETIME"),
            ("adressplatsnummer", "TEXT"), ("statusforbelagenhetsadress", "TEXT"),
            ("bokstavstillagg", "TEXT"), ("lagestillagg", "TEXT"),
            ("lagestillaggsnummer", "INTEGER"), ("adressplatstyp", "TEXT"),
            ("insamlingslage", "TEXT"), ("avvikerfranstandarden", "BOOLEAN"),
            ("avvikandeadressplatsbeteckning", "TEXT"), ("postnummer", "INTEGER")]
    cols += [(c, "TEXT") for c in [
        "postort", "popularnamn", "anlaggningstyp", "anlaggningstext", "distriktskod",
        "distriktsnamn", "lanskod", "kommunkod", "kommunnamn", "kommundel_faststalltnamn",
        "adressomrade_faststalltnamn", "adressomradestyp", "gardsadressomrade_faststalltnamn",
        "registerenhetsreferens_objektidentitet"]]

    def rows_of():
        for i in range(rows):
            x, y = grid(i, cx, cy, 25.0)
            street = STREETS[i % len(STREETS)]
            yield (i + 1, gpb(wkb_point(x, y)), stable_uuid("adr", kod, str(i)), timestamp(rng),
                   str(i // len(STREETS) + 1), "Gällande", "A" if i % 7 == 0 else None, None,
                   None, "Gatuadressplats", "Byggnad", 0, None, 10000 + int(kod) * 10 + i % 10,
                   name.upper() + (" C" if ed.changed(i) else ""), None, None, None, "2" + kod,
                   name, lan, kod, name, None,
                   street, "Gatuadressområde", None, stable_uuid("fast", kod, str(i % 50)))
    return "belagenhetsadress", "adressplatspunkt", "POINT", cols, rows_of


def building_layer(kod, rows, rng, ed):
    _, _, _, cx, cy = KOMMUNER[kod]
    cols = [("fid", "INTEGER"), ("geometri", "MULTIPOLYGON"), ("objektidentitet", "TEXT"),
            ("versiongiltigfran", "DATETIME"), ("lagesosakerhetplan", "REAL"),
            ("lagesosakerhethojd", "REAL"), ("ursprunglig_organisation", "TEXT"),
            ("objektversion", "INTEGER"), ("objekttypnr", "INTEGER"), ("objekttyp", "TEXT"),
            ("insamlingslage", "TEXT"), ("byggnadsnamn1", "TEXT"), ("byggnadsnamn2", "TEXT"),
            ("byggnadsnamn3", "TEXT"), ("husnummer", "INTEGER"), ("huvudbyggnad", "TEXT"),
            ("andamal1", "TEXT"), ("andamal2", "TEXT"), ("andamal3", "TEXT"),
            ("andamal4", "TEXT"), ("andamal5", "TEXT")]

    def rows_of():
        for i in range(rows):
            x, y = grid(i, cx, cy, 30.0)
            ring = outline(x, y, 8.0 + i % 5, 10.0 + i % 3, ed.vertices)
            purpose = PURPOSES[i % len(PURPOSES)]
            yield (i + 1, gpb(wkb_multipolygon([[ring]]), envelope_of(ring)),
                   stable_uuid("byg", kod, str(i)), timestamp(rng), 0.5, 2.5, "Lantmäteriet",
                   1 + i % 3 + (1 if ed.changed(i) else 0), 1, purpose.split(";")[0], "Takkant",
                   "Skolan" if purpose.startswith("Samhälls") else None, None, None,
                   1 + i % 4, "Ja" if i % 3 else "Nej", purpose, None, None, None, None)
    return "byggnad", "geometri", "MULTIPOLYGON", cols, rows_of


def property_layer(kod, rows, rng, ed):
    name, lan, _, cx, cy = KOMMUNER[kod]
    cols = [("fid", "INTEGER"), ("geom", "MULTIPOLYGON"), ("objektidentitet", "TEXT"),
            ("registerenhetsreferens", "TEXT"), ("objekttyp", "TEXT"),
            ("senastandrad", "DATETIME"), ("lanskod", "TEXT"), ("kommunkod", "TEXT"),
            ("kommunnamn", "TEXT"), ("trakt", "TEXT"), ("block", "TEXT"), ("enhet", "INTEGER"),
            ("omradesnummer", "INTEGER"), ("samjelittera", "TEXT"), ("osakertlage", "BOOLEAN"),
            ("etikett", "TEXT")]

    def rows_of():
        for i in range(rows):
            x, y = grid(i, cx, cy, 40.0)
            outer = outline(x, y, 40.0, 40.0, ed.vertices)
            rings = [outer]
            if i % 10 == 0:
                rings.append(square(x + 10, y + 10, 5.0, 5.0))
            trakt = STREETS[i % len(STREETS)].replace("gatan", "").replace("vägen", "")
            block = str(1 + i // 100)
            enhet = 1 + i % 100
            yield (i + 1, gpb(wkb_multipolygon([rings]), envelope_of(outer)),
                   stable_uuid("omr", kod, str(i)), stable_uuid("fast", kod, str(i)),
                   "Fastighet", timestamp(rng), lan, kod, name, trakt.upper(), block, enhet, 1,
                   None, 0, f"{trakt.upper()} {block}:{enhet}" + (" (ny)" if ed.changed(i) else ""))
    return "registerenhetsomradesyta", "geom", "MULTIPOLYGON", cols, rows_of


def placename_layer(kod, rows, rng, ed):
    name, lan, _, cx, cy = KOMMUNER[kod]
    cols = [("fid", "INTEGER"), ("geom", "POINT"), ("ortnamn", "TEXT"), ("kvartsruta", "TEXT"),
            ("nkoordinat", "INTEGER"), ("ekoordinat", "INTEGER"), ("lanskod", "TEXT"),
            ("kommunkod", "TEXT"), ("detaljtyp", "TEXT"), ("sprak", "TEXT"),
            ("lopnummer", "REAL"), ("sockenstadkod", "TEXT"), ("sockenstadnamn", "TEXT")]

    def rows_of():
        for i in range(rows):
            x, y = grid(i, cx, cy, 200.0)
            yield (i + 1, gpb(wkb_point(x, y)),
                   f"{STREETS[i % len(STREETS)][:-5]}by {i}" + (" (ny)" if ed.changed(i) else ""),
                   f"{int(y) // 1000}{int(x) // 1000}", int(y), int(x), lan, kod,
                   PLACE_KINDS[i % len(PLACE_KINDS)], "sv", float(i + 1), "2" + kod, name)
    return "ortnamn", "geom", "POINT", cols, rows_of


def admin_layers(kod, rows, rng, ed):
    name, lan, lan_name, cx, cy = KOMMUNER[kod]

    def columns(codes):
        c = [("id", "INTEGER"), ("geometri", "MULTIPOLYGON"), ("objektidentitet", "TEXT"),
             ("objektversion", "INTEGER"), ("versiongiltigfran", "DATETIME"),
             ("versiongiltigtill", "DATETIME"), ("objekttyp", "TEXT"), ("enhetstyp", "TEXT"),
             ("gransstatus", "TEXT")]
        c += [(x, "TEXT") for x in codes]
        c += [("hogstaforvaltningsniva", "TEXT"), ("beslutatnamn", "TEXT"),
              ("namnkortform", "TEXT"), ("landareal_varde", "INTEGER"),
              ("vattenareal_varde", "INTEGER"), ("totalareal_varde", "INTEGER"),
              ("referensdatumfran", "DATE"), ("referensdatumtill", "DATE")]
        return c

    # A county and the country look the same from every municipality's file: their outlines
    # are centred on the county's first municipality and on a fixed point, not on this one.
    lan_cx, lan_cy = next((k[3], k[4]) for k in KOMMUNER.values() if k[1] == lan)

    def unit(size, ident, version_from, centre=(cx, cy)):
        ring = square(centre[0] - size, centre[1] - size, 2 * size, 2 * size)
        return (gpb(wkb_multipolygon([[ring]]), envelope_of(ring)), ident, 1, version_from,
                None)

    version_from = "2024-01-01T00:00:00.000Z"

    def kommun_rows():
        g = unit(20000.0, stable_uuid("kommun", kod), version_from)
        yield (1,) + g + ("Kommun", "Primärkommun", "Fastställd", lan, kod, "SE",
                          "Kommun", f"{name} kommun", name, 180000, 20000, 200000,
                          "2024-01-01", None)

    def lan_rows():
        g = unit(80000.0, stable_uuid("lan", lan), version_from, (lan_cx, lan_cy))
        yield (1,) + g + ("Län", "Län", "Fastställd", lan, chr(ord("A") + int(lan) % 26),
                          "SE", "Region", lan_name, lan_name.replace(" län", ""), 6000000,
                          500000, 6500000, "2024-01-01", None)

    def rike_rows():
        g = unit(600000.0, stable_uuid("rike", "SE"), version_from, (600000.0, 6900000.0))
        yield (1,) + g + ("Rike", "Rike", "Fastställd", "SE", "752", "Stat", "Sverige",
                          "Sverige", 407000000, 40000000, 447000000, "2024-01-01", None)

    return [
        ("kommun", "geometri", "MULTIPOLYGON", columns(["lanskod", "kommunkod", "landskod"]),
         kommun_rows),
        ("lan", "geometri", "MULTIPOLYGON", columns(["lanskod", "lansbokstav", "landskod"]),
         lan_rows),
        ("rike", "geometri", "MULTIPOLYGON",
         columns(["landskod", "nationellidentifieringskod"]), rike_rows),
    ]


LAYERS = {
    "belagenhetsadresser": lambda k, n, r, e: [address_layer(k, n, r, e)],
    "byggnader": lambda k, n, r, e: [building_layer(k, n, r, e)],
    "fastighetsindelning": lambda k, n, r, e: [property_layer(k, n, r, e)],
    "ortnamn": lambda k, n, r, e: [placename_layer(k, n, r, e)],
    "kommun-lan-rike": admin_layers,
}


# ---- files ------------------------------------------------------------------------------

def write_gpkg(path, layers, ed=Edition()):
    tmp = path + ".part"
    if os.path.exists(tmp):
        os.remove(tmp)
    db = sqlite3.connect(tmp)
    db.execute("PRAGMA application_id = 1196444487")  # "GPKG"
    db.execute("PRAGMA user_version = 10300")
    db.execute("PRAGMA journal_mode = OFF")
    db.execute("PRAGMA synchronous = OFF")
    db.executescript("""
        CREATE TABLE gpkg_spatial_ref_sys (srs_name TEXT NOT NULL, srs_id INTEGER PRIMARY KEY,
            organization TEXT NOT NULL, organization_coordsys_id INTEGER NOT NULL,
            definition TEXT NOT NULL, description TEXT);
        CREATE TABLE gpkg_contents (table_name TEXT NOT NULL PRIMARY KEY,
            data_type TEXT NOT NULL, identifier TEXT UNIQUE, description TEXT DEFAULT '',
            last_change DATETIME NOT NULL DEFAULT (strftime('%Y-%m-%dT%H:%M:%fZ','now')),
            min_x DOUBLE, min_y DOUBLE, max_x DOUBLE, max_y DOUBLE, srs_id INTEGER);
        CREATE TABLE gpkg_geometry_columns (table_name TEXT NOT NULL, column_name TEXT NOT NULL,
            geometry_type_name TEXT NOT NULL, srs_id INTEGER NOT NULL, z TINYINT NOT NULL,
            m TINYINT NOT NULL, CONSTRAINT pk_geom_cols PRIMARY KEY (table_name, column_name));
    """)
    db.executemany("INSERT INTO gpkg_spatial_ref_sys VALUES (?, ?, ?, ?, ?, ?)", [
        ("Undefined cartesian SRS", -1, "NONE", -1, "undefined", None),
        ("Undefined geographic SRS", 0, "NONE", 0, "undefined", None),
        ("WGS 84 geodetic", 4326, "EPSG", 4326, "undefined", None),
        ("SWEREF99 TM", SRS, "EPSG", SRS, "undefined", None),
    ])
    for table, geom_col, geom_type, cols, rows_of in layers:
        decl = ", ".join(
            f"{n} {t}" + (" PRIMARY KEY AUTOINCREMENT" if i == 0 else "")
            for i, (n, t) in enumerate(cols))
        db.execute(f"CREATE TABLE {table} ({decl})")
        db.execute("INSERT INTO gpkg_contents (table_name, data_type, identifier, srs_id) "
                   "VALUES (?, 'features', ?, ?)", (table, table, SRS))
        db.execute("INSERT INTO gpkg_geometry_columns VALUES (?, ?, ?, ?, 0, 0)",
                   (table, geom_col, geom_type, SRS))
        insert = f"INSERT INTO {table} VALUES ({', '.join('?' * len(cols))})"
        batch = []
        for row in rows_of():
            if ed.removed(row[0] - 1):  # made all the same, so the rows after it stay alike
                continue
            batch.append(row)
            if len(batch) >= BATCH:
                db.executemany(insert, batch)
                batch.clear()
        if batch:
            db.executemany(insert, batch)
    db.commit()
    db.close()
    os.replace(tmp, path)


def write_zip(gpkg_path, zip_path, entry_name):
    tmp = zip_path + ".part"
    with zipfile.ZipFile(tmp, "w", compression=zipfile.ZIP_DEFLATED, allowZip64=True) as z:
        z.writestr("README.txt", "Synthetic sample data for dorvelanth.\n")
        z.write(gpkg_path, entry_name)
    os.replace(tmp, zip_path)


def main(argv):
    p = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    p.add_argument("--out", required=True, help="output directory")
    p.add_argument("--kommuner", default="0114,0180,1480",
                   help="comma-separated municipality codes (%s)" % ",".join(sorted(KOMMUNER)))
    p.add_argument("--collections", default=",".join(COLLECTIONS),
                   help="comma-separated collection ids")
    p.add_argument("--rows", type=int, default=200, help="rows per layer and municipality")
    p.add_argument("--rows-for", action="append", default=[], metavar="COLLECTION=N",
                   help="rows per municipality of one collection (repeatable)")
    p.add_argument("--vertices", type=int, default=5,
                   help="points of each building and parcel outline (at least 5)")
    p.add_argument("--change", type=float, default=0.0,
                   help="fraction of rows with other content (a later edition)")
    p.add_argument("--remove", type=float, default=0.0,
                   help="fraction of rows left out (a later edition)")
    p.add_argument("--seed", type=int, default=1)
    p.add_argument("--zip", action="store_true",
                   help="also write the archives and catalogue.json for serve.py")
    args = p.parse_args(argv)

    kommuner = [k for k in args.kommuner.split(",") if k]
    collections = [c for c in args.collections.split(",") if c]
    for k in kommuner:
        if k not in KOMMUNER:
            p.error(f"unknown municipality code {k!r}")
    for c in collections:
        if c not in LAYERS:
            p.error(f"unknown collection {c!r}")
    if args.rows < 0:
        p.error("--rows must not be negative")
    rows_for = {}
    for item in args.rows_for:
        c, _, n = item.partition("=")
        if c not in LAYERS or not n.isdigit():
            p.error(f"--rows-for wants COLLECTION=N, not {item!r}")
        rows_for[c] = int(n)
    if args.vertices < 5:
        p.error("--vertices must be at least 5")
    if not (0 <= args.change < 1 and 0 <= args.remove < 1):
        p.error("--change and --remove are fractions below 1")
    ed = Edition(args.change, args.remove, args.vertices)

    catalogue = {"collections": []}
    for c in collections:
        directory = os.path.join(args.out, c)
        os.makedirs(directory, exist_ok=True)
        items = []
        for k in kommuner:
            rng = random.Random(f"{args.seed}/{c}/{k}")
            base = f"{c}_kn{k}"
            gpkg = os.path.join(directory, base + ".gpkg")
            write_gpkg(gpkg, LAYERS[c](k, rows_for.get(c, args.rows), rng, ed), ed)
            if args.zip:
                archive = os.path.join(directory, base + ".zip")
                # The publisher's own entry names differ from the cache names.
                write_zip(gpkg, archive, f"{c}/{k}_{c}.gpkg")
                items.append({"id": k, "title": f"{TITLES[c]} för {KOMMUNER[k][0]} kommun",
                              "lanskod": KOMMUNER[k][1], "file": f"{c}/{base}.zip",
                              "size": os.path.getsize(archive),
                              "updated": "2024-06-01T12:00:00Z"})
            print(f"wrote {gpkg}", flush=True)
        catalogue["collections"].append({"id": c, "title": TITLES[c], "items": items})
    if args.zip:
        with open(os.path.join(args.out, "catalogue.json"), "w", encoding="utf-8") as f:
            json.dump(catalogue, f, ensure_ascii=False, indent=1)
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
