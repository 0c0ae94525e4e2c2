"""make install as an operator uses it: the installed layout, a re-install
that keeps an edited vexa.ini, the installed daemon started through the link
in bin/ with its pid file, stopped with SIGTERM; the service as systemd would
set it up and run it (its unit, user, hardening, an unprivileged run with the
prefix read-only) and its log rotated by logrotate."""
import re
import os
import shutil
import signal
import stat
import subprocess
import tempfile
import time
import unittest

from vexa_bb import SANITIZER_WORDS, DaemonMixin, free_port, pids_of, wait_listening

BUILD = os.environ.get("VEXA_BUILD_DIR", "")
CMAKE = os.environ.get("VEXA_CMAKE", "cmake")
PREFIX = "/opt/vexa"
UNIT = "etc/systemd/system/vexa.service"  # below DESTDIR, for a prefix off systemd's search path
NOBODY = 65534
SOURCE = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..")


def wait_for(predicate, seconds=20):
    deadline = time.time() + seconds
    while time.time() < deadline:
        if predicate():
            return True
        time.sleep(0.05)
    return predicate()


def running(pid):
    """True while pid is a live process (a zombie nobody reaps counts as ended)."""
    try:
        with open("/proc/%d/stat" % pid) as f:
            return f.read().rsplit(")", 1)[1].split()[0] != "Z"
    except OSError:
        return False


def read(path):
    with open(path) as f:
        return f.read()


class Install(DaemonMixin, unittest.TestCase):
    def setUp(self):
        if not BUILD or not os.path.isdir(BUILD):
            self.skipTest("VEXA_BUILD_DIR is not set")
        super().setUp()
        self.tmp = tempfile.mkdtemp(prefix="vexa-install-")
        self.dest = os.path.join(self.tmp, "dest")
        self.root = self.dest + PREFIX
        self.app_dir = os.path.join(self.root, "lib", "vexa")
        self.exe = os.path.join(self.app_dir, "vexa")

    def tearDown(self):
        for pid in pids_of(self.exe):
            os.kill(pid, signal.SIGKILL)
        shutil.rmtree(self.tmp, ignore_errors=True)
        super().tearDown()

    def install(self, prefix=PREFIX, destdir=None, unitdir=None):
        env = dict(os.environ)
        env.pop("DESTDIR", None)
        env.pop("VEXA_UNITDIR", None)
        if destdir:
            env["DESTDIR"] = destdir
        if unitdir:
            env["VEXA_UNITDIR"] = unitdir
        r = subprocess.run([CMAKE, "--install", BUILD, "--prefix", prefix], env=env, capture_output=True,
                           text=True, timeout=120)
        self.assertEqual(r.returncode, 0, r.stdout + r.stderr)

    def vexa(self, *args):
        # Started through the link, from an unrelated directory.
        return subprocess.run([os.path.join(self.root, "bin", "vexa"), *args], stdin=subprocess.DEVNULL,
                              capture_output=True, text=True, timeout=60, cwd="/")

    def test_layout_and_a_reinstall_keeps_the_configuration(self):
        self.install(destdir=self.dest)
        self.assertEqual(os.readlink(os.path.join(self.root, "bin", "vexa")), "../lib/vexa/vexa")
        self.assertTrue(os.access(self.exe, os.X_OK))
        example = read(os.path.join(SOURCE, "src", "opt", "vexa", "vexa.ini.example"))
        self.assertEqual(read(os.path.join(self.app_dir, "vexa.ini.example")), example)
        # Beside the executable for runs by hand, and the service's in /etc:
        # not readable by every user, and with no password anyone could know.
        inis = [os.path.join(self.app_dir, "vexa.ini"), os.path.join(self.dest, "etc", "vexa", "vexa.ini")]
        for ini in inis:
            self.assertEqual(read(ini), example)
            self.assertEqual(stat.S_IMODE(os.stat(ini).st_mode), 0o640)
            self.assertIsNone(re.search(r"^http_server_(user|pwd)=", read(ini), re.M))
        self.assertEqual(read(os.path.join(self.root, "lib", "sysusers.d", "vexa.conf")).split("\n")[-2].split()[:2],
                         ["u", "vexa"])
        self.assertIn("kill -HUP", read(os.path.join(self.dest, "etc", "logrotate.d", "vexa")))

        unit = read(os.path.join(self.dest, UNIT)).splitlines()
        for line in ("Type=forking", "User=vexa", "Group=vexa", "PIDFile=/run/vexa/vexa.pid", "RuntimeDirectory=vexa",
                     "LogsDirectory=vexa", "Restart=on-failure", "KillSignal=SIGTERM"):
            self.assertIn(line, unit)
        exec_start = [l for l in unit if l.startswith("ExecStart=")]
        self.assertEqual(len(exec_start), 1, unit)
        words = exec_start[0][len("ExecStart="):].split()
        self.assertEqual(words, ["%s/lib/vexa/vexa" % PREFIX, "-d", "-q", "-c", "/etc/vexa/vexa.ini", "-o",
                                 "/var/log/vexa/vexa.log", "-s", "pid_file=/run/vexa/vexa.pid"])

        for ini in inis:
            with open(ini, "a") as f:
                f.write("; edited by the operator\n")
        edited = [read(ini) for ini in inis]
        self.install(destdir=self.dest)
        self.assertEqual([read(ini) for ini in inis], edited)
        self.assertTrue(os.access(self.exe, os.X_OK))

    def test_unit_goes_where_systemd_looks_for_it(self):
        cases = [("/usr", None, "usr/lib/systemd/system"), ("/usr/local", None, "usr/local/lib/systemd/system"),
                 ("/opt/vexa", None, "etc/systemd/system"), ("/usr", "/srv/units", "srv/units")]
        for prefix, unitdir, where in cases:
            with self.subTest(prefix=prefix, unitdir=unitdir):
                dest = os.path.join(self.tmp, "u%d" % cases.index((prefix, unitdir, where)))
                self.install(prefix=prefix, destdir=dest, unitdir=unitdir)
                found = [os.path.relpath(os.path.join(d, f), dest) for d, _, files in os.walk(dest) for f in files
                         if f == "vexa.service"]
                self.assertEqual(found, [os.path.join(where, "vexa.service")])

    def start_daemon(self, ports, pid_file, shell):
        """Starts the installed daemon, checks its pid file and that a second
        start is refused without touching it; the daemon's pid."""
        r = self.vexa("-q", "-d", *ports)
        self.assertEqual(r.returncode, 0, r.stderr)
        self.assertTrue(wait_for(lambda: os.path.exists(pid_file)), "no pid file")
        self.assertTrue(wait_listening(shell), "the shell server did not start")
        pid = int(read(pid_file))
        self.assertEqual(pids_of(self.exe), [pid])
        self.assertEqual(stat.S_IMODE(os.stat(pid_file).st_mode), 0o644)

        before = os.stat(pid_file)
        r = self.vexa("-q", "-d", *ports)
        self.assertEqual(r.returncode, 1, r.stderr)
        self.assertIn("Can only run one instance", r.stderr)
        self.assertEqual(read(pid_file), "%d\n" % pid)
        self.assertEqual(os.stat(pid_file).st_mtime_ns, before.st_mtime_ns)
        return pid

    def test_installed_daemon_writes_and_removes_its_pid_file(self):
        self.install(destdir=self.dest)
        with open(os.path.join(self.app_dir, "vexa.ini"), "a") as f:
            f.write("pid_file=vexa.pid\n")  # lands in the last section, [vexa]
        pid_file = os.path.join(self.app_dir, "vexa.pid")
        shell, web = free_port(), free_port()
        ports = ("-s", "debug_server_port=%d" % shell, "-s", "http_server_port=%d" % web)

        # The link resolves to the real directory: its vexa.ini is read there.
        r = self.vexa("-q", "-p", *ports)
        self.assertEqual(r.returncode, 0, r.stderr)
        self.assertIn("pid_file=%s\n" % pid_file, r.stdout)
        self.assertIn("debug_server_port=%d\n" % shell, r.stdout)

        # Stopped by a signal (as systemd does) and by `exit` from the shell.
        for stop in ("SIGTERM", "exit"):
            with self.subTest(stop=stop):
                pid = self.start_daemon(ports, pid_file, shell)
                if stop == "SIGTERM":
                    os.kill(pid, signal.SIGTERM)
                else:
                    self.vexa("-q", "-e", "exit", *ports)
                self.assertTrue(wait_for(lambda: not running(pid)), "the daemon did not stop")
                self.assertFalse(os.path.exists(pid_file), "the pid file outlived the daemon")
                self.assertEqual([f for f in os.listdir(self.app_dir) if f.endswith(".tmp")], [])

        log = read(os.path.join(self.app_dir, "vexa.log"))
        self.assertEqual([l for l in log.splitlines() if any(w in l for w in SANITIZER_WORDS)], [])

    def tool(self, name):
        path = shutil.which(name)
        if not path:
            self.skipTest("%s is not installed" % name)
        return path

    def run_tool(self, *args):
        r = subprocess.run(args, capture_output=True, text=True, timeout=120)
        self.assertEqual(r.returncode, 0, " ".join(args) + "\n" + r.stdout + r.stderr)
        return r.stdout + r.stderr

    def test_service_is_accepted_hardened_and_enabled(self):
        analyze = self.tool("systemd-analyze")
        self.install(destdir=self.dest)
        unit = os.path.join(self.dest, UNIT)
        # verify checks that ExecStart names an executable: a copy points into DESTDIR.
        copy = os.path.join(self.tmp, "vexa.service")
        with open(copy, "w") as f:
            f.write(read(unit).replace("ExecStart=%s/" % PREFIX, "ExecStart=%s/" % self.root))
        out = self.run_tool(analyze, "verify", copy)
        self.assertNotIn("vexa.service", out)
        out = self.run_tool(analyze, "security", "--offline=true", unit)
        exposure = float(re.search(r"Overall exposure level for vexa\.service: ([0-9.]+)", out).group(1))
        self.assertLessEqual(exposure, 2.0, out)

        self.run_tool(self.tool("systemd-sysusers"), "--root=" + self.dest,
                      os.path.join(self.root, "lib", "sysusers.d", "vexa.conf"))
        self.assertRegex(read(os.path.join(self.dest, "etc", "passwd")), r"(^|\n)vexa:x:\d+:\d+:")
        self.assertRegex(read(os.path.join(self.dest, "etc", "group")), r"(^|\n)vexa:x:\d+:")
        self.run_tool(self.tool("systemctl"), "--root=" + self.dest, "enable", "vexa")
        self.assertTrue(os.path.islink(os.path.join(self.dest, "etc", "systemd", "system", "multi-user.target.wants",
                                                    "vexa.service")))

    def service_dirs(self):
        """The unit's directories, the configuration, log and runtime directories of
        its own, owned as systemd would make them for the unprivileged user."""
        os.chmod(self.tmp, 0o755)
        dirs = {}
        for name in ("etc", "log", "run"):
            dirs[name] = os.path.join(self.tmp, "svc", name)
            os.makedirs(dirs[name])
        os.chmod(os.path.join(self.tmp, "svc"), 0o755)
        for name in ("log", "run"):
            os.chown(dirs[name], NOBODY, NOBODY)
        conf = os.path.join(dirs["etc"], "vexa.ini")
        shutil.copy2(os.path.join(self.dest, "etc", "vexa", "vexa.ini"), conf)
        os.chown(conf, 0, NOBODY)
        return dirs, conf

    def as_nobody(self, *args):
        return ["setpriv", "--reuid=%d" % NOBODY, "--regid=%d" % NOBODY, "--clear-groups", *args]

    def test_service_runs_unprivileged_with_the_prefix_read_only(self):
        if os.geteuid() != 0 or not shutil.which("setpriv") or not shutil.which("unshare"):
            self.skipTest("changing the user and mounting need root, setpriv and unshare: the unprivileged run is skipped")
        probe = subprocess.run(["unshare", "-m", "true"], capture_output=True)
        if probe.returncode != 0:
            self.skipTest("no private mount namespace here: the unprivileged run is skipped")
        self.install(destdir=self.dest)
        dirs, conf = self.service_dirs()
        pid_file = os.path.join(dirs["run"], "vexa.pid")
        log = os.path.join(dirs["log"], "vexa.log")
        shell = free_port()
        before = sorted(os.listdir(self.app_dir))
        # As ExecStart does, with the prefix read-only in a namespace of its own.
        daemon = " ".join(self.as_nobody(self.exe, "-d", "-q", "-c", conf, "-o", log, "-s", "pid_file=" + pid_file,
                                         "-s", "debug_server_port=%d" % shell, "-s", "http_server_port=0"))
        r = subprocess.run(["unshare", "-m", "--propagation", "private", "sh", "-c",
                            "mount --bind {0} {0} && mount -o remount,bind,ro {0} {0} && exec {1}"
                            .format(self.root, daemon)], capture_output=True, text=True, timeout=60, cwd="/")
        self.assertEqual(r.returncode, 0, r.stdout + r.stderr)
        pid = self.adopt(int(read(pid_file)))
        self.assertEqual(os.stat("/proc/%d" % pid).st_uid, NOBODY)
        e = subprocess.run(self.as_nobody(self.exe, "-q", "-c", conf, "-s", "debug_server_port=%d" % shell,
                                          "-e", "show info"), capture_output=True, text=True, timeout=60, cwd="/")
        self.assertEqual(e.returncode, 0, e.stderr)
        self.assertIn("is_root=0", e.stdout)
        self.assertEqual(self.stop_daemon(pid), 0)
        self.assertFalse(os.path.exists(pid_file))
        self.assertEqual(sorted(os.listdir(self.app_dir)), before, "the daemon wrote below the prefix")
        text = read(log)
        self.assertIn("started, pid %d" % pid, text)
        self.assertIn("vexa stopped (signal 15)", text)

    def test_logrotate_rotates_a_running_daemons_log(self):
        logrotate = self.tool("logrotate")
        self.install(destdir=self.dest)
        dirs, conf = self.service_dirs()
        pid_file = os.path.join(dirs["run"], "vexa.pid")
        log = os.path.join(dirs["log"], "vexa.log")
        r = subprocess.run([self.exe, "-d", "-q", "-c", conf, "-o", log, "-s", "pid_file=" + pid_file,
                            "-s", "debug_server_port=0", "-s", "http_server_port=0"], capture_output=True, text=True,
                           timeout=60, cwd="/")
        self.assertEqual(r.returncode, 0, r.stderr)
        pid = self.adopt(int(read(pid_file)))
        # The installed snippet, with the service's paths moved to the test's own.
        snippet = read(os.path.join(self.dest, "etc", "logrotate.d", "vexa"))
        rotate_conf = os.path.join(dirs["etc"], "logrotate.conf")
        with open(rotate_conf, "w") as f:
            f.write(snippet.replace("/var/log/vexa", dirs["log"]).replace("/run/vexa", dirs["run"]))
        self.run_tool(logrotate, "-f", "-s", os.path.join(dirs["etc"], "state"), rotate_conf)
        self.wait_log(log, "log file reopened (SIGHUP)")
        self.assertIn("started, pid %d" % pid, read(log + ".1"))
        self.assertEqual(self.stop_daemon(pid), 0)
        self.assertIn("vexa stopped (signal 15)", read(log))


if __name__ == "__main__":
    unittest.main()
