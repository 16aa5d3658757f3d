"""vkfriends-history graph -o FILE ended by a signal while it writes: the hidden file it was writing
into is gone, FILE is as it was, and the program ends as the signal ends it.

    graph_signals_test.py GRAPH_FIXTURE VKFRIENDS_HISTORY [unittest arguments]
"""

import calendar
import os
import signal
import sqlite3
import subprocess
import sys
import tempfile
import time
import unittest

FIXTURE = os.path.abspath(sys.argv.pop(1))
HISTORY = os.path.abspath(sys.argv.pop(1))
# Enough friends of member 1 that writing their graph takes a while: the signal comes meanwhile.
FRIENDS = 300_000


def hidden_files(folder):
    return sorted(name for name in os.listdir(folder) if name.startswith(".out.graphml."))


class Signals(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.folder = tempfile.mkdtemp(prefix="vkf-signals-")
        subprocess.run([FIXTURE, cls.folder], check=True, timeout=60)
        cls.db = os.path.join(cls.folder, "history.sqlite")
        first = calendar.timegm(time.strptime("2026-03-01", "%Y-%m-%d"))
        with sqlite3.connect(cls.db) as db:
            db.executemany("INSERT INTO person (id, first_name, last_name) VALUES (?, 'Friend', 'Many')",
                           ((1_000_000 + i,) for i in range(FRIENDS)))
            db.executemany("INSERT INTO friendship (member_id, seen, friend_id, from_start) VALUES (1, ?, ?, 1)",
                           ((first, 1_000_000 + i) for i in range(FRIENDS)))

    def test_each_signal_that_ends_the_program_takes_the_hidden_file_with_it(self):
        out = os.path.join(self.folder, "out.graphml")
        with open(out, "w", encoding="utf-8") as f:
            f.write("the graph before\n")
        for number in (signal.SIGINT, signal.SIGTERM, signal.SIGHUP, signal.SIGQUIT):
            with self.subTest(signal=number.name):
                proc = subprocess.Popen([HISTORY, "--db=" + self.db, "graph", "-o", out],
                                        stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
                deadline = time.monotonic() + 60
                while not hidden_files(self.folder) and proc.poll() is None and time.monotonic() < deadline:
                    time.sleep(0.005)
                self.assertTrue(hidden_files(self.folder), "the graph was written before the signal came")
                proc.send_signal(number)
                _, err = proc.communicate(timeout=60)
                self.assertEqual(proc.returncode, -number, err)
                self.assertEqual(hidden_files(self.folder), [])
                with open(out, encoding="utf-8") as f:
                    self.assertEqual(f.read(), "the graph before\n")

    def test_a_graph_not_interrupted_takes_its_name(self):
        out = os.path.join(self.folder, "whole.graphml")
        run = subprocess.run([HISTORY, "--db=" + self.db, "graph", "-o", out], capture_output=True, timeout=120)
        self.assertEqual((run.returncode, run.stderr), (0, b""))
        self.assertEqual(hidden_files(self.folder), [])
        with open(out, "rb") as f:
            f.seek(-9, os.SEEK_END)
            self.assertEqual(f.read(), b"graphml>\n")


if __name__ == "__main__":
    unittest.main()
