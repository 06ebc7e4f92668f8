#!/usr/bin/env bash
# Draws icons/icon.svg into the committed icon files, or into FOLDER when one
# is given: scripts/make-icons.sh [FOLDER]. A developer's tool, not part of
# the build. rsvg-convert reads the SVG (Debian's ImageMagick reads none),
# ImageMagick scales it down and Python 3 packs icon.ico; the script installs
# them itself (scripts/install-deps.sh --icons).
set -euo pipefail
here="$(cd "$(dirname "$0")/.." && pwd)"
out="$(realpath -m "${1:-$here/icons}")"
"$here/scripts/install-deps.sh" --icons
mkdir -p "$out"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
# Drawn once at 384 dpi (four times its own size), then scaled to each size.
rsvg-convert --dpi-x 384 --dpi-y 384 "$here/icons/icon.svg" -o "$work/big.png"
render() { convert "$work/big.png" -resize "$1x$1" "PNG32:$2"; }
render 32 "$out/32x32.png"
render 128 "$out/128x128.png"
sizes=(16 24 32 48 64 128 256)
for s in "${sizes[@]}"; do render "$s" "$work/ico-$s.png"; done
# icon.ico holds every size as a PNG image.
python3 - "$work" "$out/icon.ico" "${sizes[@]}" <<'PY'
import struct, sys
work, target, sizes = sys.argv[1], sys.argv[2], [int(s) for s in sys.argv[3:]]
images = [open(f"{work}/ico-{s}.png", "rb").read() for s in sizes]
out = struct.pack("<HHH", 0, 1, len(images))
offset = 6 + 16 * len(images)
for size, data in zip(sizes, images):
    side = 0 if size >= 256 else size
    out += struct.pack("<BBBBHHII", side, side, 0, 0, 1, 32, len(data), offset)
    offset += len(data)
open(target, "wb").write(out + b"".join(images))
PY
