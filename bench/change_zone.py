#!/usr/bin/env python3
"""Writes a copy of a zone file with a share of its records changed, for the DNS import
benchmark (bench/run_dns_import_bench.sh): NS records chosen at random get another target,
each such change being one new record and one record gone. The SOA records stay as they are.

  change_zone.py --in se.zone --out se-1.zone --percent 1
"""
import argparse
import random


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--in", dest="src", required=True)
    ap.add_argument("--out", required=True)
    ap.add_argument("--percent", type=float, required=True)
    args = ap.parse_args()
    with open(args.src) as f:
        lines = f.readlines()
    ns = [i for i, l in enumerate(lines) if l.split("\t")[3:4] == ["NS"] and not l.startswith("se.\t")]
    want = min(len(ns), round(len(lines) * args.percent / 100))
    rng = random.Random(f"{args.percent}")
    for k, i in enumerate(sorted(rng.sample(ns, want))):
        owner, ttl, cls, typ, _ = lines[i].rstrip("\n").split("\t", 4)
        lines[i] = f"{owner}\t{ttl}\t{cls}\t{typ}\tchanged{k}.example.net.\n"
    with open(args.out, "w") as f:
        f.writelines(lines)


if __name__ == "__main__":
    main()
