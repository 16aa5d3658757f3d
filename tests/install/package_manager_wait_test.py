#!/usr/bin/env python3
"""scripts/wait-for-package-manager: it returns at once when no package manager holds a lock, waits
(saying for whom) while one does, and gives up with a message when the wait runs out."""

import fcntl
import os
import subprocess
import sys
import tempfile
import time
import unittest
from pathlib import Path

SCRIPT = Path(__file__).resolve().parents[2] / "scripts" / "wait-for-package-manager"

# Holds an fcntl lock on a file, as apt and dpkg do, until told to let go by a line on its input;
# says "held" once it holds it and writes "released" into the second file just before it lets go.
HOLDER = """
import fcntl, sys
lock = open(sys.argv[1], "w")
fcntl.lockf(lock, fcntl.LOCK_EX)
print("held", flush=True)
sys.stdin.readline()
open(sys.argv[2], "w").write("released")
lock.close()
"""


class PackageManagerWait(unittest.TestCase):
    def setUp(self):
        self.dir = tempfile.TemporaryDirectory()
        self.lock = Path(self.dir.name) / "lock-frontend"
        self.lock.touch()
        self.released = Path(self.dir.name) / "released"

    def tearDown(self):
        self.dir.cleanup()

    def wait(self, most=30):
        env = dict(os.environ, VKF_PACKAGE_LOCKS=f"{self.dir.name}/missing {self.lock}",
                   VKF_PACKAGE_LOCK_WAIT=str(most))
        return subprocess.Popen([str(SCRIPT)], env=env, stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                                text=True)

    def hold(self):
        holder = subprocess.Popen([sys.executable, "-c", HOLDER, str(self.lock), str(self.released)],
                                  stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True)
        self.assertEqual(holder.stdout.readline(), "held\n")
        return holder

    @staticmethod
    def let_go(holder):
        holder.communicate("go\n", timeout=30)

    def test_no_lock_held_returns_at_once_and_says_nothing(self):
        out, err = self.wait().communicate(timeout=30)
        self.assertEqual((out, err), ("", ""))

    def test_a_held_lock_is_waited_for_and_its_holder_named(self):
        holder = self.hold()
        waiting = self.wait()
        line = waiting.stdout.readline()
        self.assertEqual(line, f"Waiting for another package manager to finish: python3 (process {holder.pid}) "
                               f"holds {self.lock}.\n")
        time.sleep(1.5)
        self.assertIsNone(waiting.poll(), "it must not go on while the lock is held")
        self.let_go(holder)
        out, err = waiting.communicate(timeout=30)
        self.assertEqual(waiting.returncode, 0, err)
        self.assertTrue(self.released.exists())
        self.assertEqual((out, err), ("", ""), "the line is said once")

    def test_a_lock_held_past_the_limit_ends_the_wait_with_a_message(self):
        holder = self.hold()
        try:
            waiting = self.wait(most=1)
            out, err = waiting.communicate(timeout=30)
            self.assertFalse(self.released.exists(), "it gave up while the lock was still held")
        finally:
            self.let_go(holder)
        self.assertEqual(waiting.returncode, 1)
        self.assertIn("Waiting for another package manager to finish", out)
        self.assertEqual(err, f"Gave up after 1 s: python3 (process {holder.pid}) holds {self.lock}. "
                              "Run scripts/setup-deps again once it has finished.\n")


if __name__ == "__main__":
    unittest.main()
