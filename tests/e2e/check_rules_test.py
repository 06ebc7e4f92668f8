"""--check on fixture mods built to exercise the manifest, machine-file,
reference and sound rules together: byte-exact reports, exit status."""
import os
import shutil
import struct
import subprocess
import tempfile
import textwrap
import unittest


def quiet_env():
    return {k: v for k, v in os.environ.items()
            if k not in ("DISPLAY", "WAYLAND_DISPLAY", "DBUS_SESSION_BUS_ADDRESS", "XDG_RUNTIME_DIR")}


def chunk(cid, body, declared=None, pad=True):
    size = len(body) if declared is None else declared
    data = cid + struct.pack("<I", size) + body
    if pad and len(body) % 2:
        data += b"\0"
    return data


def fmt_body(tag=1, channels=1, bits=16):
    return struct.pack("<HHIIHH", tag, channels, 44100, 44100 * channels * bits // 8, channels * bits // 8, bits)


def wav(tag=1, channels=1, bits=16, before=b"", fmt=None):
    body = before + (fmt if fmt is not None else chunk(b"fmt ", fmt_body(tag, channels, bits))) + \
        chunk(b"data", b"\0\0\0\0")
    return b"RIFF" + struct.pack("<I", 4 + len(body)) + b"WAVE" + body


MANIFEST = 'format = 2\nid = "{id}"\nname = "{name}"\n[[item]]\nid = "{id}"\nfile = "{id}.toml"\n'


class CheckRulesTest(unittest.TestCase):
    maxDiff = None

    def setUp(self):
        self.root = tempfile.mkdtemp(prefix="kestrava-rules-")

    def tearDown(self):
        shutil.rmtree(self.root, ignore_errors=True)

    def write(self, rel, data):
        path = os.path.join(self.root, rel)
        os.makedirs(os.path.dirname(path), exist_ok=True)
        with open(path, "wb") as out:
            out.write(data.encode() if isinstance(data, str) else data)

    def check(self, folder):
        done = subprocess.run([os.environ["KESTRAVA_BIN"], "--check", os.path.join(self.root, folder)],
                              env=quiet_env(), stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                              stdin=subprocess.DEVNULL, timeout=60)
        return done.returncode, done.stdout.decode()

    def machine_mod(self, mod_id, machine, picture=True):
        self.write(f"{mod_id}/mod.toml", MANIFEST.format(id=mod_id, name=mod_id.title()))
        self.write(f"{mod_id}/{mod_id}.toml", machine)
        if picture:
            self.write(f"{mod_id}/{mod_id}.jpg", b"\xff\xd8")

    def assert_report(self, folder, expected, status):
        got_status, out = self.check(folder)
        self.assertEqual(out, textwrap.dedent(expected))
        self.assertEqual(got_status, status)

    def test_mixed_levels_come_out_errors_then_warnings_then_notes(self):
        self.write("mixed/mod.toml", 'format = 2\nid = "mixed"\nname = "Mixed"\ncolour = "red"\n'
                                     '[[item]]\nid = "mixed"\nfile = "mixed.toml"\n')
        self.write("mixed/mixed.toml", textwrap.dedent("""\
            name = "Mixed"
            paint = 1
            [[body]]
            name = "frame"
            [[joint]]
            name = "j"
            kind = "hinge"
            parent = "frame"
            child = "bucket"
            [[horn]]
            sound = "Horn.wav"
            [[klonk]]
            hit = "stereo.wav"
            """))
        self.write("mixed/horn.wav", wav())
        self.write("mixed/stereo.wav", wav(channels=2))
        self.write("mixed/textures/a.png", "png")
        self.write("mixed/scene.blend", "blend")
        self.write("mixed/tool.exe", "")
        self.assert_report("mixed", """\
            {
              "issues": [
                {
                  "level": "error",
                  "file": "mixed.toml",
                  "text": "Joint \\"j\\": child \\"bucket\\" is not a [[body]]."
                },
                {
                  "level": "error",
                  "file": "stereo.wav",
                  "text": "Has 2 channels. A mod's sound is mono."
                },
                {
                  "level": "warning",
                  "file": "tool.exe",
                  "text": "The game's mod format has no use for programs. This file should not be here."
                },
                {
                  "level": "warning",
                  "file": "mod.toml",
                  "text": "\\"colour\\" is not a key this checker knows. The game may refuse it."
                },
                {
                  "level": "warning",
                  "file": "mixed.toml",
                  "text": "\\"paint\\" is not a table this checker knows. A newer game may read it."
                },
                {
                  "level": "warning",
                  "file": "mixed.toml",
                  "text": "Names \\"Horn.wav\\" but the file is \\"horn.wav\\". Match the capitals, since Mac players need them to."
                },
                {
                  "level": "warning",
                  "file": "textures",
                  "text": "The game ignores folders inside a mod."
                },
                {
                  "level": "note",
                  "file": "mod.toml",
                  "text": "No mixed.jpg, so there is no picture of your own for it."
                },
                {
                  "level": "note",
                  "file": "scene.blend",
                  "text": "A work file the game does not use. Leave it out to keep the download small."
                }
              ],
              "files": 7,
              "bytes": 376,
              "has_code": true
            }
            """, 1)

    def test_joints_and_gimbals_use_every_slot_rule(self):
        # 1 + 1 + 2 (articulation) + 1 (gimbal: one free axis) + 5 (set = 1 is no boolean) + 0 + 2 (bogie)
        # + 1 (road drive) + 10 more articulations = 33 slots.
        bodies = ["frame", "turret", "boom", "arm", "wrist", "hand", "rear"] + [f"p{i}" for i in range(10)]
        machine = 'name = "Crane"\n[scripts]\nstep = "drive.luau"\n'
        machine += "".join(f'[[body]]\nname = "{b}"\n' for b in bodies)
        machine += textwrap.dedent("""\
            [[joint]]
            name = "turn"
            kind = "hinge"
            parent = "frame"
            child = "turret"
            [[joint]]
            name = "lift"
            kind = "slider"
            parent = "turret"
            child = "boom"
            [[joint]]
            name = "mid"
            kind = "articulation"
            parent = "frame"
            child = "rear"
            axes = [{name = "yaw", hz = 4.0, damping = 0.5}, {name = "roll"}]
            [[joint]]
            name = "wrist"
            kind = "gimbal"
            parent = "boom"
            child = "arm"
            axes = [{name = "x", set = true}, {name = "y", reads = "mid.yaw"}, {name = "z"}]
            [[joint]]
            name = "hand"
            kind = "gimbal"
            parent = "arm"
            child = "wrist"
            axes = [{name = "a", set = 1}, {name = "b", hz = 2}, {name = "c"}, {name = "d"}, {name = "e"}]
            [[joint]]
            name = "grip"
            kind = "gimbal"
            parent = "wrist"
            child = "hand"
            [[bogie]]
            name = "front"
            axles = ["a1", "a2"]
            [[road_drive]]
            name = "road"
            [[steer]]
            name = "steer"
            joint = "mid.yaw"
            [[wheels]]
            [[axle]]
            name = "a1"
            body = "frame"
            [[axle]]
            name = "a2"
            body = "frame"
            """)
        machine += "".join(f'[[joint]]\nname = "q{i}"\nkind = "articulation"\nparent = "frame"\nchild = "p{i}"\n'
                           f'axes = [{{name = "u"}}, {{name = "v"}}]\n' for i in range(10))
        self.machine_mod("crane", machine)
        self.write("crane/drive.luau", "-- step")
        self.assert_report("crane", """\
            {
              "issues": [
                {
                  "level": "error",
                  "file": "crane.toml",
                  "text": "Write \\"wheels\\" as [wheels]."
                },
                {
                  "level": "error",
                  "file": "crane.toml",
                  "text": "Gimbal \\"hand\\" needs 1 to 4 axes."
                },
                {
                  "level": "error",
                  "file": "crane.toml",
                  "text": "Axis \\"hand.b\\" has hz but no damping."
                },
                {
                  "level": "error",
                  "file": "crane.toml",
                  "text": "Gimbal \\"grip\\" needs 1 to 4 axes."
                },
                {
                  "level": "error",
                  "file": "crane.toml",
                  "text": "Uses 33 state slots, at most 32."
                }
              ],
              "files": 4,
              "bytes": 2489,
              "has_code": false
            }
            """, 1)

    def test_sixty_five_sounds(self):
        names = [f"s{i:02d}.wav" for i in range(65)]
        self.machine_mod("choir", 'name = "Choir"\n[[body]]\nname = "frame"\n[[engine_voice]]\nsounds = [' +
                         ", ".join(f'"{n}"' for n in names) + "]\n")
        for name in names:
            self.write(f"choir/{name}", wav())
        self.assert_report("choir", """\
            {
              "issues": [
                {
                  "level": "error",
                  "file": "choir.toml",
                  "text": "Names 65 sound files, at most 64."
                }
              ],
              "files": 68,
              "bytes": 3984,
              "has_code": false
            }
            """, 1)

    def test_wav_chunks_and_meshes(self):
        truncated = b"RIFF" + struct.pack("<I", 20) + b"WAVE" + b"fmt " + struct.pack("<I", 16) + b"\1\0\1\0"
        huge = b"RIFF" + struct.pack("<I", 0) + b"WAVE" + chunk(b"LIST", b"", declared=0xFFFFFFFF) + \
            chunk(b"fmt ", fmt_body())
        self.machine_mod("sounds", textwrap.dedent("""\
            name = "Sounds"
            [[body]]
            name = "frame"
            [model]
            file = "body.mesh"
            rig = "flat.mesh"
            [[track_voice]]
            a = "odd.wav"
            b = "truncated.wav"
            c = "huge.wav"
            d = "float.wav"
            e = "short.wav"
            """))
        self.write("sounds/body.mesh", b"QMSH\1\2")
        self.write("sounds/flat.mesh", b"glTF")
        self.write("sounds/odd.wav", wav(before=chunk(b"LIST", b"abc")))
        self.write("sounds/truncated.wav", truncated)
        self.write("sounds/huge.wav", huge)
        self.write("sounds/float.wav", wav(tag=3, bits=32))
        self.write("sounds/short.wav", b"RIFF\0\0\0\0WAV")
        self.assert_report("sounds", """\
            {
              "issues": [
                {
                  "level": "error",
                  "file": "flat.mesh",
                  "text": "Not a packed Loam Vale mesh. Run your GLB through the game's mod packer first."
                },
                {
                  "level": "error",
                  "file": "float.wav",
                  "text": "Must be plain PCM sound."
                },
                {
                  "level": "error",
                  "file": "float.wav",
                  "text": "Is 32-bit. A mod's sound is 16-bit."
                },
                {
                  "level": "error",
                  "file": "huge.wav",
                  "text": "Damaged WAV file: it has no format section."
                },
                {
                  "level": "error",
                  "file": "short.wav",
                  "text": "Not a WAV file."
                },
                {
                  "level": "error",
                  "file": "truncated.wav",
                  "text": "Damaged WAV file: it has no format section."
                }
              ],
              "files": 10,
              "bytes": 466,
              "has_code": false
            }
            """, 1)

    def test_format_traps(self):
        for value in ["2.0", '"2"', "true"]:
            with self.subTest(value=value):
                manifest = (f'format = {value}\nid = "trap"\nname = "Trap"\n'
                            '[[item]]\nid = "trap"\nfile = "trap.toml"\n')
                self.write("trap/mod.toml", manifest)
                self.write("trap/trap.toml", 'name = "Trap"\n[[body]]\nname = "frame"\n')
                self.write("trap/trap.jpg", b"\xff")
                self.assert_report("trap", f"""\
                    {{
                      "issues": [
                        {{
                          "level": "error",
                          "file": "mod.toml",
                          "text": "No format line. It needs format = 2."
                        }}
                      ],
                      "files": 3,
                      "bytes": {len(manifest) + 39},
                      "has_code": false
                    }}
                    """, 1)

if __name__ == "__main__":
    unittest.main()
