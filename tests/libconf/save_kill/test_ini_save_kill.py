"""INI saves killed at random points: after every SIGKILL of a program that
saves one file in a loop, the file is exactly its old or its new form."""
import os
import random
import select
import shutil
import signal
import subprocess
import tempfile
import time
import unittest

HARNESS = os.environ.get("INI_SAVE_LOOP", "")
ROUNDS = int(os.environ.get("INI_SAVE_KILL_ROUNDS", "20"))


def read(path):
    with open(path, "rb") as f:
        return f.read()


class SaveKill(unittest.TestCase):
    def setUp(self):
        if not HARNESS or not os.path.exists(HARNESS):
            self.skipTest("INI_SAVE_LOOP is not set")
        self.dir = tempfile.mkdtemp(prefix="vexa-ini-kill-")

    def tearDown(self):
        shutil.rmtree(self.dir, ignore_errors=True)

    def wait_first_save(self, p):
        """Waits (bounded) until the harness reports its first save."""
        ready, _, _ = select.select([p.stdout], [], [], 30)
        self.assertTrue(ready, "the harness did not save within 30 s")
        self.assertTrue(p.stdout.readline().startswith(b"saved "))

    def test_killed_saves_leave_the_old_or_the_new_file(self):
        a, b = os.path.join(self.dir, "a.ini"), os.path.join(self.dir, "b.ini")
        subprocess.run([HARNESS, "forms", a, b], check=True, timeout=30)
        forms = {read(a): "a", read(b): "b"}
        self.assertEqual(len(forms), 2)
        target = os.path.join(self.dir, "vexa.ini")
        shutil.copyfile(a, target)
        os.chmod(target, 0o640)
        rng = random.Random(os.environ.get("INI_SAVE_KILL_SEED"))
        seen = []
        for i in range(ROUNDS):
            p = subprocess.Popen([HARNESS, "loop", target], stdout=subprocess.PIPE)
            try:
                self.wait_first_save(p)
                time.sleep(rng.uniform(0, 0.02))
            finally:
                p.send_signal(signal.SIGKILL)
                p.wait(timeout=30)
                p.stdout.close()
            content = read(target)
            self.assertTrue(content in forms, "round %d: torn file of %d bytes" % (i, len(content)))
            self.assertEqual(os.stat(target).st_mode & 0o777, 0o640, "round %d: mode lost" % i)
            seen.append(forms[content])
        # Leftovers of killed saves are temporary files beside it, never the file.
        others = [f for f in os.listdir(self.dir) if f not in ("a.ini", "b.ini", "vexa.ini")]
        self.assertEqual([f for f in others if not f.endswith(".tmp")], [])
        print("%d kills, states seen: %s, %d killed mid-save" % (ROUNDS, "".join(seen), len(others)))


if __name__ == "__main__":
    unittest.main()
