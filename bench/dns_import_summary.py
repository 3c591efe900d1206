#!/usr/bin/env python3
"""Prints the table of bench/run_dns_import_bench.sh from its results file (one run a line:
section, contender, records, seconds, peak KiB); also while the benchmark is still running."""
import statistics, sys
rows = [l.rstrip("\n").split("\t") for l in open(sys.argv[1])]


def reference(section):  # the contender each section's ratios are taken to
    if section == "initial":
        return "psql copy"
    return "parse + identity" if section.startswith("diff") else "initial load"


def second_reference(section):  # a diff's second yardstick: the file read twice
    return "parse twice" if section.startswith("diff") else None


def named(section, c):
    return c + " (ref)" if c in (reference(section), second_reference(section)) else c


by = {}
for section, c, rec, secs, kb in rows:
    by.setdefault((section, c), []).append((float(secs), int(kb), int(rec)))
print(f"{'section':18} {'contender':24} {'median s':>9} {'spread s':>15} {'records/s':>11} {'peak MB':>8} {'B/record':>9} {'x ref':>6} {'x 2-pass':>8}  rounds (s)")
for section in dict.fromkeys(r[0] for r in rows):
    ref_runs = by.get((section, reference(section)))
    ref = statistics.median(s for s, _, _ in ref_runs) if ref_runs else float("nan")
    two_runs = by.get((section, second_reference(section)))
    two = statistics.median(s for s, _, _ in two_runs) if two_runs else None
    for c in dict.fromkeys(r[1] for r in rows if r[0] == section):
        runs = by[(section, c)]
        med = statistics.median(s for s, _, _ in runs)
        lo, hi = min(s for s, _, _ in runs), max(s for s, _, _ in runs)
        peak = max(k for _, k, _ in runs) * 1024
        rec = runs[0][2]
        x_two = f"{med / two:8.2f}" if two else f"{'-':>8}"
        rounds = ", ".join(f"{s:.2f}" for s, _, _ in runs)
        print(f"{section:18} {named(section, c):24} {med:9.2f} {lo:7.2f}-{hi:<7.2f} {rec / med:11,.0f} {peak / 1048576:8.0f} {peak / rec:9.0f} {med / ref:6.2f} {x_two}  {rounds}")
