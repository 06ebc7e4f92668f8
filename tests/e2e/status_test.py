"""Game discovery, "status" and the game and profile commands through the
command runner, against a fixture Steam installation."""
import json
import os
import unittest

from invoke import InvokerTest


def config_path(k):
    return os.path.join(k.appdata, "Kestrava Companion", "config.json")


def read_config_text(k):
    with open(config_path(k), encoding="utf-8") as f:
        return f.read()


class StatusTest(InvokerTest):
    def test_status_answers_the_found_game(self):
        game = self.k.make_game(profiles=("20", "3", "100"))
        os.makedirs(os.path.join(game.dir, "mods"))
        with open(os.path.join(game.dir, "version.dll"), "wb") as f:
            f.write(b"MZ")
        with open(os.path.join(game.dir, "mods", "modloader.log"), "w") as f:
            f.write("Mod Loader version 1.4.2 started\nloading a\nmod b skipped: conflict\r\nFAILED c\n")
        status = self.k.ok("status")
        newest = game.profiles[0]
        self.assertEqual(status, {
            "data": os.path.join(self.k.appdata, "Kestrava Companion"),
            "game": {
                "dir": game.dir,
                "loaderMods": os.path.join(game.dir, "mods"),
                "mods": os.path.join(newest, "mods"),
                "profile": newest,
                "profiles": game.profiles,
            },
            "loader": "1.4.2",
            "loaderLog": ["mod b skipped: conflict", "FAILED c"],
            "running": False,
            "version": "0.1.1",
        })

    def test_keys_reach_the_page_in_byte_order(self):
        self.k.make_game()
        self.k.proc.stdin.write(json.dumps({"cmd": "status", "args": {}}) + "\n")
        self.k.proc.stdin.flush()
        line = self.k.proc.stdout.readline()
        outer = json.loads(line, object_pairs_hook=list)
        self.assertEqual(outer[0][0], "ok")
        self.assertEqual([key for key, _ in outer[0][1]],
                         ["data", "game", "loader", "loaderLog", "running", "version"])
        game = dict(outer[0][1])["game"]
        self.assertEqual([key for key, _ in game], ["dir", "loaderMods", "mods", "profile", "profiles"])

    def test_without_a_game(self):
        status = self.k.ok("status")
        self.assertIsNone(status["game"])
        self.assertIsNone(status["loader"])
        self.assertEqual(status["loaderLog"], [])
        self.assertEqual(self.k.error("backup_make"), "Loam Vale was not found. Set its folder on the Game page.")

    def test_status_forgets_a_game_that_went_away(self):
        game = self.k.make_game(profiles=())
        status = self.k.ok("status")
        self.assertEqual(status["game"]["profile"], "")
        self.assertEqual(status["game"]["profiles"], [])
        self.assertEqual(status["game"]["mods"], "mods")
        os.rename(game.dir, game.dir + ".gone")
        self.assertIsNone(self.k.ok("status")["game"])
        self.assertEqual(self.k.error("backup_make"), "Loam Vale was not found. Set its folder on the Game page.")


class GameCommandsTest(InvokerTest):
    def test_set_profile_persists_and_selects(self):
        game = self.k.make_game(profiles=("2", "1"))
        older = game.profiles[1]
        self.assertIsNone(self.k.ok("set_profile", path=older))
        self.assertEqual(read_config_text(self.k),
                         '{\n  "game_dir": null,\n  "profile_dir": ' + json.dumps(older) + '\n}')
        self.assertEqual(self.k.ok("status")["game"]["profile"], older)
        # Not one of the game's profiles: stored, but the newest is selected.
        elsewhere = os.path.join(self.k.root, "nowhere", "7")
        self.assertIsNone(self.k.ok("set_profile", path=elsewhere))
        self.assertEqual(json.loads(read_config_text(self.k))["profile_dir"], elsewhere)
        self.assertEqual(self.k.ok("status")["game"]["profile"], game.profiles[0])

    def test_set_game_folder_checks_and_persists(self):
        game = self.k.make_game(profiles=("5",))
        chosen = os.path.join(self.k.root, "My Games", "Loam")
        os.makedirs(chosen)
        not_game = os.path.join(self.k.root, "not-game")
        os.makedirs(os.path.join(not_game, "loamvale.exe"))  # a folder, not the program
        refusal = ("That folder has no loamvale.exe in it. In Steam, right-click Loam Vale, "
                   "then Manage > Browse local files to see the right one.")

        self.k.dialogs(None)
        self.assertIs(self.k.ok("set_game_folder"), False)
        self.assertFalse(os.path.exists(config_path(self.k)))
        self.k.dialogs(not_game)
        self.assertEqual(self.k.error("set_game_folder"), refusal)
        self.assertFalse(os.path.exists(config_path(self.k)))

        self.assertIsNone(self.k.ok("set_profile", path=game.profiles[0]))
        with open(os.path.join(chosen, "loamvale.exe"), "wb") as f:
            f.write(b"MZ")
        self.k.dialogs(chosen)
        self.assertIs(self.k.ok("set_game_folder"), True)
        self.assertEqual(json.loads(read_config_text(self.k)),
                         {"game_dir": chosen, "profile_dir": game.profiles[0]})
        status = self.k.ok("status")["game"]
        self.assertEqual(status["dir"], chosen)
        self.assertEqual(status["profile"], game.profiles[0])
        self.assertEqual([d["title"] for d in self.k.dialog_log()],
                         ["Pick the folder with loamvale.exe in it"] * 3)

    def test_settings_commands_at_once_keep_both_changes(self):
        game = self.k.make_game(profiles=("1",))
        chosen = os.path.join(self.k.root, "chosen")
        os.makedirs(chosen)
        with open(os.path.join(chosen, "loamvale.exe"), "wb") as f:
            f.write(b"MZ")
        self.k.dialogs(chosen)
        replies = self.k.together({"cmd": "set_game_folder", "args": {}},
                                  {"cmd": "set_profile", "args": {"path": game.profiles[0]}})
        self.assertEqual(replies, [{"ok": True}, {"ok": None}])
        self.assertEqual(json.loads(read_config_text(self.k)),
                         {"game_dir": chosen, "profile_dir": game.profiles[0]})

    def test_pick(self):
        self.k.dialogs("/some/mod folder", None, "/dl/mod.7z")
        self.assertEqual(self.k.ok("pick", folder=True), "/some/mod folder")
        self.assertIsNone(self.k.ok("pick", folder=False))
        self.assertEqual(self.k.ok("pick", folder=False), "/dl/mod.7z")
        self.assertIsNone(self.k.ok("pick", folder=True))  # nothing queued: cancelled
        log = self.k.dialog_log()
        self.assertEqual(log[0], {"kind": "folder", "title": "Pick a mod's folder"})
        self.assertEqual(log[1], {"kind": "file", "title": "Pick a mod download",
                                  "filters": [{"name": "Mod downloads", "extensions": ["zip", "7z"]}]})
        self.assertEqual(self.k.error("pick", folder="yes"),
                         "invalid args `folder` for command `pick`: expected a boolean")


if __name__ == "__main__":
    unittest.main()
