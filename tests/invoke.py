"""Helpers for end-to-end tests: a running kestrava-invoke with its own
data folder, Steam folder and temporary game tree."""
import json
import os
import shutil
import subprocess
import tempfile
import unittest


class Invoker:
    """One kestrava-invoke process; call() sends a request and answers the reply."""

    def __init__(self, env=None):
        self.root = tempfile.mkdtemp(prefix="kestrava-e2e-")
        self.appdata = os.path.join(self.root, "appdata")
        self.steam = os.path.join(self.root, "steam")
        os.makedirs(self.appdata)
        os.makedirs(self.steam)
        full_env = dict(os.environ)
        full_env.update({
            "KESTRAVA_APPDATA": self.appdata,
            "KESTRAVA_STEAM": self.steam,
            "HOME": os.path.join(self.root, "home"),
            "TMPDIR": os.path.join(self.root, "tmp"),
        })
        full_env.pop("APPDATA", None)
        os.makedirs(full_env["TMPDIR"])
        if env:
            full_env.update(env)
        self.env = full_env
        self.proc = subprocess.Popen([os.environ["KESTRAVA_INVOKE"]], stdin=subprocess.PIPE,
                                     stdout=subprocess.PIPE, env=full_env, text=True)

    def send(self, request):
        self.proc.stdin.write(json.dumps(request) + "\n")
        self.proc.stdin.flush()
        line = self.proc.stdout.readline()
        if not line:
            raise RuntimeError("kestrava-invoke ended")
        return json.loads(line)

    def together(self, *requests):
        """Starts all requests at once; answers their replies in order."""
        self.proc.stdin.write(json.dumps({"together": list(requests)}) + "\n")
        self.proc.stdin.flush()
        return [json.loads(self.proc.stdout.readline()) for _ in requests]

    def call(self, cmd, **args):
        return self.send({"cmd": cmd, "args": args})

    def ok(self, cmd, **args):
        reply = self.call(cmd, **args)
        if "ok" not in reply:
            raise AssertionError(f"{cmd} failed: {reply}")
        return reply["ok"]

    def error(self, cmd, **args):
        reply = self.call(cmd, **args)
        if "error" not in reply:
            raise AssertionError(f"{cmd} did not fail: {reply}")
        return reply["error"]

    def dialogs(self, *answers):
        return self.send({"dialog": list(answers)})

    def dialog_log(self):
        return self.send({"dialog_log": True})["ok"]

    def close(self):
        if self.proc.poll() is None:
            self.proc.stdin.close()
            self.proc.wait(timeout=30)
        shutil.rmtree(self.root, ignore_errors=True)


class InvokerTest(unittest.TestCase):
    """A test case with a fresh Invoker per test as self.k."""

    def setUp(self):
        self.k = Invoker()

    def tearDown(self):
        self.k.close()
