#!/usr/bin/env python3
"""Runs the applet benchmark set beside its Python twins and prints the ratios.

Each program NAME.kvs is assembled with the built kvasm and played by the
built KovalanthPlayer (quiet, debug output on the standard output); its twin
NAME.py runs under "python3 -S" (the interpreter that runs this script, or
the one --python names). Both must print the same result. The two
run in turn, player first, then Python, as many times as asked; the figures
are the medians of each side's CPU time (user + system, the whole process
with its start-up) and the median of the per-pair ratios. The last row times
the start-up of an empty applet against "python3 -S -c pass".

Both programs run held on one processor (--cpu, by default the first this
script may use), with every thread they start: processors of one machine
can differ in speed, and a pair split over two of them compares the
processors as much as the programs. --cpu any lets them run anywhere.

    bench/applets/compare.py [--build build] [--runs 11] [--python PATH] [--cpu N|any] [NAME ...]
"""

import argparse
import os
import resource
import statistics
import subprocess
import sys
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))
PROGRAMS = ["fib", "loop", "table", "strings", "objects"]
GOAL = 0.5  # each program in at most half CPython's time


def cpu_run(command):
    """Runs command; its CPU seconds and standard output."""
    before = resource.getrusage(resource.RUSAGE_CHILDREN)
    done = subprocess.run(command, stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                          stderr=subprocess.PIPE, check=False)
    after = resource.getrusage(resource.RUSAGE_CHILDREN)
    if done.returncode != 0 or done.stderr:
        sys.exit("%s failed: %s" % (" ".join(command), done.stderr.decode(errors="replace")))
    seconds = (after.ru_utime - before.ru_utime) + (after.ru_stime - before.ru_stime)
    return seconds, done.stdout


def paired(player, python, runs):
    """Medians of both sides and of the pairwise ratios; the outputs."""
    ours, theirs, ratios = [], [], []
    outputs = None
    for _ in range(runs):
        a, out_a = cpu_run(player)
        b, out_b = cpu_run(python)
        outputs = (out_a, out_b)
        ours.append(a)
        theirs.append(b)
        ratios.append(a / b if b > 0 else float("inf"))
    return statistics.median(ours), statistics.median(theirs), statistics.median(ratios), outputs


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("--build", default="build", help="the build directory (default: build)")
    parser.add_argument("--runs", type=int, default=11, help="pairs of runs (default: 11)")
    parser.add_argument("--python", default=sys.executable,
                        help="the Python interpreter (default: the one running this script)")
    parser.add_argument("--cpu", default=None,
                        help="the processor both programs run on, or 'any' (default: the first "
                             "this script may use)")
    parser.add_argument("names", nargs="*", help="programs to run (default: all)")
    args = parser.parse_args()
    if args.cpu != "any" and hasattr(os, "sched_setaffinity"):
        allowed = os.sched_getaffinity(0)
        cpu = min(allowed) if args.cpu is None else int(args.cpu)
        if cpu not in allowed:
            sys.exit("processor %d is not one this script may use (%s)" %
                     (cpu, ", ".join(str(c) for c in sorted(allowed))))
        # The children inherit it.
        os.sched_setaffinity(0, {cpu})
    kvasm = os.path.join(args.build, "tools", "kvasm", "kvasm")
    player = os.path.join(args.build, "tools", "player", "KovalanthPlayer")
    for tool in (kvasm, player):
        if not os.access(tool, os.X_OK):
            sys.exit("not built: %s" % tool)
    names = args.names or PROGRAMS
    rows = []
    failed = False
    with tempfile.TemporaryDirectory() as scratch:
        for name in names + ["empty"]:
            applet = os.path.join(scratch, name + ".kva")
            subprocess.run([kvasm, "-o", applet, os.path.join(HERE, name + ".kvs")], check=True)
            ours = [player, "-QUIET", "-DEBUGDEVICE", "@stdout", applet]
            if name == "empty":
                theirs = [args.python, "-S", "-c", "pass"]
            else:
                theirs = [args.python, "-S", os.path.join(HERE, name + ".py")]
            a, b, ratio, (out_a, out_b) = paired(ours, theirs, args.runs)
            if out_a != out_b:
                sys.exit("%s: the player printed %r, Python %r" % (name, out_a, out_b))
            goal = 1.0 if name == "empty" else GOAL
            failed |= ratio > goal
            rows.append((name if name != "empty" else "start-up", a, b, ratio, goal))
    print("%-10s %12s %14s %8s %6s" % ("program", "player s", "python3 -S s", "ratio", "goal"))
    for name, a, b, ratio, goal in rows:
        print("%-10s %12.3f %14.3f %8.2f %6s" % (name, a, b, ratio, "<= %.1f" % goal))
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
