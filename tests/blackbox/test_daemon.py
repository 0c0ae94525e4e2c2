"""Starting a daemon as an operator or a supervisor does: `vexa -d` returns
once the daemon serves (or fails with its reason), a closing terminal cannot
end it, a record stream started with it stays alive, one instance per pid
file or configuration, the lines a start and a stop leave in the log, and a
log file rotated away under it."""
import os
import re
import socket
import subprocess
import time
import unittest

from vexa_bb import SANITIZER_WORDS, DaemonMixin, VexaCase, free_port, pids_of

BANNER_END = "Copyright (c) the vexa developers\n"
SLOW_GAI = os.environ.get("VEXA_SLOW_GAI", "")


class DaemonStart(DaemonMixin, VexaCase):
    def setUp(self):
        super().setUp()
        self.shell = free_port()
        self.pid_file = os.path.join(self.dir, "vexa.pid")
        self.log = os.path.join(self.dir, "vexa.log")
        self.conf(shell=self.shell)

    def conf(self, shell=0, web=0, pid_file="vexa.pid", extra_log=""):
        self.write("vexa.ini", "[log]\nlevel=info\nfile=vexa.log\nfile_mode=a\n%s\n[debug]\n"
                               "shell_server_port=%d\nhttp_server_port=%d\n[vexa]\npid_file=%s\n"
                   % (extra_log, shell, web, pid_file))

    def start(self, *args, env=None):
        return subprocess.run([self.exe, "-d", *args], stdin=subprocess.DEVNULL, capture_output=True, text=True,
                              timeout=60, cwd="/", env=env)

    def started(self, *args, env=None):
        """A start that must succeed: the adopted daemon's pid."""
        r = self.start(*args, env=env)
        self.assertEqual(r.returncode, 0, r.stderr)
        with open(self.pid_file) as f:
            return self.adopt(int(f.read()))

    def assert_no_process_left(self):
        deadline = time.time() + 10
        while time.time() < deadline:
            try:
                os.waitpid(-1, os.WNOHANG)
            except ChildProcessError:
                pass
            if not pids_of(self.exe):
                return
            time.sleep(0.05)
        self.fail("a vexa process outlived its failed start")

    def log_text(self):
        with open(self.log) as f:
            return f.read()

    def test_starter_returns_once_the_daemon_serves(self):
        for quiet, stop in ((False, "SIGTERM"), (True, "exit"), (False, "SIGTERM")):
            with self.subTest(quiet=quiet, stop=stop):
                r = self.start(*(["-q"] if quiet else []))
                self.assertEqual(r.returncode, 0, r.stderr)
                expected = "" if quiet else BANNER_END + "daemon startup is complete\n"
                self.assertTrue(r.stderr.endswith(expected) and (quiet or r.stderr.count("\n") == 3), r.stderr)
                # Serving already: the pid file is there and the shell answers.
                with open(self.pid_file) as f:
                    pid = self.adopt(int(f.read()))
                e = self.run_vexa("-q", "-c", os.path.join(self.dir, "vexa.ini"), "-e", "pwd")
                self.assertEqual((e.returncode, e.stdout), (0, self.dir + "\n"), e.stderr)
                if stop == "exit":
                    self.run_vexa("-q", "-e", "exit")
                    self.assertEqual(os.WEXITSTATUS(os.waitpid(pid, 0)[1]), 0)
                else:
                    self.assertEqual(self.stop_daemon(pid), 0)
                self.assertFalse(os.path.exists(self.pid_file))
        text = self.log_text()
        started = re.findall(r" vexa 1\.0\.0\.0 started, pid (\d+): shell on 127\.0\.0\.1:%d( \[::1\]:%d)?, "
                             r"web console on off\n" % (self.shell, self.shell), text)
        self.assertEqual(len(started), 3, text)
        stops = re.findall(r" vexa stopped \((.*)\), uptime 0d 00:00:\d\d\n", text)
        self.assertEqual(stops, ["signal 15", "exit from the debug shell", "signal 15"], text)

    def test_failed_start_ends_the_starter_with_the_reason(self):
        # Another program on the port, on both loopback addresses a server binds.
        foreign = socket.socket()
        foreign.bind(("127.0.0.1", 0))
        foreign.listen()
        self.addCleanup(foreign.close)
        taken = foreign.getsockname()[1]
        try:
            foreign6 = socket.socket(socket.AF_INET6)
            self.addCleanup(foreign6.close)
            foreign6.bind(("::1", taken))
            foreign6.listen()
        except OSError:
            pass  # no IPv6 loopback: the server binds 127.0.0.1 alone
        os.mkdir(os.path.join(self.dir, "pid_dir"))
        cases = [
            ("pid file is a directory", dict(pid_file="pid_dir"),
             "pid file %s cannot be written: Is a directory\n" % os.path.join(self.dir, "pid_dir")),
            ("web console port taken", dict(web=taken), "bind 127.0.0.1:%d failed: Address already in use\n" % taken),
            ("shell port taken", dict(shell=taken), "shell port %d is in use by another program\n" % taken),
        ]
        for name, conf, reason in cases:
            with self.subTest(name):
                self.conf(**conf)
                r = self.start("-q")
                self.assertEqual(r.returncode, 1, r.stderr)
                self.assertIn(reason, r.stderr)
                self.assertNotIn("daemon startup is complete", r.stderr)
                self.assert_no_process_left()
                self.assertFalse(os.path.exists(self.pid_file))

    def test_closing_terminal_cannot_end_the_daemon(self):
        for round_no in range(5):
            with self.subTest(round=round_no):
                # The daemon's starter runs on a terminal of its own, closed when it ends.
                r = subprocess.run(["script", "-qfec", "%s -q -d" % self.exe, "/dev/null"], stdin=subprocess.DEVNULL,
                                   capture_output=True, timeout=60, cwd="/")
                self.assertEqual(r.returncode, 0, r.stdout + r.stderr)
                with open(self.pid_file) as f:
                    pid = self.adopt(int(f.read()))
                time.sleep(0.5)
                e = self.run_vexa("-q", "-e", "pwd")
                self.assertEqual((e.returncode, e.stdout), (0, self.dir + "\n"), e.stderr)
                self.assertEqual(self.stop_daemon(pid), 0)

    @unittest.skipUnless(SLOW_GAI, "no slowed resolver in this build (normal build only)")
    def test_record_stream_lives_in_every_daemon_start(self):
        rx = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
        rx.bind(("127.0.0.1", 0))
        rx.settimeout(10)
        self.addCleanup(rx.close)
        self.conf(extra_log="bsvlog=udp://127.0.0.1:%d" % rx.getsockname()[1])
        env = dict(os.environ, LD_PRELOAD=SLOW_GAI)
        for round_no in range(30):
            with self.subTest(round=round_no):
                pid = self.started("-q", env=env)
                # The start line goes to the stream too.
                want = b"started, pid %d" % pid
                got = b""
                deadline = time.time() + 20
                while want not in got and time.time() < deadline:
                    got = rx.recv(2048)
                self.assertIn(want, got, "the record stream of daemon %d is dead" % pid)
                self.assertEqual(self.stop_daemon(pid), 0)
        text = self.log_text()
        self.assertNotIn("threads running", text)
        self.assertEqual([l for l in text.splitlines() if any(w in l for w in SANITIZER_WORDS)], [])

    def test_one_instance_per_pid_file_or_configuration(self):
        ini = os.path.join(self.dir, "vexa.ini")
        for name, pid_file in (("pid file lock", "vexa.pid"), ("lock by the configuration's name", "")):
            with self.subTest(name):
                # The shell off: the lock alone tells that an instance runs.
                self.conf(pid_file=pid_file)
                p = subprocess.Popen([self.exe, "-q", "-c", ini], stdin=subprocess.PIPE, stdout=subprocess.DEVNULL,
                                     stderr=subprocess.DEVNULL, cwd="/")
                self.addCleanup(p.stdin.close)
                self.addCleanup(p.kill)
                self.wait_log(self.log, "started, pid %d" % p.pid)
                for args in (["-q"], ["-q", "-d"]):
                    r = self.run_vexa(*args, "-c", ini)
                    self.assertEqual(r.returncode, 1, r.stderr)
                    self.assertIn("Can only run one instance", r.stderr)
                self.assertEqual(self.run_vexa("-q", "-p", "-c", ini).returncode, 0)
                # The lock goes with the process, however it ends.
                p.kill()
                p.wait(timeout=10)
                pid = self.started("-q", "-c", ini, "-s", "pid_file=vexa.pid")
                self.assertEqual(self.stop_daemon(pid), 0)
        self.assertTrue(os.path.exists(self.pid_file + ".lock"))

    def test_log_renamed_away_or_reopened_on_sighup(self):
        pid = self.started("-q", "-l", "verb")
        os.rename(self.log, self.log + ".1")
        self.run_vexa("-q", "-e", "echo after the rename")
        self.assertIn("echo after the rename", self.wait_log(self.log, "echo after the rename"))
        os.rename(self.log, self.log + ".2")
        os.kill(pid, 1)
        self.wait_log(self.log, "log file reopened (SIGHUP)")
        self.assertEqual(os.waitpid(pid, os.WNOHANG), (0, 0), "SIGHUP ended the daemon")
        self.assertEqual(self.stop_daemon(pid), 0)
        with open(self.log + ".1") as f:
            self.assertIn("started, pid %d" % pid, f.read())
        self.assertIn("vexa stopped (signal 15)", self.log_text())


if __name__ == "__main__":
    unittest.main()
