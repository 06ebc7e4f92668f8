"""scripts/make-icons.sh draws icons/icon.svg again into a fresh folder, and
every picture it makes (32x32.png, 128x128.png and each size inside icon.ico)
must equal the committed one pixel for pixel: a drawing that changed without
its icons, or a script that no longer draws, fails here.

  python3 tests/icons_test.py SOURCE_DIR
"""
import os
import struct
import subprocess
import sys
import tempfile
import unittest
import zlib

SOURCE = os.path.abspath(sys.argv.pop(1) if len(sys.argv) > 1 else os.path.join(os.path.dirname(__file__), ".."))


def png_pixels(data):
    """(width, height, RGBA rows) of an 8-bit RGBA, non-interlaced PNG."""
    if data[:8] != b"\x89PNG\r\n\x1a\n":
        raise ValueError("not a PNG")
    pos, idat, header = 8, b"", None
    while pos < len(data):
        length, kind = struct.unpack(">I4s", data[pos:pos + 8])
        body = data[pos + 8:pos + 8 + length]
        pos += 12 + length
        if kind == b"IHDR":
            header = struct.unpack(">IIBBBBB", body)
        elif kind == b"IDAT":
            idat += body
    width, height, depth, colour, _, _, interlace = header
    if (depth, colour, interlace) != (8, 6, 0):
        raise ValueError(f"not 8-bit RGBA: depth {depth}, colour type {colour}, interlace {interlace}")
    raw, stride, rows, prev, at = zlib.decompress(idat), width * 4, [], bytearray(width * 4), 0
    for _ in range(height):
        kind, line = raw[at], bytearray(raw[at + 1:at + 1 + stride])
        at += 1 + stride
        for x in range(stride):
            a = line[x - 4] if x >= 4 else 0
            b = prev[x]
            c = prev[x - 4] if x >= 4 else 0
            if kind == 1:
                line[x] = (line[x] + a) & 255
            elif kind == 2:
                line[x] = (line[x] + b) & 255
            elif kind == 3:
                line[x] = (line[x] + (a + b) // 2) & 255
            elif kind == 4:
                p = a + b - c
                pa, pb, pc = abs(p - a), abs(p - b), abs(p - c)
                line[x] = (line[x] + (a if pa <= pb and pa <= pc else b if pb <= pc else c)) & 255
        rows.append(bytes(line))
        prev = line
    return width, height, rows


def ico_images(data):
    """{side: PNG bytes} of an icon file whose images are PNGs."""
    _, kind, count = struct.unpack("<HHH", data[:6])
    if kind != 1:
        raise ValueError("not an icon file")
    images = {}
    for i in range(count):
        side, _, _, _, _, bits, size, offset = struct.unpack("<BBBBHHII", data[6 + 16 * i:22 + 16 * i])
        images[side or 256] = data[offset:offset + size]
    return images


def read(path):
    with open(path, "rb") as f:
        return f.read()


class IconsTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.folder = tempfile.TemporaryDirectory(prefix="kestrava-icons-")
        subprocess.run([os.path.join(SOURCE, "scripts", "make-icons.sh"), cls.folder.name], check=True,
                       stdout=subprocess.DEVNULL)

    @classmethod
    def tearDownClass(cls):
        cls.folder.cleanup()

    def assertSamePixels(self, drawn, committed, what):
        want = png_pixels(committed)
        got = png_pixels(drawn)
        self.assertEqual(got[:2], want[:2], what)
        wrong = sum(a != b for a, b in zip(b"".join(got[2]), b"".join(want[2])))
        self.assertEqual(wrong, 0, f"{what}: {wrong} bytes of its pixels differ")

    def test_the_pngs_are_drawn_again_pixel_for_pixel(self):
        for name in ("32x32.png", "128x128.png"):
            with self.subTest(name):
                self.assertSamePixels(read(os.path.join(self.folder.name, name)),
                                      read(os.path.join(SOURCE, "icons", name)), name)

    def test_icon_ico_holds_every_size_drawn_again_pixel_for_pixel(self):
        drawn = ico_images(read(os.path.join(self.folder.name, "icon.ico")))
        committed = ico_images(read(os.path.join(SOURCE, "icons", "icon.ico")))
        self.assertEqual(sorted(drawn), [16, 24, 32, 48, 64, 128, 256])
        self.assertEqual(sorted(drawn), sorted(committed))
        for side in drawn:
            with self.subTest(side):
                self.assertSamePixels(drawn[side], committed[side], f"icon.ico {side}")


if __name__ == "__main__":
    unittest.main()
