"""The add flow end to end through kestrava-invoke: a download picked in the
dialog, "inspect" of ZIP, 7z and folder downloads, "install_opened" with its
staging folders, moved-aside copies and roll-back, then "shelf"."""
import os
import re
import shutil
import stat
import subprocess
import unittest
import zipfile

from game_fixture import FixtureGame, read, write, write_zip
from invoke import Invoker

RUNNING = "Loam Vale is running. Close the game first, then try again."
AGAIN = "Pick the download again."
STAMPED = re.compile(r"^\d{8}-\d{6}-\d{3}-(.+)$")


def machine(mod_id, name, version="1.0"):
    return f'format = 2\nid = "{mod_id}"\nname = "{name}"\nversion = "{version}"\n'


def seven_zip(path, folder):
    """A 7z of everything in folder, by p7zip when installed, else bsdtar."""
    names = sorted(os.listdir(folder))
    if shutil.which("7z"):
        command = ["7z", "a", "-bd", os.path.abspath(path), *names]
    else:
        command = ["bsdtar", "--format", "7zip", "-cf", os.path.abspath(path), *names]
    subprocess.run(command, cwd=folder, check=True, stdout=subprocess.DEVNULL,
                   env=dict(os.environ, LC_ALL="C.UTF-8"))
    return path


class InstallTest(unittest.TestCase):
    def setUp(self):
        # The "C" locale: 7z entry names must come out UTF-8 all the same.
        self.k = Invoker(env={"LC_ALL": "C", "LANG": "C"})
        self.addCleanup(self.k.close)
        self.g = FixtureGame(self.k)
        write(self.g.settings, "")
        self.g.configure()
        self.downloads = os.path.join(self.k.root, "downloads")

    def download(self, name, entries):
        path = os.path.join(self.downloads, name)
        write_zip(path, entries)
        return path

    def two_mod_zip(self):
        return self.download("pack.zip", [("pack/alpha/mod.toml", machine("alpha", "Alpha")),
                                          ("pack/alpha/readme.txt", "alpha"),
                                          ("pack/beta/mod.toml", machine("beta", "Beta"))])

    def replaced(self):
        folder = os.path.join(self.g.data, "replaced")
        return sorted(os.listdir(folder)) if os.path.isdir(folder) else []

    def staging_left(self):
        return [name for folder in (self.g.profile, self.g.dir) if os.path.isdir(folder)
                for name in os.listdir(folder) if name.startswith("kestrava-new-")]

    def temp_folders(self):
        return os.listdir(self.k.env["TMPDIR"])

    def assert_nothing_left_over(self):
        self.assertEqual(self.staging_left(), [])
        self.assertEqual(self.temp_folders(), [])

    def test_picked_zip_and_7z_downloads_install_and_are_listed(self):
        self.k.dialogs(self.two_mod_zip())
        picked = self.k.ok("pick", folder=False)
        reply = self.k.ok("inspect", path=picked)
        self.assertEqual(reply["file"], "pack.zip")
        self.assertEqual([(m["part"], m["id"], m["name"], m["replaces"]) for m in reply["found"]],
                         [("machine", "alpha", "Alpha", None), ("machine", "beta", "Beta", None)])
        # Order and repeats do not matter; indexes beyond the list are ignored.
        self.assertEqual(self.k.ok("install_opened", pick=[1, 0, 1, 7]), ["Alpha", "Beta"])
        self.assertEqual(read(self.g.local("alpha", "readme.txt")), b"alpha")
        self.assertTrue(os.path.isfile(self.g.local("beta", "mod.toml")))
        self.assert_nothing_left_over()
        self.assertEqual(self.k.error("install_opened", pick=[0]), AGAIN)

        source = os.path.join(self.k.root, "7z-source")
        write(os.path.join(source, "Dozer", "mod.toml"), machine("dozer", "Dozer", "2.0"))
        write(os.path.join(source, "Dozer", "Schaufel \u00fc.txt"), "blade")
        write(os.path.join(source, "maps", "green_hills.toml"), 'name = "Green Hills"\nrecipe = "hills"\n')
        write(os.path.join(source, "maps", "second.toml"), 'recipe = "not a second map"\n')
        reply = self.k.ok("inspect", path=seven_zip(os.path.join(self.downloads, "Dozer and hills.7z"), source))
        self.assertEqual(reply["file"], "Dozer and hills.7z")
        self.assertEqual([(m["part"], m["id"], m["name"], m["version"]) for m in reply["found"]],
                         [("machine", "dozer", "Dozer", "2.0"), ("site", "green_hills", "Green Hills", "")])
        self.assertTrue(os.path.isfile(os.path.join(reply["found"][0]["dir"], "Schaufel \u00fc.txt")))
        self.assertEqual(self.k.ok("install_opened", pick=[0, 1]), ["Dozer", "Green Hills"])
        self.assertEqual(read(self.g.local("dozer", "Schaufel \u00fc.txt")), b"blade")
        self.assertEqual(sorted(os.listdir(os.path.join(self.g.profile, "sites", "green_hills"))),
                         ["green_hills.toml", "second.toml"])
        self.assert_nothing_left_over()
        self.assertEqual(self.replaced(), [])

        shelf = self.k.ok("shelf")
        listed = {m["key"]: m for m in shelf["mods"]}
        self.assertEqual(sorted(listed), ["local:alpha", "local:beta", "local:dozer"])
        self.assertEqual((listed["local:dozer"]["name"], listed["local:dozer"]["version"]), ("Dozer", "2.0"))
        self.assertTrue(all(m["enabled"] for m in shelf["mods"]))

    def test_7z_names_come_out_utf8(self):
        source = os.path.join(self.k.root, "7z-source")
        write(os.path.join(source, "Gr\u00fcne Wiese.toml"), 'recipe = "meadow"\n')
        reply = self.k.ok("inspect", path=seven_zip(os.path.join(self.downloads, "wiese.7z"), source))
        [meadow] = reply["found"]
        self.assertEqual((meadow["part"], meadow["id"]), ("site", "Gr\u00fcne Wiese"))
        self.assertEqual(meadow["report"]["issues"],
                         [{"level": "error", "file": "Gr\u00fcne Wiese.toml",
                           "text": "A map's name can only use a-z, 0-9 and _."}])

    def test_a_pick_of_nothing_installs_nothing_and_uses_the_download_up(self):
        for pick in ([], [2, 9]):
            self.k.ok("inspect", path=self.two_mod_zip())
            self.assertEqual(self.k.ok("install_opened", pick=pick), [])
            self.assertFalse(os.path.exists(self.g.local("alpha")))
            self.assert_nothing_left_over()
            self.assertEqual(self.k.error("install_opened", pick=[0]), AGAIN)

    def test_installing_over_existing_copies_moves_each_aside_under_its_own_name(self):
        write(self.g.local("truck", "mod.toml"), machine("truck", "Truck", "1.0"))
        write(self.g.off("truck", "mod.toml"), machine("truck", "Truck", "0.9"))
        write(self.g.local("OldTruck", "mod.toml"), machine("truck", "Truck", "0.5"))
        write(self.g.local("Other", "mod.toml"), machine("other", "Other"))
        path = self.download("truck.zip", [("truck/mod.toml", machine("truck", "Truck", "2.0"))])
        [found] = self.k.ok("inspect", path=path)["found"]
        self.assertEqual(found["replaces"], "1.0")
        self.assertEqual(self.k.ok("install_opened", pick=[0]), ["Truck"])
        self.assertIn('version = "2.0"', read(self.g.local("truck", "mod.toml")).decode())
        self.assertFalse(os.path.exists(self.g.off("truck")))
        self.assertFalse(os.path.exists(self.g.local("OldTruck")))
        self.assertTrue(os.path.isdir(self.g.local("Other")))
        # Three copies moved aside at once, two of the same name: none collide.
        names = self.replaced()
        self.assertEqual(len(names), 3)
        self.assertEqual(sorted(STAMPED.match(n).group(1) for n in names), ["OldTruck", "truck", "truck"])
        versions = sorted(read(os.path.join(self.g.data, "replaced", n, "mod.toml")).decode().split('"')[-2]
                          for n in names)
        self.assertEqual(versions, ["0.5", "0.9", "1.0"])
        self.assert_nothing_left_over()

    def test_a_failing_last_step_rolls_back_that_mod_and_stops(self):
        write(self.g.off("beta", "mod.toml"), machine("beta", "Beta", "0.1"))
        write(self.g.local("BetaOld", "mod.toml"), machine("beta", "Beta", "0.2"))
        # A broken link where Beta goes: it is no copy to move aside, and the
        # final move cannot take its place.
        os.symlink(os.path.join(self.k.root, "nowhere"), self.g.local("beta"))
        path = self.download("three.zip", [("alpha/mod.toml", machine("alpha", "Alpha")),
                                           ("beta/mod.toml", machine("beta", "Beta", "1.0")),
                                           ("gamma/mod.toml", machine("gamma", "Gamma"))])
        reply = self.k.ok("inspect", path=path)
        self.assertEqual([m["replaces"] for m in reply["found"]], [None, "0.1", None])
        self.assertEqual(self.k.error("install_opened", pick=[0, 1, 2]),
                         f"Beta was not installed: {self.g.local('beta')} already exists")
        self.assertTrue(os.path.isfile(self.g.local("alpha", "mod.toml")))
        self.assertFalse(os.path.exists(self.g.local("gamma")))
        # What Beta moved aside is back, and nothing of it stays in replaced.
        self.assertIn('"0.1"', read(self.g.off("beta", "mod.toml")).decode())
        self.assertIn('"0.2"', read(self.g.local("BetaOld", "mod.toml")).decode())
        self.assertTrue(os.path.islink(self.g.local("beta")))
        self.assertEqual(self.replaced(), [])
        self.assert_nothing_left_over()
        self.assertEqual(self.k.error("install_opened", pick=[1]), AGAIN)

    def test_a_failed_copy_or_move_aside_leaves_the_folders_as_they_were(self):
        write(self.g.local("truck", "mod.toml"), machine("truck", "Truck", "1.0"))
        folder = os.path.join(self.downloads, "Truck")
        write(os.path.join(folder, "mod.toml"), machine("truck", "Truck", "2.0"))
        replaced = os.path.join(self.g.data, "replaced")

        os.symlink("/etc/passwd", os.path.join(folder, "notes.txt"))
        self.k.ok("inspect", path=folder)
        self.assertEqual(self.k.error("install_opened", pick=[0]),
                         f"Truck was not installed: {os.path.join(folder, 'notes.txt')} is a link, which is not copied")
        os.remove(os.path.join(folder, "notes.txt"))

        write(replaced, "a file where the folder goes")
        self.k.ok("inspect", path=folder)
        self.assertEqual(self.k.error("install_opened", pick=[0]), "Truck was not installed: Not a directory (os error 20)")

        self.assertIn('"1.0"', read(self.g.local("truck", "mod.toml")).decode())
        self.assertEqual(os.listdir(self.g.local()), ["truck"])
        self.assertTrue(os.path.isfile(replaced))
        self.assertTrue(os.path.isfile(os.path.join(folder, "mod.toml")))
        self.assert_nothing_left_over()

    def test_installed_files_keep_their_permission_bits(self):
        source = os.path.join(self.k.root, "Modes")
        write(os.path.join(source, "mod.toml"), machine("modes", "Modes"))
        write(os.path.join(source, "tool.sh"), "#!/bin/sh\n")
        os.chmod(os.path.join(source, "mod.toml"), 0o644)
        os.chmod(os.path.join(source, "tool.sh"), 0o755)
        self.k.ok("inspect", path=source)
        self.assertEqual(self.k.ok("install_opened", pick=[0]), ["Modes"])
        self.assertEqual([stat.S_IMODE(os.stat(self.g.local("modes", name)).st_mode) for name in ("mod.toml", "tool.sh")],
                         [0o644, 0o755])

    def test_a_loader_mod_goes_to_the_game_folder(self):
        write(self.g.loader("Lamps.zip"), b"PK old lamps")
        write(self.g.loader("_Lamps", "mod.toml"), 'name = "Lamps"\nversion = "0.3"\n')
        path = self.download("lamps.zip", [("_Lamps/mod.toml", 'name = "Lamps"\nversion = "1.1"\n'),
                                           ("_Lamps/lamps.dll", b"MZ")])
        [found] = self.k.ok("inspect", path=path)["found"]
        self.assertEqual((found["part"], found["id"], found["replaces"]), ("loader", "Lamps", "0.3"))
        self.assertEqual(self.k.ok("install_opened", pick=[0]), ["Lamps"])
        self.assertEqual(sorted(os.listdir(self.g.loader())), ["Lamps"])
        self.assertEqual(read(self.g.loader("Lamps", "lamps.dll")), b"MZ")
        self.assertEqual(sorted(STAMPED.match(n).group(1) for n in self.replaced()), ["Lamps.zip", "_Lamps"])
        self.assert_nothing_left_over()

    def test_an_id_that_names_no_folder_of_its_own_is_refused_before_writing(self):
        path = self.download("odd.zip", [("_/mod.toml", 'name = "Nameless"\n')])
        [found] = self.k.ok("inspect", path=path)["found"]
        self.assertEqual((found["part"], found["id"]), ("loader", ""))
        self.assertEqual(self.k.error("install_opened", pick=[0]),
                         "Nameless was not installed: This mod has no usable id.")
        self.assertFalse(os.path.exists(self.g.loader()))
        self.assert_nothing_left_over()

    def test_a_folder_holding_the_staging_folder_is_not_copied_into_itself(self):
        write(os.path.join(self.g.profile, "mod.toml"), machine("whole", "Whole Profile"))
        write(self.g.local("keep", "mod.toml"), machine("keep", "Keep"))
        [found] = self.k.ok("inspect", path=self.g.profile)["found"]
        self.assertEqual(found["dir"], self.g.profile)
        error = self.k.error("install_opened", pick=[0])
        self.assertEqual(error, f"Whole Profile was not installed: {self.g.profile} would have to be copied into itself")
        self.assertEqual(sorted(os.listdir(self.g.local())), ["keep"])
        self.assert_nothing_left_over()

    def test_notes_and_downloads_without_a_mod(self):
        path = self.download("with-loader.zip", [("Truck/mod.toml", machine("truck", "Truck")),
                                                 ("Loader/VERSION.dll", b"MZ")])
        reply = self.k.ok("inspect", path=path)
        self.assertEqual(reply["notes"], ["This download also carries a mod loader (version.dll). That part is left out."])
        self.assertEqual([m["id"] for m in reply["found"]], ["truck"])
        for name, entries, error in [
                ("loader.zip", [("version.dll", b"MZ")],
                 "This looks like a mod loader, not a mod. Use Install Mod Loader on the Game page instead."),
                ("nested.zip", [("inner.zip", b"PK")],
                 "This download holds more archives inside it. Extract it, then add the one you want."),
                ("empty.zip", [("readme.txt", "hi")],
                 "No Loam Vale mod found in here. A mod has a mod.toml file in its folder.")]:
            with self.subTest(name):
                self.assertEqual(self.k.error("inspect", path=self.download(name, entries)), error)
        # The failed inspections kept nothing, and the good one is still there to install.
        self.assertEqual(len(self.temp_folders()), 1)
        self.assertEqual(self.k.ok("install_opened", pick=[0]), ["Truck"])

    def test_without_a_profile_only_loader_mods_install(self):
        shutil.rmtree(os.path.dirname(self.g.profile))
        path = self.download("mixed.zip", [("_Lamps/mod.toml", 'name = "Lamps"\n'),
                                           ("maps/hills.toml", 'recipe = 1\nname = "Hills"\n'),
                                           ("truck/mod.toml", machine("truck", "Truck"))])
        found = self.k.ok("inspect", path=path)["found"]
        self.assertEqual([m["part"] for m in found], ["loader", "machine", "site"])
        self.assertEqual(self.k.ok("install_opened", pick=[0]), ["Lamps"])
        self.assertTrue(os.path.isfile(self.g.loader("Lamps", "mod.toml")))
        no_profile = "Start Loam Vale once first, so it can make your profile."
        for index, name in [(1, "Truck"), (2, "Hills")]:
            with self.subTest(name):
                self.k.ok("inspect", path=path)
                self.assertEqual(self.k.error("install_opened", pick=[index]), f"{name} was not installed: {no_profile}")
        self.assertFalse(os.path.exists(os.path.dirname(self.g.profile)))
        self.assert_nothing_left_over()

    def test_refused_while_the_game_runs_and_the_download_is_kept(self):
        self.k.ok("inspect", path=self.two_mod_zip())
        self.k.start_game()
        self.assertEqual(self.k.error("install_opened", pick=[0]), RUNNING)
        self.assertFalse(os.path.exists(self.g.local()))
        self.assertEqual(len(self.temp_folders()), 1)
        self.k.stop_games()
        self.assertEqual(self.k.ok("install_opened", pick=[0]), ["Alpha"])
        self.assert_nothing_left_over()

    def test_two_installs_at_once_take_the_download_once(self):
        self.k.ok("inspect", path=self.two_mod_zip())
        replies = self.k.together({"cmd": "install_opened", "args": {"pick": [0, 1]}},
                                  {"cmd": "install_opened", "args": {"pick": [0, 1]}})
        self.assertEqual(sorted(replies, key=lambda r: "error" in r),
                         [{"ok": ["Alpha", "Beta"]}, {"error": AGAIN}])
        self.assert_nothing_left_over()

    def test_a_newer_inspect_during_an_install_leaves_the_installing_download_alone(self):
        self.k.ok("inspect", path=self.two_mod_zip())
        other = self.download("other.zip", [("gamma/mod.toml", machine("gamma", "Gamma"))])
        replies = self.k.together({"cmd": "install_opened", "args": {"pick": [0, 1]}},
                                  {"cmd": "inspect", "args": {"path": other}})
        # Whichever ran first, the install reads whole files from the download
        # it took: the two mods, or the newer one when "inspect" came first.
        self.assertIn(replies[0], [{"ok": ["Alpha", "Beta"]}, {"ok": ["Gamma"]}])
        self.assertIn("ok", replies[1])
        for name in replies[0]["ok"]:
            self.assertTrue(os.path.isfile(self.g.local(name.lower(), "mod.toml")))
        self.assertEqual(self.staging_left(), [])


if __name__ == "__main__":
    unittest.main()
