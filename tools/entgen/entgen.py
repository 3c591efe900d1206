#!/usr/bin/env python3
"""Generates the entity model's C++ and the SQL of the entity tables from the declarations.

The declarations are src/entity/schema/*.toml, one file per hand-declared entity; the archive
and change-log companions of a family are derived from the templates in model.py. The build runs
this script (src/entity/generate.cmake); it needs Python 3.11 or later (tomllib) and nothing
outside the standard library.

    entgen.py --decls src/entity/schema --out <dir>   C++ and SQL into <dir>, as the build does
    entgen.py --decls src/entity/schema --list        the files --out writes, one per line
    entgen.py --decls src/entity/schema --sql FILE    (re)write the tables' migration file

Files are rewritten only when their text changes, so a regeneration that changes nothing
rebuilds nothing.
"""

import argparse
import sys
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parent))

import cpp  # noqa: E402
import dal  # noqa: E402
import model  # noqa: E402
import record  # noqa: E402
import sql  # noqa: E402

# Where --out puts the SQL, for the check that the checked-in migration file is current.
SQL_OUTPUT = "entity/migrate/entity_tables.sql"


def outputs(entities):
    files = cpp.render(entities)
    files.update(dal.render(entities))
    files.update(record.render(entities))
    files[SQL_OUTPUT] = sql.render(entities)
    return files


def write_if_changed(path, text):
    path = Path(path)
    data = text.encode("utf-8")
    if path.exists() and path.read_bytes() == data:
        return False
    path.parent.mkdir(parents=True, exist_ok=True)
    tmp = path.with_name(path.name + ".tmp")
    tmp.write_bytes(data)
    tmp.replace(path)
    return True


def main(argv):
    if sys.version_info < (3, 11):
        print("entgen: needs Python 3.11 or later (tomllib)", file=sys.stderr)
        return 2
    p = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    p.add_argument("--decls", required=True, help="folder of the *.toml declarations")
    p.add_argument("--out", help="folder for the generated C++ and SQL")
    p.add_argument("--list", action="store_true", help="print the files that --out writes")
    p.add_argument("--sql", help="write the tables' SQL to this file")
    args = p.parse_args(argv)
    if not (args.out or args.list or args.sql):
        p.error("nothing to do: give --out, --list or --sql")
    try:
        entities = model.load_model(args.decls)
    except model.DeclError as e:
        print(f"entgen: {e}", file=sys.stderr)
        return 1
    files = outputs(entities)
    if args.list:
        for rel in sorted(files):
            print(rel)
    if args.out:
        for rel, text in sorted(files.items()):
            write_if_changed(Path(args.out) / rel, text)
    if args.sql:
        if write_if_changed(args.sql, files[SQL_OUTPUT]):
            print(f"entgen: wrote {args.sql}", file=sys.stderr)
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
