"""Two runners on one data folder, one of them stopped (SIGSTOP, by strace's
fault injection) at a chosen system call while the other starts and runs a
command, then let go on. Whatever the second one does in that moment, the
first one's command must still succeed and leave everything whole: a
restore stopped with an item moved aside while a backup or another restore
runs; an "inspect" stopped between making its temporary folder and locking
it while a second runner's start-up cleaner looks at the temporary folder;
a loader mod's switch stopped while its "mod.toml" is written, while a
second runner's first look at the game sweeps what killed writes left."""
import json
import os
import platform
import re
import select
import signal
import subprocess
import time
import tomllib
import unittest
import zipfile

from crash_test import ITEMS, put, snapshot, strace_works
from game_fixture import FixtureGame, read, write, write_zip
from invoke import Invoker, skip_without_tool

# flock's number, for telling a runner that waits for a lock.
FLOCK = {"x86_64": 73, "aarch64": 32}.get(platform.machine())


class Runner:
    """A kestrava-invoke over the shared folders of one Invoker; with stop_at
    (syscall, n, error) strace stops it (SIGSTOP) at its n-th such call on
    any one thread: after the call, or in place of it when error is given
    (the call then fails with that error, as an interrupted call does, and
    is made again once the runner goes on). With trace it writes the calls
    given, descriptors with their paths, to a file."""

    def __init__(self, env, stop_at=None, trace=None):
        command = [os.environ["KESTRAVA_INVOKE"]]
        self.log = None
        if stop_at:
            call, n, error = stop_at
            self.log = os.path.join(env["TMPDIR"], "..", f"stop-{time.monotonic_ns()}.trace")
            inject = f"inject={call}:signal=SIGSTOP:when={n}" + (f":error={error}" if error else "")
            command = ["strace", "-f", "-qq", "-o", self.log, "-e", f"trace={call}", "-e", inject] + command
        elif trace:
            command = ["strace", "-f", "-qq", "-y", "-s", "4096", "-o", trace[0], "-e", f"trace={trace[1]}"] + command
        self.proc = subprocess.Popen(command, stdin=subprocess.PIPE, stdout=subprocess.PIPE, env=env, text=True)

    def start(self, cmd, **args):
        self.proc.stdin.write(json.dumps({"cmd": cmd, "args": args}) + "\n")
        self.proc.stdin.flush()

    def reply(self):
        line = self.proc.stdout.readline()
        return json.loads(line) if line else None

    def ok(self, cmd, **args):
        self.start(cmd, **args)
        reply = self.reply()
        if not reply or "ok" not in reply:
            raise AssertionError(f"{cmd} failed: {reply}")
        return reply["ok"]

    def answered(self):
        return bool(select.select([self.proc.stdout], [], [], 0)[0])

    def waits_for_a_lock(self):
        for task in os.listdir(f"/proc/{self.proc.pid}/task"):
            try:
                with open(f"/proc/{self.proc.pid}/task/{task}/syscall") as f:
                    if f.read().split()[0] == str(FLOCK):
                        return True
            except (OSError, IndexError):
                pass
        return False

    def traced_program(self):
        with open(f"/proc/{self.proc.pid}/task/{self.proc.pid}/children") as f:
            return int(f.read().split()[0])

    def stopped(self):
        return self.log and os.path.exists(self.log) and "--- stopped by SIGSTOP ---" in read(self.log).decode()

    def go_on(self):
        os.kill(self.traced_program(), signal.SIGCONT)

    def close(self):
        self.proc.stdin.close()
        self.proc.wait(timeout=60)
        self.proc.stdout.close()

    def end(self):
        """Ends a runner a failed test left stopped or waiting."""
        if self.proc.poll() is None:
            if self.log:
                try:
                    os.kill(self.traced_program(), signal.SIGKILL)
                except (OSError, IndexError):
                    pass
            self.proc.kill()
            self.proc.wait(timeout=60)
        for stream in (self.proc.stdin, self.proc.stdout):
            if not stream.closed:
                try:
                    stream.close()
                except BrokenPipeError:
                    pass


def wait_until(condition, what):
    deadline = time.monotonic() + 30
    while not condition():
        if time.monotonic() > deadline:
            raise AssertionError(f"timed out waiting until {what}")
        time.sleep(0.02)


class TwoProcessesTest(unittest.TestCase):
    def setUp(self):
        if not strace_works():
            skip_without_tool(self, "strace cannot trace on this machine")
        self.k = Invoker()
        self.g = FixtureGame(self.k)
        self.g.configure()

    def tearDown(self):
        self.k.close()

    def runner(self, **options):
        runner = Runner(self.k.env, **options)
        self.addCleanup(runner.end)
        return runner

    def stop_point(self, run, calls, wanted):
        """(syscall, n) of the first call that wanted(line) picks in a traced
        run(runner): n counts that syscall on its thread, and no other thread
        makes it as often, so the stop lands there."""
        trace = os.path.join(self.k.root, "stop-point.trace")
        runner = self.runner(trace=(trace, calls))
        run(runner)
        runner.close()
        counts, found = {}, None
        with open(trace) as f:
            for line in f:
                tid, _, rest = line.partition(" ")
                rest = rest.lstrip()
                if not tid.isdigit() or rest.startswith(("+++", "---", "<...")):
                    continue
                call = rest.split("(", 1)[0]
                thread = counts.setdefault(call, {})
                thread[tid] = thread.get(tid, 0) + 1
                if found is None and wanted(rest):
                    found = (call, tid, thread[tid])
        self.assertIsNotNone(found, f"no such call among {calls}")
        call, tid, n = found
        self.assertTrue(all(count < n for other, count in counts[call].items() if other != tid), (found, counts))
        return call, n

    def stopped_runner(self, point, error, start):
        runner = self.runner(stop_at=(point[0], point[1], error))
        start(runner)
        wait_until(runner.stopped, f"the runner stopped at {point}")
        return runner

    def assert_profile_clean(self):
        left = [n for n in os.listdir(self.g.profile) if n.endswith((".kestrava-new", ".kestrava-old"))
                or re.search(r"\.kestrava-tmp-[A-Za-z0-9]{6}$", n)]
        self.assertEqual(left, [])

    def test_a_restore_stopped_with_an_item_moved_aside_keeps_others_out_of_the_profile(self):
        if FLOCK is None:
            self.skipTest("flock's number on this machine is not known here")

        def state(tag):
            return {"saves": {"slot0/world.sav": f"{tag} world ".encode() * 300, "slot1/b.sav": tag.encode()},
                    "player": {"player.dat": f"{tag} player".encode()},
                    "sites": {"quarry/site.toml": f'name = "{tag}"\n'.encode()},
                    "settings.machine.toml": f'volume = 0.5\n# {tag}\n'.encode()}

        def make(tag):
            for item in ITEMS:
                put(os.path.join(self.g.profile, item), state(tag)[item])
            runner = self.runner()
            name = os.path.basename(runner.ok("backup_make"))
            runner.close()
            return name

        first, second = make("first"), make("second")
        saves = os.path.join(self.g.profile, "saves")

        def restore_first(runner):
            runner.start("backup_restore", name=first)
            runner.reply()

        # Stopped just after "saves" went aside as saves.kestrava-old.
        point = self.stop_point(restore_first, "rename,renameat,renameat2",
                                lambda line: re.search(rf'"{re.escape(saves)}", (AT_FDCWD, )?"{re.escape(saves)}\.kestrava-old"', line))
        cases = [
            # (the second runner's command, its arguments, the profile after both)
            ("backup_make", {}, "first"),
            ("backup_restore", {"name": second}, "second"),
        ]
        for cmd, args, after in cases:
            with self.subTest(cmd):
                make("old")
                restoring = self.stopped_runner(point, None, lambda r: r.start("backup_restore", name=first))
                self.assertFalse(os.path.exists(saves))
                other = self.runner()
                other.start(cmd, **args)
                # Either it has done its work already (and would have meddled)
                # or it waits for the restore.
                wait_until(lambda: other.answered() or other.waits_for_a_lock(), f"{cmd} ran or waited")
                restoring.go_on()
                self.assertIn("ok", restoring.reply() or {})
                restoring.close()
                reply = other.reply()
                other.close()
                self.assertIn("ok", reply, reply)
                for item in ITEMS:
                    self.assertEqual(snapshot(os.path.join(self.g.profile, item)), state(after)[item], (cmd, item))
                self.assert_profile_clean()
                if cmd == "backup_make":
                    # Made after the restore, of what it restored, whole.
                    with zipfile.ZipFile(reply["ok"]) as archive:
                        self.assertIsNone(archive.testzip())
                        self.assertEqual(archive.read("saves/slot1/b.sav"), b"first")

    def test_a_temporary_folder_is_never_taken_from_a_live_runner(self):
        tmp = self.k.env["TMPDIR"]
        download = os.path.join(self.k.root, "alpha.zip")
        write_zip(download, [("alpha/mod.toml", 'format = 1\nid = "alpha"\nname = "Alpha"\n'),
                             ("alpha/data/a.dat", b"a" * 5000)])

        def inspect(runner):
            runner.start("inspect", path=download)
            runner.reply()

        # Stopped with its folder made but not yet locked.
        point = self.stop_point(inspect, "mkdir,mkdirat",
                                lambda line: re.search(rf'"{re.escape(tmp)}/kestrava-[A-Za-z0-9]{{6}}"', line))
        inspecting = self.stopped_runner(point, None, lambda r: r.start("inspect", path=download))
        self.assertEqual(len([n for n in os.listdir(tmp) if n.startswith("kestrava-")]), 1)
        other = self.runner()
        self.assertIsNotNone(other.ok("status")["game"])  # after its start-up clean-up
        other.close()
        inspecting.go_on()
        reply = inspecting.reply()
        inspecting.close()
        self.assertEqual([m["id"] for m in reply.get("ok", {}).get("found", [])], ["alpha"], reply)

    def test_a_loader_mods_switch_keeps_its_write_while_another_runner_sweeps(self):
        manifest = self.g.loader("_Tools", "mod.toml")
        sibling = r"mod\.kestrava-tmp-[A-Za-z0-9]{6}"

        def reset():
            if os.path.isdir(self.g.loader("Tools")):
                os.rename(self.g.loader("Tools"), self.g.loader("_Tools"))
            write(manifest, 'name = "Tools"\nenabled = false\n')
            write(self.g.loader("_Tools", "data", "tools.dat"), b"tools")

        def toggle(runner):
            runner.start("toggle", key="loader:tools", on=True)
            runner.reply()

        cases = [
            # (where it is stopped, error injected: stopped in place of the call)
            ("its write sibling made, not yet locked", "flock", lambda line: re.search(sibling, line), "EINTR"),
            ("its write sibling locked, not yet written", "flock", lambda line: re.search(sibling, line), None),
            ("its write sibling written, not yet flushed", "fsync", lambda line: re.search(sibling, line), None),
        ]
        for name, calls, wanted, error in cases:
            with self.subTest(name):
                reset()
                point = self.stop_point(toggle, calls, wanted)
                reset()
                switching = self.stopped_runner(point, error, lambda r: r.start("toggle", key="loader:tools", on=True))
                other = self.runner()
                other.ok("status")  # its first look at the game sweeps the game's folders
                other.close()
                switching.go_on()
                self.assertEqual(switching.reply(), {"ok": None})
                switching.close()
                folder = self.g.loader("Tools")
                self.assertEqual(tomllib.loads(read(os.path.join(folder, "mod.toml")).decode()),
                                 {"name": "Tools", "enabled": True})
                self.assertEqual([n for n in os.listdir(folder) if re.fullmatch(sibling, n)], [])


if __name__ == "__main__":
    unittest.main()
