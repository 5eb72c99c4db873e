#!/usr/bin/env python3
"""Size and compile time of every translation unit sh4recomp wrote into a build tree.

    tools/unit-stats.py [BUILD_DIR] [-j N] [--no-compile] [--filter TEXT]

For each unit (a .cpp under a *.gen folder of BUILD_DIR, default build/) prints its guest
instructions (the distinct guest addresses it translates), its bytes of C++, the bytes per
instruction and the CPU seconds that its own compile command takes, run again with ccache
off (CCACHE_DISABLE=1, the launcher dropped) into a scratch object file, then the totals. A
unit written as several files (UNIT.cpp, UNIT.2.cpp, ...) is one row: its files' sums, and in
the last column the longest compile of one of its files.
The compile commands come from BUILD_DIR/compile_commands.json, so the figures are those of
the build's own flags (-O2 for translated units in every build type).
"""
import argparse
import json
import os
import re
import shlex
import subprocess
import sys
import tempfile
import time

HEADER = re.compile(rb"^// (\d+) guest instructions", re.M)
COMMENT = re.compile(rb"^\s*// ([0-9a-f]{8})\s", re.M)


def instructions(text):
    m = HEADER.search(text, 0, 4096)
    if m:
        return int(m.group(1))
    # Units written before the header carried the count: one comment per instruction.
    return len(set(COMMENT.findall(text)))


def compile_cmd(entry, scratch):
    args = entry["arguments"] if "arguments" in entry else shlex.split(entry["command"])
    if os.path.basename(args[0]) == "ccache":
        args = args[1:]
    out = list(args)
    for i, a in enumerate(out):
        if a == "-o" and i + 1 < len(out):
            out[i + 1] = scratch
        elif a in ("-MF", "-MT", "-MQ") and i + 1 < len(out):
            out[i + 1] = scratch + ".d" if a == "-MF" else out[i + 1]
    return out, entry.get("directory", ".")


def run_all(jobs, units, tmp):
    env = dict(os.environ, CCACHE_DISABLE="1")
    pending = list(enumerate(units))
    running = {}
    times = [None] * len(units)
    while pending or running:
        while pending and len(running) < jobs:
            i, u = pending.pop(0)
            cmd, cwd = compile_cmd(u["entry"], os.path.join(tmp, "u%d.o" % i))
            p = subprocess.Popen(cmd, cwd=cwd, env=env, stdout=subprocess.DEVNULL,
                                 stderr=subprocess.PIPE)
            running[p.pid] = (i, p, time.monotonic())
        pid, status, usage = os.wait4(-1, 0)
        if pid not in running:
            continue
        i, p, t0 = running.pop(pid)
        err = p.stderr.read().decode(errors="replace")
        p.stderr.close()
        if os.waitstatus_to_exitcode(status) != 0:
            sys.exit("unit-stats: compiling %s failed:\n%s" % (units[i]["file"], err))
        times[i] = usage.ru_utime + usage.ru_stime
    return times


def main():
    ap = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    ap.add_argument("build", nargs="?", default="build")
    ap.add_argument("-j", type=int, default=1, help="compiles run at once (default 1)")
    ap.add_argument("--no-compile", action="store_true", help="sizes only")
    ap.add_argument("--filter", default="", help="only units whose path contains this")
    a = ap.parse_args()

    db = os.path.join(a.build, "compile_commands.json")
    try:
        with open(db) as f:
            entries = json.load(f)
    except OSError as e:
        sys.exit("unit-stats: cannot read %s: %s" % (db, e.strerror))
    units = []
    for e in entries:
        path = os.path.join(e.get("directory", "."), e["file"])
        if ".gen" + os.sep not in path or not path.endswith(".cpp") or a.filter not in path:
            continue
        try:
            with open(path, "rb") as f:
                text = f.read()
        except OSError:
            continue  # not generated yet
        units.append({"file": path, "entry": e, "bytes": len(text),
                      "instructions": instructions(text)})
    if not units:
        sys.exit("unit-stats: no generated units in %s (build first)" % a.build)
    units.sort(key=lambda u: u["file"])

    times = [None] * len(units)
    if not a.no_compile:
        with tempfile.TemporaryDirectory() as tmp:
            times = run_all(max(1, a.j), units, tmp)

    # The files of one unit: UNIT.cpp and UNIT.<k>.cpp in the same folder.
    rows = {}
    for u, t in zip(units, times):
        stem = os.path.basename(u["file"])[:-4]
        m = re.match(r"^(.*)\.\d+$", stem)
        key = (os.path.dirname(u["file"]), m.group(1) if m else stem)
        r = rows.setdefault(key, {"name": key[1], "files": 0, "instructions": 0, "bytes": 0,
                                  "time": 0.0 if t is not None else None, "longest": 0.0})
        r["files"] += 1
        r["instructions"] += u["instructions"]
        r["bytes"] += u["bytes"]
        if t is not None:
            r["time"] += t
            r["longest"] = max(r["longest"], t)
    rows = [rows[k] for k in sorted(rows, key=lambda k: k[0] + os.sep + k[1])]

    print("%-32s %5s %8s %10s %8s %10s %9s %10s" % ("unit", "files", "instrs", "bytes",
                                                      "B/instr", "compile s", "ms/instr",
                                                      "longest s"))
    total_i = total_b = 0
    total_t = 0.0
    ratios = []
    for r in rows:
        n = max(1, r["instructions"])
        ratios.append(r["bytes"] / n)
        total_i += r["instructions"]
        total_b += r["bytes"]
        line = "%-32s %5d %8d %10d %8.0f" % (r["name"], r["files"], r["instructions"],
                                             r["bytes"], r["bytes"] / n)
        if r["time"] is not None:
            total_t += r["time"]
            line += " %10.2f %9.2f %10.2f" % (r["time"], 1000 * r["time"] / n, r["longest"])
        print(line)
    n = max(1, total_i)
    line = "%-32s %5d %8d %10d %8.0f" % ("all units (%d)" % len(rows), len(units), total_i,
                                         total_b, total_b / n)
    if times[0] is not None:
        line += " %10.2f %9.2f" % (total_t, 1000 * total_t / n)
    print(line)
    print("mean of the units' B/instr %.0f, largest %.0f" % (sum(ratios) / len(ratios),
                                                               max(ratios)))
    if times[0] is not None:
        print("slowest unit %.2f s (%s); slowest file %.2f s (%s)" % (
            max((r["time"], r["name"]) for r in rows) + max(
                (t, os.path.basename(u["file"])) for u, t in zip(units, times))))


if __name__ == "__main__":
    main()
