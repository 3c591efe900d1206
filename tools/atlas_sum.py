#!/usr/bin/env python3
"""Writes atlas.sum, the integrity file that the migration program `atlas` checks before it
applies a migration directory: a running SHA-256 over each *.sql file's name and content in name
order (each file's line holds the running hash after it), and a first line that hashes those
lines. Run it after adding or changing a migration file:

    python3 tools/atlas_sum.py migrations          rewrite migrations/atlas.sum
    python3 tools/atlas_sum.py --check migrations  exit 1 when atlas.sum is out of date
"""

import argparse
import base64
import hashlib
import sys
from pathlib import Path


def atlas_sum(directory):
    files = sorted(p for p in Path(directory).iterdir() if p.suffix == ".sql" and p.is_file())
    running = hashlib.sha256()
    lines = []
    for p in files:
        running.update(p.name.encode())
        running.update(p.read_bytes())
        lines.append((p.name, base64.b64encode(running.copy().digest()).decode()))
    total = hashlib.sha256()
    for name, h in lines:
        total.update(name.encode())
        total.update(h.encode())
    out = f"h1:{base64.b64encode(total.digest()).decode()}\n"
    out += "".join(f"{name} h1:{h}\n" for name, h in lines)
    return out


def main(argv):
    p = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    p.add_argument("--check", action="store_true")
    p.add_argument("directory")
    args = p.parse_args(argv)
    path = Path(args.directory) / "atlas.sum"
    text = atlas_sum(args.directory)
    current = path.read_text() if path.exists() else ""
    if args.check:
        if current != text:
            print(f"{path} is out of date: run python3 tools/atlas_sum.py {args.directory}",
                  file=sys.stderr)
            return 1
        return 0
    if current != text:
        path.write_text(text)
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
