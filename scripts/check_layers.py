#!/usr/bin/env python3
"""Fails when a lower layer of src/ includes a header of a higher one.

Every file may include the log core (any liblog header but the settings
module), since every library logs through it; beyond that a file may include
only headers of its own layer or of layers below it. The log core itself sits
just above the basic platform areas and below everything else.

Usage: check_layers.py [SRC_DIR]      (default: src beside this script)
       check_layers.py --self-test
"""
import os
import re
import sys
import tempfile

# Lowest first. Each entry is a path prefix below src/; the longest matching
# prefix decides a file's layer.
LAYERS = [
    ["lib/libpal/env", "lib/libpal/comm", "lib/libpal/string", "lib/libpal/memory",
     "lib/libpal/basic", "lib/libpal/hash", "lib/libpal/os", "lib/libpal/network",
     "lib/libpal/metric"],
    ["lib/liblog"],  # the log core
    ["lib/libpal/value", "lib/libpal/qexpr", "lib/libpal/regex", "lib/libpal/mpcap",
     "lib/libpal/tframe"],
    ["lib/libnet"],
    ["lib/libbsv"],
    ["lib/libbsvf"],
    ["lib/libconf"],
    ["lib/liblog/log2_conf"],  # the log's settings read from the configuration
    ["lib/libsh"],
    ["lib/libhttpd"],
    ["lib/libpwd"],
    ["lib/libdbg"],  # the consoles: shell transports and the web console over the HTTP server
    ["lib/libapp"],
    ["opt"],
]
LOG_CORE = 1
INCLUDE = re.compile(r'^\s*#\s*include\s+"([^"]+)"')


def layer_of(rel):
    """Layer index of a path below src/ (without extension games), or None."""
    best, best_len = None, -1
    for index, prefixes in enumerate(LAYERS):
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


def violations(src):
    found = []
    for root, _, files in os.walk(src):
        for f in sorted(files):
            if not f.endswith((".h", ".cc")):
                continue
            rel = os.path.relpath(os.path.join(root, f), src)
            mine = layer_of(rel)
            if mine is None:
                continue
            with open(os.path.join(root, f), encoding="utf-8", errors="replace") as fh:
                for lineno, line in enumerate(fh, 1):
                    m = INCLUDE.match(line)
                    if not m:
                        continue
                    target = header_path(src, rel, m.group(1))
                    theirs = layer_of(target) if target else None
                    if theirs is None or theirs <= mine or theirs == LOG_CORE:
                        continue
                    found.append("%s:%d: includes %s (a higher layer)" % (rel, lineno, m.group(1)))
    return found


def self_test():
    with tempfile.TemporaryDirectory() as d:
        def put(rel, text):
            path = os.path.join(d, rel)
            os.makedirs(os.path.dirname(path), exist_ok=True)
            with open(path, "w") as fh:
                fh.write(text)
        put("lib/liblog/log2.h", "")
        put("lib/liblog/log2_conf.h", '#include "libconf/conf.h"\n')
        put("lib/libconf/conf.h", '#include "liblog/log2.h"\n')
        put("lib/libpal/string/s.cc", '#include "liblog/log2.h"\n#include "libpal/string/s.h"\n')
        put("lib/libpal/string/s.h", "")
        if violations(d):
            print("self-test: a clean tree was flagged: %s" % violations(d))
            return 1
        put("lib/liblog/log2.cc", '#include "liblog/log2_conf.h"\n')
        put("lib/libpal/os/p.cc", '#include "libsh/x.h"\n')
        put("lib/libsh/x.h", "")
        got = violations(d)
        want = {"lib/liblog/log2.cc:1", "lib/libpal/os/p.cc:1"}
        if {v.split(": ")[0] for v in got} != want:
            print("self-test: expected %s, got %s" % (sorted(want), got))
            return 1
    print("self-test passed")
    return 0


def main(argv):
    if len(argv) > 1 and argv[1] == "--self-test":
        return self_test()
    src = argv[1] if len(argv) > 1 else os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "src")
    found = violations(src)
    for v in found:
        print(v)
    if found:
        print("%d include(s) reach a higher layer" % len(found))
        return 1
    print("layers: no include reaches a higher layer")
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
