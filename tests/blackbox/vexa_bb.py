"""Shared helpers of the black-box tests: each test runs its own copy of the
vexa binary in a temporary directory, since the process changes to its
executable's directory and reads the vexa.ini there."""
import ctypes
import os
import random
import re
import shutil
import socket
import subprocess
import tempfile
import time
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


PR_SET_CHILD_SUBREAPER = 36


class SubreaperMixin:
    """Makes the test process the reaper of its orphaned descendants, so that a
    daemon that detached becomes its child and can be waited for."""

    def setUp(self):
        super().setUp()
        libc = ctypes.CDLL(None, use_errno=True)
        self.assertEqual(libc.prctl(PR_SET_CHILD_SUBREAPER, 1, 0, 0, 0), 0)

    def tearDown(self):
        ctypes.CDLL(None).prctl(PR_SET_CHILD_SUBREAPER, 0, 0, 0, 0)
        super().tearDown()


class DaemonMixin(SubreaperMixin):
    """Daemons that detached become the test's children: adopted, waited for,
    and killed at the test's end if a failure left them running."""

    def adopt(self, pid, seconds=20):
        """Waits until pid is our child, reaping the parents it left on the way."""
        self.addCleanup(self.kill_left_over, pid)
        deadline = time.time() + seconds
        while time.time() < deadline:
            kids = []
            for task in os.listdir("/proc/self/task"):
                with open("/proc/self/task/%s/children" % task) as f:
                    kids += [int(x) for x in f.read().split()]
            for kid in kids:
                if kid != pid:
                    os.waitpid(kid, os.WNOHANG)
            if pid in kids:
                return pid
            time.sleep(0.05)
        self.fail("the daemon %d never became our child" % pid)

    @staticmethod
    def kill_left_over(pid):
        try:
            os.kill(pid, 9)
            os.waitpid(pid, 0)
        except (ProcessLookupError, ChildProcessError):
            pass

    def wait_log(self, path, text, seconds=20):
        """The file's text once it holds text (bounded)."""
        deadline = time.time() + seconds
        while time.time() < deadline:
            if os.path.exists(path):
                with open(path) as f:
                    content = f.read()
                if text in content:
                    return content
            time.sleep(0.05)
        self.fail("%r not in the log:\n%s" % (text, open(path).read() if os.path.exists(path) else ""))

    def stop_daemon(self, pid, signo=15):
        """Signals the adopted daemon and returns its exit status."""
        os.kill(pid, signo)
        _, status = os.waitpid(pid, 0)
        self.assertTrue(os.WIFEXITED(status), status)
        return os.WEXITSTATUS(status)


def recv_until_close(sock):
    """Everything the peer sends until it closes; a failed read raises."""
    out = b""
    while True:
        chunk = sock.recv(65536)
        if not chunk:
            return out
        out += chunk


# The web console takes the page's token in this request header.
TOKEN_HEADER = "X-Vexa-Token"


def page_token(page):
    """The token in the console page's bytes."""
    return re.search(rb'id="token" value="([0-9a-f]*)"', page).group(1).decode()


def http_get(port, target, timeout=10, token=None):
    """One GET on a connection of its own (Connection: close), with the page's
    token when given: the raw reply."""
    extra = "%s: %s\r\n" % (TOKEN_HEADER, token) if token else ""
    with socket.create_connection(("127.0.0.1", port), timeout=timeout) as s:
        s.sendall(("GET %s HTTP/1.1\r\nHost: 127.0.0.1:%d\r\nConnection: close\r\n%s\r\n"
                   % (target, port, extra)).encode())
        return recv_until_close(s)


def as_user(name):
    """A preexec_fn that makes a child run as user name, or None when this
    process cannot change user (not root, or no such user)."""
    import pwd
    try:
        entry = pwd.getpwnam(name)
    except KeyError:
        return None
    if os.geteuid() != 0:
        return None

    def become():
        os.setgroups([])
        os.setgid(entry.pw_gid)
        os.setuid(entry.pw_uid)
    return become


def _outgoing_ports():
    """The system's range of source ports for outgoing connections."""
    try:
        with open("/proc/sys/net/ipv4/ip_local_port_range") as f:
            low, high = (int(v) for v in f.read().split())
        return low, high
    except (OSError, ValueError):
        return 32768, 60999


def free_port():
    """A loopback port free a moment ago, for a program that binds it itself.
    Taken below the range of source ports, where a bind to port 0 would
    pick: there a client socket of a test running beside this one may take
    it before the program binds it."""
    low, _ = _outgoing_ports()
    first = max(1024, low - 12000)
    for _ in range(100):
        port = random.randrange(first, low) if low - first >= 1000 else 0
        with socket.socket() as s:
            try:
                s.bind(("127.0.0.1", port))
            except OSError:
                continue
            return s.getsockname()[1]
    raise OSError("no free loopback port")


def run_as(user, *argv, timeout=30):
    """argv run as user: (exit status, stdout, stderr) as texts, or None when
    this process cannot change user."""
    become = as_user(user)
    if not become:
        return None
    p = subprocess.run(argv, preexec_fn=become, capture_output=True, text=True, timeout=timeout,
                       stdin=subprocess.DEVNULL, cwd="/")
    return p.returncode, p.stdout, p.stderr


# Ports of the servers switched off, so that no test listens on the defaults.
NO_SERVERS = ("-s", "http_server_port=0", "-s", "debug_server_port=0")


def pids_of(exe):
    """Processes running this very executable (each test has its own copy)."""
    found = []
    for entry in os.listdir("/proc"):
        if not entry.isdigit():
            continue
        try:
            if os.readlink("/proc/%s/exe" % entry) == exe:
                found.append(int(entry))
        except OSError:
            pass
    return found


def wait_listening(port, seconds=10, host="127.0.0.1"):
    """True once something accepts on host:port (polled, bounded)."""
    deadline = time.time() + seconds
    while time.time() < deadline:
        try:
            with socket.create_connection((host, port), timeout=1):
                return True
        except OSError:
            time.sleep(0.05)
    return False


def build_option_on(options, unreadable=False, build=None):
    """True when the build tree's cache switches any of the VEXA_ options on
    (for example ("SANITIZE", "TSAN")); unreadable when it has no cache."""
    path = os.path.join(build or os.environ.get("VEXA_BUILD_DIR", ""), "CMakeCache.txt")
    try:
        with open(path) as f:
            cache = f.read()
    except OSError:
        return unreadable
    return re.search(r"(?m)^VEXA_(%s):BOOL=ON$" % "|".join(options), cache) is not None


SANITIZER_WORDS = ("ThreadSanitizer", "AddressSanitizer", "LeakSanitizer", "runtime error:")


class ShellConn:
    """One debug shell connection; reads are bounded by a time-out."""

    def __init__(self, port, timeout=10):
        self.sock = socket.create_connection(("127.0.0.1", port), timeout=timeout)
        self.pending = b""

    def send(self, data):
        self.sock.sendall(data.encode() if isinstance(data, str) else data)

    def read_markers(self, n):
        """Bytes up to and including the n-th zero byte (fewer when the server closes)."""
        out = b""
        while out.count(b"\0") < n:
            chunk = self.pending or self.sock.recv(65536)
            self.pending = b""
            if not chunk:
                break
            out += chunk
        cut = 0
        for _ in range(n):
            found = out.find(b"\0", cut)
            if found < 0:
                return out
            cut = found + 1
        self.pending = out[cut:]
        return out[:cut]

    def ask(self, line, markers=1):
        self.send(line)
        return self.read_markers(markers)

    def read_to_close(self):
        out = self.pending
        self.pending = b""
        while True:
            chunk = self.sock.recv(65536)
            if not chunk:
                return out
            out += chunk

    def close(self):
        self.sock.close()



class ShellCase(VexaCase):
    """Runs a foreground vexa with the debug shell on a free loopback port and
    its terminal kept open; stopped at the test's end."""

    def setUp(self):
        super().setUp()
        self.procs = []

    def tearDown(self):
        reports = []
        for p in self.procs:
            if p.poll() is None:
                try:
                    # The end of its terminal input ends a foreground process.
                    p.stdin.close()
                    p.wait(timeout=10)
                except (OSError, subprocess.TimeoutExpired):
                    p.kill()
                    p.wait()
            if p.stdin:
                p.stdin.close()
            text = self.log_text(p)
            p.log.close()
            reports += [line for line in text.splitlines() if any(w in line for w in SANITIZER_WORDS)]
        for pid in pids_of(self.exe):
            os.kill(pid, 9)
        super().tearDown()
        # A sanitizer build reports races and memory faults in the log, also
        # from a process that otherwise behaved.
        self.assertEqual(reports, [])

    def start_shell(self, *args, port=None, host="127.0.0.1"):
        """Starts vexa in the foreground serving the shell on port (reached on
        host); (process, port)."""
        port = port or free_port()
        log = open(os.path.join(self.dir, "log-%d.txt" % len(self.procs)), "w+")
        p = subprocess.Popen([self.exe, "-q", "-s", "http_server_port=0", "-s", "debug_server_port=%d" % port,
                              *args], stdin=subprocess.PIPE, stdout=subprocess.DEVNULL, stderr=log, cwd="/")
        p.log = log
        self.procs.append(p)
        self.assertTrue(wait_listening(port, host=host), "the shell server did not start")
        return p, port

    @staticmethod
    def log_text(p):
        p.log.flush()
        p.log.seek(0)
        return p.log.read()
