#!/usr/bin/env python3
"""Checks what `cmake --install` and the Debian package put on disk.

One sub-command per group of checks; each prints every fault it finds and exits non-zero if
there was any. `stage` installs the build tree into a scratch root that the others inspect;
`pack` makes the Debian package that `package` and `lintian` inspect.
"""

import argparse
import datetime
import email.utils
import gzip
import os
import re
import shutil
import stat
import struct
import subprocess
import sys
import tempfile
import xml.etree.ElementTree as ET
from pathlib import Path

APPSTREAM_ID = "io.github.vkfriends.vkfriends"
ICON_SIZES = (256, 128, 64, 48, 32, 16)
PREFIX = "usr"

PROGRAMS = ("vkfriends", "vkfriends-export", "vkfriends-history")
# The programs that run where there is no display: no toolkit may come with them.
COMMAND_LINE = ("vkfriends-export", "vkfriends-history")
COMPLETIONS = f"{PREFIX}/share/bash-completion/completions"
COMPLETION = f"{COMPLETIONS}/vkfriends-export"
DOC = f"{PREFIX}/share/doc/vkfriends"
COPYRIGHT = f"{DOC}/copyright"
CHANGELOG = f"{DOC}/changelog.gz"

EXPECTED_FILES = {
    f"{PREFIX}/bin/vkfriends",
    f"{PREFIX}/bin/vkfriends-export",
    f"{PREFIX}/bin/vkfriends-history",
    f"{PREFIX}/share/man/man1/vkfriends-export.1.gz",
    f"{PREFIX}/share/man/man1/vkfriends-history.1.gz",
    COMPLETION,
    f"{COMPLETIONS}/vkfriends-history",
    f"{PREFIX}/share/applications/vkfriends.desktop",
    f"{PREFIX}/share/icons/hicolor/scalable/apps/vkfriends.svg",
    f"{PREFIX}/share/metainfo/{APPSTREAM_ID}.metainfo.xml",
    f"{PREFIX}/share/man/man1/vkfriends.1.gz",
    COPYRIGHT,
    CHANGELOG,
} | {f"{PREFIX}/share/icons/hicolor/{n}x{n}/apps/vkfriends.png" for n in ICON_SIZES}

MONTHS = ("January", "February", "March", "April", "May", "June", "July", "August", "September", "October",
          "November", "December")

MAN_SECTIONS = ("NAME", "SYNOPSIS", "DESCRIPTION", "OPTIONS", "ENVIRONMENT", "FILES", "EXIT STATUS",
                "SEE ALSO")


class Faults:
    def __init__(self):
        self.items = []

    def check(self, ok, message):
        if not ok:
            self.items.append(message)
        return ok

    def finish(self, what):
        for item in self.items:
            print(f"FAIL: {item}")
        if self.items:
            print(f"{what}: {len(self.items)} fault(s)")
            return 1
        print(f"{what}: all checks passed")
        return 0


def run(cmd, **kwargs):
    """Runs a command with a plain C.UTF-8 locale and returns the completed process."""
    env = dict(os.environ, LC_ALL="C.UTF-8", LANG="C.UTF-8")
    env.update(kwargs.pop("env", {}))
    return subprocess.run(cmd, capture_output=True, text=True, env=env, **kwargs)


def files_under(root):
    root = Path(root)
    return {str(p.relative_to(root)) for p in root.rglob("*") if p.is_file() or p.is_symlink()}


def png_size(path):
    data = Path(path).read_bytes()[:24]
    if data[:8] != b"\x89PNG\r\n\x1a\n" or data[12:16] != b"IHDR":
        return None
    return struct.unpack(">II", data[16:24])


def read_desktop_entry(path):
    """Key/value pairs of the [Desktop Entry] group, keys with their locale suffix kept."""
    entry, group = {}, None
    for line in Path(path).read_text(encoding="utf-8").splitlines():
        if not line or line.startswith("#"):
            continue
        if line.startswith("["):
            group = line
            continue
        if group == "[Desktop Entry]" and "=" in line:
            key, value = line.split("=", 1)
            entry[key.strip()] = value.strip()
    return entry


def gzip_faults(path):
    """What keeps `path` from being what `gzip -9n` makes: the same bytes from the same text on every
    build (no file name, no time stamp), at the best compression."""
    header = Path(path).read_bytes()[:10]
    if header[:3] != b"\x1f\x8b\x08":
        return ["is not gzip data"]
    faults = []
    if header[3] & 0x08:
        faults.append("keeps the original file name (gzip without -n)")
    if struct.unpack("<I", header[4:8])[0] != 0:
        faults.append("keeps a time stamp (gzip without -n)")
    if header[8] != 2:
        faults.append("is not compressed at the best level (gzip without -9)")
    return faults


def release_day(args):
    return datetime.date.fromisoformat(args.release_date)


def dynamic_entries(binary, tag):
    out = run(["readelf", "-d", binary]).stdout
    return re.findall(rf"\({tag}\)\s+.*\[(.*)\]", out)


# --- stage ------------------------------------------------------------------------------------

def cmd_stage(args):
    root = Path(args.root)
    shutil.rmtree(root, ignore_errors=True)
    root.mkdir(parents=True)
    proc = run([args.cmake, "--install", args.build, "--prefix", f"/{PREFIX}"], env={"DESTDIR": str(root)})
    print(proc.stdout, proc.stderr, sep="")
    return proc.returncode


# --- layout -----------------------------------------------------------------------------------

def cmd_layout(args):
    f = Faults()
    root = Path(args.root)
    found = files_under(root)
    for missing in sorted(EXPECTED_FILES - found):
        f.check(False, f"not installed: {missing}")
    for extra in sorted(found - EXPECTED_FILES):
        f.check(False, f"installed but not expected: {extra}")

    for program in PROGRAMS:
        exe = root / PREFIX / "bin" / program
        if exe.is_file():
            mode = stat.S_IMODE(exe.stat().st_mode)
            f.check(mode == 0o755, f"bin/{program} has mode {mode:o}, expected 755")
            f.check(exe.read_bytes()[:4] == b"\x7fELF", f"bin/{program} is not an ELF file")
            kind = run(["file", "-b", str(exe)]).stdout
            f.check("executable" in kind, f"bin/{program} is not an executable: {kind.strip()}")
            for tag in ("RPATH", "RUNPATH"):
                for value in dynamic_entries(str(exe), tag):
                    f.check(args.build not in value, f"installed {program} keeps the build tree in its {tag}: {value}")

    for rel in sorted(EXPECTED_FILES & found):
        path = root / rel
        if rel.startswith(f"{PREFIX}/bin/"):
            continue
        mode = stat.S_IMODE(path.stat().st_mode)
        f.check(mode == 0o644, f"{rel} has mode {mode:o}, expected 644")

    for rel in sorted(EXPECTED_FILES & found):
        if rel.endswith(".gz"):
            for fault in gzip_faults(root / rel):
                f.check(False, f"{rel} {fault}")

    for n in ICON_SIZES:
        icon = root / PREFIX / f"share/icons/hicolor/{n}x{n}/apps/vkfriends.png"
        if icon.is_file():
            size = png_size(icon)
            f.check(size == (n, n), f"{icon.relative_to(root)} is {size}, expected a {n}x{n} PNG")

    svg = root / PREFIX / "share/icons/hicolor/scalable/apps/vkfriends.svg"
    if svg.is_file():
        try:
            tag = ET.parse(svg).getroot().tag
            f.check(tag == "{http://www.w3.org/2000/svg}svg", f"scalable icon's root element is {tag}")
        except ET.ParseError as e:
            f.check(False, f"scalable icon is not well-formed XML: {e}")
    return f.finish("layout")


# --- desktop entry ----------------------------------------------------------------------------

def cmd_desktop(args):
    f = Faults()
    root = Path(args.root) / PREFIX
    desktop = root / "share/applications/vkfriends.desktop"
    if not f.check(desktop.is_file(), "desktop entry not installed"):
        return f.finish("desktop")

    proc = run(["desktop-file-validate", str(desktop)])
    report = (proc.stdout + proc.stderr).strip()
    f.check(proc.returncode == 0, f"desktop-file-validate failed:\n{report}")
    for line in report.splitlines():
        f.check(not re.search(r"\b(error|warning):", line), f"desktop-file-validate: {line}")

    entry = read_desktop_entry(desktop)
    for key in ("Name", "Name[ru]", "Comment", "Comment[ru]", "Keywords"):
        f.check(entry.get(key), f"desktop entry has no {key}")
    f.check(re.search(r"[А-Яа-яЁё]", entry.get("Name[ru]", "")), "Name[ru] is not in Russian")
    f.check(re.search(r"[А-Яа-яЁё]", entry.get("Comment[ru]", "")), "Comment[ru] is not in Russian")
    f.check("Network" in entry.get("Categories", "").split(";"), "desktop entry is not in the Network category")

    # What the menu launches and shows must be what was installed beside it.
    command = entry.get("Exec", "").split()
    f.check(command[:1] == ["vkfriends"], f"Exec runs {command!r}, not the installed vkfriends")
    f.check((root / "bin/vkfriends").is_file(), "Exec names a program that is not installed")
    icon = entry.get("Icon", "")
    f.check(icon == "vkfriends", f"Icon is {icon!r}")
    for n in ICON_SIZES:
        f.check((root / f"share/icons/hicolor/{n}x{n}/apps/{icon}.png").is_file(),
                f"Icon {icon!r} has no {n}x{n} image in the hicolor theme")
    f.check((root / f"share/icons/hicolor/scalable/apps/{icon}.svg").is_file(),
            f"Icon {icon!r} has no scalable image in the hicolor theme")
    return f.finish("desktop")


# --- AppStream metainfo -----------------------------------------------------------------------

def cmd_metainfo(args):
    f = Faults()
    stage = Path(args.root)
    root = stage / PREFIX
    metainfo = root / f"share/metainfo/{APPSTREAM_ID}.metainfo.xml"
    if not f.check(metainfo.is_file(), "metainfo not installed"):
        return f.finish("metainfo")

    proc = run(["appstreamcli", "validate", "--no-net", "--pedantic", str(metainfo)])
    f.check(proc.returncode == 0, f"appstreamcli validate failed:\n{proc.stdout}{proc.stderr}")
    # The tree check also follows the launchable to the desktop entry and looks for its icon.
    proc = run(["appstreamcli", "validate-tree", "--no-net", str(stage)])
    f.check(proc.returncode == 0, f"appstreamcli validate-tree failed:\n{proc.stdout}{proc.stderr}")

    component = ET.parse(metainfo).getroot()
    f.check(component.findtext("id") == APPSTREAM_ID, f"component id is {component.findtext('id')!r}")
    launchables = [e.text for e in component.findall("launchable[@type='desktop-id']")]
    f.check(launchables, "no desktop-id launchable")
    for desktop_id in launchables:
        f.check((root / "share/applications" / desktop_id).is_file(),
                f"launchable {desktop_id} is not an installed desktop entry")
    for binary in component.findall("provides/binary"):
        f.check((root / "bin" / binary.text).is_file(), f"provided binary {binary.text} is not installed")
    releases = [(r.get("version"), r.get("date")) for r in component.findall("releases/release")]
    f.check(releases[:1] == [(args.version, args.release_date)],
            f"newest release in the metainfo is {releases[:1]}, the project is at {args.version} "
            f"released {args.release_date}")
    f.check(len(releases) > 1 and releases[1][0] != args.version,
            f"the metainfo lost the releases before {args.version}: {releases}")
    f.check(component.findtext("project_license") == "MIT",
            f"project_license is {component.findtext('project_license')!r}, not MIT")
    return f.finish("metainfo")


# --- man page ---------------------------------------------------------------------------------

# Each page: its sections, and what it must mention.
MAN_PAGES = {
    "vkfriends": (MAN_SECTIONS, ("--lcl-no-transient", "--debug-log=", "--version", "VK_ACCESS_TOKEN",
                                 "XDG_CONFIG_HOME", "vkfriends/access_token", "chmod 600", "secret-tool store",
                                 "vkfriends-export")),
    "vkfriends-export": (MAN_SECTIONS + ("EXAMPLES",),
                         ("--output=", "--input=", "--rate=", "--quiet", "--debug-log=", "--version",
                          "VK_ACCESS_TOKEN", "XDG_CONFIG_HOME", "vkfriends/access_token", "chmod 600",
                          "secret-tool store", "SIGINT", "130", "crontab", "--history", "vkfriends-history")),
    "vkfriends-history": (("NAME", "SYNOPSIS", "DESCRIPTION", "COMMANDS", "OPTIONS", "ENVIRONMENT", "FILES",
                           "EXIT STATUS", "EXAMPLES", "SEE ALSO"),
                          ("changes", "list", "members", "--db=", "--since=", "--at=", "--version", "XDG_DATA_HOME",
                           "vkfriends/history.sqlite", "YYYY-MM-DD", "vkfriends-export")),
}


def check_man_page(f, page, name, sections, needles, args):
    if not f.check(page.is_file(), f"man page {name}.1.gz not installed"):
        return
    source = gzip.decompress(page.read_bytes()).decode("utf-8")
    for device in ([], ["-Tutf8"], ["-Tascii"]):
        proc = run(["groff", "-man", "-ww", "-z", *device, "-"], input=source)
        f.check(proc.returncode == 0 and not proc.stderr,
                f"groff {' '.join(device)} warns about {name}.1:\n{proc.stderr}")
    proc = run(["man", "--warnings=w", "-l", str(page)], env={"MANWIDTH": "80", "MAN_KEEP_FORMATTING": ""})
    f.check(proc.returncode == 0 and not proc.stderr, f"man -l warns about {name}.1:\n{proc.stderr}")
    text = re.sub(r".\x08", "", proc.stdout)

    for section in sections:
        f.check(re.search(rf"^{section}$", text, re.M), f"{name}.1 has no {section} section")
    # The footer: the version, then the month of the release.
    day = release_day(args)
    month = f"{MONTHS[day.month - 1]} {day.year}"
    f.check(re.search(rf"^vkfriends {re.escape(args.version)}\s+{month}\s", text, re.M),
            f"{name}.1 footer does not carry version {args.version} and {month}")
    for needle in needles:
        f.check(needle in text, f"{name}.1 does not mention {needle}")

    # apropos and whatis read the NAME line through lexgrog.
    proc = run(["lexgrog", str(page)])
    f.check(proc.returncode == 0 and f'"{name} - ' in proc.stdout,
            f"lexgrog cannot read the NAME line of {name}.1: {proc.stdout}{proc.stderr}")


def cmd_manpage(args):
    f = Faults()
    for name, (sections, needles) in MAN_PAGES.items():
        page = Path(args.root) / PREFIX / f"share/man/man1/{name}.1.gz"
        check_man_page(f, page, name, sections, needles, args)
    return f.finish("manpage")


# --- copyright and changelog -----------------------------------------------------------------

def deb822_paragraphs(text):
    """The paragraphs of a Debian control-style file: dicts of field to value, continuation lines
    joined with line feeds, their one leading blank removed."""
    paragraphs = []
    for block in re.split(r"\n\s*\n", text.strip()):
        fields, name = {}, None
        for line in block.splitlines():
            if line[:1] in (" ", "\t") and name:
                fields[name] += "\n" + line[1:]
            else:
                name, _, value = line.partition(":")
                fields[name] = value.strip()
        paragraphs.append(fields)
    return paragraphs


def licence_text(source):
    """LICENSE's text from "Permission is hereby granted" on, one paragraph per item."""
    text = (Path(source) / "LICENSE").read_text(encoding="utf-8")
    return [" ".join(p.split()) for p in text[text.index("Permission is hereby granted"):].split("\n\n")]


def check_copyright(f, path, args):
    if not f.check(path.is_file(), "copyright not installed"):
        return
    paragraphs = deb822_paragraphs(path.read_text(encoding="utf-8"))
    header = paragraphs[0]
    f.check(header.get("Format") == "https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/",
            f"copyright's Format is {header.get('Format')!r}, not the machine-readable format 1.0")
    f.check(header.get("Upstream-Name") == "vkfriends", f"copyright's Upstream-Name is {header.get('Upstream-Name')!r}")
    files = [p for p in paragraphs[1:] if "Files" in p]
    f.check([p.get("Files") for p in files] == ["*"], f"copyright's Files paragraphs: {[p.get('Files') for p in files]}")
    for p in files:
        f.check(p.get("License") == "MIT", f"copyright names {p.get('License')!r} for {p.get('Files')}, not MIT")
        f.check(re.fullmatch(r"\d{4}(-\d{4})? vkfriends contributors", p.get("Copyright", "")),
                f"copyright's Copyright is {p.get('Copyright')!r}")
    licences = {p["License"].split("\n")[0]: p["License"] for p in paragraphs[1:] if "License" in p and "Files" not in p}
    if f.check("MIT" in licences, "copyright has no paragraph with the MIT licence's text"):
        body = licences["MIT"].split("\n")[1:]
        shown = [" ".join(p.split()) for p in "\n".join("" if line == "." else line for line in body).split("\n\n")]
        f.check(shown == licence_text(args.source),
                f"the licence text in copyright differs from LICENSE:\n{licences['MIT']}")


def changelog_entries(path):
    """Every entry of a Debian changelog as dpkg reads it, newest first, and dpkg's complaints."""
    text = gzip.decompress(Path(path).read_bytes()).decode("utf-8")
    with tempfile.NamedTemporaryFile("w", suffix=".changelog", encoding="utf-8") as plain:
        plain.write(text)
        plain.flush()
        proc = run(["dpkg-parsechangelog", "-l", plain.name, "--format", "rfc822", "--all"])
    return deb822_paragraphs(proc.stdout) if proc.returncode == 0 else [], proc.stderr.strip(), text


def check_changelog(f, path, args):
    if not f.check(path.is_file(), "changelog.gz not installed"):
        return
    for fault in gzip_faults(path):
        f.check(False, f"changelog.gz {fault}")
    entries, complaints, text = changelog_entries(path)
    f.check(not complaints, f"dpkg-parsechangelog: {complaints}")
    if not f.check(entries, "dpkg cannot read the changelog"):
        return
    for line in text.splitlines():
        if line.startswith("  "):
            f.check(len(line) <= 80, f"changelog line longer than 80 columns: {line}")
    for entry in entries:
        f.check(entry.get("Source") == "vkfriends", f"changelog entry for {entry.get('Source')!r}")
        f.check(re.fullmatch(r".+ <[^@\s]+@[^@\s]+>", entry.get("Maintainer", "")),
                f"changelog entry {entry.get('Version')} signed by {entry.get('Maintainer')!r}")
        f.check(re.search(r"^  \* \S", entry.get("Changes", ""), re.M),
                f"changelog entry {entry.get('Version')} lists no change")

    top = entries[0]
    f.check(top.get("Version") == args.version,
            f"the changelog's newest entry is {top.get('Version')}, the project is at {args.version}")
    day = release_day(args)
    expected = email.utils.format_datetime(datetime.datetime(day.year, day.month, day.day, 12,
                                                             tzinfo=datetime.timezone.utc))
    f.check(top.get("Date") == expected, f"the changelog's newest entry is dated {top.get('Date')!r}, "
                                         f"the release {args.release_date} ({expected})")
    # Older entries follow, each an older version on an earlier or the same day, each date spelled right.
    for newer, older in zip(entries, entries[1:]):
        proc = run(["dpkg", "--compare-versions", newer.get("Version", ""), "gt", older.get("Version", "")])
        f.check(proc.returncode == 0, f"changelog entry {older.get('Version')} follows {newer.get('Version')}")
        newer_time = email.utils.parsedate_to_datetime(newer.get("Date"))
        older_time = email.utils.parsedate_to_datetime(older.get("Date"))
        f.check(older_time <= newer_time, f"changelog entry {older.get('Version')} is dated after {newer.get('Version')}")
    for entry in entries:
        when = email.utils.parsedate_to_datetime(entry.get("Date"))
        f.check(entry.get("Date") == email.utils.format_datetime(when),
                f"changelog entry {entry.get('Version')}: {entry.get('Date')!r} is not how that day is written")
    f.check(len(entries) >= 2, f"the changelog lost the entries before {args.version}")


def cmd_docs(args):
    f = Faults()
    root = Path(args.root)
    check_copyright(f, root / COPYRIGHT, args)
    check_changelog(f, root / CHANGELOG, args)
    return f.finish("docs")


# --- version ----------------------------------------------------------------------------------

def cmd_version(args):
    """Both programs report the project's version, and asking does not need a display."""
    f = Faults()
    for program in PROGRAMS:
        exe = Path(args.root) / PREFIX / "bin" / program
        if not f.check(exe.is_file(), f"bin/{program} not installed"):
            continue
        env = {k: v for k, v in os.environ.items() if k != "DISPLAY"}
        proc = subprocess.run([str(exe), "--version"], capture_output=True, text=True, env=env, timeout=60)
        f.check((proc.returncode, proc.stdout, proc.stderr) == (0, f"{program} {args.version}\n", ""),
                f"{program} --version without a display: exit {proc.returncode}, "
                f"out {proc.stdout!r}, err {proc.stderr!r}; expected \"{program} {args.version}\"")
    return f.finish("version")


# --- bash completion --------------------------------------------------------------------------

def run_completion(stage, script):
    """Runs `script` in a bare bash whose bash-completion finds the completions installed in `stage` alone."""
    return run(["bash", "--norc", "--noprofile", "-c", script],
               env={"XDG_DATA_DIRS": str(stage / PREFIX / "share"), "BASH_COMPLETION_USER_DIR": str(stage / "none")})


def cmd_completion(args):
    f = Faults()
    stage = Path(args.root)
    completion = stage / COMPLETION
    if not f.check(completion.is_file(), "bash completion not installed"):
        return f.finish("completion")

    # Where bash-completion looks, relative to the prefix it was installed for.
    proc = run(["pkg-config", "--variable=completionsdir", "bash-completion"])
    if f.check(proc.returncode == 0, f"pkg-config does not know bash-completion: {proc.stderr}"):
        f.check(completion.parent == stage / proc.stdout.strip().lstrip("/"),
                f"completion installed in {completion.parent}, bash-completion looks in {proc.stdout.strip()}")

    # Found by bash-completion's own loader under the installed tree's share folder, by the command's name,
    # and completing the options.
    script = r"""
source /usr/share/bash-completion/bash_completion
__load_completion vkfriends-export || { echo "not found"; exit 1; }
complete -p vkfriends-export
COMP_WORDS=(vkfriends-export --ra); COMP_CWORD=1; COMP_LINE="vkfriends-export --ra"; COMP_POINT=${#COMP_LINE}
_vkfriends_export 2>/dev/null
echo "options: ${COMPREPLY[*]}"
COMP_WORDS=(vkfriends-export --rate ""); COMP_CWORD=2; COMP_LINE="vkfriends-export --rate "; COMP_POINT=${#COMP_LINE}
_vkfriends_export
echo "rates: ${COMPREPLY[*]}"
COMP_WORDS=(vkfriends-export -q -- --ra); COMP_CWORD=3; COMP_LINE="vkfriends-export -q -- --ra"; COMP_POINT=${#COMP_LINE}
_vkfriends_export
echo "after --: [${COMPREPLY[*]}]"
COMP_WORDS=(vkfriends-export -- -o ""); COMP_CWORD=3; COMP_LINE="vkfriends-export -- -o "; COMP_POINT=${#COMP_LINE}
_vkfriends_export
echo "after -- -o: [${COMPREPLY[*]}]"
COMP_WORDS=(vkfriends-export -o -- --ra); COMP_CWORD=3; COMP_LINE="vkfriends-export -o -- --ra"; COMP_POINT=${#COMP_LINE}
_vkfriends_export
echo "after -o --: ${COMPREPLY[*]}"
"""
    proc = run_completion(stage, script)
    out = proc.stdout
    f.check(proc.returncode == 0 and "complete -F _vkfriends_export vkfriends-export" in out,
            f"bash-completion does not load the installed completion:\n{out}{proc.stderr}")
    f.check("options: --rate=" in out, f"the completion does not offer --rate=:\n{out}{proc.stderr}")
    f.check("rates: 0 1 2 3" in out, f"the completion does not offer rates:\n{out}{proc.stderr}")
    # After "--" every word is an id: no options, no files; a "--" that is -o's value ends nothing.
    f.check("after --: []" in out, f"the completion offers options after --:\n{out}{proc.stderr}")
    f.check("after -- -o: []" in out, f"the completion offers files after -- -o:\n{out}{proc.stderr}")
    f.check("after -o --: --rate=" in out, f"a -- given to -o ends the options:\n{out}{proc.stderr}")
    proc = run(["bash", "-n", str(completion)])
    f.check(proc.returncode == 0, f"bash -n: {proc.stderr}")

    history = stage / COMPLETIONS / "vkfriends-history"
    if f.check(history.is_file(), "bash completion of vkfriends-history not installed"):
        script = r"""
source /usr/share/bash-completion/bash_completion
__load_completion vkfriends-history || { echo "not found"; exit 1; }
complete -p vkfriends-history
COMP_WORDS=(vkfriends-history ""); COMP_CWORD=1; COMP_LINE="vkfriends-history "; COMP_POINT=${#COMP_LINE}
_vkfriends_history
echo "commands: ${COMPREPLY[*]}"
COMP_WORDS=(vkfriends-history changes --s); COMP_CWORD=2; COMP_LINE="vkfriends-history changes --s"; COMP_POINT=${#COMP_LINE}
_vkfriends_history
echo "changes: ${COMPREPLY[*]}"
COMP_WORDS=(vkfriends-history report --u); COMP_CWORD=2; COMP_LINE="vkfriends-history report --u"; COMP_POINT=${#COMP_LINE}
_vkfriends_history
echo "report: ${COMPREPLY[*]}"
"""
        proc = run_completion(stage, script)
        out = proc.stdout
        f.check(proc.returncode == 0 and "complete -F _vkfriends_history vkfriends-history" in out,
                f"bash-completion does not load the installed completion of vkfriends-history:\n{out}{proc.stderr}")
        f.check("commands: changes list members" in out, f"the completion does not offer the commands:\n{out}")
        f.check("changes: --since=" in out, f"the completion does not offer --since= after changes:\n{out}")
        f.check(re.search(r"commands: .*\breport\b", out), f"the completion does not offer report:\n{out}")
        f.check("report: --until=" in out, f"the completion does not offer --until= after report:\n{out}")
        proc = run(["bash", "-n", str(history)])
        f.check(proc.returncode == 0, f"bash -n: {proc.stderr}")
    return f.finish("completion")


# --- Debian package ---------------------------------------------------------------------------

def parse_depends(field):
    """Package names in a Depends field, alternatives included."""
    names = set()
    for clause in field.split(","):
        for alternative in clause.split("|"):
            name = alternative.strip().split(" ")[0].split("(")[0].split(":")[0]
            if name:
                names.add(name)
    return names


def owning_package(soname):
    """The installed Debian package that ships the library `soname` resolves to."""
    for line in run(["ldconfig", "-p"]).stdout.splitlines():
        parts = line.strip().split(" => ")
        if len(parts) == 2 and parts[0].split(" ")[0] == soname and "x86-64" in parts[0]:
            # With merged /usr the package database may know a library by either path.
            candidates = []
            for path in (parts[1], os.path.realpath(parts[1])):
                candidates += [path, re.sub(r"^/usr/lib/", "/lib/", path), re.sub(r"^/lib/", "/usr/lib/", path)]
            for candidate in candidates:
                out = run(["dpkg", "-S", candidate])
                if out.returncode == 0:
                    return out.stdout.split(":")[0].strip()
    return None


def package_dir(args):
    return Path(args.scratch) / "package"


def cmd_pack(args):
    """Makes the Debian package once, for the checks that read it."""
    out = package_dir(args)
    shutil.rmtree(out, ignore_errors=True)
    proc = run([args.cpack, "-G", "DEB", "--config", f"{args.build}/CPackConfig.cmake", "-B", str(out)])
    print(proc.stdout, proc.stderr, sep="")
    return proc.returncode


def the_package(f, args):
    """The one .deb that `pack` made, under the name dpkg tools expect; None (and a fault) if not."""
    arch = run(["dpkg", "--print-architecture"]).stdout.strip()
    debs = sorted(package_dir(args).glob("*.deb"))
    expected_name = f"vkfriends_{args.version}_{arch}.deb"
    if not f.check([d.name for d in debs] == [expected_name],
                   f"cpack made {[d.name for d in debs]}, expected {expected_name}"):
        return None
    return debs[0]


def cmd_package(args):
    f = Faults()
    arch = run(["dpkg", "--print-architecture"]).stdout.strip()
    made = the_package(f, args)
    if made is None:
        return f.finish("package")
    with tempfile.TemporaryDirectory(prefix="vkf-deb-", dir=args.scratch) as tmp:
        tmp = Path(tmp)
        deb = str(made)

        def field(name):
            return run(["dpkg-deb", "-f", deb, name]).stdout.strip()

        f.check(field("Package") == "vkfriends", f"Package is {field('Package')!r}")
        f.check(field("Version") == args.version, f"Version is {field('Version')!r}")
        f.check(field("Architecture") == arch, f"Architecture is {field('Architecture')!r}")
        f.check(field("Section") == "net", f"Section is {field('Section')!r}")
        f.check(re.fullmatch(r".+ <[^@\s]+@[^@\s]+>", field("Maintainer")),
                f"Maintainer is {field('Maintainer')!r}, not a name and address")
        description = field("Description").splitlines()
        f.check(len(description) > 1 and description[0].strip(),
                "Description lacks a summary line and a long description")
        f.check(len(description) < 2 or description[1].strip() != description[0].strip(),
                "Description repeats its summary as the first line of the long description")

        depends = parse_depends(field("Depends"))
        print("Depends:", field("Depends"))
        # libssl and igraph are opened at run time, so no library scan can find them; GTK 2 comes from the scan.
        for needed in ("libssl3", "libsecret-1-0", "libigraph3", "libgtk2.0-0", "ca-certificates", "libc6",
                       "libsqlite3-0"):
            f.check(needed in depends, f"Depends lacks {needed}")

        root = tmp / "root"
        proc = run(["dpkg", "-x", deb, str(root)])
        f.check(proc.returncode == 0, f"dpkg -x failed: {proc.stderr}")
        packaged = files_under(root)
        staged = files_under(args.root)
        f.check(packaged == staged,
                f"package and install differ: only in package {sorted(packaged - staged)}, "
                f"only installed {sorted(staged - packaged)}")
        for rel in sorted(packaged & staged):
            if rel.startswith(f"{PREFIX}/bin/"):
                continue  # the package's copies are stripped
            f.check((root / rel).read_bytes() == (Path(args.root) / rel).read_bytes(),
                    f"{rel} differs between package and install")

        # Every library the packaged programs need must come from a package it depends on.
        for program in PROGRAMS:
            exe = root / PREFIX / "bin" / program
            if not f.check(exe.is_file(), f"the package has no bin/{program}"):
                continue
            sonames = dynamic_entries(str(exe), "NEEDED")
            f.check(sonames, f"packaged {program} links no shared library")
            for soname in sonames:
                package = owning_package(soname)
                f.check(package is not None, f"no installed package ships {soname}")
                if package:
                    f.check(package.split(":")[0] in depends, f"{soname} comes from {package}, not in Depends")
            # The command-line programs run where there is no display: no toolkit may come with them.
            if program in COMMAND_LINE:
                for soname in sonames:
                    f.check(not re.match(r"lib(gtk|gdk|X11)", soname), f"{program} links {soname}")
            check_hardening(f, exe, program)
    return f.finish("package")


def check_hardening(f, exe, program):
    """The packaged program carries the protections Debian builds with, and is stripped as
    Debian strips."""
    dynamic = run(["readelf", "-d", str(exe)]).stdout
    f.check(re.search(r"\(FLAGS\)\s+BIND_NOW|\(FLAGS_1\)\s+Flags:.*\bNOW\b", dynamic),
            f"{program} is not linked with -z now")
    f.check("GNU_RELRO" in run(["readelf", "-l", "-W", str(exe)]).stdout, f"{program} is not linked with -z relro")
    symbols = run(["readelf", "--dyn-syms", "-W", str(exe)]).stdout
    f.check("__stack_chk_fail" in symbols, f"{program} has no stack protector")
    f.check(re.search(r"\b__\w+_chk\b", symbols.replace("__stack_chk_fail", "")),
            f"{program} calls no checked (fortified) libc function")
    sections = run(["readelf", "-S", "-W", str(exe)]).stdout
    for section in (".symtab", ".debug_info", ".comment"):
        f.check(not re.search(rf"\s{re.escape(section)}\s", sections), f"packaged {program} keeps {section}")


# --- lintian ----------------------------------------------------------------------------------

def cmd_lintian(args):
    """Debian's package checker finds no error and no warning in the package."""
    f = Faults()
    deb = the_package(f, args)
    if deb is None:
        return f.finish("lintian")
    if not f.check(shutil.which("lintian"), "lintian is not installed (scripts/setup-deps installs it)"):
        return f.finish("lintian")
    proc = run(["lintian", "--display-info", "--pedantic", "--fail-on", "none", str(deb)])
    print(proc.stdout, proc.stderr, sep="")
    f.check(proc.returncode == 0, f"lintian failed to run: exit {proc.returncode}")
    for line in proc.stdout.splitlines():
        f.check(not re.match(r"[EW]: ", line), f"lintian: {line}")
    return f.finish("lintian")


def main():
    parser = argparse.ArgumentParser(description=__doc__)
    parser.add_argument("check", choices=["stage", "layout", "desktop", "metainfo", "manpage", "completion", "docs",
                                          "version", "pack", "package", "lintian"])
    parser.add_argument("--build", required=True, help="the build tree")
    parser.add_argument("--root", required=True, help="the scratch root the build tree is installed into")
    parser.add_argument("--version", required=True, help="the project's version")
    parser.add_argument("--release-date", required=True, help="the day that version is released, YYYY-MM-DD")
    parser.add_argument("--source", required=True, help="the source tree")
    parser.add_argument("--scratch", help="where the package is built and unpacked")
    parser.add_argument("--cmake", default="cmake", help="the cmake that made the build tree")
    parser.add_argument("--cpack", default="cpack", help="the cpack beside it")
    args = parser.parse_args()
    args.build = os.path.realpath(args.build)
    return globals()[f"cmd_{args.check}"](args)


if __name__ == "__main__":
    sys.exit(main())
