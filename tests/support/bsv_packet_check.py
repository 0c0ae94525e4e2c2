#!/usr/bin/python3
"""Independent decoder of the "bsv" UDP record packets, for the unit tests.

Reads one packet per line as hex on standard input; argv[1] is the 16-byte
RC4 key as 32 hex digits, or "-" for none. For every packet it prints one
line: "ok <level> <tag>|<func>|<msg>", or "bad <reason>". CRC-8 (polynomial
0x07, initial 0, no final xor) and RC4 are written here from their published
definitions and share nothing with the code under test.
"""
import struct
import sys


def crc8(data):
    crc = 0
    for byte in data:
        crc ^= byte
        for _ in range(8):
            crc = ((crc << 1) ^ 0x07) & 0xFF if crc & 0x80 else (crc << 1) & 0xFF
    return crc


def rc4(key, data):
    s = list(range(256))
    j = 0
    for i in range(256):
        j = (j + s[i] + key[i % len(key)]) & 0xFF
        s[i], s[j] = s[j], s[i]
    out = bytearray()
    i = j = 0
    for byte in data:
        i = (i + 1) & 0xFF
        j = (j + s[i]) & 0xFF
        s[i], s[j] = s[j], s[i]
        out.append(byte ^ s[(s[i] + s[j]) & 0xFF])
    return bytes(out)


def strings(data, count):
    parts = data.split(b"\0")
    return [p.decode("utf-8", "replace") for p in parts[:count]], b"\0".join(parts[count:])


def check(packet, key):
    if len(packet) < 16 or packet[:3] != b"bsv":
        return "bad header"
    flags = packet[3]
    if flags >> 4:
        return "bad version"
    if flags & 0x04:
        if key is None:
            return "bad no key"
        packet = packet[:4] + rc4(key, packet[4:])
    order = ">" if flags & 0x01 else "<"
    if not flags & 0x02:
        return "bad no crc"
    if crc8(packet[3:-1]) != packet[-1]:
        return "bad crc"
    length, rtype = struct.unpack(order + "HH", packet[4:8])
    if length != len(packet) or rtype != 5:
        return "bad length or type"
    type_id = struct.unpack("<H", packet[40:42])[0]
    if type_id != 1:
        return "bad wrapped type"
    body = packet[42:-1]
    host_end = body.index(b"\0")
    record = body[host_end + 1:]
    level = record[20]
    (tag, _tid_name, _file, _line, func, msg), _ = strings(record[21:], 6)
    return "ok %d %s|%s|%s" % (level, tag, func, msg)


def main():
    key = None if sys.argv[1] == "-" else bytes.fromhex(sys.argv[1])
    for line in sys.stdin:
        line = line.strip()
        if line:
            print(check(bytes.fromhex(line), key))


if __name__ == "__main__":
    main()
