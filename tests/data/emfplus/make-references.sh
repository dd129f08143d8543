#!/usr/bin/env bash
# Makes the reference drawings of the EMF+ test: LibreOffice's rendering of each corpus file,
# its white page margin trimmed, scaled to 400 pixels wide. Needs libreoffice-draw-nogui and
# ImageMagick; run it from anywhere, it writes beside itself.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
corpus="$here/../../../../shared/corpus/metafile"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
for name in libuemf/test_libuemf_p_ref; do
  soffice --headless --convert-to png --outdir "$work" "$corpus/$name.emf" >/dev/null
  convert "$work/$(basename "$name").png" -trim +repage -resize 400x "$here/$(basename "$name").png"
done
