"""The loader commands end to end against a loopback GitHub:
kestrava-invoke-loopback asks the GitHub API on the loopback port its build
fixed and trusts only the test authority made with the build, and
tests/e2e/loopback_https.py serves the release record and its download as
static files."""
# ctest-resource-lock: loopback_github
import hashlib
import io
import json
import os
import shutil
import subprocess
import sys
import tempfile
import unittest
import zipfile

from invoke import Invoker

BUILD = os.environ["KESTRAVA_BUILD_DIR"]
HERE = os.path.dirname(os.path.abspath(__file__))
REPO_PATH = "quillmoss/LoamValeModLoader"


def loader_zip(dll):
    data = io.BytesIO()
    with zipfile.ZipFile(data, "w") as z:
        z.writestr("LoamValeModLoader/VERSION.DLL", dll)
        z.writestr("LoamValeModLoader/readme.txt", "hello")
    return data.getvalue()


class LoopbackGitHub:
    """tests/e2e/loopback_https.py serving a folder on the build's GitHub port."""

    def __init__(self):
        with open(os.path.join(BUILD, "loopback", "endpoints.json")) as f:
            endpoints = json.load(f)
        self.port = endpoints["github_port"]
        self.root = tempfile.mkdtemp(prefix="kestrava-github-")
        self.server = subprocess.Popen(
            [sys.executable, os.path.join(HERE, "loopback_https.py"), "serve",
             "--cert", os.path.join(endpoints["dir"], "server.pem"),
             "--key", os.path.join(endpoints["dir"], "server.key"),
             "--port", str(self.port), "--root", self.root],
            stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True)
        if self.server.stdout.readline().strip() != str(self.port):
            raise RuntimeError("the loopback server did not start")

    def page(self):
        return f"https://127.0.0.1:{self.port}/{REPO_PATH}"

    def put(self, path, data):
        path = os.path.join(self.root, path)
        os.makedirs(os.path.dirname(path), exist_ok=True)
        with open(path, "wb") as f:
            f.write(data if isinstance(data, bytes) else data.encode())

    def publish(self, tag, download, digest):
        """The latest release: one player download (and an SDK beside it)."""
        name = f"LoamValeModLoader_{tag.lstrip('v')}.zip"
        url = f"{self.page()}/releases/download/{tag}/{name}"
        self.put(f"{REPO_PATH}/releases/download/{tag}/{name}", download)
        self.put(f"repos/{REPO_PATH}/releases/latest", json.dumps({
            "tag_name": tag, "name": "ignored",
            "assets": [
                {"name": "LoamValeModLoader_SDK.zip", "browser_download_url": url, "size": 1,
                 "digest": None},
                {"name": name, "browser_download_url": url, "size": len(download),
                 "digest": digest}]}))
        return name, url

    def close(self):
        self.server.stdin.close()
        self.server.wait(timeout=30)
        self.server.stdout.close()
        shutil.rmtree(self.root, ignore_errors=True)


class LoaderFixture(unittest.TestCase):
    """A loopback runner with a game and the loopback GitHub."""

    @classmethod
    def setUpClass(cls):
        cls.github = LoopbackGitHub()

    @classmethod
    def tearDownClass(cls):
        cls.github.close()

    def setUp(self):
        self.k = Invoker(program=os.path.join(BUILD, "kestrava-invoke-loopback"))
        self.game = self.k.make_game()
        self.dll = os.path.join(self.game.dir, "version.dll")
        self.replaced = os.path.join(self.k.appdata, "Kestrava Companion", "replaced")

    def tearDown(self):
        self.k.close()
        shutil.rmtree(os.path.join(self.github.root, "repos"), ignore_errors=True)


class LoaderLoopbackTest(LoaderFixture):

    def test_no_release_yet(self):
        expected = "Could not reach GitHub to look for the Mod Loader. Check your connection and try again."
        self.assertEqual(self.k.error("loader_latest"), expected)
        self.assertEqual(self.k.error("loader_install"), expected)

    def test_latest_then_install_puts_the_checked_loader_in_place(self):
        download = loader_zip(b"MZ new loader")
        digest = hashlib.sha256(download).hexdigest()
        name, url = self.github.publish("vv2.1.0", download, "sha256:" + digest.upper())
        self.assertEqual(self.k.ok("loader_latest"), {
            "version": "2.1.0", "file": name, "bytes": len(download), "url": url,
            "sha256": digest.upper()})

        with open(self.dll, "wb") as f:
            f.write(b"MZ old loader")
        self.assertEqual(self.k.ok("loader_install"), "2.1.0")
        with open(self.dll, "rb") as f:
            self.assertEqual(f.read(), b"MZ new loader")
        kept = os.listdir(self.replaced)
        self.assertEqual(len(kept), 1)
        self.assertTrue(kept[0].endswith("-version.dll"), kept)
        with open(os.path.join(self.replaced, kept[0]), "rb") as f:
            self.assertEqual(f.read(), b"MZ old loader")
        self.assertTrue(os.path.isdir(os.path.join(self.game.dir, "mods")))

    def test_a_download_unlike_its_digest_is_not_installed(self):
        download = loader_zip(b"MZ tampered")
        self.github.publish("v3.0", download, "sha256:" + hashlib.sha256(b"something else").hexdigest())
        with open(self.dll, "wb") as f:
            f.write(b"MZ old loader")
        self.assertEqual(self.k.error("loader_install"),
                         "The loader download does not match what GitHub lists for it, so it was not installed.")
        with open(self.dll, "rb") as f:
            self.assertEqual(f.read(), b"MZ old loader")
        self.assertFalse(os.path.exists(self.replaced))


if __name__ == "__main__":
    unittest.main()
