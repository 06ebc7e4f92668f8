"""Helpers for end-to-end tests: a running kestrava-invoke with its own
data folder, Steam folder and temporary game tree."""
import json
import os
import shutil
import subprocess
import tempfile
import time
import types
import unittest

STEAM_APP_ID = "3712480"


def skip_without_tool(test, reason):
    """Skips a test whose tool this machine lacks; under CI (CI set), whose
    test command installs every tool, the same lack fails the test instead."""
    if os.environ.get("CI"):
        test.fail(f"{reason} (CI is set, so it must be)")
    test.skipTest(reason)


class Invoker:
    """One kestrava-invoke process (or the program given, such as the loopback
    build kestrava-invoke-loopback); call() sends a request and answers the reply.

    The runner's game is a fake one (KESTRAVA_FAKE_GAME, see
    tests/support/fake_game.h): start_game makes it run for this runner alone,
    so tests never see each other's games. With real_game=True the runner asks
    the process list and start_game starts a copy of /bin/sleep named like the
    game; such a test holds the ctest resource lock "game_process":
        # ctest-resource-lock: game_process
    """

    def __init__(self, env=None, program=None, real_game=False):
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
        self.fake_game = None if real_game else os.path.join(self.root, "fake-game-running")
        if self.fake_game:
            full_env["KESTRAVA_FAKE_GAME"] = self.fake_game
        if env:
            full_env.update(env)
        self.env = full_env
        command = [program or os.environ["KESTRAVA_INVOKE"]]
        self.proc = subprocess.Popen(command, stdin=subprocess.PIPE,
                                     stdout=subprocess.PIPE, env=full_env, text=True)
        self.games = []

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

    def make_game(self, profiles=("1",), installdir="Loam Vale"):
        """A fixture game found through Steam: KESTRAVA_STEAM's libraryfolders.vdf
        names a second library holding the app manifest and the game folder
        (with loamvale.exe); profiles (folder names, newest first) lie under
        KESTRAVA_APPDATA with a settings.machine.toml each. Answers the paths."""
        library = os.path.join(self.root, "library2")
        steamapps = os.path.join(library, "steamapps")
        game_dir = os.path.join(steamapps, "common", installdir)
        os.makedirs(os.path.join(self.steam, "steamapps"), exist_ok=True)
        os.makedirs(game_dir, exist_ok=True)
        with open(os.path.join(self.steam, "steamapps", "libraryfolders.vdf"), "w") as f:
            f.write('"libraryfolders"\n{\n'
                    f'\t"0"\n\t{{\n\t\t"path"\t\t"{self.steam}"\n\t}}\n'
                    f'\t"1"\n\t{{\n\t\t"path"\t\t"{library}"\n'
                    f'\t\t"apps"\n\t\t{{\n\t\t\t"{STEAM_APP_ID}"\t\t"1000"\n\t\t}}\n\t}}\n}}\n')
        with open(os.path.join(steamapps, f"appmanifest_{STEAM_APP_ID}.acf"), "w") as f:
            f.write(f'"AppState"\n{{\n\t"appid"\t\t"{STEAM_APP_ID}"\n'
                    f'\t"installdir"\t\t"{installdir}"\n}}\n')
        with open(os.path.join(game_dir, "loamvale.exe"), "wb") as f:
            f.write(b"MZ")
        profile_paths = []
        now = time.time()
        for age, name in enumerate(profiles):
            path = os.path.join(self.appdata, "Loam Vale", name)
            os.makedirs(path, exist_ok=True)
            settings = os.path.join(path, "settings.machine.toml")
            with open(settings, "w") as f:
                f.write("")
            os.utime(settings, (now - 100 * (age + 1), now - 100 * (age + 1)))
            profile_paths.append(path)
        return types.SimpleNamespace(
            dir=game_dir, library=library, profiles=profile_paths,
            workshop=os.path.join(steamapps, "workshop", "content", STEAM_APP_ID))

    def start_game(self, name="loamvale.exe"):
        """Makes the game run for this runner: the fake game, or with
        real_game a copy of /bin/sleep named name."""
        if self.fake_game:
            with open(self.fake_game, "w"):
                pass
            return
        game_dir = os.path.join(self.root, "fake-game-process")
        os.makedirs(game_dir, exist_ok=True)
        program = os.path.join(game_dir, name)
        if not os.path.exists(program):
            shutil.copy("/bin/sleep", program)
        starter = subprocess.Popen([program, "600"], stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                                   stderr=subprocess.DEVNULL)
        pid = starter.pid
        # Until the program is executed the child still carries Python's name.
        for _ in range(500):
            try:
                with open(f"/proc/{pid}/comm") as f:
                    if f.read().strip() == name[:15]:
                        break
            except OSError:
                pass
            time.sleep(0.01)
        self.games.append((starter, pid))

    def stop_games(self):
        """Ends every game of this runner; answers when all are reaped."""
        if self.fake_game and os.path.exists(self.fake_game):
            os.remove(self.fake_game)
        for starter, pid in self.games:
            try:
                os.kill(pid, 9)
            except OSError:
                pass
            starter.wait(timeout=30)
        self.games = []

    def close(self):
        self.stop_games()
        if self.proc.poll() is None:
            self.proc.stdin.close()
            self.proc.wait(timeout=30)
        self.proc.stdout.close()
        shutil.rmtree(self.root, ignore_errors=True)


class InvokerTest(unittest.TestCase):
    """A test case with a fresh Invoker per test as self.k."""

    real_game = False

    def setUp(self):
        self.k = Invoker(real_game=self.real_game)

    def tearDown(self):
        self.k.close()
