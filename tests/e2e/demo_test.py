"""The headless offline demo, run as a user would run it: it must search, save, and leave a real
picture of the window behind.

    demo_test.py BUILD_DIR SOURCE_DIR
"""

import os
import shutil
import struct
import subprocess
import sys
import tempfile
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
import demo  # noqa: E402

BUILD_DIR, SOURCE_DIR = os.path.abspath(sys.argv[1]), os.path.abspath(sys.argv[2])
PNG_SIGNATURE = b"\x89PNG\r\n\x1a\n"
FRIENDS = ("100000011 Иван Петров https://vk.com/id100000011\n"
           "100000012 Мария Смирнова https://vk.com/id100000012\n"
           "100000013 Алексей Кузнецов https://vk.com/id100000013\n").encode()


def png_size(data):
    """Width and height from the IHDR chunk, which a PNG must carry first."""
    length, kind, width, height = struct.unpack(">I4sII", data[8:24])
    if length != 13 or kind != b"IHDR":
        raise AssertionError("no IHDR chunk first")
    return width, height


class HeadlessDemo(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.folder = tempfile.mkdtemp(prefix="vkf-demo-test-")
        cls.picture = os.path.join(cls.folder, "pictures", "window.png")
        cls.saved = os.path.join(cls.folder, "friends.txt")
        env = dict(os.environ)
        env.pop("DISPLAY", None)  # headless even where the test runner has a display
        cls.finished = subprocess.run(
            [sys.executable, "-W", "ignore", os.path.join(HERE, "demo.py"), BUILD_DIR, SOURCE_DIR,
             "--screenshot", cls.picture, "--save-to", cls.saved],
            env=env, capture_output=True, timeout=240, cwd=cls.folder)
        cls.output = (cls.finished.stdout + cls.finished.stderr).decode("utf-8", "replace")

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.folder, ignore_errors=True)

    def setUp(self):
        if self.finished.returncode == 77:
            self.skipTest(self.output.strip())

    def test_it_ends_well_and_says_what_it_did(self):
        self.assertEqual(self.finished.returncode, 0, self.output)
        self.assertIn("the label reads: Найдено 3 друзей", self.output)
        self.assertIn("Saved 3 lines to " + self.saved, self.output)
        for line in FRIENDS.decode().splitlines():
            self.assertIn("  " + line + "\n", self.output)
        self.assertNotIn(demo.FAKE_TOKEN, self.output)

    def test_the_saved_file_holds_the_three_friends(self):
        with open(self.saved, "rb") as f:
            self.assertEqual(f.read(), FRIENDS)

    def test_the_picture_is_a_png_of_the_window(self):
        with open(self.picture, "rb") as f:
            data = f.read()
        self.assertEqual(data[:8], PNG_SIGNATURE)
        width, height = png_size(data)
        # The window alone: wider and taller than its controls, far smaller than the 1024x768 screen.
        self.assertTrue(150 <= width <= 800 and 100 <= height <= 600, (width, height))
        self.assertGreater(len(data), 1000)
        # Drawn, not a blank rectangle: text and buttons bring many colours.
        colours = subprocess.run(["identify", "-format", "%k", self.picture], capture_output=True, text=True,
                                 check=True).stdout
        self.assertGreater(int(colours), 8)
        # Nothing but what was asked for lands in the folder the demo ran in.
        self.assertEqual(sorted(os.listdir(self.folder)), ["friends.txt", "pictures"])


class CliDemo(unittest.TestCase):
    """scripts/demo --cli: vkfriends-export against the same stand-in, in its three formats."""

    def demo(self, *ids):
        env = dict(os.environ)
        env.pop("DISPLAY", None)
        folder = tempfile.mkdtemp(prefix="vkf-demo-test-")
        self.addCleanup(shutil.rmtree, folder, ignore_errors=True)
        finished = subprocess.run([sys.executable, "-W", "ignore", os.path.join(HERE, "demo.py"), BUILD_DIR, SOURCE_DIR,
                                   "--cli", *ids], env=env, capture_output=True, timeout=240, cwd=folder)
        output = (finished.stdout + finished.stderr).decode("utf-8", "replace")
        if finished.returncode == 77:
            self.skipTest(output.strip())
        self.assertNotIn(demo.FAKE_TOKEN, output)
        # Nothing lands in the folder the demo ran in.
        self.assertEqual(os.listdir(folder), [])
        return finished.returncode, output

    def test_the_samples_in_each_format_a_private_one_failing(self):
        code, output = self.demo()
        self.assertEqual(code, 0, output)
        for form, extension in (("lines", "txt"), ("csv", "csv"), ("jsonl", "jsonl")):
            self.assertIn("$ vkfriends-export --format=%s -o $DEMO/lists-%s -- 100000001 100000066 100000070 100000009\n"
                          % (form, form), output)
            # The private member gets no file; the others one each, the long list whole.
            for member in ("100000001", "100000066", "100000070"):
                self.assertIn("$DEMO/lists-%s/%s.%s, " % (form, member, extension), output)
            self.assertNotIn("100000009." + extension, output)
        self.assertEqual(output.count("100000009: VK API error 30: This profile is private.\n"), 3, output)
        self.assertEqual(output.count("4 members: 3 saved, 1 failed\n"), 3, output)
        self.assertIn("$DEMO/lists-lines/100000001.txt, 3 lines:\n" +
                      "".join("    " + line + "\n" for line in FRIENDS.decode().splitlines()), output)
        self.assertIn("$DEMO/lists-csv/100000001.csv, 4 lines:\n    id,first_name,last_name,link\n", output)
        self.assertIn("$DEMO/lists-lines/100000070.txt, 7000 lines:\n", output)
        self.assertIn("$DEMO/lists-jsonl/100000001.jsonl, 3 lines:\n"
                      '    {"id":100000011,"first_name":"Иван","last_name":"Петров","link":"https://vk.com/id100000011"}\n',
                      output)
        self.assertIn("Ids to try (scripts/demo --cli ID...):", output)

    def test_the_ids_given_replace_the_samples(self):
        code, output = self.demo("100000002")
        self.assertEqual(code, 0, output)
        self.assertIn("$ vkfriends-export --format=csv -o $DEMO/lists-csv -- 100000002\n", output)
        self.assertRegex(output, r"\n  1 members?: 1 saved, 0 failed\n")
        self.assertNotIn("100000001", output.split("Ids to try")[0])


class ReportDemo(unittest.TestCase):
    """scripts/demo --report: a week of nightly runs, the report of it and its picture."""

    def test_a_week_recorded_and_its_report_with_a_picture(self):
        env = dict(os.environ)
        env.pop("DISPLAY", None)
        folder = tempfile.mkdtemp(prefix="vkf-demo-test-")
        self.addCleanup(shutil.rmtree, folder, ignore_errors=True)
        page, picture = os.path.join(folder, "week", "report.html"), os.path.join(folder, "week", "report.png")
        finished = subprocess.run([sys.executable, "-W", "ignore", os.path.join(HERE, "demo.py"), BUILD_DIR,
                                   SOURCE_DIR, "--report", "--report-to", page, "--screenshot", picture],
                                  env=env, capture_output=True, timeout=280, cwd=folder)
        output = (finished.stdout + finished.stderr).decode("utf-8", "replace")
        if finished.returncode == 77:
            self.skipTest(output.strip())
        self.assertEqual(finished.returncode, 0, output)
        self.assertNotIn(demo.FAKE_TOKEN, output)
        self.assertEqual(output.count(" members asked in "), 7, output)
        self.assertIn("100000302: VK API error 30: This profile is private.", output)
        self.assertIn("The report: " + page, output)
        self.assertEqual(sorted(os.listdir(folder)), ["week"])
        self.assertEqual(sorted(os.listdir(os.path.join(folder, "week"))), ["report.html", "report.png"])
        with open(page, encoding="utf-8") as f:
            text = f.read()
        self.assertIn("<dt>Members</dt><dd>11</dd>", text)
        self.assertIn("<dt>Nights recorded</dt><dd>7</dd>", text)
        self.assertIn("<dt>Friends who became deleted or banned</dt><dd>1</dd>", text)
        # The list not read on the fourth night breaks its line there.
        row = text[text.index('<tr><td><a href="https://vk.com/id100000302">'):]
        self.assertEqual(row[:row.index("</tr>")].count("M"), 2)
        with open(picture, "rb") as f:
            self.assertEqual(f.read(8), PNG_SIGNATURE)
        colours = subprocess.run(["identify", "-format", "%k", picture], capture_output=True, text=True,
                                 check=True).stdout
        self.assertGreater(int(colours), 100)


if __name__ == "__main__":
    unittest.main(argv=[sys.argv[0]], verbosity=2)
