#!/usr/bin/env bash
# Renders icons/icon.svg into the committed icon files. A developer's tool,
# not part of the build: needs ImageMagick with an SVG reader and Python 3.
set -euo pipefail
cd "$(dirname "$0")/../icons"
render() { convert -background none -density 384 icon.svg -resize "$1x$1" "PNG32:$2"; }
render 32 32x32.png
render 128 128x128.png
sizes=(16 24 32 48 64 128 256)
for s in "${sizes[@]}"; do render "$s" "ico-$s.png"; done
# icon.ico holds every size as a PNG image.
python3 - "${sizes[@]}" <<'PY'
import struct, sys
sizes = [int(s) for s in sys.argv[1:]]
images = [open(f"ico-{s}.png", "rb").read() for s in sizes]
out = struct.pack("<HHH", 0, 1, len(images))
offset = 6 + 16 * len(images)
for size, data in zip(sizes, images):
    side = 0 if size >= 256 else size
    out += struct.pack("<BBBBHHII", side, side, 0, 0, 1, 32, len(data), offset)
    offset += len(data)
open("icon.ico", "wb").write(out + b"".join(images))
PY
rm -f ico-*.png
