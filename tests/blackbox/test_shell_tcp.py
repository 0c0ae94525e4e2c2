"""The TCP debug shell as an operator reaches it: raw connections, nc and
socat as clients, the -e client of a second start, the single-instance check,
and stopping the process with `exit` over the wire."""
import os
import socket
import subprocess
import threading
import time
import unittest

from vexa_bb import NO_SERVERS, ShellCase, ShellConn, free_port, pids_of, run_as, wait_listening

REFUSAL = b"permission denied: the shell serves only user root and root\r\n"


class Wire(ShellCase):
    def setUp(self):
        super().setUp()
        self.proc, self.port = self.start_shell()

    def conn(self):
        c = ShellConn(self.port)
        self.addCleanup(c.close)
        return c

    def test_replies_use_crlf_and_one_zero_byte_per_command(self):
        c = self.conn()
        self.assertEqual(c.ask("pwd\n"), self.dir.encode() + b"\r\n\0")
        self.assertEqual(c.ask("echo a;echo b\n", 2), b"a\r\n\0b\r\n\0")
        # A zero byte ends a line as well as a line feed; CRs are dropped.
        self.assertEqual(c.ask("echo z\r\0"), b"z\r\n\0")
        # An empty line repeats the last command.
        self.assertEqual(c.ask("\n"), b"z\r\n\0")
        # No greeting, no prompt: nothing more arrives.
        c.sock.settimeout(0.3)
        with self.assertRaises(socket.timeout):
            c.sock.recv(1)

    def test_command_lines_are_logged_escaped_one_record_each(self):
        # One instance per configuration: the one of setUp ends first.
        self.proc.stdin.close()
        self.assertEqual(self.proc.wait(timeout=15), 0)
        p, port = self.start_shell("-l", "verb")
        c = ShellConn(port)
        self.addCleanup(c.close)
        self.assertEqual(c.ask("echo a\x1b[2Jb\x07c\n"), b"a\x1b[2Jb\x07c\r\n\0")
        deadline = time.time() + 5
        logged = []
        while not logged and time.time() < deadline:
            time.sleep(0.05)
            logged = [line for line in self.log_text(p).splitlines() if "ret=" in line and "cmd=[echo a" in line]
        self.assertEqual(len(logged), 1, logged)
        # The line's own colour codes come before the text; the command's
        # control characters are written out, never sent raw.
        self.assertTrue(logged[0].endswith("ret=13 cmd=[echo a\\x1b[2Jb\\x07c]"), logged[0])

    def test_pipelined_lines_are_answered_in_order(self):
        c = self.conn()
        c.send("".join("echo %d\n" % i for i in range(200)))
        self.assertEqual(c.read_markers(200), b"".join(b"%d\r\n\0" % i for i in range(200)))

    def test_end_of_the_input_still_gets_its_replies(self):
        # The last line needs no line feed when the client shuts its side down.
        c = self.conn()
        c.send("echo one\necho last")
        c.sock.shutdown(socket.SHUT_WR)
        self.assertEqual(c.read_to_close(), b"one\r\n\0last\r\n\0")

    def test_over_long_line_ends_the_session_only(self):
        c = self.conn()
        c.send("echo " + "x" * 5000 + "\n")
        try:
            self.assertEqual(c.read_to_close(), b"")
        except ConnectionResetError:
            pass  # closed with the rest of the line unread
        self.assertEqual(self.conn().ask("echo fine\n"), b"fine\r\n\0")

    def test_command_sent_in_two_parts_with_a_pause_runs_whole(self):
        c = self.conn()
        c.send("echo sp")
        time.sleep(1.5)
        self.assertEqual(c.ask("lit\n"), b"split\r\n\0")

    def test_fifty_parallel_sessions_each_get_their_answer(self):
        answers = {}

        def session(i):
            c = ShellConn(self.port, timeout=20)
            try:
                answers[i] = c.ask("echo session %d\n" % i)
            finally:
                c.close()

        threads = [threading.Thread(target=session, args=(i,)) for i in range(50)]
        for t in threads:
            t.start()
        for t in threads:
            t.join(30)
        self.assertEqual(answers, {i: b"session %d\r\n\0" % i for i in range(50)})

    def test_vanishing_clients_do_not_stop_the_server(self):
        # One goes mid-line, one with a reset, one before reading a long reply.
        a = ShellConn(self.port)
        a.send("echo ha")
        a.close()
        b = ShellConn(self.port)
        b.sock.setsockopt(socket.SOL_SOCKET, socket.SO_LINGER, b"\1\0\0\0\0\0\0\0")
        b.send("help\n")
        b.close()
        c = ShellConn(self.port)
        c.send("help;help;help\n")
        c.close()
        self.assertEqual(self.conn().ask("echo still\n"), b"still\r\n\0")
        self.assertIsNone(self.proc.poll())

    def test_session_beyond_sixty_four_is_refused_with_a_line(self):
        conns = []
        for i in range(64):
            conns.append(self.conn())
            self.assertEqual(conns[-1].ask("echo %d\n" % i), b"%d\r\n\0" % i)
        extra = self.conn()
        self.assertEqual(extra.read_to_close(), b"too many shell sessions (64), connection refused\r\n")
        conns[0].send("quit\n")
        conns[0].read_to_close()
        deadline = time.time() + 10
        answer = b""
        while time.time() < deadline and answer != b"back\r\n\0":
            answer = self.conn().ask("echo back\n")
        self.assertEqual(answer, b"back\r\n\0")

    def peer(self, argv, text):
        r = subprocess.run(argv, input=text.encode(), capture_output=True, timeout=20)
        self.assertEqual(r.returncode, 0, r.stderr)
        return r.stdout

    def test_nc_and_socat_as_clients(self):
        clients = {
            "nc": ["nc", "-N", "127.0.0.1", str(self.port)],
            "socat": ["socat", "-t", "5", "-", "TCP:127.0.0.1:%d" % self.port],
        }
        cases = [
            ("pwd\n", self.dir.encode() + b"\r\n\0"),
            ("echo a;echo b\n", b"a\r\n\0b\r\n\0"),
            ("echo r\n\n", b"r\r\n\0r\r\n\0"),
        ]
        for name, argv in clients.items():
            for text, expected in cases:
                with self.subTest(client=name, text=text):
                    self.assertEqual(self.peer(argv, text), expected)


class RemoteCommand(ShellCase):
    def test_e_prints_each_reply_without_cr(self):
        p, port = self.start_shell()
        r = self.run_vexa("-q", "-s", "debug_server_port=%d" % port, "-e", "show info;pwd;echo \"a;b\"")
        self.assertEqual(r.returncode, 0, r.stderr)
        self.assertNotIn("\r", r.stdout)
        self.assertIn("ver=1.0.0.0\n", r.stdout)
        self.assertTrue(r.stdout.endswith("\n%s\na;b\n" % self.dir), r.stdout)

    def test_e_sh_is_an_interactive_terminal(self):
        p, port = self.start_shell()
        r = subprocess.run([self.exe, "-q", "-s", "debug_server_port=%d" % port, "-e", "sh"],
                           input="pwd\nnosuch\nquit\necho never\n", capture_output=True, text=True,
                           timeout=30, cwd="/")
        self.assertEqual(r.returncode, 0, r.stderr)
        self.assertTrue(r.stdout.startswith("vexa>%s\nvexa>command not found: [nosuch]\n" % self.dir), r.stdout)
        self.assertTrue(r.stdout.endswith("vexa>"), r.stdout)
        self.assertNotIn("never", r.stdout)

    def test_e_without_an_instance_fails_with_status_1(self):
        port = free_port()
        r = self.run_vexa("-q", "-s", "debug_server_port=%d" % port, "-e", "pwd")
        self.assertEqual((r.returncode, r.stdout), (1, ""))
        self.assertIn("sock_connect 127.0.0.1:%d error: " % port, r.stderr)

    def test_second_instance_is_refused_while_p_and_e_work(self):
        p, port = self.start_shell()
        r = self.run_vexa("-q", "-l", "verb", "-s", "http_server_port=0", "-s", "debug_server_port=%d" % port)
        self.assertEqual(r.returncode, 1, r.stderr)
        self.assertIn("Can only run one instance\n", r.stderr)
        self.assertNotIn("bind netsh", r.stderr)
        self.assertEqual(self.run_vexa("-p", "-s", "debug_server_port=%d" % port).returncode, 0)
        r = self.run_vexa("-q", "-s", "debug_server_port=%d" % port, "-e", "echo here")
        self.assertEqual((r.returncode, r.stdout), (0, "here\n"), r.stderr)
        self.assertIsNone(p.poll())

    def test_configured_addresses_are_reached_by_e_and_the_instance_check(self):
        # The server and -e read the list alike: "," and blanks separate (";" too
        # in quotes, since it starts a comment), brackets and names work.
        for addr, host in (("::1", "::1"), ("127.0.0.1, ::1", "127.0.0.1"), ("[::1]", "::1"),
                           ("localhost", "127.0.0.1"), ('"127.0.0.1;::1"', "127.0.0.1"), ("127.0.0.1 [::1]", "127.0.0.1")):
            with self.subTest(addr=addr):
                self.write("vexa.ini", "[debug]\nshell_server_addr=%s\n" % addr)
                p, port = self.start_shell(host=host)
                self.assertNotIn("beyond this host", self.log_text(p))
                word = addr.replace('"', "").replace(";", " ")  # -e cuts at ";"
                r = self.run_vexa("-q", "-s", "debug_server_port=%d" % port, "-e", "echo via %s" % word)
                self.assertEqual((r.returncode, r.stdout), (0, "via %s\n" % word), r.stderr)
                r = self.run_vexa("-q", "-s", "http_server_port=0", "-s", "debug_server_port=%d" % port)
                self.assertEqual(r.returncode, 1, r.stderr)
                self.assertIn("Can only run one instance", r.stderr)
                p.stdin.close()
                self.assertEqual(p.wait(timeout=15), 0)

    def test_address_beyond_loopback_is_warned_about(self):
        # A documentation address: not on this host, so nothing listens beyond loopback.
        self.write("vexa.ini", "[debug]\nshell_server_port=%d\nshell_server_addr=192.0.2.1\n" % free_port())
        r = self.run_vexa("-q", "-s", "http_server_port=0")
        self.assertEqual(r.returncode, 0, r.stderr)
        self.assertIn("the debug shell listens on [192.0.2.1], beyond this host, and has no login", r.stderr)
        self.assertIn("debug_shell_server_init failed", r.stderr)

    def test_shell_port_0_does_not_pass_the_instance_check(self):
        # The instance lock does not depend on the shell port.
        p, port = self.start_shell()
        r = self.run_vexa("-q", *NO_SERVERS, "-l", "verb")
        self.assertEqual(r.returncode, 1, r.stderr)
        self.assertIn("Can only run one instance", r.stderr)


class LocalUsers(ShellCase):
    """The shell has no login: a client of this host is served only for the
    daemon's user (root here), root and the users allowed."""

    def setUp(self):
        super().setUp()
        if os.geteuid() != 0:
            self.skipTest("the daemon runs as root in this test: needs root")
        os.chmod(self.dir, 0o755)  # the other user runs the copy of vexa in it

    def as_nobody(self, *argv):
        got = run_as("nobody", *argv)
        if got is None:
            self.skipTest("cannot run a client as another user here (no user nobody)")
        return got

    def test_other_users_are_refused_without_taking_a_session(self):
        p, port = self.start_shell()
        # 70 connections of nobody, more than the 64 sessions, each sending a command.
        script = ("import socket\nfor _ in range(70):\n"
                  "    s = socket.create_connection(('127.0.0.1', %d), timeout=10)\n"
                  "    s.sendall(b'source /etc/shadow\\n')\n"
                  "    out = b''\n"
                  "    while True:\n"
                  "        c = s.recv(4096)\n"
                  "        if not c: break\n"
                  "        out += c\n"
                  "    print(repr(out))\n" % port)
        status, out, err = self.as_nobody("/usr/bin/python3", "-c", script)
        self.assertEqual(status, 0, err)
        self.assertEqual(set(out.splitlines()), {repr(REFUSAL)})
        nc = self.as_nobody("sh", "-c", "printf 'call null\\n' | nc -q1 127.0.0.1 %d" % port)
        self.assertEqual(nc[1], REFUSAL.decode().replace("\r\n", "\n"))  # read as text
        c = ShellConn(port)
        self.addCleanup(c.close)
        self.assertEqual(c.ask("echo root\n"), b"root\r\n\0")
        self.assertIsNone(p.poll())
        log = self.log_text(p)
        self.assertEqual(log.count("the shell refused a client of uid 65534 (nobody)"), 1, "warned once a minute")

    def test_e_of_another_user_prints_the_refusal_and_fails(self):
        _, port = self.start_shell()
        status, out, err = self.as_nobody(self.exe, "-q", "-s", "debug_server_port=%d" % port, "-e", "pwd")
        self.assertEqual((status, out), (1, ""))
        self.assertIn(REFUSAL.decode().strip(), err)
        r = subprocess.run([self.exe, "-q", "-s", "debug_server_port=%d" % port, "-e", "pwd"],
                           capture_output=True, text=True, timeout=30)
        self.assertEqual((r.returncode, r.stdout), (0, self.dir + "\n"), r.stderr)

    def test_allowed_users_are_served_also_without_reading_the_configuration(self):
        port = free_port()
        path = self.write("vexa.ini", "[debug]\nshell_server_port=%d\nshell_allow_users=nobody daemon\n" % port)
        os.chmod(path, 0o640)  # kept from other users
        self.start_shell(port=port)
        status, out, err = self.as_nobody(self.exe, "-q", "-s", "debug_server_port=%d" % port, "-e", "pwd")
        self.assertEqual((status, out), (0, self.dir + "\n"), err)
        self.assertIn("cannot be read: -e goes on with the defaults", err)


class SessionLimits(ShellCase):
    """An idle session ends, and a reply goes out whole or ends the session."""

    def test_idle_session_is_closed_with_a_line(self):
        self.write("vexa.ini", "[debug]\nshell_idle_timeout_s=1\n")
        _, port = self.start_shell()
        for first in (b"", b"half a line"):
            with self.subTest(first=first):
                c = ShellConn(port)
                self.addCleanup(c.close)
                self.assertEqual(c.ask("echo hi\n"), b"hi\r\n\0")
                c.send(first)
                started = time.time()
                self.assertEqual(c.read_to_close(), b"session idle for 1 s: closed\r\n")
                self.assertWithin(5, time.time() - started)

    def test_a_paused_reader_gets_every_byte_or_sees_the_session_closed(self):
        self.write("vexa.ini", "[debug]\nshell_write_timeout_s=1\n")
        p, port = self.start_shell()
        one = ShellConn(port)
        self.addCleanup(one.close)
        reply = one.ask("help\n")
        # More than the kernel buffers of both ends hold (the send buffer grows to 4 MiB).
        lines, per_line = 12, 800
        s = socket.socket()
        self.addCleanup(s.close)
        s.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, 2048)
        s.settimeout(20)
        s.connect(("127.0.0.1", port))
        s.sendall((b";".join([b"help"] * per_line) + b"\n") * lines)
        time.sleep(4)  # paused far beyond the write time-out
        expected = reply * (lines * per_line)
        got = b""
        while len(got) < len(expected):
            try:
                chunk = s.recv(1 << 20)
            except ConnectionResetError:  # closed over the lines it had not read yet
                break
            if not chunk:
                break
            got += chunk
        self.assertEqual(got, expected[:len(got)], "no gap: what arrived is the start of the reply")
        if len(got) < len(expected):
            self.assertIn("could not be written whole within 1 s", self.log_text(p))
        self.assertEqual(one.ask("echo on\n"), b"on\r\n\0", "other sessions go on")


class ExitOverTheWire(ShellCase):
    def test_exit_stops_a_daemon(self):
        port = free_port()
        log = os.path.join(self.dir, "daemon.log")
        r = self.run_vexa("-q", "-d", "-l", "dbg", "-o", log, "-s", "http_server_port=0",
                          "-s", "debug_server_port=%d" % port)
        self.assertEqual(r.returncode, 0, r.stderr)
        self.assertTrue(wait_listening(port))
        self.assertTrue(pids_of(self.exe))
        c = ShellConn(port)
        self.assertEqual(c.ask("exit\n", 2), b"\0\0")
        self.assertEqual(c.read_to_close(), b"")
        c.close()
        deadline = time.time() + 15
        while time.time() < deadline and pids_of(self.exe):
            time.sleep(0.05)
        self.assertEqual(pids_of(self.exe), [])
        with open(log) as f:
            text = f.read()
        self.assertIn("app_stop_server(): ==>", text)
        self.assertIn("app_lib_exit(): <==", text)

    def test_exit_stops_a_foreground_process_with_status_0(self):
        p, port = self.start_shell("-l", "dbg")
        c = ShellConn(port)
        c.ask("exit\n", 2)
        c.close()
        # Its terminal stays open: the stop request alone ends the session.
        self.assertEqual(p.wait(timeout=15), 0, self.log_text(p))
        self.assertIn("app_stop_server(): ==>", self.log_text(p))


if __name__ == "__main__":
    unittest.main()
