#!/usr/bin/env python3
"""Prints the closing table of make bench from the rows the benchmark
programs wrote (program, row, ours, peer, unit, goal; tab-separated). The
ratio is ours / peer; a goal reads "<= 1.2x" or ">= 1.0x" of that ratio, or
"== 0" of our figure alone (a count that must be nil)."""
import sys


def met(ratio, goal, ours=None):
    try:
        op, bound = goal.split()
        bound = float(bound.rstrip("x"))
    except ValueError:
        return ""
    if op == "==":  # a count of ours, such as failed replies
        return "yes" if ours == bound else "MISSED"
    if op == "<=":
        return "yes" if ratio <= bound else "MISSED"
    if op == ">=":
        return "yes" if ratio >= bound else "MISSED"
    return ""


def main(path):
    try:
        with open(path) as f:
            rows = [line.rstrip("\n").split("\t") for line in f if line.strip()]
    except OSError as e:
        print("no benchmark summary: %s" % e)
        return 1
    print("\n== all benchmarks: ours against the peer of the same run (ratio = ours / peer)")
    print("%-16s %-58s %12s %12s %-7s %9s %-9s %s" % ("program", "row", "ours", "peer", "unit", "ratio", "goal",
                                                      "met"))
    for program, row, ours, peer, unit, goal in rows:
        ours, peer = float(ours), float(peer)
        ratio = ours / peer if peer else float("nan")
        print("%-16s %-58s %12.4g %12.4g %-7s %8.3fx %-9s %s" % (program, row[:58], ours, peer, unit, ratio, goal,
                                                                 met(ratio, goal, ours) if peer or goal.startswith("==") else ""))
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1]))
