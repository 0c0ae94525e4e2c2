"""The log file an operator asks for with -o: its lines in the file format."""
import os
import re
import unittest

from vexa_bb import NO_SERVERS, VexaCase

STAMP = r"\d{4}-\d\d-\d\d \d\d:\d\d:\d\d\.\d{6} "


class LogFile(VexaCase):
    def test_verbose_log_file_without_config(self):
        path = os.path.join(self.dir, "out.log")
        r = self.run_vexa("-q", "-o", path, "-l", "verb", *NO_SERVERS)
        self.assertEqual(r.returncode, 0, r.stderr)
        with open(path) as f:
            lines = f.read().splitlines()
        shape = re.compile("^" + STAMP + r"VERB  \d+ --- \[[^\]]+\] pal app_opt_set\(\): Load default vexa.ini$")
        self.assertTrue(any(shape.match(l) for l in lines), lines)
        for line in lines:
            self.assertRegex(line, "^" + STAMP + r"[A-Z]+ +\d+ --- \[")

    def test_relative_log_file_lands_beside_the_executable(self):
        r = self.run_vexa("-q", "-o", "rel.log", "-l", "verb", *NO_SERVERS)
        self.assertEqual(r.returncode, 0, r.stderr)
        with open(os.path.join(self.dir, "rel.log")) as f:
            self.assertIn("Load default vexa.ini", f.read())


if __name__ == "__main__":
    unittest.main()
