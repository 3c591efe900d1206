#!/usr/bin/env python3
"""A synthetic company register bulk file: semicolon-separated UTF-8 with the header row and
the eleven columns the program's reader looks for (importer/bolagsverket/parser.h), every
field quoted, names, procedures and postal addresses structured with "$" and "|".

    generate.py --out FILE [--rows 1500000] [--seed 1] [--change F] [--remove F] [--crlf]
                [--no-bom]

Row i describes the same invented organisation in every file of one seed, so --change and
--remove make a later edition of the same file: about that fraction of the rows carries
another business description (a changed content hash), another such fraction is left out,
and every other row is byte for byte the same (the import benchmarks load both editions).

The rows carry what the reader must handle in real files: a byte-order mark, CRLF line ends
(--crlf), quotes inside descriptions written as backslash-quote, semicolons and line breaks
inside quoted descriptions, several names per organisation, name-protection numbers, personal
identity numbers, deregistrations with reasons, ongoing procedures, and postal addresses of
which a few give the town before the code. Only the standard library is used; the data is
invented and describes nothing real.
"""

import argparse
import random
import sys

HEADER = ("organisationsidentitet;namnskyddslopnummer;registreringsland;organisationsnamn;"
          "organisationsform;avregistreringsdatum;avregistreringsorsak;"
          "pagandeAvvecklingsEllerOmstruktureringsforfarande;registreringsdatum;"
          "verksamhetsbeskrivning;postadress")

FORMS = [("AB-ORGFO", 55), ("EF-ORGFO", 20), ("HB-ORGFO", 6), ("KB-ORGFO", 3),
         ("BRF-ORGFO", 6), ("E-ORGFO", 3), ("I-ORGFO", 4), ("S-ORGFO", 2), ("FL-ORGFO", 1)]
FORM_NAMES = [f for f, _ in FORMS]
FORM_WEIGHTS = [w for _, w in FORMS]
SUFFIX = {"AB-ORGFO": "AB", "HB-ORGFO": "HB", "KB-ORGFO": "KB", "BRF-ORGFO": "",
          "E-ORGFO": "ek. för.", "I-ORGFO": "ideell förening", "S-ORGFO": "",
          "FL-ORGFO": "", "EF-ORGFO": ""}
WORDS = ["Norr", "Söder", "Väster", "Öster", "Berg", "Dal", "Sjö", "Skog", "Äng", "Ek", "Björk",
         "Lind", "Gran", "Tall", "Strand", "Å", "Fjäll", "Holm", "Vik", "Udd", "Hamn", "Bro"]
TRADES = ["Bygg", "Konsult", "Data", "Transport", "Fastighets", "Handels", "Måleri", "El",
          "Rör", "Frisör", "Restaurang", "Redovisning", "Trädgårds", "Mekaniska", "Design"]
ACTIVITIES = ["konsultverksamhet inom {}", "handel med {} och därmed förenlig verksamhet",
              "att äga och förvalta fastigheter", "byggnadsverksamhet, {} samt uthyrning",
              "utveckling och försäljning av programvara för {}",
              "restaurang- och cateringverksamhet", "transporter och logistik inom {}",
              "redovisning, bokföring och rådgivning till {}",
              "att främja medlemmarnas ekonomiska intressen genom {}"]
OBJECTS = ["byggsektorn", "detaljhandel", "livsmedel", "kläder, skor och accessoarer",
           "fordon; reservdelar och tillbehör", "IT-tjänster", "småföretag", "lantbruk",
           "medlemmar i bostadsrättsföreningen", "hälso- och sjukvård"]
STREETS = ["Storgatan", "Kyrkogatan", "Drottninggatan", "Skolvägen", "Björkvägen", "Ringvägen",
           "Industrigatan", "Hamngatan", "Järnvägsgatan", "Östra Långgatan", "Box"]
TOWNS = [("STOCKHOLM", "1"), ("GÖTEBORG", "4"), ("MALMÖ", "2"), ("UPPSALA", "7"),
         ("VÄSTERÅS", "7"), ("ÖREBRO", "7"), ("LINKÖPING", "5"), ("UMEÅ", "9"),
         ("LULEÅ", "9"), ("ÅRE", "8"), ("KIRUNA", "9"), ("VISBY", "6")]
REASONS = [("AVREG-AVORS", "Avregistrerad"), ("KKAV-AVORS", "Konkurs avslutad"),
           ("LIAV-AVORS", "Likvidation avslutad"), ("FUAV-AVORS", "Fusion avslutad"),
           ("OVERLAT-AVORS", "Verksamheten överlåten")]
PROCEDURES = [("LI-AVOMFO", "Likvidation"), ("KK-AVOMFO", "Konkurs"),
              ("FR-AVOMFO", "Företagsrekonstruktion"), ("FU-AVOMFO", "Fusion")]


def date(rng, first=1950, last=2024):
    return f"{rng.randint(first, last):04d}-{rng.randint(1, 12):02d}-{rng.randint(1, 28):02d}"


def quote(text):
    # Quotes inside a value are written as backslash-quote, as the register writes them.
    return '"' + text.replace('"', '\\"') + '"'


def description(rng, i, edition):
    text = rng.choice(ACTIVITIES).format(rng.choice(OBJECTS))
    extra = rng.random()
    if extra < 0.15:
        text += ' under varumärket "' + rng.choice(WORDS) + rng.choice(TRADES).lower() + '"'
    elif extra < 0.25:
        text += "; därutöver " + rng.choice(ACTIVITIES).format(rng.choice(OBJECTS))
    elif extra < 0.27:
        text += ".\nBolaget ska även bedriva " + rng.choice(ACTIVITIES).format(
            rng.choice(OBJECTS))
    if rng.random() < 0.3:
        text = (text + ". ") * rng.randint(2, 4)
    if edition:
        text += f" (ändrad {edition})"
    return text


def row(i, seed, edition):
    rng = random.Random(seed * 7_919_993 + i)
    form = rng.choices(FORM_NAMES, FORM_WEIGHTS)[0]
    person = form == "EF-ORGFO" and rng.random() < 0.5
    if person:
        # Unique for every row: the serial from i, the day and the year from what is left.
        k = i // 10000
        number = f"19{40 + k // 336 % 60:02d}{1 + k % 336 // 28:02d}{1 + k % 28:02d}{i % 10000:04d}"
        identity = f"{number}$PERSON-IDORG"
    else:
        number = f"{5 + i % 5}{i:09d}"[-10:]
        identity = f"{number[:6]}-{number[6:]}$ORGNR-IDORG"
    lopnummer = str(rng.randint(1, 3)) if person and rng.random() < 0.1 else ""

    trade = rng.choice(TRADES)
    place = rng.choice(WORDS)
    main = f"{place}{trade.lower()} {SUFFIX[form]}".strip() if form != "BRF-ORGFO" else \
        f"Bostadsrättsföreningen {place}{rng.choice(WORDS).lower()} {i % 97 + 1}"
    registered = date(rng)
    names = [f"{main}$FORETAGSNAMN-ORGNAM${registered}"]
    for _ in range(rng.choices([0, 1, 2], [80, 15, 5])[0]):
        names.append(f"{rng.choice(WORDS)} {rng.choice(TRADES)}$SARSKILT-FORETAGSNAMN-ORGNAM$"
                     f"{date(rng)}${rng.choice(ACTIVITIES).format(rng.choice(OBJECTS))}")

    deregistered, reason, procedure = "", "", ""
    roll = rng.random()
    if roll < 0.18:
        deregistered = date(rng, 1990)
        code, text = rng.choice(REASONS)
        reason = f"{code}${text}"
    elif roll < 0.22:
        code, text = rng.choice(PROCEDURES)
        procedure = f"{code}${text}${date(rng, 2015)}"

    town, region = rng.choice(TOWNS)
    code = f"{region}{rng.randint(0, 99):02d} {rng.randint(10, 99)}"
    street = rng.choice(STREETS)
    delivery = f"{street} {rng.randint(1, 999)}" if street != "Box" else f"Box {rng.randint(1, 9999)}"
    co = f"c/o {rng.choice(WORDS)}sson" if rng.random() < 0.05 else ""
    parts = [delivery, co, code, town, ""]
    if rng.random() < 0.01:
        parts[2], parts[3] = parts[3], parts[2]  # the town before the code, as some rows have it

    fields = [identity, lopnummer, "SE-LAND", "|".join(names), form, deregistered, reason,
              procedure, registered, description(rng, i, edition), "$".join(parts)]
    return ";".join(quote(f) for f in fields)


def main():
    ap = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    ap.add_argument("--out", required=True)
    ap.add_argument("--rows", type=int, default=1_500_000)
    ap.add_argument("--seed", type=int, default=1)
    ap.add_argument("--change", type=float, default=0.0, help="fraction of rows changed")
    ap.add_argument("--remove", type=float, default=0.0, help="fraction of rows left out")
    ap.add_argument("--crlf", action="store_true", help="end lines with CR LF")
    ap.add_argument("--no-bom", action="store_true", help="leave out the byte-order mark")
    args = ap.parse_args()

    edition_rng = random.Random(args.seed + 1)
    eol = "\r\n" if args.crlf else "\n"
    with open(args.out, "w", encoding="utf-8", newline="") as out:
        if not args.no_bom:
            out.write("\ufeff")
        out.write(HEADER + eol)
        lines = []
        for i in range(args.rows):
            roll = edition_rng.random()
            if roll < args.remove:
                continue
            edition = 2 if roll < args.remove + args.change else 0
            lines.append(row(i, args.seed, edition) + eol)
            if len(lines) == 10000:
                out.write("".join(lines))
                lines.clear()
        out.write("".join(lines))
    return 0


if __name__ == "__main__":
    sys.exit(main())
