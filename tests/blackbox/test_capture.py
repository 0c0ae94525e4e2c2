"""A log file named *.pcap as an operator sees it: a capture file that the
standard readers (capinfos, tshark) open, one packet per log message, kept
below its maximum size, appended to with the file mode "a"."""
import os
import re
import shutil
import struct
import subprocess
import unittest

from vexa_bb import NO_SERVERS, VexaCase

READERS = shutil.which("tshark") and shutil.which("capinfos")


def packets(data):
    """(seconds, microseconds, captured length, original length) of every packet."""
    out = []
    off = 24
    while off < len(data):
        sec, usec, caplen, length = struct.unpack_from("<IIII", data, off)
        out.append((sec, usec, caplen, length))
        off += 16 + caplen
    if off != len(data):
        raise AssertionError("a packet runs past the end of the file")
    return out


class CaptureLog(VexaCase):
    def run_session(self, commands, extra=""):
        self.write("vexa.ini", "[log]\nlevel=verb\nflags=time|tid|func\nfile=log.pcap\n" + extra)
        r = subprocess.run([self.exe, "-q", *NO_SERVERS], input=commands.encode(), capture_output=True,
                           timeout=60, cwd="/")
        self.assertEqual(r.returncode, 0, r.stderr)
        with open(os.path.join(self.dir, "log.pcap"), "rb") as f:
            return f.read()

    def test_records_of_the_start_up_reach_the_file(self):
        # The text log file gets the lines logged before it opened; the capture
        # file gets the records of the same lines (once the record log exists).
        self.write("vexa.ini", "[log]\nlevel=verb\nflags=time|tid|func\nfile=log.txt\n")
        r = subprocess.run([self.exe, "-q", *NO_SERVERS], input=b"quit\n", capture_output=True, timeout=60, cwd="/")
        self.assertEqual(r.returncode, 0, r.stderr)
        with open(os.path.join(self.dir, "log.txt"), errors="replace") as f:
            lines = f.read().splitlines()
        first = next(i for i, l in enumerate(lines) if "bsv_value_init()" in l) + 1
        held = [l.split("(): ", 1)[1] for l in lines[first:] if "(): " in l]
        held = held[:next(i for i, m in enumerate(held) if m.startswith("STDIO_MODE"))]
        self.assertTrue(held, lines)
        # Numbers (the process id) differ between the two runs.
        data = re.sub(r"\d+", "#", self.run_session("quit\n").decode("latin-1"))
        for message in held:
            self.assertIn(re.sub(r"\d+", "#", message), data)

    def test_header_and_one_packet_per_message(self):
        data = self.run_session("call tlog\nquit\n")
        self.assertEqual(data[:24], struct.pack("<IHHiIII", 0xA1B2C3D4, 2, 4, 0, 0, 65536, 147))
        found = packets(data)
        texts = data.decode("latin-1")
        for word in ("log_verb", "log_info", "log_warn", "log_error", "log_crit2"):
            self.assertEqual(texts.count(word + "\n"), 1, word)
        self.assertTrue(all(cap == length for _, _, cap, length in found))

    def test_append_mode_adds_packets_without_a_second_header(self):
        first = self.run_session("call tlog\nquit\n", "file_mode=a\n")
        both = self.run_session("call tlog\nquit\n", "file_mode=a\n")
        self.assertEqual(both[:len(first)], first)
        self.assertEqual(both.count(struct.pack("<I", 0xA1B2C3D4)), 1)
        self.assertEqual(len(packets(both)), 2 * len(packets(first)))

    def test_size_limit_keeps_whole_packets(self):
        data = self.run_session("call tlog\n" * 40 + "quit\n", "file_size=4k\n")
        self.assertLess(len(data), 4096)
        self.assertGreater(len(packets(data)), 5)
        self.assertIn(b"cmd=[quit]", data)  # the newest messages stay

    @unittest.skipUnless(READERS, "tshark and capinfos are not installed")
    def test_capture_readers_see_every_packet_with_its_time_and_length(self):
        data = self.run_session("call tlog\n" * 3 + "quit\n")
        path = os.path.join(self.dir, "log.pcap")
        ours = packets(data)
        info = subprocess.run(["capinfos", "-M", "-c", path], capture_output=True, text=True, timeout=60)
        self.assertEqual(info.returncode, 0, info.stderr)
        self.assertRegex(info.stdout, r"Number of packets:\s+%d\n" % len(ours))
        shark = subprocess.run(["tshark", "-r", path, "-T", "fields", "-e", "frame.time_epoch", "-e", "frame.len"],
                               capture_output=True, text=True, timeout=120)
        self.assertEqual(shark.returncode, 0, shark.stderr)
        rows = [line.split("\t") for line in shark.stdout.splitlines()]
        self.assertEqual([(float(t), int(n)) for t, n in rows],
                         [(float("%d.%06d" % (sec, usec)), length) for sec, usec, _, length in ours])


if __name__ == "__main__":
    unittest.main()
