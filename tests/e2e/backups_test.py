"""Profile backups through the command runner: a backup of a fixture
profile read back by unzip and zipinfo, a restore compared with diff -r,
the listing and the refusals."""
import json
import os
import shutil
import subprocess
import unittest

from invoke import InvokerTest


def write(path, text):
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "w", encoding="utf-8") as f:
        f.write(text)


class BackupsTest(InvokerTest):
    def setUp(self):
        super().setUp()
        self.game = os.path.join(self.k.root, "game")
        write(os.path.join(self.game, "loamvale.exe"), "")
        self.profile = os.path.join(self.k.appdata, "Loam Vale", "76561198000000001")
        write(os.path.join(self.profile, "saves", "slot1", "world.sav"), "world one")
        write(os.path.join(self.profile, "saves", "slot1", "deep", "er", "notes.txt"), "notes")
        write(os.path.join(self.profile, "saves", "B.sav"), "B" * 50000)
        write(os.path.join(self.profile, "player", "player.dat"), "player")
        write(os.path.join(self.profile, "sites", "quarry", "site.toml"), "name = \"Quarry\"\n")
        write(os.path.join(self.profile, "settings.machine.toml"), "mod_off = []\n")
        write(os.path.join(self.k.appdata, "Kestrava Companion", "config.json"),
              json.dumps({"game_dir": self.game, "profile_dir": None}))
        self.original = os.path.join(self.k.root, "original")
        shutil.copytree(self.profile, self.original, symlinks=True)

    def test_backup_is_a_clean_zip_and_restores_the_profile(self):
        self.assertEqual(self.k.ok("backups"), [])
        path = self.k.ok("backup_make")
        self.assertEqual(os.path.dirname(path), os.path.join(self.k.appdata, "Kestrava Companion", "backups"))
        self.assertTrue(path.endswith("-manual.zip"))
        subprocess.run(["unzip", "-tq", path], check=True, stdout=subprocess.DEVNULL)
        listing = subprocess.run(["zipinfo", path], check=True, capture_output=True, text=True).stdout
        rows = [line.split() for line in listing.splitlines() if line[:1] in "-dl" and len(line.split()) >= 9]
        names = [row[-1] for row in rows]
        self.assertEqual(names, ["saves/B.sav", "saves/slot1/deep/er/notes.txt", "saves/slot1/world.sav",
                                 "player/player.dat", "sites/quarry/site.toml", "settings.machine.toml"])
        for row in rows:
            self.assertEqual(row[5], "defN", row)
            self.assertEqual(row[6:8], ["80-Jan-01", "00:00"], row)
            self.assertFalse(row[-1].endswith("/"))
        backups = self.k.ok("backups")
        self.assertEqual(backups, [{"file": path, "name": os.path.basename(path), "bytes": os.path.getsize(path)}])

        # Change the profile, then put it back.
        write(os.path.join(self.profile, "saves", "slot1", "world.sav"), "changed")
        write(os.path.join(self.profile, "saves", "extra.sav"), "extra")
        shutil.rmtree(os.path.join(self.profile, "player"))
        shutil.rmtree(os.path.join(self.profile, "sites"))
        write(os.path.join(self.profile, "sites", "other.toml"), "")
        write(os.path.join(self.profile, "settings.machine.toml"), "changed")
        before = self.k.ok("backup_restore", name=os.path.basename(path))
        self.assertTrue(before.endswith("-before-restore.zip"))
        subprocess.run(["diff", "-r", self.original, self.profile], check=True)

        listed = self.k.ok("backups")
        self.assertEqual([b["name"] for b in listed], sorted([b["name"] for b in listed], reverse=True))
        self.assertEqual({b["file"] for b in listed}, {path, before})

        # The before-restore backup undoes the restore.
        self.k.ok("backup_restore", name=os.path.basename(before))
        with open(os.path.join(self.profile, "saves", "slot1", "world.sav")) as f:
            self.assertEqual(f.read(), "changed")
        self.assertTrue(os.path.exists(os.path.join(self.profile, "sites", "other.toml")))

    def test_an_empty_profile_still_gives_a_valid_zip(self):
        for item in ["saves", "player", "sites"]:
            shutil.rmtree(os.path.join(self.profile, item))
        os.remove(os.path.join(self.profile, "settings.machine.toml"))
        path = self.k.ok("backup_make")
        subprocess.run(["zipinfo", "-t", path], check=False, stdout=subprocess.DEVNULL)
        with open(path, "rb") as f:
            self.assertEqual(f.read(4), b"PK\x05\x06")
        self.k.ok("backup_restore", name=os.path.basename(path))

    def test_restore_refuses_anything_but_a_backup_file_name(self):
        path = self.k.ok("backup_make")
        name = os.path.basename(path)
        write(os.path.join(self.k.appdata, "Kestrava Companion", "outside.zip"), "x")
        for bad in ["backups/" + name, "../outside.zip", path, "..\\outside.zip", "missing.zip", ""]:
            with self.subTest(name=bad):
                self.assertEqual(self.k.error("backup_restore", name=bad), "That backup is no longer there.")
        self.assertEqual(len(self.k.ok("backups")), 1)

    def test_a_backup_that_reaches_outside_is_refused_before_anything_changes(self):
        import zipfile
        folder = os.path.join(self.k.appdata, "Kestrava Companion", "backups")
        os.makedirs(folder)
        with zipfile.ZipFile(os.path.join(folder, "20260101-000000-000-manual.zip"), "w") as z:
            z.writestr("saves/../../escape.txt", "x")
        error = self.k.error("backup_restore", name="20260101-000000-000-manual.zip")
        self.assertNotEqual(error, "That backup is no longer there.")
        self.assertEqual(len(self.k.ok("backups")), 1)
        subprocess.run(["diff", "-r", self.original, self.profile], check=True)

    def test_a_profile_of_more_files_than_a_download_may_hold_restores(self):
        saves = os.path.join(self.profile, "saves", "many")
        os.makedirs(saves)
        for n in range(20001):
            with open(os.path.join(saves, f"{n:05}.sav"), "w") as f:
                f.write(str(n))
        shutil.rmtree(self.original)
        shutil.copytree(self.profile, self.original, symlinks=True)
        name = os.path.basename(self.k.ok("backup_make"))
        shutil.rmtree(saves)
        write(os.path.join(self.profile, "player", "player.dat"), "changed")
        self.k.ok("backup_restore", name=name)
        subprocess.run(["diff", "-r", self.original, self.profile], check=True)

    def test_no_game_or_a_running_game_is_refused(self):
        os.remove(os.path.join(self.k.appdata, "Kestrava Companion", "config.json"))
        self.assertEqual(self.k.error("backup_make"), "Loam Vale was not found. Set its folder on the Game page.")
        self.k.start_game()
        running = "Loam Vale is running. Close the game first, then try again."
        self.assertEqual(self.k.error("backup_make"), running)
        self.assertEqual(self.k.error("backup_restore", name="x.zip"), running)
        self.k.stop_games()


if __name__ == "__main__":
    unittest.main()
