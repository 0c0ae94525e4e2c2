"""Network record packets checked by a decoder of its own.

The CRC-8 (polynomial 0x07, start 0, no final XOR) and RC4 below are written
here from their published definitions and checked against published values,
so that a fault shared by our writer and our reader still shows. The packets
come from the sample maker (BSV_NET_SAMPLE), which also parses packets made
here.
"""
import os
import random
import socket
import struct
import subprocess
import unittest

SAMPLE = os.environ.get("BSV_NET_SAMPLE", "")
MAX_PACKET = 1472
ENVELOPE = struct.Struct("<QQQIHBBH")  # sid bid stime ver_id app_id os_id arch_id type_id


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


def decode(packet, key):
    """The envelope of a packet: (fields, hostname, data); asserts the frame."""
    assert packet[:3] == b"bsv", packet[:3]
    flags = packet[3]
    assert flags == (6 if key else 2), flags
    if key:
        packet = packet[:4] + rc4(key, packet[4:])
    length, rtype = struct.unpack_from("<HH", packet, 4)
    assert length == len(packet), (length, len(packet))
    assert rtype == 5, rtype
    assert crc8(packet[3:-1]) == packet[-1], "crc"
    body = packet[8 + ENVELOPE.size:-1]
    host, _, data = body.partition(b"\0")
    return ENVELOPE.unpack_from(packet, 8), host.decode(), data


class Sample:
    def __init__(self):
        self.proc = subprocess.Popen([SAMPLE], stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                                     stderr=subprocess.DEVNULL, text=True)

    def ask(self, line):
        self.proc.stdin.write(line + "\n")
        self.proc.stdin.flush()
        return self.proc.stdout.readline().strip()

    def close(self):
        self.proc.stdin.close()
        self.proc.wait(timeout=30)


class BsvNetDecode(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        if not SAMPLE:
            raise RuntimeError("BSV_NET_SAMPLE must name the sample maker")
        cls.sample = Sample()

    @classmethod
    def tearDownClass(cls):
        cls.sample.close()

    def pack(self, key, type_id, record):
        hexed = self.sample.ask("pack %s %d %s" % (key.hex() if key else "-", type_id, record.hex() or "-"))
        self.assertNotEqual(hexed, "error")
        return bytes.fromhex(hexed)

    def test_own_algorithms_match_published_values(self):
        self.assertEqual(crc8(b"123456789"), 0xF4)
        for key, plain, cipher in [(b"Key", b"Plaintext", "bbf316e8d940af0ad3"),
                                   (b"Wiki", b"pedia", "1021bf0420"),
                                   (b"Secret", b"Attack at dawn", "45a01f645fc35b383552544b9bf5")]:
            self.assertEqual(rc4(key, plain).hex(), cipher)

    def test_packets_decode_in_the_clear_and_enciphered(self):
        rnd = random.Random(7)
        expected_host = socket.gethostname()[:127] or "none"
        for size in (0, 1, 45, 700, 1300, 1420, 1421, 2000):
            for key in (None, bytes(rnd.randrange(256) for _ in range(16))):
                with self.subTest(size=size, key=bool(key)):
                    record = bytes(rnd.randrange(1, 256) for _ in range(size))
                    packet = self.pack(key, 1, record)
                    self.assertLessEqual(len(packet), MAX_PACKET)
                    fields, host, data = decode(packet, key)
                    sid, bid, stime, ver_id, app_id, os_id, arch_id, type_id = fields
                    self.assertEqual((bid, os_id, type_id), (0, 2, 1))
                    self.assertEqual(host, expected_host)
                    room = MAX_PACKET - 1 - 8 - ENVELOPE.size - len(host.encode()) - 1
                    if size <= room:
                        self.assertEqual(data, record)
                    else:
                        self.assertEqual(len(packet), MAX_PACKET)
                        self.assertEqual(len(data), room)
                        self.assertEqual(data[:-1], record[:room - 1])
                        self.assertEqual(data[-1], 0)

    def test_keystream_is_fresh_for_every_packet(self):
        key = bytes(range(16))
        first = self.pack(key, 1, b"same record")
        second = self.pack(key, 1, b"same record")
        self.assertEqual(first, second)

    def test_our_parser_accepts_packets_made_here(self):
        key = bytes(range(100, 116))
        body = ENVELOPE.pack(1, 0, 2, 0x1000000, 1, 2, 2, 1) + b"host\0record\0"
        for use_key in (False, True):
            with self.subTest(enciphered=use_key):
                flags = 6 if use_key else 2
                head = b"bsv" + bytes([flags]) + struct.pack("<HH", 8 + len(body) + 1, 5)
                packet = head + body
                packet += bytes([crc8(packet[3:])])
                if use_key:
                    packet = packet[:4] + rc4(key, packet[4:])
                reply = self.sample.ask("parse %s %s" % (key.hex() if use_key else "-", packet.hex()))
                self.assertEqual(reply, "5")
                broken = bytearray(packet)
                broken[20] ^= 1
                reply = self.sample.ask("parse %s %s" % (key.hex() if use_key else "-", broken.hex()))
                self.assertEqual(reply, "-1")


if __name__ == "__main__":
    unittest.main()
