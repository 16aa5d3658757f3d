"""End-to-end: the real program, under Xvfb, in a private network namespace where api.vk.com is the
stand-in server on 127.0.0.1:443, driven through its accessibility tree.

    e2e_test.py BUILD_DIR SOURCE_DIR [unittest arguments]
"""

import fcntl
import os
import subprocess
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

    def test_a_status_line_with_nul_and_c1_is_shown_whole(self):
        self.search("100000068")
        self.expect_error("HTTP/1.1 500 Bad?Stuff ?31m.")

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


class Save(Session):
    FRIENDS = ("100000011 Иван Петров https://vk.com/id100000011\n"
               "100000012 Мария Смирнова https://vk.com/id100000012\n"
               "100000013 Алексей Кузнецов https://vk.com/id100000013\n").encode()

    def save_dialog(self):
        self.app.press("Сохранить")
        dialog = self.app.dialog("Save file as")
        name = wait_for_text(self.app, dialog)
        return dialog, name

    def test_save_replace_and_cancel(self):
        self.search("100000001")
        self.app.wait_label("Найдено 3 друзей")
        folder = os.path.join(self.workdir, "saved")
        os.mkdir(folder)
        target = os.path.join(folder, "friends")

        # A name without an extension is used as typed.
        dialog, name = self.save_dialog()
        # One filter, "Text", and no entry for all files.
        filters = self.app.find(dialog, self.app.pyatspi.ROLE_COMBO_BOX)
        self.assertEqual(filters.name, "Text")
        self.assertEqual([item.name for item in self.app.find_all(filters, self.app.pyatspi.ROLE_MENU_ITEM)],
                         ["Text"])
        name.queryEditableText().setTextContents(target)
        self.app.press("Save", dialog)
        self.app.dialog_gone("Save file as")
        harness.wait_until(lambda: os.path.exists(target) and os.path.getsize(target) == len(self.FRIENDS), 10,
                           "the saved file")
        with open(target, "rb") as f:
            self.assertEqual(f.read(), self.FRIENDS)

        # The second use starts at the file just saved and replaces it without asking.
        with open(target, "wb") as f:
            f.write(b"old contents that must go\n" * 10)
        dialog, name = self.save_dialog()
        self.assertEqual(name.queryText().getText(0, -1), "friends")
        self.app.press("Save", dialog)
        self.app.dialog_gone("Save file as")
        harness.wait_until(lambda: read_bytes(target) == self.FRIENDS, 10, "the file to be replaced")
        self.assertEqual(os.listdir(folder), ["friends"])

        # Cancel writes nothing.
        dialog, name = self.save_dialog()
        name.queryEditableText().setTextContents(os.path.join(folder, "cancelled.txt"))
        self.app.press("Cancel", dialog)
        self.app.dialog_gone("Save file as")
        self.assertEqual(os.listdir(folder), ["friends"])
        with open(target, "rb") as f:
            self.assertEqual(f.read(), self.FRIENDS)
        self.assertNotIn(harness.TOKEN.encode(), self.FRIENDS)

    def test_names_that_would_forge_lines_stay_one_line_per_friend(self):
        self.search("100000067")
        self.app.wait_label("Найдено 2 друзей")
        target = os.path.join(self.workdir, "forged.txt")
        dialog, name = self.save_dialog()
        name.queryEditableText().setTextContents(target)
        self.app.press("Save", dialog)
        self.app.dialog_gone("Save file as")
        expected = ("100000651 Line Break 2 Fake https://vk.com/id2 X b  https://vk.com/id100000651\n"
                    "100000652 Tab Nul  Next Line 31m https://vk.com/id100000652\n").encode()
        harness.wait_until(lambda: os.path.exists(target) and read_bytes(target) == expected, 10, "the saved file")

    def test_a_locked_file_is_left_alone_and_the_list_kept(self):
        self.search("100000001")
        self.app.wait_label("Найдено 3 друзей")
        locked = os.path.join(self.workdir, "locked.txt")
        with open(locked, "wb") as holder:
            holder.write(b"another program's data\n")
            holder.flush()
            fcntl.flock(holder, fcntl.LOCK_EX)
            dialog, name = self.save_dialog()
            name.queryEditableText().setTextContents(locked)
            self.app.press("Save", dialog)
            self.expect_error('Unable to create file "%s": Resource temporarily unavailable.' % locked)
        with open(locked, "rb") as f:
            self.assertEqual(f.read(), b"another program's data\n")
        # The list is still there: a second try with another name writes it.
        other = os.path.join(self.workdir, "second-try.txt")
        dialog, name = self.save_dialog()
        name.queryEditableText().setTextContents(other)
        self.app.press("Save", dialog)
        harness.wait_until(lambda: os.path.exists(other) and os.path.getsize(other) == len(self.FRIENDS), 10,
                           "the second try")
        with open(other, "rb") as f:
            self.assertEqual(f.read(), self.FRIENDS)


class Busy(Session):
    """Presses made while a search waits for its reply: the stand-in holds the reply for 100000005
    back for a few seconds. They are real X input (xdotool), as a user's would be."""

    def xdotool(self, *args):
        subprocess.run(["xdotool"] + [str(a) for a in args], env=self.desktop.env, check=True,
                       stdout=subprocess.DEVNULL)

    def x_window(self, title):
        found = subprocess.run(["xdotool", "search", "--sync", "--onlyvisible", "--name", "^%s$" % title],
                               env=self.desktop.env, check=True, capture_output=True, text=True)
        return found.stdout.split()[0]

    def searches_sent(self):
        return self.api.requests().count("GET /method/friends.get?")

    def test_presses_made_while_busy_neither_search_nor_answer_the_dialog(self):
        pyatspi = self.app.pyatspi
        self.app.set_id("100000005")
        button = self.app.find(self.app.window, pyatspi.ROLE_PUSH_BUTTON, "Найти")
        box = button.queryComponent().getExtents(pyatspi.DESKTOP_COORDS)
        self.xdotool("windowfocus", "--sync", self.x_window("Парсер "))
        # The click gives Button1 the keyboard focus too: space and Enter would press it again.
        self.xdotool("mousemove", "--sync", box.x + box.width // 2, box.y + box.height // 2, "click", "1")
        harness.wait_until(lambda: self.searches_sent() == 1, 20, "the search to reach the server")
        self.xdotool("key", "space", "key", "Return", "click", "1")

        dialog, text = self.app.error_dialog_text()
        self.assertEqual(text, "VK API error 30: This profile is private." + TAIL)
        # Input made from now on comes after the presses above: once the dialog's focus follows a
        # Tab, every one of them has been handled.
        self.xdotool("windowfocus", "--sync", self.x_window("vkfriends"))
        self.xdotool("key", "Tab")
        abort = self.app.find(dialog, pyatspi.ROLE_PUSH_BUTTON, "Abort")
        harness.wait_until(lambda: abort.getState().contains(pyatspi.STATE_FOCUSED), 10, "Abort to have the focus")
        self.assertIsNotNone(self.app._child_frame(role=pyatspi.ROLE_ALERT), "the dialog was answered unseen")
        self.assertEqual(self.searches_sent(), 1)

        self.app.press("OK", dialog)
        self.app.error_dialog_gone()
        self.assertEqual(self.searches_sent(), 1)
        self.assertEqual(self.app.count_label(), "Найдено 0 друзей")


def read_bytes(path):
    with open(path, "rb") as f:
        return f.read()


def wait_for_text(app, dialog):
    """The file chooser's name field."""
    return harness.wait_until(lambda: app.find(dialog, app.pyatspi.ROLE_TEXT), 10, "the name field")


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
