"""The frame as a library, used the way an outside project uses it: the build
tree installed with DESTDIR into a temporary directory, its installed
headers and package files checked, examples/hello copied out of the tree and
built against the installed CMake package alone, then run black-box; and a
one-file program built with pkg-config and plain g++. Normal build only: the
installed archives of a sanitizer build need its runtime, which the package
does not carry."""
import concurrent.futures
import glob
import json
import os
import re
import shutil
import signal
import socket
import subprocess
import tempfile
import unittest

from vexa_bb import free_port, http_get, wait_listening, build_option_on

BUILD = os.environ.get("VEXA_BUILD_DIR", "")
CMAKE = os.environ.get("VEXA_CMAKE", "cmake")
SOURCE = os.path.realpath(os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", ".."))
PREFIX = "/opt/vexa"
INCLUDE = re.compile(r'^\s*#\s*include\s+"([^"]+)"', re.M)


def run(args, **kw):
    return subprocess.run(args, capture_output=True, text=True, timeout=kw.pop("timeout", 300), **kw)


def free_udp_port():
    with socket.socket(socket.AF_INET, socket.SOCK_DGRAM) as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def files_below(root):
    for dirpath, _, names in os.walk(root):
        for name in names:
            yield os.path.join(dirpath, name)


class Package(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        if not BUILD or not os.path.isdir(BUILD):
            raise unittest.SkipTest("VEXA_BUILD_DIR is not set")
        if build_option_on(("SANITIZE", "TSAN", "FUZZ"), unreadable=True, build=BUILD):
            raise unittest.SkipTest("the package is checked in the normal build only")
        cls.tmp = tempfile.mkdtemp(prefix="vexa-package-")
        cls.root = os.path.join(cls.tmp, "dest") + PREFIX
        env = dict(os.environ, DESTDIR=os.path.join(cls.tmp, "dest"))
        r = run([CMAKE, "--install", BUILD, "--prefix", PREFIX], env=env)
        if r.returncode != 0:
            shutil.rmtree(cls.tmp, ignore_errors=True)
            raise AssertionError("cmake --install failed:\n" + r.stdout + r.stderr)
        cls.include = os.path.join(cls.root, "include", "vexa")
        cls.headers = sorted(os.path.relpath(p, cls.include) for p in files_below(cls.include))

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.tmp, ignore_errors=True)

    def test_installed_layout_names_no_build_or_source_tree(self):
        lib = os.path.join(self.root, "lib")
        for layer in ("base", "platform", "net", "records", "conf", "console", "app"):
            self.assertTrue(os.path.isfile(os.path.join(lib, "libvexa_%s.a" % layer)), layer)
        for name in ("cmake/vexa/vexaConfig.cmake", "cmake/vexa/vexaConfigVersion.cmake", "pkgconfig/vexa.pc"):
            self.assertTrue(os.path.isfile(os.path.join(lib, name)), name)
        for header in ("libapp/app_lib.h", "libpal/env/pl_env.h", "liblog/log2.h", "libpal/metric/metric.h"):
            self.assertIn(header, self.headers)
        self.assertNotIn("libsh/libsh_cmds.h", self.headers)  # private: hooks never need it
        build = os.path.realpath(BUILD).encode()
        for path in files_below(self.root):
            with open(path, "rb") as f:
                data = f.read()
            self.assertNotIn(build, data, path)
            # Text files name no source either (archives keep their source file names for debuggers).
            if b"\0" not in data:
                self.assertNotIn(SOURCE.encode(), data, path)

    def test_each_installed_header_compiles_alone_and_includes_only_installed_headers(self):
        self.assertGreater(len(self.headers), 10)
        for header in self.headers:
            with open(os.path.join(self.include, header)) as f:
                for name in INCLUDE.findall(f.read()):
                    self.assertTrue(os.path.isfile(os.path.join(self.include, name)),
                                    "%s includes %s, which is not installed" % (header, name))

        def compile_alone(header):
            return header, run(["g++", "-std=c++20", "-fsyntax-only", "-Wall", "-Wextra", "-Werror",
                                "-I", self.include, "-x", "c++", "-"], input='#include "%s"\n' % header)

        with concurrent.futures.ThreadPoolExecutor(6) as pool:
            for header, r in pool.map(compile_alone, self.headers):
                self.assertEqual(r.returncode, 0, header + ":\n" + r.stderr)

    def test_one_file_program_with_pkg_config(self):
        work = os.path.join(self.tmp, "plain")
        os.makedirs(work)
        with open(os.path.join(work, "plain.cc"), "w") as f:
            f.write('#include "libpal/env/pl_env.h"\n#include "liblog/log2.h"\n'
                    'int main()\n{\n    pl_init();\n    LOGE("main", "plain program %d\\n", 42);\n'
                    '    return pl_exit();\n}\n')
        env = dict(os.environ, PKG_CONFIG_PATH=os.path.join(self.root, "lib", "pkgconfig"))
        flags = run(["pkg-config", "--cflags", "--libs", "vexa"], env=env)
        self.assertEqual(flags.returncode, 0, flags.stderr)
        self.assertNotIn(SOURCE, flags.stdout)
        r = run(["g++", "-o", "plain", "plain.cc", *flags.stdout.split()], cwd=work)
        self.assertEqual(r.returncode, 0, r.stderr)
        r = run([os.path.join(work, "plain")], cwd=work, timeout=30)
        self.assertEqual(r.returncode, 0, r.stdout + r.stderr)
        self.assertIn("plain program 42", r.stdout + r.stderr)

    def build_hello(self):
        """examples/hello copied out of the tree, configured in a fresh build
        directory against the installed package; the hello executable."""
        src = os.path.join(self.tmp, "hello-src")
        shutil.copytree(os.path.join(SOURCE, "examples", "hello"), src)
        build = os.path.join(self.tmp, "hello-build")
        r = run([CMAKE, "-S", src, "-B", build, "-DCMAKE_PREFIX_PATH=" + self.root,
                 "-DCMAKE_BUILD_TYPE=RelWithDebInfo", "-DCMAKE_CXX_FLAGS=-Werror",
                 "-DCMAKE_EXPORT_COMPILE_COMMANDS=ON"])
        self.assertEqual(r.returncode, 0, r.stdout + r.stderr)
        r = run([CMAKE, "--build", build, "-j", "6"])
        self.assertEqual(r.returncode, 0, r.stdout + r.stderr)
        # Neither its compile nor its link lines reach into the source tree.
        with open(os.path.join(build, "compile_commands.json")) as f:
            commands = json.load(f)
        for entry in commands:
            self.assertNotIn(SOURCE, entry["command"])
        for link in glob.glob(os.path.join(build, "CMakeFiles", "hello.dir", "link.txt")):
            with open(link) as f:
                self.assertNotIn(SOURCE, f.read())
        return os.path.join(build, "hello")

    def hello_e(self, exe, command):
        """A remote command through hello's own -e client (it finds the port in hello.ini)."""
        r = run([exe, "-e", command], stdin=subprocess.DEVNULL, timeout=30)
        self.assertEqual(r.returncode, 0, r.stdout + r.stderr)
        return r.stdout

    def test_hello_built_outside_the_tree_runs(self):
        exe = self.build_hello()
        shell, http, udp = free_port(), free_port(), free_udp_port()
        ini = os.path.join(os.path.dirname(exe), "hello.ini")
        with open(ini, "w") as f:
            f.write("[hello]\ngreeting=Salut\nudp_port=%d\n[debug]\nshell_server_port=%d\n"
                    "http_server_port=%d\n" % (udp, shell, http))
        with open(os.path.join(self.tmp, "hello.out"), "w") as out:
            proc = subprocess.Popen([exe], stdin=subprocess.PIPE, stdout=out, stderr=subprocess.STDOUT, cwd="/")
        try:
            self.assertTrue(wait_listening(shell), "the debug shell did not start")
            self.assertIn("Salut, world", self.hello_e(exe, "hello world"))
            self.hello_e(exe, "set hello.greeting Hi")
            self.assertIn("Hi, world", self.hello_e(exe, "hello world"))
            self.hello_e(exe, "set -w hello.greeting Hi")  # saved under its key [hello] greeting
            with open(ini) as f:
                self.assertIn("greeting=Hi\n", f.read())
            with socket.socket(socket.AF_INET, socket.SOCK_DGRAM) as s:
                s.settimeout(10)
                for text in (b"one", b"two\n", b"three"):
                    s.sendto(text, ("127.0.0.1", udp))
                    self.assertEqual(s.recv(4096), b"Hi, " + text.strip())
            report = self.hello_e(exe, "show hello")
            for line in ("greeting=Hi", "requests_shell=2", "requests_udp=3"):
                self.assertIn(line, report)
            metrics = http_get(http, "/metrics").decode()
            self.assertIn('hello_requests_total{via="shell"} 2\n', metrics)
            self.assertIn('hello_requests_total{via="udp"} 3\n', metrics)
            self.assertIn("hello_request_duration_seconds_count 5\n", metrics)
            self.assertIn("# TYPE hello_request_duration_seconds histogram\n", metrics)
            proc.send_signal(signal.SIGTERM)
            self.assertEqual(proc.wait(timeout=30), 0)
        finally:
            proc.stdin.close()
            if proc.poll() is None:
                proc.kill()
                proc.wait()


if __name__ == "__main__":
    unittest.main()
