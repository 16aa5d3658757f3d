"""The graph of a 1,000-member history (300,000 friendships): vkfriends-history graph against the route a
user takes today, a Python script reading the same rows with sqlite3 and writing them with
networkx.write_graphml; and common over the 1,000 members. Medians of ROUNDS runs, each program in a fresh
process; peak memory (max RSS) of each.

    graph_bench.py BUILD_DIR [ROUNDS]   (default 5)

Prints a markdown table.
"""

import os
import shutil
import statistics
import subprocess
import sys
import tempfile
import time

BUILD = os.path.abspath(sys.argv[1])
ROUNDS = int(sys.argv[2]) if len(sys.argv) > 2 else 5

NETWORKX_ROUTE = r'''
import sqlite3, sys, networkx as nx
db = sqlite3.connect("file:" + sys.argv[1] + "?mode=ro", uri=True)
g = nx.Graph()
for id, first, last in db.execute("SELECT id, first_name, last_name FROM person"):
    g.add_node(str(id), label=first + " " + last, first_name=first, last_name=last, link="https://vk.com/id%d" % id)
for member, friend, seen in db.execute("SELECT member_id, friend_id, seen FROM friendship WHERE gone IS NULL"):
    g.add_edge(str(member), str(friend), since=seen)
nx.write_graphml(g, sys.argv[2])
'''


def timed(command):
    """Seconds and the peak memory (KiB, GNU time's maximum resident set) of a fresh process running `command`."""
    start = time.perf_counter()
    run = subprocess.run(["/usr/bin/time", "-f", "%M", *command], check=True, stdout=subprocess.DEVNULL,
                         stderr=subprocess.PIPE, text=True)
    seconds = time.perf_counter() - start
    return seconds, int(run.stderr.strip().splitlines()[-1])


def main():
    folder = tempfile.mkdtemp(prefix="vkf-graph-bench-")
    try:
        measure(folder)
    finally:
        shutil.rmtree(folder)


def measure(folder):
    history = os.path.join(folder, "history.sqlite")
    subprocess.run([os.path.join(BUILD, "bench", "bench_graph_history"), history], check=True)
    tool = os.path.join(BUILD, "vkfriends-history")
    ours, theirs, common = [], [], []
    ours_peak = theirs_peak = common_peak = 0
    for _ in range(ROUNDS):
        seconds, peak = timed([tool, "--db=" + history, "graph", "-o", os.path.join(folder, "ours.graphml")])
        ours.append(seconds)
        ours_peak = max(ours_peak, peak)
        seconds, peak = timed(["/usr/bin/python3", "-c", NETWORKX_ROUTE, history, os.path.join(folder, "nx.graphml")])
        theirs.append(seconds)
        theirs_peak = max(theirs_peak, peak)
        seconds, peak = timed([tool, "--db=" + history, "common"])
        common.append(seconds)
        common_peak = max(common_peak, peak)
    size = os.path.getsize(os.path.join(folder, "ours.graphml"))
    ours_s, theirs_s = statistics.median(ours), statistics.median(theirs)
    print("| graph of 1,000 members, 300,000 friendships | time | peak memory |")
    print("|---|---|---|")
    print(f"| vkfriends-history graph (GraphML, {size / 1e6:.0f} MB) | {ours_s * 1000:.0f} ms | "
          f"{ours_peak / 1024:.0f} MB |")
    print(f"| Python: sqlite3 rows, networkx.write_graphml | {theirs_s * 1000:.0f} ms | {theirs_peak / 1024:.0f} MB |")
    print(f"| ratio | {ours_s / theirs_s:.3f}x | |")
    print(f"| vkfriends-history common (1,000 members; every person on 2 lists or more) | "
          f"{statistics.median(common) * 1000:.0f} ms | {common_peak / 1024:.0f} MB |")


if __name__ == "__main__":
    main()
