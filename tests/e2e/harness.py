"""What the end-to-end tests share: a private network namespace in which api.vk.com is this machine,
a display, an accessibility bus, the stand-in API server and the real program, driven through its
accessibility tree as a screen reader would."""

import os
import shutil
import signal
import subprocess
import sys
import tempfile
import time

SKIP = 77  # CTest's SKIP_RETURN_CODE for these tests
TOKEN = "e2e0token0b1f5c0d2e3a4b5c6d7e8f9a0b1c2d3e4f5a6b7c8d9e0f1a2b3c4d5e6f7a8b9c0"


def enter_private_namespace():
    """Re-runs this script inside new mount and network namespaces, unless already there."""
    if os.environ.get("VKF_E2E_IN_NAMESPACE") == "1":
        return
    env = dict(os.environ, VKF_E2E_IN_NAMESPACE="1")
    probe = subprocess.run(["unshare", "-mn", "true"], capture_output=True, text=True)
    if probe.returncode != 0:
        print("SKIP: this machine refuses private namespaces (unshare -mn): " + probe.stderr.strip())
        sys.exit(SKIP)
    warnings = ["-W" + option for option in sys.warnoptions]
    cmd = ["unshare", "-mn", "--propagation", "private", sys.executable] + warnings + sys.argv
    sys.exit(subprocess.run(cmd, env=env).returncode)


def _dispatch_pending():
    """Lets the accessibility library take in the events it has received, so that its cached view
    of the desktop follows the program (new windows, new applications)."""
    if "gi.repository" not in sys.modules:
        return
    from gi.repository import GLib
    context = GLib.MainContext.default()
    while context.pending():
        context.iteration(False)


def wait_until(predicate, timeout=15.0, what="condition"):
    deadline = time.monotonic() + timeout
    while True:
        _dispatch_pending()
        value = predicate()
        if value:
            return value
        if time.monotonic() > deadline:
            raise AssertionError("timed out waiting for " + what)
        time.sleep(0.05)


class Processes:
    """Background processes started by a test, stopped in reverse order."""

    def __init__(self):
        self._procs = []

    def start(self, args, **kwargs):
        proc = subprocess.Popen(args, **kwargs)
        self._procs.append(proc)
        return proc

    def stop_all(self):
        for proc in reversed(self._procs):
            if proc.poll() is None:
                proc.send_signal(signal.SIGTERM)
                try:
                    proc.wait(timeout=5)
                except subprocess.TimeoutExpired:
                    proc.kill()
                    proc.wait()
        self._procs.clear()


def read_fd_line(fd, timeout=10.0):
    """Reads one line written by a child to a pipe (Xvfb -displayfd, dbus --print-address)."""
    data = b""
    deadline = time.monotonic() + timeout
    os.set_blocking(fd, False)
    while not data.endswith(b"\n"):
        if time.monotonic() > deadline:
            raise AssertionError("no answer on the pipe")
        try:
            chunk = os.read(fd, 256)
        except BlockingIOError:
            time.sleep(0.02)
            continue
        if not chunk:
            break
        data += chunk
    return data.decode().strip()


class Desktop:
    """Xvfb, a D-Bus session and the accessibility bus, inside the namespace."""

    def __init__(self, procs, workdir, dpi=96, display=None):
        """With `display` (e.g. ":0"), that X server is used as it is and no Xvfb is started."""
        self.procs = procs
        self.env = dict(os.environ)
        for var in ("DBUS_SESSION_BUS_ADDRESS", "AT_SPI_BUS_ADDRESS", "WAYLAND_DISPLAY"):
            self.env.pop(var, None)
        if display is None:
            self._start_xvfb(procs, dpi)
        else:
            # The user's own display: its socket in /tmp/.X11-unix must stay visible, so no folder
            # of our own is mounted over it.
            self.env["DISPLAY"] = display

        read_end, write_end = os.pipe()
        procs.start(["dbus-daemon", "--session", "--nofork", "--nopidfile", "--print-address=%d" % write_end],
                    pass_fds=(write_end,), stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        os.close(write_end)
        self.env["DBUS_SESSION_BUS_ADDRESS"] = read_fd_line(read_end)
        os.close(read_end)
        self.env["HOME"] = workdir
        self.env["XDG_CONFIG_HOME"] = os.path.join(workdir, "config")
        self.env["XDG_DATA_HOME"] = os.path.join(workdir, "data")
        self.env["XDG_RUNTIME_DIR"] = os.path.join(workdir, "run")
        os.makedirs(self.env["XDG_RUNTIME_DIR"], mode=0o700, exist_ok=True)
        self.env["GTK_MODULES"] = "gail:atk-bridge"
        self.env["NO_AT_BRIDGE"] = "0"
        self.env["LANG"] = "C.UTF-8"
        procs.start(["/usr/libexec/at-spi-bus-launcher", "--launch-immediately"], env=self.env,
                    stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        # Programs and pyatspi find the accessibility bus through the session bus: wait until it answers.
        wait_until(lambda: subprocess.run(
            ["dbus-send", "--session", "--print-reply", "--dest=org.a11y.Bus", "/org/a11y/bus",
             "org.a11y.Bus.GetAddress"], env=self.env, capture_output=True).returncode == 0, 15,
            "the accessibility bus")
        # pyatspi reads the session bus from our own environment.
        os.environ.update({k: self.env[k] for k in ("DISPLAY", "DBUS_SESSION_BUS_ADDRESS")})

    def _start_xvfb(self, procs, dpi):
        # A socket folder of our own: another display server ending elsewhere on the machine cannot
        # remove our socket, and ours cannot remove theirs.
        if os.environ.get("VKF_E2E_IN_NAMESPACE") == "1":
            os.makedirs("/tmp/.X11-unix", exist_ok=True)
            subprocess.run(["mount", "-t", "tmpfs", "-o", "mode=1777", "tmpfs", "/tmp/.X11-unix"], check=True)
        read_end, write_end = os.pipe()
        # -noreset: the server would reset whenever its last client leaves (the accessibility bus
        # launcher does, early on), and a program connecting during the reset is turned away.
        procs.start(["Xvfb", "-displayfd", str(write_end), "-screen", "0", "1024x768x24", "-dpi", str(dpi),
                     "-nolisten", "tcp", "-noreset"], pass_fds=(write_end,), stdout=subprocess.DEVNULL,
                    stderr=subprocess.DEVNULL)
        os.close(write_end)
        self.env["DISPLAY"] = ":" + read_fd_line(read_end)
        os.close(read_end)


def make_workdir():
    return tempfile.mkdtemp(prefix="vkf-e2e-")


def remove_workdir(path):
    shutil.rmtree(path, ignore_errors=True)


def bind_mount(source, target):
    subprocess.run(["mount", "--bind", source, target], check=True)


class ApiStandIn:
    """Inside the namespace: loopback up, api.vk.com resolved to 127.0.0.1 through a bind-mounted
    /etc/hosts, a throwaway test CA trusted next to the system's roots, and the stand-in API server
    listening on port 443.

    The program reads the system's roots from the hashed folder /etc/ssl/certs, one file per root
    named after its subject hash; other programs read the bundle ca-certificates.crt in the same
    folder. So a copy of the folder, with the test CA in both forms, is mounted over it."""

    CERTS_DIR = "/etc/ssl/certs"
    BUNDLE_NAME = "ca-certificates.crt"

    def __init__(self, procs, build_dir, source_dir, workdir, replies=None):
        """`replies`: the folder of sample replies (data/sample-replies when none); the server reads it
        at each request, so a test may change a member's reply between runs."""
        subprocess.run(["ip", "link", "set", "lo", "up"], check=True)
        ca_dir = os.path.join(workdir, "ca")
        os.makedirs(ca_dir)
        subprocess.run([os.path.join(build_dir, "tests/support/make_test_ca"), ca_dir], check=True,
                       stdout=subprocess.DEVNULL)
        hosts = os.path.join(workdir, "hosts")
        with open(hosts, "w") as f:
            f.write("127.0.0.1 localhost\n127.0.0.1 api.vk.com\n")
        bind_mount(hosts, "/etc/hosts")
        self._trust_test_ca(os.path.join(ca_dir, "ca.pem"), os.path.join(workdir, "certs"))
        self.request_log = os.path.join(workdir, "requests.log")
        self.server = procs.start(
            [os.path.join(build_dir, "tests/support/fake_vk_server"), "--cert", os.path.join(ca_dir, "server.pem"),
             "--key", os.path.join(ca_dir, "server.key"), "--port", "443", "--log", self.request_log,
             "--replies", replies or os.path.join(source_dir, "data/sample-replies")],
            stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True)
        line = self.server.stdout.readline()
        if "listening" not in line:
            raise AssertionError("the stand-in API server did not start: " + line)

    def _trust_test_ca(self, ca_pem, certs):
        """Mounts over /etc/ssl/certs a folder that holds what it held (as links), the test CA under
        its hash name, and the bundle with the test CA appended."""
        os.makedirs(certs)
        if os.path.isdir(self.CERTS_DIR):
            for name in os.listdir(self.CERTS_DIR):
                if name == self.BUNDLE_NAME:
                    continue
                # Links lead to where the file really lies: a path into /etc/ssl/certs would lead
                # into the copy once it is mounted there.
                target = os.path.realpath(os.path.join(self.CERTS_DIR, name))
                if os.path.isdir(target):
                    continue
                if target.startswith(self.CERTS_DIR + os.sep):
                    shutil.copyfile(target, os.path.join(certs, name))
                else:
                    os.symlink(target, os.path.join(certs, name))
        else:
            os.makedirs(self.CERTS_DIR)
        subject_hash = subprocess.run(["openssl", "x509", "-noout", "-subject_hash", "-in", ca_pem], check=True,
                                      capture_output=True, text=True).stdout.strip()
        suffix = 0
        while os.path.lexists(os.path.join(certs, "%s.%d" % (subject_hash, suffix))):
            suffix += 1
        shutil.copyfile(ca_pem, os.path.join(certs, "%s.%d" % (subject_hash, suffix)))
        with open(os.path.join(certs, self.BUNDLE_NAME), "wb") as out:
            system_bundle = os.path.join(self.CERTS_DIR, self.BUNDLE_NAME)
            if os.path.exists(system_bundle):
                with open(system_bundle, "rb") as system:
                    out.write(system.read())
            with open(ca_pem, "rb") as ca:
                out.write(ca.read())
        bind_mount(certs, self.CERTS_DIR)

    def requests(self):
        """Every request the server has read so far, as raw text."""
        if not os.path.exists(self.request_log):
            return ""
        with open(self.request_log, "rb") as f:
            return f.read().decode("utf-8", "replace")


class App:
    """The real program, driven through its accessibility tree."""

    def __init__(self, procs, desktop, build_dir, workdir, args=(), token=TOKEN):
        import pyatspi  # imported here: only the driver needs it

        self.pyatspi = pyatspi
        env = dict(desktop.env)
        env.pop("VK_ACCESS_TOKEN", None)
        if token is not None:
            env["VK_ACCESS_TOKEN"] = token
        self.debug_log = os.path.join(workdir, "debug.log")
        self.output = os.path.join(workdir, "program-output.txt")
        with open(self.output, "wb") as out:
            self.proc = procs.start([os.path.join(build_dir, "vkfriends"), "--debug-log=" + self.debug_log]
                                    + list(args), env=env, stdout=out, stderr=subprocess.STDOUT, cwd=workdir)
        try:
            self.app = wait_until(self._find_app, 30, "the program on the accessibility bus")
        except AssertionError:
            state = "running" if self.proc.poll() is None else "ended with %s" % self.proc.returncode
            raise AssertionError("the program (%s) did not show up on the accessibility bus; its output:\n%s"
                                 % (state, self.output_text()[-3000:])) from None
        self.window = wait_until(lambda: self._child_frame("Парсер "), 20, "the main window")

    def _find_app(self):
        desktop = self.pyatspi.Registry.getDesktop(0)
        desktop.clearCache()
        for i in range(desktop.childCount):
            app = desktop.getChildAtIndex(i)
            if app is not None and app.name == "vkfriends":
                return app
        return None

    def _child_frame(self, name=None, role=None):
        for i in range(self.app.childCount):
            child = self.app.getChildAtIndex(i)
            if child is None:
                continue
            if (name is None or child.name == name) and (role is None or child.getRole() == role):
                return child
        return None

    def find(self, root, role, name=None, showing=True):
        """The first node under `root` with `role` (and `name`), depth first."""
        stack = [root]
        while stack:
            node = stack.pop()
            if node is None:
                continue
            try:
                if node.getRole() == role and (name is None or node.name == name):
                    if not showing or node.getState().contains(self.pyatspi.STATE_SHOWING):
                        return node
                stack.extend(node.getChildAtIndex(i) for i in reversed(range(node.childCount)))
            except Exception:  # a node that vanished while we walked
                continue
        return None

    def find_all(self, root, role):
        found = []
        stack = [root]
        while stack:
            node = stack.pop()
            if node is None:
                continue
            if node.getRole() == role:
                found.append(node)
            stack.extend(node.getChildAtIndex(i) for i in reversed(range(node.childCount)))
        return found

    # The main window's controls.
    def entry(self):
        return self.find(self.window, self.pyatspi.ROLE_TEXT)

    def set_id(self, text):
        entry = self.entry()
        entry.queryEditableText().setTextContents(text)
        wait_until(lambda: entry.queryText().getText(0, -1) == text, 5, "the id in the field")

    def press(self, button_name, root=None):
        button = wait_until(lambda: self.find(root or self.window, self.pyatspi.ROLE_PUSH_BUTTON, button_name), 10,
                            "button " + button_name)
        button.queryAction().doAction(0)

    def label_texts(self):
        return [node.name for node in self.find_all(self.window, self.pyatspi.ROLE_LABEL)]

    def count_label(self):
        labels = [t for t in self.label_texts() if t.startswith("Найдено")]
        return labels[0] if labels else None

    def wait_label(self, text):
        wait_until(lambda: self.count_label() == text, 20, "the label to read " + repr(text))

    # Dialogs.
    def dialog(self, name, timeout=20):
        return wait_until(lambda: self._child_frame(name), timeout, "the dialog " + repr(name))

    def dialog_gone(self, name):
        wait_until(lambda: self._child_frame(name) is None, 10, "the dialog " + repr(name) + " to close")

    # The accessibility layer names a message dialog after its kind; its title is checked in-process.
    def error_dialog(self, timeout=20):
        return wait_until(lambda: self._child_frame(role=self.pyatspi.ROLE_ALERT), timeout, "the error dialog")

    def error_dialog_gone(self):
        wait_until(lambda: self._child_frame(role=self.pyatspi.ROLE_ALERT) is None, 10, "the error dialog to close")

    def error_dialog_text(self):
        dialog = self.error_dialog()
        texts = [node.name for node in self.find_all(dialog, self.pyatspi.ROLE_LABEL) if node.name]
        return dialog, "\n".join(texts)

    def close(self):
        self.window.queryComponent()  # still there
        self.proc.send_signal(signal.SIGTERM)
        return self.proc.wait(timeout=10)

    def output_text(self):
        parts = []
        for path in (self.output, self.debug_log):
            if os.path.exists(path):
                with open(path, "rb") as f:
                    parts.append(f.read().decode("utf-8", "replace"))
        return "\n".join(parts)
