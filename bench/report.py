"""Turns the figures of one scripts/bench run into the README's Benchmarks tables (markdown).

    python3 bench/report.py BUILD_DIR FIGURES_FILE ROUNDS [SAVE_FOLDER_DESCRIPTION]

FIGURES_FILE holds "name value" lines from the benchmark programs. A figure a part of the run did
not produce (start-up skipped, no private namespaces) shows as "–" and its goal as "not measured".
"""

import datetime
import os
import platform
import re
import subprocess
import sys


def read_figures(path):
    figures = {}
    with open(path) as f:
        for line in f:
            parts = line.split()
            if len(parts) == 2:
                figures[parts[0]] = float(parts[1])
    return figures


def cpu_model():
    with open("/proc/cpuinfo") as f:
        for line in f:
            if line.startswith("model name"):
                return line.split(":", 1)[1].strip()
    return platform.machine()


def memory_gib():
    with open("/proc/meminfo") as f:
        for line in f:
            if line.startswith("MemTotal:"):
                return int(line.split()[1]) / 1048576
    return 0


def virtualisation():
    """", a virtual machine (kvm), in a container (docker)" as far as systemd-detect-virt tells."""
    words = []
    for option, wording in (("--vm", "a virtual machine (%s)"), ("--container", "in a container (%s)")):
        try:
            kind = subprocess.run(["systemd-detect-virt", option], capture_output=True, text=True).stdout.strip()
        except OSError:
            return ""
        if kind not in ("", "none"):
            words.append(wording % kind)
    return "".join(", " + w for w in words)


def build_description(build):
    cache = {}
    with open(os.path.join(build, "CMakeCache.txt")) as f:
        for line in f:
            m = re.match(r"([A-Za-z_]+):[A-Z]+=(.*)", line)
            if m:
                cache[m.group(1)] = m.group(2)
    compiler = cache.get("CMAKE_CXX_COMPILER", "c++")
    version = subprocess.run([compiler, "--version"], capture_output=True, text=True).stdout.splitlines()
    build_type = cache.get("CMAKE_BUILD_TYPE", "?")
    flags = cache.get("CMAKE_CXX_FLAGS_" + build_type.upper(), "")
    return "%s build (%s), %s" % (build_type, flags, version[0] if version else compiler)


class Report:
    def __init__(self, figures):
        self.f = figures

    def has(self, *names):
        return all(name in self.f for name in names)

    def ms(self, name):
        if name not in self.f:
            return "–"
        value = self.f[name]
        if value >= 100:
            return "%.0f ms" % value
        if value >= 10:
            return "%.1f ms" % value
        return "%.2f ms" % value

    def ratio(self, a, b):
        if not self.has(a, b) or self.f[b] == 0:
            return None
        return self.f[a] / self.f[b]


def times(value):
    return "–" if value is None else "%.2f×" % value


def verdict(value, goal):
    if value is None:
        return "not measured"
    return "met" if value <= goal else "**missed**"


def kb(value):
    return "{:,.0f} kB".format(value)


BUDGET_STEPS = [
    ("process_start", "process start (exec to `main`: the program and the libraries it links)"),
    ("token", "reading the token"),
    ("tls_load", "loading the TLS stack (`dlopen`)"),
    ("tls_start", "its start: the functions looked up, OpenSSL's context, TLS 1.2 floor, the roots' folder"),
    ("resolve", "resolving `api.vk.com`"),
    ("connect", "connecting (TCP)"),
    ("handshake", "the TLS handshake, the chain and host name verified (the one root file read here)"),
    ("transfer", "the request out, the 0.90 MB reply in, framed"),
    ("reading", "reading the reply: UTF-8 check, the records"),
    ("file", "the list's text and the file written safely"),
]


def print_budget(r):
    """The first search step by step in a fresh process, as the client runs it and with the TLS stack
    loaded through libcurl as before."""
    f = r.f
    if not r.has("system.budget.process_ms"):
        return
    print("**The budget of a first search** (`bench_first_search_budget`, system roots, fresh processes): the "
          "client's own calls one after the other, each timed on its own; the process as its parent sees it. "
          "The last column loads the TLS stack as the client did before it spoke to OpenSSL itself "
          "(`libcurl.so.4`, which maps about 30 libraries, and its global start). In a search the name lookup "
          "runs while the TLS stack loads; here each step is timed alone.")
    print()
    print("| step | now | share | loading libcurl instead |")
    print("|---|---|---|---|")
    whole = f["system.budget.process_ms"]
    for step, words in BUDGET_STEPS:
        now = f.get("system.budget.%s_ms" % step)
        old = f.get("system.budget_libcurl.%s_ms" % step)
        print("| %s | %s | %s | %s |" % (words, "–" if now is None else "%.2f ms" % now,
                                          "–" if now is None else "%.0f %%" % (100.0 * now / whole),
                                          "–" if old is None else "%.2f ms" % old))
    print("| the whole process (exit included) | %.2f ms | | %s |"
          % (whole, r.ms("system.budget_libcurl.process_ms")))
    print()


def print_report(r, rounds, build, save_folder):
    f = r.f
    print("Measured %s on %s, %d cores, %.0f GiB of memory%s, Linux %s; %s. Every figure is the median of "
          "%d interleaved rounds taken in one run of `scripts/bench`%s. No benchmark touches the internet: "
          "the searches run against a TLS server on this machine, and the figures with the system's trusted "
          "roots in a private network namespace where `api.vk.com` is that server."
          % (datetime.datetime.now(datetime.timezone.utc).strftime("%a %d %b %Y %H:%M UTC"), cpu_model(),
             os.cpu_count(), memory_gib(), virtualisation(), platform.release(), build, rounds,
             " (start-up: of %d starts each)" % f["startup.runs"] if "startup.runs" in f else ""))
    print()

    first = r.ratio("system.engine_search_ms", "system.curl_process_ms")
    kept_plus_handshake = None
    if r.has("system.reconnect.search_new_connection_ms", "system.reconnect.search_kept_connection_ms",
             "system.reconnect.handshake_ms"):
        kept_plus_handshake = f["system.reconnect.search_new_connection_ms"] / (
            f["system.reconnect.search_kept_connection_ms"] + f["system.reconnect.handshake_ms"])
    job = r.ratio("system.engine_process_ms", "system.python_process_ms")
    kept = r.ratio("transfer.get_kept_ms", "transfer.bare_kept_ms")
    reading = r.ratio("reading.5000.search_ms", "reading.5000.bare_parse_ms")
    heap = None
    if r.has("memory.heap_peak_kB", "memory.reply_kB"):
        heap = f["memory.heap_peak_kB"] / f["memory.reply_kB"]
    startup = r.ratio("startup.app_ms", "startup.bare_ms")
    startup_kb = f["startup.app_kB"] - f["startup.bare_kB"] if r.has("startup.app_kB", "startup.bare_kB") else None
    save = r.ratio("export.5000.save_ms", "export.5000.one_write_flushed_ms")
    save_large = r.ratio("export.100000.save_ms", "export.100000.one_write_flushed_ms")

    print("| figure | measured | goal | |")
    print("|---|---|---|---|")
    rows = [
        ("first search in a fresh process (5,000 friends, system roots) vs `curl -s -o /dev/null`", first, 0.4),
        ("search on a new connection later in the run vs one on a kept connection plus the handshake",
         kept_plus_handshake, 1.3),
        ("whole job in a fresh process vs a Python `requests` script", job, 0.2),
        ("request on a kept connection vs bare libcurl on the same", kept, 1.2),
        ("reading a 5,000-friend reply vs a bare Boost.JSON parse", reading, 1.1),
        ("saving 5,000 friends vs one `write()` + `fsync()` of the same bytes", save, 2.0),
        ("saving 100,000 friends vs one `write()` + `fsync()` of the same bytes", save_large, 2.0),
        ("start-up to the mapped window vs the same window on bare GTK 2", startup, 1.1),
    ]
    for name, value, goal in rows:
        print("| %s | %s | ≤ %s× | %s |" % (name, times(value), ("%.2f" % goal).rstrip("0").rstrip("."), verdict(value, goal)))
    print("| heap peak of a 5,000-friend search, in replies' worth | %s | ≤ 4 | %s |"
          % ("–" if heap is None else "%.2f" % heap, verdict(heap, 4)))
    print("| start-up memory (VmHWM) over the bare GTK 2 window | %s | ≤ +2,048 kB | %s |"
          % ("–" if startup_kb is None else "{:+,.0f} kB".format(startup_kb),
             "not measured" if startup_kb is None else ("met" if startup_kb <= 2048 else "**missed**")))
    print()

    print("**The whole job in a fresh process** (system roots, the 5,000-friend reply of 0.90 MB from the local "
          "server on port 443): vkfriends' engine as the window's handlers run it (`bench_whole_job`: token, "
          "search, text, file), `curl -s -o /dev/null` on the same address, and a Python script with `requests` "
          "and `json` writing the byte-identical file (`bench/whole_job.py`). Wall time of each process, "
          "started afresh every round; the engine's first search (from the press to the records, including "
          "loading OpenSSL and the roots) is timed inside it.")
    print()
    print("| program | whole process | first search | engine / this |")
    print("|---|---|---|---|")
    print("| vkfriends engine | %s | %s | |" % (r.ms("system.engine_process_ms"), r.ms("system.engine_search_ms")))
    print("| `curl -s -o /dev/null` | %s | | %s (first search: %s) |"
          % (r.ms("system.curl_process_ms"), times(r.ratio("system.engine_process_ms", "system.curl_process_ms")),
             times(first)))
    print("| Python `requests` + `json` | %s | | %s |" % (r.ms("system.python_process_ms"), times(job)))
    print()

    print_budget(r)

    print("**A new connection later in the run** (system roots): the client's search after the server closed "
          "the connection, against a search on the kept connection and a bare TCP + TLS handshake "
          "(libcurl alone, trusting the one root the chain needs).")
    print()
    print("| search, new connection | search, kept connection | bare handshake | new / (kept + handshake) |")
    print("|---|---|---|---|")
    print("| %s | %s | %s | %s |" % (r.ms("system.reconnect.search_new_connection_ms"),
                                    r.ms("system.reconnect.search_kept_connection_ms"),
                                    r.ms("system.reconnect.handshake_ms"), times(kept_plus_handshake)))
    print()

    print("**The transfer** (in one process, the server's test CA as the only root): the client's GET of the "
          "0.90 MB reply against libcurl alone fetching the same address into a string of its own each time, "
          "made room for at the announced length as the client does; the whole search adds reading the reply.")
    print()
    print("| connection | client's GET | libcurl alone | ratio | whole search |")
    print("|---|---|---|---|---|")
    print("| kept | %s | %s | %s | %s |" % (r.ms("transfer.get_kept_ms"), r.ms("transfer.bare_kept_ms"), times(kept),
                                          r.ms("transfer.search_kept_ms")))
    print("| new | %s | %s | %s | |" % (r.ms("transfer.get_fresh_ms"), r.ms("transfer.bare_fresh_ms"),
                                       times(r.ratio("transfer.get_fresh_ms", "transfer.bare_fresh_ms"))))
    print()

    print("**Reading a reply into records** against a bare parse of the same text: `search_friends` handed the "
          "reply as the client hands over a body (a reply of the usual shape is read in one pass straight into "
          "records), `boost::json::parse(text)`, the same parse into one arena, and the road through the whole "
          "document that the search takes for any other reply (its parse, then the records from it).")
    print()
    print("| friends | reply | search | bare parse | ratio | bare parse, arena | document road: parse | records |")
    print("|---|---|---|---|---|---|---|---|")
    for n in (5000, 100000, 1000000):
        p = "reading.%d." % n
        if p + "search_ms" not in f:
            continue
        print("| {:,} | {:.1f} MB | {} | {} | {} | {} | {} | {} |".format(
            n, f[p + "reply_bytes"] / 1e6, r.ms(p + "search_ms"), r.ms(p + "bare_parse_ms"),
            times(r.ratio(p + "search_ms", p + "bare_parse_ms")), r.ms(p + "bare_arena_parse_ms"),
            r.ms(p + "document_parse_ms"), r.ms(p + "records_ms")))
    print()

    if heap is not None:
        print("**Peak memory of one 5,000-friend search** on a kept connection (C++ heap of the search, counted "
              "by the size each block really takes; resident-set growth as the kernel's VmHWM sees it):")
        print()
        print("| reply | heap peak | in replies' worth | kept as records | resident-set peak growth |")
        print("|---|---|---|---|---|")
        print("| %s | %s | %.2f | %s | %s (%.2f replies) |" % (
            kb(f["memory.reply_kB"]), kb(f["memory.heap_peak_kB"]), heap, kb(f["memory.heap_kept_kB"]),
            kb(f["memory.vmhwm_growth_kB"]), f["memory.vmhwm_growth_kB"] / f["memory.reply_kB"]))
        print()

    print("**Saving the list** (making the text and writing the file, to %s) against one `write()` of the same "
          "bytes made beforehand, and against that `write()` flushed with `fsync()`: a save writes a new file "
          "beside the old one, flushes it, renames it over the old name and flushes the folder, so that a "
          "failure or a crash never leaves half a list where a whole one was:" % save_folder)
    print()
    print("| friends | file | save | one write() | ratio | write() + fsync() | ratio | making the text alone |")
    print("|---|---|---|---|---|---|---|---|")
    for n in (5000, 100000, 1000000):
        p = "export.%d." % n
        if p + "save_ms" not in f:
            continue
        print("| {:,} | {:.2f} MB | {} | {} | {} | {} | {} | {} |".format(
            n, f[p + "file_bytes"] / 1e6, r.ms(p + "save_ms"), r.ms(p + "one_write_ms"),
            times(r.ratio(p + "save_ms", p + "one_write_ms")), r.ms(p + "one_write_flushed_ms"),
            times(r.ratio(p + "save_ms", p + "one_write_flushed_ms")), r.ms(p + "lines_ms")))
    print()

    if startup is not None:
        print("**Start-up** to the window on screen (a private Xvfb, no window manager; `scripts/bench-startup`), "
              "against the same five controls written directly on GTK 2 in C:")
        print()
        print("| program | time to mapped window | peak memory (VmHWM) |")
        print("|---|---|---|")
        print("| vkfriends | %s | %s |" % (r.ms("startup.app_ms"), kb(f["startup.app_kB"])))
        print("| bare GTK 2 window | %s | %s |" % (r.ms("startup.bare_ms"), kb(f["startup.bare_kB"])))
        print("| bare GTK 2 window with the icon | %s | %s |" % (r.ms("startup.bare_icon_ms"), kb(f["startup.bare_icon_kB"])))
        print("| ratio / difference | **%s** | **%s** |" % (times(startup), "{:+,.0f} kB".format(startup_kb)))
        print()


if __name__ == "__main__":
    print_report(Report(read_figures(sys.argv[2])), int(sys.argv[3]), build_description(sys.argv[1]),
                 sys.argv[4] if len(sys.argv) > 4 else "/tmp")
