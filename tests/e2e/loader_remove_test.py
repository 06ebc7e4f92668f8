"""Removing the community loader's version.dll from the game folder."""
import os
import unittest

from invoke import InvokerTest


RUNNING = "Loam Vale is running. Close the game first, then try again."
NO_GAME = "Loam Vale was not found. Set its folder on the Game page."


class LoaderRemoveTest(InvokerTest):
    def removed_dir(self):
        return os.path.join(self.k.appdata, "Kestrava Companion", "removed")

    def test_remove_twice_keeps_both_then_fails_for_the_missing_file(self):
        game = self.k.make_game()
        dll = os.path.join(game.dir, "version.dll")
        for content in ["MZone", "MZtwo"]:
            with open(dll, "w") as f:
                f.write(content)
            self.assertIsNone(self.k.ok("loader_remove"))
            self.assertFalse(os.path.exists(dll))
        kept = sorted(os.listdir(self.removed_dir()))
        self.assertEqual(len(kept), 2)
        self.assertTrue(all(name.endswith("-version.dll") for name in kept), kept)
        with open(os.path.join(self.removed_dir(), kept[1])) as f:
            self.assertEqual(f.read(), "MZtwo")
        error = self.k.error("loader_remove")
        self.assertTrue(error.startswith(f"could not move {dll}"), error)

    def test_refusals(self):
        self.assertEqual(self.k.error("loader_remove"), NO_GAME)

        game = self.k.make_game()
        dll = os.path.join(game.dir, "version.dll")
        with open(dll, "w") as f:
            f.write("MZ")
        self.k.start_game()
        self.assertEqual(self.k.error("loader_remove"), RUNNING)
        self.assertEqual(self.k.error("loader_install"), RUNNING)
        self.assertTrue(os.path.exists(dll))
        self.k.stop_games()
        self.assertIsNone(self.k.ok("loader_remove"))


if __name__ == "__main__":
    unittest.main()
