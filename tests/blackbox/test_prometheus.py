"""The metrics as Prometheus' own tools take them: `promtool check metrics`
over a live scrape, and a Prometheus server of the test's own (free port,
own data directory, 1 s scrape interval) scraping a running vexa and
answering PromQL queries. Normal builds only: a sanitizer build is too slow
for the scrape's time-outs, and the peers are the same there."""
import json
import os
import shutil
import subprocess
import time
import unittest
import urllib.parse
import urllib.request

from vexa_bb import ShellCase, ShellConn, free_port, http_get, wait_listening, build_option_on


SCRAPE = """global:
  scrape_interval: 1s
  scrape_timeout: 1s
scrape_configs:
  - job_name: vexa
    metrics_path: /metrics
    static_configs:
      - targets: ["127.0.0.1:%d"]
"""


class PrometheusScrape(ShellCase):
    def setUp(self):
        super().setUp()
        if build_option_on(("SANITIZE", "TSAN")):
            self.skipTest("normal build only")
        for tool in ("promtool", "prometheus"):
            if not shutil.which(tool):
                self.skipTest("%s is not installed (scripts/deps.sh check installs it)" % tool)
        self.web = free_port()
        self.vexa, self.shell = self.start_shell("-s", "http_server_port=%d" % self.web)
        self.assertTrue(wait_listening(self.web))

    def test_live_scrape_passes_promtool(self):
        http_get(self.web, "/")  # a page, a reader and a request of each kind counted
        reply = http_get(self.web, "/metrics")
        head, _, body = reply.partition(b"\r\n\r\n")
        self.assertTrue(head.startswith(b"HTTP/1.1 200 "), head)
        r = subprocess.run(["promtool", "check", "metrics"], input=body, capture_output=True, timeout=60)
        self.assertEqual((r.returncode, r.stdout + r.stderr), (0, b""))

    def query(self, port, promql):
        url = "http://127.0.0.1:%d/api/v1/query?%s" % (port, urllib.parse.urlencode({"query": promql}))
        with urllib.request.urlopen(url, timeout=5) as resp:
            answer = json.load(resp)
        self.assertEqual(answer["status"], "success", answer)
        return [float(s["value"][1]) for s in answer["data"]["result"]]

    def test_server_scrapes_and_rates_the_log_lines(self):
        port = free_port()
        config = self.write("prometheus.yml", SCRAPE % self.web)
        log = open(os.path.join(self.dir, "prometheus.log"), "w+")
        self.addCleanup(log.close)
        server = subprocess.Popen(
            ["prometheus", "--config.file=" + config, "--storage.tsdb.path=" + os.path.join(self.dir, "data"),
             "--web.listen-address=127.0.0.1:%d" % port], stdout=log, stderr=subprocess.STDOUT, cwd=self.dir)

        def stop_server():
            server.terminate()
            try:
                server.wait(timeout=20)
            except subprocess.TimeoutExpired:
                server.kill()
                server.wait()
        self.addCleanup(stop_server)
        self.assertTrue(wait_listening(port, 30), "prometheus did not start")
        conn = ShellConn(self.shell)
        self.addCleanup(conn.close)
        up, rate = [], []
        deadline = time.time() + 45
        while time.time() < deadline and not (up == [1.0] and rate and rate[0] > 0):
            conn.ask("call tlog\n", markers=2)
            time.sleep(0.5)
            try:
                up = self.query(port, 'up{job="vexa"}')
                rate = self.query(port, "sum(rate(vexa_log_lines_total[5s]))")
            except OSError:
                continue  # the query API opens a moment after the listener
        self.assertEqual(up, [1.0], "target not up")
        self.assertTrue(rate and rate[0] > 0, "no log line rate: %s" % rate)


if __name__ == "__main__":
    unittest.main()
