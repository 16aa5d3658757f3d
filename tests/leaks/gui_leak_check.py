"""Leak check of one GUI session: the real program under valgrind's memcheck, in a private network
namespace where api.vk.com is the stand-in server, does a search, meets an error dialog, saves the
list and is closed as a window manager closes it. A block "definitely lost" with one of our own
source files on its stack fails the check; the toolkit's one-time allocations are suppressed, each
by a named, explained entry in valgrind.supp.

    gui_leak_check.py BUILD_DIR SOURCE_DIR
"""

import ctypes
import os
import subprocess
import sys
import time
import xml.etree.ElementTree as ET

BUILD_DIR, SOURCE_DIR = os.path.abspath(sys.argv[1]), os.path.abspath(sys.argv[2])
sys.path.insert(0, os.path.join(SOURCE_DIR, "tests/e2e"))
import harness  # noqa: E402

TOKEN = harness.TOKEN
# Under memcheck the program runs some twenty to fifty times slower than natively.
SLOW = 180.0
# Folders whose sources are ours: a lost block allocated from one of them is our leak.
OUR_DIRS = tuple(os.path.join(SOURCE_DIR, d) for d in ("app", "lookup", "export"))


class X:
    """The little of Xlib the check needs beyond xdotool: asking a window to close as a window
    manager's close button does (there is no window manager on this display)."""

    class ClientMessage(ctypes.Structure):
        _fields_ = [("type", ctypes.c_int), ("serial", ctypes.c_ulong), ("send_event", ctypes.c_int),
                    ("display", ctypes.c_void_p), ("window", ctypes.c_ulong), ("message_type", ctypes.c_ulong),
                    ("format", ctypes.c_int), ("data", ctypes.c_long * 5)]

    class Event(ctypes.Union):
        pass

    Event._fields_ = [("xclient", ClientMessage), ("pad", ctypes.c_long * 24)]

    def __init__(self, display):
        self.lib = ctypes.CDLL("libX11.so.6")
        self.lib.XOpenDisplay.restype = ctypes.c_void_p
        self.lib.XOpenDisplay.argtypes = [ctypes.c_char_p]
        self.lib.XInternAtom.restype = ctypes.c_ulong
        self.lib.XInternAtom.argtypes = [ctypes.c_void_p, ctypes.c_char_p, ctypes.c_int]
        self.lib.XSendEvent.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_int, ctypes.c_long,
                                        ctypes.c_void_p]
        self.lib.XFlush.argtypes = [ctypes.c_void_p]
        self.lib.XCloseDisplay.argtypes = [ctypes.c_void_p]
        self.dpy = self.lib.XOpenDisplay(display.encode())
        if not self.dpy:
            raise AssertionError("cannot open the test display")

    def request_close(self, window):
        event = X.Event()
        event.xclient.type = 33  # ClientMessage
        event.xclient.window = window
        event.xclient.message_type = self.lib.XInternAtom(self.dpy, b"WM_PROTOCOLS", 0)
        event.xclient.format = 32
        event.xclient.data[0] = self.lib.XInternAtom(self.dpy, b"WM_DELETE_WINDOW", 0)
        event.xclient.data[1] = 0  # CurrentTime
        self.lib.XSendEvent(self.dpy, window, 0, 0, ctypes.byref(event))
        self.lib.XFlush(self.dpy)

    def close(self):
        self.lib.XCloseDisplay(self.dpy)


class Session:
    def __init__(self, env):
        self.env = env

    def xdotool(self, *args, check=True):
        result = subprocess.run(["xdotool", *args], env=self.env, capture_output=True, text=True, timeout=60)
        if check and result.returncode != 0:
            raise AssertionError("xdotool %s failed: %s" % (" ".join(args), result.stderr.strip()))
        return result.stdout.split()

    def windows(self, title):
        """Visible windows whose whole title is `title`."""
        return self.xdotool("search", "--onlyvisible", "--name", "^%s$" % title, check=False)

    def click(self, window, x, y):
        self.xdotool("mousemove", "--window", window, str(x), str(y), "click", "1")

    def keys(self, window, *keys):
        self.xdotool("key", "--window", window, "--clearmodifiers", *keys)

    def type(self, window, text):
        self.xdotool("type", "--window", window, "--delay", "40", text)


def start_display(procs):
    read_end, write_end = os.pipe()
    procs.start(["Xvfb", "-displayfd", str(write_end), "-screen", "0", "1024x768x24", "-nolisten", "tcp",
                 # Without -noreset the server resets whenever its last client leaves, and an
                 # xdotool call that connects during the reset waits for ever.
                 "-noreset"],
                pass_fds=(write_end,), stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    os.close(write_end)
    display = ":" + harness.read_fd_line(read_end)
    os.close(read_end)
    return display


def program_env(display, workdir):
    env = {k: v for k, v in os.environ.items()
           if k not in ("DBUS_SESSION_BUS_ADDRESS", "GTK_MODULES", "WAYLAND_DISPLAY")}
    env.update({
        "DISPLAY": display, "HOME": workdir, "LANG": "C.UTF-8", "NO_AT_BRIDGE": "1",
        "XDG_CONFIG_HOME": os.path.join(workdir, "config"), "XDG_DATA_HOME": os.path.join(workdir, "data"),
        "XDG_RUNTIME_DIR": os.path.join(workdir, "run"), "VK_ACCESS_TOKEN": TOKEN,
        # GLib's slice allocator hides frees from memcheck; plain malloc shows them.
        "G_SLICE": "always-malloc", "G_DEBUG": "gc-friendly",
    })
    os.makedirs(env["XDG_RUNTIME_DIR"], mode=0o700, exist_ok=True)
    return env


def our_leaks(xml_path):
    """Definitely lost blocks with a frame in our own sources, as printable stacks."""
    found = []
    for error in ET.parse(xml_path).getroot().iter("error"):
        if error.findtext("kind") != "Leak_DefinitelyLost":
            continue
        frames = []
        ours = False
        for frame in error.find("stack").iter("frame"):
            where = os.path.join(frame.findtext("dir") or "", frame.findtext("file") or "")
            ours = ours or where.startswith(OUR_DIRS)
            frames.append("  %s %s:%s" % (frame.findtext("fn") or frame.findtext("obj") or "?", where,
                                          frame.findtext("line") or "?"))
        what = error.find("xwhat")
        text = what.findtext("text") if what is not None else error.findtext("what")
        if ours:
            found.append(text + "\n" + "\n".join(frames))
    return found


class HandlerEnds:
    """Counts the ends of the window's event handlers in the program's debug log. Presses made
    before a handler ends are dropped, so the script waits for each end before it goes on."""

    def __init__(self, debug_log):
        self.debug_log = debug_log
        self.seen = 0

    def count(self):
        if not os.path.exists(self.debug_log):
            return 0
        with open(self.debug_log, "rb") as f:
            return f.read().count(b"event handler ended")

    def wait_next(self, what):
        harness.wait_until(lambda: self.count() > self.seen, SLOW, what)
        self.seen = self.count()


def run(workdir):
    procs = harness.Processes()
    try:
        api = harness.ApiStandIn(procs, BUILD_DIR, SOURCE_DIR, workdir)
        env = program_env(start_display(procs), workdir)
        session = Session(env)
        xml_path = os.path.join(workdir, "memcheck.xml")
        output = os.path.join(workdir, "program-output.txt")
        debug_log = os.path.join(workdir, "debug.log")
        handler_ends = HandlerEnds(debug_log)
        started = time.monotonic()
        with open(output, "wb") as out:
            program = procs.start(
                ["valgrind", "--tool=memcheck", "--leak-check=full", "--show-leak-kinds=definite",
                 "--errors-for-leak-kinds=definite", "--num-callers=40", "--track-origins=no",
                 "--suppressions=" + os.path.join(SOURCE_DIR, "tests/leaks/valgrind.supp"),
                 "--xml=yes", "--xml-file=" + xml_path, os.path.join(BUILD_DIR, "vkfriends"),
                 "--debug-log=" + debug_log],
                env=env, stdout=out, stderr=subprocess.STDOUT)

            print("display %s, program started" % env["DISPLAY"], flush=True)
            window = harness.wait_until(lambda: session.windows("Парсер "), SLOW, "the main window")[0]
            print("window up after %.0fs" % (time.monotonic() - started), flush=True)

            # A search that succeeds: the field already holds 100000001, three friends.
            session.click(window, 16 + 52, 64 + 12)
            harness.wait_until(lambda: "user_id=100000001" in api.requests(), SLOW, "the first request")
            handler_ends.wait_next("the first search to end")

            # A search that fails: the stand-in answers 500, and the error dialog comes up.
            session.click(window, 16 + 68, 32 + 11)
            session.keys(window, "ctrl+a")
            session.type(window, "100000003")
            session.click(window, 16 + 52, 64 + 12)
            dialog = harness.wait_until(lambda: session.windows("vkfriends"), SLOW, "the error dialog")[0]
            session.keys(dialog, "Escape")
            harness.wait_until(lambda: not session.windows("vkfriends"), SLOW, "the error dialog to close")
            handler_ends.wait_next("the failed search to end")

            # The list of the first search is saved through the file dialog.
            saved = os.path.join(workdir, "friends.txt")
            before = set(session.xdotool("search", "--onlyvisible", "--name", ".", check=False))
            session.click(window, 16 + 52, 128 + 12)
            chooser = harness.wait_until(
                lambda: [w for w in session.xdotool("search", "--onlyvisible", "--name", ".", check=False)
                         if w not in before and w != window], SLOW, "the save dialog")[0]
            time.sleep(2)  # the chooser fills its folder list before it takes keys
            session.keys(chooser, "ctrl+a")
            session.type(chooser, saved)
            session.keys(chooser, "Return")
            harness.wait_until(lambda: os.path.exists(saved) and os.path.getsize(saved) > 0, SLOW, "the saved file")
            with open(saved, encoding="utf-8") as f:
                lines = f.read().splitlines()
            if len(lines) != 3:
                raise AssertionError("the saved list has %d lines, not 3" % len(lines))
            handler_ends.wait_next("the save to end")

            # A second save: the dialog now starts at the last file, a path of its own to release.
            os.remove(saved)
            session.click(window, 16 + 52, 128 + 12)
            chooser = harness.wait_until(
                lambda: [w for w in session.xdotool("search", "--onlyvisible", "--name", ".", check=False)
                         if w not in before and w != window], SLOW, "the save dialog, again")[0]
            time.sleep(2)
            session.keys(chooser, "ctrl+a")
            session.type(chooser, saved)
            session.keys(chooser, "Return")
            harness.wait_until(lambda: os.path.exists(saved) and os.path.getsize(saved) > 0, SLOW,
                               "the file saved again")

            x = X(env["DISPLAY"])
            try:
                x.request_close(int(window))
            finally:
                x.close()
            code = program.wait(timeout=SLOW)
            print("session done after %.0fs, program exit code %d" % (time.monotonic() - started, code))

        for path in (output, debug_log):
            with open(path, "rb") as f:
                if TOKEN.encode() in f.read():
                    raise AssertionError("the access token reached the program's output or debug log")
        if code != 0:
            raise AssertionError("the program ended with code %d" % code)
        leaks = our_leaks(xml_path)
        for leak in leaks:
            print("LEAK OF OUR OWN:\n" + leak)
        if leaks:
            raise AssertionError("%d blocks of our own definitely lost" % len(leaks))
        for error in ET.parse(xml_path).getroot().iter("error"):
            what = error.find("xwhat")
            fns = [f.findtext("fn") or f.findtext("obj") for f in error.find("stack").iter("frame")]
            print("toolkit's own, not suppressed: %s\n  %s" % (
                what.findtext("text") if what is not None else error.findtext("what"), " < ".join(fns[:8])))
    finally:
        procs.stop_all()


def main():
    harness.enter_private_namespace()
    workdir = harness.make_workdir()
    try:
        run(workdir)
    except AssertionError as failure:
        print("FAILED: %s" % failure)
        sys.exit(1)
    finally:
        if os.environ.get("VKF_KEEP_LEAK_WORKDIR") != "1":
            harness.remove_workdir(workdir)
    print("no leak of our own in one GUI session")


if __name__ == "__main__":
    main()
