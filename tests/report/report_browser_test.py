"""vkfriends-history report on a fixture history (see report_fixture.cpp) as a person opens it: the page
parses as HTML5 without an error, the same history gives the same bytes, and a real browser with no
network draws it (a screenshot that is not blank) into a document holding one link per person drawn and
nothing that a name brought in, its title untouched by the names that would set it if they ran.

    report_browser_test.py REPORT_FIXTURE VKFRIENDS_HISTORY [unittest arguments]
"""

import os
import re
import shutil
import subprocess
import sys
import tempfile
import unittest

import html5lib

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import page_browser  # noqa: E402

FIXTURE = os.path.abspath(sys.argv.pop(1))
HISTORY = os.path.abspath(sys.argv.pop(1))
SKIP = 77
TITLE = "Friend lists from 2026-03-01 to 2026-03-03"
# Every element the page is made of; a name that became markup would bring another, or another place.
ELEMENTS = {"html", "head", "meta", "title", "style", "body", "header", "h1", "h2", "h3", "p", "time", "section",
            "dl", "div", "dt", "dd", "table", "thead", "tbody", "tr", "th", "td", "a", "bdi", "span", "svg", "path",
            "circle", "rect", "g", "text", "ul", "li", "strong", "footer"}
PROFILE = re.compile(r"https://vk\.com/id\d+")


def strict_parse(data):
    """The page's tree, or the parse errors html5lib found."""
    parser = html5lib.HTMLParser(strict=True, namespaceHTMLElements=False)
    return parser.parse(data)


def local(tag):
    return tag.rsplit("}", 1)[-1]


class Report(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.folder = tempfile.mkdtemp(prefix="vkf-report-")
        subprocess.run([FIXTURE, cls.folder], check=True, timeout=60)
        cls.db = "--db=" + os.path.join(cls.folder, "history.sqlite")

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.folder, ignore_errors=True)

    def report(self, *args):
        return subprocess.run([HISTORY, self.db, "report", *args], capture_output=True, timeout=120)

    def page(self, *args):
        run = self.report(*args)
        self.assertEqual((run.returncode, run.stderr), (0, b""))
        return run.stdout

    def browse(self, data, name):
        """The document Chromium built from the page, and its screenshot's path."""
        page = os.path.join(self.folder, name + ".html")
        with open(page, "wb") as f:
            f.write(data)
        picture = os.path.join(self.folder, name + ".png")
        try:
            page_browser.screenshot(page, picture, 1100, 1600)
            dom = page_browser.dump_dom(page)
        except page_browser.Refused as refused:
            self.skipTest(str(refused))
        return strict_parse(dom.encode("utf-8")), picture

    def people_drawn(self, tree):
        network = [e for e in tree.iter() if isinstance(e.tag, str) and local(e.tag) == "svg" and
                   "network" in e.get("class", "").split()]
        self.assertEqual(len(network), 1)
        return [a.get("href") for a in network[0].iter() if local(a.tag) == "a"]

    def test_the_page_stands_alone_parses_as_html5_and_gives_the_same_bytes_twice(self):
        data = self.page()
        strict_parse(data)
        self.assertNotIn(b"<script", data.lower())
        self.assertIn(b"<meta http-equiv=\"Content-Security-Policy\" content=\"default-src 'none'; "
                      b"style-src 'unsafe-inline'\">", data)
        for address in re.findall(rb'(?:href|src)="([^"]*)"', data):
            self.assertRegex(address.decode(), PROFILE)
        self.assertEqual(self.page(), data)
        written = os.path.join(self.folder, "written.html")
        self.assertEqual(self.report("-o", written).returncode, 0)
        with open(written, "rb") as f:
            self.assertEqual(f.read(), data)

    def test_a_browser_with_no_network_draws_it_and_the_names_change_nothing(self):
        tree, picture = self.browse(self.page(), "whole")
        self.assertEqual(tree.find("head/title").text, TITLE)
        tags = {local(element.tag) for element in tree.iter() if isinstance(element.tag, str)}
        self.assertLessEqual(tags, ELEMENTS)
        self.assertEqual(len([e for e in tree.iter() if isinstance(e.tag, str) and local(e.tag) == "h1"]), 1)
        for element in tree.iter():
            for attribute, value in element.attrib.items():
                self.assertFalse(local(attribute).startswith("on"), (element.tag, attribute))
                if local(attribute) == "href":
                    self.assertRegex(value, PROFILE)
        # The members 1 to 4, then 10 on four lists, 11, 12 and 14 on two.
        self.assertEqual(sorted(self.people_drawn(tree), key=lambda a: int(a[len("https://vk.com/id"):])),
                         ["https://vk.com/id%d" % i for i in (1, 2, 3, 4, 10, 11, 12, 14)])
        titles = [e.text for e in tree.iter() if isinstance(e.tag, str) and local(e.tag) == "title"]
        self.assertIn("Member <script>document.title='pwned'</script>", titles)
        self.assertIn("\ufffd Right To Left", titles)
        self.assertIn("Ctl   \ufffd\ufffdbad", titles)
        # Not blank: the picture's colours, the text and the lines bring many.
        colours = subprocess.run(["identify", "-format", "%k", picture], capture_output=True, text=True, check=True)
        self.assertGreater(int(colours.stdout), 50)

    def test_min_keeps_the_people_on_that_many_lists(self):
        tree, _ = self.browse(self.page("--min=3"), "min3")
        self.assertEqual(sorted(self.people_drawn(tree)), sorted("https://vk.com/id%d" % i for i in (1, 2, 3, 4, 10)))

    def test_the_period_given_and_a_list_not_read_some_nights(self):
        whole = self.page().decode("utf-8")
        # 3 was not read the second night: its line breaks there rather than falling to zero.
        row = re.search(r'<tr><td><a href="https://vk.com/id3">.*?</tr>', whole).group(0)
        self.assertEqual(re.findall(r'<path d="([^"]*)"', row), ["M3.0 21.0M117.0 12.0"])
        self.assertEqual(row.count("<circle"), 2)
        self.assertIn("<dt>Nights recorded</dt><dd>3</dd>", whole)
        part = self.page("--since=2026-03-02", "--until=2026-03-02T12:00:00Z").decode("utf-8")
        self.assertIn("<title>Friend lists from 2026-03-02 to 2026-03-02</title>", part)
        self.assertIn("<dt>Nights recorded</dt><dd>1</dd>", part)
        self.assertIn("<p>No list changed in the period.</p>", part)
        self.assertIn("<dt>Friendships lost</dt><dd>0</dd>", part)
        self.assertIn("<dt>Friendships lost</dt><dd>\u22121</dd>", whole)
        self.assertIn("<dt>Friendships gained</dt><dd>+2</dd>", whole)

    def test_a_single_member(self):
        tree, _ = self.browse(self.page("3"), "single")
        self.assertEqual(self.people_drawn(tree), ["https://vk.com/id3"])

    def test_a_history_with_no_list_is_an_error(self):
        empty = os.path.join(self.folder, "empty.sqlite")
        run = subprocess.run([HISTORY, "--db=" + empty, "report"], capture_output=True, timeout=60)
        self.assertEqual((run.returncode, run.stdout, run.stderr.decode()),
                         (1, b"", 'vkfriends-history: The history "%s" holds no list yet.\n' % empty))


if __name__ == "__main__":
    unittest.main(argv=[sys.argv[0]] + sys.argv[1:], verbosity=2)
