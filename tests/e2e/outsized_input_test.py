"""Inputs of a few kilobytes to a few megabytes that are built to cost far
more, run in the real runner with its address space limited as on a small
machine: a download one file two thousand folders deep, a Steam child that
writes without end or answers millions of ids, a 7z whose filter would be
decoded whole into memory, a loader ZIP that unpacks to a huge version.dll.
Each answers (a result or a sentence), the runner lives on, the user's
files stay as they were and nothing of ours is left behind."""
# ctest-resource-lock: loopback_steam_api
# ctest-resource-lock: loopback_github
import hashlib
import io
import os
import resource
import shutil
import struct
import subprocess
import unittest
import zipfile

from game_fixture import FixtureGame, read, write, write_zip
from invoke import Invoker, skip_without_tool
from loader_loopback_test import LoaderFixture
from workshop_test import WorkshopFixture, details_entry

BUILD = os.environ["KESTRAVA_BUILD_DIR"]
MIB = 1 << 20
NO_ANSWER = "Steam did not answer."


def limit_memory(invoker, limit):
    resource.prlimit(invoker.proc.pid, resource.RLIMIT_AS, (limit, limit))


def close_status(invoker):
    """Ends the runner as a user would and answers its exit status."""
    invoker.proc.stdin.close()
    return invoker.proc.wait(timeout=60)


def remove_tree(path):
    # Python's own removal recurses once per level; these trees are deeper.
    subprocess.run(["rm", "-rf", path], check=False)


def tree(folder):
    """Every path below folder with the bytes of each file (links not followed)."""
    out = {}
    for base, dirs, files in os.walk(folder):
        for name in dirs:
            out[os.path.relpath(os.path.join(base, name), folder)] = None
        for name in files:
            path = os.path.join(base, name)
            out[os.path.relpath(path, folder)] = read(path)
    return out


class DeepZipInstallTest(unittest.TestCase):
    """An 8 KB ZIP of one file 1,990 folders deep, installed under 256 MiB."""

    DEPTH = 1990

    def setUp(self):
        self.k = Invoker()
        self.g = FixtureGame(self.k)
        self.g.configure()
        write(self.g.local("Other", "mod.toml"), 'format = 2\nid = "other"\nname = "Other"\n')

    def tearDown(self):
        remove_tree(self.k.root)
        self.k.close()

    def deep_zip(self):
        path = os.path.join(self.k.root, "deep.zip")
        write_zip(path, [("Deep/mod.toml", 'format = 2\nid = "deep"\nname = "Deep"\n'),
                         ("Deep/" + "a/" * self.DEPTH + "leaf.toml", "x = 1\n")])
        return path

    def leftovers(self):
        ours = [n for n in os.listdir(self.g.profile) if n.startswith("kestrava-new-")]
        return ours + os.listdir(self.k.env["TMPDIR"])

    def test_installs_in_little_memory_and_leaves_nothing(self):
        limit_memory(self.k, 256 * MIB)
        before = tree(self.g.local("Other"))
        found = self.k.ok("inspect", path=self.deep_zip())["found"]
        self.assertEqual([m["name"] for m in found], ["Deep"])
        self.assertEqual(self.k.ok("install_opened", pick=[0]), ["Deep"])
        leaf = os.path.join(self.g.local("deep"), *(["a"] * self.DEPTH), "leaf.toml")
        self.assertEqual(read(leaf), b"x = 1\n")
        self.assertEqual(tree(self.g.local("Other")), before)
        self.assertEqual(self.leftovers(), [])
        self.assertEqual(close_status(self.k), 0)

    def test_running_out_of_memory_still_answers(self):
        """Under every address-space limit from where the runner starts to
        where the install fits, both commands answer (a result or a sentence,
        also "Cannot allocate memory") and the runner ends with status 0:
        near the bottom, memory runs out in the walk of the tree, where the
        library's own listing ended the process. A failed install leaves no
        staging folder; where memory was so short that even its removal
        could not list a folder (the answer then says so), its record stays
        and the next start removes it."""
        zip_path = self.deep_zip()
        outcomes = set()
        for mib in range(64, 132, 4):
            k = Invoker()
            try:
                game = FixtureGame(k)
                game.configure()
                limit_memory(k, mib * MIB)
                answers = [k.call("inspect", path=zip_path), k.call("install_opened", pick=[0])]
                outcomes.add("installed" if answers[1] == {"ok": ["Deep"]} else "refused")
                self.assertEqual(close_status(k), 0, f"{mib} MiB: {answers}")
                if "Cannot allocate memory (os error 12)" in answers[1].get("error", ""):
                    again = Invoker(env=k.env)
                    again.ok("status")
                    again.close()
                self.assertEqual([n for n in os.listdir(game.profile) if n.startswith("kestrava-new-")], [],
                                 f"{mib} MiB: {answers}")
            finally:
                remove_tree(k.root)
                k.close()
        self.assertEqual(outcomes, {"installed", "refused"})

    def test_a_failed_install_removes_its_staging_folder(self):
        # A profile path so long that the staged copy outgrows the longest
        # path the system takes, while the unpacked download does not.
        remove_tree(self.k.root)
        self.k.close()
        self.k = Invoker()
        self.g = FixtureGame(self.k, profile_name="7" * 200)
        self.g.configure()
        limit_memory(self.k, 256 * MIB)
        self.k.ok("inspect", path=self.deep_zip())
        error = self.k.error("install_opened", pick=[0])
        self.assertTrue(error.startswith("Deep was not installed: "), error)
        self.assertIn("File name too long (os error 36)", error)
        self.assertFalse(os.path.exists(self.g.local("deep")))
        self.assertEqual(self.leftovers(), [])
        self.assertEqual(close_status(self.k), 0)


class SteamChildFloodTest(WorkshopFixture):
    """A stand-in steam_api64.dll that writes more than any answer, read by
    the runner under 512 MiB."""

    def setUp(self):
        super().setUp()
        self.use_steam()
        self.api.script({i: details_entry(i) for i in range(1, 201)})
        limit_memory(self.k, 512 * MIB)

    def child_writes(self, **flood):
        self.use_steam(flood_in_init=flood)

    def browse(self):
        return self.k.call("browse", sort="popular", search="", page=1)

    def asked_ids(self):
        return [int(v) for r in self.api.requests() for k, v in r["form"] if k.startswith("publishedfileids")]

    def test_answers_by_size_of_the_line(self):
        head = '{"ok":{"total":1,"ids":['

        def ids(n):
            """An answer line of n ids, all 1."""
            return dict(head=head + "1", fill=",1", bytes=len(head) + 2 * n - 1, tail="]}}\n")

        bound = 4 * MIB
        cases = [
            # what the child writes, the answer, how many ids are asked about
            ("500 MB without a newline", dict(fill="x", bytes=500 * 1000 * 1000), NO_ANSWER, 0),
            ("50 million ids", ids(50 * 1000 * 1000), NO_ANSWER, 0),
            # '{"ok":[[],0]}' is 13 bytes; white space around an answer is allowed.
            ("a line one byte past the bound", dict(head=" " * (bound - 12), tail='{"ok":[[],0]}\n'), NO_ANSWER, 0),
            ("a line at the bound", dict(head=" " * (bound - 13), tail='{"ok":[[],0]}\n'), "ok", 0),
            ("150 ids", ids(150), "ok", 100),
            ("a line of 1.5 million ids under the bound", ids(1500 * 1000), "ok", 100),
        ]
        for what, flood, answer, asked in cases:
            with self.subTest(what):
                if os.path.exists(self.api.log):
                    os.remove(self.api.log)
                self.child_writes(**flood)
                reply = self.browse()
                if answer == "ok":
                    self.assertIn("ok", reply, reply)
                else:
                    self.assertEqual(reply, {"error": answer})
                self.assertEqual(len(self.asked_ids()), asked)
        self.assertEqual(close_status(self.k), 0)


def calls(path, total):
    """total bytes of x86 calls whose targets BCJ2 turns into one address per
    block: its call stream then unpacks to most of total and packs to almost
    nothing."""
    block = b"".join(b"\xe8" + struct.pack("<I", -(5 * j + 5) & 0xFFFFFFFF) for j in range(1 << 16))
    with open(path, "wb") as f:
        for _ in range(total // len(block)):
            f.write(block)


def bcj2_7z(path, work, total):
    """A 7z of one mod whose machine file holds total bytes of calls, packed
    with BCJ2 as 7-Zip packs programs (each stream in fast LZMA)."""
    folder = os.path.join(work, "Calls")
    write(os.path.join(folder, "mod.toml"), 'format = 2\nid = "calls"\nname = "Calls"\n')
    calls(os.path.join(folder, "calls.bin"), total)
    fast = "LZMA:d20:a0:mf=hc4:fb=273"
    subprocess.run(["7z", "a", "-t7z", "-bd", "-m0=BCJ2", f"-m1={fast}", f"-m2={fast}", f"-m3={fast}",
                    "-mb0:1", "-mb0s1:2", "-mb0s2:3", path, "Calls"], cwd=work, check=True,
                   stdout=subprocess.DEVNULL)
    shutil.rmtree(folder)


class Bcj2InspectTest(unittest.TestCase):
    """A 7z of 440 KB whose BCJ2 call stream unpacks to 480 MiB, looked into
    under 512 MiB: refused before anything is unpacked; a real-sized one is
    unpacked as before."""

    def setUp(self):
        if not shutil.which("7z"):
            skip_without_tool(self, "7z (p7zip) is not installed")
        self.k = Invoker()
        self.work = os.path.join(self.k.root, "work")
        os.makedirs(self.work)
        limit_memory(self.k, 512 * MIB)

    def tearDown(self):
        self.k.close()

    def test_big_side_streams_are_refused_and_small_ones_unpack(self):
        bomb = os.path.join(self.k.root, "bomb.7z")
        bcj2_7z(bomb, self.work, 600 * MIB)
        self.assertLess(os.path.getsize(bomb), 1 * MIB)
        before = read(bomb)
        self.assertEqual(self.k.error("inspect", path=bomb),
                         "This 7z can't be unpacked safely: its BCJ2 filter would have to be held in memory whole. "
                         "Pack it again without it, or as a ZIP.")
        self.assertEqual(read(bomb), before)
        self.assertEqual(os.listdir(self.k.env["TMPDIR"]), [])

        small = os.path.join(self.k.root, "small.7z")
        bcj2_7z(small, self.work, 4 * MIB)
        found = self.k.ok("inspect", path=small)["found"]
        self.assertEqual([m["name"] for m in found], ["Calls"])
        self.assertEqual(close_status(self.k), 0)


def loader_zip_of(dll_bytes):
    """A loader ZIP whose version.dll is "MZ" and zeros up to dll_bytes."""
    data = io.BytesIO()
    with zipfile.ZipFile(data, "w", zipfile.ZIP_DEFLATED) as z:
        with z.open("LoamValeModLoader/version.dll", "w", force_zip64=True) as f:
            f.write(b"MZ")
            zeros = bytes(MIB)
            left = dll_bytes - 2
            while left > 0:
                f.write(zeros[:min(left, MIB)])
                left -= min(left, MIB)
    return data.getvalue()


class BigLoaderFileTest(LoaderFixture):
    def setUp(self):
        super().setUp()
        write(self.dll, b"MZ old loader")

    def test_a_version_dll_past_the_download_limit_is_refused_in_little_memory(self):
        download = loader_zip_of(600 * MIB)
        self.assertLess(len(download), 2 * MIB)
        self.github.publish("v3.0.0", download, "sha256:" + hashlib.sha256(download).hexdigest())
        limit_memory(self.k, 512 * MIB)
        self.assertEqual(self.k.error("loader_install"),
                         "The loader download's version.dll is far larger than expected, so it was not used.")
        self.assertEqual(read(self.dll), b"MZ old loader")
        self.assertFalse(os.path.exists(os.path.join(self.k.appdata, "Kestrava Companion", "replaced")))
        self.assertEqual(os.listdir(self.k.env["TMPDIR"]), [])
        self.assertEqual(close_status(self.k), 0)


if __name__ == "__main__":
    unittest.main()
