#!/usr/bin/env bash
# Renders the program's icon (kestrix.mvg, drawn on a 32-unit grid like the 32 x 32 window icon
# in src/app/artwork) at every size the hicolor theme gets: hicolor/<n>x<n>/apps/kestrix.png.
# The PNGs are kept in the repository; run this again after changing the drawing.
#   packaging/icons/draw-icons.sh
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
drawing=$(cat "$here/kestrix.mvg")
for n in 16 32 48 64 128 256; do
  out="$here/hicolor/${n}x${n}/apps"
  mkdir -p "$out"
  # Small sizes are drawn four times larger and reduced, which keeps thin lines visible.
  big=$(( n < 64 ? n * 4 : n ))
  scale=$(echo "scale=6; $big / 32" | bc)
  convert -size "${big}x${big}" xc:none -draw "scale $scale,$scale $drawing" \
    -resize "${n}x${n}" -strip -define png:exclude-chunks=date,time "PNG32:$out/kestrix.png"
done
