"""Files a hostile modder could hand the program never take it down: TOML
nested without end through dotted keys or table headers, a sound of
several GiB under a memory limit far below its size, and names that are
not UTF-8. Each bad mod is listed as bad (or checked as bad) and every
other mod keeps working."""
import json
import os
import resource
import shutil
import subprocess
import tempfile
import unittest

from game_fixture import FixtureGame, write, write_zip
from invoke import Invoker

DEEP = "Not valid TOML: Nested more than 512 levels deep through tables, keys or arrays (line {})"


def deep_key(components=40000):
    return ".".join(["a"] * components) + " = 1\n"


def deep_header(components=40000):
    return "[" + ".".join(["a"] * components) + "]\n"


def wav_head(data_bytes, channels=2, bits=24):
    """A RIFF head, a format chunk and the header of a data chunk of data_bytes."""
    fmt = (1).to_bytes(2, "little") + channels.to_bytes(2, "little") + (44100).to_bytes(4, "little") + \
        (44100 * channels * bits // 8).to_bytes(4, "little") + (channels * bits // 8).to_bytes(2, "little") + \
        bits.to_bytes(2, "little")
    return b"RIFF" + (0xFFFFFFFF).to_bytes(4, "little") + b"WAVE" + b"fmt " + len(fmt).to_bytes(4, "little") + fmt + \
        b"data" + min(data_bytes, 0xFFFFFFFF).to_bytes(4, "little")


def check(folder, limit=None):
    """Runs "--check" on folder, under an address-space limit when given;
    answers the exit status, the report text and the error output."""
    def limit_memory():
        if limit:
            resource.setrlimit(resource.RLIMIT_AS, (limit, limit))
    proc = subprocess.Popen([os.environ["KESTRAVA_BIN"], "--check", folder], stdout=subprocess.PIPE,
                            stderr=subprocess.PIPE, stdin=subprocess.DEVNULL, preexec_fn=limit_memory)
    out, err = proc.communicate(timeout=120)
    return proc.returncode, out.decode(), err.decode()


class CheckModeTest(unittest.TestCase):
    def setUp(self):
        self.root = tempfile.mkdtemp(prefix="kestrava-hostile-")

    def tearDown(self):
        shutil.rmtree(self.root, ignore_errors=True)

    def write(self, rel, data):
        write(os.path.join(self.root, rel), data)

    def issues(self, out):
        return [(i["level"], i["file"], i["text"]) for i in json.loads(out)["issues"]]

    def test_deep_manifest_gets_its_finding(self):
        for name, text, line in (("key", deep_key(), 1), ("header", 'name = "x"\n' + deep_header(), 2)):
            self.write(f"{name}/mod.toml", text)
            status, out, _ = check(os.path.join(self.root, name))
            self.assertEqual(status, 1, out)
            self.assertEqual(self.issues(out), [("error", "mod.toml", DEEP.format(line))])

    def test_deep_machine_file_gets_its_finding(self):
        self.write("dozer/mod.toml", 'format = 2\nid = "dozer"\nname = "Dozer"\n'
                   '[[item]]\nid = "dozer"\nfile = "dozer.toml"\n')
        self.write("dozer/dozer.toml", "[engine_voice]\n" + "idle." + deep_key())
        status, out, _ = check(os.path.join(self.root, "dozer"))
        self.assertEqual(status, 1, out)
        self.assertIn(("error", "dozer.toml", DEEP.format(2)), self.issues(out))

    def test_sound_of_several_gib_is_checked_in_little_memory(self):
        size = 4 << 30
        self.write("horn/mod.toml", 'format = 2\nid = "horn"\nname = "Horn"\n'
                   '[[item]]\nid = "horn"\nfile = "horn.toml"\n')
        self.write("horn/horn.toml", '[[horn]]\nsound = "horn.wav"\n')
        path = os.path.join(self.root, "horn", "horn.wav")
        head = wav_head(size)
        with open(path, "wb") as f:
            f.write(head)
            f.truncate(len(head) + size)  # sparse: nothing of it is on the disk
        status, out, err = check(os.path.join(self.root, "horn"), limit=1 << 30)
        peak = resource.getrusage(resource.RUSAGE_CHILDREN).ru_maxrss
        self.assertEqual(status, 1, err)
        mib = (len(head) + size) / 1048576
        self.assertEqual([i for i in self.issues(out) if i[1] == "horn.wav"], [
            ("error", "horn.wav", f"{mib:.1f} MB, at most 4.0 MB."),
            ("error", "horn.wav", "Has 2 channels. A mod's sound is mono."),
            ("error", "horn.wav", "Is 24-bit. A mod's sound is 16-bit."),
        ])
        # The largest peak of this test's children so far: a whole read
        # would need 4 GiB, the walk needs a window.
        self.assertLess(peak, 256 * 1024)


    def least_limit(self):
        """The least address-space limit under which the program gets to its
        check at all (below it the system libraries fail while loading)."""
        self.write("small/mod.toml", 'name = "Small"\n')
        low, high = 64 << 20, 4 << 30
        while high - low > 4 << 20:
            middle = (low + high) // 2
            if check(os.path.join(self.root, "small"), limit=middle)[0] == 0:
                high = middle
            else:
                low = middle
        return high

    def assert_answers_under_limits(self, folder, limits):
        """Under each limit "--check" answers the report it gives without
        one, or an empty report text: with the reason on standard error when
        the check could not finish, without when only the report's text
        could not be made. Status 1 either way (the report has errors),
        never an abort. Answers which of the two were seen."""
        _, full, _ = check(folder)
        outcomes = set()
        for limit in limits:
            status, out, err = check(folder, limit=limit)
            self.assertEqual(status, 1, f"limit {limit >> 20} MiB: {err}")
            if out == "\n":
                self.assertTrue(err == "" or err.startswith("The check could not finish: "),
                                f"limit {limit >> 20} MiB: {err}")
                outcomes.add("cut short")
            else:
                self.assertEqual(out, full, f"limit {limit >> 20} MiB")
                outcomes.add("report")
        return outcomes

    def test_many_big_machine_files_under_memory_limits(self):
        """Rows naming a dozen different machine files of 512 KiB of numbers
        each: they are read on several threads, and no limit from the least
        the program starts with up to 600 MiB makes it abort or give a
        report that differs from the one it gives without a limit."""
        write_big_machine_mod(os.path.join(self.root, "big"))
        low = self.least_limit()
        outcomes = self.assert_answers_under_limits(os.path.join(self.root, "big"),
                                                    range(low, 600 << 20, 24 << 20))
        self.assertIn("report", outcomes)

    def test_running_out_of_memory_still_answers(self):
        """Under every address-space limit from the least the program starts
        with up to what the check needs, "--check" answers: its report, or an
        empty report text with the reason on standard error, and status 0 or
        1; never an abort. Four machine files of 50,000 sounds each are read
        on several threads, so memory runs out in the parser, on helper
        threads and while the report is written."""
        items = "".join(f'[[item]]\nid = "m{i}"\nfile = "m{i}.toml"\n' for i in range(4))
        self.write("big/mod.toml", 'format = 2\nid = "big"\nname = "Big"\n' + items)
        for i in range(4):
            names = ", ".join(f'"s{i}_{j}.wav"' for j in range(50000))
            self.write(f"big/m{i}.toml", f"[[horn]]\nsound = [{names}]\n")
        high = self.least_limit()
        outcomes = self.assert_answers_under_limits(os.path.join(self.root, "big"),
                                                    range(high, high + (320 << 20), 12 << 20))
        self.assertEqual(outcomes, {"cut short", "report"})


def write_big_machine_mod(folder):
    """A mod whose 24 rows name a dozen different machine files of 512 KiB
    of numbers each."""
    items = "".join(f'[[item]]\nid = "m{i}"\nfile = "big{i % 12}.toml"\n' for i in range(24))
    write(os.path.join(folder, "mod.toml"), 'format = 2\nid = "big"\nname = "Big"\n' + items)
    body = 'name = "Big"\n[model]\npoints = [' + "0.5, " * ((1 << 19) // 5) + "0.5]\n"
    for j in range(12):
        write(os.path.join(folder, f"big{j}.toml"), body)


class RunnerMemoryTest(unittest.TestCase):
    def test_commands_that_check_answer_under_memory_limits(self):
        """"shelf", "check_mod" and "inspect" of a game holding a mod of many
        big machine files answer a result or an error under every limit
        from where the runner gets to run at all up to where all three
        succeed; the runner never aborts."""
        seen = set()
        for limit in range(100 << 20, 420 << 20, 32 << 20):
            k = Invoker()
            try:
                g = FixtureGame(k)
                write(os.path.join(g.dir, "version.dll"), b"MZ")
                g.configure()
                write_big_machine_mod(g.local("Big"))
                resource.prlimit(k.proc.pid, resource.RLIMIT_AS, (limit, limit))
                for cmd, args in (("shelf", {}), ("check_mod", {"path": g.local("Big")}),
                                  ("inspect", {"path": g.local("Big")})):
                    try:
                        reply = k.call(cmd, **args)
                    except RuntimeError:
                        self.fail(f"{cmd} under {limit >> 20} MiB: the runner ended with {k.proc.wait()}")
                    self.assertTrue("ok" in reply or "error" in reply, reply)
                    seen.add("ok" if "ok" in reply else "error")
            finally:
                k.close()
        self.assertEqual(seen, {"ok", "error"})


class ShelfTest(unittest.TestCase):
    def setUp(self):
        self.k = Invoker()
        self.g = FixtureGame(self.k)
        write(os.path.join(self.g.dir, "version.dll"), b"MZ")
        self.g.configure()

    def tearDown(self):
        self.k.close()

    def shelf(self):
        return {m["key"]: m for m in self.k.ok("shelf")["mods"]}

    def test_deep_mod_is_listed_with_its_finding_beside_a_good_one(self):
        write(self.g.local("Good", "mod.toml"), 'format = 2\nid = "good"\nname = "Good"\n')
        write(self.g.local("Deep", "mod.toml"), deep_header())
        write(self.g.loader("Keys", "mod.toml"), deep_key())
        write_zip(self.g.loader("Zipped.zip"), [("Zipped/mod.toml", deep_key())])
        mods = self.shelf()
        self.assertEqual(sorted(mods), ["loader:keys", "loader:zipped.zip", "local:Deep", "local:Good"])
        self.assertEqual([i for i in mods["local:Good"]["issues"] if "TOML" in i["text"]], [])
        for key in ("local:Deep", "loader:keys"):
            self.assertEqual(mods[key]["issues"], [{"level": "error", "file": "mod.toml", "text": DEEP.format(1)}])
        self.assertEqual((mods["local:Deep"]["name"], mods["loader:keys"]["name"]), ("Deep", "Keys"))
        self.assertEqual(mods["loader:zipped.zip"]["name"], "Zipped")
        # The one switch list file deep too: the list still comes, nothing switched off.
        write(self.g.settings, "volume = 1\n" + deep_header())
        self.assertEqual(len(self.shelf()), 4)

    def test_names_that_are_not_utf8_hide_no_other_mod(self):
        write(self.g.local("Good", "mod.toml"), 'format = 2\nid = "good"\nname = "Good"\n')
        bad_folder = os.fsencode(self.g.local()) + b"/Bad\xff\xfeName"
        write(bad_folder + b"/mod.toml", 'format = 2\nname = "Bad"\n[[item]]\nid = "bad"\nfile = "bad.toml"\n')
        write(bad_folder + b"/bad.jpg", b"\xff\xd8picture")
        write(os.fsencode(self.g.item()) + b"/12\xff/mod.toml", 'format = 2\nid = "odd"\nname = "Odd item"\n')
        write(self.g.item("34", "mod.toml"), 'format = 2\nid = "item"\nname = "Item"\n')
        zip_path = os.fsencode(self.g.loader()) + b"/Z\xff.zip"
        write_zip(self.g.loader("plain.zip"), [("mod.toml", 'name = "Zed"\n')])
        os.rename(self.g.loader("plain.zip"), zip_path)
        mods = self.shelf()
        lossy = "\N{REPLACEMENT CHARACTER}"
        self.assertEqual(sorted(mods), ["loader:z" + lossy + ".zip", "local:Bad" + lossy * 2 + "Name", "local:Good",
                                        "workshop:12" + lossy, "workshop:34"])
        bad = mods["local:Bad" + lossy * 2 + "Name"]
        self.assertEqual((bad["name"], bad["path"]), ("Bad", self.g.local("Bad" + lossy * 2 + "Name")))
        self.assertIsNone(bad["picture"])
        self.assertEqual(mods["workshop:12" + lossy]["workshop_id"], None)
        # The lossy key still reaches the mod on the disk.
        self.k.ok("toggle", key="local:Bad" + lossy * 2 + "Name", on=False)
        self.assertFalse(self.shelf()["local:Bad" + lossy * 2 + "Name"]["enabled"])
        self.assertTrue(os.path.isdir(os.fsencode(self.g.off()) + b"/Bad\xff\xfeName"))


if __name__ == "__main__":
    unittest.main()
