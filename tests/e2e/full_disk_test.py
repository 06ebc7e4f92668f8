"""Writes that fail part way: the runner runs under a small file-size limit
(RLIMIT_FSIZE, with SIGXFSZ ignored, so a write past the limit fails with
"File too large" as on a full disk). Every command answers its error, and
no file is left cut off in place of a good one; the same command succeeds
once there is room again."""
import json
import os
import resource
import signal
import subprocess
import unittest
import zipfile

from game_fixture import FixtureGame, read, write, write_zip
from invoke import Invoker

LIMIT = 64 * 1024
TOO_LARGE = "File too large (os error 27)"


def ignore_sigxfsz():
    signal.signal(signal.SIGXFSZ, signal.SIG_IGN)


def limited():
    resource.setrlimit(resource.RLIMIT_FSIZE, (LIMIT, LIMIT))
    ignore_sigxfsz()


def noise(size, seed):
    """Bytes that do not compress, so a ZIP of them is as large."""
    out, state = bytearray(), seed
    while len(out) < size:
        state = (state * 6364136223846793005 + 1442695040888963407) % 2**64
        out += state.to_bytes(8, "little")
    return bytes(out[:size])


class FullDiskTest(unittest.TestCase):
    def setUp(self):
        self.k = Invoker()
        self.g = FixtureGame(self.k)
        write(self.g.settings, "volume = 0.8\n")
        write(self.g.local("Dozer", "mod.toml"), 'format = 2\nid = "bigdozer"\nname = "Big Dozer"\n')
        write(self.g.item("111", "mod.toml"), 'format = 2\nid = "crane"\nname = "Crane"\n')
        self.g.subscribe({"111": "76561198000000001"})
        self.g.configure()

    def tearDown(self):
        self.k.close()

    def limited_call(self, cmd, **args):
        """The reply of one command run by a runner under the limit."""
        proc = subprocess.run([os.environ["KESTRAVA_INVOKE"]], env=self.k.env, preexec_fn=limited,
                              text=True,
                              input=json.dumps({"cmd": cmd, "args": args}) + "\n", capture_output=True, timeout=120)
        self.assertEqual(proc.returncode, 0, proc.stderr)
        return json.loads(proc.stdout)

    def assert_refused(self, reply, *texts):
        self.assertIn("error", reply)
        for text in texts:
            self.assertIn(text, reply["error"])

    def test_sets_file_too_large_to_write_stays_whole(self):
        mods = [{"k": f"workshop:{n}", "i": f"mod{n}", "n": f"Mod number {n}"} for n in range(1000, 1010)]
        sets = {"active": None, "sets": [{"name": f"Set {i:03}", "mods": mods} for i in range(100)]}
        sets_file = os.path.join(self.g.data, "sets.json")
        write(sets_file, json.dumps(sets, indent=2))
        before = read(sets_file)
        self.assertGreater(len(before), LIMIT)
        self.assertEqual(len(self.k.ok("sets_list")["sets"]), 100)
        code = self.k.ok("sets_code", name="Set 000")
        for cmd, args in [("sets_save", {"name": "One more"}), ("sets_delete", {"name": "Set 000"}),
                          ("sets_import", {"code": code})]:
            self.assert_refused(self.limited_call(cmd, **args), TOO_LARGE)
            self.assertEqual(read(sets_file), before, cmd)
        self.k.ok("sets_save", name="One more")
        self.assertEqual(len(json.loads(read(sets_file))["sets"]), 101)

    def test_a_backup_too_large_is_not_listed_and_the_profile_stays(self):
        write(os.path.join(self.g.profile, "saves", "world.sav"), noise(3 * LIMIT, 1))
        self.assert_refused(self.limited_call("backup_make"), TOO_LARGE)
        self.assertEqual(self.k.ok("backups"), [])
        made = self.k.ok("backup_make")
        with zipfile.ZipFile(made) as archive:
            self.assertIsNone(archive.testzip())
        write(os.path.join(self.g.profile, "saves", "world.sav"), b"played on")
        self.assert_refused(self.limited_call("backup_restore", name=os.path.basename(made)), TOO_LARGE)
        self.assertEqual(read(os.path.join(self.g.profile, "saves", "world.sav")), b"played on")
        self.assertEqual([b["file"] for b in self.k.ok("backups")], [made])

    def test_a_before_restore_backup_that_fails_ends_the_restore(self):
        # The backup unpacks within the limit; the profile has grown past it.
        write(os.path.join(self.g.profile, "saves", "world.sav"), b"kept")
        made = self.k.ok("backup_make")
        write(os.path.join(self.g.profile, "saves", "world.sav"), b"played on")
        write(os.path.join(self.g.profile, "saves", "big.sav"), noise(3 * LIMIT, 3))
        before = {name: read(os.path.join(self.g.profile, "saves", name)) for name in ("world.sav", "big.sav")}
        self.assert_refused(self.limited_call("backup_restore", name=os.path.basename(made)), TOO_LARGE)
        self.assertEqual(sorted(os.listdir(os.path.join(self.g.profile, "saves"))), sorted(before))
        self.assertEqual({name: read(os.path.join(self.g.profile, "saves", name)) for name in before}, before)
        self.assertEqual([n for n in os.listdir(self.g.profile) if ".kestrava-" in n], [])
        self.assertEqual([b["file"] for b in self.k.ok("backups")], [made])

    def test_the_games_settings_file_too_large_to_write_stays_whole(self):
        text = "volume = 0.8\n" + "".join(f"# line {i} of the player's own notes\n" for i in range(2500))
        write(self.g.settings, text)
        self.assertGreater(len(text), LIMIT)
        self.assert_refused(self.limited_call("toggle", key="workshop:111", on=False), TOO_LARGE)
        self.assertEqual(read(self.g.settings).decode(), text)
        copy = self.g.settings + ".kestrava-backup"
        if os.path.exists(copy):
            self.assertEqual(read(copy).decode(), text)
        self.assertIsNone(self.k.ok("toggle", key="workshop:111", on=False))
        self.assertTrue(read(self.g.settings).decode().startswith(text))
        self.assertEqual(read(copy).decode(), text)

    def test_a_download_too_large_to_unpack_or_install(self):
        big = os.path.join(self.k.root, "big.zip")
        write_zip(big, [("Big/mod.toml", 'format = 1\nid = "big"\nname = "Big"\n'),
                        ("Big/data.bin", noise(2 * LIMIT, 2))])
        self.assert_refused(self.limited_call("inspect", path=big))
        self.assertEqual(os.listdir(self.k.env["TMPDIR"]), [])
        # Unpacked without the limit, then installed by a runner under it.
        proc = subprocess.Popen([os.environ["KESTRAVA_INVOKE"]], env=self.k.env, text=True,
                                preexec_fn=ignore_sigxfsz, stdin=subprocess.PIPE, stdout=subprocess.PIPE)
        proc.stdin.write(json.dumps({"cmd": "inspect", "args": {"path": big}}) + "\n")
        proc.stdin.flush()
        self.assertIn("ok", json.loads(proc.stdout.readline()))
        resource.prlimit(proc.pid, resource.RLIMIT_FSIZE, (LIMIT, LIMIT))
        proc.stdin.write(json.dumps({"cmd": "install_opened", "args": {"pick": [0]}}) + "\n")
        proc.stdin.flush()
        reply = json.loads(proc.stdout.readline())
        proc.stdin.close()
        proc.wait(timeout=60)
        proc.stdout.close()
        self.assert_refused(reply, "Big was not installed: copying ", TOO_LARGE)
        self.assertFalse(os.path.lexists(self.g.local("big")))
        self.assertEqual(sorted(m["key"] for m in self.k.ok("shelf")["mods"]), ["local:Dozer", "workshop:111"])


if __name__ == "__main__":
    unittest.main()
