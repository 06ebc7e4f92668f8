"""kestrava-embed-assets puts build settings into the page's scripts and
refuses what would ship a broken or unsafe page: a value that could leave
its script string, a setting no script uses, a placeholder no setting fills.

  python3 tools/embed_assets_test.py TOOL
"""
import os
import subprocess
import sys
import tempfile
import unittest

TOOL = sys.argv.pop(1)
MARK = "@KESTRAVA_STEAM_COMMUNITY_HOST@"


class EmbedAssetsTest(unittest.TestCase):
    def embed(self, files, *defines):
        with tempfile.TemporaryDirectory(prefix="kestrava-embed-") as root:
            paths = []
            for name, text in files.items():
                path = os.path.join(root, name)
                with open(path, "w") as f:
                    f.write(text)
                paths.append(path)
            out = os.path.join(root, "out.cc")
            args = [TOOL, out]
            for name, value in defines:
                args += ["--define", name, value]
            done = subprocess.run(args + ["--table", "web_assets", root] + paths, capture_output=True, text=True)
            if not os.path.exists(out):
                return done.returncode, done.stderr, None
            with open(out) as f:
                return done.returncode, done.stderr, f.read()

    def test_a_defined_host_is_embedded_and_the_digest_covers_it(self):
        script = f'const COMMUNITY = "{MARK}";\n'
        code, err, one = self.embed({"app.js": script}, ("KESTRAVA_STEAM_COMMUNITY_HOST", "a.example:8080"))
        self.assertEqual((code, err), (0, ""))
        code, _, other = self.embed({"app.js": script}, ("KESTRAVA_STEAM_COMMUNITY_HOST", "b.example"))
        self.assertEqual(code, 0)
        digest = lambda text: text[text.index("app_js_digest()"):]
        self.assertNotEqual(digest(one), digest(other), "the digest is of the script as served")

    def test_refusals(self):
        good = ("KESTRAVA_STEAM_COMMUNITY_HOST", "steamcommunity.com")
        cases = [
            ("a value that ends the string", {"app.js": MARK}, [("KESTRAVA_STEAM_COMMUNITY_HOST", 'x";alert(1);"')], 2),
            ("a value with a slash", {"app.js": MARK}, [("KESTRAVA_STEAM_COMMUNITY_HOST", "x/y")], 2),
            ("an empty value", {"app.js": MARK}, [("KESTRAVA_STEAM_COMMUNITY_HOST", "")], 2),
            ("a setting no script uses", {"app.js": "1;", "a.css": MARK}, [good], 1),
            ("a placeholder left unfilled", {"app.js": MARK + "@KESTRAVA_OTHER@"}, [good], 1),
            ("no setting for a placeholder", {"app.js": MARK}, [], 1),
        ]
        for what, files, defines, status in cases:
            with self.subTest(what):
                code, err, text = self.embed(files, *defines)
                self.assertEqual(code, status, err)
                self.assertIsNone(text, "nothing is written")


if __name__ == "__main__":
    unittest.main()
