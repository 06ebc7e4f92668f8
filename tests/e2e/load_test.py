"""Load through the command runner: a thousand commands started at once in
one "together" (status, shelf, sets_import, sets_delete, toggle, inspect) on
a fixture game, and a game with hundreds of mods. Every command is answered,
and sets.json, the switch list and the mod folders read back whole and as
the answers say."""
import json
import os
import random
import tomllib
import unittest

from game_fixture import FixtureGame, read, write, write_zip
from invoke import Invoker


def manifest(mod_id, name):
    return f'format = 2\nid = "{mod_id}"\nname = "{name}"\n'


class LoadTest(unittest.TestCase):
    def setUp(self):
        self.k = Invoker()
        self.g = FixtureGame(self.k)
        self.random = random.Random(14)

    def tearDown(self):
        self.k.close()

    def mod_off_ids(self):
        with open(self.g.settings, "rb") as f:
            return {entry["id"] for entry in tomllib.load(f).get("mod_off", [])}

    def sets_file(self):
        return json.loads(read(os.path.join(self.g.data, "sets.json")))

    def test_a_thousand_commands_at_once(self):
        write(self.g.settings, '# machine settings\nvolume = 0.8\n\n[[mod_off]]\nid = "crane"\n')
        local = [f"Local{i}" for i in range(6)]
        for i, name in enumerate(local):
            write(self.g.local(name, "mod.toml"), manifest(f"local{i}", name))
        workshop = {str(100 + i): f"shop{i}" for i in range(6)}
        for item, mod_id in workshop.items():
            write(self.g.item(item, "mod.toml"), manifest(mod_id, mod_id))
        self.g.subscribe({item: "76561198000000001" for item in workshop})
        self.g.configure()
        downloads = []
        for i in range(4):
            path = os.path.join(self.k.root, f"download{i}.zip")
            write_zip(path, [(f"pack/mod{i}/mod.toml", f'format = 1\nid = "dl{i}"\nname = "Download {i}"\n')])
            downloads.append(path)
        self.k.ok("sets_save", name="Shared")
        code = self.k.ok("sets_code", name="Shared")
        doomed = [f"Old {i}" for i in range(100)]
        for name in doomed + ["Kept"]:
            self.k.ok("sets_save", name=name)

        # Each mod is switched one way only, however often, so its end state
        # does not depend on the order the commands ran in.
        wanted = {f"local:{name}": self.random.random() < 0.5 for name in local}
        wanted.update({f"workshop:{item}": self.random.random() < 0.5 for item in workshop})
        requests = ([{"cmd": "status", "args": {}}] * 150 + [{"cmd": "shelf", "args": {}}] * 150
                    + [{"cmd": "sets_import", "args": {"code": code}}] * 250
                    + [{"cmd": "sets_delete", "args": {"name": name}} for name in doomed]
                    + [{"cmd": "toggle", "args": {"key": key, "on": wanted[key]}}
                       for key in self.random.choices(sorted(wanted), k=250)]
                    + [{"cmd": "inspect", "args": {"path": path}} for path in downloads * 25])
        self.assertEqual(len(requests), 1000)
        self.random.shuffle(requests)
        replies = self.k.together(*requests)

        imported = []
        for request, reply in zip(requests, replies):
            self.assertIn("ok", reply, (request, reply))
            if request["cmd"] == "sets_import":
                imported.append(reply["ok"])
            elif request["cmd"] == "inspect":
                self.assertEqual(len(reply["ok"]["found"]), 1)
            elif request["cmd"] == "shelf":
                self.assertEqual(len(reply["ok"]["mods"]), len(wanted))
        # Every import got a name of its own, and every one is in the file.
        self.assertEqual(len(set(imported)), 250)
        self.assertEqual(sorted(imported), sorted(f"Shared ({n})" for n in range(2, 252)))
        names = [s["name"] for s in self.sets_file()["sets"]]
        self.assertEqual(len(names), len(set(names)))
        self.assertEqual(sorted(names), sorted(set(imported) | {"Shared", "Kept"}))
        self.assertEqual(names, [s["name"] for s in self.k.ok("sets_list")["sets"]])

        # The switch list and the folders say what the toggles asked for.
        off = self.mod_off_ids()
        for item, mod_id in workshop.items():
            self.assertEqual(mod_id not in off, wanted[f"workshop:{item}"], mod_id)
        self.assertIn("crane", off)
        for name in local:
            on = wanted[f"local:{name}"]
            self.assertEqual(os.path.isdir(self.g.local(name)), on, name)
            self.assertEqual(os.path.isdir(self.g.off(name)), not on, name)
        shelf = {m["key"]: m["enabled"] for m in self.k.ok("shelf")["mods"]}
        self.assertEqual(shelf, wanted)

    def test_hundreds_of_mods(self):
        write(self.g.settings, "volume = 0.8\n")
        for i in range(150):
            write(self.g.local(f"Local{i:03}", "mod.toml"), manifest(f"local{i:03}", f"Local {i:03}"))
            write(self.g.local(f"Local{i:03}", "parts", "part.dat"), b"x" * 100)
        workshop = {str(1000 + i): f"shop{i:03}" for i in range(100)}
        for item, mod_id in workshop.items():
            write(self.g.item(item, "mod.toml"), manifest(mod_id, mod_id))
        self.g.subscribe({item: "76561198000000001" for item in workshop})
        for i in range(50):
            write(self.g.loader(f"Loader{i:03}", "mod.toml"), f'name = "Loader {i:03}"\n')
        self.g.configure()

        shelf = self.k.ok("shelf")["mods"]
        self.assertEqual(len(shelf), 300)
        self.assertTrue(all(m["enabled"] for m in shelf))
        keys = sorted(m["key"] for m in shelf)
        switched = self.random.sample(keys, 60)
        replies = self.k.together(*[{"cmd": "toggle", "args": {"key": key, "on": False}} for key in switched],
                                  {"cmd": "sets_save", "args": {"name": "Before"}})
        for key, reply in zip(switched, replies):
            self.assertEqual(reply, {"ok": None}, key)
        self.assertEqual(replies[-1], {"ok": None})

        shelf = {m["key"]: m["enabled"] for m in self.k.ok("shelf")["mods"]}
        self.assertEqual(sorted(shelf), keys)
        self.assertEqual({key for key, on in shelf.items() if not on}, set(switched))
        off = self.mod_off_ids()
        self.assertEqual(off, {workshop[key.split(":")[1]] for key in switched if key.startswith("workshop:")})
        self.assertEqual(len(self.sets_file()["sets"]), 1)
        replies = self.k.together(*[{"cmd": "toggle", "args": {"key": key, "on": True}} for key in switched])
        self.assertEqual(replies, [{"ok": None}] * len(switched))
        self.assertTrue(all(m["enabled"] for m in self.k.ok("shelf")["mods"]))
        self.assertEqual(self.mod_off_ids(), set())


if __name__ == "__main__":
    unittest.main()
