#!/usr/bin/env python3
"""A synthetic housing-cooperative seed file: comma-separated UTF-8 with a header row and the 46
columns the registry importer reads by position (importer/brf/record.cpp), as a spreadsheet
export writes them.

    generate.py --out FILE [--rows 30] [--seed 11]

The same seed gives the same file byte for byte. Rows carry what real exports hold: quoted
names with commas and quotes, active and inactive cooperatives, one- and two-digit county and
municipality codes, positions inside Sweden and a few without one, empty and "Not found"
exchange columns, apartment counts missing now and then, and a row without a ten-digit
organisation number (which the importer skips). Only the standard library is used; the data is
invented and describes nothing real.
"""

import argparse
import csv
import random
import sys

COLUMNS = 46

# County code, municipality code within it, county and municipality name, a centre (lat, lon).
PLACES = [
    ("1", "14", "Stockholms län", "Upplands Väsby", 59.518, 17.911),
    ("1", "80", "Stockholms län", "Stockholm", 59.329, 18.068),
    ("14", "80", "Västra Götalands län", "Göteborg", 57.708, 11.974),
    ("12", "80", "Skåne län", "Malmö", 55.605, 13.003),
    ("3", "80", "Uppsala län", "Uppsala", 59.858, 17.639),
]
WORDS = ["Björken", "Eken", "Linden", "Sjöutsikten", "Hamnen", "Tallen", "Ängen", "Kvarnen",
         "Gläntan", "Backen", "Udden", "Solrosen", "Stenbrottet", "Vallmon"]
PROVIDERS = ["", "", "Fibra Nord", "Stadsnät Syd", "Ljusnät"]
SPEEDS = ["", "100/100", "250/250", "1000/1000"]
EXCHANGES = ["", "Not found", "AXE", "Fiberstation"]


def row(i, rng):
    county, muni, county_name, muni_name, lat, lon = PLACES[i % len(PLACES)]
    org10 = "769%07d" % (600000 + i * 7)
    name = "Bostadsrättsföreningen %s %d" % (rng.choice(WORDS), i + 1)
    if i % 9 == 4:
        name += ', "Gamla huset"'
    active = "Nej" if i % 11 == 7 else "Ja"
    fields = [""] * COLUMNS
    fields[0] = active
    fields[1] = org10
    fields[2] = "%04d-%02d-%02d" % (1930 + i % 90, 1 + i % 12, 1 + i % 28)
    fields[3] = "0101-1231"
    fields[4] = name
    fields[5] = county
    fields[6] = muni
    fields[7] = county_name
    fields[8] = muni_name
    fields[9] = "%03d %02d" % (100 + i % 800, i % 100)
    fields[10] = muni_name
    fields[11] = rng.choice(WORDS) + "distriktet"
    provider = rng.choice(PROVIDERS)
    fields[13] = provider
    fields[15] = rng.choice(SPEEDS) if provider else ""
    fields[16] = "Ja" if provider and i % 2 == 0 else ""
    fields[18] = "%d kr/mån" % (99 + i) if provider else ""
    fields[20] = "c/o Förvaltning AB" if i % 5 == 0 else ""
    fields[21] = "%sgatan %d" % (rng.choice(WORDS), 1 + i % 40)
    fields[22] = "%03d %02d" % (100 + i % 800, i % 100)
    fields[23] = muni_name
    fields[24] = "" if i % 6 == 5 else str(8 + rng.randrange(120))
    if i % 8 != 3:  # some cooperatives have no position
        fields[36] = "%.6f" % (lat + rng.uniform(-0.02, 0.02))
        fields[37] = "%.6f" % (lon + rng.uniform(-0.02, 0.02))
        fields[38] = "%.6f" % (lat + rng.uniform(-0.03, 0.03))
        fields[39] = "%.6f" % (lon + rng.uniform(-0.03, 0.03))
    exchange = rng.choice(EXCHANGES)
    fields[40] = "" if exchange in ("", "Not found") else str(1 + i % 4)
    fields[41] = "" if exchange in ("", "Not found") else str(1 + i % 3)
    fields[42] = exchange and ("Överordnad %d" % (i % 5))
    fields[43] = exchange and ("Station %d" % (i % 7))
    fields[44] = exchange
    fields[45] = "anteckning %d" % i
    return fields


def main():
    ap = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    ap.add_argument("--out", required=True, help="file to write ('-' for standard output)")
    ap.add_argument("--rows", type=int, default=30)
    ap.add_argument("--seed", type=int, default=11)
    args = ap.parse_args()
    rng = random.Random(args.seed)
    header = ["Aktiv", "Orgnr", "Registreringsdatum", "Räkenskapsår", "Namn", "Län", "Kommun",
              "Länsnamn", "Kommunnamn", "Postnummer", "Ort", "Distrikt"]
    header += ["Kolumn %d" % c for c in range(len(header), COLUMNS)]
    out = sys.stdout if args.out == "-" else open(args.out, "w", encoding="utf-8", newline="")
    try:
        w = csv.writer(out, lineterminator="\n")
        w.writerow(header)
        for i in range(args.rows):
            w.writerow(row(i, rng))
            if i == args.rows // 2:
                bad = row(args.rows + i, rng)
                bad[1] = "769-0000000"  # not ten digits: skipped by the importer
                w.writerow(bad)
    finally:
        if out is not sys.stdout:
            out.close()


if __name__ == "__main__":
    main()
