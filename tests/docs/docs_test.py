"""The documents: every link between them leads somewhere, the architecture notes name only paths there are
and give every library folder its row, and the benchmarks page is written whole by bench/benchmarks_page.py,
the writer at the end of scripts/bench.

    docs_test.py SOURCE_DIR [unittest arguments]
"""

import os
import re
import subprocess
import sys
import tempfile
import unittest

SOURCE_DIR = os.path.abspath(sys.argv[1])
DOCUMENTS = ["README.md", "DEVELOPERS.md", "NEWS.md"] + sorted(
    os.path.join("docs", name) for name in os.listdir(os.path.join(SOURCE_DIR, "docs")) if name.endswith(".md"))
WRITER = os.path.join(SOURCE_DIR, "bench", "benchmarks_page.py")


def read(path):
    with open(os.path.join(SOURCE_DIR, path), encoding="utf-8") as f:
        return f.read()


def without_code(text):
    """The text outside fenced blocks and inline code, where a link is a link."""
    text = re.sub(r"^ *```.*?^ *```", "", text, flags=re.M | re.S)
    return re.sub(r"`[^`\n]*`", "", text)


def anchors(text):
    """The anchors GitHub makes from a document's headings: lower case, punctuation dropped, blanks as '-',
    a repeated heading numbered."""
    found, seen = set(), {}
    for heading in re.findall(r"^#{1,6} +(.*?) *$", re.sub(r"^```.*?^```", "", text, flags=re.M | re.S), re.M):
        slug = re.sub(r"[^\w\- ]", "", heading.replace("`", "").lower()).replace(" ", "-")
        count = seen.get(slug, 0)
        seen[slug] = count + 1
        found.add(slug if count == 0 else "%s-%d" % (slug, count))
    return found


class Links(unittest.TestCase):
    def test_every_link_between_the_documents_leads_to_a_file_and_heading_there(self):
        broken = []
        for document in DOCUMENTS:
            for target in re.findall(r"\]\(([^)\s]+)\)", without_code(read(document))):
                if re.match(r"[a-z]+:", target):
                    continue  # another site: not ours to check, and no test goes online
                path, _, anchor = target.partition("#")
                resolved = os.path.normpath(os.path.join(os.path.dirname(document), path)) if path else document
                if not os.path.exists(os.path.join(SOURCE_DIR, resolved)):
                    broken.append("%s: %s (no such file)" % (document, target))
                elif anchor and (not resolved.endswith(".md") or anchor not in anchors(read(resolved))):
                    broken.append("%s: %s (no such heading)" % (document, target))
        self.assertEqual(broken, [])

    def test_the_readme_links_the_pages_it_sends_readers_to(self):
        readme = without_code(read("README.md"))
        pages = ("docs/TROUBLESHOOTING.md", "docs/BENCHMARKS.md", "DEVELOPERS.md", "LICENSE")
        self.assertEqual([page for page in pages if "](%s" % page not in readme], [])


def top_folders():
    return sorted(name for name in os.listdir(SOURCE_DIR)
                  if os.path.isdir(os.path.join(SOURCE_DIR, name)) and not name.startswith(".")
                  and not os.path.exists(os.path.join(SOURCE_DIR, name, "CMakeCache.txt")))


def named_paths(text):
    """Every path into the tree the text names, in code, in a link or in prose: a word that starts with a
    top-level folder, "{h,cpp}" spelled out."""
    tops = "|".join(re.escape(name) for name in top_folders())
    found = set()
    for path in re.findall(r"(?<![\w/.<-])((?:%s)/[\w./{},-]*)" % tops, text):
        path = path.rstrip(".,")
        braces = re.match(r"(.*)\{([^}]*)\}(.*)$", path)
        found.update([braces.group(1) + part + braces.group(3) for part in braces.group(2).split(",")]
                     if braces else [path])
    return found


def library_folders():
    """Each folder whose build file makes one of the program's libraries (vkf_...); the tests', the
    benchmarks' and the fuzzers' helpers aside."""
    folders = []
    for root, dirs, files in os.walk(SOURCE_DIR):
        dirs[:] = sorted(d for d in dirs if not d.startswith(".")
                         and not os.path.exists(os.path.join(root, d, "CMakeCache.txt")))
        folder = os.path.relpath(root, SOURCE_DIR)
        if folder == "." or folder.split(os.sep)[0] in ("tests", "bench", "fuzz") or "CMakeLists.txt" not in files:
            continue
        if re.search(r"add_library\(vkf_", read(os.path.join(folder, "CMakeLists.txt"))):
            folders.append(folder.replace(os.sep, "/") + "/")
    return folders


class Architecture(unittest.TestCase):
    def setUp(self):
        self.notes = read(os.path.join("docs", "ARCHITECTURE.md"))

    def test_every_path_the_notes_name_is_there(self):
        missing = sorted(path for path in named_paths(self.notes)
                         if not os.path.exists(os.path.join(SOURCE_DIR, path)))
        self.assertEqual(missing, [])

    def test_every_library_folder_has_its_row(self):
        rows = set(re.findall(r"^\| `([^`]+/)` \|", self.notes, re.M))
        folders = library_folders()
        self.assertIn("cli/export/", folders)  # the walk reaches folders below the top
        self.assertEqual([folder for folder in folders if folder not in rows], [])

    def test_the_check_sees_a_path_that_is_not_there(self):
        self.assertEqual(named_paths("(cli/no_such_file.cpp), `lookup/x.{h,cpp}`, and tests/'s"),
                         {"cli/no_such_file.cpp", "lookup/x.h", "lookup/x.cpp", "tests/"})


class BenchmarksPage(unittest.TestCase):
    def setUp(self):
        self.folder = tempfile.mkdtemp(prefix="vkf-docs-test-")
        self.page = os.path.join(self.folder, "BENCHMARKS.md")
        self.pieces = {}
        for name, text in (("engine", "| figure | measured |\n|---|---|\n| engine figure | 0.30× |\n"),
                           ("cli", "date:    Thu Dec 17 03:00 UTC 2026\n1. at the service's limit\n  whole run 13.34s\n"),
                           ("history", "| figure | measured |\n|---|---|\n| history figure | 0.52× |\n"),
                           ("notes", "## Reading the figures\n\nA note.\n")):
            self.pieces[name] = os.path.join(self.folder, name)
            with open(self.pieces[name], "w", encoding="utf-8") as f:
                f.write(text)

    def tearDown(self):
        subprocess.run(["rm", "-rf", "--", self.folder], check=True)

    def write(self):
        return subprocess.run([sys.executable, WRITER, self.page] +
                              [self.pieces[n] for n in ("engine", "cli", "history", "notes")],
                              capture_output=True, text=True)

    def test_the_page_is_the_header_then_every_piece_in_order(self):
        with open(self.page, "w") as f:
            f.write("an older page\n")
        run = self.write()
        self.assertEqual(run.returncode, 0, run.stderr)
        with open(self.page, encoding="utf-8") as f:
            page = f.read()
        self.assertTrue(page.startswith("<!-- Generated by scripts/bench"), page[:200])
        self.assertNotIn("an older page", page)
        self.assertRegex(page, r"Written by `scripts/bench` at the end of one run, \w{3} \d{2} \w{3} \d{4} "
                               r"\d{2}:\d{2} UTC, on [^\n]*\d+ cores")
        order = [page.index(text) for text in ("## The window's engine", "| engine figure | 0.30× |",
                                               "## vkfriends-export", "```text\ndate:    Thu Dec 17",
                                               "  whole run 13.34s\n```\n", "## The history",
                                               "| history figure | 0.52× |", "## Reading the figures\n\nA note.\n")]
        self.assertEqual(order, sorted(order))
        self.assertEqual(os.listdir(self.folder).count("BENCHMARKS.md"), 1)
        self.assertEqual([n for n in os.listdir(self.folder) if n.startswith(".")], [])

    def test_a_run_that_lost_a_part_leaves_the_old_page_as_it_was(self):
        with open(self.page, "w") as f:
            f.write("the last whole page\n")
        for lost in ("cli", "history"):
            with open(self.pieces[lost], "w") as f:
                f.write("\n")
            run = self.write()
            self.assertEqual(run.returncode, 1, run.stderr)
            self.assertIn("left as it was", run.stderr)
            with open(self.page) as f:
                self.assertEqual(f.read(), "the last whole page\n")
            os.unlink(self.pieces[lost])
            self.assertEqual(self.write().returncode, 1)
            self.assertEqual(sorted(os.listdir(self.folder)), sorted(["BENCHMARKS.md", "engine", "notes"] +
                                                                     (["history"] if lost == "cli" else [])))

    def test_the_page_in_the_tree_is_the_writers(self):
        page = read(os.path.join("docs", "BENCHMARKS.md"))
        self.assertTrue(page.startswith("<!-- Generated by scripts/bench"))
        headings = re.findall(r"^## .*$", page, re.M)
        self.assertEqual(headings, ["## The window's engine and start-up", "## vkfriends-export", "## The history",
                                    "## Reading the figures"])
        self.assertTrue(page.rstrip("\n").endswith(read(os.path.join("bench", "notes.md")).rstrip("\n")))


if __name__ == "__main__":
    unittest.main(argv=[sys.argv[0]] + sys.argv[2:], verbosity=2)
