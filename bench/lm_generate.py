#!/usr/bin/env python3
"""Synthetic land-survey GeoPackages shaped like one large municipality, for the importer
benchmark: an address file, a building file (outlines of about --vertices points) and a
parcel file, each written twice, as a first edition (DIR/base/) and as a later edition in
which a fraction of the rows changed and another fraction is gone (DIR/changed/), under the
same file names.

    lm_generate.py --out DIR [--addresses 200000] [--buildings 100000] [--parcels 100000]
                   [--vertices 20] [--change 0.01] [--remove 0.01] [--kommun 0180]

The layer layouts (tables, columns, geometry encodings) are those the program's GeoPackage
reader expects; rows are made from their number, so both editions agree on everything but the
changed and removed rows. Only the standard library is used; rows are written in batches
inside one transaction.
"""

import argparse
import math
import os
import sqlite3
import struct
import sys

SRS = 3006
BATCH = 10000
CX, CY = 674000.0, 6580000.0

STREETS = ["Storgatan", "Kyrkvägen", "Skolgatan", "Björkvägen", "Ängsvägen", "Sjövägen",
           "Tallstigen", "Parkgatan", "Åsvägen", "Industrivägen"]
PURPOSES = ["Bostad; Småhus friliggande", "Bostad; Flerfamiljshus",
            "Ekonomibyggnad; Komplementbyggnad", "Verksamhet; Kontor", "Samhällsfunktion; Skola"]


def key(kind, i):
    # A UUID-shaped text, stable per kind and row number.
    return "%08x-%04x-4%03x-8%03x-%012x" % (i * 2654435761 % 2**32, kind, i % 4096,
                                            (i // 4096) % 4096, i)


def gpb(wkb, env=None):
    flags = ((1 if env else 0) << 1) | 1
    head = b"GP" + bytes([0, flags]) + struct.pack("<i", SRS)
    if env:
        head += struct.pack("<4d", *env)
    return head + wkb


def point(x, y):
    return gpb(struct.pack("<BIdd", 1, 1, x, y))


def multipolygon(rings):
    out = struct.pack("<BIIBII", 1, 6, 1, 1, 3, len(rings))
    xs, ys = [], []
    for ring in rings:
        out += struct.pack("<I", len(ring))
        flat = [c for p in ring for c in p]
        out += struct.pack("<%dd" % len(flat), *flat)
        xs += flat[0::2]
        ys += flat[1::2]
    return gpb(out, (min(xs), max(xs), min(ys), max(ys)))


def outline(x, y, r, n):
    """A closed ring of n points (n-1 corners) around (x, y)."""
    pts = []
    for k in range(n - 1):
        a = 2 * math.pi * k / (n - 1)
        f = 1.0 + 0.15 * ((k * 7) % 5) / 4
        pts.append((round(x + r * f * math.cos(a), 3), round(y + r * f * math.sin(a), 3)))
    pts.append(pts[0])
    return pts


def grid(i, step, width=600):
    return CX + (i % width - width // 2) * step, CY + (i // width - width // 2) * step


def stamp(i):
    return "20%02d-%02d-%02dT%02d:%02d:%02d.000Z" % (15 + i % 9, 1 + i % 12, 1 + i % 28,
                                                    i % 24, i % 60, (i * 7) % 60)


def addresses(kod, n, changed):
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

    def row(i, fid):
        x, y = grid(i, 12.0)
        street = STREETS[i % len(STREETS)]
        return (fid, point(x, y), key(1, i), stamp(i), str(i // len(STREETS) % 300 + 1),
                "Gällande", "A" if i % 7 == 0 else None, None, None, "Gatuadressplats",
                "Byggnad", 0, None, 11120 + i % 90,
                "STOCKHOLM" if i not in changed else "STOCKHOLM C", None, None, None,
                "2" + kod, "Stockholm", "01", kod, "Stockholm", "Innerstaden", street,
                "Gatuadressområde", None, key(3, i % 100000))
    return "belagenhetsadress", "adressplatspunkt", "POINT", cols, row


def buildings(kod, n, changed, vertices):
    cols = [("fid", "INTEGER"), ("geometri", "MULTIPOLYGON"), ("objektidentitet", "TEXT"),
            ("versiongiltigfran", "DATETIME"), ("lagesosakerhetplan", "REAL"),
            ("lagesosakerhethojd", "REAL"), ("ursprunglig_organisation", "TEXT"),
            ("objektversion", "INTEGER"), ("objekttypnr", "INTEGER"), ("objekttyp", "TEXT"),
            ("insamlingslage", "TEXT"), ("byggnadsnamn1", "TEXT"), ("byggnadsnamn2", "TEXT"),
            ("byggnadsnamn3", "TEXT"), ("husnummer", "INTEGER"), ("huvudbyggnad", "TEXT"),
            ("andamal1", "TEXT"), ("andamal2", "TEXT"), ("andamal3", "TEXT"),
            ("andamal4", "TEXT"), ("andamal5", "TEXT")]

    def row(i, fid):
        x, y = grid(i, 17.0)
        purpose = PURPOSES[i % len(PURPOSES)]
        return (fid, multipolygon([outline(x, y, 5.0 + i % 3, vertices)]), key(2, i), stamp(i),
                0.5, 2.5, "Lantmäteriet", 1 + i % 3 + (1 if i in changed else 0), 1,
                purpose.split(";")[0], "Takkant", None, None, None, 1 + i % 4,
                "Ja" if i % 3 else "Nej", purpose, None, None, None, None)
    return "byggnad", "geometri", "MULTIPOLYGON", cols, row


def parcels(kod, n, changed, vertices):
    cols = [("fid", "INTEGER"), ("geom", "MULTIPOLYGON"), ("objektidentitet", "TEXT"),
            ("registerenhetsreferens", "TEXT"), ("objekttyp", "TEXT"),
            ("senastandrad", "DATETIME"), ("lanskod", "TEXT"), ("kommunkod", "TEXT"),
            ("kommunnamn", "TEXT"), ("trakt", "TEXT"), ("block", "TEXT"), ("enhet", "INTEGER"),
            ("omradesnummer", "INTEGER"), ("samjelittera", "TEXT"), ("osakertlage", "BOOLEAN"),
            ("etikett", "TEXT")]

    def row(i, fid):
        x, y = grid(i, 30.0)
        rings = [outline(x, y, 12.0, vertices)]
        if i % 10 == 0:
            rings.append(outline(x, y, 3.0, 5))
        trakt = STREETS[i % len(STREETS)].upper()[:-5]
        block, enhet = str(1 + i // 100 % 500), 1 + i % 100
        return (fid, multipolygon(rings), key(3, i), key(4, i), "Fastighet", stamp(i), "01",
                kod, "Stockholm", trakt, block, enhet, 1, None, 0,
                "%s %s:%d%s" % (trakt, block, enhet, " (ny)" if i in changed else ""))
    return "registerenhetsomradesyta", "geom", "MULTIPOLYGON", cols, row


def write(path, layer, n, removed):
    table, geom_col, geom_type, cols, row = layer
    tmp = path + ".part"
    if os.path.exists(tmp):
        os.remove(tmp)
    db = sqlite3.connect(tmp)
    db.execute("PRAGMA application_id = 1196444487")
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
    db.execute("INSERT INTO gpkg_spatial_ref_sys VALUES ('SWEREF99 TM', ?, 'EPSG', ?, "
               "'PROJCS[\"SWEREF99 TM\",GEOGCS[\"SWEREF99\",DATUM[\"SWEREF99\",SPHEROID[\"GRS 1980\","
               "6378137,298.257222101]],PRIMEM[\"Greenwich\",0],UNIT[\"degree\",0.0174532925199433]],"
               "PROJECTION[\"Transverse_Mercator\"],PARAMETER[\"latitude_of_origin\",0],"
               "PARAMETER[\"central_meridian\",15],PARAMETER[\"scale_factor\",0.9996],"
               "PARAMETER[\"false_easting\",500000],PARAMETER[\"false_northing\",0],"
               "UNIT[\"metre\",1],AUTHORITY[\"EPSG\",\"3006\"]]', NULL)", (SRS, SRS))
    decl = ", ".join(f"{c} {t}" + (" PRIMARY KEY AUTOINCREMENT" if i == 0 else "")
                     for i, (c, t) in enumerate(cols))
    db.execute(f"CREATE TABLE {table} ({decl})")
    db.execute("INSERT INTO gpkg_contents (table_name, data_type, identifier, srs_id) "
               "VALUES (?, 'features', ?, ?)", (table, table, SRS))
    db.execute("INSERT INTO gpkg_geometry_columns VALUES (?, ?, ?, ?, 0, 0)",
               (table, geom_col, geom_type, SRS))
    insert = f"INSERT INTO {table} VALUES ({', '.join('?' * len(cols))})"
    batch, fid = [], 0
    for i in range(n):
        if i in removed:
            continue
        fid += 1
        batch.append(row(i, fid))
        if len(batch) >= BATCH:
            db.executemany(insert, batch)
            batch.clear()
    if batch:
        db.executemany(insert, batch)
    db.commit()
    db.close()
    os.replace(tmp, path)


def every(n, fraction, offset):
    """About fraction*n row numbers, spread over the file."""
    if fraction <= 0:
        return set()
    step = max(1, round(1 / fraction))
    return set(range(offset % step, n, step))


def main(argv):
    p = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    p.add_argument("--out", required=True)
    p.add_argument("--kommun", default="0180")
    p.add_argument("--addresses", type=int, default=200000)
    p.add_argument("--buildings", type=int, default=100000)
    p.add_argument("--parcels", type=int, default=100000)
    p.add_argument("--vertices", type=int, default=20)
    p.add_argument("--change", type=float, default=0.01)
    p.add_argument("--remove", type=float, default=0.01)
    a = p.parse_args(argv)
    if a.vertices < 4:
        p.error("--vertices must be at least 4")

    files = [
        ("belagenhetsadresser", a.addresses,
         lambda changed: addresses(a.kommun, a.addresses, changed)),
        ("byggnader", a.buildings,
         lambda changed: buildings(a.kommun, a.buildings, changed, a.vertices)),
        ("fastighetsindelning", a.parcels,
         lambda changed: parcels(a.kommun, a.parcels, changed, a.vertices)),
    ]
    for edition in ("base", "changed"):
        os.makedirs(os.path.join(a.out, edition), exist_ok=True)
    for collection, n, layer in files:
        name = f"{collection}_kn{a.kommun}.gpkg"
        changed, removed = every(n, a.change, 3), every(n, a.remove, 7)
        changed -= removed
        write(os.path.join(a.out, "base", name), layer(set()), n, set())
        write(os.path.join(a.out, "changed", name), layer(changed), n, removed)
        print(f"wrote {name}: {n} rows; later edition {len(changed)} changed, "
              f"{len(removed)} removed", flush=True)
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
