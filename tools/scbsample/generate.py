#!/usr/bin/env python3
"""A synthetic bulk file of the statistics office's enterprise register: tab-separated text in
ISO 8859-1 with a header row, in the layout the program's reader expects
(importer/scb/reader.h), for tests and benchmarks.

    generate.py --out FILE [--rows 1200000] [--seed 1] [--change F] [--remove F] [--lf]

The header names the 17 columns the importer reads, in an order of its own, and a few columns
it ignores. Lines end in CR LF unless --lf. Names, addresses and towns carry å, ä and ö (one
byte each in ISO 8859-1); some values are padded with blanks, some optional columns are empty,
and now and then a blank line stands between two records.

--change and --remove make a later edition of the same file: about that fraction of the
records carries other content (a new street address), another such fraction is left out, and
every other record is byte for byte the same as without them. Rows are written as they are
made, so memory does not grow with --rows. The data is invented: the numbers, names and
addresses follow the shape of the register's but describe nothing real. Only the standard
library is used.
"""

import argparse
import random
import sys

HEADER = ["PeOrgNr", "Namn", "Foretagsnamn", "Sate", "JurForm", "FtgStat", "JEStat",
          "Ng1", "Ng2", "Ng3", "Ng4", "Ng5", "Gatuadress", "COAdress", "PostNr", "PostOrt",
          "LanKod", "KommunKod", "RegDatKtid", "Reklamsparrtyp", "StorleksklassAnst"]

FIRST = ["Åsa", "Örjan", "Märta", "Björn", "Göran", "Linnéa", "Sören", "Anna", "Erik", "Karin",
         "Lars", "Maria", "Per", "Ingrid", "Håkan", "Britt"]
LAST = ["Öberg", "Åström", "Lindén", "Bäckström", "Sjögren", "Johansson", "Nilsson",
        "Hägglund", "Karlsson", "Ekström", "Lundgren", "Fält"]
WORDS = ["Björk", "Ängs", "Öster", "Sjö", "Fjäll", "Norr", "Väst", "Skogs", "Strand", "Ås",
         "Berg", "Dal", "Hav", "Äng", "Bro", "Gård"]
KINDS = ["Bygg", "Konsult", "Data", "Handel", "Transport", "Måleri", "El", "Fastigheter",
         "Redovisning", "Café", "Snickeri", "Städ"]
STREETS = ["Storgatan", "Kungsgatan", "Östra Hamngatan", "Södra vägen", "Skolgatan",
           "Järnvägsgatan", "Ängsvägen", "Björkvägen", "Åsgränd", "Kyrkogatan", "Sjövägen"]
TOWNS = [("GÖTEBORG", "14", "1480"), ("MALMÖ", "12", "1280"), ("STOCKHOLM", "01", "0180"),
         ("UMEÅ", "24", "2480"), ("VÄSTERÅS", "19", "1980"), ("ÖREBRO", "18", "1880"),
         ("JÖNKÖPING", "06", "0680"), ("LULEÅ", "25", "2580"), ("UPPSALA", "03", "0380"),
         ("NORRKÖPING", "05", "0581")]
FORMS = ["49"] * 14 + ["10"] * 4 + ["31", "51", "93"]
SNI = ["62010", "70220", "43210", "47111", "56100", "68204", "41200", "69201", "49410",
       "43341", "81210", "96021"]


def record(rng, i):
    """One enterprise: the values of HEADER, in order."""
    form = rng.choice(FORMS)
    sole = form == "10"
    if sole:
        pe_org_nr = "19%010d" % i  # twelve digits like a person's number, unique per row
        person = "%s %s" % (rng.choice(FIRST), rng.choice(LAST))
        foretagsnamn = "%s %s" % (person, rng.choice(KINDS))
        namn = person if rng.random() < 0.5 else ""
    else:
        pe_org_nr = "16%010d" % (5560000000 + i)
        namn = "%s%s %s AB" % (rng.choice(WORDS), rng.choice(WORDS).lower(), rng.choice(KINDS))
        foretagsnamn = ""
    town, lan, kommun = rng.choice(TOWNS)
    codes = rng.sample(SNI, 5)
    n_codes = rng.choice([1, 1, 1, 2, 2, 3, 5])
    ng = codes[:n_codes] + [""] * (5 - n_codes)
    co = "c/o %s" % rng.choice(LAST) if rng.random() < 0.05 else ""
    street = "%s %d" % (rng.choice(STREETS), rng.randint(1, 120))
    if rng.random() < 0.02:
        street = " " + street + "  "  # padding the reader trims
    reg = "%04d%02d%02d" % (rng.randint(1950, 2024), rng.randint(1, 12), rng.randint(1, 28))
    return [pe_org_nr, namn, foretagsnamn, town.title(), form, rng.choice("1111119"),
            rng.choice("1112"), *ng, street, co, "%05d" % rng.randint(10000, 98499), town, lan,
            kommun, reg, rng.choice(["", "", "", "0", "1", "2"]), rng.choice(["0", "1", "2", "3"])]


def main(argv):
    p = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    p.add_argument("--out", required=True)
    p.add_argument("--rows", type=int, default=1200000)
    p.add_argument("--seed", type=int, default=1)
    p.add_argument("--change", type=float, default=0.0)
    p.add_argument("--remove", type=float, default=0.0)
    p.add_argument("--lf", action="store_true", help="end lines in LF alone")
    args = p.parse_args(argv)
    end = "\n" if args.lf else "\r\n"
    rng = random.Random(args.seed)
    edition = random.Random(args.seed + 1)  # drawn once per record whatever the options
    street = HEADER.index("Gatuadress")
    with open(args.out, "w", encoding="iso-8859-1", newline="") as out:
        out.write("\t".join(HEADER) + end)
        for i in range(args.rows):
            values = record(rng, i)
            roll = edition.random()
            blank = edition.random() < 0.001
            if roll < args.remove:
                continue
            if roll < args.remove + args.change:
                values[street] = "Nya vägen %d" % (i % 97 + 1)
            out.write("\t".join(values) + end)
            if blank:
                out.write(end)
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
