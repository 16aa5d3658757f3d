"""End-to-end: the real program, under Xvfb, in a private network namespace where api.vk.com is the
stand-in server on 127.0.0.1:443, driven through its accessibility tree.

    e2e_test.py BUILD_DIR SOURCE_DIR [unittest arguments]
"""

import os
import sys
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import harness  # noqa: E402

BUILD_DIR, SOURCE_DIR = os.path.abspath(sys.argv[1]), os.path.abspath(sys.argv[2])
TAIL = "\n\nPress OK to ignore and risk data corruption.\nPress Abort to kill the program."


class Session(unittest.TestCase):
    """One namespace, desktop, stand-in server and program for all the tests of a class."""

    @classmethod
    def setUpClass(cls):
        cls.workdir = harness.make_workdir()
        cls.procs = harness.Processes()
        try:
            cls.api = harness.ApiStandIn(cls.procs, BUILD_DIR, SOURCE_DIR, cls.workdir)
            cls.desktop = harness.Desktop(cls.procs, cls.workdir)
            cls.app = harness.App(cls.procs, cls.desktop, BUILD_DIR, cls.workdir)
        except BaseException:
            cls.procs.stop_all()
            raise

    @classmethod
    def tearDownClass(cls):
        try:
            leaked = harness.TOKEN in cls.app.output_text()
        finally:
            cls.procs.stop_all()
            harness.remove_workdir(cls.workdir)
        assert not leaked, "the access token reached the program's output or debug log"

    def search(self, member_id):
        self.app.set_id(member_id)
        self.app.press("Найти")

    def expect_error(self, message):
        dialog, text = self.app.error_dialog_text()
        self.assertEqual(text, message + TAIL)
        self.assertNotIn(harness.TOKEN, text)
        self.app.press("OK", dialog)
        self.app.error_dialog_gone()


class Search(Session):
    def test_three_friends_then_failures_keep_the_label(self):
        self.search("100000001")
        self.app.wait_label("Найдено 3 друзей")

        self.search("100000003")
        self.expect_error("HTTP/1.1 500 Internal Server Error.")
        self.assertEqual(self.app.count_label(), "Найдено 3 друзей")

        self.search("100000004")
        _, text = self.app.error_dialog_text()
        self.assertRegex(text, r"^(Error at line \d+, Pos \d+:|Invalid character at line \d+, pos \d+: )")
        self.expect_error(text[: -len(TAIL)])
        self.assertEqual(self.app.count_label(), "Найдено 3 друзей")

        # After an error and OK, the next search goes through.
        self.search("100000002")
        self.app.wait_label("Найдено 7 друзей")

    def test_the_service_refusal_reaches_the_dialog(self):
        self.search("100000009")
        self.expect_error("VK API error 30: This profile is private.")

    def test_request_bytes_and_typed_input_stay_one_parameter(self):
        self.search("1&v=1")
        self.expect_error("VK API error 30: This profile is private.")
        requests = self.api.requests()
        expected = ("GET /method/friends.get?user_id=1%26v%3D1&fields=name&access_token=" + harness.TOKEN
                    + "&v=5.130 HTTP/1.1\r\n"
                    "Host: api.vk.com\r\n"
                    "Accept: text/html,application/xhtml+xml,application/xml;q=0.9,*/*;q=0.8\r\n"
                    "User-Agent: Mozilla/3.0 (compatible; Indy Library)\r\n"
                    "\r\n")
        self.assertIn(expected, requests)


class NoToken(unittest.TestCase):
    """Without a token the search fails before any connection, naming the ways to set one."""

    def test_no_token_fails_before_connecting(self):
        workdir = harness.make_workdir()
        procs = harness.Processes()
        try:
            api = harness.ApiStandIn(procs, BUILD_DIR, SOURCE_DIR, workdir)
            desktop = harness.Desktop(procs, workdir)
            app = harness.App(procs, desktop, BUILD_DIR, workdir, token=None)
            app.set_id("100000001")
            app.press("Найти")
            dialog, text = app.error_dialog_text()
            for way in ("VK_ACCESS_TOKEN", "secret-tool", "access_token"):
                self.assertIn(way, text)
            app.press("OK", dialog)
            app.error_dialog_gone()
            self.assertEqual(app.count_label(), "Найдено 0 друзей")
            self.assertEqual(api.requests(), "")
        finally:
            procs.stop_all()
            harness.remove_workdir(workdir)


if __name__ == "__main__":
    harness.enter_private_namespace()
    unittest.main(argv=[sys.argv[0]] + sys.argv[3:], verbosity=2)
