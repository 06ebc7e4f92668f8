"""A running game (a copy of /bin/sleep named loamvale.exe) as "status" and
the refusing commands see it."""
# ctest-resource-lock: game_process
import unittest

from invoke import InvokerTest

RUNNING = "Loam Vale is running. Close the game first, then try again."


class GameRunningTest(InvokerTest):
    real_game = True  # the one test of the real process-list check

    def test_status_and_refusals_follow_the_game(self):
        self.k.make_game()
        self.assertIs(self.k.ok("status")["running"], False)
        self.k.start_game()
        self.assertIs(self.k.ok("status")["running"], True)
        self.assertEqual(self.k.error("backup_make"), RUNNING)
        self.k.stop_games()
        self.assertIs(self.k.ok("status")["running"], False)

    def test_the_name_matches_in_any_letter_case(self):
        self.k.start_game("LoamVale.EXE")
        self.assertIs(self.k.ok("status")["running"], True)


if __name__ == "__main__":
    unittest.main()
