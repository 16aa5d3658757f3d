"""End-to-end: vkfriends-export --history records into a history that vkfriends-history reads, run as a
user runs them, in a private network namespace where api.vk.com is the stand-in server (see
tests/cli/cli_test.py). The stand-in answers from a replies folder of the test class's own, which the
tests change between runs.

    history_e2e_test.py BUILD_DIR SOURCE_DIR [unittest arguments]
"""

import glob
import json
import os
import pwd
import re
import shutil
import signal
import sqlite3
import stat
import subprocess
import sys
import tempfile
import time
import unittest

sys.path.insert(0, os.path.join(os.path.abspath(sys.argv[2]), "tests", "cli"))
import cli_test  # noqa: E402
from cli_test import BUILD_DIR, LISTS, SOURCE_DIR, harness  # noqa: E402

HISTORY = os.path.join(BUILD_DIR, "vkfriends-history")
TRY_HELP = "Try 'vkfriends-history --help' for more information.\n"
ISO = r"\d{4}-\d\d-\d\dT\d\d:\d\d:\d\dZ"


def reply(friends, count=None):
    items = [{"id": i, "first_name": first, "last_name": last} for i, first, last in friends]
    return json.dumps({"response": {"count": len(items) if count is None else count, "items": items}},
                      ensure_ascii=False)


def utc(seconds):
    return time.strftime("%Y-%m-%dT%H:%M:%SZ", time.gmtime(seconds))


class HistoryRun(cli_test.Exporter):
    """The exporter's fixture with a replies folder of the class's own."""

    @classmethod
    def setUpClass(cls):
        cls.classdir = harness.make_workdir()
        cls.replies = os.path.join(cls.classdir, "replies")
        shutil.copytree(os.path.join(SOURCE_DIR, "data", "sample-replies"), cls.replies)
        cls.events_log = os.path.join(cls.classdir, "events.log")
        cls.procs = cli_test.EventsLogging(cls.events_log)
        try:
            cls.api = harness.ApiStandIn(cls.procs, BUILD_DIR, SOURCE_DIR, cls.classdir, replies=cls.replies)
        except BaseException:
            cls.procs.stop_all()
            raise

    def setUp(self):
        super().setUp()
        self.db = os.path.join(self.workdir, "history.sqlite")

    def set_reply(self, member, text):
        with open(os.path.join(self.replies, member + ".json"), "w", encoding="utf-8") as f:
            f.write(text)

    def history(self, *args):
        proc = subprocess.run([HISTORY, *args], capture_output=True, env=self.environment(), cwd=self.workdir,
                              timeout=60)
        self.seen += [proc.stdout, proc.stderr]
        return cli_test.Run(proc.returncode, proc.stdout, proc.stderr)

    def integrity(self, path=None):
        with sqlite3.connect("file:" + (path or self.db) + "?mode=ro", uri=True) as db:
            return db.execute("PRAGMA integrity_check").fetchall(), db.execute("PRAGMA foreign_key_check").fetchall()

    def members(self, path=None):
        """member -> (friends, time) as vkfriends-history members prints them."""
        run = self.history("--db=" + (path or self.db), "members")
        self.assertEqual((run.returncode, run.stderr), (0, ""), run)
        found = {}
        for line in run.stdout.decode().splitlines():
            m = re.fullmatch(r"(-?\d+) (\d+) (" + ISO + ")", line)
            self.assertIsNotNone(m, line)
            found[m[1]] = (int(m[2]), m[3])
        return found


class Recording(HistoryRun):
    def test_what_changed_between_two_runs(self):
        self.set_reply("100000071", reply([(100000011, "Иван", "Петров"), (100000012, "Мария", "Смирнова"),
                                           (100000015, "Алексей", "Кузнецов")], count=4))
        first = os.path.join(self.workdir, "night1")
        run = self.export("--rate=0", "--history=" + self.db, "-o", first, "100000071", "100000001", "100000009")
        self.assertEqual(run.returncode, 1, run)  # 100000009 is a private profile and is not recorded
        night1 = self.members()
        self.assertEqual(sorted(night1), ["100000001", "100000071"])
        self.assertEqual(night1["100000071"][0], 3)
        self.assertEqual(self.history("--db=" + self.db, "changes").stdout, b"")

        # The next night 100000012 is gone and two friends are new; 100000015 has a new last name. (A
        # friend's name is the one of the latest list that listed it, whoever's list that was.)
        time.sleep(1.1)  # a new second, so the second list does not take the first one's place
        self.set_reply("100000071", reply([(100000011, "Иван", "Петров"), (100000015, "Алексей", "Соколов"),
                                           (100000014, "Ольга", "Иванова"), (9, "Zoe", "Adams")]))
        before = int(time.time())
        run = self.export("-q", "--rate=0", "--history=" + self.db, "-o", os.path.join(self.workdir, "night2"),
                          "100000071", "100000001")
        after = int(time.time())
        self.assertEqual((run.returncode, run.stderr), (0, ""), run)
        night2 = self.members()
        self.assertEqual(night2["100000071"][0], 4)
        when = night2["100000071"][1]
        self.assertIn(when, [utc(t) for t in range(before, after + 1)])
        self.assertGreater(night2["100000001"][1], night1["100000001"][1])  # read again, unchanged
        run = self.history("--db=" + self.db, "changes")
        self.assertEqual((run.returncode, run.stderr), (0, ""), run)
        self.assertEqual(run.stdout.decode(), f"{when} 100000071 + 9 Zoe Adams https://vk.com/id9\n"
                                              f"{when} 100000071 - 100000012 Мария Смирнова https://vk.com/id100000012\n"
                                              f"{when} 100000071 + 100000014 Ольга Иванова https://vk.com/id100000014\n")
        self.assertEqual(self.history("--db=" + self.db, "changes", "--since=" + when, "100000001").stdout, b"")

        # The first night's list comes back as the first night's file had it (with the latest names).
        run = self.history("--db=" + self.db, "list", "--at=" + night1["100000001"][1], "100000001")
        self.assertEqual((run.returncode, run.stdout), (0, LISTS["100000001"]), run)
        run = self.history("--db=" + self.db, "list", "--at=" + night1["100000071"][1], "100000071")
        self.assertEqual(run.stdout.decode(), "100000011 Иван Петров https://vk.com/id100000011\n"
                                              "100000012 Мария Смирнова https://vk.com/id100000012\n"
                                              "100000015 Алексей Соколов https://vk.com/id100000015\n")
        run = self.history("--db=" + self.db, "list", "100000009")
        self.assertEqual((run.returncode, run.stdout, run.stderr),
                         (1, b"", "vkfriends-history: No list of 100000009 is recorded in the history.\n"), run)
        self.assertEqual(self.integrity(), ([("ok",)], []))

    def test_the_default_history_is_private_and_read_by_default(self):
        data = os.path.join(self.workdir, "data")
        old_mask = os.umask(0o022)
        try:
            run = self.export("-q", "--history", "100000001")
        finally:
            os.umask(old_mask)
        self.assertEqual((run.returncode, run.stdout), (0, LISTS["100000001"]), run)
        path = os.path.join(data, "vkfriends", "history.sqlite")
        self.assertEqual(stat.S_IMODE(os.stat(path).st_mode), 0o600)
        self.assertEqual(stat.S_IMODE(os.stat(os.path.dirname(path)).st_mode), 0o700)
        run = self.history("list", "100000001")
        self.assertEqual((run.returncode, run.stdout), (0, LISTS["100000001"]), run)

    def environment(self, token=cli_test.TOKEN):
        env = super().environment(token)
        env["XDG_DATA_HOME"] = os.path.join(self.workdir, "data")
        return env


class Refusals(HistoryRun):
    def test_a_file_that_is_not_a_history_is_refused_untouched_before_anything_is_sent(self):
        text = os.path.join(self.workdir, "friends.txt")
        with open(text, "wb") as f:
            f.write(LISTS["100000001"])
        other = os.path.join(self.workdir, "other.sqlite")
        with sqlite3.connect(other) as db:
            db.execute("CREATE TABLE notes (body TEXT)")
            db.execute("INSERT INTO notes VALUES ('keep me')")
        db.close()
        cases = [
            (text, f'"{text}" is not a vkfriends history: it is not an SQLite database.'),
            (other, f'"{other}" is not a vkfriends history: it is another program\'s SQLite database.'),
            (self.workdir, f'"{self.workdir}" is not a vkfriends history: it is not a regular file.'),
        ]
        for path, message in cases:
            with self.subTest(path=path):
                before = open(path, "rb").read() if os.path.isfile(path) else None
                run = self.export("--rate=0", "--history=" + path, "-o", self.out, "100000001", "100000002")
                self.assertEqual((run.returncode, run.stdout, run.stderr), (1, b"", "vkfriends-export: " + message + "\n"),
                                 run)
                run = self.history("--db=" + path, "members")
                self.assertEqual((run.returncode, run.stdout, run.stderr), (1, b"", "vkfriends-history: " + message + "\n"),
                                 run)
                if before is not None:
                    self.assertEqual(open(path, "rb").read(), before)
                    self.assertEqual([n for n in os.listdir(self.workdir) if n.startswith(os.path.basename(path) + "-")],
                                     [])
        self.assertEqual(self.requests(), "", "a request went out")
        self.assertIsNone(self.folder(), "the output folder was made")
        run = self.history("--db=" + os.path.join(self.workdir, "missing.sqlite"), "members")
        self.assertEqual((run.returncode, run.stderr), (1, 'vkfriends-history: Cannot open the history "' +
                                                        os.path.join(self.workdir, "missing.sqlite") +
                                                        '": No such file or directory.\n'), run)


class Usage(HistoryRun):
    def test_mistakes_end_with_status_2_and_help_and_version_with_0(self):
        for args, problem in ((["show"], 'unknown command "show" (changes, list, members, graph, common, report or copy)'),
                              (["list"], "list wants one member id"),
                              (["changes", "--since=yesterday"],
                               '--since wants a day (YYYY-MM-DD) or a time (YYYY-MM-DDTHH:MM:SSZ), not "yesterday"')):
            with self.subTest(args=args):
                run = self.history(*args)
                self.assertEqual((run.returncode, run.stdout, run.stderr),
                                 (2, b"", "vkfriends-history: " + problem + "\n" + TRY_HELP), run)
        run = self.history("--help")
        self.assertEqual((run.returncode, run.stderr), (0, ""), run)
        self.assertTrue(run.stdout.startswith(b"Usage: vkfriends-history [--db=FILE] changes"), run)
        run = self.history("--version")
        self.assertEqual((run.returncode, run.stdout, run.stderr),
                         (0, b"vkfriends-history " + cli_test.VERSION.encode() + b"\n", ""), run)


class Concurrent(HistoryRun):
    MEMBERS = [str(200000000 + n) for n in range(60)]

    def setUp(self):
        super().setUp()
        for n, member in enumerate(self.MEMBERS):
            self.set_reply(member, reply([(300000000 + n * 1000 + k, "Имя", "Фамилия%d" % k) for k in range(50)]))

    def test_two_runs_at_once_on_one_history_both_succeed(self):
        procs = []
        for name, members in (("a", self.MEMBERS), ("b", list(reversed(self.MEMBERS)))):
            with open(os.path.join(self.workdir, name + ".err"), "wb") as err:
                procs.append(subprocess.Popen([cli_test.PROGRAM, "-q", "--rate=0", "--history=" + self.db, "-o",
                                               os.path.join(self.workdir, name), *members],
                                              stdout=subprocess.DEVNULL, stderr=err, env=self.environment(),
                                              cwd=self.workdir))
        codes = [proc.wait(timeout=120) for proc in procs]
        errors = [open(os.path.join(self.workdir, name + ".err"), "rb").read() for name in "ab"]
        self.seen += errors
        self.assertEqual((codes, errors), ([0, 0], [b"", b""]))
        self.assertEqual(self.integrity(), ([("ok",)], []))
        members = self.members()
        self.assertEqual(sorted(members), self.MEMBERS)
        self.assertTrue(all(friends == 50 for friends, _ in members.values()), members)
        self.assertEqual(self.history("--db=" + self.db, "changes").stdout, b"")

    def named(self):
        """The members whose lists have their names in the output folder (hidden files are not yet)."""
        return {os.path.splitext(name)[0] for name in self.folder() or {} if not name.startswith(".")}

    def test_a_run_killed_part_way_leaves_a_sound_history_the_next_run_goes_on_with(self):
        # Five members a request, four requests a second: the run is still going when forty are saved.
        # Lists are put in place a second's worth at a time and recorded right after, so by then the
        # first group is in the history.
        proc = self.start("-q", "--rate=4", "--batch=5", "--history=" + self.db, "-o", self.out, *self.MEMBERS)
        harness.wait_until(lambda: len(self.named()) >= 40, 60, "forty lists saved")
        proc.send_signal(signal.SIGKILL)
        proc.wait(timeout=30)
        self.assertEqual(self.integrity(), ([("ok",)], []))
        recorded = self.members()
        self.assertGreaterEqual(len(recorded), 15)
        self.assertLess(len(recorded), len(self.MEMBERS))
        # Nothing is recorded before its list has its name.
        self.assertLessEqual(set(recorded), self.named())

        run = self.export("-q", "--rate=0", "--history=" + self.db, "-o", self.out, *self.MEMBERS)
        self.assertEqual((run.returncode, run.stderr), (0, ""), run)
        self.assertEqual(self.integrity(), ([("ok",)], []))
        self.assertEqual(sorted(self.members()), self.MEMBERS)
        self.assertEqual(self.history("--db=" + self.db, "changes").stdout, b"")


class PostgresCluster:
    """A PostgreSQL server of the test's own, as the C++ tests start theirs: initdb in a temporary folder (as
    nobody when run as root), a Unix socket there and no TCP port; `unavailable` says why there is none."""

    def __init__(self):
        self.folder = None
        self.unavailable = None
        bins = sorted(os.path.dirname(p) for p in glob.glob("/usr/lib/postgresql/*/bin/initdb"))
        if not bins:
            self.unavailable = "no PostgreSQL server installed (the package postgresql)"
            return
        self.bin = bins[-1]
        self.folder = tempfile.mkdtemp(prefix="vkfpg")
        self.as_owner = []
        if os.geteuid() == 0:
            nobody = pwd.getpwnam("nobody")
            os.chown(self.folder, nobody.pw_uid, nobody.pw_gid)
            self.as_owner = ["setpriv", "--reuid=nobody", "--regid=%d" % nobody.pw_gid, "--clear-groups"]
        data = os.path.join(self.folder, "data")
        if not self.run("initdb", "-D", data, "-U", "vkf", "-A", "trust", "-E", "UTF8", "--locale=C", "--no-sync"):
            self.unavailable = "initdb failed"
            return
        with open(os.path.join(data, "pg_hba.conf"), "w") as f:
            f.write("local all vkf trust\nlocal all all scram-sha-256\n")
        if not self.run("pg_ctl", "-D", data, "-w", "-l", os.path.join(self.folder, "server.log"), "-o",
                        "-c listen_addresses='' -k %s -c fsync=off" % self.folder, "start"):
            self.unavailable = "the server did not start"
            return
        if not self.run("createdb", "-h", self.folder, "-U", "vkf", "history"):
            self.unavailable = "the database could not be made"

    def run(self, program, *args):
        return subprocess.run(self.as_owner + [os.path.join(self.bin, program), *args], cwd="/",
                              stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, timeout=120).returncode == 0

    def address(self, user="vkf"):
        return "postgresql://%s@/history?host=%s" % (user, self.folder)

    def stop(self):
        if self.folder:
            self.run("pg_ctl", "-D", os.path.join(self.folder, "data"), "-m", "immediate", "-w", "stop")
            shutil.rmtree(self.folder, ignore_errors=True)


class Postgres(HistoryRun):
    @classmethod
    def setUpClass(cls):
        super().setUpClass()
        cls.cluster = PostgresCluster()

    @classmethod
    def tearDownClass(cls):
        cls.cluster.stop()
        super().tearDownClass()

    def setUp(self):
        super().setUp()
        if self.cluster.unavailable:
            self.skipTest(self.cluster.unavailable)

    def test_the_exporter_records_into_a_database_that_the_reader_reads(self):
        address = self.cluster.address()
        run = self.export("-q", "--rate=0", "--history=" + address, "-o", self.out, "100000001", "100000002")
        self.assertEqual((run.returncode, run.stderr), (0, ""), run)
        members = self.members(address)
        self.assertEqual(sorted(members), ["100000001", "100000002"])
        for member in members:
            with self.subTest(member=member):
                self.assertEqual(members[member][0], LISTS[member].count(b"\n"))
                run = self.history("--db=" + address, "list", member)
                self.assertEqual((run.returncode, run.stdout, run.stderr), (0, LISTS[member], ""), run)

        # A friend gone the next night is a change the reader prints.
        time.sleep(1.1)
        self.set_reply("100000002", reply([]))
        run = self.export("-q", "--rate=0", "--history=" + address, "-o", self.out, "100000002")
        self.assertEqual((run.returncode, run.stderr), (0, ""), run)
        run = self.history("--db=" + address, "changes", "100000002")
        self.assertEqual((run.returncode, run.stderr), (0, ""), run)
        gone = run.stdout.decode().splitlines()
        self.assertEqual(len(gone), LISTS["100000002"].count(b"\n"), run)
        self.assertTrue(all(re.fullmatch(ISO + " 100000002 - .*", line) for line in gone), gone)

    def test_a_login_the_server_refuses_fails_before_any_request(self):
        address = self.cluster.address("stranger")
        run = self.export("--rate=0", "--history=" + address, "-o", self.out, "100000001")
        self.assertEqual((run.returncode, run.stdout), (1, b""), run)
        self.assertTrue(run.stderr.startswith('vkfriends-export: The history "' + address + '" could not be used: '),
                        run)
        self.assertEqual(self.requests(), "", "a request went out")
        self.assertIsNone(self.folder(), "the output folder was made")


class Linking(unittest.TestCase):
    def test_the_reader_links_neither_the_toolkit_nor_the_network(self):
        needed = subprocess.run(["readelf", "-d", HISTORY], capture_output=True, text=True, check=True).stdout
        names = re.findall(r"\(NEEDED\)\s+Shared library: \[(.*)\]", needed)
        self.assertIn("libsqlite3.so.0", names)
        for name in names:
            self.assertNotRegex(name, r"libgtk|libgdk|libX11|libcurl|libsecret|libssl|libpq|libigraph")
        # The network is libpq's alone, opened when a postgresql:// history is named.
        symbols = subprocess.run(["nm", "-D", "--undefined-only", HISTORY], capture_output=True, text=True,
                                 check=True).stdout
        self.assertNotRegex(symbols, r"\b(connect|getaddrinfo|PQconnectdb)\b")
        # igraph too is opened by the commands that draw or group alone, not at every start.
        self.assertNotRegex(symbols, r"\bigraph_")
        self.assertRegex(symbols, r"\bdlopen\b")


if __name__ == "__main__":
    groups = sys.argv[3:]
    if groups != ["Linking"]:
        harness.enter_private_namespace()
    unittest.main(argv=[sys.argv[0]] + groups, verbosity=2)
