"""The graphs of a fixture history (see graph_fixture.cpp) as NetworkX and igraph read them: exact
nodes, edges, attributes and spells.

    graph_readers_test.py GRAPH_FIXTURE VKFRIENDS_HISTORY [unittest arguments]
"""

import os
import subprocess
import sys
import tempfile
import unittest

import igraph
import networkx

FIXTURE = os.path.abspath(sys.argv.pop(1))
HISTORY = os.path.abspath(sys.argv.pop(1))
N1, N2, N3 = "2026-03-01T00:00:00Z", "2026-03-02T00:00:00Z", "2026-03-03T00:00:00Z"


def person(first, last, member=False, state="active", label=None):
    return {"label": label if label is not None else f"{first} {last}", "first_name": first,
            "last_name": last, "member": member, "state": state}


PEOPLE = {
    "1": person("Member", "One", member=True),
    "2": person("Member", "Two", member=True),
    "3": person("", "", member=True, label="3"),
    "10": person("Анна <&\"'", "Ли"),
    "11": person("Bob", "Ray"),
    "12": person("Carl", "Gone", state="deleted"),  # the name it had in use, not DELETED
    "13": person("Dan", "Out", state="banned"),
    "14": person("Eve", "Shared"),
    "15": person("Zed \ufffd", "\ufffdX"),  # a control character a blank, what XML cannot hold U+FFFD
}
for node_id, attributes in PEOPLE.items():
    attributes["link"] = "https://vk.com/id" + node_id

# 11 left 1's list on the second night and came back on the third: first seen on the first.
LATEST = {("1", "2"): N1, ("1", "10"): N1, ("1", "11"): N1, ("1", "12"): N1, ("2", "10"): N1,
          ("2", "13"): N1, ("2", "14"): N1, ("3", "10"): N1, ("3", "14"): N1}
NIGHT2 = {("1", "2"): N1, ("1", "10"): N1, ("1", "12"): N1, ("2", "10"): N1, ("2", "13"): N1,
          ("2", "14"): N1, ("3", "10"): N1, ("3", "14"): N1, ("3", "15"): N1}


def edges_of(graph):
    return {tuple(sorted((a, b), key=int)): data["since"] for a, b, data in graph.edges(data=True)}


class Readers(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.folder = tempfile.mkdtemp(prefix="vkf-graph-")
        subprocess.run([FIXTURE, cls.folder], check=True, timeout=60)

    def path(self, name):
        return os.path.join(self.folder, name)

    def expect_nodes(self, graph, ids, with_label=True):
        self.assertEqual(set(graph.nodes), set(ids))
        for node_id in ids:
            expected = dict(PEOPLE[node_id])
            if not with_label:
                del expected["label"]
            # NetworkX's GraphML reader takes an empty <data> for no value at all.
            got = {k: graph.nodes[node_id].get(k, "") for k in expected}
            self.assertEqual(got, expected, node_id)

    def test_networkx_reads_the_graphml_of_the_latest_lists_and_of_a_time(self):
        graph = networkx.read_graphml(self.path("latest.graphml"))
        self.assertFalse(graph.is_directed())
        self.expect_nodes(graph, [n for n in PEOPLE if n != "15"])
        self.assertEqual(edges_of(graph), LATEST)
        # What the README says a user sees first.
        self.assertEqual((graph.number_of_nodes(), graph.number_of_edges()), (8, 9))

        graph = networkx.read_graphml(self.path("night2.graphml"))
        self.assertEqual(edges_of(graph), NIGHT2)
        self.assertEqual(set(graph.nodes), set(PEOPLE) - {"11"})
        # The states as they stood that night: 12 deleted and 13 banned the second night.
        self.assertEqual(graph.nodes["12"]["state"], "deleted")
        self.assertEqual(graph.nodes["13"]["state"], "banned")

        # Two members: their lists alone; 3 is no node, though its list is recorded.
        graph = networkx.read_graphml(self.path("two.graphml"))
        self.assertEqual(set(graph.nodes), {"1", "2", "10", "11", "12", "13", "14"})
        self.assertEqual(edges_of(graph), {k: v for k, v in LATEST.items() if k[0] in ("1", "2")})

    def test_igraph_reads_the_same_graphml(self):
        graph = igraph.Graph.Read_GraphML(self.path("latest.graphml"))
        self.assertFalse(graph.is_directed())
        ids = graph.vs["id"]
        self.assertEqual(sorted(ids, key=int), sorted((n for n in PEOPLE if n != "15"), key=int))
        for vertex in graph.vs:
            expected = PEOPLE[vertex["id"]]
            self.assertEqual({k: vertex[k] for k in expected}, expected, vertex["id"])
        edges = {tuple(sorted((ids[e.source], ids[e.target]), key=int)): e["since"] for e in graph.es}
        self.assertEqual(edges, LATEST)

    def test_networkx_reads_the_static_gexf(self):
        graph = networkx.read_gexf(self.path("latest.gexf"))
        self.assertFalse(graph.is_directed())
        self.expect_nodes(graph, [n for n in PEOPLE if n != "15"])
        self.assertEqual(edges_of(graph), LATEST)

    def test_the_dynamic_gexf_holds_every_spell(self):
        graph = networkx.read_gexf(self.path("dynamic.gexf"))
        self.assertEqual(graph.graph["mode"], "dynamic")
        self.expect_nodes(graph, list(PEOPLE))
        # NetworkX reads a spell with no end (it still holds) as the text "None".
        spells = {n: graph.nodes[n]["spells"] for n in graph.nodes}
        self.assertEqual(spells, {**{n: [(N1, "None")] for n in PEOPLE},
                                  "11": [(N1, N2), (N3, "None")], "15": [(N1, N3)]})
        edges = {tuple(sorted((a, b), key=int)): (d["since"], d["spells"]) for a, b, d in graph.edges(data=True)}
        expected = {pair: (N1, [(N1, "None")]) for pair in LATEST}
        expected[("1", "11")] = (N1, [(N1, N2), (N3, "None")])  # ended and came back: two spells
        expected[("3", "15")] = (N1, [(N1, N3)])
        self.assertEqual(edges, expected)

    def test_the_graph_command_writes_the_same_graphs(self):
        db = "--db=" + self.path("history.sqlite")
        run = subprocess.run([HISTORY, db, "graph"], capture_output=True, timeout=60)
        self.assertEqual((run.returncode, run.stderr), (0, b""))
        with open(self.path("latest.graphml"), "rb") as f:
            self.assertEqual(run.stdout, f.read())
        cases = [(["--at=2026-03-02T12:00:00Z"], "night2.graphml"), (["--format=gexf"], "latest.gexf"),
                 (["--format=gexf", "--dynamic"], "dynamic.gexf"), (["--", "1", "2"], "two.graphml")]
        for args, name in cases:
            with self.subTest(name=name):
                out = self.path("command-" + name)
                with open(out, "wb") as f:
                    f.write(b"an older graph, replaced whole")
                run = subprocess.run([HISTORY, db, "graph", "-o", out, *args], capture_output=True, timeout=60)
                self.assertEqual((run.returncode, run.stdout, run.stderr), (0, b"", b""))
                with open(out, "rb") as f, open(self.path(name), "rb") as expected:
                    self.assertEqual(f.read(), expected.read())
        run = subprocess.run([HISTORY, db, "graph", "7"], capture_output=True, timeout=60)
        self.assertEqual((run.returncode, run.stdout, run.stderr),
                         (1, b"", b"vkfriends-history: No list of 7 is recorded in the history.\n"))

    def test_communities_give_every_node_its_group_in_both_formats(self):
        db = "--db=" + self.path("history.sqlite")
        graphs = {}
        for form in ("graphml", "gexf"):
            out = self.path("communities." + form)
            run = subprocess.run([HISTORY, db, "graph", "--communities", "--format=" + form, "-o", out],
                                 capture_output=True, timeout=60)
            self.assertEqual((run.returncode, run.stdout, run.stderr), (0, b"", b""))
            graphs[form] = networkx.read_graphml(out) if form == "graphml" else networkx.read_gexf(out)
            again = subprocess.run([HISTORY, db, "graph", "--communities", "--format=" + form],
                                   capture_output=True, timeout=60)
            with open(out, "rb") as f:
                self.assertEqual(again.stdout, f.read())
        plain = networkx.read_graphml(self.path("latest.graphml"))
        groups = {node: data["community"] for node, data in graphs["graphml"].nodes(data=True)}
        self.assertEqual(set(groups), set(plain.nodes))
        self.assertEqual(groups, {node: data["community"] for node, data in graphs["gexf"].nodes(data=True)})
        self.assertEqual(edges_of(graphs["graphml"]), LATEST)
        # Numbered from 1, the largest group first; each group holds friends, and together they part the
        # network better than chance.
        sizes = [list(groups.values()).count(k) for k in range(1, max(groups.values()) + 1)]
        self.assertTrue(all(isinstance(k, int) for k in groups.values()), groups)
        self.assertEqual(sizes, sorted(sizes, reverse=True))
        self.assertGreaterEqual(min(sizes), 1)
        parts = [{n for n, k in groups.items() if k == group} for group in range(1, len(sizes) + 1)]
        for part in parts:
            self.assertTrue(networkx.is_connected(plain.subgraph(part)), part)
        self.assertGreater(networkx.community.modularity(plain, parts), 0.1)
        igraph_view = igraph.Graph.Read_GraphML(self.path("communities.graphml"))
        # igraph reads GraphML's integers as numbers of its own, floats.
        self.assertEqual({vertex["id"]: int(vertex["community"]) for vertex in igraph_view.vs}, groups)


if __name__ == "__main__":
    unittest.main()
