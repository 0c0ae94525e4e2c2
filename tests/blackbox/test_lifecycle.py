"""The daemon's life as an operator sees it: the configuration dump, the
terminal shell, stopping with quit, exit, the end of input and signals, and
running detached."""
import os
import re
import signal
import subprocess
import time
import unittest

from vexa_bb import NO_SERVERS, DaemonMixin, VexaCase

DUMP_ORDER = ["http_server_port=", "http_server_addr=", "debug_server_port=", "debug_server_addr=",
              "panic_dump_dir=", "log_level="]


def dump_value(text, key):
    m = re.search(r"^%s=(.*)$" % re.escape(key), text, re.M)
    return m.group(1) if m else None


class ConfigDump(VexaCase):
    def test_without_configuration_file_the_profile_ports_stay(self):
        r = self.run_vexa("-p")
        self.assertEqual(r.returncode, 0, r.stderr)
        self.assertRegex(r.stderr, r"(^|\n)vexa-linux-x64 v1\.0\.0\.0 \(2024-1-9\) - ")
        positions = [r.stdout.find("\n" + k) if i else r.stdout.find(k) for i, k in enumerate(DUMP_ORDER)]
        self.assertEqual(positions, sorted(positions), r.stdout)
        self.assertNotIn(-1, positions, r.stdout)
        self.assertEqual(dump_value(r.stdout, "http_server_port"), "12580")
        self.assertEqual(dump_value(r.stdout, "debug_server_port"), "12581")

    def test_file_without_debug_section_switches_servers_off(self):
        self.write("vexa.ini", "[log]\nlevel=info\n")
        r = self.run_vexa("-p")
        self.assertEqual(dump_value(r.stdout, "http_server_port"), "0", r.stdout)
        self.assertEqual(dump_value(r.stdout, "debug_server_port"), "0")
        r = self.run_vexa("-p", "-s", "debug_server_port=12581")
        self.assertEqual(dump_value(r.stdout, "debug_server_port"), "12581", r.stdout)
        self.assertEqual(dump_value(r.stdout, "http_server_port"), "0")

    def test_debug_keys_are_read(self):
        self.write("vexa.ini", "[debug]\nshell_server_port=4001\nshell_server_addr=127.0.0.1\n"
                               "http_server_port=4002\nhttp_server_pwd=secret\npanic_dump_dir=dumps\n")
        r = self.run_vexa("-p")
        self.assertEqual(dump_value(r.stdout, "debug_server_port"), "4001")
        self.assertEqual(dump_value(r.stdout, "debug_server_addr"), "127.0.0.1")
        self.assertEqual(dump_value(r.stdout, "http_server_port"), "4002")
        self.assertNotIn("secret", r.stdout + r.stderr, "the password is not part of the dump")

    def test_relative_dump_directory_lives_beside_the_executable(self):
        for configured, expected in (("dumps", os.path.join(self.dir, "dumps")), ("/var/tmp/d", "/var/tmp/d")):
            with self.subTest(dir=configured):
                self.write("vexa.ini", "[debug]\npanic_dump_dir=%s\n" % configured)
                r = self.run_vexa("-q", *NO_SERVERS, "-l", "verb")
                self.assertIn("[%s][vexa]==>" % expected, r.stderr)

    def test_missing_config_file_falls_back_to_the_default_name(self):
        r = self.run_vexa("-l", "verb", "-c", "/nonexistent/x.ini", "-p")
        self.assertEqual(r.returncode, 0)
        self.assertIn("Load default vexa.ini", r.stderr)


    def test_port_that_is_no_port_is_refused(self):
        # From -s the file's value stays; in the file the port is off. A decimal prefix still counts.
        good = "[debug]\nshell_server_port=4001\nhttp_server_port=42x\n"
        for text in ("abc", "-1", "65536", "99999999999"):
            with self.subTest(source="-s", text=text):
                self.write("vexa.ini", good)
                r = self.run_vexa("-p", "-s", "debug_server_port=" + text)
                self.assertEqual(r.returncode, 0, r.stderr)
                self.assertEqual(dump_value(r.stdout, "debug_server_port"), "4001")
                self.assertEqual(dump_value(r.stdout, "http_server_port"), "42")
                self.assertIn("debug_server_port=%s refused" % text, r.stderr)
            with self.subTest(source="file", text=text):
                self.write("vexa.ini", good.replace("4001", text))
                r = self.run_vexa("-p")
                self.assertEqual(r.returncode, 0, r.stderr)
                self.assertEqual(dump_value(r.stdout, "debug_server_port"), "0")
                self.assertIn("debug:shell_server_port=%s refused" % text, r.stderr)


class ConfigThatDoesNotLoad(VexaCase):
    """An existing configuration file that does not load ends every kind of start with
    status 1 and its error printed once, instead of running on the profile defaults."""
    FILES = {
        "syntax error": "[debug\nshell_server_port=4001\n",
        "line of 1024 characters": "[debug]\nhttp_server_user=" + "u" * 1007 + "\n",
        "UTF-16": "[debug]\nshell_server_port=4001\n".encode("utf-16"),
        "zero byte": b"[debug]\nshell_server_port=4001\0\n",
        "directory": None,
    }
    MODES = {"start": (), "-p": ("-p",), "-e": ("-e", "pwd")}

    def test_every_start_ends_with_status_1(self):
        for what, content in self.FILES.items():
            if content is None:
                path = os.path.join(self.dir, "dir.ini")
                os.makedirs(path, exist_ok=True)
            else:
                path = self.write("bad.ini", content)
            for mode, args in self.MODES.items():
                with self.subTest(file=what, mode=mode):
                    r = self.run_vexa("-q", "-c", path, *NO_SERVERS, *args)
                    self.assertEqual((r.returncode, r.stdout), (1, ""), r.stderr)
                    self.assertEqual(r.stderr.count("load [%s] error" % path), 1, r.stderr)
                    self.assertLessEqual(r.stderr.count("iniparser:"), 1, r.stderr)


class TerminalSession(VexaCase):
    def session(self, text, *args):
        """Runs a terminal session on text; stdout stays bytes-exact (CR LF, zero bytes)."""
        r = subprocess.run([self.exe, "-q", *NO_SERVERS, *args], input=text.encode(), capture_output=True,
                           timeout=30, cwd="/")
        r.stdout = r.stdout.decode(errors="replace")
        r.stderr = r.stderr.decode(errors="replace")
        return r

    def test_commands_and_quit(self):
        r = self.session("help\nshow\nshow info\nst\nsr\necho a b\nalias \"ll=echo hi\"\nll\n"
                         "set log.level dbg\nshow info\nquit\necho never\n")
        self.assertEqual(r.returncode, 0, r.stderr)
        out = r.stdout
        self.assertTrue(out.startswith("\nType `help` to learn how to use prompt\nvexa>"), out[:80])
        self.assertIn("help      \tDisplay this text\r\n", out)
        self.assertIn("show config -- View configuration parameters", out)
        self.assertIn("The show variable 'rule' does not exist", out)
        self.assertIn("a b\r\n", out)
        self.assertIn("hi\r\n", out)
        self.assertIn("log_level=info", out)
        self.assertIn("log_level=dbg", out)
        self.assertNotIn("never", out)
        # every command ends with one zero byte and the next prompt, also the silent `alias`;
        # `st` gives the process figures
        self.assertIn("\r\npid=", out)
        self.assertIn("\r\nhttp_requests_5xx=0\r\n\0vexa>error: The show variable 'rule'", out)
        self.assertIn("a b\r\n\0vexa>\0vexa>hi\r\n", out)

    def test_end_of_input_ends_the_process(self):
        r = self.session("echo one\n")
        self.assertEqual(r.returncode, 0)
        self.assertIn("one", r.stdout)

    def test_exit_stops_the_process(self):
        r = self.session("exit\necho never\n", "-l", "dbg")
        self.assertEqual(r.returncode, 0, r.stderr)
        self.assertNotIn("never", r.stdout)
        self.assertIn("app_stop_server", r.stderr)

    def test_over_long_line_is_cut_not_run_in_pieces(self):
        r = self.session("echo " + "x" * 5000 + " echo tail\necho after\n")
        self.assertEqual(r.returncode, 0)
        self.assertNotIn("tail", r.stdout)
        self.assertIn("after", r.stdout)

    def test_sigterm_stops_a_foreground_process(self):
        p = subprocess.Popen([self.exe, "-q", *NO_SERVERS, "-l", "dbg"], stdin=subprocess.PIPE,
                             stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True, cwd="/")
        # The prompt shows that the session runs, so the signal finds the frame ready.
        seen = ""
        while "vexa>" not in seen:
            ch = p.stdout.read(1)
            self.assertTrue(ch, "no prompt")
            seen += ch
        p.send_signal(signal.SIGTERM)
        # Standard input stays open until the process ended: its end would stop the session too.
        p.wait(timeout=30)
        out, err = p.communicate()
        self.assertEqual(p.returncode, 0, err)
        self.assertIn("signal=15", err)
        self.assertIn("stop_server ==>", err)


    @staticmethod
    def wchan(pid):
        with open("/proc/%d/wchan" % pid) as f:
            return f.read()

    def test_signal_stops_a_process_blocked_on_a_full_pipe(self):
        # Nobody reads standard output, so the session blocks writing the replies.
        for sig in (signal.SIGTERM, signal.SIGINT):
            with self.subTest(signal=sig.name), open(os.path.join(self.dir, "err"), "w+") as err:
                p = subprocess.Popen([self.exe, "-q", *NO_SERVERS, "-l", "dbg"], stdin=subprocess.PIPE,
                                     stdout=subprocess.PIPE, stderr=err, cwd="/")
                p.stdin.write(b"help\n" * 400)
                p.stdin.flush()
                deadline = time.time() + 20
                while time.time() < deadline and "pipe_write" not in self.wchan(p.pid):
                    time.sleep(0.05)
                started = time.time()
                p.send_signal(sig)
                try:
                    p.wait(timeout=30)
                finally:
                    p.kill()
                    p.stdin.close()
                    p.stdout.close()
                self.assertWithin(5, time.time() - started)
                err.seek(0)
                text = err.read()
                self.assertEqual(p.returncode, 0, text)
                self.assertIn("signal=%d" % sig, text)
                self.assertIn("app_stop_server(): ==>", text)

    def test_closed_standard_descriptor_is_not_given_to_the_log_file(self):
        for fd in (0, 1, 2):
            with self.subTest(fd=fd):
                log = os.path.join(self.dir, "fd%d.log" % fd)
                streams = {"stdin": subprocess.DEVNULL, "stdout": subprocess.DEVNULL, "stderr": subprocess.DEVNULL}
                streams[("stdin", "stdout", "stderr")[fd]] = None
                r = subprocess.run([self.exe, "-q", *NO_SERVERS, "-l", "dbg", "-o", log], timeout=30, cwd="/",
                                   preexec_fn=lambda: os.close(fd), **streams)
                self.assertEqual(r.returncode, 0)
                with open(log, "rb") as f:
                    text = f.read()
                # Neither the coloured terminal lines nor the prompt land in the file.
                self.assertNotIn(b"\x1b[", text)
                self.assertNotIn(b"vexa>", text)
                self.assertIn(b"app_lib_exit", text)


class Daemon(DaemonMixin, VexaCase):
    def daemon_pid(self, log):
        """The detached process, named by its own log line, once it became our child."""
        text = self.wait_log(log, "run_as_daemon loop")
        return self.adopt(int(re.search(r"^\S+ \S+ \w+ +(\d+) --- .*run_as_daemon loop", text, re.M).group(1)))

    def test_daemon_stops_on_sigterm_and_outlives_sighup(self):
        log = os.path.join(self.dir, "d.log")
        started = time.time()
        # A trailing argument too long for the kept command line is left out whole.
        r = self.run_vexa("-d", "-q", *NO_SERVERS, "-l", "dbg", "-o", log, "y" * 5000)
        self.assertEqual(r.returncode, 0, r.stderr)
        self.assertWithin(10, time.time() - started, "the parent returns at once")
        pid = self.daemon_pid(log)
        os.kill(pid, signal.SIGHUP)
        time.sleep(0.5)
        self.assertEqual(os.waitpid(pid, os.WNOHANG), (0, 0), "SIGHUP does not end the daemon")
        self.assertIn("log file reopened (SIGHUP)", self.wait_log(log, "log file reopened (SIGHUP)"))
        os.kill(pid, signal.SIGTERM)
        _, status = os.waitpid(pid, 0)
        self.assertTrue(os.WIFEXITED(status))
        self.assertEqual(os.WEXITSTATUS(status), 0)
        with open(log) as f:
            text = f.read()
        self.assertIn("signal=15", text)
        self.assertIn("stop_server ==>", text)
        self.assertRegex(text, r"cmdline=\[\S*vexa -d -q .* -o \S+ \] os=\[Linux ")
        self.assertNotIn("yyyy", text)

    def test_daemon_started_with_stderr_closed_keeps_logging(self):
        log = os.path.join(self.dir, "d.log")
        r = subprocess.run([self.exe, "-d", "-q", *NO_SERVERS, "-l", "dbg", "-o", log], stdin=subprocess.DEVNULL,
                           stdout=subprocess.DEVNULL, timeout=30, cwd="/", preexec_fn=lambda: os.close(2))
        self.assertEqual(r.returncode, 0)
        pid = self.daemon_pid(log)
        os.kill(pid, signal.SIGTERM)
        _, status = os.waitpid(pid, 0)
        self.assertEqual((os.WIFEXITED(status), os.WEXITSTATUS(status)), (True, 0))
        self.wait_log(log, "stop_server ==>")


if __name__ == "__main__":
    unittest.main()
