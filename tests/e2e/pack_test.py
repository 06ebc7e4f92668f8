"""pack_mod end to end: a checked mod packed through a scripted save dialog,
the written ZIP tested with unzip and zipinfo, and re-checked."""
import os
import subprocess
import unittest
import zipfile

from invoke import InvokerTest

MACHINE = 'name = "Tiltbed"\n[[body]]\nname = "frame"\n'


def write(path, data):
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "wb") as out:
        out.write(data.encode() if isinstance(data, str) else data)


class PackModTest(InvokerTest):
    def make_machine_mod(self, manifest=None):
        folder = os.path.join(self.k.root, "work", "tiltbed")
        write(os.path.join(folder, "mod.toml"), manifest or
              'format = 2\nid = "tiltbed"\nname = "Tiltbed"\n[[item]]\nid = "tiltbed"\nfile = "tiltbed.toml"\n')
        write(os.path.join(folder, "tiltbed.toml"), MACHINE)
        write(os.path.join(folder, "tiltbed.jpg"), b"\xff\xd8\xff")
        write(os.path.join(folder, "sounds", "horn.wav"), b"RIFF")
        for left_out in ["Desktop.ini", "Thumbs.db", ".DS_Store", "workshop.toml", ".workshop.toml",
                         "scene.blend", "old.BAK", ".git/HEAD", ".git/objects/ab/cdef", "art/face.psd"]:
            write(os.path.join(folder, left_out), "x")
        return folder

    def pack(self, target, index=0):
        self.k.dialogs(target)
        return self.k.call("pack_mod", index=index)

    def zip_names(self, path):
        return subprocess.run(["zipinfo", "-1", path], check=True, capture_output=True, text=True).stdout.split()

    def test_packs_a_checked_mod_into_a_clean_zip(self):
        folder = self.make_machine_mod()
        checked = self.k.ok("check_mod", path=folder)
        self.assertEqual(checked["found"][0]["id"], "tiltbed")
        target = os.path.join(self.k.root, "out", "Tiltbed share.zip")
        os.makedirs(os.path.dirname(target))
        answer = self.pack(target)
        self.assertIn("ok", answer, answer)
        answer = answer["ok"]
        self.assertEqual(list(answer), ["bytes", "errors", "files", "path"])
        self.assertEqual(answer["path"], target)
        self.assertEqual(answer["files"], 4)
        self.assertEqual(answer["bytes"], os.path.getsize(target))
        self.assertFalse(os.path.exists(os.path.join(self.k.root, "out", "Tiltbed share.part")))

        self.assertEqual(self.k.dialog_log(), [{
            "kind": "save", "title": "Save the ready-to-share ZIP", "name": "tiltbed.zip",
            "filters": [{"name": "ZIP", "extensions": ["zip"]}]}])

        subprocess.run(["unzip", "-tqq", target], check=True)
        self.assertEqual(self.zip_names(target), [
            "tiltbed/mod.toml", "tiltbed/sounds/horn.wav", "tiltbed/tiltbed.jpg", "tiltbed/tiltbed.toml"])
        listing = subprocess.run(["zipinfo", "-T", target], check=True, capture_output=True, text=True).stdout
        entry_lines = [line for line in listing.splitlines() if line.endswith((".toml", ".wav", ".jpg"))]
        self.assertEqual(len(entry_lines), 4)
        for line in entry_lines:
            self.assertIn(" 19800101.000000 ", line)
            self.assertIn(" defN ", line)

        recheck = self.k.ok("check_mod", path=target)
        errors = sum(1 for mod in recheck["found"] for issue in mod["report"]["issues"]
                     if issue["level"] == "error")
        self.assertEqual(answer["errors"], errors)

    def test_errors_count_what_the_packed_copy_still_carries(self):
        folder = self.make_machine_mod(
            'format = 1\nid = "tiltbed"\n[[item]]\nid = "dozer"\nfile = "tiltbed.toml"\n')
        self.k.ok("check_mod", path=folder)
        answer = self.pack(os.path.join(self.k.root, "t.zip"))["ok"]
        # old format, no name, a reserved item id
        self.assertEqual(answer["errors"], 3)

    def test_errors_follow_the_packed_copy_not_the_checked_folder(self):
        # The model file is a work file the packer leaves out, so the packed
        # copy names a file it no longer holds: one error more than the check.
        folder = self.make_machine_mod()
        write(os.path.join(folder, "tiltbed.toml"), MACHINE + '[model]\nfile = "body.obj"\n')
        write(os.path.join(folder, "body.obj"), "v 0 0 0")
        checked = self.k.ok("check_mod", path=folder)["found"][0]["report"]["issues"]
        self.assertEqual([i for i in checked if i["level"] == "error"], [])
        answer = self.pack(os.path.join(self.k.root, "t.zip"))["ok"]
        self.assertEqual(answer["errors"], 1)
        recheck = self.k.ok("check_mod", path=os.path.join(self.k.root, "t.zip"))["found"][0]["report"]["issues"]
        self.assertEqual([i for i in recheck if i["level"] == "error"], [
            {"level": "error", "file": "tiltbed.toml", "text": 'Names "body.obj", which is not in the mod.'}])

    def test_a_checked_download_packs_and_its_recheck_leaves_no_folder_behind(self):
        download = os.path.join(self.k.root, "Tiltbed v2.zip")
        with zipfile.ZipFile(download, "w") as archive:
            archive.writestr("tiltbed/mod.toml", 'format = 2\nid = "tiltbed"\nname = "Tiltbed"\n'
                                                 '[[item]]\nid = "tiltbed"\nfile = "tiltbed.toml"\n')
            archive.writestr("tiltbed/tiltbed.toml", MACHINE)
            archive.writestr("tiltbed/Thumbs.db", "x")
        found = self.k.ok("check_mod", path=download)["found"]
        temp_root = self.k.env["TMPDIR"]
        kept = os.listdir(temp_root)
        self.assertEqual(len(kept), 1)
        self.assertTrue(found[0]["dir"].startswith(os.path.join(temp_root, kept[0])))
        target = os.path.join(self.k.root, "share.zip")
        answer = self.pack(target)["ok"]
        self.assertEqual((answer["files"], answer["errors"]), (2, 0))
        self.assertEqual(self.zip_names(target), ["tiltbed/mod.toml", "tiltbed/tiltbed.toml"])
        # Only the kept check's folder remains; it still serves another pack.
        self.assertEqual(os.listdir(temp_root), kept)
        self.assertIn("ok", self.pack(os.path.join(self.k.root, "again.zip")))

    def test_a_loader_mod_goes_under_mods(self):
        folder = os.path.join(self.k.root, "work", "_BetterLights")
        write(os.path.join(folder, "mod.toml"), 'name = "Better lights"\n')
        write(os.path.join(folder, "data", "lamps.txt"), "on")
        found = self.k.ok("check_mod", path=folder)["found"]
        self.assertEqual(found[0]["part"], "loader")
        target = os.path.join(self.k.root, "betterlights.zip")
        answer = self.pack(target)["ok"]
        self.assertEqual(answer["files"], 2)
        # Checked as the root itself, the folder's name is made folder-safe for the id.
        self.assertEqual(found[0]["id"], "betterlights")
        self.assertEqual(self.zip_names(target), ["mods/betterlights/data/lamps.txt", "mods/betterlights/mod.toml"])
        self.assertEqual(self.k.dialog_log()[0]["name"], "betterlights.zip")
        again = self.k.ok("check_mod", path=target)["found"]
        self.assertEqual([(mod["part"], mod["id"]) for mod in again], [("loader", "betterlights")])

    def test_without_a_check_or_out_of_range(self):
        self.assertEqual(self.k.call("pack_mod", index=0), {"error": "Check the mod again first."})
        folder = self.make_machine_mod()
        found = self.k.ok("check_mod", path=folder)["found"]
        self.assertEqual(self.k.call("pack_mod", index=len(found)), {"error": "Check the mod again first."})
        self.assertEqual(self.k.dialog_log(), [])

    def test_an_unusable_id_is_refused_before_the_dialog(self):
        # A loader mod inside a download keeps its folder's name, less its
        # leading "_" and "." characters: "_.." leaves nothing to name a ZIP by.
        write(os.path.join(self.k.root, "work", "pkg", "_..", "mod.toml"), 'name = "Dots"\n')
        found = self.k.ok("check_mod", path=os.path.join(self.k.root, "work", "pkg"))["found"]
        self.assertEqual([(mod["part"], mod["id"]) for mod in found], [("loader", "")])
        self.k.dialogs(os.path.join(self.k.root, "dots.zip"))
        self.assertEqual(self.k.call("pack_mod", index=0), {"error": "This mod has no usable id."})
        self.assertEqual(self.k.dialog_log(), [])
        self.assertFalse(os.path.exists(os.path.join(self.k.root, "dots.zip")))

    def test_cancelling_writes_nothing(self):
        folder = self.make_machine_mod()
        self.k.ok("check_mod", path=folder)
        self.k.dialogs(None)
        self.assertEqual(self.k.call("pack_mod", index=0), {"ok": None})
        self.assertEqual(sorted(os.listdir(os.path.join(self.k.root, "work"))), ["tiltbed"])

    def test_packing_again_replaces_the_zip_and_a_part_target_survives(self):
        folder = self.make_machine_mod()
        self.k.ok("check_mod", path=folder)
        target = os.path.join(self.k.root, "tractor.zip")
        self.assertIn("ok", self.pack(target))
        self.assertIn("ok", self.pack(target))
        subprocess.run(["unzip", "-tqq", target], check=True)
        self.assertEqual(len(self.zip_names(target)), 4)
        # A target named *.part is written beside itself, not over itself. The
        # written ZIP stays even though a .part file is no download to re-check.
        target = os.path.join(self.k.root, "tractor.part")
        for _ in range(2):
            self.assertEqual(self.pack(target),
                             {"error": "That isn't a mod download. Use a .zip, a .7z or a mod's folder."})
            subprocess.run(["unzip", "-tqq", target], check=True)
            self.assertEqual(len(self.zip_names(target)), 4)
        self.assertFalse(os.path.exists(target + ".part"))

    def test_a_failed_pack_answers_the_writer_error(self):
        folder = self.make_machine_mod()
        self.k.ok("check_mod", path=folder)
        reply = self.pack(os.path.join(self.k.root, "no", "such", "folder", "t.zip"))
        self.assertIn("error", reply)
        self.assertIn("No such file or directory", reply["error"])


if __name__ == "__main__":
    unittest.main()
