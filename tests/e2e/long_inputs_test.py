"""Steam's files, the game's settings file and a mod's item list made long or
deep on purpose cost memory and time in proportion to their size: each runs
under an address-space limit of 512 MiB and answers. A Steam file nested past
the reader's bound reads as one that cannot be read, a settings file of
100,000 lines switches a mod and keeps every byte, and a check of 20,000 item
rows naming one big machine file reads that file once."""
import json
import os
import resource
import shutil
import subprocess
import tempfile
import unittest

from game_fixture import APP_ID, FixtureGame, read, write
from invoke import Invoker, skip_without_tool

LIMIT = 512 << 20


def nested_steam_text(repeats=100000):
    """A section opened inside the last one, over and over: 976 KB."""
    return '"a"{"b""c"' * repeats


def limited_invoker():
    k = Invoker()
    resource.prlimit(k.proc.pid, resource.RLIMIT_AS, (LIMIT, LIMIT))
    return k


class SteamFilesTest(unittest.TestCase):
    def setUp(self):
        self.k = limited_invoker()
        self.g = FixtureGame(self.k)

    def tearDown(self):
        self.k.close()

    def test_a_nested_workshop_state_lists_as_an_unreadable_one(self):
        self.g.configure()
        write(self.g.local("Good", "mod.toml"), 'format = 2\nid = "good"\nname = "Good"\n')
        write(self.g.item("1234", "mod.toml"), 'format = 2\nid = "item"\nname = "Item"\n')
        write(self.g.state_file, b"\xff not UTF-8")
        unreadable = self.k.ok("shelf")
        text = nested_steam_text()
        write(self.g.state_file, text)
        self.assertEqual(self.k.ok("shelf"), unreadable)
        self.assertEqual(sorted(m["key"] for m in unreadable["mods"]), ["local:Good", "workshop:1234"])
        self.assertEqual(read(self.g.state_file), text.encode())

    def test_nested_library_files_leave_the_rest_of_the_search_working(self):
        steamapps = os.path.join(self.k.steam, "steamapps")
        manifest = os.path.join(steamapps, f"appmanifest_{APP_ID}.acf")
        write(os.path.join(steamapps, "libraryfolders.vdf"), nested_steam_text())
        write(manifest, '"AppState"\n{\n\t"installdir"\t\t"Loam Vale"\n}\n')
        # The list of other libraries is past the bound; the root library
        # still holds the game.
        self.assertEqual(self.k.ok("status")["game"]["dir"], self.g.dir)
        # The game's own manifest past the bound: as if it were unreadable.
        write(manifest, '"AppState"{"installdir" "Loam Vale"' + '"a"{' * 513 + "}" * 513 + "}")
        self.assertIsNone(self.k.ok("status")["game"])


class SettingsFileTest(unittest.TestCase):
    def setUp(self):
        self.k = limited_invoker()
        self.g = FixtureGame(self.k)
        self.g.configure()
        write(self.g.item("77", "mod.toml"), 'format = 2\nid = "seventy"\nname = "Seventy"\n')
        self.g.subscribe({"77": "1"})

    def tearDown(self):
        self.k.close()

    def test_a_long_settings_file_switches_a_mod_and_keeps_every_byte(self):
        text = "# settings\r\n" + "".join(f"k{i} = {i}{'  # note' if i % 9 == 0 else ''}\r\n"
                                          for i in range(100000))
        write(self.g.settings, text)
        self.assertIsNone(self.k.ok("toggle", key="workshop:77", on=False))
        switched = read(self.g.settings)
        self.assertEqual(switched, text.encode() + b'\r\n[[mod_off]]\r\nid = "seventy"\r\n')
        self.assertFalse({m["key"]: m for m in self.k.ok("shelf")["mods"]}["workshop:77"]["enabled"])
        self.assertIsNone(self.k.ok("toggle", key="workshop:77", on=True))
        self.assertEqual(read(self.g.settings), text.encode())
        # The one-time copy holds the file as it was before the first change.
        self.assertEqual(read(self.g.settings + ".kestrava-backup"), text.encode())


class ManyRowsTest(unittest.TestCase):
    ROWS = 20000

    def setUp(self):
        self.root = tempfile.mkdtemp(prefix="kestrava-rows-")
        self.mod = os.path.join(self.root, "big")
        items = "".join(f'[[item]]\nid = "m{i}"\nfile = "big.toml"\n' for i in range(self.ROWS))
        write(os.path.join(self.mod, "mod.toml"), 'format = 2\nid = "big"\nname = "Big"\n' + items)
        # 1 MiB of machine file with one finding of its own.
        head = 'name = "Big"\nsurprise = 1\n[[body]]\nname = "frame"\n[model]\npoints = ['
        write(os.path.join(self.mod, "big.toml"), head + "0.5, " * ((1 << 20) // 5) + "0.5]\n")

    def tearDown(self):
        shutil.rmtree(self.root, ignore_errors=True)

    def check(self, prefix=()):
        def limit_memory():
            resource.setrlimit(resource.RLIMIT_AS, (LIMIT, LIMIT))
        proc = subprocess.run(list(prefix) + [os.environ["KESTRAVA_BIN"], "--check", self.mod], capture_output=True,
                              preexec_fn=limit_memory, timeout=120)
        return proc.returncode, proc.stdout.decode(), proc.stderr.decode()

    def test_every_row_gets_the_findings_of_the_one_file_it_names(self):
        status, out, err = self.check()
        self.assertEqual(status, 1, err)
        issues = [(i["level"], i["file"], i["text"]) for i in json.loads(out)["issues"]]
        surprise = ("warning", "big.toml", '"surprise" is not a table this checker knows. A newer game may read it.')
        self.assertEqual(issues.count(surprise), self.ROWS)
        self.assertIn(("error", "mod.toml", f"{self.ROWS} [[item]] rows. A mod needs 1 to 32."), issues)
        self.assertIn(("error", "mod.toml", "Over 64 KB."), issues)
        # Besides those two: the file's finding and the picture note per row.
        self.assertEqual(len(issues), 2 * self.ROWS + 2)

    def test_the_file_is_opened_once(self):
        if shutil.which("strace") is None:
            skip_without_tool(self, "strace is not installed")
        trace = os.path.join(self.root, "trace")
        status, out, err = self.check(["strace", "-f", "-qq", "-o", trace, "-e", "trace=open,openat,openat2"])
        self.assertEqual(status, 1, err)
        with open(trace) as f:
            opens = [line for line in f if "big.toml" in line]
        self.assertEqual(len(opens), 1, opens)


if __name__ == "__main__":
    unittest.main()
