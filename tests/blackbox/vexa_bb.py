"""Shared helpers of the black-box tests: each test runs its own copy of the
vexa binary in a temporary directory, since the process changes to its
executable's directory and reads the vexa.ini there."""
import os
import shutil
import socket
import subprocess
import tempfile
import unittest

BIN = os.environ.get("VEXA_BIN", "")
# Sanitizer builds run far slower: there the tests check what happens, not how fast.
TIME_BOUNDS = not os.environ.get("VEXA_BB_NO_TIME_BOUNDS")


class VexaCase(unittest.TestCase):
    def setUp(self):
        if not BIN or not os.path.exists(BIN):
            self.skipTest("VEXA_BIN is not set")
        self.dir = tempfile.mkdtemp(prefix="vexa-bb-")
        self.exe = os.path.join(self.dir, "vexa")
        shutil.copy2(BIN, self.exe)

    def tearDown(self):
        shutil.rmtree(self.dir, ignore_errors=True)

    def write(self, name, text):
        """Writes text (or bytes, as they are) to name in the test's directory."""
        path = os.path.join(self.dir, name)
        with open(path, "wb" if isinstance(text, bytes) else "w") as f:
            f.write(text)
        return path

    def run_vexa(self, *args, stdin=subprocess.DEVNULL, timeout=30, cwd="/"):
        """Runs vexa to its end, by default from an unrelated working directory."""
        return subprocess.run([self.exe, *args], stdin=stdin, capture_output=True, text=True,
                              timeout=timeout, cwd=cwd)

    def assertWithin(self, seconds, elapsed, msg=None):
        """A time bound, checked only where the build runs at full speed."""
        if TIME_BOUNDS:
            self.assertLess(elapsed, seconds, msg)


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


# Ports of the servers switched off, so that no test listens on the defaults.
NO_SERVERS = ("-s", "http_server_port=0", "-s", "debug_server_port=0")
