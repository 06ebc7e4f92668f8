"""kestrava-companion --check FOLDER: the report as JSON on standard output
and exit status 1 exactly when it holds an error. Runs with no display and
no D-Bus."""
import os
import shutil
import subprocess
import tempfile
import textwrap
import unittest


def quiet_env():
    env = {k: v for k, v in os.environ.items()
           if k not in ("DISPLAY", "WAYLAND_DISPLAY", "DBUS_SESSION_BUS_ADDRESS", "XDG_RUNTIME_DIR")}
    return env


class CheckModeTest(unittest.TestCase):
    def setUp(self):
        self.root = tempfile.mkdtemp(prefix="kestrava-check-")

    def tearDown(self):
        shutil.rmtree(self.root, ignore_errors=True)

    def write(self, rel, data):
        path = os.path.join(self.root, rel)
        os.makedirs(os.path.dirname(path), exist_ok=True)
        with open(path, "wb") as f:
            f.write(data.encode() if isinstance(data, str) else data)

    def check(self, *args, cwd=None):
        done = subprocess.run([os.environ["KESTRAVA_BIN"], "--check", *args], cwd=cwd or self.root,
                              env=quiet_env(), stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                              stdin=subprocess.DEVNULL, timeout=60)
        return done.returncode, done.stdout.decode()

    def test_clean_loader_mod(self):
        self.write("lights/mod.toml", 'name = "Better Lights"\nneeds = ["data/a.txt"]\ngame = "1a2b3c4"\n')
        self.write("lights/data/a.txt", "0123456789")
        status, out = self.check(os.path.join(self.root, "lights"))
        self.assertEqual(out, textwrap.dedent("""\
            {
              "issues": [],
              "files": 2,
              "bytes": 73,
              "has_code": false
            }
            """))
        self.assertEqual(status, 0)

    def test_loader_mod_with_programs_warns_without_failing(self):
        self.write("tools/mod.toml", 'name = "Tools"\n')
        self.write("tools/x.DLL", "MZ")
        self.write("tools/bin/run.bat", "@echo off\r\n")
        status, out = self.check("tools")
        self.assertEqual(out, textwrap.dedent("""\
            {
              "issues": [
                {
                  "level": "warning",
                  "file": "bin/run.bat",
                  "text": "A program or script the Mod Loader does not need. Be careful with this one."
                },
                {
                  "level": "note",
                  "file": "x.DLL",
                  "text": "Runs its own code on your PC. Only use it if you trust who made it."
                }
              ],
              "files": 3,
              "bytes": 28,
              "has_code": true
            }
            """))
        self.assertEqual(status, 0)

    def test_unreadable_toml_is_an_error(self):
        self.write("broken/mod.toml", 'name = "unclosed\n')
        self.write("broken/tool.exe", "")
        status, out = self.check("broken")
        self.assertEqual(out, textwrap.dedent("""\
            {
              "issues": [
                {
                  "level": "error",
                  "file": "mod.toml",
                  "text": "Not valid TOML: Error while parsing string: unescaped control characters other than TAB (U+0009) are explicitly prohibited"
                }
              ],
              "files": 2,
              "bytes": 17,
              "has_code": false
            }
            """))
        self.assertEqual(status, 1)

    def test_missing_folder_is_an_error(self):
        status, out = self.check(os.path.join(self.root, "nowhere"), "extra", "ignored")
        self.assertEqual(out, textwrap.dedent("""\
            {
              "issues": [
                {
                  "level": "error",
                  "file": "mod.toml",
                  "text": "This file is missing."
                }
              ],
              "files": 0,
              "bytes": 0,
              "has_code": false
            }
            """))
        self.assertEqual(status, 1)

    def test_no_folder_checks_the_current_one(self):
        self.write("here/mod.toml", "game = [\"abc\", 7]\n")
        status, out = self.check(cwd=os.path.join(self.root, "here"))
        self.assertIn('"text": "game = \\"abc\\" is not a build id of at least 7 digits."', out)
        self.assertIn('"files": 1,', out)
        self.assertEqual(status, 1)


class ModesWithoutWindowTest(unittest.TestCase):
    """The modes without a window load no windowing library: the window shell
    is a module of its own, opened only by the window mode."""

    def loaded_libraries(self, *args):
        env = quiet_env()
        env["LD_DEBUG"] = "files"
        with tempfile.TemporaryDirectory(prefix="kestrava-modes-") as folder:
            done = subprocess.run([os.environ["KESTRAVA_BIN"], *args], cwd=folder, env=env,
                                  stdout=subprocess.DEVNULL, stderr=subprocess.PIPE,
                                  stdin=subprocess.DEVNULL, timeout=60)
        # Every library the dynamic loader maps shows as a "file=NAME" line.
        return {line.split("file=", 1)[1].split()[0] for line in done.stderr.decode().splitlines()
                if "file=" in line}

    def test_check_and_steam_child_load_no_window_library(self):
        for args in (["--check"], ["--steam-helper"]):
            with self.subTest(args=args):
                loaded = self.loaded_libraries(*args)
                self.assertTrue(loaded, "the loader's trace is missing")
                window = [name for name in loaded
                          if any(part in name for part in ("gtk", "gdk", "webkit", "gst", "kestrava-shell"))]
                self.assertEqual(window, [])


if __name__ == "__main__":
    unittest.main()
