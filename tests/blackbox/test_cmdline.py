"""The command line as an operator sees it: texts, streams and exit statuses."""
import subprocess
import unittest

from vexa_bb import NO_SERVERS, VexaCase

BANNER = "vexa-linux-x64 v1.0.0.0 (2024-1-9) - "
USAGE = ("Usage: vexa [opt] [arguments] ...\n"
         "\t-c [config_file]  set config file\n"
         "\t-p dump current config\n"
         "\t-s [list|key=val] Set configuration options\n"
         "\t-e [\"cmd;...\"] execute string 'cmd'\n"
         "\t-v show version\n"
         "\t-q Do not display the startup banner and copyright message\n"
         "\t-d Run as a daemon\n"
         "\t-o [log_file]     set output log file\n"
         "\t-l [log_level]    set log level: verb, dbg, info, warn, err\n"
         "\t-h display this help\n"
         "Relative paths given with -c and -o are taken from the current directory,\n"
         "paths inside the configuration file from the executable's directory.\n")


class CommandLine(VexaCase):
    def test_version_only_on_stdout(self):
        r = self.run_vexa("-v")
        self.assertEqual((r.returncode, r.stdout, r.stderr), (0, "1.0.0.0\n", ""))

    def test_help_prints_banner_then_usage(self):
        r = self.run_vexa("-h")
        self.assertEqual(r.returncode, 0)
        self.assertEqual(r.stdout, "")
        self.assertTrue(r.stderr.startswith(BANNER), r.stderr)
        lines = r.stderr.split("\n", 2)
        self.assertEqual(lines[2], USAGE)

    def test_quiet_before_help_leaves_usage_alone(self):
        r = self.run_vexa("-q", "-h")
        self.assertEqual((r.returncode, r.stderr), (0, USAGE))

    def test_options_without_action_end_with_usage(self):
        for opt in ("-w", "-i", "-u"):
            with self.subTest(opt=opt):
                r = self.run_vexa(opt)
                self.assertEqual(r.returncode, 1)
                self.assertTrue(r.stderr.startswith(BANNER), r.stderr)
                self.assertTrue(r.stderr.endswith(USAGE))

    def test_unknown_option_gets_the_parser_diagnostic_first(self):
        r = self.run_vexa("-x")
        self.assertEqual(r.returncode, 1)
        first, rest = r.stderr.split("\n", 1)
        self.assertIn("invalid option", first)
        self.assertTrue(rest.startswith(BANNER))
        self.assertTrue(rest.endswith(USAGE))

    def test_set_list_names_the_keys(self):
        # A broken configuration file proves the list ends the process first.
        self.write("vexa.ini", "[debug\nbroken")
        r = self.run_vexa("-s", "list")
        self.assertEqual(r.returncode, 0)
        self.assertEqual(r.stderr, "support the following key settings\npid_file\nhttp_server_port\ndebug_server_port\n")

    def test_p_shows_who_may_reach_the_consoles(self):
        self.write("vexa.ini", "[debug]\nshell_allow_users=ops, backup\nhttp_server_names=vexa.example\n"
                               "shell_idle_timeout_s=0\n")
        r = self.run_vexa("-q", "-p")
        self.assertEqual(r.returncode, 0, r.stderr)
        for line in ("shell_allow_users='ops, backup'", "shell_idle_timeout_s=0", "shell_write_timeout_s=30",
                     "console_allow_users=''", "http_server_names=vexa.example"):
            self.assertIn(line + "\n", r.stdout)

    def test_set_errors_are_logged_and_the_start_goes_on(self):
        r = self.run_vexa("-q", *NO_SERVERS, "-s", "HTTP_SERVER_PORT=8080", "-s", "nokey=1", "-s", "novalue")
        self.assertEqual(r.returncode, 0, r.stderr)
        self.assertIn("unsupported key [nokey]", r.stderr)
        self.assertIn("novalue syntax error Example: k=v", r.stderr)
        self.assertNotIn("HTTP_SERVER_PORT", r.stderr)

    def test_remote_command_with_the_shell_off_fails_to_connect(self):
        r = self.run_vexa("-q", *NO_SERVERS, "-e", "pwd")
        self.assertEqual((r.returncode, r.stdout), (1, ""))
        self.assertIn("sock_connect 127.0.0.1:0 error: ", r.stderr)
        self.assertNotIn("assert failed", r.stderr)

    def test_answer_that_cannot_be_written_exits_1(self):
        for args in (("-v",), ("-q", "-p")):
            with self.subTest(args=args), open("/dev/full", "w") as full:
                r = subprocess.run([self.exe, *args], stdout=full, stderr=subprocess.PIPE, text=True,
                                   timeout=30, cwd="/")
                self.assertEqual(r.returncode, 1, r.stderr)
                self.assertIn("stdout: write failed", r.stderr)


if __name__ == "__main__":
    unittest.main()
