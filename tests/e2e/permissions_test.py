"""Folders and files the program may not read or write: the runner runs as
an unprivileged user (setpriv to "nobody" when the tests run as root) over a
fixture game, and each command answers its sentence or the system's error,
with nothing changed."""
import json
import os
import shutil
import stat
import subprocess
import unittest
import zipfile

from game_fixture import FixtureGame, read, write
from invoke import Invoker, skip_without_tool

DENIED = "Permission denied (os error 13)"
NOBODY = 65534


def open_to_all(root):
    """Lets any user read and write the test's tree (it is made by root)."""
    for base, folders, files in os.walk(root):
        os.chmod(base, 0o777)
        for name in files:
            os.chmod(os.path.join(base, name), 0o666)


class PermissionsTest(unittest.TestCase):
    def setUp(self):
        if os.geteuid() == 0 and not shutil.which("setpriv"):
            skip_without_tool(self, "setpriv is needed to drop root")
        self.k = Invoker()
        self.g = FixtureGame(self.k)
        write(self.g.settings, 'volume = 0.8\n')
        write(self.g.local("Dozer", "mod.toml"), 'format = 2\nid = "bigdozer"\nname = "Big Dozer"\n')
        write(self.g.item("111", "mod.toml"), 'format = 2\nid = "crane"\nname = "Crane"\n')
        self.g.subscribe({"111": "76561198000000001"})
        write(os.path.join(self.g.profile, "saves", "world.sav"), "world")
        self.g.configure()
        self.k.ok("sets_save", name="Mine")
        open_to_all(self.k.root)

    def tearDown(self):
        open_to_all(self.k.root)  # so the tree can be removed
        self.k.close()

    def call(self, *requests):
        """The replies of requests run by a runner without root's rights."""
        command = [os.environ["KESTRAVA_INVOKE"]]
        if os.geteuid() == 0:
            command = ["setpriv", f"--reuid={NOBODY}", f"--regid={NOBODY}", "--clear-groups", "--"] + command
        lines = "".join(json.dumps(r) + "\n" for r in requests)
        proc = subprocess.run(command, env=self.k.env, input=lines, capture_output=True, text=True, timeout=120)
        self.assertEqual(proc.returncode, 0, proc.stderr)
        return [json.loads(line) for line in proc.stdout.splitlines()]

    def one(self, cmd, **args):
        return self.call({"cmd": cmd, "args": args})[0]

    def lock(self, path, mode):
        """Owned by root with mode: closed to the runner."""
        os.chmod(path, mode)

    def test_an_unreadable_sets_file(self):
        sets_file = os.path.join(self.g.data, "sets.json")
        before = read(sets_file)
        self.lock(sets_file, 0)
        for cmd, args in [("sets_list", {}), ("sets_save", {"name": "New"}), ("sets_delete", {"name": "Mine"})]:
            self.assertEqual(self.one(cmd, **args), {"error": DENIED}, cmd)
        self.assertEqual(read(sets_file), before)

    def test_a_data_folder_that_cannot_be_written(self):
        self.lock(self.g.data, 0o555)
        reply = self.one("backup_make")
        self.assertIn(DENIED, reply.get("error", ""))
        self.assertFalse(os.path.exists(os.path.join(self.g.data, "backups")))
        reply = self.one("sets_save", name="New")
        self.assertIn(DENIED, reply.get("error", ""))
        self.assertEqual([s["name"] for s in self.k.ok("sets_list")["sets"]], ["Mine"])

    def test_a_profile_that_cannot_be_written(self):
        before = read(self.g.settings)
        self.lock(self.g.settings, 0o444)
        self.lock(self.g.profile, 0o555)
        reply = self.one("toggle", key="workshop:111", on=False)
        self.assertIn(DENIED, reply.get("error", ""))
        self.assertEqual(read(self.g.settings), before)
        # A mod cannot go into a mods folder that is not there and cannot be made.
        shutil.rmtree(self.g.local())
        download = os.path.join(self.k.root, "alpha.zip")
        with zipfile.ZipFile(download, "w") as archive:
            archive.writestr("alpha/mod.toml", 'format = 1\nid = "alpha"\nname = "Alpha"\n')
        os.chmod(download, 0o644)
        inspected, installed = self.call({"cmd": "inspect", "args": {"path": download}},
                                         {"cmd": "install_opened", "args": {"pick": [0]}})
        self.assertIn("ok", inspected)
        self.assertEqual(installed, {"error": "Alpha was not installed: Windows would not let Kestrava write to "
                                              f"{self.g.local()}: {DENIED}"})
        self.assertFalse(os.path.exists(self.g.local()))

    def test_a_mods_folder_that_cannot_be_written(self):
        # The mod's own files could be deleted, its entry in "mods" not: a
        # move must not copy it and then empty it.
        self.lock(self.g.local(), 0o555)
        for cmd, args in [("toggle", {"key": "local:Dozer", "on": False}), ("uninstall", {"key": "local:Dozer"})]:
            reply = self.one(cmd, **args)
            self.assertEqual(reply, {"error": f"could not move {self.g.local('Dozer')}: {DENIED}"}, cmd)
            self.assertEqual(os.listdir(self.g.local()), ["Dozer"])
            self.assertEqual(read(self.g.local("Dozer", "mod.toml")).decode(),
                             'format = 2\nid = "bigdozer"\nname = "Big Dozer"\n')
            self.assertFalse(os.path.exists(self.g.off("Dozer")))
            self.assertFalse(os.path.exists(os.path.join(self.g.data, "removed")) and
                             os.listdir(os.path.join(self.g.data, "removed")))

    def test_what_cannot_be_read_gives_fewer_mods_not_errors(self):
        # A manifest that cannot be read: still listed, the check says why.
        self.lock(self.g.local("Dozer", "mod.toml"), 0)
        self.lock(self.g.workshop, 0)
        shelf = self.one("shelf")
        self.assertIn("ok", shelf)
        self.assertEqual([(m["key"], m["id"]) for m in shelf["ok"]["mods"]], [("local:Dozer", "Dozer")])
        self.assertEqual([i["level"] for i in shelf["ok"]["mods"][0]["issues"]], ["error"])
        check = self.one("check_mod", path=self.g.local("Dozer"))
        self.assertIn("ok", check, check)
        # A folder that cannot be searched is no mod at all.
        self.lock(self.g.local("Dozer"), 0)
        self.assertEqual(self.one("shelf")["ok"]["mods"], [])
        self.assertIn("ok", self.one("status"))


if __name__ == "__main__":
    unittest.main()
