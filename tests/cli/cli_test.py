"""End-to-end: vkfriends-export as a user runs it, in a private network namespace where api.vk.com is the
stand-in server on 127.0.0.1:443 (the end-to-end tests' own, see tests/e2e/harness.py).

    cli_test.py BUILD_DIR SOURCE_DIR [unittest arguments]

The stand-in also keeps an events log: when each request came, on which connection and what it asked for,
from which the tests read connection reuse, pacing and batches.
"""

import csv
import fcntl
import io
import json
import os
import pty
import pwd
import re
import select
import shutil
import signal
import subprocess
import sys
import time
import unittest
import urllib.parse

BUILD_DIR, SOURCE_DIR = os.path.abspath(sys.argv[1]), os.path.abspath(sys.argv[2])
sys.path.insert(0, os.path.join(SOURCE_DIR, "tests", "e2e"))
import harness  # noqa: E402

PROGRAM = os.path.join(BUILD_DIR, "vkfriends-export")
TOKEN = harness.TOKEN
TRY_HELP = "Try 'vkfriends-export --help' for more information.\n"

# What the window's save writes for the sample replies (data/sample-replies).
LISTS = {
    "100000001": "100000011 Иван Петров https://vk.com/id100000011\n"
                 "100000012 Мария Смирнова https://vk.com/id100000012\n"
                 "100000013 Алексей Кузнецов https://vk.com/id100000013\n",
    "100000002": "1 Pavel Durov https://vk.com/id1\n"
                 "100000021 Ольга Иванова https://vk.com/id100000021\n"
                 "100000022 Dmitry Sokolov https://vk.com/id100000022\n"
                 "100000023 Анна Попова https://vk.com/id100000023\n"
                 "100000024 Сергей Лебедев https://vk.com/id100000024\n",
    "100000061": "",
    "100000063": "100000631 Егор Волков https://vk.com/id100000631\n"
                 "-100000632 Клуб  https://vk.com/id-100000632\n",
    "100000064": "100000641 Нина Орлова https://vk.com/id100000641\n",
    # Names that carry line ends and other control characters: each is a blank, one line per friend.
    "100000067": "100000651 Line Break 2 Fake https://vk.com/id2 X b  https://vk.com/id100000651\n"
                 "100000652 Tab Nul  Next Line 31m https://vk.com/id100000652\n",
    # Halves of UTF-16 surrogate pairs in names: each is the replacement character.
    "100000069": "100000691 Half\ufffd Pair https://vk.com/id100000691\n"
                 "100000692 Whole \U0001f600\ufffd https://vk.com/id100000692\n",
}
LISTS = {member: text.encode() for member, text in LISTS.items()}
PRIVATE = "VK API error 30: This profile is private."
DELETED = "VK API error 18: User was deleted or banned."
TOO_MANY = "VK API error 6: Too many requests per second."
HELD_BACK = "100000064"  # its reply comes three seconds after the request
ODD_NAMES = "100000066"  # names with commas and quotes
LONG_LIST = "100000070"  # 7,000 friends made up by the stand-in


def made_up_friends(count):
    """The friends the stand-in makes up for a <id>.friends file: (id, first name, last name)."""
    names = [("Иван", "Петров"), ("Мария", "Смирнова"), ("Алексей", "Кузнецов"), ("Ольга", "Иванова")]
    return [(500000000 + i,) + names[i % 4] for i in range(count)]


def lines_of(friends):
    return "".join(f"{i} {first} {last} https://vk.com/id{i}\n" for i, first, last in friends).encode()


class EventsLogging(harness.Processes):
    """Starts the stand-in server with an events log and any further options; everything else as the
    harness starts it."""

    def __init__(self, events, server_args=()):
        super().__init__()
        self.events = events
        self.server_args = list(server_args)

    def start(self, args, **kwargs):
        if os.path.basename(args[0]) == "fake_vk_server":
            args = list(args) + ["--events", self.events] + self.server_args
        return super().start(args, **kwargs)


class Run:
    """One finished run of the program."""

    def __init__(self, returncode, stdout, stderr):
        self.returncode, self.stdout, self.stderr = returncode, stdout, stderr.decode("utf-8", "replace")

    def __repr__(self):
        return f"exit {self.returncode}, stdout {self.stdout[:300]!r}, stderr {self.stderr[-2000:]!r}"


class Terminal:
    """The program with its standard error on a pseudo-terminal; `shown` is what the terminal got so far."""

    def __init__(self, args, env, cwd):
        self.main_end, sub_end = pty.openpty()
        try:
            self.proc = subprocess.Popen(args, stdout=subprocess.DEVNULL, stderr=sub_end, env=env, cwd=cwd)
        except BaseException:
            os.close(self.main_end)
            raise
        finally:
            os.close(sub_end)
        self.shown = b""

    def read(self):
        """Takes in what has come; True once the program has gone and the terminal with it."""
        while select.select([self.main_end], [], [], 0.05)[0]:
            try:
                chunk = os.read(self.main_end, 4096)
            except OSError:
                return True
            if not chunk:
                return True
            self.shown += chunk
        return False

    def read_to_the_end(self):
        while not self.read():
            pass
        return self.proc.wait(timeout=60)

    def __enter__(self):
        return self

    def __exit__(self, *_):
        if self.proc.poll() is None:
            self.proc.kill()
            self.proc.wait()
        os.close(self.main_end)


class Exporter(unittest.TestCase):
    """One stand-in server for the tests of a class (a namespace holds one), a fresh work folder for each
    test."""

    @classmethod
    def server_args(cls, classdir):
        """Further options for the stand-in of the class."""
        return []

    @classmethod
    def setUpClass(cls):
        cls.classdir = harness.make_workdir()
        cls.events_log = os.path.join(cls.classdir, "events.log")
        cls.procs = EventsLogging(cls.events_log, cls.server_args(cls.classdir))
        try:
            cls.api = harness.ApiStandIn(cls.procs, BUILD_DIR, SOURCE_DIR, cls.classdir)
        except BaseException:
            cls.procs.stop_all()
            raise

    @classmethod
    def tearDownClass(cls):
        cls.procs.stop_all()
        harness.remove_workdir(cls.classdir)

    def setUp(self):
        self.workdir = os.path.join(self.classdir, self.id().split(".")[-1])
        os.makedirs(self.workdir)
        self.out = os.path.join(self.workdir, "lists")
        self.first_event = len(self.all_events())
        self.first_request = len(self.api.requests())
        self.seen = []  # everything the program wrote, checked for the token at the end

    def tearDown(self):
        for path in self.files_written():
            with open(path, "rb") as f:
                self.seen.append(f.read())
        leaks = [text[:200] for text in self.seen if TOKEN.encode() in text or TOKEN[:16].encode() in text]
        self.assertEqual(leaks, [], "the access token reached the program's output or its files")

    # -- running the program --

    def environment(self, token=TOKEN):
        env = {k: v for k, v in os.environ.items()
               if k not in ("VK_ACCESS_TOKEN", "DBUS_SESSION_BUS_ADDRESS", "XDG_CONFIG_HOME")}
        env.update(HOME=self.workdir, XDG_CONFIG_HOME=os.path.join(self.workdir, "config"), LC_ALL="C.UTF-8")
        if token is not None:
            env["VK_ACCESS_TOKEN"] = token
        return env

    def export(self, *args, token=TOKEN, stdin=b""):
        proc = subprocess.run([PROGRAM, *args], input=stdin, capture_output=True, env=self.environment(token),
                              cwd=self.workdir, timeout=120)
        self.seen += [proc.stdout, proc.stderr]
        return Run(proc.returncode, proc.stdout, proc.stderr)

    def start(self, *args):
        """The program in the background, its output in files of the work folder."""
        self.stdout_path = os.path.join(self.workdir, "stdout")
        self.stderr_path = os.path.join(self.workdir, "stderr")
        with open(self.stdout_path, "wb") as out, open(self.stderr_path, "wb") as err:
            return subprocess.Popen([PROGRAM, *args], stdout=out, stderr=err, env=self.environment(),
                                    cwd=self.workdir)

    def finish(self, proc):
        returncode = proc.wait(timeout=60)
        with open(self.stdout_path, "rb") as out, open(self.stderr_path, "rb") as err:
            run = Run(returncode, out.read(), err.read())
        self.seen += [run.stdout, run.stderr.encode()]
        return run

    # -- what happened --

    def requests(self):
        """The raw requests the stand-in has read during this test."""
        return self.api.requests()[self.first_request:]

    def events(self):
        """(seconds, connection, what) for every request the stand-in has read during this test, `what` being
        the member of a friends.get ("<id>", "<id>@<offset>" for a later page) or "execute:" and its calls."""
        return self.all_events()[self.first_event:]

    def all_events(self):
        if not os.path.exists(self.events_log):
            return []
        found = []
        with open(self.events_log) as f:
            for line in f:
                m = re.fullmatch(r"(\S+) connection=(\d+) (user_id|execute)=(\S*)\n", line)
                self.assertIsNotNone(m, "events log line " + repr(line))
                found.append((float(m[1]), int(m[2]), m[4] if m[3] == "user_id" else "execute:" + m[4]))
        return found

    def asked(self):
        """Every call of every request, in order: the members asked for."""
        calls = []
        for _, _, what in self.events():
            calls += what[len("execute:"):].split(",") if what.startswith("execute:") else [what]
        return calls

    def requests_made(self):
        return [what for _, _, what in self.events()]

    def folder(self, path=None):
        """name -> bytes of every file in the output folder."""
        path = path or self.out
        if not os.path.isdir(path):
            return None
        result = {}
        for name in os.listdir(path):
            try:
                with open(os.path.join(path, name), "rb") as f:
                    result[name] = f.read()
            except FileNotFoundError:
                continue  # a hidden file that took its name meanwhile, under a run still going
        return result

    def files_written(self):
        """Every file in the test's work folder but the token file a test stores."""
        own = {"config"}
        for top in os.listdir(self.workdir):
            if top in own:
                continue
            path = os.path.join(self.workdir, top)
            if os.path.isfile(path):
                yield path
            for root, _, files in os.walk(path):
                yield from (os.path.join(root, name) for name in files)

    def expect_lists(self, members, path=None):
        self.assertEqual(self.folder(path), {m + ".txt": LISTS[m] for m in members})

    def window_request(self, member):
        """The window's own request for `member`, byte for byte."""
        return ("GET /method/friends.get?user_id=" + member + "&fields=name&access_token=" + TOKEN +
                "&v=5.130 HTTP/1.1\r\nHost: api.vk.com\r\n"
                "Accept: text/html,application/xhtml+xml,application/xml;q=0.9,*/*;q=0.8\r\n"
                "User-Agent: Mozilla/3.0 (compatible; Indy Library)\r\n\r\n")


class Export(Exporter):
    def test_several_ids_into_a_folder_byte_for_byte(self):
        # The folder is made, parents and all; an id named twice is searched once.
        nested = os.path.join(self.out, "nightly", "today")
        run = self.export("--rate", "0", "-o", nested, "100000001", "100000002", "100000061", "100000001")
        self.assertEqual(run.returncode, 0, run)
        self.expect_lists(["100000001", "100000002", "100000061"], nested)
        self.assertEqual(run.stdout, b"")
        self.assertEqual(run.stderr, "[1/3] 100000001: 3 friends\n[2/3] 100000002: 5 friends\n"
                                     "[3/3] 100000061: 0 friends\n3 members: 3 saved, 0 failed\n")
        # One request for the three: an execute with the window's host and headers, the token in the address
        # only, the code percent-encoded.
        self.assertEqual(self.requests_made(), ["execute:100000001,100000002,100000061"])
        code = ('return [{"id":100000001,"offset":0,"friends":API.friends.get({"user_id":100000001,"fields":"name"})},'
                '{"id":100000002,"offset":0,"friends":API.friends.get({"user_id":100000002,"fields":"name"})},'
                '{"id":100000061,"offset":0,"friends":API.friends.get({"user_id":100000061,"fields":"name"})}];')
        self.assertEqual(self.requests(),
                         "GET /method/execute?code=" + urllib.parse.quote(code, safe="-._~") + "&access_token=" +
                         TOKEN + "&v=5.130 HTTP/1.1\r\nHost: api.vk.com\r\n"
                         "Accept: text/html,application/xhtml+xml,application/xml;q=0.9,*/*;q=0.8\r\n"
                         "User-Agent: Mozilla/3.0 (compatible; Indy Library)\r\n\r\n")

        # A second run into the same folder replaces the files, a longer one included.
        with open(os.path.join(nested, "100000061.txt"), "wb") as f:
            f.write(b"stale text, longer than the new list\n" * 50)
        run = self.export("-q", "--rate", "0", "-o", nested, "100000061", "100000002")
        self.assertEqual((run.returncode, run.stderr), (0, ""), run)
        self.expect_lists(["100000001", "100000002", "100000061"], nested)

    def test_depth_two_asks_for_each_friends_list_once_after_the_member(self):
        # 100000001's three friends are private profiles at the stand-in: counted, not failed.
        run = self.export("--rate=0", "--depth=2", "-o", self.out, "100000001")
        self.assertEqual(run.returncode, 0, run)
        self.assertEqual(self.requests_made(), ["100000001", "execute:100000011,100000012,100000013"])
        self.assertEqual(sorted(self.folder()), ["100000001.txt"])
        self.assertEqual(run.stderr, "[1/4] 100000001: 3 friends\n4 members: 1 saved, 0 failed, 3 private\n")

    def test_one_id_goes_to_standard_output_or_to_the_file_named(self):
        run = self.export("100000001")
        self.assertEqual(run.returncode, 0, run)
        self.assertEqual(run.stdout, LISTS["100000001"])
        self.assertEqual(run.stderr, "[1/1] 100000001: 3 friends\n1 member: 1 saved, 0 failed\n")

        run = self.export("-q", "100000061")
        self.assertEqual((run.returncode, run.stdout, run.stderr), (0, b"", ""), run)

        target = os.path.join(self.workdir, "friends.txt")
        with open(target, "wb") as f:
            f.write(b"old list\n" * 100)
        run = self.export("-o", target, "100000002")
        self.assertEqual(run.returncode, 0, run)
        self.assertEqual(run.stdout, b"")
        with open(target, "rb") as f:
            self.assertEqual(f.read(), LISTS["100000002"])

    def test_one_id_to_dash_to_a_folder_and_in_the_forms_getopt_reads(self):
        run = self.export("-o", "-", "100000001")
        self.assertEqual((run.returncode, run.stdout), (0, LISTS["100000001"]), run)
        self.assertEqual(run.stderr, "[1/1] 100000001: 3 friends\n1 member: 1 saved, 0 failed\n")
        self.assertFalse(os.path.exists(os.path.join(self.workdir, "-")))

        os.makedirs(self.out)
        run = self.export("-o", self.out, "100000001")
        self.assertEqual((run.returncode, run.stdout), (0, b""), run)
        self.expect_lists(["100000001"])
        run = self.export("--format=csv", "-o", "new/", "100000002")
        self.assertEqual(run.returncode, 0, run)
        self.assertEqual(sorted(self.folder(os.path.join(self.workdir, "new"))), ["100000002.csv"])

        for args, name in ((["-oa.txt"], "a.txt"), (["--out=b.txt"], "b.txt"), (["--outp", "c.txt"], "c.txt")):
            with self.subTest(args=args):
                run = self.export(*args, "-q", "--", "100000061")
                self.assertEqual((run.returncode, run.stderr), (0, ""), run)
                self.assertTrue(os.path.isfile(os.path.join(self.workdir, name)))

    def test_ids_from_standard_input_and_from_a_file(self):
        listing = (b"# nightly members\n100000001\n\n   100000002  \r\n\t# later\n100000061\n100000001")
        run = self.export("--rate=0", "-i", "-", "-o", self.out, stdin=listing)
        self.assertEqual(run.returncode, 0, run)
        self.expect_lists(["100000001", "100000002", "100000061"])
        self.assertEqual(self.asked(), ["100000001", "100000002", "100000061"])

        ids_file = os.path.join(self.workdir, "ids.txt")
        with open(ids_file, "wb") as f:
            f.write(b"100000063\n")
        other = os.path.join(self.workdir, "other")
        run = self.export("--rate=0", "--input", ids_file, "--output", other)
        self.assertEqual(run.returncode, 0, run)
        self.expect_lists(["100000063"], other)  # -i always means a folder, even for one id

    def test_one_connection_carries_every_request_failures_included(self):
        members = ["100000001", "100000003", "100000002", "100000009", "100000004", "100000061"]
        run = self.export("--rate", "0", "--batch=1", "-o", self.out, *members)
        self.assertEqual(run.returncode, 1, run)
        events = self.events()
        self.assertEqual([m for _, _, m in events], members)
        # Connections are counted over the stand-in's life, which other tests of the class share.
        self.assertEqual(len({connection for _, connection, _ in events}), 1, events)

    def test_on_a_terminal_one_line_is_rewritten_in_place(self):
        with Terminal([PROGRAM, "--rate=0", "--batch=1", "-o", self.out, "100000001", "100000003", "100000002"],
                      self.environment(), self.workdir) as terminal:
            self.assertEqual(terminal.read_to_the_end(), 1)
        shown = terminal.shown
        self.seen.append(shown)
        # The terminal turns each line feed into CR LF.
        self.assertEqual(shown.decode(), "\r\x1b[K[1/3] 100000001: 3 friends"
                                         "\r\x1b[K100000003: HTTP/1.1 500 Internal Server Error.\r\n"
                                         "\r\x1b[K[3/3] 100000002: 5 friends"
                                         "\r\x1b[K3 members: 2 saved, 1 failed\r\n")


class Failures(Exporter):
    def test_failed_members_are_named_and_the_others_saved(self):
        run = self.export("--rate", "0", "--batch=1", "-o", self.out, "100000001", "100000003", "100000009",
                          "100000004", "100000002")
        self.assertEqual(run.returncode, 1, run)
        self.expect_lists(["100000001", "100000002"])
        lines = run.stderr.splitlines()
        self.assertEqual(lines[:3], ["[1/5] 100000001: 3 friends", "100000003: HTTP/1.1 500 Internal Server Error.",
                                     "100000009: " + PRIVATE])
        self.assertRegex(lines[3], r"^100000004: (Error at line \d+, Pos \d+:|Invalid character at line \d+, pos \d+: )")
        self.assertEqual(lines[4:], ["[5/5] 100000002: 5 friends", "5 members: 2 saved, 3 failed"])
        # -q keeps the failures and drops the rest.
        run = self.export("-q", "--rate", "0", "--batch=1", "-o", self.out, "100000001", "100000003")
        self.assertEqual((run.returncode, run.stderr), (1, "100000003: HTTP/1.1 500 Internal Server Error.\n"), run)

    def test_refusal_six_is_tried_again_a_second_later_three_times_at_most(self):
        run = self.export("--rate", "0", "--batch=1", "-o", self.out, "100000063", "100000062", "100000001")
        self.assertEqual(run.returncode, 1, run)
        self.expect_lists(["100000063", "100000001"])
        self.assertEqual(run.stderr, "[1/3] 100000063: 2 friends\n100000062: " + TOO_MANY +
                         "\n[3/3] 100000001: 3 friends\n3 members: 2 saved, 1 failed\n")
        events = self.events()
        # 100000063 is refused twice, then answered; 100000062 every time: the first try and three more.
        self.assertEqual([m for _, _, m in events], ["100000063"] * 3 + ["100000062"] * 4 + ["100000001"])
        for (before, _, member), (after, _, again) in zip(events, events[1:]):
            if member == again:
                # The next try leaves only after the refusal has come back and a second has passed.
                self.assertGreaterEqual(after - before, 0.99, events)

    def test_debug_log_and_messages_never_carry_the_token(self):
        log = os.path.join(self.workdir, "debug.log")
        run = self.export("--debug-log=" + log, "--rate", "0", "--batch=1", "-o", self.out, "100000001", "100000003",
                          "100000009")
        self.assertEqual(run.returncode, 1, run)
        batched = os.path.join(self.workdir, "batched.log")
        run = self.export("--debug-log=" + batched, "--rate", "0", "-o", self.out, "100000001", "100000009")
        self.assertEqual(run.returncode, 1, run)
        with open(log, "rb") as f, open(batched, "rb") as g:
            text = f.read().decode() + g.read().decode()
        self.assertIn("friends.get: GET https://api.vk.com/method/friends.get?user_id=100000001&fields=name"
                      "&access_token=<hidden>&v=5.130", text)
        self.assertIn("execute: GET https://api.vk.com/method/execute?code=return%20%5B%7B%22id%22%3A100000001%2C"
                      "%22offset%22%3A0%2C%22friends%22%3AAPI.friends.get%28%7B%22user_id%22%3A100000001%2C%22fields"
                      "%22%3A%22name%22%7D%29%7D%2C%7B%22id%22%3A100000009%2C%22offset%22%3A0%2C%22friends%22%3AAPI."
                      "friends.get%28%7B%22user_id%22%3A100000009%2C%22fields%22%3A%22name%22%7D%29%7D%5D%3B"
                      "&access_token=<hidden>&v=5.130", text)
        self.assertNotIn(TOKEN[:16], text)
        self.assertIn(TOKEN, self.requests(), "the token went out in the address")
        # tearDown looks for the token in everything written, the debug log included.


class Usage(Exporter):
    def test_mistakes_end_with_status_2_before_anything_is_sent(self):
        bad_line = os.path.join(self.workdir, "bad-ids.txt")
        with open(bad_line, "w") as f:
            f.write("100000001\n\n100000002 100000003\n")
        not_an_id = " is not a member id: an id is decimal digits, with \"-\" in front for a negative one"
        cases = [
            ([], "no member id given"),
            (["abc"], '"abc"' + not_an_id),
            (["+1"], '"+1"' + not_an_id),
            (["1a"], '"1a"' + not_an_id),
            (["0x10"], '"0x10"' + not_an_id),
            ([""], '""' + not_an_id),
            (["../100000001"], '"../100000001"' + not_an_id),
            (["-o", self.out, "100000001", "durov"], '"durov"' + not_an_id),
            (["1" * 21], '"' + "1" * 21 + '" is not a member id: it has more than 20 digits'),
            (["-100000001"], 'Unknown option -100000001 (put negative ids after "--")'),
            (["--frobnicate", "100000001"], "Unknown option --frobnicate"),
            (["100000001", "100000002"], "several ids need -o FOLDER for the lists"),
            (["-i", "-"], "-i needs -o FOLDER for the lists"),
            (["-i", "-", "-o", self.out, "100000001"], "give either ids or -i FILE, not both"),
            (["--rate", "-1", "100000001"], 'the rate'),
            (["--rate=fast", "100000001"], 'the rate'),
            (["-i", bad_line, "-o", self.out], bad_line + ':3: "100000002 100000003"' + not_an_id),
            (["-i", bad_line + ".missing", "-o", self.out],
             'Cannot read the ids from "' + bad_line + '.missing": No such file or directory'),
            (["--batch=26", "-o", self.out, "100000001", "100000002"],
             '--batch wants a number of members from 1 to 25, not "26"'),
            (["--batch=0", "100000001"], '--batch wants a number of members from 1 to 25, not "0"'),
            (["--format=xml", "100000001"], '--format wants lines, csv or jsonl, not "xml"'),
            (["--skip-existing", "100000001"], "--skip-existing needs -o for the lists"),
            (["-o", "-", "100000001", "100000002"], "Several ids or -i with -o - need --format=csv or "
             "--format=jsonl, which put every list in one table"),
            (["--format=csv", "--skip-existing", "-o", "all.csv", "100000001", "100000002"],
             "--skip-existing looks for each member's own file: it needs -o FILE for one id or -o FOLDER, not "
             "standard output or one table for all"),
            (["--h", "100000001"], "Ambiguous option --h: it could be --history or --help"),
            (["-o", self.out, "100000001", "--", "-o"], '"-o"' + not_an_id),
        ]
        for args, problem in cases:
            with self.subTest(args=args):
                run = self.export(*args)
                self.assertEqual(run.returncode, 2, run)
                self.assertEqual(run.stdout, b"")
                if problem == "the rate":
                    self.assertRegex(run.stderr, r"^vkfriends-export: --rate wants a whole number of requests per "
                                                 r"second \(0: no limit\), not \"[^\"]+\"\n" + re.escape(TRY_HELP) + "$")
                else:
                    self.assertEqual(run.stderr, "vkfriends-export: " + problem + "\n" + TRY_HELP)
        self.assertEqual(self.requests(), "", "a usage error sent a request")
        self.assertIsNone(self.folder(), "a usage error made the output folder")

    def test_help_and_version(self):
        run = self.export("--help")
        self.assertEqual((run.returncode, run.stderr), (0, ""), run)
        self.assertTrue(run.stdout.startswith(b"Usage: vkfriends-export [OPTIONS] ID...\n"), run)
        run = self.export("--version")
        self.assertEqual((run.returncode, run.stdout, run.stderr),
                         (0, b"vkfriends-export " + VERSION.encode() + b"\n", ""), run)
        self.assertEqual(self.requests(), "")


class NoToken(Exporter):
    def test_no_token_is_one_failure_before_anything_is_sent(self):
        config = os.path.join(self.workdir, "config")
        expected = ("vkfriends-export: No VK access token is set. Set it in one of three ways: the environment "
                    "variable VK_ACCESS_TOKEN; the desktop keyring, with: secret-tool store --label=\"vkfriends "
                    "access token\" application vkfriends; or the file " + config +
                    "/vkfriends/access_token, readable by you alone (chmod 600).\n")
        for args in (["100000001"], ["-o", self.out, "100000001", "100000002"]):
            with self.subTest(args=args):
                run = self.export(*args, token=None)
                self.assertEqual((run.returncode, run.stdout, run.stderr), (1, b"", expected), run)
        self.assertEqual(self.requests(), "")
        self.assertIsNone(self.folder(), "the output folder was made without a token")

    def test_the_token_file_serves_as_in_the_window(self):
        folder = os.path.join(self.workdir, "config", "vkfriends")
        os.makedirs(folder)
        path = os.path.join(folder, "access_token")
        with open(os.open(path, os.O_WRONLY | os.O_CREAT, 0o600), "w") as f:
            f.write("  " + TOKEN + "\n")
        run = self.export("100000001", token=None)
        self.assertEqual((run.returncode, run.stdout), (0, LISTS["100000001"]), run)
        self.assertIn("access_token=" + TOKEN + "&", self.requests())


class Rate(Exporter):
    def test_request_starts_keep_the_rate(self):
        members = ["100000001", "100000002", "100000061", "100000009", "100000010", "100000011", "100000012"]
        for rate_args, per_second in (([], 3), (["--rate", "5"], 5)):
            with self.subTest(rate=per_second):
                start = len(self.events())
                run = self.export(*rate_args, "--batch=1", "-o", self.out, *members)
                self.assertEqual(run.returncode, 1, run)  # the last four are private profiles
                times = [t for t, _, _ in self.events()[start:]]
                self.assertEqual(len(times), len(members))
                spacing = 1.0 / per_second
                # Lower bounds only, with room for a busy machine: the times are arrivals at the server, so
                # each also carries its request's own way there. The first request opens the connection as
                # well, so the span is measured from the second. Without pacing, the whole run takes a
                # small part of the span asked for.
                for before, after in zip(times[1:], times[2:]):
                    self.assertGreater(after - before, spacing / 4, times)
                self.assertGreater(times[-1] - times[1], (len(times) - 2) * spacing - 0.3, times)


class Interrupt(Exporter):
    def test_a_stop_signal_ends_the_run_after_the_request_under_way(self):
        for number in (signal.SIGINT, signal.SIGTERM):
            with self.subTest(signal=number.name):
                out = os.path.join(self.workdir, "lists-" + number.name)
                start = len(self.events())
                proc = self.start("--rate=0", "--batch=1", "-o", out, "100000001", HELD_BACK, "100000002")
                harness.wait_until(lambda: HELD_BACK in [m for _, _, m in self.events()[start:]], 30,
                                   "the held-back request at the stand-in")
                proc.send_signal(number)
                run = self.finish(proc)
                self.assertEqual(run.returncode, 128 + number, run)
                # The request under way was answered and its list saved whole; nothing after it was sent.
                self.expect_lists(["100000001", HELD_BACK], out)
                self.assertEqual([m for _, _, m in self.events()[start:]], ["100000001", HELD_BACK])
                self.assertEqual(run.stderr, "[1/3] 100000001: 3 friends\n[2/3] " + HELD_BACK + ": 1 friends\n"
                                             "3 members: 2 saved, 0 failed, 1 not tried (interrupted)\n")

    def test_on_a_terminal_the_first_stop_says_so_before_the_reply_comes(self):
        notice = b"Stopping after the request under way; press Ctrl-C again to stop now.\r\n"
        with Terminal([PROGRAM, "--rate=0", "--batch=1", "-o", self.out, "100000001", HELD_BACK, "100000002"],
                      self.environment(), self.workdir) as terminal:
            harness.wait_until(lambda: terminal.read() or HELD_BACK in self.asked(), 30,
                               "the held-back request at the stand-in")
            # The first list is told once it is in place, within a second, while the held-back reply
            # is still awaited.
            harness.wait_until(lambda: terminal.read() or b"100000001: 3 friends" in terminal.shown, 30,
                               "the first list told")
            self.assertNotIn(HELD_BACK.encode() + b": ", terminal.shown)
            terminal.proc.send_signal(signal.SIGINT)
            harness.wait_until(lambda: terminal.read() or notice in terminal.shown, 30, "the notice")
            # The reply is held back three seconds: the notice came while it was still awaited.
            self.assertNotIn(HELD_BACK.encode() + b": ", terminal.shown)
            self.assertIsNone(terminal.proc.poll())
            self.assertEqual(terminal.read_to_the_end(), 130)
        shown = terminal.shown
        self.seen.append(shown)
        self.assertEqual(shown.decode(), "\r\x1b[K[1/3] 100000001: 3 friends"
                                         "\r\x1b[K" + notice.decode() +
                                         "\r\x1b[K[2/3] " + HELD_BACK + ": 1 friends"
                                         "\r\x1b[K3 members: 2 saved, 0 failed, 1 not tried (interrupted)\r\n")
        self.expect_lists(["100000001", HELD_BACK])

    def test_a_stop_while_waiting_for_the_next_turn_ends_the_run_at_once(self):
        proc = self.start("--rate=1", "--batch=1", "-o", self.out, "100000001", "100000002", "100000061")
        harness.wait_until(lambda: self.asked() == ["100000001"], 30, "the first request")
        time.sleep(0.2)  # now waiting out the second until the next request
        proc.send_signal(signal.SIGINT)
        run = self.finish(proc)
        self.assertEqual(run.returncode, 130, run)
        self.assertEqual(self.asked(), ["100000001"])
        self.expect_lists(["100000001"])


class Batches(Exporter):
    def test_a_batch_names_each_failed_member_with_the_services_own_words(self):
        members = ["100000001", "100000009", "100000065", "100000002"]
        run = self.export("--rate=0", "-o", self.out, *members)
        self.assertEqual(run.returncode, 1, run)
        self.assertEqual(self.requests_made(), ["execute:" + ",".join(members)])
        self.expect_lists(["100000001", "100000002"])
        # Lists are saved as the answer is read; the reasons of the failures come at its end.
        self.assertEqual(run.stderr, "[1/4] 100000001: 3 friends\n[2/4] 100000002: 5 friends\n100000009: " + PRIVATE +
                         "\n100000065: " + DELETED + "\n4 members: 2 saved, 2 failed\n")

    def test_a_refusal_6_of_the_whole_batch_is_tried_again_a_second_later(self):
        # 100000063 has the stand-in refuse the first two requests that name it, whole.
        run = self.export("--rate=0", "-o", self.out, "100000001", "100000063", "100000002")
        self.assertEqual(run.returncode, 0, run)
        self.expect_lists(["100000001", "100000063", "100000002"])
        events = self.events()
        self.assertEqual([what for _, _, what in events], ["execute:100000001,100000063,100000002"] * 3)
        for (before, _, _), (after, _, _) in zip(events, events[1:]):
            self.assertGreaterEqual(after - before, 0.99, events)

    def test_batch_1_sends_the_windows_own_request_for_each_member(self):
        run = self.export("--rate=0", "--batch=1", "-o", self.out, "100000001", "100000002", "100000061")
        self.assertEqual(run.returncode, 0, run)
        self.expect_lists(["100000001", "100000002", "100000061"])
        self.assertEqual(self.requests(), "".join(self.window_request(m) for m in ["100000001", "100000002", "100000061"]))

    def test_leading_zeros_name_the_same_member(self):
        run = self.export("--rate=0", "-o", self.out, "0100000001", "100000001", "000100000002")
        self.assertEqual(run.returncode, 0, run)
        self.expect_lists(["100000001", "100000002"])
        self.assertEqual(self.requests_made(), ["execute:100000001,100000002"])
        self.assertEqual(run.stderr, "[1/2] 100000001: 3 friends\n[2/2] 100000002: 5 friends\n"
                                     "2 members: 2 saved, 0 failed\n")
        run = self.export("00100000001")
        self.assertEqual((run.returncode, run.stdout), (0, LISTS["100000001"]), run)
        self.assertTrue(self.requests().endswith(self.window_request("100000001")), self.requests()[-400:])
        # One member written twice is one member: -o names its file, not a folder of one, and no -o is
        # standard output.
        one_file = os.path.join(self.workdir, "x.txt")
        run = self.export("--rate=0", "-o", one_file, "100000001", "0100000001")
        self.assertEqual(run.returncode, 0, run)
        self.assertTrue(os.path.isfile(one_file), "a folder was made for one member")
        with open(one_file, "rb") as f:
            self.assertEqual(f.read(), LISTS["100000001"])
        run = self.export("--rate=0", "100000001", "0100000001")
        self.assertEqual((run.returncode, run.stdout), (0, LISTS["100000001"]), run)


class LeftBehind(Exporter):
    def test_hidden_files_of_a_run_killed_outright_are_cleared_by_the_next_run(self):
        os.makedirs(self.out)
        stale = os.path.join(self.out, ".100000001.txt.Ab12Cd")
        held = os.path.join(self.out, ".100000002.txt.Zz9Yy8")
        foreign = os.path.join(self.out, ".notes.txt.Ab12Cd")
        for path in (stale, held, foreign):
            with open(path, "wb") as f:
                f.write(b"half a list")
            os.utime(path, (time.time() - 3600, time.time() - 3600))
        # Another run still writing its hidden file holds a lock on it: that one stays.
        with open(held, "rb") as holder:
            fcntl.flock(holder, fcntl.LOCK_EX)
            run = self.export("--rate=0", "-o", self.out, "100000001", "100000002")
            self.assertEqual(run.returncode, 0, run)
        self.assertEqual(sorted(os.listdir(self.out)),
                         sorted([".100000002.txt.Zz9Yy8", ".notes.txt.Ab12Cd", "100000001.txt", "100000002.txt"]))

        table = os.path.join(self.workdir, "all.csv")
        stale = os.path.join(self.workdir, ".all.csv.Q1w2E3")
        with open(stale, "wb") as f:
            f.write(b"member_id,")
        os.utime(stale, (time.time() - 3600, time.time() - 3600))
        run = self.export("--rate=0", "--format=csv", "-o", table, "100000001", "100000002")
        self.assertEqual(run.returncode, 0, run)
        self.assertFalse(os.path.exists(stale))

    def test_a_run_killed_at_any_moment_leaves_whole_lists_and_the_next_run_does_the_rest(self):
        members = ["100000001", "100000002", "100000061", ODD_NAMES, LONG_LIST]
        whole = os.path.join(self.workdir, "whole")
        run = self.export("--rate=0", "--batch=2", "-o", whole, *members)
        self.assertEqual(run.returncode, 0, run)
        new = {name: open(os.path.join(whole, name), "rb").read() for name in os.listdir(whole)}
        for delay in (0.0, 0.005, 0.01, 0.02, 0.04, 0.08):
            shutil.rmtree(self.out, ignore_errors=True)
            os.makedirs(self.out)
            old = {m + ".txt": b"the old list of " + m.encode() + b"\n" for m in members[::2]}
            for name, text in old.items():
                with open(os.path.join(self.out, name), "wb") as f:
                    f.write(text)
            proc = self.start("--rate=0", "--batch=2", "-o", self.out, *members)
            time.sleep(delay)
            proc.kill()
            proc.wait()
            for name in os.listdir(self.out):
                if name.startswith("."):
                    continue
                with open(os.path.join(self.out, name), "rb") as f:
                    self.assertIn(f.read(), (old.get(name), new[name]), (delay, name))
            run = self.export("--rate=0", "--batch=2", "--skip-existing", "-o", self.out, *members)
            self.assertEqual(run.returncode, 0, run)
            lists = {name: open(os.path.join(self.out, name), "rb").read() for name in os.listdir(self.out)
                     if not name.startswith(".")}
            self.assertEqual(sorted(lists), sorted(new), delay)
            for name, text in lists.items():
                self.assertIn(text, (old.get(name), new[name]), (delay, name))


class WholeLists(Exporter):
    def test_a_list_past_one_page_is_saved_whole(self):
        expected = lines_of(made_up_friends(7000))
        run = self.export("--rate=0", "-o", self.out, LONG_LIST, "100000001", "100000002")
        self.assertEqual(run.returncode, 0, run)
        # The first page comes in the batch, the rest alone, with the window's request and an offset.
        self.assertEqual(self.requests_made(), ["execute:" + LONG_LIST + ",100000001,100000002", LONG_LIST + "@5000"])
        self.assertIn("GET /method/friends.get?user_id=" + LONG_LIST + "&fields=name&offset=5000&access_token=" + TOKEN +
                      "&v=5.130 HTTP/1.1\r\n", self.requests())
        folder = self.folder()
        self.assertEqual(folder[LONG_LIST + ".txt"], expected)
        self.assertEqual(folder["100000001.txt"], LISTS["100000001"])
        self.assertEqual(run.stderr, "[1/3] 100000001: 3 friends\n[2/3] 100000002: 5 friends\n[3/3] " + LONG_LIST +
                         ": 7000 friends\n3 members: 3 saved, 0 failed\n")

        run = self.export("--rate=0", "--batch=1", LONG_LIST)
        self.assertEqual((run.returncode, run.stdout), (0, expected), run)


class Formats(Exporter):
    def test_csv_quotes_only_the_fields_that_need_it(self):
        run = self.export("--rate=0", "--format=csv", "-o", self.out, ODD_NAMES, "100000061")
        self.assertEqual(run.returncode, 0, run)
        expected = ("id,first_name,last_name,link\r\n"
                    "100000661,\"Smith, Jr.\",O'Neil,https://vk.com/id100000661\r\n"
                    "100000662,\"The \"\"Rock\"\"\",Джонсон,https://vk.com/id100000662\r\n"
                    "100000663,Анна,\"Ли, \"\"Мл.\"\"\",https://vk.com/id100000663\r\n").encode()
        self.assertEqual(self.folder(), {ODD_NAMES + ".csv": expected,
                                         "100000061.csv": b"id,first_name,last_name,link\r\n"})
        rows = list(csv.reader(io.StringIO(expected.decode(), newline="")))
        self.assertEqual(rows[1:], [["100000661", "Smith, Jr.", "O'Neil", "https://vk.com/id100000661"],
                                    ["100000662", "The \"Rock\"", "Джонсон", "https://vk.com/id100000662"],
                                    ["100000663", "Анна", "Ли, \"Мл.\"", "https://vk.com/id100000663"]])

    def test_json_lines_hold_one_object_per_friend(self):
        friends = [(100000661, "Smith, Jr.", "O'Neil"), (100000662, "The \"Rock\"", "Джонсон"),
                   (100000663, "Анна", "Ли, \"Мл.\"")]
        expected = "".join(json.dumps({"id": i, "first_name": first, "last_name": last, "link": f"https://vk.com/id{i}"},
                                      ensure_ascii=False, separators=(",", ":")) + "\n" for i, first, last in friends)
        run = self.export("--format=jsonl", ODD_NAMES)
        self.assertEqual((run.returncode, run.stdout), (0, expected.encode()), run)
        run = self.export("--rate=0", "--format", "jsonl", "-o", self.out, ODD_NAMES, "100000001")
        self.assertEqual(run.returncode, 0, run)
        folder = self.folder()
        self.assertEqual(sorted(folder), ["100000001.jsonl", ODD_NAMES + ".jsonl"])
        self.assertEqual(folder[ODD_NAMES + ".jsonl"], expected.encode())
        self.assertEqual([json.loads(line)["last_name"] for line in folder["100000001.jsonl"].decode().splitlines()],
                         ["Петров", "Смирнова", "Кузнецов"])


class Resume(Exporter):
    def test_skip_existing_leaves_out_members_already_saved(self):
        os.makedirs(self.out)
        with open(os.path.join(self.out, "100000001.txt"), "wb") as f:
            f.write(b"kept as it was\n")
        run = self.export("--rate=0", "--skip-existing", "-o", self.out, "100000001", "100000002")
        self.assertEqual(run.returncode, 0, run)
        self.assertEqual(self.asked(), ["100000002"])
        self.assertEqual(self.folder(), {"100000001.txt": b"kept as it was\n", "100000002.txt": LISTS["100000002"]})
        self.assertEqual(run.stderr, "[2/2] 100000002: 5 friends\n2 members: 1 saved, 0 failed, 1 skipped\n")

        run = self.export("--rate=0", "--skip-existing", "-o", self.out, "100000001", "100000002")
        self.assertEqual((run.returncode, run.stderr), (0, "2 members: 0 saved, 0 failed, 2 skipped\n"), run)
        self.assertEqual(self.asked(), ["100000002"], "nothing more was sent")

        # Only a file of the format asked for counts.
        run = self.export("--rate=0", "--skip-existing", "--format=csv", "-o", self.out, "100000001", "100000002")
        self.assertEqual(run.returncode, 0, run)
        self.assertEqual(self.asked(), ["100000002", "100000001", "100000002"])


class OneTable(Exporter):
    """--format=csv or jsonl with several ids and -o - or -o FILE.csv (.jsonl): one table for all members."""

    MEMBERS = ["100000001", LONG_LIST, "100000009", "100000002", "100000001", "100000061"]

    def expected_rows(self):
        """(member, friend id, first name, last name, link) in the order given, the failed 100000009 left out."""
        rows = []
        for member in ["100000001", LONG_LIST, "100000002"]:
            if member == LONG_LIST:
                friends = made_up_friends(7000)
            else:
                friends = [line.split(" ", 3)[:3] for line in LISTS[member].decode().splitlines()]
            rows += [[member, str(i), first, last, f"https://vk.com/id{i}"] for i, first, last in friends]
        return rows

    def test_one_csv_table_on_standard_output_and_in_a_file_in_the_order_given(self):
        run = self.export("--rate=0", "--format=csv", "-o", "-", *self.MEMBERS)
        self.assertEqual(run.returncode, 1, run)
        self.assertIn("100000009: " + PRIVATE + "\n", run.stderr)
        self.assertTrue(run.stderr.endswith("5 members: 4 saved, 1 failed\n"), run)
        rows = list(csv.reader(io.StringIO(run.stdout.decode(), newline="")))
        self.assertEqual(rows[0], ["member_id", "id", "first_name", "last_name", "link"])
        # The long list's last page comes after the others' lists; its rows still come second.
        self.assertEqual(rows[1:], self.expected_rows())
        self.assertEqual(run.stdout.count(b"\r\n"), len(rows))

        table = run.stdout
        run = self.export("--rate=0", "--format=csv", "-o", "friends.csv", *self.MEMBERS)
        self.assertEqual((run.returncode, run.stdout), (1, b""), run)
        with open(os.path.join(self.workdir, "friends.csv"), "rb") as f:
            self.assertEqual(f.read(), table)
        self.assertEqual(sorted(os.listdir(self.workdir)), ["friends.csv"], "a hidden file stayed behind")

    def test_one_json_lines_table_has_the_member_first_in_each_object(self):
        ids = os.path.join(self.workdir, "ids.txt")
        with open(ids, "w") as f:
            f.write("\n".join(self.MEMBERS) + "\n")
        for output in ("-", "friends.jsonl"):
            with self.subTest(output=output):
                run = self.export("--rate=0", "--format=jsonl", "-i", ids, "-o", output)
                self.assertEqual(run.returncode, 1, run)
                if output == "-":
                    text = run.stdout.decode()
                else:
                    self.assertEqual(run.stdout, b"")
                    with open(os.path.join(self.workdir, output), encoding="utf-8") as f:
                        text = f.read()
                objects = [json.loads(line) for line in text.splitlines()]
                self.assertEqual({tuple(o) for o in objects}, {("member_id", "id", "first_name", "last_name", "link")})
                self.assertEqual([[str(o["member_id"]), str(o["id"]), o["first_name"], o["last_name"], o["link"]]
                                  for o in objects], self.expected_rows())

    def test_the_file_is_replaced_at_the_end_and_keeps_what_was_saved_when_stopped(self):
        target = os.path.join(self.workdir, "friends.csv")
        with open(target, "wb") as f:
            f.write(b"old table\n")
        os.chmod(target, 0o640)
        for number in (None, signal.SIGINT):
            with self.subTest(signal=number):
                start = len(self.events())
                proc = self.start("--rate=0", "--batch=1", "--format=csv", "-o", target, "100000001", HELD_BACK,
                                  "100000002")
                harness.wait_until(lambda: HELD_BACK in [m for _, _, m in self.events()[start:]], 30,
                                   "the held-back request at the stand-in")
                # 100000001's rows are written by now, into a hidden file beside the table.
                with open(target, "rb") as f:
                    self.assertEqual(f.read(), b"old table\n", "the table was changed before the run ended")
                self.assertEqual(len([n for n in os.listdir(self.workdir) if n.startswith(".friends.csv.")]), 1)
                if number is not None:
                    proc.send_signal(number)
                run = self.finish(proc)
                members = ["100000001", HELD_BACK] + (["100000002"] if number is None else [])
                self.assertEqual(run.returncode, 0 if number is None else 130, run)
                with open(target, "rb") as f:
                    rows = list(csv.reader(io.StringIO(f.read().decode(), newline="")))
                self.assertEqual([row[0] for row in rows[1:]], [m for m in members for _ in LISTS[m].splitlines()])
                self.assertEqual(os.stat(target).st_mode & 0o7777, 0o640)
                self.assertEqual(sorted(n for n in os.listdir(self.workdir) if n.startswith(".")), [])
                os.remove(target)
                with open(target, "wb") as f:
                    f.write(b"old table\n")
                os.chmod(target, 0o640)

        # Nothing saved: the old table stays as it was.
        run = self.export("--rate=0", "--format=csv", "-o", target, "100000009", "100000003")
        self.assertEqual(run.returncode, 1, run)
        with open(target, "rb") as f:
            self.assertEqual(f.read(), b"old table\n")
        self.assertEqual(sorted(os.listdir(self.workdir)), ["friends.csv", "stderr", "stdout"])

    def test_a_table_that_cannot_be_finished_counts_no_member_saved(self):
        # A small file system of its own, in this test's private mount namespace: the long list's rows
        # do not fit, the first member's do.
        full = os.path.join(self.workdir, "full")
        os.makedirs(full)
        mounted = subprocess.run(["mount", "-t", "tmpfs", "-o", "size=64k", "tmpfs", full],
                                 capture_output=True, text=True)
        if mounted.returncode != 0:
            self.skipTest("cannot mount a tmpfs: " + mounted.stderr.strip())
        try:
            run = self.export("--rate=0", "--format=csv", "-o", os.path.join(full, "friends.csv"), *self.MEMBERS)
            left = os.listdir(full)
        finally:
            subprocess.run(["umount", full], check=True)
        self.assertEqual((run.returncode, run.stdout), (1, b""), run)
        self.assertTrue(run.stderr.endswith("Stream write error.\n5 members: 0 saved, 5 failed\n"), run)
        self.assertEqual(left, [], "a table or its hidden file stayed on the full disk")

    def test_a_path_of_another_extension_is_still_a_folder_and_history_goes_along(self):
        history = os.path.join(self.workdir, "history.sqlite")
        run = self.export("--rate=0", "--format=csv", "--history=" + history, "-o", "lists.jsonl", "100000001",
                          "100000002")
        self.assertEqual(run.returncode, 0, run)
        self.assertEqual(sorted(self.folder(os.path.join(self.workdir, "lists.jsonl"))),
                         ["100000001.csv", "100000002.csv"])
        run = self.export("--rate=0", "--format=csv", "--history=" + history, "-o", "all.csv", "100000001",
                          "100000002")
        self.assertEqual(run.returncode, 0, run)
        shown = subprocess.run([os.path.join(BUILD_DIR, "vkfriends-history"), "--db=" + history, "list",
                                "100000002"], capture_output=True, env=self.environment(), cwd=self.workdir)
        self.seen.append(shown.stdout)
        self.assertEqual((shown.returncode, shown.stdout), (0, LISTS["100000002"]), shown)


class Splitting(Exporter):
    """A stand-in that refuses an execute answer past a size, as the service does with error 13."""

    MEMBERS = [str(100000201 + n) for n in range(25)]
    FRIENDS = 50

    @classmethod
    def server_args(cls, classdir):
        replies = os.path.join(classdir, "replies")
        shutil.copytree(os.path.join(SOURCE_DIR, "data", "sample-replies"), replies)
        for member in cls.MEMBERS:
            with open(os.path.join(replies, member + ".friends"), "w") as f:
                f.write(str(cls.FRIENDS))
        # Room for the answer for six members, not for seven.
        friends = [{"id": i, "first_name": first, "last_name": last} for i, first, last in made_up_friends(cls.FRIENDS)]

        def answer(members):
            body = {"response": [{"id": int(member), "offset": 0, "friends": {"count": cls.FRIENDS, "items": friends}}
                                 for member in cls.MEMBERS[:members]]}
            return len(json.dumps(body, ensure_ascii=False, separators=(",", ":")).encode())

        return ["--replies", replies, "--max-execute-bytes", str((answer(6) + answer(7)) // 2)]

    def test_a_batch_too_large_for_one_answer_is_asked_for_in_halves(self):
        run = self.export("--rate=0", "-o", self.out, *self.MEMBERS)
        self.assertEqual(run.returncode, 0, run)
        self.assertEqual(self.folder(), {m + ".txt": lines_of(made_up_friends(self.FRIENDS)) for m in self.MEMBERS})
        # 25 refused, 13 refused, 7 refused, 4 and 3 answered, the other 6 of the 13 answered; 12 refused, 6 and 6.
        batches = [what[len("execute:"):].split(",") for what in self.requests_made()]
        self.assertEqual([len(b) for b in batches], [25, 13, 7, 4, 3, 6, 12, 6, 6])
        self.assertEqual(batches[3] + batches[4] + batches[5] + batches[7] + batches[8], self.MEMBERS)
        self.assertEqual(run.stderr.splitlines()[-1], "25 members: 25 saved, 0 failed")


class RateLimited(Exporter):
    """A stand-in that refuses with error 6 a request that comes within a second of the one before, as the
    service does past its limit."""

    @classmethod
    def server_args(cls, classdir):
        return ["--rate-limit", "1"]

    def setUp(self):
        super().setUp()
        time.sleep(1.1)  # nothing of an earlier test counts any more

    def test_a_request_past_the_limit_is_refused_and_sent_again_a_second_later(self):
        run = self.export("--rate=0", "--batch=1", "-o", self.out, "100000001", "100000002")
        self.assertEqual(run.returncode, 0, run)
        self.expect_lists(["100000001", "100000002"])
        events = self.events()
        self.assertEqual([what for _, _, what in events], ["100000001", "100000002", "100000002"])
        self.assertGreaterEqual(events[2][0] - events[1][0], 0.99, events)

    def test_at_the_rate_no_request_is_refused_though_the_first_reaches_the_server_late(self):
        # The first request opens the connection, so it reaches the server later after its start than the
        # others: spaced from starts alone, the second would come less than a second after it.
        run = self.export("--rate=1", "--batch=1", "-o", self.out, "100000001", "100000002", "100000061")
        self.assertEqual(run.returncode, 0, run)
        self.assertEqual(self.asked(), ["100000001", "100000002", "100000061"])


class Hostile(Exporter):
    def test_names_that_would_forge_lines_stay_one_line_per_friend(self):
        run = self.export("100000067")
        self.assertEqual((run.returncode, run.stdout), (0, LISTS["100000067"]), run)
        run = self.export("--rate=0", "-o", self.out, "100000067", "100000001")
        self.assertEqual(run.returncode, 0, run)
        self.expect_lists(["100000067", "100000001"])

    def test_forged_names_are_one_row_each_in_csv_and_json_lines(self):
        names = [["Line Break 2 Fake https://vk.com/id2 X", "b "], ["Tab Nul ", "Next Line 31m"]]
        run = self.export("--format=csv", "100000067")
        self.assertEqual(run.returncode, 0, run)
        self.assertEqual(run.stdout.count(b"\r\n"), 3, run.stdout)
        rows = list(csv.reader(io.StringIO(run.stdout.decode(), newline="")))
        self.assertEqual([row[1:3] for row in rows[1:]], names)
        run = self.export("--format=jsonl", "100000067")
        self.assertEqual(run.returncode, 0, run)
        lines = run.stdout.decode().split("\n")
        self.assertEqual(lines[-1], "")
        self.assertEqual([[json.loads(line)["first_name"], json.loads(line)["last_name"]] for line in lines[:-1]], names)

    def test_half_a_surrogate_pair_in_a_name_fails_nothing(self):
        # The name keeps the rest of its letters, its list is saved, and so are the others of its batch.
        run = self.export("--rate=0", "-o", self.out, "100000001", "100000069", "100000002")
        self.assertEqual(run.returncode, 0, run)
        self.assertEqual(self.requests_made(), ["execute:100000001,100000069,100000002"])
        self.expect_lists(["100000001", "100000069", "100000002"])
        # Asked alone, with the window's request, it reads the same.
        run = self.export("100000069")
        self.assertEqual((run.returncode, run.stdout), (0, LISTS["100000069"]), run)

    def test_a_status_line_with_nul_and_c1_is_shown_whole_and_harmless(self):
        run = self.export("--rate=0", "--batch=1", "-o", self.out, "100000068", "100000001")
        self.assertEqual(run.returncode, 1, run)
        self.assertEqual(run.stderr, "100000068: HTTP/1.1 500 Bad?Stuff ?31m.\n[2/2] 100000001: 3 friends\n"
                                     "2 members: 1 saved, 1 failed\n")

    def closed(self, *descriptors):
        """For subprocess: closes the given standard descriptors in the child before the program starts."""
        return lambda: [os.close(fd) for fd in descriptors]

    def test_closed_standard_output_fails_the_member_and_never_takes_the_list(self):
        proc = subprocess.run([PROGRAM, "100000001"], capture_output=False, stderr=subprocess.PIPE,
                              env=self.environment(), cwd=self.workdir, timeout=120, preexec_fn=self.closed(1))
        self.seen.append(proc.stderr)
        self.assertEqual(proc.returncode, 1, proc)
        self.assertEqual(proc.stderr.decode(), "100000001: Could not write to standard output: Bad file descriptor.\n"
                                               "1 member: 0 saved, 1 failed\n")

    def test_all_three_closed_the_lists_and_the_connection_stay_clean(self):
        proc = subprocess.run([PROGRAM, "--rate=0", "--batch=1", "-o", self.out, "100000001", "100000002"],
                              env=self.environment(), cwd=self.workdir, timeout=120, preexec_fn=self.closed(0, 1, 2))
        self.assertEqual(proc.returncode, 0, proc)
        self.expect_lists(["100000001", "100000002"])
        # Progress text written into the TLS connection would have broken the second request.
        self.assertEqual(self.asked(), ["100000001", "100000002"])
        self.assertEqual(len({connection for _, connection, _ in self.events()}), 1, self.events())

    def test_an_id_list_that_starts_with_a_byte_order_mark(self):
        run = self.export("--rate=0", "-i", "-", "-o", self.out, stdin=b"\xef\xbb\xbf100000001\r\n100000002\r\n")
        self.assertEqual(run.returncode, 0, run)
        self.expect_lists(["100000001", "100000002"])

    def test_an_output_folder_that_cannot_be_written_is_refused_before_anything_is_sent(self):
        os.makedirs(self.out)
        mounted = subprocess.run(["mount", "-t", "tmpfs", "-o", "ro,size=64k", "tmpfs", self.out],
                                 capture_output=True, text=True)
        if mounted.returncode != 0:
            self.skipTest("cannot mount a read-only tmpfs: " + mounted.stderr.strip())
        try:
            run = self.export("--rate=0", "-o", self.out, "100000001", "100000002")
        finally:
            subprocess.run(["umount", self.out], check=True)
        self.assertEqual((run.returncode, run.stdout), (1, b""), run)
        self.assertEqual(run.stderr, 'vkfriends-export: Unable to write to folder "%s": Read-only file system.\n'
                         % self.out)
        self.assertEqual(self.requests(), "", "a request went out before the folder was found unwritable")

    def test_a_dangling_link_as_the_output_folder_gets_its_target_made(self):
        link = os.path.join(self.workdir, "dlink")
        os.symlink("made/here", link)
        run = self.export("--rate=0", "-o", link, "100000001", "100000002")
        self.assertEqual(run.returncode, 0, run)
        self.assertTrue(os.path.islink(link))
        self.expect_lists(["100000001", "100000002"], os.path.join(self.workdir, "made", "here"))


class UnaskedReplies(Exporter):
    """A stand-in that sends on the kept connection what nobody asked for (see its `hostile` file): each reply
    twice, at once or 50 ms later; its first reply again, unasked; or every answer one request late. As fast
    as it goes or at a rate, no file ever holds another member's list: each member gets its own, or fails
    with a sentence that says whose list came in its place, and none is asked for more than twice."""

    MEMBERS = [str(100000301 + n) for n in range(150)]
    MODES = ["repeat", "repeat-later", "unasked", "shifted"]

    @classmethod
    def server_args(cls, classdir):
        cls.replies = os.path.join(classdir, "replies")
        shutil.copytree(os.path.join(SOURCE_DIR, "data", "sample-replies"), cls.replies)
        for member in cls.MEMBERS:
            with open(os.path.join(cls.replies, member + ".json"), "w") as f:
                json.dump({"response": {"count": 2, "items": cls.friends(member)}}, f)
        return ["--replies", cls.replies]

    @staticmethod
    def friends(member):
        """Each member's two friends are its own: their ids and names carry its id."""
        return [{"id": int(member) * 10 + k, "first_name": "Of" + member, "last_name": str(k)} for k in (1, 2)]

    def own_list(self, member):
        return "".join(f"{f['id']} {f['first_name']} {f['last_name']} https://vk.com/id{f['id']}\n"
                       for f in self.friends(member)).encode()

    def hostile_run(self, mode, rate):
        """Runs the exporter for every member against the stand-in misbehaving as `mode` says, checks that no
        file holds another member's list, and returns the members saved."""
        hostile = os.path.join(self.replies, "hostile")
        with open(hostile, "w") as f:
            f.write(mode)
        before = len(self.events())
        try:
            run = self.export("--rate", str(rate), "-o", os.path.join(self.out, mode), *self.MEMBERS)
        finally:
            os.unlink(hostile)
        files = self.folder(os.path.join(self.out, mode)) or {}
        for name, text in files.items():
            self.assertEqual(text, self.own_list(name[:-len(".txt")]), name)
        saved = [m for m in self.MEMBERS if m + ".txt" in files]
        failures = dict(re.fullmatch(r"(\d+): (.*)", line).groups() for line in run.stderr.splitlines()
                        if re.fullmatch(r"\d+: .*", line))
        for member in self.MEMBERS:
            if member not in saved:
                self.assertRegex(failures.get(member, ""), r"^The reply from VK holds the list of member \d+ where "
                                 r"the list of member " + member + r" was asked for\.$")
        self.assertEqual(run.returncode, 0 if len(saved) == len(self.MEMBERS) else 1, run)
        self.assertEqual(run.stderr.splitlines()[-1],
                         f"150 members: {len(saved)} saved, {len(self.MEMBERS) - len(saved)} failed", run)
        asked = {}
        for _, _, what in self.events()[before:]:
            for member in what[len("execute:"):].split(","):
                asked[member] = asked.get(member, 0) + 1
        # The stand-in logs a request as it answers it: the last one taken for a reply it did not get may not
        # be logged yet, but none is logged more often than it was asked.
        self.assertLessEqual(set(asked), set(self.MEMBERS))
        self.assertLessEqual(max(asked.values()), 2, asked)
        return saved

    def test_as_fast_as_it_goes_no_file_holds_another_members_list(self):
        for mode in self.MODES:
            with self.subTest(mode):
                saved = self.hostile_run(mode, 0)
                if mode == "shifted":
                    # The first batch is answered; every later one gets the answer to the one before.
                    self.assertEqual(saved, self.MEMBERS[:25])

    def test_at_a_rate_every_list_is_saved_and_none_under_another_name(self):
        # What came between two requests is seen before the next goes out, and ends that connection.
        for mode in self.MODES:
            with self.subTest(mode):
                saved = self.hostile_run(mode, 3)
                self.assertEqual(saved, self.MEMBERS[:25] if mode == "shifted" else self.MEMBERS)


def marked_block(path, marker):
    """The text between `marker` and `/marker` in a document, without its fence lines: in markdown the
    markers are HTML comments around a fenced block, in a man page roff comments around .EX/.EE."""
    with open(path, encoding="utf-8") as f:
        text = f.read()
    start, end = (r"^(?:<!-- |\.\\\" )" + re.escape(name) + r"(?=[\s:]|$)" for name in (marker, "/" + marker))
    m = re.search(start + r".*?\n(.*?)" + end, text, re.M | re.S)
    if m is None:
        raise AssertionError(f"no block marked {marker} in {path}")
    lines = [line for line in m[1].splitlines() if not re.fullmatch(r"```\w*|\.(?:RS|RE|PP|EX|EE)", line)]
    return "\n".join(lines) + "\n"


def roff_text(text):
    """What a man page's example lines read as: roff's escapes for the minus sign and the backslash."""
    return text.replace("\\-", "-").replace("\\e", "\\")


def crontab_entries(text):
    """(environment, command) for each job of a crontab, as cron reads it: NAME=value lines set a variable
    for the jobs below them; in a command an unescaped % ends the command (the rest goes to standard input,
    none of our lines has any) and \\% stands for %."""
    environment, jobs = {}, []
    for line in text.splitlines():
        if not line.strip() or line.lstrip().startswith("#"):
            continue
        assignment = re.fullmatch(r"\s*([A-Za-z_][A-Za-z0-9_]*)\s*=\s*(.*)", line)
        if assignment:
            environment[assignment[1]] = assignment[2]
            continue
        command = line.split(None, 5)[5]
        plain, i = "", 0
        while i < len(command):
            if command.startswith("\\%", i):
                plain, i = plain + "%", i + 2
            elif command[i] == "%":
                break
            else:
                plain, i = plain + command[i], i + 1
        jobs.append((dict(environment), plain))
    return jobs


class Nightly(Exporter):
    """The README's nightly recipe and the man page's crontab lines, run as cron runs them: the build tree
    installed with `cmake --install` under a prefix that this test's private mount namespace shows at
    /usr/local, the job started with cron's environment alone (PATH=/usr/bin:/bin, HOME, LOGNAME,
    SHELL=/bin/sh) and the token in the token file of that HOME."""

    CRON_PATH = "/usr/bin:/bin"
    README = os.path.join(SOURCE_DIR, "README.md")
    CHANGING = "100000301"  # a member whose list this class changes between two nights

    @classmethod
    def server_args(cls, classdir):
        cls.replies = os.path.join(classdir, "replies")
        shutil.copytree(os.path.join(SOURCE_DIR, "data", "sample-replies"), cls.replies)
        return ["--replies", cls.replies]

    @classmethod
    def setUpClass(cls):
        super().setUpClass()
        try:
            # A bind mount outside a private mount namespace would change the machine: refuse.
            if os.environ.get("VKF_E2E_IN_NAMESPACE") != "1":
                raise AssertionError("the install must be mounted inside the test's private namespace")
            cls.prefix = os.path.join(cls.classdir, "root", "usr", "local")
            installed = subprocess.run([cmake_command(), "--install", BUILD_DIR, "--prefix", cls.prefix],
                                       capture_output=True, text=True)
            if installed.returncode != 0:
                raise AssertionError("cmake --install failed:\n" + installed.stdout + installed.stderr)
            os.makedirs("/usr/local", exist_ok=True)
            harness.bind_mount(cls.prefix, "/usr/local")
        except BaseException:
            super().tearDownClass()
            raise

    @classmethod
    def tearDownClass(cls):
        subprocess.run(["umount", "/usr/local"], capture_output=True)
        super().tearDownClass()

    def setUp(self):
        super().setUp()
        if subprocess.run(["env", "-i", "PATH=" + self.CRON_PATH, "/bin/sh", "-c", "command -v vkfriends-export"],
                          capture_output=True).returncode == 0:
            self.skipTest("a vkfriends-export in " + self.CRON_PATH + " (the Debian package?) would answer in place "
                          "of the one under test")
        self.assertTrue(os.path.samefile("/usr/local/bin/vkfriends-export",
                                         os.path.join(self.prefix, "bin", "vkfriends-export")))
        # The token where cron's job finds it: the token file of the job's HOME, private.
        folder = os.path.join(self.workdir, ".config", "vkfriends")
        os.makedirs(folder)
        descriptor = os.open(os.path.join(folder, "access_token"), os.O_WRONLY | os.O_CREAT | os.O_EXCL, 0o600)
        with os.fdopen(descriptor, "w") as f:
            f.write(TOKEN + "\n")

    def files_written(self):
        for path in super().files_written():
            if not os.path.relpath(path, self.workdir).startswith(".config" + os.sep):
                yield path

    def cron(self, command, environment=None):
        """`command` as cron runs a job: /bin/sh -c with cron's environment and nothing else."""
        cron_environment = {"PATH": self.CRON_PATH, "HOME": self.workdir, "LOGNAME": pwd.getpwuid(os.getuid()).pw_name, "SHELL": "/bin/sh"}
        cron_environment.update(environment or {})
        proc = subprocess.run(["env", "-i"] + [f"{k}={v}" for k, v in cron_environment.items()] +
                              ["/bin/sh", "-c", command], capture_output=True, cwd=self.workdir, timeout=120)
        self.seen += [proc.stdout, proc.stderr]
        return Run(proc.returncode, proc.stdout, proc.stderr)

    def today(self):
        return self.cron("date +%F").stdout.decode().strip()

    def install_script(self, marker, name):
        path = os.path.join(self.workdir, "bin", name)
        os.makedirs(os.path.dirname(path), exist_ok=True)
        with open(path, "w") as f:
            f.write(marked_block(self.README, marker))
        os.chmod(path, 0o755)

    def members(self, *ids):
        with open(os.path.join(self.workdir, "members.txt"), "w") as f:
            f.write("# the nightly members\n" + "".join(m + "\n" for m in ids))

    def run_crontab(self, marker, document=None, convert=lambda text: text):
        """Every job of the crontab block `marker`, in order; the runs."""
        jobs = crontab_entries(convert(marked_block(document or self.README, marker)))
        self.assertTrue(jobs, "no job in the crontab block " + marker)
        return [self.cron(command, environment) for environment, command in jobs]

    def nightly_folder(self, before, after):
        for day in (before, after):
            path = os.path.join(self.workdir, "friends", day)
            if os.path.isdir(path):
                return path
        self.fail("no folder of the day under " + os.path.join(self.workdir, "friends"))

    def test_cron_alone_does_not_find_the_program(self):
        # What the recipe is there for: the bare command under cron's PATH.
        run = self.cron("vkfriends-export -q -i \"$HOME/members.txt\" -o \"$HOME/friends\"")
        self.assertEqual(run.returncode, 127, run)
        self.assertIn("not found", run.stderr)

    def test_the_readme_nightly_script_saves_every_list_under_crons_path(self):
        self.install_script("nightly-friends", "nightly-friends")
        self.members("100000001", "100000002", "100000061")
        before = self.today()
        (run,) = self.run_crontab("crontab")
        after = self.today()
        # -q: nothing printed, so cron mails nothing on a good night.
        self.assertEqual((run.returncode, run.stdout, run.stderr), (0, b"", ""), run)
        self.expect_lists(["100000001", "100000002", "100000061"], self.nightly_folder(before, after))
        self.assertEqual(self.asked(), ["100000001", "100000002", "100000061"])

    def test_a_failed_member_is_all_cron_mails_and_the_others_are_saved(self):
        self.install_script("nightly-friends", "nightly-friends")
        self.members("100000001", "100000009", "100000002")
        before = self.today()
        (run,) = self.run_crontab("crontab")
        after = self.today()
        self.assertEqual((run.returncode, run.stdout, run.stderr), (1, b"", "100000009: " + PRIVATE + "\n"), run)
        self.expect_lists(["100000001", "100000002"], self.nightly_folder(before, after))

    def test_the_nightly_run_with_a_history_mails_what_changed(self):
        self.install_script("nightly-friends-history", "nightly-friends")
        self.install_script("friends-changed", "friends-changed")
        self.members(self.CHANGING)
        reply = os.path.join(self.replies, self.CHANGING + ".json")

        def serve(*friends):
            items = [{"id": i, "first_name": first, "last_name": last} for i, first, last in friends]
            with open(reply, "w") as f:
                json.dump({"response": {"count": len(items), "items": items}}, f, ensure_ascii=False)

        serve((100003011, "Иван", "Петров"), (100003012, "Мария", "Смирнова"))
        nightly, changed = self.run_crontab("crontab-history")
        self.assertEqual((nightly.returncode, nightly.stderr), (0, ""), nightly)
        # A member's first list starts its history: no change to mail.
        self.assertEqual((changed.returncode, changed.stdout, changed.stderr), (0, b"", ""), changed)
        self.assertTrue(os.path.isfile(os.path.join(self.workdir, ".local", "share", "vkfriends", "history.sqlite")))

        time.sleep(1.1)  # the next night's list is read at a later second
        serve((100003011, "Иван", "Петров"), (100003013, "Ольга", "Иванова"))
        nightly, changed = self.run_crontab("crontab-history")
        self.assertEqual((nightly.returncode, nightly.stderr), (0, ""), nightly)
        self.assertEqual((changed.returncode, changed.stderr), (0, ""), changed)
        self.assertRegex(changed.stdout.decode(),
                         r"^\S+Z 100000301 - 100003012 Мария Смирнова https://vk\.com/id100003012\n"
                         r"\S+Z 100000301 \+ 100003013 Ольга Иванова https://vk\.com/id100003013\n$")

    def test_the_man_pages_crontab_lines_save_every_list_under_crons_path(self):
        self.members("100000001", "100000002")
        before = self.today()
        (run,) = self.run_crontab("crontab", os.path.join(SOURCE_DIR, "data", "vkfriends-export.1.in"), roff_text)
        after = self.today()
        self.assertEqual((run.returncode, run.stdout, run.stderr), (0, b"", ""), run)
        self.expect_lists(["100000001", "100000002"], self.nightly_folder(before, after))


def cmake_command():
    """The cmake that configured the build tree."""
    with open(os.path.join(BUILD_DIR, "CMakeCache.txt")) as f:
        return re.search(r"^CMAKE_COMMAND:INTERNAL=(.*)$", f.read(), re.M)[1]


class Linking(unittest.TestCase):
    """Needs no namespace: the program must run where there is no display and no GTK."""

    def test_the_program_does_not_link_the_toolkit(self):
        needed = subprocess.run(["readelf", "-d", PROGRAM], capture_output=True, text=True, check=True).stdout
        names = re.findall(r"\(NEEDED\)\s+Shared library: \[(.*)\]", needed)
        self.assertIn("libglib-2.0.so.0", names)  # the check reads the right table
        resolved = subprocess.run(["ldd", PROGRAM], capture_output=True, text=True, check=True).stdout
        for text in names + resolved.splitlines():
            self.assertNotRegex(text, r"libgtk|libgdk|libX11|libcairo|libpango|libatk")


def project_version():
    with open(os.path.join(SOURCE_DIR, "CMakeLists.txt")) as f:
        return re.search(r"project\(vkfriends VERSION (\S+)", f.read())[1]


VERSION = project_version()

if __name__ == "__main__":
    groups = sys.argv[3:]
    if groups != ["Linking"]:
        harness.enter_private_namespace()
    unittest.main(argv=[sys.argv[0]] + groups, verbosity=2)
