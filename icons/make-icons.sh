#!/usr/bin/env bash
# Renders icon.svg into the committed application icons: 32x32.png (also the
# default window and tray icon), 128x128.png, icon.icns and icon.ico (16, 24, 32,
# 48, 64 and 256 pixels, 32 bits per pixel, the 256-pixel image stored as PNG).
# Needs rsvg-convert (librsvg2-bin), ImageMagick's convert and python3. The build uses
# only the committed results, so none of these is a build dependency.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

render() { rsvg-convert -w "$1" -h "$1" -f png -o "$work/$1.png" "$here/icon.svg"; }
for size in 16 24 32 48 64 128 256 512; do render "$size"; done

# PNG32 keeps the alpha channel; -strip drops timestamps so reruns are byte-identical.
convert "$work/32.png" -strip PNG32:"$here/32x32.png"
convert "$work/128.png" -strip PNG32:"$here/128x128.png"
# ImageMagick writes entries of 256 pixels into an .ico as PNG, the others as bitmaps.
convert "$work/16.png" "$work/24.png" "$work/32.png" "$work/48.png" "$work/64.png" "$work/256.png" \
  -strip "$here/icon.ico"
# icon.icns: the "icns" header, then one PNG entry per size (icp4 16, icp5 32, icp6 64,
# ic07 128, ic08 256, ic09 512), each with a 4-character type and a big-endian length.
python3 - "$work" "$here/icon.icns" <<'PY'
import struct, sys
work, out = sys.argv[1], sys.argv[2]
entries = b""
for kind, size in (("icp4", 16), ("icp5", 32), ("icp6", 64), ("ic07", 128), ("ic08", 256), ("ic09", 512)):
    data = open(f"{work}/{size}.png", "rb").read()
    entries += kind.encode() + struct.pack(">I", len(data) + 8) + data
open(out, "wb").write(b"icns" + struct.pack(">I", len(entries) + 8) + entries)
PY
