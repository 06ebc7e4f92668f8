"""Helpers for end-to-end tests: a running kestrava-invoke with its own
data folder, Steam folder and temporary game tree."""
import functools
import json
import os
import shutil
import subprocess
import tempfile
import time
import types
import unittest

STEAM_APP_ID = "3712480"


@functools.cache
def pid_namespaces_work():
    """Whether this machine lets us give a test a PID namespace of its own."""
    try:
        return subprocess.run(["unshare", "--pid", "--fork", "--mount-proc", "--kill-child", "true"],
                              stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                              stderr=subprocess.DEVNULL, timeout=30).returncode == 0
    except (OSError, subprocess.SubprocessError):
        return False


class Invoker:
    """One kestrava-invoke process (or the program given, such as the loopback
    build kestrava-invoke-loopback); call() sends a request and answers the reply.

    Where the machine allows it, the runner lives in a PID namespace of its
    own with its own /proc: it sees only the processes of its test, so a fake
    game started by one test (start_game) never makes the game look running to
    a test beside it. Without namespaces, a test that starts the game must
    hold the ctest resource lock "game_process": put the line
        # ctest-resource-lock: game_process
    in the test file, as must a test that relies on the game not running
    (unit tests too: name their suite "...GameLock" to join the lock).
    """

    def __init__(self, env=None, program=None):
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
        self.namespaced = pid_namespaces_work()
        command = [program or os.environ["KESTRAVA_INVOKE"]]
        if self.namespaced:
            command = ["unshare", "--pid", "--fork", "--mount-proc", "--kill-child"] + command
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

    def _child_pid(self, pid):
        """The first child of pid (unshare and nsenter fork the real program)."""
        for _ in range(500):
            try:
                with open(f"/proc/{pid}/task/{pid}/children") as f:
                    children = f.read().split()
                if children:
                    return int(children[0])
            except OSError:
                pass
            time.sleep(0.01)
        raise RuntimeError(f"process {pid} started no child")

    def start_game(self, name="loamvale.exe"):
        """Starts a copy of /bin/sleep named like the game, seen by this runner."""
        game_dir = os.path.join(self.root, "fake-game-process")
        os.makedirs(game_dir, exist_ok=True)
        program = os.path.join(game_dir, name)
        if not os.path.exists(program):
            shutil.copy("/bin/sleep", program)
        command = [program, "600"]
        if self.namespaced:
            command = ["nsenter", "--target", str(self._child_pid(self.proc.pid)), "--pid",
                       "--mount", "--"] + command
        starter = subprocess.Popen(command, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                                   stderr=subprocess.DEVNULL)
        pid = self._child_pid(starter.pid) if self.namespaced else starter.pid
        # Until the program is executed the child still carries nsenter's name.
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
        """Ends every fake game of this runner; answers when all are reaped."""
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

    def setUp(self):
        self.k = Invoker()

    def tearDown(self):
        self.k.close()
