"""The network record output an operator names in vexa.ini: an enciphered
stream needs the shared key, and says so when it is missing."""
import unittest

from vexa_bb import NO_SERVERS, VexaCase, free_port

KEY = "00112233445566778899aabbccddeeff"


class RecordStream(VexaCase):
    def run_with(self, log_section):
        self.write("vexa.ini", "[log]\n" + log_section)
        r = self.run_vexa("-q", *NO_SERVERS, "-l", "dbg")
        self.assertEqual(r.returncode, 0, r.stderr)
        return r.stdout + r.stderr

    def test_enciphered_stream_without_key_is_refused_with_a_warning(self):
        out = self.run_with("bsvlog=udps://127.0.0.1:%d\n" % free_port())
        self.assertIn("needs the key log:bsvlog_key", out)

    def test_key_that_is_not_32_hex_digits_is_named(self):
        out = self.run_with("bsvlog_key=0011\nbsvlog=udps://127.0.0.1:%d\n" % free_port())
        self.assertIn("log.bsvlog_key is not 32 hex digits", out)
        self.assertIn("needs the key log:bsvlog_key", out)

    def test_stream_with_key_or_in_the_clear_starts_quietly(self):
        for section in ("bsvlog_key=%s\nbsvlog=udps://127.0.0.1:%d\n" % (KEY, free_port()),
                        "bsvlog=udp://127.0.0.1:%d\n" % free_port()):
            with self.subTest(section=section):
                out = self.run_with(section)
                self.assertNotIn("bsvlog_key", out)
                self.assertNotIn("url_parser", out)


if __name__ == "__main__":
    unittest.main()
