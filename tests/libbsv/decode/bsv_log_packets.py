#!/usr/bin/python3
"""Log records in network packets, for the unit test of the UDP stream.

Reads one packet per line as hex on standard input; argv[1] is the 16-byte
RC4 key as 32 hex digits, or "-" for none. Prints one line per packet:
"ok <level> <tag>|<func>|<msg>", or "bad <reason>". The envelope (RC4, CRC-8,
length, type) is checked by the packet decoder beside this file, which
shares no code with the system's own.
"""
import os
import struct
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from test_bsv_net_decode import decode  # noqa: E402

LOG_FIXED = 21  # sec u64, usec u32, pid u32, tid u32, level u8


def check(packet, key):
    try:
        fields, _host, record = decode(packet, key)
    except AssertionError as e:
        return "bad %s" % e
    type_id = fields[-1]
    if type_id != 1 or len(record) <= LOG_FIXED:
        return "bad wrapped type %d" % type_id
    level = struct.unpack_from("<B", record, 20)[0]
    strings = [s.decode("utf-8", "replace") for s in record[LOG_FIXED:].split(b"\0")]
    tag, _tid_name, _file, _line, func, msg = strings[:6]
    return "ok %d %s|%s|%s" % (level, tag, func, msg)


def main():
    key = None if sys.argv[1] == "-" else bytes.fromhex(sys.argv[1])
    for line in sys.stdin:
        line = line.strip()
        if line:
            print(check(bytes.fromhex(line), key))


if __name__ == "__main__":
    main()
