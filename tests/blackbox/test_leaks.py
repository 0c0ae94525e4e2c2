"""A working session over all three consoles (the terminal through a pipe,
the TCP shell and the web console), ended with `exit` from each of them in
turn: the tracked heap is empty at the end ("memory at exit" on the terminal
after the last release), and in a sanitizer build LeakSanitizer finds
nothing. Which vexa runs is the build tree's (VEXA_BIN)."""
import os
import re
import subprocess
import time
import unittest
import urllib.parse

from vexa_bb import SANITIZER_WORDS, ShellConn, VexaCase, free_port, http_get, page_token, wait_listening, build_option_on

TERMINAL = "show memory\nshow info\nhelp\nalias\nenv\nset log.level dbg\ncall tlog\nshow llog\npwd\n"
SHELL = ["show info", "show memory", "show config", "show status", "help", "alias", "env", "call tlog",
         "show llog", "echo a b c", "set log.level verb", "set log.level dbg", "nosuch", "pwd"]
WEB = ["help", "show memory", "show info", "call tlog", "pwd"]


class LeakFreeSession(VexaCase):
    def setUp(self):
        super().setUp()
        self.proc = None

    def start(self):
        self.stop()
        self.shell_port, self.web_port = free_port(), free_port()
        self.err = open(os.path.join(self.dir, "stderr-%d.txt" % self.shell_port), "w+", errors="replace")
        env = dict(os.environ)
        env["ASAN_OPTIONS"] = ":".join(filter(None, [env.get("ASAN_OPTIONS", ""), "detect_leaks=1"]))
        self.proc = subprocess.Popen(
            [self.exe, "-q", "-l", "dbg", "-o", os.path.join(self.dir, "vexa.log"),
             "-s", "debug_server_port=%d" % self.shell_port, "-s", "http_server_port=%d" % self.web_port],
            stdin=subprocess.PIPE, stdout=subprocess.DEVNULL, stderr=self.err, cwd="/", env=env)
        self.assertTrue(wait_listening(self.shell_port, 20) and wait_listening(self.web_port, 20),
                        "vexa did not start")

    def stop(self):
        if not self.proc:
            return
        if self.proc.poll() is None:
            self.proc.kill()
        self.proc.wait()
        self.proc.stdin.close()
        self.err.close()
        self.proc = None

    def tearDown(self):
        self.stop()
        super().tearDown()

    def get(self, target, token=None):
        out = http_get(self.web_port, target, token=token)
        self.assertTrue(out.startswith(b"HTTP/1.1 200 "), out[:200])
        return out

    def terminal(self, text):
        self.proc.stdin.write(text.encode())
        self.proc.stdin.flush()

    def session(self, ender):
        self.terminal(TERMINAL)
        conn = ShellConn(self.shell_port)
        for line in SHELL:
            self.assertIn(b"\0", conn.ask(line + "\n"))
        token = page_token(self.get("/"))
        cmd = lambda c: self.get("/cmd?command=%s" % urllib.parse.quote(c), token)
        for c in WEB:
            cmd(c)
        for target in ("/log?reader=new", "/log", "/metrics"):
            self.get(target, token)
        self.assertIn(b"\0", conn.ask("quit\n"))
        conn.close()
        if ender == "terminal":
            self.terminal("exit\n")
        elif ender == "shell":
            last = ShellConn(self.shell_port)
            last.send("exit\n")
            self.addCleanup(last.close)
        else:
            try:
                cmd("exit")
            except (OSError, AssertionError):
                pass  # the process may end before the reply is whole
        return self.proc.wait(30)

    def test_session_ends_with_nothing_left_on_the_heap(self):
        for ender in ("terminal", "shell", "web"):
            with self.subTest(exit_from=ender):
                self.start()
                status = self.session(ender)
                self.err.seek(0)
                text = self.err.read()
                self.assertEqual(status, 0, text[-3000:])
                ends = re.findall(r"memory at exit: malloc_count=(\d+) malloc_bytes=(\d+)", text)
                self.assertTrue(ends, "no end state on the terminal:\n" + text[-2000:])
                self.assertEqual(ends[-1], ("0", "0"), "tracked blocks left at exit")
                self.assertEqual([l for l in text.splitlines() if any(w in l for w in SANITIZER_WORDS)], [],
                                 "sanitizer (LeakSanitizer %s) reported" % ("on" if build_option_on(("SANITIZE",)) else "off"))


if __name__ == "__main__":
    unittest.main()
