"""The log file an operator asks for with -o: its lines in the file format."""
import os
import re
import subprocess
import unittest

from vexa_bb import NO_SERVERS, VexaCase

STAMP = r"\d{4}-\d\d-\d\d \d\d:\d\d:\d\d\.\d{6} "


class LogFile(VexaCase):
    def test_verbose_log_file_without_config(self):
        path = os.path.join(self.dir, "out.log")
        r = self.run_vexa("-q", "-o", path, "-l", "verb", *NO_SERVERS)
        self.assertEqual(r.returncode, 0, r.stderr)
        with open(path) as f:
            lines = f.read().splitlines()
        shape = re.compile("^" + STAMP + r"VERB  \d+ --- \[[^\]]+\] pal app_opt_set\(\): Load default vexa.ini$")
        self.assertTrue(any(shape.match(l) for l in lines), lines)
        for line in lines:
            self.assertRegex(line, "^" + STAMP + r"[A-Z]+ +\d+ --- \[")

    def test_relative_command_line_paths_start_from_the_current_directory(self):
        work = os.path.join(self.dir, "work")
        os.mkdir(work)
        # The file's own directory setting is for its own relative names, not for -o.
        with open(os.path.join(work, "my.ini"), "w") as f:
            f.write("[debug]\nshell_server_port=4001\n[log]\nfile_dir=logs\n")
        r = self.run_vexa("-q", "-c", "my.ini", "-p", cwd=work)
        self.assertEqual(r.returncode, 0, r.stderr)
        self.assertIn("debug_server_port=4001\n", r.stdout)
        r = self.run_vexa("-q", "-c", "my.ini", "-o", "rel.log", "-l", "dbg", *NO_SERVERS, cwd=work)
        self.assertEqual(r.returncode, 0, r.stderr)
        with open(os.path.join(work, "rel.log")) as f:
            self.assertIn("app_lib_exit", f.read())
        self.assertFalse(os.path.exists(os.path.join(self.dir, "logs", "rel.log")))

    def test_one_shot_requests_and_a_refused_start_leave_the_log_file_alone(self):
        # The file of a running instance, named in vexa.ini with mode "w" or with -o.
        path = self.write("run.log", "instance line\n")
        self.write("vexa.ini", "[log]\nfile=run.log\nfile_mode=w\n")
        broken = self.write("broken.ini", "[log\n")
        for args in (("-p",), ("-e", "pwd"), ("-p", "-o", path), ("-e", "pwd", "-o", path),
                     ("-c", broken, "-o", path)):
            with self.subTest(args=args):
                r = self.run_vexa("-q", *NO_SERVERS, *args)
                with open(path) as f:
                    self.assertEqual(f.read(), "instance line\n")
                if args[0] == "-p":  # the dump names the file it has not opened
                    self.assertRegex(r.stdout, r"(?m)^log_file_name=(run\.log|%s)$" % re.escape(path))
        # A start opens it with its mode, and the lines logged before that are in it.
        r = self.run_vexa("-q", *NO_SERVERS, "-l", "verb")
        self.assertEqual(r.returncode, 0, r.stderr)
        with open(path) as f:
            text = f.read()
        self.assertNotIn("instance line", text)
        self.assertIn("app_lib_init(): ==>", text)

    def test_log_file_that_cannot_be_opened_is_a_warning_and_shows_off(self):
        cases = [("/nonexist/x.log", "No such file or directory"), (self.dir, "Is a directory")]
        for path, error in cases:
            with self.subTest(path=path):
                r = subprocess.run([self.exe, "-q", "-o", path, *NO_SERVERS], input=b"show config\nquit\n",
                                   capture_output=True, timeout=30, cwd="/")
                out, err = r.stdout.decode(errors="replace"), r.stderr.decode(errors="replace")
                self.assertEqual(r.returncode, 0, err)
                self.assertIn("log file %s cannot be opened, error: %s\n" % (path, error), err)
                self.assertIn("log_file_enale_out=0", out)

    def test_typed_control_characters_are_logged_escaped_on_one_line(self):
        path = os.path.join(self.dir, "cmd.log")
        typed = b"echo a\rINFO  1 --- [main] forged\x1b[2Jb\nnosuch\x01\n"
        r = subprocess.run([self.exe, "-q", "-o", path, "-l", "verb", *NO_SERVERS], input=typed,
                           capture_output=True, timeout=30, cwd="/")
        self.assertEqual(r.returncode, 0, r.stderr)
        with open(path, "rb") as f:
            data = f.read()
        self.assertIsNone(re.search(rb"[\x00-\x09\x0b-\x1f\x7f]", data), data)
        lines = data.decode().splitlines()
        for line in lines:
            self.assertRegex(line, "^" + STAMP + r"[A-Z]+ +\d+ --- \[")
        escaped = r"echo a\rINFO  1 --- [main] forged\x1b[2Jb"
        read = "ret=%d cmd=[" % (typed.index(b"\n") + 1)
        self.assertTrue(any(l.endswith(" dbg dbgsh_srv_imp(): " + read + escaped + r"\n]") for l in lines), lines)
        self.assertTrue(any(l.endswith(" mish2 run_command(): cmd=[" + escaped + "] func=[echo]") for l in lines), lines)
        self.assertTrue(any(l.endswith(r" mish2 run_command(): cmd=[nosuch\x01] func=[nosuch\x01]") for l in lines),
                        lines)


if __name__ == "__main__":
    unittest.main()
