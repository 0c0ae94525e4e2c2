"""`vexa -e sh` on a terminal (a pty): Tab completes command, report and
variable names learnt from the daemon, the up arrow recalls the last line,
and the history is kept in ~/.vexa_history. Piped input is read plainly."""
import os
import pty
import select
import signal
import subprocess
import time
import unittest

from vexa_bb import ShellCase


class Terminal:
    """A child on a pty whose output is read with a bounded wait."""

    def __init__(self, argv, env):
        self.pid, self.fd = pty.fork()
        if self.pid == 0:
            os.execve(argv[0], argv, env)
        self.seen = b""

    def send(self, data):
        os.write(self.fd, data)

    def expect(self, text, seconds=10):
        """Reads until text shows up after what was expected before; the output since then."""
        deadline = time.time() + seconds
        while text not in self.seen:
            left = deadline - time.time()
            if left <= 0:
                raise AssertionError("%r not seen in %r" % (text, self.seen[-600:]))
            ready, _, _ = select.select([self.fd], [], [], left)
            if not ready:
                continue
            try:
                chunk = os.read(self.fd, 4096)
            except OSError:
                chunk = b""
            if not chunk:
                raise AssertionError("terminal closed before %r; seen %r" % (text, self.seen[-600:]))
            self.seen += chunk
        before, _, self.seen = self.seen.partition(text)
        return before + text

    def wait(self, seconds=20):
        deadline = time.time() + seconds
        while time.time() < deadline:
            pid, status = os.waitpid(self.pid, os.WNOHANG)
            if pid:
                self.reaped()
                return os.waitstatus_to_exitcode(status)
            try:
                select.select([self.fd], [], [], 0.1)
                os.read(self.fd, 4096)
            except OSError:
                time.sleep(0.05)
        self.kill()
        raise AssertionError("the client did not end")

    def reaped(self):
        os.close(self.fd)
        self.pid = 0

    def kill(self):
        if self.pid:
            os.kill(self.pid, signal.SIGKILL)
            os.waitpid(self.pid, 0)
            self.reaped()


class EditedShell(ShellCase):
    def client(self, port):
        env = {"HOME": self.dir, "TERM": "xterm", "PATH": os.environ.get("PATH", "/usr/bin:/bin")}
        t = Terminal([self.exe, "-q", "-s", "debug_server_port=%d" % port, "-e", "sh"], env)
        self.addCleanup(t.kill)
        return t

    def test_tab_completes_arrows_recall_and_the_history_is_kept(self):
        p, port = self.start_shell()
        t = self.client(port)
        t.expect(b"vexa>")
        # The echo is redrawn with cursor moves: what a line did shows in its reply.
        t.send(b"sho\t\r")
        t.expect(b"show info -- ")
        t.expect(b"vexa>")
        # A report name completes after `show`.
        t.send(b"show dv\t\r")
        t.expect(b"log.level=")
        t.expect(b"vexa>")
        # A variable name completes after `set` and after `set -w`.
        t.send(b"set log.l\tdbg\r")
        t.expect(b"vexa>")
        t.send(b"\x1b[A\x1b[A\r")  # two lines back: `show dvar` again
        t.expect(b"log.level=dbg")
        t.expect(b"vexa>")
        t.send(b"quit\r")
        self.assertEqual(t.wait(), 0)
        with open(os.path.join(self.dir, ".vexa_history"), "rb") as f:
            history = f.read()
        for line in (b"show", b"set", b"log.level", b"dbg"):
            self.assertIn(line, history)
        self.assertEqual(os.stat(os.path.join(self.dir, ".vexa_history")).st_mode & 0o077, 0)

    def test_piped_input_is_read_as_plain_lines(self):
        p, port = self.start_shell()
        r = subprocess.run([self.exe, "-q", "-s", "debug_server_port=%d" % port, "-e", "sh"],
                           input="sho\techo x\nquit\n", capture_output=True, text=True, timeout=30,
                           env={"HOME": self.dir, "PATH": os.environ.get("PATH", "")})
        self.assertEqual(r.returncode, 0)
        self.assertIn("command not found: [sho", r.stdout)
        self.assertFalse(os.path.exists(os.path.join(self.dir, ".vexa_history")))


if __name__ == "__main__":
    unittest.main()
