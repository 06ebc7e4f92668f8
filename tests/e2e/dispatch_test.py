import unittest

from invoke import InvokerTest


class DispatchTest(InvokerTest):
    def test_unknown_names_are_rejected_by_the_shell(self):
        for name in ["Status", "status ", "x", "nothing_like_it"]:
            self.assertEqual(self.k.call(name), {"error": f"Command {name} not found"})

    def test_bad_arguments_do_no_work(self):
        self.assertEqual(self.k.send({"cmd": "toggle", "args": {"key": "local:a", "on": "yes"}}),
                         {"error": "invalid args `on` for command `toggle`: expected a boolean"})

    def test_parallel_requests_all_answer(self):
        replies = self.k.together({"cmd": "Nope"}, {"cmd": "toggle", "args": {}})
        self.assertEqual(replies[0], {"error": "Command Nope not found"})
        self.assertIn("invalid args `key`", replies[1]["error"])


if __name__ == "__main__":
    unittest.main()
