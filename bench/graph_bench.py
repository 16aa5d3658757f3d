"""The graph of a 1,000-member history (300,000 friendships): vkfriends-history graph (GraphML and GEXF) against
the route a user takes today, a Python script reading the same rows with sqlite3 and writing them with
networkx.write_graphml; the graph's peak memory against the people's names and ids; common over the 1,000
members. And the report of the same history against the route a person takes to the same picture today: the
GraphML that graph writes read by NetworkX, the same people chosen (the members and everyone on 2 of their lists
or more, at most 2,000, the members first, then the most shared), laid out by its Fruchterman-Reingold
(spring_layout) and drawn with their friendships to SVG by matplotlib; the report's peak memory against graph's. Medians of ROUNDS runs, each program in a fresh process, taking turns; peak memory is the largest
resident set (GNU time's maximum) of the rounds.

    graph_bench.py BUILD_DIR [ROUNDS]   (default 3)

Prints markdown tables under a heading of their own: scripts/bench puts them after the history's.
"""

import os
import shutil
import sqlite3
import statistics
import subprocess
import sys
import tempfile
import time

BUILD = os.path.abspath(sys.argv[1])
ROUNDS = int(sys.argv[2]) if len(sys.argv) > 2 else 3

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

PICTURE_ROUTE = r'''
import sys, networkx as nx, matplotlib
matplotlib.use("svg")
import matplotlib.pyplot as plt
# Past 500 nodes spring_layout takes SciPy's sparse matrices, and Debian's SciPy cannot be installed beside
# the Boost this project builds with; without them it runs its own dense Fruchterman-Reingold, as below 500.
def dense(*args, **kwargs):
    raise ValueError("no SciPy")
nx.to_scipy_sparse_array = dense
g = nx.read_graphml(sys.argv[1])
members = {n for n, data in g.nodes(data=True) if data.get("member")}
lists = {n: sum(1 for m in g.neighbors(n) if m in members) for n in g.nodes}
chosen = sorted((n for n in g.nodes if n in members or lists[n] >= 2),
                key=lambda n: (n not in members, -lists[n], int(n)))[:2000]
h = g.subgraph(chosen)
places = nx.spring_layout(h, seed=1)
degree = dict(h.degree())
plt.figure(figsize=(10, 10))
nx.draw_networkx_edges(h, places, width=0.3, alpha=0.3)
nx.draw_networkx_nodes(h, places, node_size=[4 + 12 * degree[n] ** 0.5 for n in h],
                       node_color=["#1f2328" if n in members else "#4e79a7" for n in h])
plt.axis("off")
plt.savefig(sys.argv[2], format="svg")
'''


def timed(command):
    """Seconds and the peak memory (KiB, GNU time's maximum resident set) of a fresh process running `command`."""
    start = time.perf_counter()
    run = subprocess.run(["/usr/bin/time", "-f", "%M", *command], check=True, stdout=subprocess.DEVNULL,
                         stderr=subprocess.PIPE, text=True)
    seconds = time.perf_counter() - start
    return seconds, int(run.stderr.strip().splitlines()[-1])


def names_and_ids(history):
    """How many people, and the bytes of every person's id (in digits) and names: what a graph's nodes are made of."""
    with sqlite3.connect("file:" + history + "?mode=ro", uri=True) as db:
        return db.execute("SELECT COUNT(*), SUM(LENGTH(CAST(id AS TEXT)) + LENGTH(CAST(first_name AS BLOB)) + "
                          "LENGTH(CAST(last_name AS BLOB))) FROM person").fetchone()


def main():
    folder = tempfile.mkdtemp(prefix="vkf-graph-bench-")
    try:
        measure(folder)
    finally:
        shutil.rmtree(folder)


def goal(measured, bound, text):
    return f"{text} | {'met' if measured <= bound else 'missed'}"


def measure(folder):
    history = os.path.join(folder, "history.sqlite")
    subprocess.run([os.path.join(BUILD, "bench", "bench_graph_history"), history], check=True)
    tool = os.path.join(BUILD, "vkfriends-history")
    db = "--db=" + history
    graphml, gexf = os.path.join(folder, "ours.graphml"), os.path.join(folder, "ours.gexf")
    runs = {
        "graphml": [tool, db, "graph", "-o", graphml],
        "gexf": [tool, db, "graph", "--format=gexf", "-o", gexf],
        "networkx": ["/usr/bin/python3", "-c", NETWORKX_ROUTE, history, os.path.join(folder, "nx.graphml")],
        "common": [tool, db, "common"],
        # The program's own base: the history opened and a few rows read.
        "base": [tool, db, "members"],
        "report": [tool, db, "report", "-o", os.path.join(folder, "report.html")],
        # Reads the GraphML graph wrote in this round.
        "picture": ["/usr/bin/python3", "-c", PICTURE_ROUTE, graphml, os.path.join(folder, "picture.svg")],
    }
    seconds = {name: [] for name in runs}
    peak = {name: 0 for name in runs}
    for _ in range(ROUNDS):
        for name, command in runs.items():
            s, kib = timed(command)
            seconds[name].append(s)
            peak[name] = max(peak[name], kib)
    median = {name: statistics.median(values) for name, values in seconds.items()}
    mb = {name: kib * 1024 / 1e6 for name, kib in peak.items()}
    count, size = names_and_ids(history)
    people = size / 1e6
    graphml_ratio = median["graphml"] / median["networkx"]
    gexf_ratio = median["gexf"] / median["networkx"]
    memory_ratio = (mb["graphml"] - mb["base"]) / people
    gexf_memory_ratio = (mb["gexf"] - mb["base"]) / people
    print("\n### The network: `graph` and `common`\n")
    print(f"From `bench/graph_bench.py`: a history of 1,000 members of 300 friends ({count:,} people), written as a "
          "graph by `vkfriends-history graph` and, the route a user takes without it, by a Python script that reads "
          "the same rows with `sqlite3` and writes them with `networkx.write_graphml`; each program in a fresh "
          f"process, medians of {ROUNDS} rounds. The graph's memory is its peak above the program's base (the "
          "same program answering `members` on the same history), against the bytes of the people's names and "
          "ids.\n")
    print("| figure | measured | goal | |")
    print("|---|---|---|---|")
    print(f"| graph (GraphML) vs NetworkX writing the same rows | {graphml_ratio:.3f}× | "
          + goal(graphml_ratio, 0.1, "≤ 0.1×") + " |")
    print(f"| graph (GEXF) vs the same NetworkX GraphML route | {gexf_ratio:.3f}× | "
          + goal(gexf_ratio, 0.1, "≤ 0.1×") + " |")
    print(f"| graph's memory above the program's base (GraphML) vs the people's names and ids | "
          f"{memory_ratio:.2f}× | " + goal(memory_ratio, 2, "≤ 2×") + " |")
    print(f"| the same, GEXF | {gexf_memory_ratio:.2f}× | " + goal(gexf_memory_ratio, 2, "≤ 2×") + " |")
    print(f"| `common` over 1,000 members (every person on 2 lists or more) | {median['common'] * 1000:.0f} ms | "
          + goal(median["common"], 0.3, "≤ 300 ms") + " |")
    print()
    print("| | time | peak memory (max RSS) |")
    print("|---|---|---|")
    print(f"| `vkfriends-history graph` (GraphML, {os.path.getsize(graphml) / 1e6:.0f} MB) | "
          f"{median['graphml'] * 1000:.0f} ms | {mb['graphml']:.1f} MB |")
    print(f"| `vkfriends-history graph --format=gexf` ({os.path.getsize(gexf) / 1e6:.0f} MB) | "
          f"{median['gexf'] * 1000:.0f} ms | {mb['gexf']:.1f} MB |")
    print(f"| Python: sqlite3 rows, `networkx.write_graphml` | {median['networkx'] * 1000:.0f} ms | "
          f"{mb['networkx']:.1f} MB |")
    print(f"| `vkfriends-history common` | {median['common'] * 1000:.0f} ms | {mb['common']:.1f} MB |")
    print(f"| `vkfriends-history members`: the program's base | {median['base'] * 1000:.0f} ms | "
          f"{mb['base']:.1f} MB |")
    print(f"| the people's names and ids ({count:,} people) | | {people:.2f} MB |")
    report_table(median, mb, os.path.getsize(os.path.join(folder, "report.html")))


def report_table(median, mb, size):
    report_ratio = median["report"] / median["picture"]
    memory_ratio = mb["report"] / mb["graphml"]
    print("\n### The report\n")
    print("From `bench/graph_bench.py`: `vkfriends-history report` of the same history (the members and the people on "
          "2 of their lists or more at the end, at most 2,000 drawn), against the route a person takes to the same "
          "picture today: the GraphML `graph` writes read by NetworkX, the same people chosen, laid out by its "
          "Fruchterman-Reingold (`spring_layout`) and drawn with their friendships to SVG by matplotlib; each in a "
          "fresh process, medians of the same rounds. The report's memory is its peak against `graph`'s (GraphML).\n")
    print("| figure | measured | goal | |")
    print("|---|---|---|---|")
    print(f"| the report of 1,000 members (300,000 friendships) | {median['report'] * 1000:.0f} ms | "
          + goal(median["report"], 2, "≤ 2 s") + " |")
    print(f"| the report vs NetworkX and matplotlib drawing the same people | {report_ratio:.3f}× | "
          + goal(report_ratio, 0.1, "≤ 0.1×") + " |")
    print(f"| the report's peak memory vs graph's | {memory_ratio:.2f}× | " + goal(memory_ratio, 2, "≤ 2×") + " |")
    print()
    print("| | time | peak memory (max RSS) |")
    print("|---|---|---|")
    print(f"| `vkfriends-history report` ({size / 1e6:.1f} MB) | {median['report'] * 1000:.0f} ms | "
          f"{mb['report']:.1f} MB |")
    print(f"| Python: `networkx.read_graphml`, `spring_layout`, matplotlib to SVG | {median['picture'] * 1000:.0f} ms | "
          f"{mb['picture']:.1f} MB |")


if __name__ == "__main__":
    main()
