#!/usr/bin/env python3
"""Checks the house naming convention (.clang-tidy: readability-identifier-naming only) over
every source of src/, tests/, bench/ and fuzz/ and the entity model's generated code, with the
compile commands of an existing build. Prints each name that breaks the convention once and
fails when there is any.

    scripts/check-naming.py [build-dir]      (default: build-test, built at least once)

Options: -j N (parallel clang-tidy runs; default: every core), --all (ignore the record of files
that passed before).

A file that passed is recorded in <build-dir>/naming-check/passed.json with a digest of what its
result depends on (the check's configuration, clang-tidy's version, its compile command and the
contents of the file and of every project header it includes, from the build's dependency log);
it is checked again only when one of those changes. A fresh build directory checks everything.
"""
import argparse
import concurrent.futures
import hashlib
import json
import os
import re
import shlex
import shutil
import subprocess
import sys
import time

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
FINDING = re.compile(r"^(/[^:\n]+):(\d+):(\d+): (warning|error): (.*)$", re.M)
ANSI = re.compile(r"\x1b\[[0-9;]*m")


def fail(message):
    print(f"check-naming: {message}", file=sys.stderr)
    sys.exit(2)


def compile_commands(build, out_dir):
    """The build's compile commands, made readable for clang (see the comments inside)."""
    path = os.path.join(build, "compile_commands.json")
    if not os.path.exists(path):
        fail(f"{path} is missing: configure and build {build} first")
    entries, core = [], None
    for e in json.load(open(path)):
        if e["file"].endswith("cmake_pch.hxx.cxx"):
            continue
        args = e["arguments"] if "arguments" in e else shlex.split(e["command"])
        fixed, pch = [], None
        for a in args:
            # The tests' precompiled header is made by g++, whose .gch clang cannot read; its
            # plain text is used instead, without the "system header" mark that would hide the
            # project's own declarations in it from the check.
            m = re.fullmatch(r"(.*)/CMakeFiles/([^/]+)\.dir/cmake_pch\.hxx", a)
            if m:
                pch = os.path.join(out_dir, m.group(2) + "_pch.hxx")
                text = open(a).read().replace("#pragma GCC system_header", "")
                if not os.path.exists(pch) or open(pch).read() != text:
                    with open(pch, "w") as f:
                        f.write(text)
                a = pch
            if a != "-Winvalid-pch":
                fixed.append(a)
        output = e.get("output") or next((args[i + 1] for i, a in enumerate(args[:-1])
                                          if a == "-o"), "")
        entry = {"directory": e["directory"], "file": e["file"], "arguments": fixed,
                 "output": output, "pch": pch}
        entries.append(entry)
        if core is None and e["file"].startswith(os.path.join(ROOT, "src") + os.sep):
            core = entry
    # The fuzz targets are built only with clang: they get the commands of the program's library.
    fuzz = os.path.join(ROOT, "fuzz")
    if core is not None and os.path.isdir(fuzz):
        for name in sorted(os.listdir(fuzz)):
            if not name.endswith(".cpp"):
                continue
            f = os.path.join(fuzz, name)
            args, skip = [], False
            for a in core["arguments"]:
                if skip:
                    skip = False
                elif a == "-o":
                    skip = True
                else:
                    args.append(f if a == core["file"] else a)
            entries.append({"directory": core["directory"], "file": f, "arguments": args,
                            "output": "", "pch": None})
    with open(os.path.join(out_dir, "compile_commands.json"), "w") as f:
        json.dump([{k: e[k] for k in ("directory", "file", "arguments")} for e in entries], f,
                  indent=1)
    return entries


def dependencies(build):
    """Object file -> the files it was compiled from, from ninja's dependency log."""
    try:
        out = subprocess.run(["ninja", "-C", build, "-t", "deps"], capture_output=True,
                             text=True, check=True).stdout
    except (OSError, subprocess.CalledProcessError):
        return {}
    deps, current = {}, None
    for line in out.splitlines():
        if line and not line.startswith(" "):
            current = line.split(":")[0]
            deps[current] = []
        elif line.strip() and current is not None:
            deps[current].append(line.strip())
    return deps


def digest(entry, deps, build, base):
    """What the file's result depends on, or None when that is not known."""
    h = hashlib.sha256(base)
    h.update("\0".join(entry["arguments"]).encode())
    files = [entry["file"]]
    if entry["output"]:
        listed = deps.get(entry["output"])
        if listed is None:
            return None
        files += listed
    elif not entry["file"].startswith(os.path.join(ROOT, "fuzz")):
        return None
    if entry["pch"]:
        files.append(entry["pch"])
        files += re.findall(r'#include "([^"]+)"', open(entry["pch"]).read())
    own = (ROOT + os.sep, os.path.join(build, "src", "generated") + os.sep)
    for f in sorted(set(files)):
        f = os.path.normpath(os.path.join(entry["directory"], f))
        if f == entry["file"] or f.startswith(own):
            try:
                h.update(f.encode() + b"\0" + open(f, "rb").read())
            except OSError:
                return None
    return h.hexdigest()


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("build", nargs="?", default=os.path.join(ROOT, "build-test"))
    ap.add_argument("-j", type=int, default=os.cpu_count() or 2)
    ap.add_argument("--all", action="store_true")
    opts = ap.parse_args()
    tidy = shutil.which("clang-tidy")
    if not tidy:
        fail("clang-tidy is not installed (scripts/install-deps.sh installs it)")
    build = os.path.abspath(opts.build)
    out_dir = os.path.join(build, "naming-check")
    os.makedirs(out_dir, exist_ok=True)
    started = time.monotonic()

    own = re.compile(r"^(%s/(src|tests|bench|fuzz)|%s/src/generated)/" %
                     (re.escape(ROOT), re.escape(build)))
    entries = [e for e in compile_commands(build, out_dir) if own.match(e["file"])]
    version = subprocess.run([tidy, "--version"], capture_output=True, text=True).stdout
    base = (open(os.path.join(ROOT, ".clang-tidy"), "rb").read() + version.encode() +
            open(__file__, "rb").read())
    deps = dependencies(build)
    record_path = os.path.join(out_dir, "passed.json")
    passed = {}
    if not opts.all and os.path.exists(record_path):
        try:
            passed = json.load(open(record_path))
        except ValueError:
            passed = {}
    keys = {e["file"]: digest(e, deps, build, base) for e in entries}
    todo = [e for e in entries if keys[e["file"]] is None or passed.get(e["file"]) != keys[e["file"]]]

    def check(entry):
        p = subprocess.run([tidy, "-p", out_dir, "--quiet", "--use-color=false",
                            "--header-filter=" + own.pattern, entry["file"]],
                           capture_output=True, text=True, cwd=ROOT)
        return entry, p.returncode, ANSI.sub("", p.stdout + p.stderr)

    findings, failed = set(), []
    with concurrent.futures.ThreadPoolExecutor(max(1, opts.j)) as pool:
        for entry, rc, out in pool.map(check, todo):
            found = {m.group(0) for m in FINDING.finditer(out)}
            findings |= found
            if rc == 0 and not found:
                if keys[entry["file"]]:
                    passed[entry["file"]] = keys[entry["file"]]
            else:
                passed.pop(entry["file"], None)
                if not found:
                    failed.append((entry["file"], out))
    passed = {f: k for f, k in passed.items() if f in keys}
    with open(record_path + ".tmp", "w") as f:
        json.dump(passed, f, indent=0)
    os.replace(record_path + ".tmp", record_path)

    seconds = time.monotonic() - started
    summary = (f"{len(todo)} of {len(entries)} files checked ({len(entries) - len(todo)} "
               f"unchanged since they passed), {opts.j} at a time, in {seconds:.0f} s")
    for f, out in failed:
        print(out.strip())
        print(f"check-naming: clang-tidy failed on {f}")
    if findings:
        for line in sorted(findings):
            print(line)
        print(f"check-naming: {len(findings)} findings; the convention is in .clang-tidy and "
              f"README.md ({summary})")
        return 1
    if failed:
        return 1
    print(f"check-naming: every name follows the convention; {summary}")
    return 0


if __name__ == "__main__":
    sys.exit(main())
