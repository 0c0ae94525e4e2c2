"""vexa under load, as an operator's clients press it: the shell server full
to its cap of sessions while more are turned away, the web console polled by
many clients at once, and the web port held open by slow clients.

The counts are small here, so that the suite stays quick; VEXA_LOAD_FULL=1
(set by `make proof`) runs the full counts. Every run prints its figures."""
import http.client
import os
import re
import socket
import subprocess
import sys
import threading
import time
import unittest
import urllib.parse

from vexa_bb import TOKEN_HEADER, ShellCase, ShellConn, free_port, page_token, recv_until_close

FULL = bool(os.environ.get("VEXA_LOAD_FULL"))

SHELL_SESSIONS = 64                        # the server's cap
SHELL_COMMANDS = 1000 if FULL else 50      # per session
SHELL_REFUSALS = 1000 if FULL else 50
WEB_CLIENTS = 200 if FULL else 20
WEB_SECONDS = 60 if FULL else 5
SLOW_CLIENTS = 500 if FULL else 50
# Under the head's time-out of 10 s, so that every slow client is held throughout.
SLOW_SECONDS = 7 if FULL else 3
# Addresses the clients bind to before connecting: 127.0.0.10 up.
WEB_ADDRESSES = 8
SLOW_ADDRESSES = 10                        # 500 / 10 = 50 heads each, under the cap of 64
# Lines sent to a shell session before reading their replies.
SHELL_BATCH = 25
# Allowed above the resting level once the web clients are gone: far less
# than one byte per request, so that a leak in any request's path shows.
MEMORY_TOLERANCE = 4096        # tracked bytes
ALLOCATION_TOLERANCE = 8       # tracked allocations

REFUSED = b"too many shell sessions (64), connection refused\r\n"
IP_BIND_ADDRESS_NO_PORT = getattr(socket, "IP_BIND_ADDRESS_NO_PORT", 24)


def figure(text):
    print("load: " + text, file=sys.stderr, flush=True)


def client_socket(source, port, timeout):
    """A TCP connection to 127.0.0.1:port from the loopback address source; the
    local port is picked at connect time, so that many short connections from one
    address do not run out of ports."""
    s = socket.socket()
    try:
        s.settimeout(timeout)
        s.setsockopt(socket.IPPROTO_IP, IP_BIND_ADDRESS_NO_PORT, 1)
        s.bind((source, 0))
        s.connect(("127.0.0.1", port))
        return s
    except OSError:
        s.close()
        raise


class SourcedConnection(http.client.HTTPConnection):
    def __init__(self, port, source, timeout):
        super().__init__("127.0.0.1", port, timeout=timeout)
        self.source = source

    def connect(self):
        self.sock = client_socket(self.source, self.port, self.timeout)


def accept_queue(port):
    """Connections waiting in the accept queues of the listeners on port (asked
    through netlink: /proc/net/tcp grows slow to read with many closed
    connections in their wait state)."""
    out = subprocess.run(["ss", "-Hltn", "sport = :%d" % port], capture_output=True, text=True,
                         timeout=10).stdout
    return sum(int(row.split()[1]) for row in out.splitlines() if row.strip())


def connect_in_waves(connect, count, port, wave):
    """count connections by connect(n), wave at a time, each wave once the
    server has taken the one before from its listen queue: a burst beyond the
    queue's length would see SYNs dropped and resets, which is the kernel
    protecting itself, not the load meant here."""
    conns = []
    for n in range(count):
        if n % wave == 0:
            deadline = time.time() + 10
            while accept_queue(port) and time.time() < deadline:
                time.sleep(0.002)
        conns.append(connect(n))
    return conns


def read_all(s):
    out = b""
    try:
        while True:
            chunk = s.recv(65536)
            if not chunk:
                return out
            out += chunk
    except OSError:
        return out


def run_threads(targets):
    threads = [threading.Thread(target=t, daemon=True) for t in targets]
    for t in threads:
        t.start()
    return threads


class ShellAtItsCap(ShellCase):
    def test_full_sessions_answer_every_command_once_while_more_are_refused(self):
        _, port = self.start_shell()
        # The shell server's listen queue holds 5.
        conns = connect_in_waves(lambda n: ShellConn(port, timeout=30), SHELL_SESSIONS, port, 4)
        for c in conns:
            self.addCleanup(c.close)
        # Each session answers once before the refusals start, so all are counted.
        for n, c in enumerate(conns):
            self.assertEqual(c.ask("echo %d-start\n" % n), b"%d-start\r\n\0" % n)

        wrong = []                 # (session, first differing offset)
        refusals = {"clean": 0, "other": []}
        running = threading.Event()
        running.set()

        def session(n):
            c = conns[n]
            for first in range(0, SHELL_COMMANDS, SHELL_BATCH):
                cmds = range(first, min(first + SHELL_BATCH, SHELL_COMMANDS))
                c.send("".join("echo %d-%d\n" % (n, i) for i in cmds))
                got = c.read_markers(len(cmds))
                expected = b"".join(b"%d-%d\r\n\0" % (n, i) for i in cmds)
                if got != expected:
                    at = next((k for k in range(min(len(got), len(expected))) if got[k] != expected[k]),
                              min(len(got), len(expected)))
                    wrong.append((n, first, at, got[at:at + 40]))
                    return

        def refuse():
            for _ in range(SHELL_REFUSALS):
                try:
                    s = socket.create_connection(("127.0.0.1", port), timeout=10)
                    with s:
                        got = recv_until_close(s)
                except OSError as e:
                    got = repr(e).encode()
                if got == REFUSED:
                    refusals["clean"] += 1
                else:
                    refusals["other"].append(got[:80])

        started = time.time()
        threads = run_threads([lambda n=n: session(n) for n in range(SHELL_SESSIONS)] + [refuse])
        for t in threads:
            t.join(max(1, started + 600 - time.time()))
        elapsed = time.time() - started
        self.assertFalse(any(t.is_alive() for t in threads), "a client did not finish")
        figure("%d shell sessions x %d commands answered in %.1f s, %d of %d attempts refused cleanly"
               % (SHELL_SESSIONS - len(wrong), SHELL_COMMANDS, elapsed, refusals["clean"], SHELL_REFUSALS))
        self.assertEqual(wrong, [])
        self.assertEqual(refusals["other"][:5], [])
        self.assertEqual(refusals["clean"], SHELL_REFUSALS)
        # The sessions still work after the refusals.
        self.assertEqual(conns[0].ask("echo after\n"), b"after\r\n\0")


class ConsoleCase(ShellCase):
    """A foreground vexa with the web console on a free loopback port and the
    debug shell off."""

    def start_console(self):
        self.port = free_port()
        log = open(os.path.join(self.dir, "log-%d.txt" % len(self.procs)), "w+")
        p = subprocess.Popen([self.exe, "-q", "-s", "debug_server_port=0", "-s", "http_server_port=%d" % self.port],
                             stdin=subprocess.PIPE, stdout=subprocess.DEVNULL, stderr=log, cwd="/")
        p.log = log
        self.procs.append(p)
        deadline = time.time() + 20
        while time.time() < deadline:
            try:
                socket.create_connection(("127.0.0.1", self.port), timeout=1).close()
                return p
            except OSError:
                self.assertIsNone(p.poll(), "vexa ended at start-up")
                time.sleep(0.05)
        self.fail("the console never listened")

    def get(self, path, source="127.0.0.1", timeout=20, token=None, headers=None):
        """(status, body); the reply's headers go into headers when given."""
        conn = SourcedConnection(self.port, source, timeout)
        try:
            conn.putrequest("GET", path, skip_host=True, skip_accept_encoding=True)
            conn.putheader("Host", "127.0.0.1:%d" % self.port)
            if token:
                conn.putheader(TOKEN_HEADER, token)
            conn.endheaders()
            resp = conn.getresponse()
            if headers is not None:
                headers.update({k.lower(): v for k, v in resp.getheaders()})
            return resp.status, resp.read()
        finally:
            conn.close()

    def memory(self):
        """(tracked bytes, tracked blocks) from the metrics."""
        status, body = self.get("/metrics")
        self.assertEqual(status, 200)
        return tuple(int(re.search(rb"^vexa_memory_%s (\d+)" % name, body, re.M).group(1))
                     for name in (b"bytes", b"blocks"))


class ConsoleUnderLoad(ConsoleCase):
    def page(self, source="127.0.0.1"):
        status, page = self.get("/", source)
        self.assertEqual(status, 200)
        return page_token(page)

    def new_reader(self, token):
        """The id of a page reader of its own, as a page asks for it ("" when all are taken)."""
        headers = {}
        self.assertEqual(self.get("/log?reader=new", token=token, headers=headers)[0], 200)
        return headers.get("x-log-reader-id", "")

    def test_many_clients_polling_log_and_sending_commands_all_get_replies(self):
        proc = self.start_console()
        # Pages that take every reader of their own (a page has one for a
        # minute after its last poll) and a round of both requests: the resting
        # level is the one with everything reached once.
        token = self.page()
        readers = [self.new_reader(token) for _ in range(8)]
        shared = self.new_reader(token)
        self.assertTrue(all(readers))
        self.assertEqual(shared, "", "the ninth page shares the reader")
        for reader in readers + [shared]:
            self.assertEqual(self.get("/log?reader=" + reader, token=token)[0], 200)
        self.assertEqual(self.get("/cmd?command=echo%20warm", token=token)[0], 200)
        resting = self.memory()
        counts = {"log": 0, "cmd": 0}
        failed = []
        lock = threading.Lock()
        stop_at = time.time() + WEB_SECONDS

        def client(k):
            source = "127.0.0.%d" % (10 + k % WEB_ADDRESSES)
            # Eight poll with a reader of their own, the others with the shared one.
            reader = readers[k] if k < len(readers) else shared
            try:
                page_token = self.page(source)
            except Exception as e:  # a failed reply of any kind is counted, not raised in the thread
                with lock:
                    failed.append(("page", None, repr(e)))
                return
            if page_token != token:
                with lock:
                    failed.append(("page", None, page_token))
            i = 0
            while time.time() < stop_at and len(failed) < 20:
                text = "c%d-%d" % (k, i)
                query = urllib.parse.urlencode({"command": "echo " + text}, quote_via=urllib.parse.quote)
                for kind, path, want in (("log", "/log?reader=" + reader, None),
                                         ("cmd", "/cmd?" + query, text.encode())):
                    try:
                        status, body = self.get(path, source, token=token)
                        ok = status == 200 and body.startswith(b"[") and (want is None or want in body)
                    except OSError as e:
                        status, body, ok = None, repr(e).encode(), False
                    with lock:
                        if ok:
                            counts[kind] += 1
                        else:
                            failed.append((kind, status, body[:80]))
                i += 1

        started = time.time()
        threads = run_threads([lambda k=k: client(k) for k in range(WEB_CLIENTS)])
        for t in threads:
            t.join(max(1, stop_at + 120 - time.time()))
        elapsed = time.time() - started
        self.assertFalse(any(t.is_alive() for t in threads), "a client did not finish")
        self.assertIsNone(proc.poll())

        # The daemon's own bookkeeping of a finished request may lag its reply.
        after = self.memory()
        deadline = time.time() + 10
        while not self.rested(after, resting) and time.time() < deadline:
            time.sleep(0.2)
            after = self.memory()
        figure("%d web clients from %d addresses for %.0f s: %d log and %d cmd replies, %d failed; "
               "tracked memory resting %d bytes in %d allocations, after %d bytes in %d (tolerance %d bytes, %d allocations)"
               % (WEB_CLIENTS, WEB_ADDRESSES, elapsed, counts["log"], counts["cmd"], len(failed),
                  *resting, *after, MEMORY_TOLERANCE, ALLOCATION_TOLERANCE))
        self.assertEqual(failed[:5], [])
        self.assertGreater(counts["cmd"], 0)
        self.assertTrue(self.rested(after, resting), (after, resting))

    @staticmethod
    def rested(now, resting):
        return now[0] <= resting[0] + MEMORY_TOLERANCE and now[1] <= resting[1] + ALLOCATION_TOLERANCE


class SlowClients(ConsoleCase):
    def test_a_client_from_another_address_is_served_while_slow_ones_dribble(self):
        proc = self.start_console()
        head = b"GET /config HTTP/1.1\r\nHost: 127.0.0.1:%d\r\nX-Slow: " % self.port

        def connect(n):
            s = client_socket("127.0.0.%d" % (50 + n % SLOW_ADDRESSES), self.port, 10)
            self.addCleanup(s.close)
            # At once: the server waits 2 s for each next byte of a head.
            s.send(head[:1])
            return s

        # The head's time-out of 10 s runs from the first connection on.
        first = time.time()
        # The web server's listen queue holds 100.
        slow = connect_in_waves(connect, SLOW_CLIENTS, self.port, 50)
        connected = time.time() - first
        latencies = []
        sent = 1
        while sent == 1 or (sent <= SLOW_SECONDS and time.time() < first + SLOW_SECONDS + 0.5):
            time.sleep(max(0, first + sent - time.time()))
            for n, s in enumerate(slow):
                try:
                    s.send(head[sent:sent + 1] if sent < len(head) else b"x")
                except OSError as e:
                    s.settimeout(0.5)
                    self.fail("slow client %d closed before byte %d, %.1f s after the first connection: %r, "
                              "after %r" % (n, sent, time.time() - first, e, read_all(s)[:200]))
            sent += 1
            started = time.time()
            status, _ = self.get("/config", source="127.0.0.200", timeout=10)
            latencies.append(time.time() - started)
            self.assertEqual(status, 200)
        self.assertIsNone(proc.poll())
        # Every slow client was held, not turned away: each finished head is answered.
        for s in slow:
            s.sendall(head[sent:] + b"x\r\n\r\n")
        answered = sum(1 for s in slow if read_all(s).startswith(b"HTTP/1.1 200 "))
        figure("%d slow clients from %d addresses (connected in %.1f s), %d bytes each over %.1f s: another "
               "address served in %.1f ms at most (median %.1f ms, %d requests); %d slow heads answered once finished"
               % (SLOW_CLIENTS, SLOW_ADDRESSES, connected, sent, time.time() - first, max(latencies) * 1000,
                  sorted(latencies)[len(latencies) // 2] * 1000, len(latencies), answered))
        self.assertEqual(answered, SLOW_CLIENTS)
        self.assertWithin(1.0, max(latencies))


class SlowHeadsFromManyAddresses(ConsoleCase):
    """More slow heads than the console holds, each address under its own cap:
    the longest waiting head makes room, so a fresh client is still read."""
    CLIENTS, ADDRESSES, PROBES = 1500, 30, 20

    def test_a_fresh_client_is_served_while_slow_heads_fill_the_table(self):
        if not FULL:
            self.skipTest("make proof only (VEXA_LOAD_FULL=1); make check proves it on the HTTP server's unit "
                          "test with its caps lowered")
        import resource
        soft, hard = resource.getrlimit(resource.RLIMIT_NOFILE)
        if hard != resource.RLIM_INFINITY and hard < self.CLIENTS + 500:
            self.skipTest("the descriptor limit (%d) is below %d" % (hard, self.CLIENTS + 500))
        # For this process and the vexa it starts.
        resource.setrlimit(resource.RLIMIT_NOFILE, (hard, hard))
        self.addCleanup(resource.setrlimit, resource.RLIMIT_NOFILE, (soft, hard))
        proc = self.start_console()
        head = b"GET /config HTTP/1.1\r\nHost: 127.0.0.1:%d\r\nX-Slow: " % self.port

        def connect(n):
            s = client_socket("127.0.1.%d" % (10 + n % self.ADDRESSES), self.port, 10)
            s.setblocking(False)
            s.send(head[:1])
            return s

        slow = connect_in_waves(connect, self.CLIENTS, self.port, 50)
        stop = threading.Event()
        evicted = [0]

        def dribble():
            # One byte a second each; a head answered (408) comes back at once.
            sent = 1
            while not stop.is_set():
                for n, s in enumerate(slow):
                    try:
                        if s.recv(1, socket.MSG_PEEK):
                            evicted[0] += 1
                        s.close()
                        slow[n] = connect(n)
                        continue
                    except BlockingIOError:
                        pass
                    except OSError:
                        s.close()
                        try:
                            slow[n] = connect(n)
                        except OSError:
                            pass
                        continue
                    try:
                        s.send(head[sent:sent + 1] if sent < len(head) else b"x")
                    except OSError:
                        pass
                sent += 1
                stop.wait(1)

        attack = threading.Thread(target=dribble, daemon=True)
        attack.start()
        latencies = []
        try:
            for _ in range(self.PROBES):
                time.sleep(1)
                started = time.time()
                status, _ = self.get("/config", source="127.0.0.200", timeout=10)
                latencies.append(time.time() - started)
                self.assertEqual(status, 200)
        finally:
            stop.set()
            attack.join(30)
            for s in slow:
                s.close()
        self.assertIsNone(proc.poll())
        figure("%d slow clients from %d addresses: %d heads evicted to make room; a client from another "
               "address served in %.1f ms at most (median %.1f ms, %d probes)"
               % (self.CLIENTS, self.ADDRESSES, evicted[0], max(latencies) * 1000,
                  sorted(latencies)[len(latencies) // 2] * 1000, len(latencies)))
        self.assertGreater(evicted[0], 0, "the table was full")
        self.assertWithin(1.0, max(latencies))


if __name__ == "__main__":
    unittest.main()
