#!/usr/bin/env python3
"""Fails when a file of src/ includes a header of a higher layer.

The order is the one the build links by: src/layers.txt, one level per line,
lowest first, each line a layer name and path prefixes below src/ (the
longest matching prefix decides a file's level). A file may include headers
of its own level and of the levels before it. The platform base and the log
core share the first level, so they may include each other.

Usage: check_layers.py [SRC_DIR]      (default: src beside this script;
                                       the order is SRC_DIR/layers.txt)
       check_layers.py --self-test
"""
import os
import re
import sys
import tempfile

INCLUDE = re.compile(r'^\s*#\s*include\s+"([^"]+)"')


def read_levels(path):
    """The levels of a layers file, lowest first: each a list of path prefixes."""
    levels = []
    with open(path, encoding="utf-8") as fh:
        for line in fh:
            words = line.split("#", 1)[0].split()
            if words:
                levels.append(words[1:])
    return levels


def level_of(levels, rel):
    """Level index of a path below src/ (the longest prefix decides), or None."""
    best, best_len = None, -1
    for index, prefixes in enumerate(levels):
        for prefix in prefixes:
            if (rel == prefix or rel.startswith(prefix + "/") or rel.startswith(prefix + ".")) \
                    and len(prefix) > best_len:
                best, best_len = index, len(prefix)
    return best


def header_path(src, including_rel, name):
    """Path below src/ of an included header, or None for one outside the tree."""
    for base in ("lib", "opt"):
        if os.path.isfile(os.path.join(src, base, name)):
            return base + "/" + name
    local = os.path.join(os.path.dirname(including_rel), name)
    if os.path.isfile(os.path.join(src, local)):
        return os.path.normpath(local)
    return None


def violations(src, levels):
    found = []
    for root, _, files in os.walk(src):
        for f in sorted(files):
            if not f.endswith((".h", ".cc")):
                continue
            rel = os.path.relpath(os.path.join(root, f), src)
            mine = level_of(levels, rel)
            if mine is None:
                continue
            with open(os.path.join(root, f), encoding="utf-8", errors="replace") as fh:
                for lineno, line in enumerate(fh, 1):
                    m = INCLUDE.match(line)
                    if not m:
                        continue
                    target = header_path(src, rel, m.group(1))
                    theirs = level_of(levels, target) if target else None
                    if theirs is None or theirs <= mine:
                        continue
                    found.append("%s:%d: includes %s (a higher layer)" % (rel, lineno, m.group(1)))
    return found


def self_test():
    """Runs the check on a small tree against the real order of src/layers.txt."""
    levels = read_levels(os.path.join(default_src(), "layers.txt"))
    with tempfile.TemporaryDirectory() as d:
        def put(rel, text):
            path = os.path.join(d, rel)
            os.makedirs(os.path.dirname(path), exist_ok=True)
            with open(path, "w") as fh:
                fh.write(text)
        put("lib/liblog/log2.h", '#include "libpal/string/s.h"\n')
        put("lib/liblog/log2_conf.h", '#include "libconf/conf.h"\n')
        put("lib/libconf/conf.h", '#include "liblog/log2.h"\n')
        put("lib/libpal/string/s.cc", '#include "liblog/log2.h"\n#include "libpal/string/s.h"\n')
        put("lib/libpal/string/s.h", "")
        if violations(d, levels):
            print("self-test: a clean tree was flagged: %s" % violations(d, levels))
            return 1
        put("lib/liblog/log2.cc", '#include "liblog/log2_conf.h"\n')
        put("lib/liblog/log2_fmt.cc", '#include "libpal/value/v.h"\n')
        put("lib/libpal/value/v.h", "")
        put("lib/libpal/os/p.cc", '#include "libsh/x.h"\n')
        put("lib/libsh/x.h", "")
        got = violations(d, levels)
        want = {"lib/liblog/log2.cc:1", "lib/liblog/log2_fmt.cc:1", "lib/libpal/os/p.cc:1"}
        if {v.split(": ")[0] for v in got} != want:
            print("self-test: expected %s, got %s" % (sorted(want), got))
            return 1
    print("self-test passed")
    return 0


def default_src():
    return os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "src")


def main(argv):
    if len(argv) > 1 and argv[1] == "--self-test":
        return self_test()
    src = argv[1] if len(argv) > 1 else default_src()
    found = violations(src, read_levels(os.path.join(src, "layers.txt")))
    for v in found:
        print(v)
    if found:
        print("%d include(s) reach a higher layer" % len(found))
        return 1
    print("layers: no include reaches a higher layer")
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
