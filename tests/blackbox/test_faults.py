"""Faults an operator's host throws at a running vexa: the log file's disk
filling up and freeing again, the log file or its directory removed, clients
that vanish mid-request and mid-reply, and SIGTERM while it starts or stops.
Each test runs its own vexa on free loopback ports. VEXA_FAULT_ROUNDS sets how
often each fault is repeated (a few by default; `make proof` asks for more)."""
import os
import random
import re
import shutil
import signal
import socket
import struct
import subprocess
import time
import unittest
import urllib.parse

from vexa_bb import (SANITIZER_WORDS, TOKEN_HEADER, ShellConn, SubreaperMixin, VexaCase, free_port, http_get, page_token, pids_of,
                     wait_listening)

ROUNDS = int(os.environ.get("VEXA_FAULT_ROUNDS", "4"))
STAMP = r"\d{4}-\d\d-\d\d \d\d:\d\d:\d\d\.\d{6} "
LINE = re.compile("^" + STAMP + r"[A-Z]+ +\d+ --- \[[^\]]*\] ")


def malformed_lines(data):
    """Lines that are not one whole file line: a missing prefix, or a second
    prefix inside the line (two fragments joined)."""
    bad = []
    for line in data.decode(errors="replace").split("\n")[:-1]:
        if not LINE.match(line) or re.search(STAMP + r"[A-Z]+ +\d+ --- \[", line[1:]):
            bad.append(line)
    if data and not data.endswith(b"\n"):
        bad.append("unterminated: " + data.rsplit(b"\n", 1)[-1].decode(errors="replace"))
    return bad


def wait_for(cond, seconds=10):
    deadline = time.time() + seconds
    while time.time() < deadline:
        if cond():
            return True
        time.sleep(0.05)
    return cond()


def refused(port):
    try:
        socket.create_connection(("127.0.0.1", port), timeout=1).close()
        return False
    except OSError:
        return True


class Running(VexaCase):
    """A foreground vexa with the shell and the web console on free ports, its
    terminal kept open and its log file named by the test."""

    def setUp(self):
        super().setUp()
        self.proc = None
        self.reports = []
        self.starts = 0
        self.shell_port, self.web_port = free_port(), free_port()

    def tearDown(self):
        self.finish()
        for pid in pids_of(self.exe):
            os.kill(pid, signal.SIGKILL)
        super().tearDown()
        self.assertEqual(self.reports, [])

    def finish(self):
        """Ends the process started last (killed if still running) and keeps
        what a sanitizer said on its standard error."""
        p, self.proc = self.proc, None
        if not p:
            return
        if p.poll() is None:
            p.kill()
        p.wait()
        p.stdin.close()
        p.err.seek(0)
        self.reports += [l for l in p.err.read().splitlines() if any(w in l for w in SANITIZER_WORDS)]
        p.err.close()

    def start(self, log_path, *args, prefix=(), wait=True):
        self.finish()
        cmd = [*prefix, self.exe, "-q", "-l", "dbg", "-o", log_path, "-s", "debug_server_port=%d" % self.shell_port,
               "-s", "http_server_port=%d" % self.web_port, *args]
        # The terminal's lines go to a file: a pipe nobody reads would block the loggers.
        err = open(os.path.join(self.dir, "stderr-%d.txt" % self.starts), "w+", errors="replace")
        self.starts += 1
        self.proc = subprocess.Popen(cmd, stdin=subprocess.PIPE, stdout=subprocess.DEVNULL, stderr=err, cwd="/")
        self.proc.err = err
        if wait:
            self.assertTrue(wait_listening(self.shell_port, 20) and wait_listening(self.web_port, 20),
                            "vexa did not start")
        return self.proc

    def shell(self, line):
        """One command on a fresh shell connection; its reply."""
        conn = ShellConn(self.shell_port)
        try:
            return conn.ask(line + "\n").decode(errors="replace")
        finally:
            conn.close()

    def alive(self):
        self.assertIsNone(self.proc.poll(), "vexa ended")
        self.assertIn("/", self.shell("pwd"))

    def http(self, target, timeout=10):
        return http_get(self.web_port, target, timeout)

    def gauges(self):
        text = self.http("/metrics").decode(errors="replace")
        return {m.group(1): float(m.group(2)) for m in re.finditer(r"(?m)^(vexa_\w+) (\S+)$", text)}

    def token(self):
        return page_token(self.http("/"))

    def assertEndedCleanly(self, proc_status, log):
        self.assertIn(proc_status, (0, -signal.SIGTERM), "ended with %s" % proc_status)
        self.assertTrue(refused(self.shell_port) and refused(self.web_port), "a port still listens")
        self.assertEqual(pids_of(self.exe), [])
        if os.path.exists(log):
            with open(log, "rb") as f:
                self.assertEqual(malformed_lines(f.read()), [])

    def slow_client(self):
        """Holds a web request open: half a head, one byte more now and then."""
        s = socket.create_connection(("127.0.0.1", self.web_port), timeout=5)
        s.sendall(b"GET /log HTTP/1.1\r\nHost: 127.0.0.1\r\n")
        self.addCleanup(s.close)
        return s


def can_mount_tmpfs(where):
    try:
        r = subprocess.run(["unshare", "-m", "sh", "-c", "mount -t tmpfs -o size=4k tmpfs '%s'" % where],
                           capture_output=True, timeout=10)
    except (OSError, subprocess.TimeoutExpired):
        return False
    return r.returncode == 0


class LogDisk(Running):
    def log_lines(self, path):
        with open(path, "rb") as f:
            return f.read()

    def tlog_rounds(self, n):
        conn = ShellConn(self.shell_port)
        try:
            for _ in range(n):  # the function ends its reply itself, and the shell adds one
                self.assertEqual(conn.ask("call tlog\n", markers=2), b"\0\0")
        finally:
            conn.close()

    def test_full_disk_drops_whole_lines_and_logging_resumes_when_freed(self):
        disk = os.path.join(self.dir, "disk")
        os.mkdir(disk)
        if not can_mount_tmpfs(disk):
            self.skipTest("no private mount namespace with a tmpfs here (needs root and unshare -m)")
        # The small disk exists in vexa's own mount namespace only; the test
        # reaches it through the process's root.
        self.start(os.path.join(disk, "vexa.log"),
                   prefix=("unshare", "-m", "sh", "-c", "mount -t tmpfs -o size=256k tmpfs '%s' && exec \"$0\" \"$@\""
                           % disk))
        seen = "/proc/%d/root%s" % (self.proc.pid, disk)
        log = os.path.join(seen, "vexa.log")
        self.shell("set log.level verb")  # the commands themselves are logged
        for rnd in range(ROUNDS):
            self.tlog_rounds(5)
            filler = os.path.join(seen, "filler")
            with open(filler, "wb", buffering=0) as f:
                try:
                    while True:
                        f.write(b"x" * 4096)
                except OSError:
                    pass
                try:  # down to the last byte
                    while True:
                        f.write(b"x")
                except OSError:
                    pass
            full = len(self.log_lines(log))
            self.tlog_rounds(50)  # about 350 lines with no room for them
            self.alive()
            self.assertLess(len(self.log_lines(log)) - full, 8192, "the disk was not full")
            os.unlink(filler)
            # Lines that a session logs as it ends may land at any time, so
            # the lines after the freeing are found by their own words.
            marks = ["resumed-%d-%d" % (rnd, i) for i in range(3)]
            conn = ShellConn(self.shell_port)
            for m in marks:
                self.assertIn(b"\0", conn.ask("echo %s\n" % m))
            conn.close()
            after = self.log_lines(log).decode(errors="replace")
            self.assertEqual([m for m in marks if "cmd=[echo %s]" % m not in after], [],
                             "logging did not resume:\n" + after[-3000:])
            self.assertEqual(malformed_lines(self.log_lines(log)), [])
            # A fresh start of the next round: the file cut to nothing.
            os.truncate(log, 0)
        self.alive()

    def test_removed_log_file_and_directory_are_recreated_at_a_following_line(self):
        logs = os.path.join(self.dir, "logs")
        os.mkdir(logs)
        log = os.path.join(logs, "vexa.log")
        self.start(log)
        for _ in range(ROUNDS):
            os.unlink(log)
            self.assertTrue(wait_for(lambda: (self.tlog_rounds(1), os.path.exists(log))[1]), "file not recreated")
            self.assertIn(b"log_crit2", self.log_lines(log))
            shutil.rmtree(logs)
            self.tlog_rounds(5)  # nowhere to write: the lines go to the other outputs only
            self.alive()
            os.mkdir(logs)
            self.assertTrue(wait_for(lambda: (self.tlog_rounds(1), os.path.exists(log))[1]), "file not recreated")
            self.assertIn(b"log_crit2", self.log_lines(log))
            self.assertEqual(malformed_lines(self.log_lines(log)), [])
        self.alive()


def reset_on_close(s):
    s.setsockopt(socket.SOL_SOCKET, socket.SO_LINGER, struct.pack("ii", 1, 0))


class VanishingClients(Running):
    def setUp(self):
        super().setUp()
        self.start(os.path.join(self.dir, "vexa.log"))

    def vanish(self, port, data, wait=0.0, reset=False):
        s = socket.create_connection(("127.0.0.1", port), timeout=5)
        if reset:
            reset_on_close(s)
        s.sendall(data)
        if wait:
            time.sleep(wait)
        s.close()

    def settled(self):
        """No session and no request left in the daemon, and it serves others."""
        self.alive()
        quiet = lambda: (lambda g: g["vexa_shell_sessions"] == 0 and g["vexa_http_requests_in_flight"] <= 1)(
            self.gauges())
        self.assertTrue(wait_for(quiet, 15), self.gauges())
        self.assertTrue(self.http("/").startswith(b"HTTP/1.1 200 "))

    def test_shell_clients_vanish_mid_command_and_mid_reply(self):
        big = b"help;show llog;show memory;show info\n" * 400
        cases = [("half a command", b"show mem", 0.0, False),
                 ("half a command, reset", b"call tl", 0.05, True),
                 ("big reply unread", big, 0.2, False),
                 ("big reply, reset", big, 0.2, True),
                 ("closed at once", big, 0.0, True)]
        for name, data, wait, reset in cases:
            with self.subTest(name):
                for _ in range(ROUNDS):
                    self.vanish(self.shell_port, data, wait, reset)
                self.settled()

    def test_web_clients_vanish_mid_request_and_mid_reply(self):
        token = self.token()
        head = "GET /cmd?command=%s HTTP/1.1\r\nHost: 127.0.0.1:%d\r\n%s: %s\r\n\r\n" % (
            urllib.parse.quote(";".join(["help", "show llog"] * 100)), self.web_port, TOKEN_HEADER, token)
        cases = [("half a request line", b"GET /cmd?tok", 0.0, False),
                 ("half a head, reset", b"GET / HTTP/1.1\r\nHost: 127.0", 0.05, True),
                 ("big reply unread", head.encode(), 0.3, False),
                 ("big reply, reset", head.encode(), 0.3, True),
                 ("closed at once", head.encode(), 0.0, True)]
        for name, data, wait, reset in cases:
            with self.subTest(name):
                for _ in range(ROUNDS):
                    self.vanish(self.web_port, data, wait, reset)
                self.settled()
        # Many at once, while others are served.
        socks = []
        for i in range(min(ROUNDS * 8, 96)):  # the shell ones well under its cap of 64 sessions
            web = i % 4 != 0
            s = socket.create_connection(("127.0.0.1", self.web_port if web else self.shell_port), timeout=5)
            s.sendall(head.encode() if web else b"help;show llog\n" * 50)
            socks.append(s)
        self.alive()
        for i, s in enumerate(socks):
            if i % 3 == 0:
                reset_on_close(s)
            s.close()
        self.settled()


class StopSignals(Running):
    def test_second_sigterm_while_stopping(self):
        log = os.path.join(self.dir, "vexa.log")
        statuses = []
        for delay in [0.0, 0.02, 0.1, 0.3][:max(ROUNDS, 2)]:
            with self.subTest(delay=delay):
                self.start(log)
                self.slow_client()
                busy = ShellConn(self.shell_port)
                busy.send(b"help;show llog\n" * 200)  # a reply under way, never read
                self.proc.send_signal(signal.SIGTERM)
                time.sleep(delay)
                if self.proc.poll() is None:
                    self.proc.send_signal(signal.SIGTERM)
                status = self.proc.wait(15)
                busy.close()
                statuses.append(status)
                self.assertEndedCleanly(status, log)
        print("second SIGTERM ends:", statuses)

    def test_sigterm_during_start_up(self):
        log = os.path.join(self.dir, "vexa.log")
        rnd = random.Random(7)
        statuses = {}
        for _ in range(ROUNDS * 5):
            self.start(log, wait=False)
            time.sleep(rnd.uniform(0, 0.15))
            self.proc.send_signal(signal.SIGTERM)
            status = self.proc.wait(15)
            statuses[status] = statuses.get(status, 0) + 1
            self.assertEndedCleanly(status, log)
        print("start-up SIGTERM ends:", statuses)


class DaemonStop(SubreaperMixin, Running):
    """A detached vexa with its pid file, stopped by two SIGTERMs while a slow
    client holds a request."""

    def test_double_sigterm_leaves_no_pid_file_half_written(self):
        log = os.path.join(self.dir, "vexa.log")
        pid_file = os.path.join(self.dir, "vexa.pid")
        for delay in (0.0, 0.05)[:ROUNDS]:
            with self.subTest(delay=delay):
                self.start(log, "-d", "-s", "pid_file=" + pid_file)
                self.assertTrue(wait_for(lambda: os.path.exists(pid_file), 20), "no pid file")
                with open(pid_file) as f:
                    pid = int(f.read())
                self.proc.wait(15)
                s = self.slow_client()
                os.kill(pid, signal.SIGTERM)
                time.sleep(delay)
                try:
                    os.kill(pid, signal.SIGTERM)
                except ProcessLookupError:
                    pass
                deadline = time.time() + 15
                status = None
                while time.time() < deadline:
                    done, raw = os.waitpid(pid, os.WNOHANG)
                    if done:
                        status = -os.WTERMSIG(raw) if os.WIFSIGNALED(raw) else os.WEXITSTATUS(raw)
                        break
                    time.sleep(0.05)
                s.close()
                self.assertEndedCleanly(status, log)
                if os.path.exists(pid_file):
                    with open(pid_file) as f:
                        self.assertEqual(f.read(), "%d\n" % pid)
                    os.unlink(pid_file)


if __name__ == "__main__":
    unittest.main()
