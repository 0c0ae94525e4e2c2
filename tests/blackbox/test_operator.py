"""What an operator sees at the shell: settings kept with `set -w` across a
restart, the status report, errors for unbalanced quotes on every console,
and a quiet `-e exit`."""
import base64
import os
import re
import socket
import subprocess
import unittest
import urllib.parse

from vexa_bb import TOKEN_HEADER, ShellCase, ShellConn, free_port, http_get, page_token, recv_until_close, wait_listening

INI = """# kept by the operator
[log]
; the level of the log
level = info

# the consoles
[debug]
http_server_port = 0
"""


def text_of(reply):
    return reply.replace(b"\r\n", b"\n").rstrip(b"\0").decode(errors="replace")


class KeptSettings(ShellCase):
    def ask(self, port, line):
        conn = ShellConn(port)
        try:
            return text_of(conn.ask(line + "\n"))
        finally:
            conn.close()

    def stop(self, p):
        p.stdin.close()
        self.assertEqual(p.wait(timeout=20), 0)

    def test_saved_value_survives_a_restart_and_the_file_keeps_its_comments(self):
        ini = self.write("vexa.ini", INI)
        p, port = self.start_shell()
        self.assertEqual(self.ask(port, "set -w log.level dbg"), "log.level saved\n")
        self.assertEqual(self.ask(port, "show dvar"), "log.level=dbg\n")
        # A plain set is not kept: the listing says what the file holds.
        self.ask(port, "set log.level verb")
        self.assertEqual(self.ask(port, "show dvar"), "log.level=verb  (file: dbg)\n")
        with open(ini) as f:
            text = f.read()
        for line in ("# kept by the operator", "; the level of the log", "# the consoles", "[debug]"):
            self.assertIn(line, text)
        self.assertRegex(text, r"(?m)^level ?= ?dbg$")
        self.stop(p)
        p, port = self.start_shell()
        self.assertEqual(self.ask(port, "show dvar"), "log.level=dbg\n")
        self.stop(p)

    def test_save_the_daemon_may_not_write_changes_nothing(self):
        # The executable's directory, with its vexa.ini, on a read-only mount
        # of a private mount namespace: what the hardened service sees.
        ini = self.write("vexa.ini", INI)
        port = free_port()
        probe = subprocess.run(["unshare", "-m", "true"], capture_output=True)
        if probe.returncode != 0:
            self.skipTest("no private mount namespace here: %s" % probe.stderr.decode(errors="replace").strip())
        script = 'mount --bind "$1" "$1" && mount -o remount,bind,ro "$1" && exec "$2" -q -s debug_server_port="$3"'
        log = open(os.path.join(self.dir, "ro-log.txt"), "w+")
        p = subprocess.Popen(["unshare", "-m", "sh", "-c", script, "sh", self.dir, self.exe, str(port)],
                             stdin=subprocess.PIPE, stdout=subprocess.DEVNULL, stderr=log, cwd="/")
        p.log = log
        self.procs.append(p)
        self.assertTrue(wait_listening(port), "vexa did not start on the read-only mount")
        self.assertEqual(self.ask(port, "set -w log.level dbg"), "error: configuration is read-only: %s\n" % ini)
        self.assertEqual(self.ask(port, "show dvar"), "log.level=info\n")
        with open(ini) as f:
            self.assertEqual(f.read(), INI)
        self.stop(p)


class OperatorShell(ShellCase):
    def test_status_report_gives_the_process_figures(self):
        p, port = self.start_shell()
        conn = ShellConn(port)
        self.addCleanup(conn.close)
        status = dict(line.split("=", 1) for line in text_of(conn.ask("show status\n")).splitlines())
        self.assertEqual(int(status["pid"]), p.pid)
        self.assertEqual(status["shell_server"], "127.0.0.1;::1 port %d" % port)
        self.assertEqual(status["http_server"], "off")
        # This session at least (the start's probe of the port may not have ended yet).
        self.assertGreaterEqual(int(status["shell_sessions"]), 1)
        self.assertGreaterEqual(int(status["threads"]), 2)
        self.assertTrue(0 < int(status["open_fds"]) < int(status["max_fds"]), status)
        self.assertGreater(int(status["resident_bytes"]), 0)
        self.assertTrue(status["version"] and status["host"] and status["started"])

    def test_unbalanced_quote_is_an_error_on_every_console(self):
        web = free_port()
        p, port = self.start_shell("-s", "http_server_port=%d" % web)
        self.assertTrue(wait_listening(web))
        conn = ShellConn(port)
        self.addCleanup(conn.close)
        self.assertEqual(text_of(conn.ask("echo \"a;pwd\n")), "error: unbalanced quote in [echo \"a;pwd]\n")
        token = page_token(http_get(web, "/"))
        reply = http_get(web, "/cmd?command=%s" % urllib.parse.quote("echo 'a"), token=token)
        self.assertIn(b"error: unbalanced quote in [echo 'a]", reply)
        r = self.run_vexa("-q", "-s", "debug_server_port=%d" % port, "-e", "echo \"a")
        self.assertEqual(r.stdout, "error: unbalanced quote in [echo \"a]\n")

    def test_a_page_load_logs_its_login_at_debug_and_the_polls_at_verb(self):
        web = free_port()
        self.write("vexa.ini", "[debug]\nhttp_server_user=admin\nhttp_server_pwd=s3cret\n")
        p, port = self.start_shell("-l", "dbg", "-s", "http_server_port=%d" % web)
        self.assertTrue(wait_listening(web))
        auth = base64.b64encode(b"admin:s3cret").decode()

        def get(target, token=""):
            with socket.create_connection(("127.0.0.1", web), timeout=10) as s:
                s.sendall(("GET %s HTTP/1.1\r\nHost: 127.0.0.1\r\nAuthorization: Basic %s\r\n%s"
                           "Connection: close\r\n\r\n" % (target, auth, "%s: %s\r\n" % (TOKEN_HEADER, token)
                                                          if token else "")).encode())
                reply = recv_until_close(s)
            self.assertTrue(reply.startswith(b"HTTP/1.1 200 "), reply[:100])
            return reply
        token = page_token(get("/"))
        reader = re.search(rb"X-Log-Reader-Id: ([0-9a-f]+)", get("/log?reader=new", token)).group(1).decode()
        for _ in range(2):
            get("/log?reader=" + reader, token)
        # Marks the end of the requests in the log: every line before it is written.
        conn = ShellConn(port)
        self.addCleanup(conn.close)
        conn.ask("echo done\n")
        logins = [l for l in self.log_text(p).splitlines() if "login_ok" in l]
        self.assertEqual(len(logins), 1, logins)
        self.assertIn("page for ip=[127.0.0.1]: login_ok", logins[0])

    def test_memory_at_exit_is_a_debug_line_coloured_only_with_colours_on(self):
        cases = (((), False, None), (("-l", "dbg"), True, True),
                 (("-l", "dbg", "-c", self.write("plain.ini", "[log]\nflags=time|no_colour\n")), True, False))
        for args, shown, coloured in cases:
            with self.subTest(args=args):
                r = subprocess.run([self.exe, "-q", "-s", "debug_server_port=0", "-s", "http_server_port=0", *args],
                                   input="exit\n", capture_output=True, text=True, timeout=30, cwd="/")
                self.assertEqual(r.returncode, 0, r.stderr[-2000:])
                text = r.stdout + r.stderr
                lines = [l for l in text.splitlines() if "memory at exit" in l]
                self.assertEqual(bool(lines), shown, text[-2000:])
                if shown:
                    self.assertEqual(all("\033[" in l for l in lines), coloured, lines)

    def test_remote_exit_prints_nothing(self):
        p, port = self.start_shell()
        r = self.run_vexa("-q", "-s", "debug_server_port=%d" % port, "-e", "exit")
        self.assertEqual((r.returncode, r.stdout), (0, ""))
        self.assertEqual(p.wait(timeout=20), 0)


if __name__ == "__main__":
    unittest.main()
