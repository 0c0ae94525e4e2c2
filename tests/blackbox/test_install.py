"""make install as an operator uses it: the installed layout, a re-install
that keeps an edited vexa.ini, the installed daemon started through the link
in bin/ with its pid file, stopped with SIGTERM, and the systemd unit."""
import os
import shutil
import signal
import stat
import subprocess
import tempfile
import time
import unittest

from vexa_bb import SANITIZER_WORDS, free_port, pids_of, wait_listening

BUILD = os.environ.get("VEXA_BUILD_DIR", "")
CMAKE = os.environ.get("VEXA_CMAKE", "cmake")
PREFIX = "/opt/vexa"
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


class Install(unittest.TestCase):
    def setUp(self):
        if not BUILD or not os.path.isdir(BUILD):
            self.skipTest("VEXA_BUILD_DIR is not set")
        self.tmp = tempfile.mkdtemp(prefix="vexa-install-")
        self.dest = os.path.join(self.tmp, "dest")
        self.root = self.dest + PREFIX
        self.app_dir = os.path.join(self.root, "lib", "vexa")
        self.exe = os.path.join(self.app_dir, "vexa")

    def tearDown(self):
        for pid in pids_of(self.exe):
            os.kill(pid, signal.SIGKILL)
        shutil.rmtree(self.tmp, ignore_errors=True)

    def install(self, prefix=PREFIX, destdir=None):
        env = dict(os.environ)
        env.pop("DESTDIR", None)
        if destdir:
            env["DESTDIR"] = destdir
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
        ini = os.path.join(self.app_dir, "vexa.ini")
        self.assertEqual(read(ini), example)
        self.assertEqual(read(ini + ".example"), example)
        unit = read(os.path.join(self.root, "lib", "systemd", "system", "vexa.service")).splitlines()
        for line in ("Type=forking", "PIDFile=%s/lib/vexa/vexa.pid" % PREFIX, "Restart=on-failure",
                     "KillSignal=SIGTERM"):
            self.assertIn(line, unit)
        exec_start = [l for l in unit if l.startswith("ExecStart=")]
        self.assertEqual(len(exec_start), 1, unit)
        words = exec_start[0][len("ExecStart="):].split()
        self.assertEqual(words[0], "%s/lib/vexa/vexa" % PREFIX)
        self.assertIn("-d", words)
        self.assertIn("pid_file=%s/lib/vexa/vexa.pid" % PREFIX, words)

        with open(ini, "a") as f:
            f.write("; edited by the operator\n")
        edited = read(ini)
        self.install(destdir=self.dest)
        self.assertEqual(read(ini), edited)
        self.assertTrue(os.access(self.exe, os.X_OK))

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

    def test_unit_passes_systemd_analyze_verify(self):
        tool = shutil.which("systemd-analyze")
        if not tool:
            self.skipTest("systemd-analyze is not installed: the unit is not verified")
        # verify checks that ExecStart names an executable, so this install
        # goes straight to its prefix.
        prefix = os.path.join(self.tmp, "direct")
        self.install(prefix=prefix)
        unit = os.path.join(prefix, "lib", "systemd", "system", "vexa.service")
        r = subprocess.run([tool, "verify", unit], capture_output=True, text=True, timeout=120)
        self.assertEqual(r.returncode, 0, r.stdout + r.stderr)
        self.assertNotIn("vexa.service", r.stdout + r.stderr)


if __name__ == "__main__":
    unittest.main()
