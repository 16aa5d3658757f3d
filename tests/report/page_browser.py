"""Headless Chromium for the report's pages: a screenshot and the document as the browser built it,
each from a fresh profile, with no network at all (its own network namespace, where only an unused
loopback exists).

    screenshot(page, png, width, height)
    dump_dom(page) -> str
"""

import os
import subprocess
import tempfile

CHROMIUM = "/usr/bin/chromium"
# Nothing to fetch, sync or update: the page must stand alone.
FLAGS = ["--headless", "--no-sandbox", "--disable-gpu", "--disable-quic", "--no-first-run",
         "--disable-background-networking", "--disable-component-update", "--disable-sync",
         "--hide-scrollbars", "--force-device-scale-factor=1", "--lang=en-US"]


class Refused(Exception):
    """The machine will not give Chromium a network namespace of its own."""


def offline_prefix():
    """unshare -n, once the machine has shown it allows it."""
    probe = subprocess.run(["unshare", "-n", "true"], capture_output=True, text=True)
    if probe.returncode != 0:
        raise Refused("this machine refuses a private network namespace (unshare -n): " + probe.stderr.strip())
    return ["unshare", "-n"]


def run_chromium(page, *args, timeout=120):
    with tempfile.TemporaryDirectory(prefix="vkf-chromium-") as profile:
        command = offline_prefix() + [CHROMIUM, *FLAGS, "--user-data-dir=" + profile, *args,
                                      "file://" + os.path.abspath(page)]
        env = {k: v for k, v in os.environ.items() if k not in ("DISPLAY", "WAYLAND_DISPLAY")}
        env["HOME"] = profile
        run = subprocess.run(command, capture_output=True, timeout=timeout, env=env)
    if run.returncode != 0:
        raise AssertionError("chromium failed (%d): %s" % (run.returncode, run.stderr.decode("utf-8", "replace")))
    return run.stdout.decode("utf-8")


def screenshot(page, png, width=1100, height=2200):
    run_chromium(page, "--screenshot=" + os.path.abspath(png), "--window-size=%d,%d" % (width, height))
    if not os.path.isfile(png):
        raise AssertionError("chromium wrote no screenshot")


def dump_dom(page):
    return run_chromium(page, "--dump-dom")
