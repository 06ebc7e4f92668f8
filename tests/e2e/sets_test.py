"""Saved sets and share codes through the command runner: saving, listing
and applying sets on a fixture game, codes between two data folders, the
refusals of bad codes, and many writers of sets.json at once."""
import base64
import json
import os
import threading
import unittest

from game_fixture import FixtureGame, write
from invoke import Invoker, InvokerTest


def data_dir(k):
    return os.path.join(k.appdata, "Kestrava Companion")


def write_sets(k, sets):
    os.makedirs(data_dir(k), exist_ok=True)
    with open(os.path.join(data_dir(k), "sets.json"), "w", encoding="utf-8") as f:
        json.dump(sets, f, ensure_ascii=False)


def read_sets(k):
    with open(os.path.join(data_dir(k), "sets.json"), encoding="utf-8") as f:
        return json.load(f)


def code_of(raw):
    return "KESTRAVA1-" + base64.urlsafe_b64encode(raw).decode().rstrip("=")


DIG = {"name": "Weekend dig", "mods": [
    {"k": "local:tiltbed", "i": "tiltbed", "n": "Tilt Bed", "v": "1.2.0"},
    {"k": "workshop:3012345678", "i": "big_dozer", "n": "Großer Dozer"},
]}


class ShareCodeTest(InvokerTest):
    def test_code_imports_as_the_same_set_in_another_data_folder(self):
        write_sets(self.k, {"active": "Weekend dig", "sets": [DIG]})
        code = self.k.ok("sets_code", name="Weekend dig")
        self.assertTrue(code.startswith("KESTRAVA1-"))
        self.assertNotIn("=", code)

        other = Invoker()
        try:
            self.assertEqual(other.ok("sets_import", code=code), "Weekend dig")
            listed = other.ok("sets_list")
            self.assertEqual(listed, {"active": None, "sets": [DIG], "missing": []})
            # The file keeps the record's field order and leaves empty versions out.
            with open(os.path.join(data_dir(other), "sets.json"), encoding="utf-8") as f:
                text = f.read()
            self.assertTrue(text.startswith('{\n  "active": null,\n  "sets": [\n    {\n      "name": "Weekend dig"'))
            self.assertFalse(text.endswith("\n"))
            self.assertIn('"n": "Großer Dozer"\n', text)
        finally:
            other.close()

        # Imported beside the original it gets the counter; active stays.
        self.assertEqual(self.k.ok("sets_import", code=code), "Weekend dig (2)")
        stored = read_sets(self.k)
        self.assertEqual(stored["active"], "Weekend dig")
        self.assertEqual(stored["sets"][1], dict(DIG, name="Weekend dig (2)"))

    def test_code_split_over_lines_and_spaces_imports(self):
        write_sets(self.k, {"active": None, "sets": [DIG]})
        code = self.k.ok("sets_code", name="Weekend dig")
        spread = "\n".join(code[i:i + 20] for i in range(0, len(code), 20))
        spread = spread.replace("A", "A \u00a0\t", 3)
        self.assertEqual(self.k.ok("sets_import", code="  " + spread + "\r\n"), "Weekend dig (2)")

    def test_code_of_a_name_no_set_has(self):
        write_sets(self.k, {"active": None, "sets": [DIG]})
        self.assertEqual(self.k.error("sets_code", name=" Weekend dig"), "That collection is gone.")
        self.assertEqual(self.k.error("sets_code", name="weekend dig"), "That collection is gone.")

    def test_bad_codes_answer_their_texts_and_change_nothing(self):
        incomplete = "That share code is incomplete. Copy all of it.: "
        damaged = "That share code is damaged. Ask for a new one.: "
        cases = [
            ("", "That isn't a Kestrava share code. It should start with KESTRAVA1-."),
            ("kestrava1-eyJ9", "That isn't a Kestrava share code. It should start with KESTRAVA1-."),
            ("KESTRAVA1", "That isn't a Kestrava share code. It should start with KESTRAVA1-."),
            ("KESTRAVA1-" + "A" * 200001, "That share code is too long."),
            ("KESTRAVA1-Zg==", incomplete + "Invalid padding"),
            ("KESTRAVA1-Zm9v+w", incomplete + "Invalid symbol 43, offset 4."),
            ("KESTRAVA1-Zm9v/w", incomplete + "Invalid symbol 47, offset 4."),
            ("KESTRAVA1-Zm9vY", incomplete + "Invalid input length: 5"),
            ("KESTRAVA1-Zh", incomplete + "Invalid last symbol 104, offset 1."),
            (code_of(b'{"mods":[]}'), damaged + 'missing field "name" in a set'),
            (code_of(b'{"name":"a","name":"b","mods":[]}'), damaged + 'duplicate field "name"'),
            (code_of(b'{"name":"a","mods":[{"k":"x","i":"y"}]}'), damaged + 'missing field "n" in an entry'),
            (code_of(b'["a",[],1]'), damaged + "invalid length 3 of a set, expected 2 elements"),
            (code_of(json.dumps({"name": "x", "mods": [["k", "i", "n"]] * 1001}).encode()),
             "That share code lists too many mods."),
        ]
        for code, text in cases:
            with self.subTest(code=code[:40]):
                self.assertEqual(self.k.error("sets_import", code=code), text)
        for code in ["KESTRAVA1-", code_of(b"[" * 150000), code_of(b'{"name":"a","mods":[]} x')]:
            with self.subTest(code=code[:40]):
                self.assertTrue(self.k.error("sets_import", code=code).startswith(damaged))
        self.assertFalse(os.path.exists(os.path.join(data_dir(self.k), "sets.json")))

    def test_imported_names_are_cleaned_and_stay_data(self):
        cases = [
            ("x" * 50, "x" * 40),
            ("Line\nbreak", "Linebreak"),
            ("   ", "Shared set"),
            (" leading", " leading"),
            ("../../evil", "../../evil"),
        ]
        for name, saved in cases:
            with self.subTest(name=name):
                code = code_of(json.dumps({"name": name, "mods": [
                    {"k": "local:../../x", "i": "../x", "n": "N", "v": "/etc"}]}).encode())
                self.assertEqual(self.k.ok("sets_import", code=code), saved)
        # Only the file and the lock its writers take beside it.
        self.assertEqual(sorted(os.listdir(data_dir(self.k))), ["sets.json", "sets.json.lock"])


class SetsFileWritersTest(InvokerTest):
    def test_fifty_imports_at_once_all_land(self):
        codes = [code_of(json.dumps({"name": f"set {n}", "mods": []}).encode()) for n in range(50)]
        replies = self.k.together(*[{"cmd": "sets_import", "args": {"code": c}} for c in codes])
        self.assertEqual(sorted(r["ok"] for r in replies), sorted(f"set {n}" for n in range(50)))
        self.assertEqual(sorted(s["name"] for s in read_sets(self.k)["sets"]), sorted(f"set {n}" for n in range(50)))
        self.assertEqual(len(self.k.ok("sets_list")["sets"]), 50)

    def test_the_same_code_fifty_times_gives_fifty_names(self):
        code = code_of(b'{"name":"Same","mods":[]}')
        replies = self.k.together(*[{"cmd": "sets_import", "args": {"code": code}}] * 50)
        names = {r["ok"] for r in replies}
        self.assertEqual(names, {"Same"} | {f"Same ({n})" for n in range(2, 51)})

    def test_deletes_and_imports_at_once_lose_neither(self):
        write_sets(self.k, {"active": "old 3", "sets": [{"name": f"old {n}", "mods": []} for n in range(20)]})
        requests = []
        for n in range(20):
            requests.append({"cmd": "sets_delete", "args": {"name": f"old {n}"}})
            requests.append({"cmd": "sets_import", "args": {
                "code": code_of(json.dumps({"name": f"new {n}", "mods": []}).encode())}})
        replies = self.k.together(*requests)
        self.assertTrue(all("ok" in r for r in replies), replies)
        stored = read_sets(self.k)
        self.assertEqual(sorted(s["name"] for s in stored["sets"]), sorted(f"new {n}" for n in range(20)))
        self.assertIsNone(stored["active"])


class SetsCodeLimitsTest(InvokerTest):
    def test_a_code_the_import_would_refuse_is_never_handed_out(self):
        many = {"name": "Many", "mods": [{"k": f"local:m{n}", "i": f"m{n}", "n": "M"} for n in range(1001)]}
        most = {"name": "Most", "mods": many["mods"][:1000]}
        # Short of the count, but longer than the import reads.
        long = {"name": "Long", "mods": [{"k": f"local:l{n}", "i": f"l{n}", "n": "L" * 20000} for n in range(8)]}
        write_sets(self.k, {"active": None, "sets": [many, most, long]})
        self.assertEqual(self.k.error("sets_code", name="Many"), "That share code lists too many mods.")
        self.assertEqual(self.k.error("sets_code", name="Long"), "That share code is too long.")
        # At the bound the code is handed out, and it imports.
        code = self.k.ok("sets_code", name="Most")
        self.assertEqual(self.k.ok("sets_import", code=code), "Most (2)")
        self.assertEqual(read_sets(self.k)["sets"][-1]["mods"], most["mods"])


class TwoProcessesTest(InvokerTest):
    """Two runners on one data folder, as a second session or program would
    be: every change answered ok is in the file."""

    def test_saves_and_imports_of_two_processes_all_land(self):
        g = FixtureGame(self.k)
        g.configure()
        write(g.local("dozer", "mod.toml"), manifest("dozer", "Dozer"))
        second = Invoker(env={key: self.k.env[key] for key in ("KESTRAVA_APPDATA", "KESTRAVA_STEAM", "HOME")})
        self.addCleanup(second.close)
        rounds = 150

        def requests(tag):
            for n in range(rounds):
                yield {"cmd": "sets_save", "args": {"name": f"{tag} saved {n}"}}
                yield {"cmd": "sets_import", "args": {
                    "code": code_of(json.dumps({"name": f"{tag} shared {n}", "mods": []}).encode())}}

        def drive(runner, tag, replies):
            for request in requests(tag):
                replies.append(runner.send(request))

        replies = {"A": [], "B": []}
        workers = [threading.Thread(target=drive, args=(runner, tag, replies[tag]))
                   for runner, tag in ((self.k, "A"), (second, "B"))]
        for worker in workers:
            worker.start()
        for worker in workers:
            worker.join()
        for tag in "AB":
            self.assertEqual([r for r in replies[tag] if "ok" not in r], [], tag)
            self.assertEqual(len(replies[tag]), 2 * rounds)
        wanted = {f"{tag} {kind} {n}" for tag in "AB" for kind in ("saved", "shared") for n in range(rounds)}
        stored = [s["name"] for s in read_sets(self.k)["sets"]]
        self.assertEqual(sorted(stored), sorted(wanted))
        self.assertEqual([n for n in os.listdir(data_dir(self.k)) if "kestrava-tmp" in n], [])


class SetsDeleteTest(InvokerTest):
    def test_delete_removes_every_set_of_the_name_and_clears_active(self):
        write_sets(self.k, {"active": "A", "sets": [{"name": "A", "mods": []}, {"name": "B", "mods": []},
                                                     {"name": "A", "mods": []}]})
        self.assertIsNone(self.k.ok("sets_delete", name="A"))
        self.assertEqual(self.k.ok("sets_list"), {"active": None, "sets": [{"name": "B", "mods": []}],
                                                  "missing": []})

    def test_delete_of_an_unknown_name_still_writes_the_file(self):
        self.assertIsNone(self.k.ok("sets_delete", name="nothing"))
        with open(os.path.join(data_dir(self.k), "sets.json"), encoding="utf-8") as f:
            self.assertEqual(f.read(), '{\n  "active": null,\n  "sets": []\n}')

    def test_an_unreadable_file_is_named(self):
        os.makedirs(data_dir(self.k))
        with open(os.path.join(data_dir(self.k), "sets.json"), "w") as f:
            f.write('{"sets": [], "sets": []}')
        for cmd, args in [("sets_list", {}), ("sets_delete", {"name": "x"}), ("sets_code", {"name": "x"}),
                          ("sets_import", {"code": code_of(b'{"name":"a","mods":[]}')})]:
            with self.subTest(cmd=cmd):
                self.assertEqual(self.k.error(cmd, **args),
                                 "Your saved sets can't be read (sets.json).: duplicate field \"sets\"")


def manifest(mod_id, name, version="1.0"):
    text = f'format = 1\nid = "{mod_id}"\nname = "{name}"\n'
    if version:
        text += f'version = "{version}"\n'
    return text


class SetsWithGameTest(InvokerTest):
    def setUp(self):
        super().setUp()
        self.g = FixtureGame(self.k)
        self.g.configure()
        write(self.g.local("tiltbed", "mod.toml"), manifest("tiltbed", "Tilt Bed", "1.2"))
        write(self.g.local("dozer", "mod.toml"), manifest("dozer", "Dozer", ""))
        write(self.g.off("lights", "mod.toml"), manifest("lights", "Lights"))

    def test_save_list_apply_and_delete(self):
        self.assertEqual(self.k.error("sets_save", name=" \u3000 "), "Give the set a name of 1 to 40 characters.")
        self.assertEqual(self.k.error("sets_save", name="x" * 41), "Give the set a name of 1 to 40 characters.")
        self.assertIsNone(self.k.ok("sets_save", name="  Digging\t"))
        stored = read_sets(self.k)
        self.assertEqual(stored["active"], "Digging")
        self.assertEqual(stored["sets"], [{"name": "Digging", "mods": [
            {"k": "local:dozer", "i": "dozer", "n": "Dozer"},
            {"k": "local:tiltbed", "i": "tiltbed", "n": "Tilt Bed", "v": "1.2"}]}])

        # A second set: lights on, dozer off, plus a mod this profile lacks.
        write_sets(self.k, {"active": "Digging", "sets": stored["sets"] + [{"name": "Night", "mods": [
            {"k": "local:lights", "i": "lights", "n": "Lights", "v": "1.0"},
            {"k": "workshop:99", "i": "gone", "n": "Gone"}]}]})
        listed = self.k.ok("sets_list")
        self.assertEqual(listed["active"], "Digging")
        self.assertEqual(listed["missing"], [[], [{"k": "workshop:99", "i": "gone", "n": "Gone"}]])

        self.assertEqual(self.k.error("sets_apply", name=" Night"), "That collection is gone.")
        result = self.k.ok("sets_apply", name="Night")
        self.assertEqual(result, {"on": 1, "off": 2, "failed": [],
                                  "missing": [{"k": "workshop:99", "i": "gone", "n": "Gone"}]})
        self.assertTrue(os.path.isfile(self.g.local("lights", "mod.toml")))
        self.assertTrue(os.path.isfile(self.g.off("tiltbed", "mod.toml")))
        self.assertTrue(os.path.isfile(self.g.off("dozer", "mod.toml")))
        self.assertFalse(os.path.exists(self.g.local("tiltbed")))
        self.assertEqual(read_sets(self.k)["active"], "Night")

        # And back.
        self.assertEqual(self.k.ok("sets_apply", name="Digging"), {"on": 2, "off": 1, "failed": [], "missing": []})
        self.assertTrue(os.path.isfile(self.g.local("tiltbed", "mod.toml")))
        self.assertTrue(os.path.isfile(self.g.off("lights", "mod.toml")))

        # Saving under an existing name replaces it in place and makes it active.
        self.assertIsNone(self.k.ok("sets_save", name="Night"))
        names = [s["name"] for s in read_sets(self.k)["sets"]]
        self.assertEqual(names, ["Digging", "Night"])
        self.assertEqual(read_sets(self.k)["sets"][1]["mods"][0]["k"], "local:dozer")

        self.assertIsNone(self.k.ok("sets_delete", name="Night"))
        listed = self.k.ok("sets_list")
        self.assertEqual((listed["active"], [s["name"] for s in listed["sets"]]), (None, ["Digging"]))

        # Forty characters beyond ASCII are more than forty bytes and still fit.
        self.assertIsNone(self.k.ok("sets_save", name="ü" * 40))
        self.assertEqual(read_sets(self.k)["active"], "ü" * 40)

    def test_apply_while_the_game_runs_changes_nothing(self):
        self.k.ok("sets_save", name="All")
        self.k.start_game()
        self.assertEqual(self.k.error("sets_apply", name="All"),
                         "Loam Vale is running. Close the game first, then try again.")
        self.k.stop_games()
        self.assertTrue(os.path.isfile(self.g.local("tiltbed", "mod.toml")))

    def test_without_a_game(self):
        os.remove(os.path.join(self.g.data, "config.json"))
        write_sets(self.k, {"active": "Gone", "sets": [{"name": "A", "mods": [{"k": "local:x", "i": "x", "n": "X"}]}]})
        self.assertEqual(self.k.ok("sets_list")["missing"], [])
        self.assertEqual(self.k.error("sets_save", name="x"), "Loam Vale was not found. Set its folder on the Game page.")
        self.assertEqual(self.k.error("sets_apply", name="A"), "Loam Vale was not found. Set its folder on the Game page.")


if __name__ == "__main__":
    unittest.main()
