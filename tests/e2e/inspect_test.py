"""End-to-end tests of "inspect", "check_mod" and "install_opened" through
kestrava-invoke."""
import os
import shutil
import subprocess
import unittest
import zipfile

from invoke import InvokerTest

MACHINE = 'format = 1\nid = "{id}"\nname = "{name}"\nversion = "{version}"\n'


def make_zip(path, entries):
    with zipfile.ZipFile(path, "w", zipfile.ZIP_DEFLATED) as archive:
        for name, data in entries.items():
            archive.writestr(name, data)
    return path


def machine(mod_id, name=None, version="1.0"):
    return MACHINE.format(id=mod_id, name=name or mod_id, version=version)


class InspectTest(InvokerTest):
    def temp_folders(self):
        return sorted(os.listdir(self.k.env["TMPDIR"]))

    def two_mod_zip(self, name="pack.zip"):
        return make_zip(os.path.join(self.k.root, name), {
            "pack/alpha/mod.toml": machine("alpha", "Alpha"),
            "pack/beta/mod.toml": machine("beta", "Beta"),
        })

    def test_inspect_without_a_game_answers_with_null_replaces(self):
        reply = self.k.ok("inspect", path=self.two_mod_zip())
        self.assertEqual(list(reply), ["file", "found", "notes"])
        self.assertEqual(reply["file"], "pack.zip")
        self.assertEqual(reply["notes"], [])
        self.assertEqual([m["id"] for m in reply["found"]], ["alpha", "beta"])
        alpha = reply["found"][0]
        self.assertEqual(list(alpha), ["author", "dir", "id", "name", "part", "replaces", "report", "version"])
        self.assertEqual((alpha["part"], alpha["name"], alpha["version"], alpha["replaces"]),
                         ("machine", "Alpha", "1.0", None))
        self.assertEqual(list(alpha["report"]), ["bytes", "files", "has_code", "issues"])
        self.assertTrue(alpha["dir"].startswith(self.k.env["TMPDIR"]))
        self.assertTrue(os.path.isfile(os.path.join(alpha["dir"], "mod.toml")))

    def test_the_slot_keeps_the_last_good_inspection(self):
        first = self.k.ok("inspect", path=self.two_mod_zip())
        first_dir = first["found"][0]["dir"]
        bad = make_zip(os.path.join(self.k.root, "bad.zip"), {"../evil.txt": "x"})
        self.assertEqual(self.k.error("inspect", path=bad),
                         "Stopped: this ZIP tries to write outside its own folder (../evil.txt).")
        self.assertTrue(os.path.isdir(first_dir))
        second = self.k.ok("inspect", path=self.two_mod_zip("again.zip"))
        self.assertFalse(os.path.exists(first_dir))
        self.assertTrue(os.path.isdir(second["found"][0]["dir"]))
        self.assertEqual(len(self.temp_folders()), 1)

    def test_check_mod_on_a_folder_makes_no_temporary_folder(self):
        folder = os.path.join(self.k.root, "My Truck")
        os.makedirs(folder)
        with open(os.path.join(folder, "mod.toml"), "w") as out:
            out.write(machine("truck"))
        reply = self.k.ok("check_mod", path=folder + "/")
        self.assertEqual(reply["file"], "My Truck")
        self.assertTrue(os.path.samefile(reply["found"][0]["dir"], folder))
        self.assertIsNone(reply["found"][0]["replaces"])
        self.k.ok("check_mod", path=self.two_mod_zip())
        self.k.ok("check_mod", path=folder)
        self.assertEqual(self.temp_folders(), [])
        self.assertTrue(os.path.isfile(os.path.join(folder, "mod.toml")))

    def test_install_needs_an_inspection_and_uses_it_up(self):
        self.assertEqual(self.k.error("install_opened", pick=[0]), "Pick the download again.")
        self.k.ok("inspect", path=self.two_mod_zip())
        self.assertEqual(len(self.temp_folders()), 1)
        self.assertEqual(self.k.error("install_opened", pick=[0]),
                         "Loam Vale was not found. Set its folder on the Game page.")
        self.assertEqual(self.temp_folders(), [])
        self.assertEqual(self.k.error("install_opened", pick=[0]), "Pick the download again.")


if __name__ == "__main__":
    unittest.main()
