"""The syslog output as an operator sees it: the "syslog" key of the log
section sends every log line to a receiver on loopback, over UDP or TCP, in
the BSD syslog text form; a real collector (rsyslog) reads the same fields;
receivers that go away, come back or never resolve."""
import os
import re
import shutil
import socket
import subprocess
import tempfile
import time
import unittest

from vexa_bb import NO_SERVERS, VexaCase, free_port

MONTHS = "Jan|Feb|Mar|Apr|May|Jun|Jul|Aug|Sep|Oct|Nov|Dec"
# The levels `call tlog` logs, each with its syslog priority (facility user).
TLOG = [("log_verb", 15), ("log_debug", 15), ("log_info", 14), ("log_notice", 13), ("log_warn", 12),
        ("log_error", 11), ("log_crit2", 10)]


def host_name():
    name = socket.gethostname()
    return name if name and name != "(none)" else "unknown"


class Receiver:
    """A UDP socket or a TCP listener on 127.0.0.1; messages() collects what
    arrived until the text `until` was seen or the time is up."""

    def __init__(self, kind, port=0):
        self.kind = kind
        self.sock = socket.socket(socket.AF_INET, socket.SOCK_DGRAM if kind == "udp" else socket.SOCK_STREAM)
        self.sock.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
        self.sock.bind(("127.0.0.1", port))
        self.port = self.sock.getsockname()[1]
        self.conns = []
        self.data = b""
        if kind == "tcp":
            self.sock.listen(4)

    @property
    def url(self):
        return "%s://127.0.0.1:%d" % (self.kind, self.port)

    def _poll(self, seconds):
        self.sock.settimeout(seconds)
        try:
            if self.kind == "udp":
                self.data += self.sock.recv(65536)
                return
            if not self.conns:
                self.conns.append(self.sock.accept()[0])
            self.conns[-1].settimeout(seconds)
            self.data += self.conns[-1].recv(65536)
        except socket.timeout:
            pass

    def messages(self, until, seconds=10):
        end = time.monotonic() + seconds
        while until.encode() not in self.data and time.monotonic() < end:
            self._poll(0.2)
        return self.data.decode(errors="replace")

    def close(self):
        for c in self.conns:
            c.close()
        self.sock.close()


def header(priority, tag, pid):
    return r"<%d>(?:%s) [ 123]\d [0-2]\d:[0-5]\d:[0-6]\d %s %s\[%d\]: " % (
        priority, MONTHS, re.escape(host_name()), tag, pid)


class SyslogCase(VexaCase):
    def config(self, url, flags="time|tid|func"):
        return self.write("vexa.ini", "[log]\nlevel=verb\nflags=%s\nsyslog=%s\n" % (flags, url))

    def session(self, commands):
        p = subprocess.Popen([self.exe, "-q", *NO_SERVERS], stdin=subprocess.PIPE, stdout=subprocess.DEVNULL,
                             stderr=subprocess.PIPE, cwd="/")
        _, err = p.communicate(commands.encode(), timeout=60)
        return p, err.decode(errors="replace")

    def start(self):
        """A foreground vexa fed line by line; its standard error goes to a file."""
        self.err_path = os.path.join(self.dir, "stderr.txt")
        self.err_file = open(self.err_path, "wb")
        p = subprocess.Popen([self.exe, "-q", *NO_SERVERS], stdin=subprocess.PIPE, stdout=subprocess.DEVNULL,
                             stderr=self.err_file, cwd="/")
        self.addCleanup(self.stop, p)
        return p

    def stop(self, p):
        if p.poll() is None:
            p.stdin.close()
            try:
                p.wait(timeout=20)
            except subprocess.TimeoutExpired:
                p.kill()
                p.wait()
        self.err_file.close()

    def stderr_text(self):
        self.err_file.flush()
        with open(self.err_path, errors="replace") as f:
            return f.read()

    def wait_stderr(self, cond, seconds=10):
        deadline = time.monotonic() + seconds
        while not cond(self.stderr_text()) and time.monotonic() < deadline:
            time.sleep(0.05)

    @staticmethod
    def send(p, line):
        p.stdin.write((line + "\n").encode())
        p.stdin.flush()


class Receivers(SyslogCase):
    def test_levels_give_priorities_with_date_host_tag_and_line(self):
        for kind in ("udp", "tcp"):
            with self.subTest(kind=kind):
                rx = Receiver(kind)
                self.addCleanup(rx.close)
                self.config(rx.url)
                before = time.localtime()
                p, err = self.session("call tlog\nquit\n")
                self.assertEqual(p.returncode, 0, err)  # the crit line had 0x202
                text = rx.messages("log_crit2")
                self.assertNotIn("syslog_write", err)
                for word, priority in TLOG:
                    pattern = header(priority, "mish2", p.pid) + r"\[%d\] func_tlog\(\): %s\n" % (p.pid, word)
                    self.assertRegex(text, pattern)
                month = re.search(r"<\d+>(\w{3}) ", text).group(1)
                self.assertIn(month, (time.strftime("%b", before), time.strftime("%b")))
                # framing: one message per datagram, one line feed per TCP message
                self.assertEqual(text.count("\n"), len(re.findall(r"<\d+>", text)))

    def test_prefix_flags_decide_what_follows_the_tag(self):
        cases = [("time|tid|func", r"\[{pid}\] func_tlog\(\): log_info\n"),
                 ("time_ms|tid_name", r"\[main[^\]]*\] log_info\n"),
                 ("func|no_colour", r"func_tlog\(\): log_info\n")]
        for flags, body in cases:
            with self.subTest(flags=flags):
                rx = Receiver("tcp")
                self.addCleanup(rx.close)
                self.config(rx.url, flags)
                p, err = self.session("call tlog\n")
                text = rx.messages("log_crit2")
                self.assertRegex(text, header(14, "mish2", p.pid) + body.format(pid=p.pid), err)

    def test_receiver_restarted_gets_the_next_line_once(self):
        rx = Receiver("tcp")
        self.addCleanup(rx.close)
        self.config(rx.url)
        p = self.start()
        self.send(p, "echo first")
        self.assertIn("cmd=[echo first", rx.messages("cmd=[echo first"))
        port = rx.port
        rx.close()
        again = Receiver("tcp", port)
        self.addCleanup(again.close)
        self.send(p, "echo second")
        text = again.messages("cmd=[echo second", 2)
        # A reconnect still under way when the line came goes on with a later line.
        for n in range(10):
            if "cmd=[echo second" in text:
                break
            self.send(p, "echo nudge %d" % n)
            text = again.messages("cmd=[echo second", 1)
        self.assertEqual(text.count("cmd=[echo second\\n]"), 1, text)
        self.assertTrue(text.startswith("<15>"), text[:80])
        self.assertNotIn("syslog_write", self.stderr_text())

    def test_lines_wait_while_the_receiver_is_away_and_arrive_once_it_is_back(self):
        port = free_port()
        self.config("tcp://127.0.0.1:%d" % port)
        p = self.start()
        self.send(p, "echo lost")
        self.wait_stderr(lambda err: "receiver unreachable" in err)
        rx = Receiver("tcp", port)
        self.addCleanup(rx.close)
        # Reconnects follow rests of 100 ms growing to 5 s; a later line tries again.
        deadline = time.monotonic() + 20
        n = 0
        while "cmd=[echo back" not in rx.messages("cmd=[echo back", 0.5) and time.monotonic() < deadline:
            self.send(p, "echo back %d" % n)
            n += 1
        text = rx.messages("cmd=[echo back")
        self.assertEqual(text.count("cmd=[echo lost\\n]"), 1, text)
        self.assertLess(text.index("cmd=[echo lost"), text.index("cmd=[echo back"), text)
        self.wait_stderr(lambda err: "receiver back" in err)

    def test_unresolvable_host_is_printed_and_tried_again_later(self):
        self.config("udp://nothere.invalid:514")
        p = self.start()
        self.send(p, "echo one")
        message = "failed to resolve name nothere.invalid port 514\n"
        self.wait_stderr(lambda err: message in err)
        self.assertIn("getaddrinfo: ", self.stderr_text())
        time.sleep(5.3)
        self.send(p, "echo two")
        self.wait_stderr(lambda err: err.count(message) >= 2)
        self.assertEqual(self.stderr_text().count(message), 2, self.stderr_text())


@unittest.skipUnless(shutil.which("rsyslogd"), "rsyslogd is not installed")
class Rsyslog(SyslogCase):
    def setUp(self):
        super().setUp()
        self.rs_dir = tempfile.mkdtemp(prefix="vexa-rsyslog-")
        self.addCleanup(shutil.rmtree, self.rs_dir, True)
        self.port = free_port()
        self.out = os.path.join(self.rs_dir, "out.log")
        conf = os.path.join(self.rs_dir, "rsyslog.conf")
        with open(conf, "w") as f:
            f.write('global(workDirectory="%s")\n' % self.rs_dir
                    + 'module(load="imudp")\nmodule(load="imtcp")\n'
                    + 'input(type="imudp" address="127.0.0.1" port="%d")\n' % self.port
                    + 'input(type="imtcp" address="127.0.0.1" port="%d")\n' % self.port
                    + 'template(name="fields" type="string" string="%pri%|%hostname%|%syslogtag%|%msg%\\n")\n'
                    + '*.* action(type="omfile" file="%s" template="fields")\n' % self.out)
        self.conf = conf
        self.start_rsyslog()
        self.addCleanup(self.stop_rsyslog)

    def start_rsyslog(self):
        self.rs = subprocess.Popen(["rsyslogd", "-n", "-f", self.conf, "-i", os.path.join(self.rs_dir, "pid")],
                                   stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        self.wait_listening()

    def wait_listening(self):
        deadline = time.monotonic() + 10
        while time.monotonic() < deadline:
            with socket.socket() as s:
                if s.connect_ex(("127.0.0.1", self.port)) == 0:
                    return
            time.sleep(0.05)
        self.fail("rsyslogd did not listen")

    def stop_rsyslog(self):
        if self.rs.poll() is not None:
            return
        self.rs.terminate()
        try:
            self.rs.wait(timeout=10)
        except subprocess.TimeoutExpired:
            self.rs.kill()
            self.rs.wait()

    def collected(self, text, seconds=10):
        deadline = time.monotonic() + seconds
        while time.monotonic() < deadline:
            if os.path.exists(self.out):
                with open(self.out, errors="replace") as f:
                    got = f.read()
                if got.count(text) >= 2:
                    return got
            time.sleep(0.05)
        return got if os.path.exists(self.out) else ""

    def test_collector_reads_priority_host_tag_and_message(self):
        pids = []
        for kind in ("udp", "tcp"):
            self.config("%s://127.0.0.1:%d" % (kind, self.port))
            p, err = self.session("call tlog\nquit\n")
            self.assertEqual(p.returncode, 0, err)
            pids.append(p.pid)
        got = self.collected("log_crit2")
        for pid in pids:
            for word, priority in TLOG:
                line = "%d|%s|mish2[%d]:| [%d] func_tlog(): %s\n" % (priority, host_name(), pid, pid, word)
                self.assertIn(line, got)

    def test_every_line_of_an_outage_arrives_in_order_once(self):
        self.config("tcp://127.0.0.1:%d" % self.port)
        p = self.start()
        self.send(p, "echo before")
        self.assertIn("echo before", self.collected("cmd=[echo before"))
        self.stop_rsyslog()
        gap = ["echo gap %02d" % i for i in range(15)]
        for line in gap:  # about 1.5 s without a receiver
            self.send(p, line)
            time.sleep(0.1)
        self.start_rsyslog()
        deadline = time.monotonic() + 20
        n = 0
        got = ""
        while "cmd=[echo after" not in got and time.monotonic() < deadline:
            self.send(p, "echo after %d" % n)  # reconnects ride on later lines
            n += 1
            got = self.collected("cmd=[echo after", 0.5)
        self.assertIn("cmd=[echo after", got)
        at = [got.find("cmd=[" + line + "\\n]") for line in gap]
        self.assertNotIn(-1, at, got)
        self.assertEqual(at, sorted(at), got)
        for line in gap:
            self.assertEqual(got.count("cmd=[" + line + "\\n]"), 1, got)


if __name__ == "__main__":
    unittest.main()
