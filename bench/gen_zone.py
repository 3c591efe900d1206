#!/usr/bin/env python3
"""Writes a synthetic zone file for the zone-file benchmark (bench/run_dns_bench.sh).

  gen_zone.py --kind com --domains 900000 --out com.zone
  gen_zone.py --kind se  --domains 350000 --out se.zone

com: a delegation-only zone as the zone-data service publishes it (lower-case class and type,
tabs): two or three NS records per domain, DS for one domain in ten, A and AAAA glue for the
name servers inside the zone. se: a signed zone as a zone transfer writes it: the same
delegations plus an NSEC chain, DS for two domains in five and an RRSIG over every NSEC and DS
set, ECDSA keys and signatures at the apex. Output is deterministic for the same arguments.
"""
import argparse
import base64
import random


def b64(rng, n):
    return base64.b64encode(rng.randbytes(n)).decode()


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--kind", choices=["com", "se"], required=True)
    ap.add_argument("--domains", type=int, required=True)
    ap.add_argument("--out", required=True)
    args = ap.parse_args()
    rng = random.Random(f"{args.kind}-{args.domains}")
    zone = args.kind
    signed = zone == "se"
    cls, ns, ds, a, aaaa = ("IN", "NS", "DS", "A", "AAAA") if signed else ("in", "ns", "ds", "a", "aaaa")
    hosters = [f"ns{i % 4 + 1}.hoster{i // 4}.net." for i in range(20000)]
    names = sorted(f"d{rng.getrandbits(40):010x}{i}" for i in range(args.domains))
    expire, incept = "20250301000000", "20250215000000"

    def sig(covered, owner, labels, ttl):
        return (f"{owner}\t{ttl}\t{cls}\tRRSIG\t{covered} 13 {labels} {ttl} {expire} {incept} "
                f"38712 {zone}. {b64(rng, 64)}\n")

    with open(args.out, "w") as f:
        soa = (f"{zone}.\t86400\t{cls}\t{'SOA' if signed else 'soa'}\tns.nic.{zone}. "
               f"hostmaster.nic.{zone}. 2025021501 1800 600 864000 3600\n")
        f.write(soa)
        for i in range(4):
            f.write(f"{zone}.\t172800\t{cls}\t{ns}\t{'abcd'[i]}.ns.{zone}.\n")
        if signed:
            f.write(sig("SOA", f"{zone}.", 1, 86400))
            f.write(f"{zone}.\t3600\tIN\tDNSKEY\t257 3 13 {b64(rng, 64)}\n")
            f.write(f"{zone}.\t3600\tIN\tDNSKEY\t256 3 13 {b64(rng, 64)}\n")
            f.write(sig("DNSKEY", f"{zone}.", 1, 3600))
            f.write(f"{zone}.\t3600\tIN\tNSEC\t{names[0]}.{zone}. NS SOA RRSIG NSEC DNSKEY\n")
            f.write(sig("NSEC", f"{zone}.", 1, 3600))
        for i in range(4):
            f.write(f"{'abcd'[i]}.ns.{zone}.\t172800\t{cls}\t{a}\t192.0.2.{i + 1}\n")
        for k, name in enumerate(names):
            owner = f"{name}.{zone}."
            inzone = rng.random() < 0.2
            count = 3 if rng.random() < 0.3 else 2
            hosts = ([f"ns{j + 1}.{owner}" for j in range(count)] if inzone
                     else [rng.choice(hosters) for _ in range(count)])
            for h in hosts:
                f.write(f"{owner}\t172800\t{cls}\t{ns}\t{h}\n")
            has_ds = rng.random() < (0.4 if signed else 0.1)
            if has_ds:
                f.write(f"{owner}\t3600\t{cls}\t{ds}\t{rng.getrandbits(16)} 13 2 "
                        f"{rng.randbytes(32).hex().upper()}\n")
                if signed:
                    f.write(sig("DS", owner, 2, 3600))
            if signed:
                nxt = f"{names[k + 1]}.{zone}." if k + 1 < len(names) else f"{zone}."
                f.write(f"{owner}\t3600\tIN\tNSEC\t{nxt} NS {'DS ' if has_ds else ''}RRSIG NSEC\n")
                f.write(sig("NSEC", owner, 2, 3600))
            if inzone:
                for h in hosts:
                    f.write(f"{h}\t172800\t{cls}\t{a}\t{rng.randrange(1, 224)}.{rng.randrange(256)}."
                            f"{rng.randrange(256)}.{rng.randrange(1, 255)}\n")
                    if rng.random() < 0.3:
                        f.write(f"{h}\t172800\t{cls}\t{aaaa}\t2001:db8:{rng.getrandbits(16):x}::"
                                f"{rng.getrandbits(16):x}\n")
        if signed:
            f.write(soa)


if __name__ == "__main__":
    main()
