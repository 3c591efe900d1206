#!/usr/bin/env python3
"""Synthetic annual reports (inline XBRL) for the sample run and the parse benchmark.

    generate.py tree --root DIR [--reports N] [--audits M] [--year 2024] [--facts K]
        writes N annual reports and M auditor's reports as the downloader unpacks them:
        DIR/YEAR/reports/PREFIX/ORGNR_DATE/<report id>.xhtml

    generate.py bucket --out DIR [--year 2024] [--weeks W] [--reports-per-archive K]
        writes the weekly bulk archives a bucket publishes: DIR/arsredovisningar/YEAR/WW_1.zip,
        each an outer ZIP of inner per-report ZIPs (ORGNR_DATE.zip holding one .xhtml)

Every organisation number, figure and name is made up; the output is the same on every run.
"""

import argparse
import io
import os
import sys
import zipfile

HEAD = """<?xml version="1.0" encoding="UTF-8"?>
<html xmlns="http://www.w3.org/1999/xhtml" xmlns:ix="http://www.xbrl.org/2013/inlineXBRL"
 xmlns:xbrli="http://www.xbrl.org/2003/instance"
 xmlns:se-gen-base="http://www.taxonomier.se/se/fr/gen-base/2021-10-31"
 xmlns:se-cd-base="http://www.taxonomier.se/se/fr/cd-base/2021-10-31"
 xmlns:se-ar-base="http://www.taxonomier.se/se/ar/base/2020-12-01">
<head>
<meta name="programvara" content="{software}" />
<meta name="programversion" content="{version}" />
<title>{title}</title>
</head>
<body>
<div style="display:none"><ix:header><ix:resources>
<xbrli:context id="period0"><xbrli:entity><xbrli:identifier scheme="http://www.bolagsverket.se">{org}</xbrli:identifier></xbrli:entity><xbrli:period><xbrli:startDate>{start}</xbrli:startDate><xbrli:endDate>{end}</xbrli:endDate></xbrli:period></xbrli:context>
<xbrli:context id="balans0"><xbrli:entity><xbrli:identifier scheme="http://www.bolagsverket.se">{org}</xbrli:identifier></xbrli:entity><xbrli:period><xbrli:instant>{end}</xbrli:instant></xbrli:period></xbrli:context>
<xbrli:unit id="SEK"><xbrli:measure>iso4217:SEK</xbrli:measure></xbrli:unit>
</ix:resources></ix:header></div>
"""

FIGURES = [("Nettoomsattning", "period0"), ("AretsResultat", "period0"),
           ("ResultatEfterFinansiellaPoster", "period0"), ("Tillgangar", "balans0"),
           ("EgetKapital", "balans0")]


def org_nr(i):
    return f"55{i:08d}"


def dashed(org):
    return f"{org[:6]}-{org[6:]}"


def text(prefix, element, value):
    return (f'<p><ix:nonNumeric name="{prefix}:{element}" contextRef="period0">{value}'
            '</ix:nonNumeric></p>\n')


def annual_report(i, year, facts):
    org = org_nr(i)
    end = f"{year - 1}-12-31"
    out = HEAD.format(software="Bokslutsverktyget", version="4.2.1",
                      title=f"{dashed(org)} Exempelbolag {i} AB - Årsredovisning", org=org,
                      start=f"{year - 1}-01-01", end=end)
    out += text("se-cd-base", "ForetagetsNamn", f"Exempelbolag {i} AB")
    out += text("se-cd-base", "Organisationsnummer", dashed(org))
    out += text("se-cd-base", "RakenskapsarForstaDag", f"{year - 1}-01-01")
    out += text("se-cd-base", "RakenskapsarSistaDag", end)
    out += text("se-gen-base", "AllmanVerksamheten",
                "Bolaget bedriver konsultverksamhet inom IT och närliggande områden.")
    out += "<table>\n"
    for n, (element, ctx) in enumerate(FIGURES):
        value = 100000 + (i * 7919 + n * 104729) % 9000000
        out += (f'<tr><td>{element}</td><td><ix:nonFraction name="se-gen-base:{element}" '
                f'contextRef="{ctx}" unitRef="SEK" decimals="0">{value}</ix:nonFraction>'
                '</td></tr>\n')
    out += ('<tr><td>Anställda</td><td><ix:nonFraction name="se-gen-base:MedelantaletAnstallda" '
            f'contextRef="period0" unitRef="antal" decimals="0">{1 + i % 40}</ix:nonFraction>'
            '</td></tr>\n')
    for k in range(facts):
        out += (f'<tr><td>Post {k}</td><td><ix:nonFraction name="se-gen-base:Post{k}" '
                f'contextRef="period0" unitRef="SEK" decimals="0">{1000 + k * 13 + i}'
                '</ix:nonFraction></td></tr>\n')
    out += "</table>\n</body>\n</html>\n"
    return org, end, out


def audit_report(i, year):
    org = org_nr(i)
    end = f"{year - 1}-12-31"
    out = HEAD.format(software="Revisionsverktyget", version="2.0", title="Revisionsberättelse",
                      org=org, start=f"{year - 1}-01-01", end=end)
    out += text("se-ar-base", "Organisationsnummer", dashed(org))
    out += text("se-cd-base", "RakenskapsarSistaDag", end)
    out += text("se-ar-base", "UttalandeText",
                "Enligt vår uppfattning har årsredovisningen upprättats i enlighet med lagen.")
    out += text("se-ar-base", "RevisionAvslutandeEtableringsort", "Stockholm")
    out += text("se-ar-base", "RevisionAvslutandeDatum", f"{year}-03-{1 + i % 28:02d}")
    out += text("se-ar-base", "UnderskriftRevisionsberattelseRevisorTilltalsnamn", "Anna")
    out += text("se-ar-base", "UnderskriftRevisionsberattelseRevisorEfternamn", f"Revisor{i}")
    out += text("se-ar-base", "UnderskriftRevisionsberattelseRevisorTitel", "Auktoriserad revisor")
    out += "</body>\n</html>\n"
    return org, end, out


def report_id(i, kind):
    return f"{i:08x}-{kind}-4000-8000-{i:012d}"


def reports(count, audits, year, facts):
    for i in range(count):
        org, end, body = annual_report(i, year, facts)
        yield org, end, report_id(i, "aaaa"), body
    for i in range(count, count + audits):
        org, end, body = audit_report(i, year)
        yield org, end, report_id(i, "bbbb"), body


def cmd_tree(args):
    n = 0
    for org, end, rid, body in reports(args.reports, args.audits, args.year, args.facts):
        d = os.path.join(args.root, str(args.year), "reports", org[:6], f"{org}_{end}")
        os.makedirs(d, exist_ok=True)
        with open(os.path.join(d, rid + ".xhtml"), "w", encoding="utf-8") as f:
            f.write(body)
        n += 1
    print(f"wrote {n} reports under {args.root}")


def cmd_bucket(args):
    all_reports = list(reports(args.weeks * args.reports_per_archive, 0, args.year, args.facts))
    base = os.path.join(args.out, "arsredovisningar", str(args.year))
    os.makedirs(base, exist_ok=True)
    for week in range(args.weeks):
        outer = io.BytesIO()
        with zipfile.ZipFile(outer, "w", zipfile.ZIP_DEFLATED) as z:
            chunk = all_reports[week * args.reports_per_archive:(week + 1) * args.reports_per_archive]
            for org, end, rid, body in chunk:
                inner = io.BytesIO()
                with zipfile.ZipFile(inner, "w", zipfile.ZIP_DEFLATED) as iz:
                    iz.writestr(rid + ".xhtml", body)
                z.writestr(f"{org}_{end}.zip", inner.getvalue())
        with open(os.path.join(base, f"{week + 1:02d}_1.zip"), "wb") as f:
            f.write(outer.getvalue())
    print(f"wrote {args.weeks} archives under {base}")


def main():
    p = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    sub = p.add_subparsers(dest="cmd", required=True)
    t = sub.add_parser("tree")
    t.add_argument("--root", required=True)
    t.add_argument("--reports", type=int, default=2000)
    t.add_argument("--audits", type=int, default=0)
    t.add_argument("--year", type=int, default=2024)
    t.add_argument("--facts", type=int, default=40)
    b = sub.add_parser("bucket")
    b.add_argument("--out", required=True)
    b.add_argument("--year", type=int, default=2024)
    b.add_argument("--weeks", type=int, default=3)
    b.add_argument("--reports-per-archive", type=int, default=4)
    b.add_argument("--facts", type=int, default=10)
    args = p.parse_args()
    {"tree": cmd_tree, "bucket": cmd_bucket}[args.cmd](args)


if __name__ == "__main__":
    sys.exit(main())
