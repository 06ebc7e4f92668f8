"""Hostile downloads made with real tools (Python's zipfile, Info-ZIP zip,
bsdtar; 7z when installed) are unpacked by kestrava-unpack: each stops with
its exact message, and nothing is ever written outside the destination."""
import json
import os
import shutil
import struct
import subprocess
import tempfile
import unittest
import uuid
import zipfile

from invoke import skip_without_tool

TOOL = os.path.join(os.environ.get("KESTRAVA_BUILD_DIR", "build"), "kestrava-unpack")
OUTSIDE_ZIP = "Stopped: this ZIP tries to write outside its own folder ({})."
OUTSIDE_7Z = "Stopped: this 7z tries to write outside its own folder ({})."
TOO_BIG = "Stopped: this download unpacks to more than 3 GB."
MIB = 1 << 20


def read_bytes(path):
    with open(path, "rb") as source:
        return source.read()


def write_bytes(path, data):
    with open(path, "wb") as out:
        out.write(data)


def truncated_7z(path, work):
    bsdtar_7z(path, work, [("mod/mod.toml", os.urandom(4096))])
    write_bytes(path, read_bytes(path)[:2000])


def py_zip(path, entries):
    """entries: (name, bytes) or a ready ZipInfo with its bytes."""
    with zipfile.ZipFile(path, "w", zipfile.ZIP_DEFLATED) as archive:
        for entry in entries:
            archive.writestr(entry[0], entry[1])


def link_info(name):
    info = zipfile.ZipInfo(name)
    info.create_system = 3
    info.external_attr = 0o120777 << 16
    return info


def lying_zip(path):
    """4 MiB of zeros whose headers claim 100 bytes."""
    py_zip(path, [("big.bin", b"\0" * (4 * MIB))])
    data = bytearray(read_bytes(path))
    struct.pack_into("<I", data, 22, 100)
    central = data.find(b"PK\x01\x02")
    struct.pack_into("<I", data, central + 24, 100)
    write_bytes(path, bytes(data))


def info_zip(path, work, setup, *options):
    """Runs Info-ZIP zip in a folder prepared by setup(folder)."""
    folder = os.path.join(work, "src")
    os.makedirs(folder)
    setup(folder)
    subprocess.run(["zip", "-q", *options, os.path.abspath(path), *sorted(os.listdir(folder))],
                   cwd=folder, check=True)


def bsdtar_7z(path, work, entries):
    """A 7z holding exactly these (name, bytes) entries, written from an mtree list."""
    lines = ["#mtree"]
    for index, (name, data) in enumerate(entries):
        data_path = os.path.join(work, f"data{index}")
        with open(data_path, "wb") as out:
            out.write(data)
        if "/" not in name:
            name = "./" + name
        escaped = "".join(c if c.isalnum() or c in "/._-:" else "\\%03o" % ord(c) for c in name)
        lines.append(f"{escaped} type=file mode=0644 contents={data_path}")
    spec = os.path.join(work, "spec.mtree")
    with open(spec, "w") as out:
        out.write("\n".join(lines) + "\n")
    subprocess.run(["bsdtar", "--format", "7zip", "-P", "-cf", os.path.abspath(path), "@" + spec],
                   check=True, env=dict(os.environ, LC_ALL="C.UTF-8"), stderr=subprocess.DEVNULL)


def bsdtar_7z_of(path, work, setup):
    folder = os.path.join(work, "src")
    os.makedirs(folder)
    setup(folder)
    subprocess.run(["bsdtar", "--format", "7zip", "-cf", os.path.abspath(path), *sorted(os.listdir(folder))],
                   cwd=folder, check=True, env=dict(os.environ, LC_ALL="C.UTF-8"))


def p7zip(path, work, setup, *options):
    folder = os.path.join(work, "src")
    os.makedirs(folder)
    setup(folder)
    subprocess.run(["7z", "a", "-bd", *options, os.path.abspath(path), *sorted(os.listdir(folder))],
                   cwd=folder, check=True, stdout=subprocess.DEVNULL)


def p7zip_absolute(path, work):
    """A 7z whose one entry is named by its absolute path (7z a -spf)."""
    write(work, "evil.txt")
    subprocess.run(["7z", "a", "-bd", "-spf", os.path.abspath(path), os.path.join(work, "evil.txt")],
                   check=True, stdout=subprocess.DEVNULL)


def write(folder, name, data=b"x"):
    path = os.path.join(folder, name)
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "wb") as out:
        out.write(data)


def symlink_to_passwd(folder):
    os.symlink("/etc/passwd", os.path.join(folder, "readme.txt"))


ABSOLUTE = f"/kestrava-abs-{uuid.uuid4().hex}.txt"
DEEP = "a/" * 2100 + "f.txt"

# (label, tool, archive name, build(path, work), limits or None, expected answer)
CASES = [
    ("dot-dot", "python", "a.zip", lambda p, w: py_zip(p, [("ok.txt", b"1"), ("../evil.txt", b"x")]),
     None, OUTSIDE_ZIP.format("../evil.txt")),
    ("nested dot-dot", "python", "a.zip", lambda p, w: py_zip(p, [("mod/../../../evil.txt", b"x")]),
     None, OUTSIDE_ZIP.format("mod/../../../evil.txt")),
    ("absolute", "python", "a.zip", lambda p, w: py_zip(p, [(ABSOLUTE, b"x")]),
     None, OUTSIDE_ZIP.format(ABSOLUTE)),
    ("drive letter", "python", "a.zip", lambda p, w: py_zip(p, [("C:evil.txt", b"x")]),
     None, OUTSIDE_ZIP.format("C:evil.txt")),
    ("drive root", "python", "a.zip", lambda p, w: py_zip(p, [("C:\\Windows\\evil.dll", b"x")]),
     None, OUTSIDE_ZIP.format("C:\\Windows\\evil.dll")),
    ("backslashes", "python", "a.zip", lambda p, w: py_zip(p, [("a\\..\\..\\b", b"x")]),
     None, OUTSIDE_ZIP.format("a\\..\\..\\b")),
    ("link made by python", "python", "a.zip", lambda p, w: py_zip(p, [(link_info("notes.txt"), "/etc/passwd")]),
     None, "Stopped: this ZIP holds links, which mods don't need."),
    ("link made by zip -y", "zip", "a.zip", lambda p, w: info_zip(p, w, symlink_to_passwd, "-y"),
     None, "Stopped: this ZIP holds links, which mods don't need."),
    ("encrypted", "zip", "a.zip", lambda p, w: info_zip(p, w, lambda f: write(f, "mod.toml"), "-P", "secret"),
     None, "This ZIP can't be read. It may be password protected or use an odd format.: No password provided"),
    ("20001 entries", "python", "a.zip", lambda p, w: py_zip(p, [(f"f{i}", b"") for i in range(20001)]),
     None, "This ZIP holds too many files to be a mod."),
    ("bomb", "python", "a.zip", lambda p, w: py_zip(p, [("zeros.bin", b"\0" * (64 * MIB))]),
     (20000, MIB), TOO_BIG),
    ("bomb over many entries", "python", "a.zip",
     lambda p, w: py_zip(p, [(f"z{i}.bin", b"\0" * (MIB // 4)) for i in range(5)]), (20000, MIB), TOO_BIG),
    ("sizes that lie", "python", "a.zip", lambda p, w: lying_zip(p), (20000, MIB), TOO_BIG),
    ("deeply nested", "python", "a.zip", lambda p, w: py_zip(p, [(DEEP, b"x")]), None,
     "..." + DEEP + ": File name too long (os error 36)"),
    ("7z dot-dot", "bsdtar", "a.7z", lambda p, w: bsdtar_7z(p, w, [("../evil.txt", b"x")]),
     None, OUTSIDE_7Z.format("../evil.txt")),
    ("7z backslashes", "bsdtar", "a.7z", lambda p, w: bsdtar_7z(p, w, [("a\\..\\..\\b", b"x")]),
     None, OUTSIDE_7Z.format("./a\\..\\..\\b")),
    ("7z absolute", "7z", "a.7z", p7zip_absolute, None, OUTSIDE_7Z.format("{work}/evil.txt")),
    ("7z drive letter", "bsdtar", "a.7z", lambda p, w: bsdtar_7z(p, w, [("mod/C:evil.txt", b"x")]),
     None, OUTSIDE_7Z.format("mod/C:evil.txt")),
    ("7z 20001 entries", "bsdtar", "a.7z", lambda p, w: bsdtar_7z(p, w, [(f"f{i}", b"") for i in range(20001)]),
     None, "This 7z holds too many files to be a mod."),
    ("7z bomb", "bsdtar", "a.7z", lambda p, w: bsdtar_7z(p, w, [("zeros.bin", b"\0" * (64 * MIB))]),
     (20000, MIB), TOO_BIG),
    ("7z cut short", "bsdtar", "a.7z", truncated_7z,
     None, "This 7z can't be opened: it is damaged or incomplete"),
    ("7z encrypted", "7z", "a.7z", lambda p, w: p7zip(p, w, lambda f: write(f, "mod.toml"), "-psecret", "-mhe=on"),
     None, "This 7z can't be opened: The archive header is encrypted, but currently not supported"),
    ("7z encrypted content", "7z", "a.7z", lambda p, w: p7zip(p, w, lambda f: write(f, "mod.toml"), "-psecret"),
     None, "This 7z can't be opened: The file content is encrypted, but currently not supported"),
    ("rar", "python", "a.rar", lambda p, w: write_bytes(p, b"Rar!\x1a\x07\x00"),
     None, "RAR files can't be opened here. Extract it first, then drop the folder in."),
]

# (label, tool, archive name, build, check(out)) that must unpack
GOOD = [
    ("duplicate names keep the later bytes", "python", "a.zip",
     lambda p, w: py_zip(p, [("same.txt", b"first"), ("same.txt", b"second")]),
     lambda t, out: t.assertEqual(read_bytes(os.path.join(out, "same.txt")), b"second")),
    ("names differing in case stay apart", "python", "a.zip",
     lambda p, w: py_zip(p, [("Mod.toml", b"upper"), ("mod.toml", b"lower")]),
     lambda t, out: t.assertEqual(sorted(os.listdir(out)), ["Mod.toml", "mod.toml"])),
    ("20000 entries", "python", "a.zip", lambda p, w: py_zip(p, [(f"f{i}", b"") for i in range(20000)]),
     lambda t, out: t.assertEqual(len(os.listdir(out)), 20000)),
    ("a folder made by zip", "zip", "a.zip",
     lambda p, w: info_zip(p, w, lambda f: write(f, "mod/sub/x.txt", b"hello"), "-r"),
     lambda t, out: t.assertEqual(read_bytes(os.path.join(out, "mod/sub/x.txt")), b"hello")),
    ("a 7z link becomes a plain file", "bsdtar", "a.7z", lambda p, w: bsdtar_7z_of(p, w, symlink_to_passwd),
     lambda t, out: t.assertFalse(os.path.islink(os.path.join(out, "readme.txt")))),
    ("7z by p7zip", "7z", "a.7z", lambda p, w: p7zip(p, w, lambda f: write(f, "mod/mod.toml", b"id = 1")),
     lambda t, out: t.assertEqual(read_bytes(os.path.join(out, "mod/mod.toml")), b"id = 1")),
]


def have(tool):
    return tool == "python" or shutil.which(tool) is not None


class HostileArchiveTest(unittest.TestCase):
    def unpack(self, label, tool, name, build, limits):
        if not have(tool):
            skip_without_tool(self, f"{tool} is not installed")
        root = tempfile.mkdtemp(prefix="kestrava-hostile-")
        self.addCleanup(shutil.rmtree, root, True)
        work = os.path.join(root, "work")
        os.makedirs(work)
        archive = os.path.join(root, name)
        build(archive, work)
        shutil.rmtree(work)
        self.work = work
        out = os.path.join(root, "sandbox", "a", "b", "out")
        os.makedirs(out)
        args = [TOOL, archive, out] + ([str(n) for n in limits] if limits else [])
        reply = json.loads(subprocess.run(args, capture_output=True, text=True, check=True).stdout)
        # Nothing but the archive and the destination's own tree may exist.
        for folder, dirs, files in os.walk(root):
            for entry in dirs + files:
                path = os.path.join(folder, entry)
                if path == archive or os.path.commonpath([path, out]) == out:
                    continue
                if out.startswith(path + os.sep):
                    continue
                self.fail(f"{label}: written outside the destination: {os.path.relpath(path, root)}")
        self.assertFalse(os.path.exists(ABSOLUTE), label)
        return reply, out

    def test_hostile_archives_stop_with_their_message(self):
        for label, tool, name, build, limits, expected in CASES:
            with self.subTest(label):
                reply, out = self.unpack(label, tool, name, build, limits)
                self.assertIn("error", reply, label)
                if expected.startswith("..."):  # the target path, inside the destination
                    self.assertEqual(reply["error"], os.path.join(out, expected[3:]), label)
                else:
                    self.assertEqual(reply["error"], expected.replace("{work}", self.work), label)

    def test_archives_that_unpack(self):
        for label, tool, name, build, check in GOOD:
            with self.subTest(label):
                reply, out = self.unpack(label, tool, name, build, None)
                self.assertEqual(reply, {"ok": None}, label)
                check(self, out)


if __name__ == "__main__":
    unittest.main()
