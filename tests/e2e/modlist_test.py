"""The mod list and mod actions end to end: "shelf", "picture", "toggle",
"uninstall", "open_folder" and "go" on a fixture game with mods of all three
sources."""
import base64
import json
import os
import re
import shutil
import subprocess
import tempfile
import time
import unittest

from game_fixture import APP_ID, FixtureGame, read, tree_bytes, write, write_zip
from invoke import Invoker

SETTINGS = '# Loam Vale machine settings\nvolume = 0.8\n\n[[mod_off]]\nid = "crane"\n'
RUNNING = "Loam Vale is running. Close the game first, then try again."
NOT_FOUND = "Loam Vale was not found. Set its folder on the Game page."
GONE = "That mod is no longer there. Refresh the list."
PASTE = "Paste a Steam Workshop link, or the number from the end of one."
LEVELS = {"error": 0, "warning": 1, "note": 2}


def checker_issues(folder):
    """The checker's own findings for a mod folder, as "--check" reports them."""
    run = subprocess.run([os.environ["KESTRAVA_BIN"], "--check", folder], capture_output=True, text=True)
    return json.loads(run.stdout)["issues"]


def listed_issues(path, warnings):
    """What the shelf shows: the checker's findings (folders only), then the
    listing warnings, sorted by level with each level keeping its order."""
    found = checker_issues(path) if os.path.isdir(path) else []
    return sorted(found + warnings, key=lambda issue: LEVELS[issue["level"]])


def game_mod(mod_id, name, extra=""):
    return f'format = 2\nid = "{mod_id}"\nname = "{name}"\n{extra}'


BLADE_ITEM = '[[item]]\nid = "bigdozer_blade"\nfile = "blade.toml"\n'


def build_fixture(k):
    g = FixtureGame(k)
    write(os.path.join(g.dir, "version.dll"), b"MZ")
    write(g.settings, SETTINGS)
    write(g.local("Dozer", "mod.toml"), game_mod("bigdozer", "Big Dozer", 'author = "Ann"\nversion = 3\n' + BLADE_ITEM))
    write(g.local("Dozer", "bigdozer_blade.jpg"), b"\xff\xd8\xff\xe0dozer picture")
    write(g.local("Tipper", "mod.toml"), game_mod("tipper", "Tipper", '[[requires]]\nid = "trailer"\n'))
    write(g.off("Trailer", "mod.toml"), game_mod("trailer", "Trailer"))
    write(g.off("Trailer", "trailer.jpg"), b"\xff\xd8trailer")
    write(g.local("NotAMod", "readme.txt"), "no manifest here")
    write(g.item("111", "mod.toml"), game_mod("crane", "Crane"))
    write(g.item("222", "mod.toml"), game_mod("gone", "Gone"))
    write(g.item("333", "mod.toml"), game_mod("bigdozer", "Big Dozer (Workshop)", 'version = 4\n' + BLADE_ITEM))
    g.subscribe({"111": "76561198000000001", "222": "0", "333": "76561198000000001"})
    write(g.loader("_Tools", "mod.toml"), '# loader tools\nname = "Tools"\nenabled = false  # until fixed\n')
    write(g.loader("_Tools", "override", "data", "tools.dat"), b"tools")
    # Entry names with backslashes, as some Windows archivers write them.
    write_zip(g.loader("Lights.zip"), [("Lights\\mod.toml", 'name = "Lights"\nversion = "1.2"\ngame = ["0ff1ce5"]\n'),
                                       ("Lights\\lights.dll", b"MZ")])
    write_zip(g.loader("_Old.zip"), [("mod.toml", 'name = "Old Lamps"\n')])
    write(g.loader("notes.7z"), b"7z")
    g.run_log("run.20250101-0900.log", "Loam Vale 1.0.0 (0000000)\n")
    g.run_log("run.20250314-2107.log",
              "Loam Vale 1.4.2 (a1b2c3d, steam)\r\n"
              "mod: loaded 'bigdozer' (v3)\r\n"
              "mod: 'trailer' is switched off\r\n"
              "mod: refused 'mods/Tipper': needs trailer\r\n")
    g.configure()
    return g


def expected_shelf(g):
    def mod(key, source, mod_id, name, path, warnings=(), **fields):
        out = {"key": key, "source": source, "id": mod_id, "name": name, "author": "", "version": "",
               "enabled": True, "path": path, "bytes": tree_bytes(path) if os.path.isdir(path) else os.path.getsize(path),
               "picture": None, "workshop_id": None, "has_code": False, "items": [], "requires": [], "builds": [],
               "issues": listed_issues(path, list(warnings)), "game_says": None}
        out.update(fields)
        return out

    log_file = os.path.join(g.profile, "log", "run.20250314-2107.log")
    return {
        "mods": [
            mod("local:Dozer", "local", "bigdozer", "Big Dozer", g.local("Dozer"), author="Ann", version="3",
                picture=g.local("Dozer", "bigdozer_blade.jpg"), items=["bigdozer_blade"], game_says=["loaded", ""]),
            mod("workshop:333", "workshop", "bigdozer", "Big Dozer (Workshop)", g.item("333"), version="4",
                workshop_id=333, items=["bigdozer_blade"], game_says=["loaded", ""],
                warnings=[{"level": "warning", "file": "",
                           "text": "Another copy of this mod is on too (in your mods folder). The game loads only one of them."}]),
            mod("workshop:111", "workshop", "crane", "Crane", g.item("111"), enabled=False, workshop_id=111),
            mod("loader:lights.zip", "loader", "Lights", "Lights", g.loader("Lights.zip"), version="1.2",
                has_code=True, builds=["0ff1ce5"],
                warnings=[{"level": "warning", "file": "",
                         "text": "Made for another game build (0ff1ce5). You last played a1b2c3d, "
                                 "so the loader will skip it until it is updated."}]),
            mod("loader:old.zip", "loader", "Old", "Old Lamps", g.loader("_Old.zip"), enabled=False),
            mod("local:Tipper", "local", "tipper", "Tipper", g.local("Tipper"), requires=["trailer"],
                game_says=["refused", "needs trailer"],
                warnings=[{"level": "error", "file": "", "text": 'Needs "trailer", which is switched off.'}]),
            mod("loader:tools", "loader", "Tools", "Tools", g.loader("_Tools"), enabled=False),
            mod("local:Trailer", "local", "trailer", "Trailer", g.off("Trailer"), enabled=False,
                game_says=["off", ""]),
        ],
        "subscribed": ["111", "333"],
        "build": "a1b2c3d",
        "loader": True,
        "log": {"file": log_file, "when": "2025-03-14 21:07", "build": "a1b2c3d", "version": "1.4.2",
                "mods": {"Tipper": ["refused", "needs trailer"], "bigdozer": ["loaded", ""], "trailer": ["off", ""]},
                "problems": ["mod: refused 'mods/Tipper': needs trailer"]},
    }


class FakeOpener:
    """An xdg-open first on PATH that records each target it is given."""

    def __init__(self, root):
        self.bin = os.path.join(root, "fakebin")
        self.log = os.path.join(root, "opened.txt")
        os.makedirs(self.bin)
        script = os.path.join(self.bin, "xdg-open")
        write(script, f'#!/bin/sh\nprintf "%s\\n" "$*" >> "{self.log}"\n')
        os.chmod(script, 0o755)

    def env(self):
        return {"PATH": self.bin + os.pathsep + os.environ.get("PATH", "")}

    def wait_for(self, count):
        """The first count targets, once the (detached) opener wrote them."""
        deadline = time.time() + 10
        while time.time() < deadline:
            if os.path.exists(self.log):
                lines = read(self.log).decode().splitlines()
                if len(lines) >= count:
                    return lines
            time.sleep(0.02)
        raise AssertionError("the opener was not started")


class ModListTest(unittest.TestCase):
    def setUp(self):
        self.root = tempfile.mkdtemp(prefix="kestrava-opener-")
        self.opener = FakeOpener(self.root)
        self.k = Invoker(env=self.opener.env())
        self.g = build_fixture(self.k)

    def tearDown(self):
        self.k.close()
        shutil.rmtree(self.root, ignore_errors=True)

    def keys(self):
        return sorted(m["key"] for m in self.k.ok("shelf")["mods"])

    def mod(self, key):
        return next(m for m in self.k.ok("shelf")["mods"] if m["key"] == key)

    def test_shelf_answers_the_whole_list(self):
        self.maxDiff = None
        self.assertEqual(self.k.ok("shelf"), expected_shelf(self.g))

    def test_toggle_local_mods_moves_their_folders(self):
        keys = self.keys()
        self.assertIsNone(self.k.ok("toggle", key="local:Trailer", on=True))
        self.assertTrue(os.path.isfile(self.g.local("Trailer", "mod.toml")))
        self.assertFalse(os.path.exists(self.g.off("Trailer")))
        self.assertTrue(self.mod("local:Trailer")["enabled"])
        self.assertIsNone(self.k.ok("toggle", key="local:Dozer", on=False))
        self.assertTrue(os.path.isdir(self.g.off("Dozer")))
        self.assertFalse(self.mod("local:Dozer")["enabled"])
        self.assertIsNone(self.k.ok("toggle", key="local:Dozer", on=True))
        self.assertTrue(os.path.isdir(self.g.local("Dozer")))
        self.assertEqual(self.keys(), keys)
        self.assertEqual(read(self.g.settings).decode(), SETTINGS)
        self.assertFalse(os.path.exists(self.g.settings + ".kestrava-backup"))

    def test_toggle_workshop_mods_edits_the_switch_list(self):
        keys = self.keys()
        self.assertIsNone(self.k.ok("toggle", key="workshop:111", on=True))
        self.assertEqual(read(self.g.settings).decode(), "# Loam Vale machine settings\nvolume = 0.8\n")
        self.assertTrue(self.mod("workshop:111")["enabled"])
        self.assertIsNone(self.k.ok("toggle", key="workshop:333", on=False))
        self.assertIsNone(self.k.ok("toggle", key="workshop:111", on=False))
        self.assertEqual(read(self.g.settings).decode(),
                         '# Loam Vale machine settings\nvolume = 0.8\n\n'
                         '[[mod_off]]\nid = "bigdozer"\n\n[[mod_off]]\nid = "crane"\n')
        # The one-time copy holds the file as it was before the first change.
        self.assertEqual(read(self.g.settings + ".kestrava-backup").decode(), SETTINGS)
        self.assertFalse(self.mod("workshop:111")["enabled"])
        # The Workshop folders never move.
        self.assertTrue(os.path.isdir(self.g.item("111")) and os.path.isdir(self.g.item("333")))
        self.assertEqual(self.keys(), keys)

    def test_toggle_loader_mods_renames_and_turns_enabled_on(self):
        keys = self.keys()
        self.assertIsNone(self.k.ok("toggle", key="loader:tools", on=True))
        self.assertFalse(os.path.exists(self.g.loader("_Tools")))
        self.assertEqual(read(self.g.loader("Tools", "mod.toml")).decode(),
                         '# loader tools\nname = "Tools"\nenabled = true  # until fixed\n')
        self.assertTrue(self.mod("loader:tools")["enabled"])
        self.assertIsNone(self.k.ok("toggle", key="loader:tools", on=False))
        self.assertTrue(os.path.isdir(self.g.loader("_Tools")))
        self.assertFalse(self.mod("loader:tools")["enabled"])
        self.assertIsNone(self.k.ok("toggle", key="loader:old.zip", on=True))
        self.assertTrue(os.path.isfile(self.g.loader("Old.zip")))
        self.assertIsNone(self.k.ok("toggle", key="loader:lights.zip", on=False))
        self.assertTrue(os.path.isfile(self.g.loader("_Lights.zip")))
        self.assertEqual(self.keys(), keys)

    def test_toggle_of_a_missing_key(self):
        self.assertEqual(self.k.error("toggle", key="local:Nothing", on=True), GONE)
        self.assertEqual(self.k.error("toggle", key="local:NotAMod", on=True), GONE)

    def test_uninstall_moves_into_removed(self):
        path = self.k.ok("uninstall", key="local:Tipper")
        removed = os.path.join(self.g.data, "removed")
        self.assertEqual(os.path.dirname(path), removed)
        self.assertRegex(os.path.basename(path), r"^\d{8}-\d{6}-\d{3}-Tipper$")
        self.assertTrue(os.path.isfile(os.path.join(path, "mod.toml")))
        self.assertFalse(os.path.exists(self.g.local("Tipper")))
        zip_path = self.k.ok("uninstall", key="loader:old.zip")
        self.assertTrue(zip_path.endswith("-_Old.zip") and os.path.isfile(zip_path))
        self.assertEqual(self.k.error("uninstall", key="workshop:111"),
                         "Steam looks after Workshop mods. Unsubscribe to remove it.")
        self.assertTrue(os.path.isdir(self.g.item("111")))
        self.assertEqual(self.k.error("uninstall", key="local:Tipper"), GONE)

    def test_nothing_moves_while_the_game_runs(self):
        self.k.start_game()
        try:
            before = self.k.ok("shelf")
            self.assertEqual(self.k.error("toggle", key="local:Trailer", on=True), RUNNING)
            self.assertEqual(self.k.error("toggle", key="loader:tools", on=True), RUNNING)
            self.assertEqual(self.k.error("uninstall", key="local:Tipper"), RUNNING)
            self.assertEqual(self.k.ok("shelf"), before)
            self.assertEqual(read(self.g.settings).decode(), SETTINGS)
        finally:
            self.k.stop_games()
        self.assertIsNone(self.k.ok("toggle", key="local:Trailer", on=True))

    def test_pictures(self):
        data = self.k.ok("picture", path=self.g.local("Dozer", "bigdozer_blade.jpg"))
        self.assertEqual(data, "data:image/jpeg;base64," +
                         base64.b64encode(b"\xff\xd8\xff\xe0dozer picture").decode())
        self.assertTrue(self.k.ok("picture", path=self.g.off("Trailer", "trailer.jpg")).startswith("data:image/jpeg"))
        exact = self.g.local("Dozer", "big.jpg")
        write(exact, b"\0" * 4194304)
        self.assertEqual(len(self.k.ok("picture", path=exact)), len("data:image/jpeg;base64,") + 5592408)
        write(exact, b"\0" * 4194305)
        self.assertEqual(self.k.error("picture", path=exact), "not a mod picture")

        outside = os.path.join(self.g.profile, "outside.jpg")
        write(outside, b"\xff\xd8")
        os.symlink(outside, self.g.local("Dozer", "link.jpg"))
        for path in [outside, self.g.local("Dozer", "link.jpg"), self.g.local("Dozer", "mod.toml"),
                     # A sibling whose name only starts like a root is not inside it.
                     self._sibling_picture(),
                     os.path.join(self.g.local("Dozer"), "..", "..", "outside.jpg")]:
            self.assertEqual(self.k.error("picture", path=path), "not a mod picture", path)
        for name in ["UPPER.JPG", "four.jpeg"]:
            write(self.g.local("Dozer", name), b"\xff\xd8")
            self.assertEqual(self.k.error("picture", path=self.g.local("Dozer", name)), "not a mod picture")
        self.assertEqual(self.k.error("picture", path=self.g.local("Dozer", "missing.jpg")),
                         "No such file or directory (os error 2)")

    def _sibling_picture(self):
        path = os.path.join(self.g.profile, "mods-old", "x.jpg")
        write(path, b"\xff\xd8")
        return path

    def test_open_folder(self):
        removed = os.path.join(self.g.data, "removed")
        self.assertIsNone(self.k.ok("open_folder", what="removed"))
        self.assertTrue(os.path.isdir(removed))
        self.assertIsNone(self.k.ok("open_folder", what="loader:lights.zip"))
        self.assertIsNone(self.k.ok("open_folder", what="local:Dozer"))
        self.assertIsNone(self.k.ok("open_folder", what="game"))
        # Each opener runs detached, so they may finish in any order.
        self.assertEqual(sorted(self.opener.wait_for(4)), sorted([removed, self.g.loader(), self.g.local("Dozer"), self.g.dir]))
        self.assertEqual(self.k.error("open_folder", what="Game"), GONE)

    def test_go(self):
        self.assertIsNone(self.k.ok("go", what="play"))
        self.assertIsNone(self.k.ok("go", what="workshop"))
        self.assertIsNone(self.k.ok("go", what="https://steamcommunity.com/sharedfiles/filedetails/?id=0042&x=1"))
        self.assertIsNone(self.k.ok("go", what="loader"))
        self.assertIsNone(self.k.ok("go", what="nexus"))
        lines = sorted(self.opener.wait_for(5))
        self.assertEqual(lines[2:], sorted([f"steam://rungameid/{APP_ID}", f"steam://url/SteamWorkshopPage/{APP_ID}",
                                            "steam://url/CommunityFilePage/42"]))
        self.assertTrue(lines[0].startswith("https://") and lines[1].startswith("https://"))
        self.assertEqual(self.k.error("go", what="PLAY"), PASTE)
        self.assertEqual(self.k.error("go", what="steam://url/"),
                         "There is no item number in that link.: cannot parse integer from empty string")


class NoGameTest(unittest.TestCase):
    def setUp(self):
        self.k = Invoker()

    def tearDown(self):
        self.k.close()

    def test_commands_that_need_the_game(self):
        self.assertEqual(self.k.error("shelf"), NOT_FOUND)
        self.assertEqual(self.k.error("picture", path="/x.jpg"), NOT_FOUND)
        self.assertEqual(self.k.error("toggle", key="local:a", on=True), NOT_FOUND)
        self.assertEqual(self.k.error("uninstall", key="local:a"), NOT_FOUND)
        self.assertEqual(self.k.error("open_folder", what="removed"), NOT_FOUND)
        self.assertEqual(self.k.error("go", what="x"), PASTE)

    def test_a_game_without_profile_lists_only_its_own_mods(self):
        g = FixtureGame(self.k)
        shutil.rmtree(os.path.join(self.k.appdata, "Loam Vale"))
        write(g.item("5", "mod.toml"), game_mod("five", "Five"))
        write(g.loader("Tools", "mod.toml"), 'name = "Tools"\n')
        g.configure()
        shelf = self.k.ok("shelf")
        self.assertEqual([m["key"] for m in shelf["mods"]], ["workshop:5", "loader:tools"])
        self.assertIsNone(shelf["log"])
        self.assertIsNone(shelf["build"])
        self.assertEqual(shelf["subscribed"], [])
        self.assertEqual(self.k.error("open_folder", what="mods"),
                         "Loam Vale has no profile yet. Start the game once, then try again.")
        self.assertEqual(self.k.error("toggle", key="workshop:5", on=False),
                         "Loam Vale has no settings file yet. Start the game once, then try again.")


if __name__ == "__main__":
    unittest.main()
