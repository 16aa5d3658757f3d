"""The offline demo: the real vkfriends window against the project's stand-in for the VK API, in a
private network namespace where api.vk.com is this machine, so nothing leaves the machine and no
real access token is needed.

    demo.py BUILD_DIR SOURCE_DIR [--headless] [--screenshot PATH] [--save-to PATH]
    demo.py BUILD_DIR SOURCE_DIR --cli [ID...]
    demo.py BUILD_DIR SOURCE_DIR --report [--report-to PATH] [--screenshot PATH]

With a reachable X display the window opens there for you to try; closing it ends the demo. With
no display (or --headless) the demo runs under Xvfb, searches 100000001, saves the list, writes a
picture of the window and prints what it did.

With --cli, vkfriends-export asks the same stand-in for a few members (or the ids given), a private one
among them, once in each of its formats, into a temporary folder, and prints what it wrote.

With --report, a week of nightly vkfriends-export --history runs against the stand-in, whose lists
change from night to night, and vkfriends-history report of that history: the page (report.html) and
a picture of it (report.png), see demo_report.py.
"""

import argparse
import os
import re
import socket
import subprocess
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import demo_report  # noqa: E402
import harness  # noqa: E402

# Plainly not a VK token: the stand-in server accepts anything, and a real token has no business here.
FAKE_TOKEN = "demo-fake-token-for-the-offline-stand-in-only"

SAMPLE_IDS = (
    ("100000001", "three friends"),
    ("100000002", "the service reports 7, sends five"),
    ("100000003", "the server answers HTTP 500"),
    ("100000004", "a reply that is not JSON"),
    ("any other id", "the service's own refusal: this profile is private"),
)

# The exporter's part: a short list, a list with commas and quotes in names, a list of 7,000 (the
# whole of it, past the 5,000 a request gives) and a private profile.
CLI_IDS = ("100000001", "100000066", "100000070", "100000009")
CLI_SAMPLE_IDS = (
    ("100000001", "three friends"),
    ("100000002", "the service reports 7, sends five"),
    ("100000066", "three friends whose names hold commas and quotes"),
    ("100000070", "7,000 friends, asked for 5,000 at a time"),
    ("100000003", "the server answers HTTP 500"),
    ("100000065", "the service's refusal: the member was deleted or banned"),
    ("any other id", "the service's own refusal: this profile is private"),
)
FORMATS = ("lines", "csv", "jsonl")
SHOWN_LINES = 4  # of each file


def parse_arguments():
    parser = argparse.ArgumentParser(description="The vkfriends window against an offline stand-in for VK.")
    parser.add_argument("build_dir")
    parser.add_argument("source_dir")
    parser.add_argument("--headless", action="store_true", help="run under Xvfb even when a display is there")
    parser.add_argument("--screenshot", help="where the picture goes (demo.png; with --report, report.png)")
    parser.add_argument("--save-to", help="where the headless run saves the list (default: a temporary folder)")
    parser.add_argument("--cli", action="store_true", help="vkfriends-export instead of the window")
    parser.add_argument("--report", action="store_true", help="a week's history and its report instead")
    parser.add_argument("--report-to", default="report.html", help="with --report: where the page goes")
    parser.add_argument("ids", nargs="*", help="with --cli: the members to ask for (default: a few samples)")
    options = parser.parse_intermixed_args()
    if options.ids and not options.cli:
        parser.error("ids go with --cli")
    if options.screenshot is None:
        options.screenshot = "report.png" if options.report else "demo.png"
    # Paths are fixed before the namespace is entered, so both runs of this script agree on them.
    for name in ("build_dir", "source_dir", "screenshot", "save_to", "report_to"):
        if getattr(options, name) is not None:
            setattr(options, name, os.path.abspath(getattr(options, name)))
    return options


def ensure_private_namespace(options):
    """Re-runs this script in its own network namespace, explaining what to do when refused."""
    if os.environ.get("VKF_E2E_IN_NAMESPACE") != "1":
        probe = subprocess.run(["unshare", "-mn", "true"], capture_output=True, text=True)
        if probe.returncode != 0:
            advice = ("Root was refused too: a container may need to be given the right to make namespaces."
                      if os.geteuid() == 0 else "Run it as root: sudo scripts/demo")
            print("The demo runs vkfriends in a private network namespace, so that api.vk.com is a stand-in\n"
                  "on this machine and nothing goes out. This machine refused one (%s).\n%s"
                  % (probe.stderr.strip() or "unshare -mn failed", advice), file=sys.stderr)
            sys.exit(harness.SKIP)
        # Our absolute paths go along, whatever folder the caller started in.
        sys.argv = [sys.argv[0]] + rebuilt_arguments(options)
    harness.enter_private_namespace()


def rebuilt_arguments(options):
    args = [options.build_dir, options.source_dir, "--screenshot", options.screenshot]
    if options.headless:
        args.append("--headless")
    if options.save_to is not None:
        args += ["--save-to", options.save_to]
    if options.report:
        args += ["--report", "--report-to", options.report_to]
    if options.cli:
        args += ["--cli", "--"] + options.ids
    return args


def local_display():
    """The DISPLAY value when it names a local X server whose socket answers from in here, else None.
    Inside the namespace only the socket file /tmp/.X11-unix/X<n> can be reached: a network display
    or an abstract-only socket is out of sight."""
    display = os.environ.get("DISPLAY", "")
    match = re.fullmatch(r"(?:unix)?:(\d+)(?:\.\d+)?", display)
    if match is None:
        if display:
            print("DISPLAY=%s is not a local X server, which the private namespace cannot reach; "
                  "running headless." % display)
        return None
    path = "/tmp/.X11-unix/X" + match.group(1)
    with socket.socket(socket.AF_UNIX, socket.SOCK_STREAM) as probe:
        try:
            probe.connect(path)
        except OSError as error:
            print("The X server of DISPLAY=%s cannot be reached through %s (%s); running headless."
                  % (display, path, error.strerror))
            return None
    return display


def keep_x_authority():
    """The private desktop gets a home of its own, so the X cookie is named by its full path."""
    if os.environ.get("XAUTHORITY"):
        return
    for home in (os.path.expanduser("~"), os.path.expanduser("~" + os.environ.get("SUDO_USER", ""))):
        cookie = os.path.join(home, ".Xauthority")
        if os.path.isfile(cookie):
            os.environ["XAUTHORITY"] = cookie
            return


def window_picture(display, window_name, path):
    """Writes the named top-level window, and nothing around it, to `path` as PNG."""
    env = dict(os.environ, DISPLAY=display)
    found = subprocess.run(["xdotool", "search", "--onlyvisible", "--name", "^%s$" % re.escape(window_name)],
                           env=env, capture_output=True, text=True, check=True)
    window = found.stdout.split()[0]
    subprocess.run(["import", "-window", window, "png:" + path], env=env, check=True)


def settled_picture(display, window_name, path):
    """Takes pictures until two in a row agree, so the one kept shows the window fully drawn."""
    previous = None
    for _ in range(20):
        window_picture(display, window_name, path)
        with open(path, "rb") as f:
            current = f.read()
        if current == previous:
            return
        previous = current
        time.sleep(0.2)
    print("note: the window kept changing; the last picture is kept")


def run_headless(options, procs, workdir):
    desktop = harness.Desktop(procs, workdir)
    # A blinking text cursor would make every picture differ from the last.
    rc_file = os.path.join(workdir, "gtkrc")
    with open(rc_file, "w") as f:
        f.write("gtk-cursor-blink = 0\n")
    desktop.env["GTK2_RC_FILES"] = rc_file
    app = harness.App(procs, desktop, options.build_dir, workdir, token=FAKE_TOKEN)
    window_name = app.window.name

    app.set_id("100000001")
    app.press("Найти")
    app.wait_label("Найдено 3 друзей")
    # The id typed through the accessibility layer is left selected; a plain caret reads better.
    app.entry().queryText().setCaretOffset(len("100000001"))
    print("Searched 100000001; the label reads: %s" % app.count_label())

    os.makedirs(os.path.dirname(options.screenshot) or ".", exist_ok=True)
    settled_picture(desktop.env["DISPLAY"], window_name, options.screenshot)
    print("Picture of the window: %s" % options.screenshot)

    target = options.save_to or os.path.join(workdir, "saved", "friends.txt")
    os.makedirs(os.path.dirname(target), exist_ok=True)
    app.press("Сохранить")
    dialog = app.dialog("Save file as")
    name = harness.wait_until(lambda: app.find(dialog, app.pyatspi.ROLE_TEXT), 10, "the file name field")
    name.queryEditableText().setTextContents(target)
    app.press("Save", dialog)
    app.dialog_gone("Save file as")
    harness.wait_until(lambda: os.path.exists(target) and read_bytes(target).endswith(b"\n"), 10,
                       "the saved file")
    lines = read_bytes(target).decode("utf-8").splitlines()
    print("Saved %d lines to %s:" % (len(lines), target))
    for line in lines:
        print("  " + line)

    code = app.close()
    if FAKE_TOKEN in app.output_text():
        raise AssertionError("the access token reached the program's output or debug log")
    # Ended by our SIGTERM, or on its own without a fault.
    return 0 if code in (0, -15) else 1


def read_bytes(path):
    with open(path, "rb") as f:
        return f.read()


def run_on_display(options, procs, workdir, display):
    desktop = harness.Desktop(procs, workdir, display=display)
    app = harness.App(procs, desktop, options.build_dir, workdir, token=FAKE_TOKEN)
    print("The vkfriends window is open on %s, talking to the offline stand-in for api.vk.com." % display)
    print("Ids to try:")
    for member_id, what in SAMPLE_IDS:
        print("  %-13s %s" % (member_id, what))
    print("Save the list outside %s: that folder goes when the demo ends." % workdir)
    print("Close the window to end the demo.")
    app.proc.wait()
    return 0


def exporter_environment(workdir):
    """The exporter's environment: the fake token, a home of its own, no session bus."""
    env = {k: v for k, v in os.environ.items() if k not in ("DBUS_SESSION_BUS_ADDRESS", "XDG_CONFIG_HOME")}
    env.update(HOME=workdir, VK_ACCESS_TOKEN=FAKE_TOKEN, LC_ALL="C.UTF-8")
    return env


def run_exporter(options, workdir):
    """vkfriends-export for the sample ids (or those given), once in each format; prints what it wrote."""
    program = os.path.join(options.build_dir, "vkfriends-export")
    ids = options.ids or list(CLI_IDS)
    env = exporter_environment(workdir)
    print("vkfriends-export against the offline stand-in for api.vk.com (the token: a fake one, in "
          "VK_ACCESS_TOKEN).")
    status = 0
    for form in FORMATS:
        folder = os.path.join(workdir, "lists-" + form)
        args = ["--format=" + form, "-o", folder, "--"] + ids
        print("\n$ vkfriends-export %s" % " ".join(args).replace(workdir, "$DEMO"))
        run = subprocess.run([program] + args, env=env, capture_output=True, timeout=120, cwd=workdir)
        said = (run.stdout + run.stderr).decode("utf-8", "replace")
        if FAKE_TOKEN in said:
            raise AssertionError("the access token reached the program's output")
        for line in said.splitlines():
            print("  " + line)
        print("  (exit status %d)" % run.returncode)
        if run.returncode not in (0, 1):  # 1: some member failed, as one of the samples does
            status = 1
        for name in sorted(os.listdir(folder)) if os.path.isdir(folder) else []:
            with open(os.path.join(folder, name), "rb") as f:
                lines = f.read().decode("utf-8").splitlines()
            if any(FAKE_TOKEN in line for line in lines):
                raise AssertionError("the access token reached a file")
            print("  %s, %d line%s:" % (os.path.join("$DEMO", "lists-" + form, name), len(lines),
                                        "" if len(lines) == 1 else "s"))
            for line in lines[:SHOWN_LINES]:
                print("    " + line)
            if len(lines) > SHOWN_LINES:
                print("    …")
    print("\n$DEMO was %s, removed now that the demo ends." % workdir)
    print("Ids to try (scripts/demo --cli ID...):")
    for member_id, what in CLI_SAMPLE_IDS:
        print("  %-13s %s" % (member_id, what))
    return status


def main():
    options = parse_arguments()
    ensure_private_namespace(options)
    procs = harness.Processes()
    workdir = harness.make_workdir()
    try:
        # The stand-in server comes first: the program must find api.vk.com here from its first search.
        replies = os.path.join(workdir, "replies") if options.report else None
        if replies:
            os.makedirs(replies)
        harness.ApiStandIn(procs, options.build_dir, options.source_dir, workdir, replies=replies)
        if options.report:
            return demo_report.run_report_demo(options, workdir, replies, exporter_environment(workdir))
        if options.cli:
            return run_exporter(options, workdir)
        display = None
        if not options.headless:
            keep_x_authority()
            display = local_display()
        if display is None:
            return run_headless(options, procs, workdir)
        return run_on_display(options, procs, workdir, display)
    except KeyboardInterrupt:
        return 130
    finally:
        procs.stop_all()
        harness.remove_workdir(workdir)


if __name__ == "__main__":
    sys.exit(main())
