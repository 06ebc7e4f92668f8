"""Killed in the middle of a write: the runner is killed (SIGKILL) at many
points of "backup_restore", "sets_save", "toggle", "sets_apply",
"install_opened" and "loader_install" (against a loopback GitHub). After every kill nothing may be lost: each save item, set, mod
and the game's settings file is in its old state or its new one, whole, and
the same command run again succeeds.

The kill points are exact: the command is first run once under strace to
list its calls that change the disk (writes, renames, removals, new folders,
flushes), then the runner is killed by strace as it enters one of them:
every rename and link, and a random choice of the other calls; for a
replacing install, a restore and a set save every one of them. After such a
kill one new runner starts, and before it runs anything its start-up
recovery must have left each mod and save item whole (old or new) in its
place and nothing of the program's own making behind: no journal record,
staging folder, moved-aside item, part file, write sibling (in the data
folder, and, once it has looked at the game, in the profile, the game folder
and its loader mods) or temporary folder."""
# ctest-resource-lock: loopback_github
import collections
import functools
import hashlib
import json
import os
import random
import re
import shutil
import signal
import subprocess
import tomllib
import unittest
import zipfile

from game_fixture import FixtureGame, read, write, write_zip
from invoke import Invoker, skip_without_tool
from loader_loopback_test import LoopbackGitHub, loader_zip

# Kill points per command; more (KESTRAVA_CRASH_ROUNDS=40) for a longer hunt.
ROUNDS = int(os.environ.get("KESTRAVA_CRASH_ROUNDS", "6"))
ITEMS = ("saves", "player", "sites", "settings.machine.toml")
CHANGES = ("write,pwrite64,fsync,fdatasync,rename,renameat,renameat2,link,linkat,unlink,unlinkat,rmdir,"
           "mkdir,mkdirat,ftruncate,sendfile,copy_file_range")


def snapshot(path):
    """A file's bytes, a folder's {relative path: bytes}, or None when missing."""
    if os.path.isfile(path):
        return read(path)
    if not os.path.isdir(path):
        return None
    files = {}
    for base, _, names in os.walk(path):
        for name in names:
            full = os.path.join(base, name)
            files[os.path.relpath(full, path)] = read(full)
    return files


def label(state, **known):
    """Which known state a snapshot is (by its name), else a short account
    of it, so a failure reads without the bytes."""
    for name, value in known.items():
        if state == value:
            return name
    if state is None:
        return "missing"
    if isinstance(state, bytes):
        return f"other file of {len(state)} bytes"
    return "other folder: " + ", ".join(f"{n} {len(b)} bytes" for n, b in sorted(state.items()))


def put(path, state):
    """Makes path hold state (as snapshot answers it), whatever it holds now."""
    if os.path.isdir(path) and not os.path.islink(path):
        shutil.rmtree(path)
    elif os.path.lexists(path):
        os.remove(path)
    if isinstance(state, bytes):
        write(path, state)
    elif state is not None:
        os.makedirs(path)
        for name, data in state.items():
            write(os.path.join(path, name), data)


class Runner:
    """A kestrava-invoke of its own over the shared folders of one Invoker,
    optionally under strace: kill_at (syscall, n) kills it (SIGKILL) as it
    enters its n-th such call on any one thread; trace writes the calls that
    change the disk to a file."""

    def __init__(self, env, kill_at=None, trace=None, program=None, prefix=()):
        command = [program or os.environ["KESTRAVA_INVOKE"]]
        if kill_at:
            command = ["strace", "-f", "-qq", "-o", "/dev/null", "-e", f"trace={kill_at[0]}",
                       "-e", f"inject={kill_at[0]}:signal=SIGKILL:when={kill_at[1]}"] + command
        elif trace:
            command = ["strace", "-f", "-qq", "-o", trace, "-e", f"trace={CHANGES}"] + command
        self.proc = subprocess.Popen(list(prefix) + command, stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                                     env=env, text=True)

    def send(self, request):
        self.proc.stdin.write(json.dumps(request) + "\n")
        self.proc.stdin.flush()
        line = self.proc.stdout.readline()
        return json.loads(line) if line else None

    def ok(self, cmd, **args):
        reply = self.send({"cmd": cmd, "args": args})
        if not reply or "ok" not in reply:
            raise AssertionError(f"{cmd} failed: {reply}")
        return reply["ok"]

    def close(self):
        """Ends the runner; answers whether it was killed."""
        try:
            self.proc.stdin.close()
        except BrokenPipeError:
            pass
        self.proc.wait(timeout=60)
        self.proc.stdout.close()
        return self.proc.returncode in (-signal.SIGKILL, 128 + signal.SIGKILL)


def calls_by_thread(trace):
    """{thread id: {syscall: count}} of an strace -f output file; the main
    thread (the lowest id) counted only up to the last thread's first call,
    as its later calls (the last reply) come after any kill point."""
    lines = []
    with open(trace) as f:
        for line in f:
            tid, _, rest = line.partition(" ")
            rest = rest.lstrip()
            if not tid.isdigit() or rest.startswith(("+++", "---", "<...")):
                continue
            lines.append((int(tid), rest.split("(", 1)[0]))
    main, last = min(t for t, _ in lines), max(t for t, _ in lines)
    threads = {}
    last_started = False
    for tid, call in lines:
        last_started = last_started or tid == last
        calls = threads.setdefault(tid, collections.Counter())
        if tid != main or not last_started:
            calls[call] += 1
    return threads


@functools.cache
def strace_works():
    """Whether strace may trace here (a container can forbid ptrace)."""
    try:
        return subprocess.run(["strace", "-f", "-qq", "-o", "/dev/null", "true"], stdin=subprocess.DEVNULL,
                              stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, timeout=30).returncode == 0
    except (OSError, subprocess.SubprocessError):
        return False


class OtherDisk:
    """A folder on a file system of its own, as a games drive is: a tmpfs
    mounted over it in a mount namespace of its own, kept by a sleeping
    holder. Runners enter the namespace (prefix); the test sees the tmpfs
    through the holder's root (view). What the folder held is copied in."""

    def __init__(self, folder):
        self.folder = folder
        self.holder = subprocess.Popen(
            ["unshare", "-m", "--propagation", "private", "sh", "-c",
             'mount -t tmpfs tmpfs "$0" && echo ready && exec sleep 100000', folder],
            stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True)
        self.ready = self.holder.stdout.readline().strip() == "ready"
        self.root = f"/proc/{self.holder.pid}/root"
        if self.ready:
            shutil.copytree(folder, self.view(folder), dirs_exist_ok=True)
        self.prefix = ("nsenter", "-t", str(self.holder.pid), "-m", "--")

    def view(self, path):
        """Where the test reads and writes path: inside the tmpfs for the folder's paths."""
        inside = path == self.folder or path.startswith(self.folder + os.sep)
        return self.root + path if inside else path

    def close(self):
        self.holder.kill()
        self.holder.wait()
        self.holder.stdout.close()


@functools.cache
def mount_namespaces_work():
    try:
        return subprocess.run(["unshare", "-m", "--propagation", "private", "true"], stdin=subprocess.DEVNULL,
                              stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, timeout=30).returncode == 0
    except (OSError, subprocess.SubprocessError):
        return False


class CrashTest(unittest.TestCase):
    def setUp(self):
        if not strace_works():
            skip_without_tool(self, "strace cannot trace on this machine")
        self.k = Invoker()
        self.g = FixtureGame(self.k)
        self.program = None
        self.prefix = ()
        self.view = lambda path: path
        self.random = random.Random(14)

    def tearDown(self):
        self.k.close()

    def runner(self, **options):
        return Runner(self.k.env, program=self.program, prefix=self.prefix, **options)

    def steam_on_other_disk(self):
        """The Steam library (and so the game folder) on a file system of its
        own, as on a games drive: moves between it and the data folder copy."""
        if not mount_namespaces_work():
            skip_without_tool(self, "mount namespaces are not available here")
        disk = OtherDisk(self.k.steam)
        self.addCleanup(disk.close)
        self.assertTrue(disk.ready)
        self.prefix, self.view = disk.prefix, disk.view

    def kill_points(self, reset, run, every=False):
        """Where to kill: run(runner) once under trace after reset(); its last
        thread's calls that change the disk, (syscall, n) each, of which all
        renames and a random choice of the rest, ROUNDS in all (every one with
        every). A call of that kind that an earlier thread of the run made as
        often is left out, as the kill would land in that earlier command."""
        reset()
        trace = os.path.join(self.k.root, "calls.trace")
        runner = self.runner(trace=trace)
        run(runner)
        runner.close()
        threads = calls_by_thread(trace)
        tids = sorted(threads)  # the main thread first, the traced command's thread last
        last, earlier = threads[tids[-1]], [threads[tid] for tid in tids[:-1]]
        points = [(call, n) for call, count in sorted(last.items()) for n in range(1, count + 1)
                  if all(thread[call] < n for thread in earlier)]
        renames = [p for p in points if p[0].startswith(("rename", "link"))]
        others = [p for p in points if p not in renames]
        chosen = renames + (others if every else
                            self.random.sample(others, max(0, min(len(others), ROUNDS - len(renames)))))
        self.assertGreater(len(chosen), 0)
        return chosen

    def recovered_runner(self):
        """A new runner once its start-up recovery is done (it answers its
        first request only after it) and it has looked at the game once, as
        the page's first "status" does (which sweeps the game's folders)."""
        runner = self.runner()
        self.assertEqual(runner.send({"dialog_log": True}), {"ok": []})
        runner.ok("status")
        return runner

    def assert_no_leftovers(self, point):
        """Nothing of the program's own making is left after recovery."""
        found = []
        journal = os.path.join(self.g.data, "journal")
        if os.path.isdir(journal):
            found += [os.path.join(journal, n) for n in os.listdir(journal) if n != "lock"]
        for folder in (self.g.profile, self.view(self.g.dir)):
            found += [os.path.join(folder, n) for n in os.listdir(folder)
                      if n.startswith("kestrava-new-") or n.endswith((".kestrava-new", ".kestrava-old"))]
        for folder in (self.view(self.g.loader()), self.g.local(), os.path.join(self.g.data, "replaced"),
                       os.path.join(self.g.data, "removed")):
            if os.path.isdir(folder):
                found += [os.path.join(folder, n) for n in os.listdir(folder) if n.endswith(".kestrava-partial")]
        backups = os.path.join(self.g.data, "backups")
        if os.path.isdir(backups):
            found += [os.path.join(backups, n) for n in os.listdir(backups) if n.endswith(".part")]
        found += [os.path.join(self.g.data, n) for n in os.listdir(self.g.data) if ".kestrava-tmp-" in n]
        # Write siblings beside the files written in the game's folders.
        loader_mods = self.g.loader()
        folders = [self.g.profile, self.g.dir] + ([os.path.join(loader_mods, n) for n in os.listdir(loader_mods)]
                                                 if os.path.isdir(loader_mods) else [])
        found += [os.path.join(folder, n) for folder in folders if os.path.isdir(folder) for n in os.listdir(folder)
                  if re.search(r"\.kestrava-tmp-[A-Za-z0-9]{6}$", n)]
        tmp = self.k.env["TMPDIR"]
        found += [os.path.join(tmp, n) for n in os.listdir(tmp) if re.fullmatch(r"kestrava-[A-Za-z0-9]{6}", n)]
        self.assertEqual(found, [], point)

    def assert_zips_whole(self):
        backups = os.path.join(self.g.data, "backups")
        for name in os.listdir(backups):
            if name.endswith(".zip"):
                with zipfile.ZipFile(os.path.join(backups, name)) as archive:
                    self.assertIsNone(archive.testzip(), name)

    def report(self, command, points, killed, **found):
        extra = "".join(f", {what} {count}" for what, count in found.items())
        print(f"{command}: {len(points)} kill points, {killed} killed{extra}")
        self.assertGreater(killed, 0)

    def test_backup_restore(self):
        def state(tag, files):
            return {
                "saves": {f"slot{i % 3}/world{i}.sav": f"{tag} {i} ".encode() * 400 for i in range(files)},
                "player": {"player.dat": f"{tag} player".encode()},
                "sites": {"quarry/site.toml": f'name = "{tag}"\n'.encode()},
                "settings.machine.toml": f'volume = 0.5\n[[mod_off]]\nid = "{tag}"\n'.encode(),
            }
        new, old = state("new", 4), state("old", 6)
        self.g.configure()
        for item in ITEMS:
            put(os.path.join(self.g.profile, item), new[item])
        runner = self.runner()
        backup = os.path.basename(runner.ok("backup_make"))
        runner.close()

        def reset():
            for item in ITEMS:
                for path in (item, item + ".kestrava-new", item + ".kestrava-old"):
                    put(os.path.join(self.g.profile, path), None)
                put(os.path.join(self.g.profile, item), old[item])

        def run(runner):
            runner.send({"cmd": "backup_restore", "args": {"name": backup}})

        points = self.kill_points(reset, run, every=True)
        killed = moved_aside = 0
        for point in points:
            reset()
            runner = self.runner(kill_at=point)
            run(runner)
            killed += runner.close()
            after = {}
            for item in ITEMS:
                here = snapshot(os.path.join(self.g.profile, item))
                aside = snapshot(os.path.join(self.g.profile, item + ".kestrava-old"))
                if here is None:
                    # Killed between moving the item aside and moving its copy in.
                    self.assertEqual(aside, old[item], (item, point))
                    moved_aside += 1
                    here = aside
                else:
                    self.assertIn(here, (old[item], new[item]), (item, point))
                after[item] = here
            self.assert_zips_whole()

            runner = self.recovered_runner()
            for item in ITEMS:
                # Put back where it was if it was moved aside.
                self.assertEqual(snapshot(os.path.join(self.g.profile, item)), after[item], (item, point))
            self.assert_no_leftovers(point)
            before = runner.ok("backup_restore", name=backup)
            runner.close()
            for item in ITEMS:
                self.assertEqual(snapshot(os.path.join(self.g.profile, item)), new[item], (item, point))
                self.assertFalse(os.path.lexists(os.path.join(self.g.profile, item + ".kestrava-old")))
                self.assertFalse(os.path.lexists(os.path.join(self.g.profile, item + ".kestrava-new")))
            # What the kill left, an item moved aside too, is in the next
            # restore's own backup.
            self.assert_no_leftovers(point)
            with zipfile.ZipFile(before) as archive:
                saved = {name: archive.read(name) for name in archive.namelist()}
            for item in ITEMS:
                if isinstance(after[item], bytes):
                    self.assertEqual(saved.get(item), after[item], (item, point))
                else:
                    self.assertEqual({n[len(item) + 1:]: b for n, b in saved.items() if n.startswith(item + "/")},
                                     after[item], (item, point))
        self.report("backup_restore", points, killed, items_found_moved_aside=moved_aside)

    def mods_fixture(self):
        write(self.g.settings, '# machine settings\nvolume = 0.8\n\n[[mod_off]]\nid = "crane"\n')
        write(self.g.local("Dozer", "mod.toml"), 'format = 2\nid = "bigdozer"\nname = "Big Dozer"\n')
        for i in range(20):
            write(self.g.local("Dozer", "parts", f"part{i}.dat"), bytes([i]) * 3000)
        write(self.g.item("111", "mod.toml"), 'format = 2\nid = "crane"\nname = "Crane"\n')
        write(self.g.item("333", "mod.toml"), 'format = 2\nid = "lamp"\nname = "Lamp"\n')
        self.g.subscribe({"111": "76561198000000001", "333": "76561198000000001"})
        write(self.g.loader("_Tools", "mod.toml"), 'name = "Tools"\nenabled = false  # until fixed\n')
        write(self.g.loader("_Tools", "data", "tools.dat"), b"tools")
        write(os.path.join(self.g.dir, "version.dll"), b"MZ")
        self.g.configure()

    def mod_off_ids(self):
        with open(self.g.settings, "rb") as f:
            table = tomllib.load(f)  # whole: it parses
        return sorted(entry["id"] for entry in table.get("mod_off", []))

    def test_sets_save(self):
        self.mods_fixture()
        sets_file = os.path.join(self.g.data, "sets.json")
        runner = self.runner()
        runner.ok("sets_save", name="Set 0")
        runner.close()
        names = ["Set 0"]
        points = self.kill_points(lambda: None, lambda runner: runner.send(
            {"cmd": "sets_save", "args": {"name": "Traced"}}), every=True)
        runner = self.runner()
        runner.ok("sets_delete", name="Traced")
        runner.close()
        killed = 0
        for number, point in enumerate(points, start=1):
            name = f"Set {number}"
            before = read(sets_file)
            runner = self.runner(kill_at=point)
            runner.send({"cmd": "sets_save", "args": {"name": name}})
            killed += runner.close()
            now = read(sets_file)
            self.assertIn([s["name"] for s in json.loads(now)["sets"]], (names, names + [name]), point)
            if now != before:
                self.assertEqual([s["name"] for s in json.loads(now)["sets"]], names + [name], point)
            runner = self.recovered_runner()
            self.assertEqual(read(sets_file), now, point)
            self.assert_no_leftovers(point)
            runner.ok("sets_save", name=name)
            listed = runner.ok("sets_list")
            runner.close()
            names.append(name)
            self.assertEqual([s["name"] for s in listed["sets"]], names)
            self.assertEqual([s["name"] for s in json.loads(read(sets_file))["sets"]], names)
        self.report("sets_save", points, killed)

    def test_an_atomic_write_flushes_its_sibling_before_the_rename(self):
        # One atomic write (sets.json) traced with the paths of descriptors:
        # the sibling is the file renamed onto the target, whatever its name.
        self.mods_fixture()
        trace = os.path.join(self.k.root, "flush.trace")
        target = os.path.realpath(os.path.join(self.g.data, "sets.json"))
        command = ["strace", "-f", "-qq", "-y", "-s", "4096", "-o", trace,
                   "-e", "trace=fsync,fdatasync,rename,renameat,renameat2", os.environ["KESTRAVA_INVOKE"]]
        proc = subprocess.run(command, env=self.k.env, text=True, capture_output=True, timeout=120,
                              input=json.dumps({"cmd": "sets_save", "args": {"name": "Traced"}}) + "\n")
        self.assertIn('"ok"', proc.stdout, proc.stderr)
        with open(trace) as f:
            calls = [line.split(None, 1)[1] for line in f if line.split(None, 1)[0].isdigit()]
        renames = [(i, [os.path.realpath(p) for p in re.findall(r'"((?:[^"\\]|\\.)*)"', call)])
                   for i, call in enumerate(calls) if call.startswith("rename")]
        [(at, (sibling, _))] = [(i, paths) for i, paths in renames if len(paths) == 2 and paths[1] == target]
        flushes = [i for i, call in enumerate(calls)
                   if call.startswith(("fsync(", "fdatasync(")) and f"<{sibling}>" in call]
        self.assertTrue(flushes and flushes[0] < at, "\n".join(calls))

    def test_toggle(self):
        self.mods_fixture()
        settings_before = read(self.g.settings)
        dozer = snapshot(self.g.local("Dozer"))
        tools = snapshot(self.g.loader("_Tools"))
        cases = [("workshop:111", True), ("workshop:333", False), ("local:Dozer", False), ("local:Dozer", True),
                 ("loader:tools", True), ("loader:tools", False)]
        killed = total = 0
        for key, on in cases:
            def toggle(runner):
                runner.send({"cmd": "toggle", "args": {"key": key, "on": on}})

            def undo():
                runner = self.runner()
                runner.ok("toggle", key=key, on=not on)
                runner.close()

            # A loader mod's switch (a rename and its manifest's rewrite) at
            # every call; the others at a few.
            points = self.kill_points(undo, toggle, every=key.startswith("loader:"))
            if not key.startswith("loader:"):
                points = points[:max(2, ROUNDS // 2)]
            total += len(points)
            for point in points:
                undo()
                ids_before = self.mod_off_ids()
                runner = self.runner(kill_at=point)
                toggle(runner)
                killed += runner.close()

                # The game's settings file: whole, with the old list or the new one.
                ids = self.mod_off_ids()
                if key.startswith("workshop:"):
                    mod_id = {"workshop:111": "crane", "workshop:333": "lamp"}[key]
                    wanted = sorted(set(ids_before) - {mod_id}) if on else sorted(set(ids_before) | {mod_id})
                    self.assertIn(ids, (ids_before, wanted), (key, point))
                else:
                    self.assertEqual(ids, ids_before, (key, point))
                copy = self.g.settings + ".kestrava-backup"
                if os.path.lexists(copy):
                    self.assertEqual(read(copy), settings_before, (key, point))
                # Each mod folder in exactly one place, whole.
                places = [p for p in (self.g.local("Dozer"), self.g.off("Dozer")) if os.path.lexists(p)]
                self.assertEqual(len(places), 1, (places, key, point))
                self.assertEqual(snapshot(places[0]), dozer, (key, point))
                places = [p for p in (self.g.loader("_Tools"), self.g.loader("Tools")) if os.path.lexists(p)]
                self.assertEqual(len(places), 1, (places, key, point))
                now = snapshot(places[0])
                manifest = tomllib.loads(now.pop("mod.toml").decode())
                self.assertEqual(manifest["name"], "Tools")
                self.assertEqual(now, {k: v for k, v in tools.items() if k != "mod.toml"})

                runner = self.runner()
                runner.ok("toggle", key=key, on=on)
                enabled = {m["key"]: m["enabled"] for m in runner.ok("shelf")["mods"]}
                runner.close()
                self.assertEqual(enabled[key], on, (key, point))
        self.report("toggle", range(total), killed)

    def test_writes_in_the_games_folders(self):
        # Killed at every call that changes the disk while the game's
        # settings file or a loader mod's mod.toml is written: each stays
        # whole, and after one start no write sibling is left beside it (nor
        # counted by a check of the mod).
        self.mods_fixture()
        runner = self.runner()
        runner.ok("sets_save", name="Fixture")
        runner.close()
        tools_files = len(snapshot(self.g.loader("_Tools")))

        def toggle(key, on):
            return lambda runner: runner.send({"cmd": "toggle", "args": {"key": key, "on": on}})

        def apply(runner):
            runner.send({"cmd": "sets_apply", "args": {"name": "Fixture"}})

        def once(run):
            runner = self.runner()
            run(runner)
            runner.close()

        def tools_off():
            once(toggle("loader:tools", False))
            write(self.g.loader("_Tools", "mod.toml"), 'name = "Tools"\nenabled = false  # until fixed\n')

        cases = [
            # (what is written, how it is put back before each kill, the command)
            ("a loader mod's mod.toml", tools_off, toggle("loader:tools", True)),
            ("the settings file", lambda: once(toggle("workshop:111", False)), toggle("workshop:111", True)),
            ("the settings file by a set", lambda: once(toggle("workshop:111", True)), apply),
        ]
        killed = total = 0
        for name, reset, run in cases:
            points = self.kill_points(reset, run, every=True)
            total += len(points)
            for point in points:
                reset()
                runner = self.runner(kill_at=point)
                run(runner)
                killed += runner.close()
                self.mod_off_ids()  # parses: whole
                [tools] = [p for p in (self.g.loader("_Tools"), self.g.loader("Tools")) if os.path.lexists(p)]
                self.assertEqual(tomllib.loads(read(os.path.join(tools, "mod.toml")).decode())["name"], "Tools")
                runner = self.recovered_runner()
                self.assert_no_leftovers((name, point))
                report = runner.ok("check_mod", path=tools)
                runner.close()
                self.assertEqual(report["found"][0]["report"]["files"], tools_files, (name, point))
        self.report("writes in the game's folders", range(total), killed)

    def test_install_opened(self):
        self.mods_fixture()
        destination = self.g.local("alpha")
        replaced = os.path.join(self.g.data, "replaced")

        def download(version):
            files = {f"alpha/data/file{i}.dat": f"{version} {i} ".encode() * 500 for i in range(3)}
            files["alpha/mod.toml"] = f'format = 1\nid = "alpha"\nname = "Alpha"\nversion = "{version}"\n'.encode()
            path = os.path.join(self.k.root, f"alpha-{version}.zip")
            write_zip(path, sorted(files.items()))
            return path, {name[len("alpha/"):]: data for name, data in files.items()}

        def install(runner, path, wait=True):
            found = runner.ok("inspect", path=path)["found"]
            self.assertEqual([m["id"] for m in found], ["alpha"])
            return runner.send({"cmd": "install_opened", "args": {"pick": [0]}})

        path, state = download(0)
        runner = self.runner()
        install(runner, path)
        runner.close()
        self.assertEqual(snapshot(destination), state)
        points = self.kill_points(lambda: None, lambda runner: install(runner, path), every=True)
        killed = kept_aside = 0
        for version, point in enumerate(points, start=1):
            old = state
            path, state = download(version)
            runner = self.runner(kill_at=point)
            install(runner, path)
            killed += runner.close()
            here = snapshot(destination)
            if here is None:
                # The old copy was moved aside into "replaced" and is whole there.
                aside = [snapshot(os.path.join(replaced, name)) for name in sorted(os.listdir(replaced))]
                self.assertEqual(aside[-1], old, point)
                kept_aside += 1
            else:
                self.assertIn(here, (old, state), point)
            runner = self.recovered_runner()
            # Back in its place, whole, old or new.
            self.assertIn(snapshot(destination), (old, state), point)
            self.assert_no_leftovers(point)
            self.assertEqual(install(runner, path), {"ok": ["Alpha"]})
            runner.close()
            self.assertEqual(snapshot(destination), state)
        self.report("install_opened", points, killed, old_copy_only_in_replaced=kept_aside)

    def test_loader_install(self):
        self.mods_fixture()
        self.program = os.path.join(os.environ["KESTRAVA_BUILD_DIR"], "kestrava-invoke-loopback")
        github = LoopbackGitHub()
        self.addCleanup(github.close)
        dll = os.path.join(self.g.dir, "version.dll")
        replaced = os.path.join(self.g.data, "replaced")

        def publish(number):
            download = loader_zip(f"MZ loader {number} ".encode() * 2000)
            github.publish(f"v{number}.0", download, "sha256:" + hashlib.sha256(download).hexdigest())
            return f"MZ loader {number} ".encode() * 2000

        def install(runner):
            runner.send({"cmd": "loader_install", "args": {}})

        write(dll, b"MZ old loader")
        wholes = [b"MZ old loader", publish(1)]
        points = self.kill_points(lambda: write(dll, b"MZ old loader"), install, every=True)
        killed = 0
        for number, point in enumerate(points, start=2):
            old = read(dll)
            new = publish(number)
            runner = self.runner(kill_at=point)
            install(runner)
            killed += runner.close()
            self.assertIn(read(dll), (old, new), point)
            runner = self.recovered_runner()
            self.assert_no_leftovers(point)
            self.assertEqual(runner.ok("loader_install"), f"{number}.0")
            runner.close()
            self.assertEqual(read(dll), new)
            # Every loader it replaced is kept, whole: the one of this round
            # too; no cut copy under any name.
            wholes.append(new)
            kept = [read(os.path.join(replaced, name)) for name in os.listdir(replaced)]
            self.assertIn(old, kept, point)
            self.assertEqual([len(k) for k in kept if k not in wholes], [], point)
        self.report("loader_install", points, killed)

    def tools_fixture(self, version):
        """A loader mod "tools": its manifest and four 20 KB files."""
        files = {f"old{i}.bin" if version == 1 else f"new{i}.bin": bytes([version * 16 + i]) * 20000 for i in range(4)}
        files["mod.toml"] = f'name = "tools"\nversion = "{version}.0"\n'.encode()
        return files

    def entries(self, folder):
        folder = self.view(folder)
        return sorted(os.listdir(folder)) if os.path.isdir(folder) else []

    def test_install_replacing_across_file_systems(self):
        self.g.configure()
        self.steam_on_other_disk()
        old, new = self.tools_fixture(1), self.tools_fixture(2)
        game_copy = self.g.loader("tools")
        replaced = os.path.join(self.g.data, "replaced")
        download = os.path.join(self.k.root, "download", "tools")
        put(download, new)

        def reset():
            put(self.view(game_copy), old)
            put(replaced, None)

        def install(runner):
            # A folder, not a ZIP: the inspection writes nothing, so every
            # call of the install's own thread is a kill point.
            self.assertEqual([m["id"] for m in runner.ok("inspect", path=download)["found"]], ["tools"])
            return runner.send({"cmd": "install_opened", "args": {"pick": [0]}})

        points = self.kill_points(reset, install, every=True)
        killed = old_kept = 0
        for point in points:
            reset()
            runner = self.runner(kill_at=point)
            install(runner)
            killed += runner.close()
            self.recovered_runner().close()
            # The old copy whole in the game and nothing in "replaced", or
            # the new one whole and the old one whole in "replaced".
            here = label(snapshot(self.view(game_copy)), old=old, new=new)
            kept = [label(snapshot(os.path.join(replaced, name)), old=old) for name in self.entries(replaced)]
            self.assertIn((here, kept), [("old", []), ("new", ["old"])], point)
            self.assertEqual(self.entries(self.g.loader()), ["tools"], point)
            old_kept += here == "old"
            self.assert_no_leftovers(point)
        self.report("install_opened across file systems", points, killed, old_copy_kept=old_kept)

    def removal_across_file_systems(self, command, args, source, state):
        """command moves source (holding state) into "removed" across file
        systems; after a kill at each of its calls and one start it is whole
        in exactly one place."""
        self.g.configure()
        self.steam_on_other_disk()
        removed = os.path.join(self.g.data, "removed")

        def reset():
            put(self.view(source), state)
            put(removed, None)

        def run(runner):
            runner.send({"cmd": command, "args": args})

        points = self.kill_points(reset, run, every=True)
        killed = moved = 0
        for point in points:
            reset()
            runner = self.runner(kill_at=point)
            run(runner)
            killed += runner.close()
            self.recovered_runner().close()
            here = label(snapshot(self.view(source)), whole=state)
            there = [label(snapshot(os.path.join(removed, name)), whole=state) for name in self.entries(removed)]
            self.assertIn((here, there), [("whole", []), ("missing", ["whole"])], point)
            moved += here == "missing"
            self.assert_no_leftovers(point)
            # And the command runs again whole from there.
            if here == "whole":
                runner = self.runner()
                runner.ok(command, **args)
                runner.close()
                self.assertEqual([snapshot(os.path.join(removed, n)) for n in self.entries(removed)], [state])
        self.report(f"{command} across file systems", points, killed, moved=moved)

    def test_uninstall_across_file_systems(self):
        self.removal_across_file_systems("uninstall", {"key": "loader:tools"}, self.g.loader("tools"),
                                         self.tools_fixture(1))

    def test_loader_remove_across_file_systems(self):
        self.removal_across_file_systems("loader_remove", {}, os.path.join(self.g.dir, "version.dll"),
                                         b"MZ old loader " * 4000)

    def test_a_copy_whose_name_is_not_utf8_goes_aside_and_back(self):
        # An older copy in kestrava-off under a name of bytes that are not
        # UTF-8: the journal records it as it is, so an install killed at any
        # of its renames puts it back under that name, and one let run moves
        # it aside.
        self.g.configure()
        old = {"mod.toml": b'format = 2\nid = "fivenew"\nname = "Five New"\nversion = "1"\n', "a.dat": b"old" * 100}
        off = os.path.join(self.g.profile, "kestrava-off", os.fsdecode(b"\xffold"))
        replaced = os.path.join(self.g.data, "replaced")
        download = os.path.join(self.k.root, "download", "fivenew")
        put(download, {"mod.toml": old["mod.toml"].replace(b'"1"', b'"2"'), "a.dat": b"new"})

        def reset():
            put(off, old)
            put(self.g.local("fivenew"), None)
            put(replaced, None)

        def install(runner):
            runner.ok("inspect", path=download)
            return runner.send({"cmd": "install_opened", "args": {"pick": [0]}})

        points = [p for p in self.kill_points(reset, install) if p[0].startswith("rename")]
        for point in points:
            reset()
            runner = self.runner(kill_at=point)
            install(runner)
            self.assertTrue(runner.close(), point)
            self.recovered_runner().close()
            if os.path.isdir(self.g.local("fivenew")):
                continue  # the new copy reached its place
            self.assertEqual(snapshot(off), old, point)
            self.assertEqual(os.listdir(replaced) if os.path.isdir(replaced) else [], [], point)
            self.assert_no_leftovers(point)
        reset()
        runner = self.runner()
        self.assertEqual(install(runner), {"ok": ["Five New"]})
        runner.close()
        self.assertFalse(os.path.lexists(off))
        [kept] = os.listdir(replaced)
        self.assertEqual(snapshot(os.path.join(replaced, kept)), old)
        self.assert_no_leftovers("after a whole install")

    def test_records_naming_foreign_paths_leave_them_alone(self):
        # A record is read back from the disk like any file: one that names
        # anything but the program's own places and names touches nothing
        # and stays for the user to see.
        self.g.configure()
        home = self.k.env["HOME"]
        documents = os.path.join(home, "Documents")
        journal = os.path.join(self.g.data, "journal")
        staging = os.path.join(self.g.profile, "kestrava-new-20270101-000000-000")
        removed = os.path.join(self.g.data, "removed", "20270101-000000-000-Documents")

        def install(staging, destination, aside=(), staged=True):
            return {"command": "install_opened", "staging": staging, "staged": staged, "destination": destination,
                    "aside": [{"from": f, "to": t} for f, t in aside]}

        def partial(path):
            return os.path.join(os.path.dirname(path), "." + os.path.basename(path) + ".kestrava-partial")

        records = [
            install(staging, documents),
            install(os.path.join(home, "kestrava-new-keep"), self.g.local("alpha"), staged=False),
            install(staging, self.g.local("alpha"),
                    [(os.path.join(documents, "important.txt"), os.path.join(self.g.data, "replaced", "1-x"))]),
            install(staging, self.g.local("alpha"), [(self.g.local("alpha"), os.path.join(documents, "x"))]),
            {"command": "backup_restore", "profile": home},
            {"command": "uninstall", "from": documents, "to": removed, "partial": partial(removed)},
            {"command": "loader_remove", "from": os.path.join(documents, "important.txt"), "to": removed,
             "partial": partial(removed)},
            {"command": "uninstall", "from": self.g.local("alpha"), "to": documents, "partial": partial(documents)},
        ]
        for number, record in enumerate(records):
            put(home, {"Documents/important.txt": b"mine", "kestrava-new-keep/notes.txt": b"mine too",
                       "player.kestrava-old/p.dat": b"not ours", "saves.kestrava-old/s.sav": b"not ours"})
            put(self.g.local("alpha"), {"mod.toml": b'format = 2\nid = "alpha"\nname = "Alpha"\n'})
            put(staging, {"mod.toml": b"a staging folder of ours"})
            before = snapshot(home), snapshot(self.g.local("alpha"))
            put(journal, {f"20270101-000000-000-1-{number}-x.json": json.dumps(record).encode()})
            self.recovered_runner().close()
            self.assertEqual((snapshot(home), snapshot(self.g.local("alpha"))), before, record)
            self.assertEqual([n for n in os.listdir(journal) if n.endswith(".json")],
                             [f"20270101-000000-000-1-{number}-x.json"], record)


if __name__ == "__main__":
    unittest.main()
