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


if __name__ == "__main__":
    unittest.main(argv=[sys.argv[0]], verbosity=2)
