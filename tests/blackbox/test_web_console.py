"""The web debug console as an operator's browser meets it: every path's reply,
the logins in both modes, the token, the Host check and the loopback bind.
Each test runs its own vexa in the foreground on a free loopback port and
talks HTTP to it with http.client; JSON replies go through a JSON parser and
"metrics" through prometheus_client's text parser."""
import base64
import hashlib
import http.client
import json
import os
import re
import signal
import socket
import struct
import subprocess
import sys
import threading
import time
import unittest
import urllib.parse

from vexa_bb import TOKEN_HEADER, VexaCase, free_port, run_as

try:
    from prometheus_client.parser import text_string_to_metric_families
except ImportError:  # the Debian package, seen from another interpreter
    sys.path.append("/usr/lib/python3/dist-packages")
    from prometheus_client.parser import text_string_to_metric_families


class Reply:
    def __init__(self, resp):
        self.status = resp.status
        self.headers = {k.lower(): v for k, v in resp.getheaders()}
        self.body = resp.read()

    def json(self):
        return json.loads(self.body.decode("utf-8"))

    @property
    def text(self):
        return self.body.decode("utf-8")


class ConsoleCase(VexaCase):
    user = ""
    password = ""
    fail_count = None  # None: the default (3)
    address = None
    shell_port = 0
    extra = ()  # more lines of the [debug] section

    def setUp(self):
        super().setUp()
        self.port = free_port()
        self.proc = None

    def tearDown(self):
        if self.proc:
            self.proc.stdin.close()
        if self.proc and self.proc.poll() is None:
            self.proc.send_signal(signal.SIGTERM)
            try:
                self.proc.wait(10)
            except subprocess.TimeoutExpired:
                self.proc.kill()
                self.proc.wait()
        super().tearDown()

    def start(self):
        lines = ["[debug]", "http_server_port=%d" % self.port, "shell_server_port=%d" % self.shell_port]
        if self.user:
            lines.append("http_server_user=%s" % self.user)
        if self.password:
            lines.append("http_server_pwd=%s" % self.password)
        if self.address is not None:
            lines.append("http_server_addr=%s" % self.address)
        lines += list(self.extra)
        if self.fail_count is not None:
            lines += ["[vexa]", "login_fail_count=%d" % self.fail_count]
        self.write("vexa.ini", "\n".join(lines) + "\n")
        self.log_path = os.path.join(self.dir, "out.log")
        self.proc = subprocess.Popen([self.exe, "-q", "-l", "dbg", "-o", self.log_path], cwd="/",
                                     stdin=subprocess.PIPE, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        deadline = time.time() + 20
        while time.time() < deadline:
            try:
                socket.create_connection(("127.0.0.1", self.port), timeout=1).close()
                # The probe's own log line, so that it does not turn up later in
                # a test's reading of the log (bounded, and not required).
                self.wait_logged("No valid request received", 5)
                return
            except OSError:
                self.assertIsNone(self.proc.poll(), "vexa ended at start-up")
                time.sleep(0.05)
        self.fail("the console never listened")

    def wait_logged(self, text, seconds):
        deadline = time.time() + seconds
        while time.time() < deadline:
            try:
                with open(self.log_path, errors="replace") as f:
                    if text in f.read():
                        return
            except FileNotFoundError:
                pass
            time.sleep(0.02)

    def get(self, path, params=None, auth=None, host="default", headers=None):
        """A GET; a "token" among params goes in the token header, as the page sends it."""
        params = dict(params or {})
        token = params.pop("token", None)
        if token is not None:
            headers = dict(headers or {}, **{TOKEN_HEADER: token})
        if params:
            path += "?" + urllib.parse.urlencode(params, quote_via=urllib.parse.quote)
        conn = http.client.HTTPConnection("127.0.0.1", self.port, timeout=10)
        try:
            conn.putrequest("GET", path, skip_host=True, skip_accept_encoding=True)
            if host == "default":
                host = "127.0.0.1:%d" % self.port
            if host is not None:
                conn.putheader("Host", host)
            if auth:
                conn.putheader("Authorization", "Basic " + base64.b64encode(auth.encode()).decode())
            for k, v in (headers or {}).items():
                conn.putheader(k, v)
            conn.endheaders()
            return Reply(conn.getresponse())
        finally:
            conn.close()

    def page(self, params=None, **kw):
        """The page, its token and the log reader it then asks for ("" when all are taken)."""
        r = self.get("/", params, **kw)
        self.assertEqual(r.status, 200, r.body)
        token = re.search(r'id="token" value="([0-9a-f]*)"', r.text).group(1)
        self.assertEqual(re.search(r'id="reader" value="([^"]*)"', r.text).group(1), "",
                         "the page itself hands out no reader")
        got = self.get("/log", {"token": token, "reader": "new"}, **kw)
        self.assertEqual(got.status, 200, got.body)
        return r, token, got.headers.get("x-log-reader-id", "")

    def assertJson(self, r):
        self.assertEqual(r.status, 200, r.body)
        self.assertTrue(r.headers["content-type"].startswith("application/json"))
        self.assertEqual(r.headers.get("x-content-type-options"), "nosniff")
        # No byte of a JSON reply can open or close an HTML element.
        self.assertNotRegex(r.body, rb"[<>&]")
        return r.json()

    def wait_log(self, needle, seconds=5):
        """The log file's text once it holds needle (or the time ran out)."""
        deadline = time.time() + seconds
        text = ""
        while needle not in text and time.time() < deadline:
            time.sleep(0.05)
            with open(self.log_path, errors="replace") as f:
                text = f.read()
        return text

    def cmd(self, token, command, **kw):
        return self.get("/cmd", {"token": token, "command": command}, **kw)


class OpenConsole(ConsoleCase):
    """No user and no password: loopback only, no login, Host checked."""

    def setUp(self):
        super().setUp()
        self.start()

    def test_page_has_its_variables_from_the_configuration_only(self):
        r, token, reader = self.page()
        self.assertTrue(r.headers["content-type"].startswith("text/html"))
        self.assertEqual(r.headers.get("x-frame-options"), "DENY")
        self.assertIn("<title>VEXA Web Debug Tool</title>", r.text)
        self.assertRegex(token, r"^[0-9a-f]{32}$")
        self.assertRegex(reader, r"^[0-9a-f]{16}$")
        evil, token2, _ = self.page(params={"title": "<script>alert(1)</script>", "token_value": "1",
                                            "sh_psa": "x"})
        self.assertIn("<title>VEXA Web Debug Tool</title>", evil.text)
        self.assertNotIn("<script>alert", evil.text)
        self.assertEqual(token2, token, "the token is the start's, not the query's")

    def test_cmd_needs_the_token_and_answers_json(self):
        _, token, _ = self.page()
        wrong = "0" * 32 if token != "0" * 32 else "1" * 32
        for bad in (None, "", wrong, token.upper() if token != token.upper() else wrong):
            params = {"command": "help"} if bad is None else {"command": "help", "token": bad}
            r = self.get("/cmd", params)
            with self.subTest(token=bad):
                self.assertEqual(r.status, 403)
                self.assertFalse(r.json()["success"])
        # In the query, where a page of another site could put it, it does not count.
        for path in ("/cmd?token=%s&command=help" % token, "/log?token=%s" % token,
                     "/update?token=%s&name=log.level&value=dbg" % token, "/filter?token=%s&reader=x" % token):
            with self.subTest(path=path.split("?")[0]):
                self.assertEqual(self.get(path).status, 403)
        self.assertIn("without the page's token refused", self.wait_log("without the page's token refused"))
        body = self.assertJson(self.cmd(token, "help"))
        self.assertEqual(len(body), 1)
        resp = body[0]["resp"]
        self.assertIn("show", resp)
        self.assertIn("\t", resp)
        self.assertNotIn("\r\n", resp, "buffer sessions keep plain line feeds")
        self.assertTrue(resp.endswith("\x00"))
        # A blank sent URL-encoded between the words.
        info = self.assertJson(self.get("/cmd?command=show%20config", headers={TOKEN_HEADER: token}))
        self.assertIn("http_server_port=%d" % self.port, info[0]["resp"])

    def test_query_arguments_read_plus_as_a_blank(self):
        _, token, _ = self.page()
        # As an HTML form sends it: "+" for a blank, "%2B" for a plus.
        info = self.assertJson(self.get("/cmd?command=show+config", headers={TOKEN_HEADER: token}))
        self.assertIn("http_server_port=%d" % self.port, info[0]["resp"])
        echo = self.assertJson(self.get("/cmd?command=echo+a%2Bb", headers={TOKEN_HEADER: token}))
        self.assertIn("a+b", echo[0]["resp"])
        # As curl sends it.
        out = subprocess.run(["curl", "-sS", "-G", "--max-time", "10", "-H", "%s: %s" % (TOKEN_HEADER, token),
                              "--data-urlencode", "command=echo x+y z", "http://127.0.0.1:%d/cmd" % self.port],
                             capture_output=True, text=True, timeout=20)
        self.assertEqual(out.returncode, 0, out.stderr)
        self.assertIn("x+y z", json.loads(out.stdout)[0]["resp"])

    def test_token_stays_out_of_the_log(self):
        _, token, _ = self.page()
        self.assertJson(self.cmd(token, "set log.level verb"))
        self.assertJson(self.cmd(token, "pwd"))
        self.assertJson(self.get("/update", {"token": token, "name": "no.such", "value": "1"}))
        self.get("/cmd?token=%s&command=pwd" % token)  # a query token is masked and refused
        text = self.wait_log("token=*")
        self.assertIn("token=*", text)
        self.assertNotIn(token, text)

    def test_forged_update_line_arrives_escaped_as_one_line(self):
        _, token, _ = self.page()
        forged = "x\n2026-12-21 18:00:00.000000 CRIT forged by a client"
        for name, value in ((forged, "1"), ("log.level", forged)):
            with self.subTest(name=name[:9], value=value[:9]):
                self.assertIs(self.assertJson(self.get("/update", {"token": token, "name": name,
                                                                   "value": value}))["success"], False)
        text = self.wait_log("forged by a client\\n", 2) + self.wait_log("conf_set failed", 5)
        lines = text.splitlines()
        self.assertFalse([l for l in lines if l.startswith("2026-12-21 18:00")], "a forged line")
        self.assertTrue([l for l in lines if "conf_set failed" in l and "x\\n2026-12-21 18:00" in l], text[-2000:])
        self.assertFalse([l for l in lines if not l.strip()], "an empty line")

    def test_cmd_output_cannot_become_html(self):
        _, token, _ = self.page()
        r = self.cmd(token, "echo '<img src=x onerror=alert(1)>&amp;'")
        body = self.assertJson(r)
        self.assertIn("<img src=x onerror=alert(1)>&amp;", body[0]["resp"])

    def test_empty_cmd_does_nothing(self):
        _, token, _ = self.page()
        self.assertJson(self.cmd(token, "echo once"))
        for empty in ("", "   "):
            with self.subTest(command=empty):
                self.assertEqual(self.assertJson(self.cmd(token, empty)), [])

    def test_log_twice_gives_an_empty_array(self):
        _, token, _ = self.page()
        self.get("/log", {"token": token})
        self.assertEqual(self.assertJson(self.get("/log", {"token": token})), [])
        # Without the token no reader answers, and no page reader is handed out.
        for params in ({}, {"reader": "new"}):
            r = self.get("/log", params)
            self.assertEqual(r.status, 403)
            self.assertNotIn("x-log-reader-id", r.headers)

    def test_every_page_reader_sees_every_line(self):
        _, token, first = self.page()
        _, _, second = self.page()
        self.assertNotEqual(first, second)
        for reader in (first, second):
            self.assertJson(self.get("/log", {"token": token, "reader": reader}))
        self.assertJson(self.cmd(token, "call tlog"))
        for reader in (first, second):
            with self.subTest(reader=reader):
                r = self.get("/log", {"token": token, "reader": reader})
                lines = self.assertJson(r)
                self.assertEqual(r.headers.get("x-log-reader"), "page")
                self.assertTrue(lines, "the page reader got the lines")
                for line in lines:
                    self.assertIn(line["level"], ("debug", "info", "warning", "error"))
                self.assertTrue(any("tlog" in l["log"] or "call" in l["log"] for l in lines), lines)

    def test_pages_beyond_the_eighth_share_the_reader(self):
        readers = [self.page()[2] for _ in range(8)]
        self.assertTrue(all(readers))
        _, token, ninth = self.page()
        self.assertEqual(ninth, "")
        r = self.get("/log", {"token": token, "reader": ninth})
        self.assertEqual(r.headers.get("x-log-reader"), "shared")

    def set_filter(self, token, reader, rules):
        return self.assertJson(self.get("/filter", {"token": token, "reader": reader, "filter": rules}))

    def tlog_words(self, reader, token):
        self.assertJson(self.cmd(token, "call tlog"))
        lines = self.assertJson(self.get("/log", {"token": token, "reader": reader}))
        # The message's word: "log_query" may be a function name on the line.
        return lines, [m.group(1) for m in (re.search(r"\b(log_\w+)\s*$", l["log"]) for l in lines) if m]

    def test_filter_leaves_only_the_matching_lines_of_that_page(self):
        _, token, reader = self.page()
        _, _, other = self.page()
        ok = self.set_filter(token, reader, "level <= 4")
        self.assertIs(ok["success"], True, ok)
        lines, words = self.tlog_words(reader, token)
        self.assertEqual(words, ["log_warn", "log_error", "log_crit2"])
        self.assertEqual({l["level"] for l in lines}, {"warning", "error"}, lines)
        unfiltered = [l["log"] for l in self.assertJson(self.get("/log", {"token": token, "reader": other}))]
        self.assertTrue(any("log_info" in l for l in unfiltered), "the other page keeps every line")

        # A rule that does not parse says where and leaves the old filter.
        refused = (("1abc == 2", "1:1 [1-0x31] error: Var must start with letter or underscore"),
                   ("tag frob x", "1:0 opcode=[frob] Unsupported"),
                   ("level <=", "1:0 mode="),
                   ("nosuch == 1", "var [nosuch] does not exist"),
                   ("level <= 4x", "1:10 value [4x] is not a number for field [level]"))
        for rules, error in refused:
            with self.subTest(rules=rules):
                bad = self.set_filter(token, reader, rules)
                self.assertIs(bad["success"], False)
                self.assertIn(error, bad["msg"])
        self.assertEqual(self.tlog_words(reader, token)[1], ["log_warn", "log_error", "log_crit2"])

        self.assertIs(self.set_filter(token, reader, "@rule_mode and\nlevel <= 4\n!msg find crit")["success"],
                      True)
        self.assertEqual(self.tlog_words(reader, token)[1], ["log_warn", "log_error"])
        # Level names; the first rule whose comparison holds decides.
        self.assertIs(self.set_filter(token, reader, "!msg find crit; level <= warn")["success"], True)
        self.assertEqual(self.tlog_words(reader, token)[1], ["log_warn", "log_error"])
        self.assertIs(self.set_filter(token, reader, "tag == MISH2")["success"], True)
        lines, words = self.tlog_words(reader, token)
        self.assertIn("log_debug", words)
        self.assertTrue(all(" mish2 " in l["log"] for l in lines), lines)
        # The empty text keeps every record again.
        self.assertIs(self.set_filter(token, reader, "")["success"], True)
        words = self.tlog_words(reader, token)[1]
        self.assertLessEqual({"log_debug", "log_info", "log_notice", "log_crit2"}, set(words))

    def test_filter_needs_the_token_and_a_page_reader(self):
        _, token, reader = self.page()
        cases = (({"reader": reader}, 403), ({"reader": reader, "token": "x"}, 403),
                 ({"token": token}, 400), ({"token": token, "reader": ""}, 400),
                 ({"token": token, "reader": "shared"}, 400))
        for params, status in cases:
            with self.subTest(params=params):
                r = self.get("/filter", dict(params, filter="level <= 4"))
                self.assertEqual(r.status, status)
                self.assertIs(r.json()["success"], False)
        # No refused request filtered the shared reader.
        self.get("/log", {"token": token})
        self.assertJson(self.cmd(token, "call tlog"))
        shared = [l["log"] for l in self.assertJson(self.get("/log", {"token": token}))]
        self.assertTrue(any("log_info" in l for l in shared), shared)

    def test_filter_text_is_logged_escaped(self):
        _, token, reader = self.page()
        bad = self.set_filter(token, reader, "level <= 4\nforged line")
        self.assertIs(bad["success"], False)
        self.assertTrue(bad["msg"].startswith("2:"), bad)
        text = self.wait_log("forged line")
        self.assertIn("level <= 4\\nforged line", text)
        self.assertFalse(any(l.startswith("forged") for l in text.splitlines()))

    def test_update_and_config(self):
        _, token, _ = self.page()
        self.assertEqual(self.get("/update", {"name": "log.level", "value": "dbg"}).status, 403)
        ok = self.assertJson(self.get("/update", {"token": token, "name": "log.level", "value": "verb"}))
        self.assertIs(ok["success"], True)
        config = self.assertJson(self.get("/config"))
        level = [v for v in config if v["name"] == "log.level"]
        self.assertEqual(level[0]["value"], "verb")
        # The page URL-encodes name and value; they are decoded before use.
        encoded = self.assertJson(self.get("/update?name=log%2Elevel&value=%64bg", headers={TOKEN_HEADER: token}))
        self.assertIs(encoded["success"], True, encoded)
        level = [v for v in self.assertJson(self.get("/config")) if v["name"] == "log.level"]
        self.assertEqual(level[0]["value"], "dbg")
        for name, value in (("no.such<var>", "1"), ("log.level", "loud\"<x>")):
            with self.subTest(name=name, value=value):
                bad = self.assertJson(self.get("/update", {"token": token, "name": name, "value": value}))
                self.assertIs(bad["success"], False)
                self.assertTrue(bad["msg"])
        self.assertIn("does not exist", self.assertJson(self.get(
            "/update", {"token": token, "name": "no.such<var>", "value": "1"}))["msg"])

    def test_metrics_parse_as_text_exposition(self):
        self.get("/")
        self.get("/no/such/path")
        # A request is counted when its connection ends, which may come just
        # after the client has read the reply: scraped again for a while.
        deadline = time.time() + 10
        while True:
            r = self.get("/metrics")
            self.assertEqual(r.status, 200)
            families = {f.name: f for f in text_string_to_metric_families(r.text)}
            answered = {s.labels["class"]: s.value for s in families["vexa_http_requests"].samples}
            if answered.get("4xx", 0) >= 1 or time.time() > deadline:
                break
            time.sleep(0.05)
        self.assertTrue(r.headers["content-type"].startswith("text/plain; version=0.0.4"))
        for name in ("vexa_memory_blocks", "vexa_memory_bytes", "vexa_log_lines", "vexa_shell_sessions",
                     "vexa_web_sessions", "vexa_http_requests", "process_start_time_seconds", "process_cpu_seconds",
                     "process_resident_memory_bytes", "process_virtual_memory_bytes", "process_open_fds",
                     "process_max_fds", "vexa_threads", "vexa_build_info", "vexa_http_request_duration_seconds",
                     "vexa_http_requests_in_flight", "vexa_login_failures", "vexa_login_blocked_addresses",
                     "vexa_http_refused_tokens", "vexa_http_refused_origins", "vexa_shell_commands",
                     "vexa_shell_sessions_refused", "vexa_log_lines_dropped", "vexa_log_records_dropped",
                     "vexa_log_file_cuts"):
            self.assertIn(name, families)
        self.assertGreater(families["vexa_memory_bytes"].samples[0].value, 0)
        self.assertGreaterEqual(answered["2xx"], 1)
        self.assertGreaterEqual(answered["4xx"], 1)
        levels = {s.labels["level"] for s in families["vexa_log_lines"].samples}
        self.assertTrue({"err", "info", "dbg"} <= levels)
        start = families["process_start_time_seconds"].samples[0].value
        self.assertLess(abs(start - time.time()), 600)
        fds = {f: families[f].samples[0].value for f in ("process_open_fds", "process_max_fds")}
        self.assertTrue(0 < fds["process_open_fds"] < fds["process_max_fds"], fds)
        sizes = {f: families[f].samples[0].value
                 for f in ("process_resident_memory_bytes", "process_virtual_memory_bytes")}
        self.assertTrue(0 < sizes["process_resident_memory_bytes"] < sizes["process_virtual_memory_bytes"], sizes)
        self.assertGreaterEqual(families["vexa_threads"].samples[0].value, 2)
        self.assertEqual(families["vexa_build_info"].samples[0].value, 1)
        self.assertTrue(families["vexa_build_info"].samples[0].labels["version"])
        # Durations are kept per registered path; an unknown path counts as "other".
        counts = {s.labels["path"]: s.value for s in families["vexa_http_request_duration_seconds"].samples
                  if s.name.endswith("_count")}
        self.assertGreaterEqual(counts["/"], 1)
        self.assertGreaterEqual(counts["other"], 1)
        self.assertNotIn("/no/such/path", counts)

    def test_favicon_is_a_256_pixel_png(self):
        r = self.get("/favicon.ico")
        self.assertEqual(r.status, 200)
        self.assertEqual(r.headers["content-type"], "image/png")
        self.assertEqual(r.body[:8], b"\x89PNG\r\n\x1a\n")
        self.assertEqual(struct.unpack(">II", r.body[16:24]), (256, 256))

    def test_host_check(self):
        cases = ((None, 400), ("evil.example", 403), ("evil.example:%d" % self.port, 403),
                 ("localhost:%d" % self.port, 200), ("[::1]:%d" % self.port, 200), ("127.0.0.1", 200),
                 (socket.gethostname(), 200))
        for host, status in cases:
            with self.subTest(host=host):
                self.assertEqual(self.get("/config", host=host).status, status)

    def test_binds_loopback_only(self):
        listening = set()
        for table in ("/proc/net/tcp", "/proc/net/tcp6"):
            with open(table) as f:
                for row in f.read().splitlines()[1:]:
                    local, state = row.split()[1], row.split()[3]
                    addr, port = local.split(":")
                    if state == "0A" and int(port, 16) == self.port:
                        listening.add(addr)
        self.assertTrue(listening)
        self.assertLessEqual(listening, {"0100007F", "00000000000000000000000001000000"})

    def test_exit_through_cmd_answers_then_stops(self):
        _, token, _ = self.page()
        body = self.assertJson(self.cmd(token, "exit"))
        self.assertIsInstance(body, list)
        self.assertEqual(self.proc.wait(20), 0)

    def test_stop_with_a_request_still_reading_its_head(self):
        held = socket.create_connection(("127.0.0.1", self.port), timeout=10)
        self.addCleanup(held.close)
        held.sendall(b"GET /config HTTP/1.1\r\n")  # and nothing more
        time.sleep(0.2)
        started = time.time()
        self.proc.send_signal(signal.SIGTERM)
        self.assertEqual(self.proc.wait(20), 0)
        self.assertWithin(5, time.time() - started, "the stop does not wait for the idle client")
        with open(self.log_path) as f:
            self.assertIn("dbg_http_server_stop", f.read())

class RequestGate(ConsoleCase):
    """What every request meets before its path: the site it comes from and
    the security policy every reply carries."""

    def setUp(self):
        super().setUp()
        self.start()

    def test_requests_from_other_sites_are_refused(self):
        _, token, _ = self.page()
        cases = ((None, 200), ("same-origin", 200), ("none", 200), ("same-site", 403), ("cross-site", 403),
                 ("Cross-Site", 403), ("", 403))
        for site, status in cases:
            headers = {} if site is None else {"Sec-Fetch-Site": site}
            for path in ("/", "/cmd", "/config"):
                with self.subTest(site=site, path=path):
                    r = self.get(path, {"token": token, "command": "pwd"}, headers=headers)
                    self.assertEqual(r.status, status, r.body)

    def test_every_reply_carries_the_security_policy(self):
        _, token, _ = self.page()
        csp = ("default-src 'none'; script-src 'self' 'unsafe-inline'; style-src 'unsafe-inline'; "
               "img-src 'self' data:; connect-src 'self'; frame-ancestors 'none'")
        for path, params, host, status in (("/", None, "default", 200), ("/cmd", {"token": token}, "default", 200),
                                           ("/favicon.ico", None, "default", 200), ("/nosuch", None, "default", 404),
                                           ("/cmd", None, "default", 403), ("/", None, "evil.example", 403),
                                           ("/", None, None, 400)):
            with self.subTest(path=path, host=host):
                r = self.get(path, params, host=host)
                self.assertEqual(r.status, status)
                self.assertEqual(r.headers.get("content-security-policy"), csp)
        # The library's own replies too: a head that never ends.
        with socket.create_connection(("127.0.0.1", self.port), timeout=20) as s:
            s.sendall(b"GET / HTTP/1.1\r\n")
            reply = b""
            while chunk := s.recv(4096):
                reply += chunk
        self.assertTrue(reply.startswith(b"HTTP/1.1 408 "), reply[:100])
        self.assertIn(b"\r\nContent-Security-Policy: default-src 'none';", reply)


class LocalUsers(ConsoleCase):
    """Without a login the console serves clients of this host only for the
    daemon's user, root and the users allowed."""
    refusal = "permission denied: the shell serves only user root and root\n"

    def curl_as(self, user, path="/config"):
        got = run_as(user, "curl", "-s", "-i", "--max-time", "10", "http://127.0.0.1:%d%s" % (self.port, path))
        if got is None:
            self.skipTest("cannot run a client as another user here (needs root and the user %s)" % user)
        return got[1] + got[2]

    def test_other_users_are_refused_and_the_daemon_user_served(self):
        if os.geteuid() != 0:
            self.skipTest("the daemon runs as root in this test: needs root")
        self.start()
        out = self.curl_as("nobody")
        self.assertTrue(out.startswith("HTTP/1.1 403 "), out[:200])
        self.assertTrue(out.replace("\r\n", "\n").endswith("\n\n" + self.refusal), out)
        self.assertNotIn("log.level", out)
        self.assertTrue(self.curl_as("root").startswith("HTTP/1.1 200 "))
        text = self.wait_log("refused a client of uid")
        self.assertIn("the web console refused a client of uid 65534 (nobody)", text)
        self.curl_as("nobody")
        time.sleep(0.5)
        with open(self.log_path, errors="replace") as f:
            self.assertEqual(f.read().count("refused a client of uid 65534"), 1, "warned once a minute")

    def test_an_allowed_user_is_served(self):
        if os.geteuid() != 0:
            self.skipTest("the daemon runs as root in this test: needs root")
        self.extra = ("console_allow_users=daemon,nobody",)
        self.start()
        self.assertTrue(self.curl_as("nobody").startswith("HTTP/1.1 200 "))

    def test_with_a_login_the_login_decides(self):
        if os.geteuid() != 0:
            self.skipTest("the daemon runs as root in this test: needs root")
        self.user, self.password = "admin", "s3cret"
        self.start()
        self.assertTrue(self.curl_as("nobody").startswith("HTTP/1.1 401 "))


class ReplacementPage(ConsoleCase):
    def test_debug_html_beside_the_executable_replaces_the_page(self):
        self.write("debug.html", "<p>$title|$sh_psa|$token_value|$reader_id|$nothing</p>")
        self.start()
        r = self.get("/", params={"title": "query"})
        m = re.fullmatch(r"<p>VEXA Web Debug Tool\|vexa&gt;\|([0-9a-f]{32})\|\|\$nothing</p>", r.text)
        self.assertIsNotNone(m, r.text)
        self.assertEqual(self.assertJson(self.cmd(m.group(1), "echo hi"))[0]["resp"], "hi\n\x00")


class ShellSessionsInMetrics(ConsoleCase):
    """The console counts the open sessions of the TCP debug shell."""

    def setUp(self):
        super().setUp()
        self.shell_port = free_port()
        self.start()

    def test_metrics_count_open_shell_sessions(self):
        def sessions():
            families = {f.name: f for f in text_string_to_metric_families(self.get("/metrics").text)}
            return families["vexa_shell_sessions"].samples[0].value

        self.assertEqual(sessions(), 0)
        with socket.create_connection(("127.0.0.1", self.shell_port), timeout=5) as shell:
            shell.sendall(b"pwd\n")
            self.assertIn(b"\0", shell.recv(4096))
            self.assertEqual(sessions(), 1)
        deadline = time.time() + 10
        while sessions() != 0 and time.time() < deadline:
            time.sleep(0.05)
        self.assertEqual(sessions(), 0)


def sha_form(password):
    return "{SHA}" + base64.b64encode(hashlib.sha1(password.encode()).digest()).decode()


class LoginModes(ConsoleCase):
    """User and password set: in the protected mode (the default failure count
    of 3) through the login service, with a count of 0 by exact comparison."""
    user = "admin"
    password = "s3cret"
    extra = ("http_server_names=vexa.example, other.example",)

    def check_logins(self, sha_ok):
        cases = ((None, 401), ("admin:wrong", 401), ("root:s3cret", 401), ("admin:s3cret", 200),
                 ("admin:" + sha_form("s3cret"), 200 if sha_ok else 401))
        for auth, status in cases:
            with self.subTest(auth=auth):
                r = self.get("/config", auth=auth)
                self.assertEqual(r.status, status)
                if status == 401:
                    self.assertIn('Basic realm="tolmi"', r.headers["www-authenticate"])
        self.assertEqual(self.get("/favicon.ico").status, 200, "the icon needs no login")
        # The Host is checked with credentials too, but a configured name passes.
        self.assertEqual(self.get("/config", auth="admin:s3cret", host="console.example").status, 403)
        self.assertEqual(self.get("/config", auth="admin:s3cret", host="Console.Example.:1").status, 403)
        self.assertEqual(self.get("/config", auth="admin:s3cret", host="vexa.example:8080").status, 200)
        # The login comes before the path: a client without it learns no path.
        for path in ("/nosuch", "/cmd", "/"):
            with self.subTest(path=path):
                self.assertEqual(self.get(path).status, 401)

    def throttle(self):
        for _ in range(3):
            self.assertEqual(self.get("/metrics", auth="admin:nope").status, 401)
        return self.get("/metrics", auth="admin:s3cret").status

    def test_protected_mode(self):
        self.start()
        self.check_logins(sha_ok=True)

    def test_protected_mode_blocks_after_three_failures(self):
        self.start()
        self.assertEqual(self.throttle(), 429)
        self.assertEqual(self.get("/").status, 429, "also before the browser offers the login")
        r = self.get("/", auth="admin:s3cret")
        self.assertEqual(r.status, 429)
        self.assertNotIn("www-authenticate", r.headers, "the browser is not asked to try again")
        left = int(r.headers["retry-after"])
        self.assertTrue(3500 <= left <= 3600, left)
        self.assertRegex(r.text, r"^This address is blocked until \d{4}-\d\d-\d\d \d\d:\d\d:\d\d UTC: "
                                 r"Login failed 3 times")
        with open(self.log_path) as f:
            self.assertIn("Login failed 3 times", f.read())

    def test_a_burst_of_wrong_passwords_is_judged_at_most_three_times(self):
        self.start()
        statuses = []
        lock = threading.Lock()

        def attempt():
            status = self.get("/metrics", auth="admin:nope").status
            with lock:
                statuses.append(status)
        threads = [threading.Thread(target=attempt) for _ in range(40)]
        for t in threads:
            t.start()
        for t in threads:
            t.join(30)
        self.assertEqual(len(statuses), 40)
        self.assertEqual(statuses.count(401), 3, statuses)
        self.assertEqual(statuses.count(429), 37, statuses)

    def test_count_zero_compares_exactly_and_never_blocks(self):
        self.fail_count = 0
        self.start()
        self.check_logins(sha_ok=False)
        self.assertEqual(self.throttle(), 200)

    def test_listens_everywhere_with_credentials(self):
        self.start()
        with open("/proc/net/tcp") as f:
            rows = [r.split() for r in f.read().splitlines()[1:]]
        local = {r[1] for r in rows if r[3] == "0A" and int(r[1].split(":")[1], 16) == self.port}
        self.assertEqual(local, {"00000000:%04X" % self.port})


if __name__ == "__main__":
    unittest.main()
